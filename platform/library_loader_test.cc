/*
 * Checks LoadCheckedLibrary with copies of prebuilt libraries in a fresh trusted folder. A copy
 * that passes every check loads and resolves its exports, and a second library loaded while the
 * first stays loaded resolves its own. Each check is also failed on purpose (by mode, folder,
 * link, file kind, content or owner), and a word in the returned reason is matched.
 */
#include "platform/library_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_util.h"
#include "tests/test_util.h"

namespace platform {
namespace {

class LibraryLoaderTest : public ::testing::Test {
 protected:
  // Each test gets its own "install" folder holding a 0755 copy of the test plugin, written by the
  // user running the test and writable only by that user, so the copy passes every check.
  void SetUp() override {
    folder_ = dir_.Join("install");
    ASSERT_TRUE(CreateDirectoryTree(folder_));
    plugin_ = folder_ + "/libplugin.so";
    std::string bytes;
    ASSERT_TRUE(ReadFileToString(QUORELL_TEST_PLUGIN, &bytes));
    ASSERT_TRUE(WriteFileAtomic(plugin_, bytes, 0755));
  }

  testutil::TempDir dir_;
  std::string folder_;
  std::string plugin_;
};

TEST_F(LibraryLoaderTest, LoadsATrustedLibrary) {
  std::unique_ptr<LoadedLibrary> library = LoadCheckedLibrary(plugin_, folder_);
  ASSERT_TRUE(library);
  auto* answer = library->Find<int()>("QuorellTestPluginAnswer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(library->Find<int()>("NoSuchExport"), nullptr);
}

// Two different libraries loaded one after the other, the first still loaded: the second load
// gives the second file, although the descriptor it was checked through has the same number.
TEST_F(LibraryLoaderTest, ASecondLibraryIsNotMistakenForTheFirst) {
  const std::string other = folder_ + "/libother.so";
  std::string bytes;
  ASSERT_TRUE(ReadFileToString(QUORELL_CONVERTER_LIBRARY, &bytes));
  ASSERT_TRUE(WriteFileAtomic(other, bytes, 0755));
  std::unique_ptr<LoadedLibrary> first = LoadCheckedLibrary(plugin_, folder_);
  ASSERT_TRUE(first);
  std::unique_ptr<LoadedLibrary> second = LoadCheckedLibrary(other, folder_);
  ASSERT_TRUE(second);
  EXPECT_NE(second->Symbol("SvyContentsDataToHtml"), nullptr);
  EXPECT_EQ(second->Symbol("QuorellTestPluginAnswer"), nullptr);
  // The same file again is the same library.
  std::unique_ptr<LoadedLibrary> again = LoadCheckedLibrary(plugin_, folder_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Symbol("QuorellTestPluginAnswer"), first->Symbol("QuorellTestPluginAnswer"));
}

TEST_F(LibraryLoaderTest, RefusesWhatCannotBeTrusted) {
  std::string error;
  // Group write is refused even when the owner passes, and restoring 0755 afterwards lets the
  // later cases fail for their own reasons.
  ASSERT_EQ(chmod(plugin_.c_str(), 0775), 0);
  EXPECT_FALSE(LoadCheckedLibrary(plugin_, folder_, &error));
  EXPECT_NE(error.find("may write"), std::string::npos) << error;
  ASSERT_EQ(chmod(plugin_.c_str(), 0755), 0);

  // A folder that does not exist fails before the file is opened, while an existing folder that
  // does not hold the file fails the inside test.
  EXPECT_FALSE(LoadCheckedLibrary(plugin_, dir_.Join("elsewhere"), &error));
  ASSERT_TRUE(CreateDirectoryTree(dir_.Join("other")));
  EXPECT_FALSE(LoadCheckedLibrary(plugin_, dir_.Join("other"), &error));
  EXPECT_NE(error.find("outside"), std::string::npos) << error;

  // The link fails at open through O_NOFOLLOW, the missing file fails at open too, and the folder
  // opens but is not a regular file.
  ASSERT_EQ(symlink(plugin_.c_str(), (folder_ + "/link.so").c_str()), 0);
  EXPECT_FALSE(LoadCheckedLibrary(folder_ + "/link.so", folder_, &error)) << "a link";
  EXPECT_FALSE(LoadCheckedLibrary(folder_ + "/missing.so", folder_, &error));
  EXPECT_FALSE(LoadCheckedLibrary(folder_, dir_.path(), &error)) << "a folder";

  // This file passes every check and fails only in dlopen.
  testutil::WriteFile(folder_ + "/garbage.so", "not an ELF file");
  EXPECT_FALSE(LoadCheckedLibrary(folder_ + "/garbage.so", folder_, &error));
  EXPECT_NE(error.find("dlopen"), std::string::npos) << error;

  // Only root can give the file to another owner, so other users skip this case.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(plugin_.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(LoadCheckedLibrary(plugin_, folder_, &error));
    EXPECT_NE(error.find("owned by user 65534"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace platform
