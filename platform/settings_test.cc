/*
 * Tests the settings objects against a fresh platform root per test: defaults for absent keys,
 * round trips in both files, integer parsing, leaving a file that cannot be parsed untouched,
 * reads that follow outside changes, and concurrent writers. The forked tests run the same
 * CIniBase code in child processes, which find the same file through FilePath. The parent checks
 * the results after waitpid.
 */
#include "platform/settings.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/file_util.h"
#include "tests/test_util.h"

namespace {

TEST(SettingsTest, DefaultsWhenMissing) {
  testutil::PlatformRootFixture root;
  CIniBase* agent = CKRTIni::GetInstance(INI_TYPE_AGENT);
  std::string language;
  // Nothing has been written under the fresh root, so both reads report kIniNotFound and hand back
  // the caller's default, here "auto" and -5.
  EXPECT_EQ(agent->GetProfileStringW("Agent", "ui_language", "auto", &language), kIniNotFound);
  EXPECT_EQ(language, "auto");
  int diff = 0;
  EXPECT_EQ(agent->GetProfileIntW("ServerTimeSync", "difftime", -5, &diff), kIniNotFound);
  EXPECT_EQ(diff, -5);
}

TEST(SettingsTest, ValuesRoundTripPerFile) {
  testutil::PlatformRootFixture root;
  CIniBase* agent = CKRTIni::GetInstance(INI_TYPE_AGENT);
  CIniBase* exportFile = CKRTIni::GetInstance(INI_TYPE_EXPORT);
  bool written = false;
  // The returned status is ignored; the written flag is what proves the value reached the file.
  agent->SetProfileInt("ServerTimeSync", "difftime", -3600, &written);
  EXPECT_TRUE(written);
  // The value starts with a space, holds ';' and '#', and ends in non-ASCII bytes; the read below
  // must return it byte for byte.
  exportFile->SetProfileString("ExportInfo", "SurveyTitle", " Leading space, ; # and \xED\x95\x9C",
                               &written);
  EXPECT_TRUE(written);

  int diff = 0;
  EXPECT_EQ(agent->GetProfileIntW("ServerTimeSync", "difftime", 0, &diff), kIniOk);
  EXPECT_EQ(diff, -3600);
  std::string title;
  exportFile->GetProfileStringW("ExportInfo", "SurveyTitle", "", &title);
  EXPECT_EQ(title, " Leading space, ; # and \xED\x95\x9C");
  // The two types are two files.
  EXPECT_EQ(agent->GetProfileStringW("ExportInfo", "SurveyTitle", "none", &title), kIniNotFound);
  EXPECT_NE(agent->FilePath(), exportFile->FilePath());
}

TEST(SettingsTest, IntReadsLikeTheProfileApi) {
  testutil::PlatformRootFixture root;
  CIniBase* agent = CKRTIni::GetInstance(INI_TYPE_AGENT);
  const struct {
    const char* stored;
    int expected;
  } cases[] = {{"42", 42}, {"-7 seconds", -7}, {"abc", 99}, {"", 99}, {"99999999999", 2147483647}};
  for (const auto& c : cases) {
    // A null written pointer is allowed for writes whose result is not checked.
    agent->SetProfileString("S", "k", c.stored, nullptr);
    int value = 0;
    agent->GetProfileIntW("S", "k", 99, &value);
    EXPECT_EQ(value, c.expected) << c.stored;
  }
}

TEST(SettingsTest, AFileThatCannotBeParsedIsNotOverwritten) {
  testutil::PlatformRootFixture root;
  CIniBase* agent = CKRTIni::GetInstance(INI_TYPE_AGENT);
  // The section header is never closed, and the write below must report failure and leave these
  // bytes as they are.
  testutil::WriteFile(agent->FilePath(), "[Agent\nbroken");
  // Starting at true proves the write itself set the flag to false.
  bool written = true;
  agent->SetProfileInt("ServerTimeSync", "difftime", 1, &written);
  EXPECT_FALSE(written);
  EXPECT_EQ(testutil::ReadFile(agent->FilePath()), "[Agent\nbroken");
}

// A read takes the file as it is now: a parse is kept only while the file is the one parsed.
TEST(SettingsTest, AReadSeesEveryWriteOfTheFile) {
  testutil::PlatformRootFixture root;
  CIniBase* agent = CKRTIni::GetInstance(INI_TYPE_AGENT);
  const std::string path = agent->FilePath();
  auto read = [&] {
    std::string value;
    agent->GetProfileStringW("Agent", "ui_language", "none", &value);
    return value;
  };
  testutil::WriteFile(path, "[Agent]\nui_language=ko\n");
  EXPECT_EQ(read(), "ko");
  // A second read with no change in between must return the same value.
  EXPECT_EQ(read(), "ko");
  // Replaced whole by another process.
  const pid_t child = fork();
  if (child == 0) {
    agent->SetProfileString("Agent", "ui_language", "fr", nullptr);
    // _exit leaves the child without running atexit handlers or static destructors, so gtest's
    // state in the copied process is never torn down twice.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(read(), "fr");
  // Edited in place at once, to the same size: the change time tells it apart.
  {
    // "r+" writes over the start of the file without truncating it.
    FILE* file = fopen(path.c_str(), "r+");
    ASSERT_NE(file, nullptr);
    const std::string text = "[Agent]\nui_language=de\n";
    ASSERT_EQ(fwrite(text.data(), 1, text.size(), file), text.size());
    fclose(file);
  }
  EXPECT_EQ(read(), "de");
  // Removed, then back.
  ASSERT_TRUE(platform::RemoveFile(path) == 1);
  // With the file gone the read falls back to the default "none".
  EXPECT_EQ(read(), "none");
  testutil::WriteFile(path, "[Agent]\nui_language=ja\n");
  EXPECT_EQ(read(), "ja");
}

// Two processes write different keys of one file at once; with read-modify-write that were not
// serialised, one would overwrite the other's values.
TEST(SettingsTest, TwoProcessesWritingAtOnceLoseNothing) {
  testutil::PlatformRootFixture root;
  // Two writers with 40 keys each give 80 distinct keys in one section.
  constexpr int kKeysPerWriter = 40;
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = fork();
    // A fork failure returns -1 and fails the assertion in the parent.
    ASSERT_GE(writers[w], 0);
    if (writers[w] == 0) {
      CIniBase* agent = CKRTIni::GetInstance(INI_TYPE_AGENT);
      bool ok = true;
      for (int k = 0; k < kKeysPerWriter; ++k) {
        bool written = false;
        // Keys are named from the writer and index, for example "w1k39", so the two writers never
        // share a key and a lost write shows up as a missing key.
        agent->SetProfileInt("Load", "w" + std::to_string(w) + "k" + std::to_string(k), k,
                             &written);
        ok = ok && written;
      }
      // The exit code is 1 when any write reported not written, and the parent checks it through
      // WEXITSTATUS.
      _exit(ok ? 0 : 1);
    }
  }
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  CIniBase* agent = CKRTIni::GetInstance(INI_TYPE_AGENT);
  for (int w = 0; w < 2; ++w) {
    for (int k = 0; k < kKeysPerWriter; ++k) {
      int value = -1;
      // The default -1 is never a written value, since k runs from 0 to 39, so a key that is
      // absent fails the comparison.
      agent->GetProfileIntW("Load", "w" + std::to_string(w) + "k" + std::to_string(k), -1, &value);
      EXPECT_EQ(value, k) << "writer " << w << " key " << k;
    }
  }
}

}  // namespace
