/*
 * Tests the log only through its public calls. Each LogTest case logs into a fresh temporary
 * folder with no registry key, so every level is written, and reads the file back as lines whose
 * shape is matched with regular expressions. The other cases start and stop logging themselves
 * because they need a registry value, a folder that cannot be made, or a captured standard error.
 * SetUp and TearDown bracket every fixture case with InitializeSLog and ShutdownSLog.
 */
#include "platform/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "tests/test_util.h"

namespace {

// Splits on line feeds: a last line without one is still kept, and an empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

class LogTest : public ::testing::Test {
 protected:
  // An empty registry key means every level is written, so kLogDetail lines reach the file in
  // these cases.
  void SetUp() override { InitializeSLog("", dir_.Join("log")); }
  void TearDown() override { ShutdownSLog(); }
  // Rereads the whole file on each call, so a check sees only what has reached the file, not what
  // waits in a buffer.
  std::vector<std::string> Read() { return Lines(testutil::ReadFile(CurrentLogFile())); }

  testutil::TempDir dir_;
};

TEST_F(LogTest, OneLinePerMessageWithTimePidThreadLevelAndTag) {
  EXPECT_EQ(CurrentLogFile(), dir_.Join("log/quorell.log"));
  // The command line carries a carriage return and line feed; they must come out as \x0D\x0A, so
  // the message stays one line and lines.back() holds all of it.
  WriteLog(kLogDetail, "CMainFrame::OnRcvCmdLine", "[%s] Receive CmdLine = %s",
           "CMainFrame::OnRcvCmdLine", "-cmd:show_user\r\n-svyid:A");
  const std::vector<std::string> lines = Read();
  ASSERT_FALSE(lines.empty());
  // Pid and thread are matched only as digits; the level written is 1 and the tag is followed by
  // ": ".
  const std::regex shape(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[\d+:\d+\] 1 CMainFrame::OnRcvCmdLine: )"
      R"(\[CMainFrame::OnRcvCmdLine\] Receive CmdLine = -cmd:show_user\\x0D\\x0A-svyid:A)");
  EXPECT_TRUE(std::regex_match(lines.back(), shape)) << lines.back();
}

TEST_F(LogTest, StartupFrame) {
  WriteStartupFrame();
  const std::vector<std::string> lines = Read();
  ASSERT_GE(lines.size(), 3u);
  const std::string hyphens(67, '-');
  const std::string pid = std::to_string(getpid());
  EXPECT_NE(lines[lines.size() - 3].find("0 Quorell: [StartupLogout] " + hyphens),
            std::string::npos);
  EXPECT_NE(
      lines[lines.size() - 2].find("0 Quorell: [StartupLogout] Survey Viewer Start (" + pid + ")"),
      std::string::npos);
  // The closing line of the frame is checked by its last 67 characters.
  EXPECT_EQ(lines[lines.size() - 1].substr(lines[lines.size() - 1].size() - 67), hyphens);
}

TEST_F(LogTest, ManyThreadsWriteWholeLines) {
  // There are 4 threads with 250 messages each, every message over 300 bytes; a line split by
  // another thread's write fails the regex and brings the count below 1000.
  constexpr int kThreads = 4, kMessages = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int m = 0; m < kMessages; ++m) {
        WriteLog(kLogNormal, "Quorell", "[%s] thread %d message %d %s", "LogTest", t, m,
                 std::string(300, 'x').c_str());
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  int whole = 0;
  const std::regex shape(R"(.* 0 Quorell: \[LogTest\] thread \d message \d+ x{300})");
  for (const std::string& line : Read())
    whole += std::regex_match(line, shape);
  EXPECT_EQ(whole, kThreads * kMessages);
}

// The agent's key chooses whether detail lines are written; ordinary lines always are.
TEST(LogLevelTest, TheAgentsKeyChoosesTheDetailLines) {
  // Values "1" and "2" turn detail lines on; no value, "0" and the non-number "many" leave them
  // off.
  const struct {
    const char* value;  // nullptr: no value
    bool detail;
  } cases[] = {{nullptr, false}, {"0", false}, {"1", true}, {"2", true}, {"many", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "no value");
    testutil::PlatformRootFixture root;
    if (c.value) {
      platform::RegWriteString(platform::RegistryHive::kLocalMachine, platform::kKrtAgentKey,
                               "LogLevel", c.value);
    }
    testutil::TempDir dir;
    InitializeSLog(platform::kKrtAgentKey, dir.Join("log"));
    WriteLog(kLogDetail, "Quorell", "[%s] detail", "LogLevelTest");
    WriteLog(kLogNormal, "Quorell", "[%s] normal", "LogLevelTest");
    // Flushes and closes the file before it is read.
    ShutdownSLog();
    const std::string text = testutil::ReadFile(dir.Join("log/quorell.log"));
    // The level digit before the tag tells the two lines apart: "0 Quorell:" against "1 Quorell:".
    EXPECT_NE(text.find("0 Quorell: [LogLevelTest] normal"), std::string::npos);
    EXPECT_EQ(text.find("1 Quorell: [LogLevelTest] detail") != std::string::npos, c.detail);
  }
}

