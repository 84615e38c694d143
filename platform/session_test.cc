/*
 * Tests the session table parser directly and GetActiveSessionId's choice and log lines through a
 * fake provider. They also test ProcessIdToSessionId against child processes started with chosen
 * environments, under a redirected root with the table present or absent.
 */
#include "platform/session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/log.h"
#include "tests/test_util.h"

namespace {

// A machine path; the fixture's Real() places it under the redirected root.
constexpr char kTable[] = "/etc/tarvik/sessions.ini";

// "3 5*": the ids in order, the active ones starred.
std::string Describe(const std::vector<platform::SessionInfo>& sessions) {
  std::string text;
  for (const platform::SessionInfo& session : sessions) {
    if (!text.empty()) text += ' ';
    text += std::to_string(session.id) + (session.active ? "*" : "");
  }
  return text;
}

// Returns a fixed list and, on failure, a fixed error. Its SessionOfProcess always fails, since
// only ListSessions is exercised through it.
class FakeProvider : public platform::SessionProvider {
 public:
  FakeProvider(bool ok, std::vector<platform::SessionInfo> sessions, int error)
      : ok_(ok), sessions_(std::move(sessions)), error_(error) {}
  bool ListSessions(std::vector<platform::SessionInfo>* sessions, int* error) const override {
    *sessions = sessions_;
    // The error is written only on failure, so a successful call leaves the caller's 0.
    if (!ok_) *error = error_;
    return ok_;
  }
  bool SessionOfProcess(uint32_t, uint32_t*) const override { return false; }

 private:
  bool ok_;
  std::vector<platform::SessionInfo> sessions_;
  int error_;
};

// `/bin/sleep` started with exactly `environment`, killed and reaped at destruction.
class SleepingChild {
 public:
  explicit SleepingChild(std::vector<std::string> environment)
      : environment_(std::move(environment)) {
    // envp points into the strings of environment_, which the member keeps alive for posix_spawn.
    std::vector<char*> envp;
    for (std::string& variable : environment_)
      envp.push_back(variable.data());
    envp.push_back(nullptr);
    char sleep[] = "/bin/sleep", seconds[] = "30";
    char* argv[] = {sleep, seconds, nullptr};
    // A failed spawn leaves pid_ at 0, which the tests assert against and the destructor skips.
    if (posix_spawn(&pid_, sleep, nullptr, nullptr, argv, envp.data()) != 0) pid_ = 0;
  }
  ~SleepingChild() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    // Reaping after SIGKILL leaves no zombie behind between cases.
    waitpid(pid_, nullptr, 0);
  }
  uint32_t pid() const { return static_cast<uint32_t>(pid_); }

 private:
  std::vector<std::string> environment_;
  pid_t pid_ = 0;
};

