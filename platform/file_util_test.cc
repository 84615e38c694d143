/*
 * Tests the file helpers in a fresh testutil::TempDir each: WriteFileAtomic's modes and failures,
 * folder creation, bounded reads, removal and path pieces. CountEntries lets the tests check that
 * no temporary file was left behind.
 */
#include "platform/file_util.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/test_util.h"

namespace platform {
namespace {

int CountEntries(const std::string& dir) {
  int count = 0;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d))
    count += e->d_name[0] != '.';
  closedir(d);
  return count;
}

TEST(WriteFileAtomicTest, ReplacesWholeWithTheGroupsMode) {
  testutil::TempDir dir;
  const std::string path = dir.Join("contents.dat");
  ASSERT_TRUE(WriteFileAtomic(path, "first", 0600));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A file left 0644 by hand (or by an older version) gets the group's mode again: otherwise the
  // next user's viewer could not write it.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  // A umask of 0077 would clear the group bits of an open mode; the check below shows that fchmod
  // restores 0660.
  const mode_t oldMask = umask(0077);
  // The embedded NUL checks that data is written by its length, not as a C string.
  ASSERT_TRUE(WriteFileAtomic(path, std::string("se\0cond", 7)));
  umask(oldMask);
  EXPECT_EQ(testutil::ReadFile(path), std::string("se\0cond", 7));
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u) << "whatever the umask";
  EXPECT_EQ(CountEntries(dir.path()), 1) << "no temporary file is left behind";
}

TEST(WriteFileAtomicTest, FailsWithoutTouchingTheOldFileOrLeavingATemporary) {
  testutil::TempDir dir;
  // The temporary cannot be opened in a folder that does not exist.
  EXPECT_FALSE(WriteFileAtomic(dir.Join("missing-folder/file"), "x"));
  // A folder in the way of the rename: the write fails and leaves nothing.
  ASSERT_TRUE(CreateDirectoryTree(dir.Join("taken/inner")));
  // The rename over a non-empty folder fails and the temporary is unlinked, so only "taken"
  // remains.
  EXPECT_FALSE(WriteFileAtomic(dir.Join("taken"), "x"));
  EXPECT_EQ(CountEntries(dir.path()), 1);
}

TEST(FileUtilTest, DirectoryTreeReadAndRemove) {
  testutil::TempDir dir;
  const std::string deep = dir.Join("a/b/c");
  EXPECT_TRUE(CreateDirectoryTree(deep));
  EXPECT_TRUE(CreateDirectoryTree(deep));  // existing is success
  testutil::WriteFile(dir.Join("a/file"), "data");
  // mkdir of "a/file" gives EEXIST, and then "a/file/sub" fails because "a/file" is not a folder.
  EXPECT_FALSE(CreateDirectoryTree(dir.Join("a/file/sub")));

  std::string text;
  EXPECT_TRUE(ReadFileToString(dir.Join("a/file"), &text));
  EXPECT_EQ(text, "data");
  // The limit of 3 is below the 4 bytes of "data".
  EXPECT_FALSE(ReadFileToString(dir.Join("a/file"), &text, 3)) << "larger than the limit";
  EXPECT_FALSE(ReadFileToString(dir.Join("none"), &text));

  EXPECT_EQ(RemoveFile(dir.Join("a/file")), 1);
  EXPECT_EQ(RemoveFile(dir.Join("a/file")), 0);
  EXPECT_EQ(RemoveFile(dir.Join("a")), -1) << "a folder is not removed as a file";
}

TEST(FileUtilTest, PathPieces) {
  EXPECT_EQ(JoinPath("/opt/x/", "/log"), "/opt/x/log");
  EXPECT_EQ(JoinPath("/opt/x", ""), "/opt/x");
  EXPECT_EQ(JoinPath("", "log"), "log");
  EXPECT_EQ(DirName("/opt/x/file"), "/opt/x");
  EXPECT_EQ(DirName("/file"), "/");
  EXPECT_EQ(BaseName("/opt/x/quorell"), "quorell");
  // Depends on the name of the test binary.
  EXPECT_EQ(BaseName(ProgramPath()), "quorell_core_tests");
}

}  // namespace
}  // namespace platform