// Inside a batch lines wait in the file's buffer; they reach the file when the last batch ends,
// and a line written after it goes straight to the file again.
TEST_F(LogTest, ABatchWritesItsLinesWhenTheLastOneEnds) {
  auto has = [this](const char* text) {
    for (const std::string& line : Read())
      if (line.find(text) != std::string::npos) return true;
    return false;
  };
  {
    const LogBatch outer;
    {
      const LogBatch inner;
      WriteLog(kLogNormal, "Quorell", "[%s] record 1", "LogTest");
    }
    // The inner batch has ended but the outer one lives, so record 1 still waits in the buffer.
    EXPECT_FALSE(has("record 1"));
    // A thread that opened no batch also has its line held, because lines wait until the last
    // batch on any thread ends.
    std::thread([] { WriteLog(kLogNormal, "Quorell", "[%s] record 2", "LogTest"); }).join();
    EXPECT_FALSE(has("record 2"));
  }
  // Ending the outer batch, the last one, writes both waiting lines.
  EXPECT_TRUE(has("record 1"));
  EXPECT_TRUE(has("record 2"));
  WriteLog(kLogNormal, "Quorell", "[%s] after", "LogTest");
  EXPECT_TRUE(has("after"));
}

TEST(LogFallbackTest, AFolderThatCannotBeMadeDoesNotStopLogging) {
  testutil::TempDir dir;
  testutil::WriteFile(dir.Join("file"), "");
  // A regular file stands where the folder must be made, so logging falls back to standard error
  // and WriteLog must still return.
  InitializeSLog("key", dir.Join("file/log"));  // a file is in the way
  EXPECT_EQ(CurrentLogFile(), "");
  WriteLog(kLogNormal, "Quorell", "[%s] still logging", "LogFallbackTest");
  ShutdownSLog();
}

// A command-line tool keeps standard error for its own messages: the log's lines reach it only
// when asked for, and never in place of a file that cannot be written.
TEST(LogStderrTest, WhatReachesStandardErrorAndTheFile) {
  enum class Folder { kWritable, kFolderBlocked, kFileBlocked };
  struct Case {
    const char* name;
    LogStderr toStderr;
    Folder folder;
    bool toFile;
    bool onStderr;
  };
  // Across the cases, kNever keeps standard error empty even when no file opens, kAlso writes
  // there whatever the file does, and kWhenNoFile writes there only when the file fails.
  const Case cases[] = {
      {"never, with a file", LogStderr::kNever, Folder::kWritable, true, false},
      {"also, with a file", LogStderr::kAlso, Folder::kWritable, true, true},
      {"when no file, with a file", LogStderr::kWhenNoFile, Folder::kWritable, true, false},
      {"never, folder cannot be made", LogStderr::kNever, Folder::kFolderBlocked, false, false},
      {"never, file cannot be opened", LogStderr::kNever, Folder::kFileBlocked, false, false},
      {"also, file cannot be opened", LogStderr::kAlso, Folder::kFileBlocked, false, true},
      {"when no file, file cannot be opened", LogStderr::kWhenNoFile, Folder::kFileBlocked, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    std::string folder = dir.Join("log");
    if (c.folder == Folder::kFolderBlocked) {
      testutil::WriteFile(dir.Join("file"), "");
      folder = dir.Join("file/log");
    } else if (c.folder == Folder::kFileBlocked) {
      // A folder where the file would be: not even root may open it for writing.
      std::filesystem::create_directories(dir.Join("log/quorell.log"));
    }
    // Seeded non-empty, so the check that `why` is empty exactly when a file opened shows that the
    // call clears it on success.
    std::string why = "not set";
    testing::internal::CaptureStderr();
    const bool toFile = InitializeSLogTo(folder, c.toStderr, &why);
    // A detail line is written because InitializeSLogTo writes every level.
    WriteLog(kLogDetail, "CSvyContents", "[%s] a detail", "LogStderrTest");
    ShutdownSLog();
    const std::string err = testing::internal::GetCapturedStderr();
    // The libraries that the program loads follow its choice.
    EXPECT_EQ(LogStderrOfProcess(), c.toStderr);
    // Clears the choice so that the next case, kWhenNoFile among them, starts with no variable
    // set.
    unsetenv("QUORELL_LOG_STDERR");
    EXPECT_EQ(toFile, c.toFile);
    EXPECT_EQ(why.empty(), c.toFile) << why;
    if (c.toFile) {
      EXPECT_NE(testutil::ReadFile(dir.Join("log/quorell.log")).find("[LogStderrTest] a detail"),
                std::string::npos);
    }
    if (c.onStderr) {
      EXPECT_NE(err.find("1 CSvyContents: [LogStderrTest] a detail"), std::string::npos) << err;
    } else {
      // The whole capture must be empty: in the kNever failures, not even the reason appears.
      EXPECT_EQ(err, "");
    }
  }
}

}  // namespace