TEST(SessionTableTest, ListsTheTableInOrder) {
  struct Case {
    const char* name;
    const char* content;  // null: no file
    bool ok;
    int error;
    const char* sessions;
  };
  const Case cases[] = {
      {"second of two active", "[sessions]\nlist=3;5\nactive=5\n", true, 0, "3 5*"},
      {"no active key", "[sessions]\nlist=3;5\n", true, 0, "3 5"},
      {"active 0 is none", "[sessions]\nlist=3;5\nactive=0\n", true, 0, "3 5"},
      {"active id not listed", "[sessions]\nlist=3;5\nactive=7\n", true, 0, "3 5"},
      {"greeter id listed, never active", "[sessions]\nlist=c1;4\nactive=c1\n", true, 0, "0 4"},
      {"id beyond 32 bits", "[sessions]\nlist=3;4294967296\nactive=4294967296\n", true, 0, "3 0"},
      {"spaces, trailing separator", "[sessions]\nlist= 3 ; 5 ;\nactive= 5 \n", true, 0, "3 5*"},
      {"no list", "[sessions]\n", true, 0, ""},
      {"no group line", "list=3;5\n", false, EINVAL, ""},
      {"no file", nullptr, false, ENOENT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case, so "no file" finds none.
    testutil::TempDir dir;
    const std::string file = dir.Join("sessions.ini");
    if (c.content) testutil::WriteFile(file, c.content);
    std::vector<platform::SessionInfo> sessions;
    // Starts at 0, so the success cases check that the error is left untouched.
    int error = 0;
    EXPECT_EQ(platform::NewTableSessionProvider(file)->ListSessions(&sessions, &error), c.ok);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(Describe(sessions), c.sessions);
  }
}

TEST(SessionProcessTest, ActiveSessionComesFromTheTableUnderTheRoot) {
  // Redirects the root, so DefaultProvider reads the table instead of logind.
  testutil::PlatformRootFixture root;
  testutil::WriteFile(root.Real(kTable), "[sessions]\nlist=3;5\nactive=5\n");
  uint32_t id = 0;
  EXPECT_TRUE(commonlib::SessionProcess::GetActiveSessionId(&id));
  EXPECT_EQ(id, 5u);

  // The rewrite takes effect because DefaultProvider chooses its source on every call. The id
  // stays 0 because a failed lookup leaves it untouched.
  testutil::WriteFile(root.Real(kTable), "[sessions]\nlist=3;5\n");
  id = 0;
  EXPECT_FALSE(commonlib::SessionProcess::GetActiveSessionId(&id));
  EXPECT_EQ(id, 0u);
}

TEST(SessionProcessTest, ActiveSessionAndItsLog) {
  const std::string tag = "commonlib::SessionProcess::GetActiveSessionId: ";
  struct Case {
    const char* name;
    FakeProvider provider;
    bool found;
    uint32_t id;
    std::vector<std::string> logLines;
  };
  const Case cases[] = {
      {"second active",
       FakeProvider(true, {{3, false}, {5, true}}, 0),
       true,
       5,
       {"1 " + tag + "[DEBUG] Total session count [2]",
        "1 " + tag + "[DEBUG] WTSActive session Id [5]"}},
      {"first of two active", FakeProvider(true, {{4, true}, {6, true}}, 0), true, 4, {}},
      {"unnumbered session is never active",
       FakeProvider(true, {{3, false}, {0, true}}, 0),
       false,
       99,
       {"0 " + tag + "[INFO] There is no active session. Session count: [2]"}},
      {"no sessions",
       FakeProvider(true, {}, 0),
       false,
       99,
       {"0 " + tag + "[INFO] There is no active session. Session count: [0]"}},
      {"enumeration fails",
       FakeProvider(false, {}, EACCES),
       false,
       99,
       {"0 " + tag + "[ERROR] WTSEnumerateSessions fail [err: 13]"}},
  };
  testutil::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only log text written during this case is searched.
    const size_t before = log.Text().size();
    // 99 shows whether a failed lookup left the id untouched.
    uint32_t id = 99;
    EXPECT_EQ(commonlib::SessionProcess::GetActiveSessionId(c.provider, &id), c.found);
    EXPECT_EQ(id, c.id);
    const std::string written = log.Text().substr(before);
    for (const std::string& line : c.logLines)
      EXPECT_NE(written.find(line), std::string::npos) << line;
  }
}

TEST(SessionProcessTest, ProcessSessionComesFromItsEnvironment) {
  testutil::PlatformRootFixture root;
  testutil::WriteFile(root.Real(kTable), "[sessions]\nlist=7;42\nactive=42\n");
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    bool found;
    uint32_t id;
  };
  const Case cases[] = {
      {"only variable", {"QUORELL_TEST_SESSION_ID=42"}, true, 42},
      {"among others", {"A=1", "QUORELL_TEST_SESSION_ID=7", "B=2"}, true, 7},
      {"longer name ending alike", {"XQUORELL_TEST_SESSION_ID=9"}, false, 0},
      {"not a number", {"QUORELL_TEST_SESSION_ID=c2"}, false, 0},
      {"no variable", {"PATH=/bin"}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own child, started with exactly that environment.
    SleepingChild child(c.environment);
    ASSERT_NE(child.pid(), 0u);
    uint32_t id = 0;
    EXPECT_EQ(commonlib::SessionProcess::ProcessIdToSessionId(child.pid(), &id), c.found);
    EXPECT_EQ(id, c.id);
  }
}

TEST(SessionProcessTest, WithoutTheTableLogindDecides) {
  testutil::PlatformRootFixture root;  // redirected, but no sessions.ini under it
  // The id fits in 32 bits, so the table would accept it. Without the table, logind decides and
  // the variable is ignored; the test checks only that its value is not returned.
  SleepingChild child({"QUORELL_TEST_SESSION_ID=4000000001"});
  ASSERT_NE(child.pid(), 0u);
  uint32_t id = 0;
  const bool found = commonlib::SessionProcess::ProcessIdToSessionId(child.pid(), &id);
  EXPECT_FALSE(found && id == 4000000001u);
}

}  // namespace
