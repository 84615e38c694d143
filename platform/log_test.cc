#include "platform/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/test_util.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeSLog("SOFTWARE\\Tarvik\\KRT Agent\\1.0", dir_.Join("log")); }
  void TearDown() override { ShutdownSLog(); }
  std::vector<std::string> Read() { return Lines(testutil::ReadFile(CurrentLogFile())); }

  testutil::TempDir dir_;
};

TEST_F(LogTest, OneLinePerMessageWithTimePidThreadLevelAndTag) {
  EXPECT_EQ(CurrentLogFile(), dir_.Join("log/quorell.log"));
  WriteLog(kLogDetail, "CMainFrame::OnRcvCmdLine", "[%s] Receive CmdLine = %s",
           "CMainFrame::OnRcvCmdLine", "-cmd:show_user\r\n-svyid:A");
  const std::vector<std::string> lines = Read();
  ASSERT_FALSE(lines.empty());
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
  EXPECT_EQ(lines[lines.size() - 1].substr(lines[lines.size() - 1].size() - 67), hyphens);
}

TEST_F(LogTest, ManyThreadsWriteWholeLines) {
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

TEST(LogFallbackTest, AFolderThatCannotBeMadeDoesNotStopLogging) {
  testutil::TempDir dir;
  testutil::WriteFile(dir.Join("file"), "");
  InitializeSLog("key", dir.Join("file/log"));  // a file is in the way
  EXPECT_EQ(CurrentLogFile(), "");
  WriteLog(kLogNormal, "Quorell", "[%s] still logging", "LogFallbackTest");
  ShutdownSLog();
}

}  // namespace
