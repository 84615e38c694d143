// CSvyNet against a running agent-sim: the whole road from the survey calls through the HTTP
// proxy, the port lookup and the agent's "/server" endpoint to what the server keeps.
#include "net/svy_net.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "net/server_proxy.h"
#include "platform/root.h"
#include "tests/test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs the agent-sim program with `args` under the test's platform root; returns its standard
// output when `wait` is set, else leaves it running (stopped at destruction).
class AgentSim {
 public:
  AgentSim(const std::string& root, std::vector<std::string> args, bool wait = false) {
    std::vector<std::string> argv = {QUORELL_AGENT_SIM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv)
      cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::string rootVariable = "QUORELL_PLATFORM_ROOT=" + root;
    std::vector<char*> env = {rootVariable.data(), nullptr};
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    out_ = fdopen(out[0], "r");
    if (wait) {
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, out_)) > 0)
        output_.append(buffer, n);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }
  ~AgentSim() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_) fclose(out_);
  }
  // Waits for "listening on 127.0.0.1:<port>"; false when the program ended first.
  bool WaitListening() {
    char line[256];
    while (out_ && fgets(line, sizeof line, out_)) {
      if (std::strstr(line, "listening on 127.0.0.1:")) return true;
    }
    return false;
  }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = 0;
  FILE* out_ = nullptr;
  std::string output_;
};

class SvyNetAgentSimTest : public ::testing::Test {
 protected:
  std::string Db() const { return store_.root() + "/sim.sqlite"; }
  testutil::StoreFixture store_;
};

TEST_F(SvyNetAgentSimTest, ShownAndResultReachTheServerWithTheNodeId) {
  AgentSim sim(store_.root(), {"serve", "--port", "0", "--node-id", "4242", "--db", Db()});
  ASSERT_TRUE(sim.WaitListening());

  CSvyNet shown;
  int32_t difference = 99999;
  ASSERT_EQ(shown.SendShowSurvey("S-1", &difference), 1);
  EXPECT_LT(std::abs(difference), 5) << "agent-sim runs on this machine's clock";

  const std::vector<AnswerRecord> items = {{1, 2, false, ""}, {2, 0, true, "a \"remark\""}};
  const auto start = Clock::now();
  ASSERT_EQ(CSvyNet().SendSurveyResult("S-1", 80, &items), 1);
  const auto cost = Clock::now() - start;
  RecordProperty(
      "SendSurveyResultMicroseconds",
      static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(cost).count()));

  AgentSim results(store_.root(), {"results", "--db", Db()}, /*wait=*/true);
  const std::string& json = results.output();
  EXPECT_NE(json.find("S-1"), std::string::npos) << json;
  EXPECT_NE(json.find("4242"), std::string::npos) << json;
  EXPECT_NE(json.find("a \\\"remark\\\""), std::string::npos) << json;
}

TEST_F(SvyNetAgentSimTest, AnAgentThatIsDownRefusesOrHangsEndsInTime) {
  const std::vector<AnswerRecord> items = {{1, 1, false, ""}};
  {
    // The port announced, nobody serving it.
    AgentSim reg(store_.root(), {"register-port", "1"}, /*wait=*/true);
    const auto start = Clock::now();
    EXPECT_EQ(CSvyNet().SendSurveyResult("S", 1, &items), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  }
}

// Every misbehaviour of the agent ends in the client's code and log line, in bounded time.
TEST_F(SvyNetAgentSimTest, MisbehavingAgents) {
  SetProxyTimeoutsForTesting(1000, 1500);
  const struct {
    const char* fault;
    int result;          // of SendSurveyResult
    const char* logged;  // a line the failure leaves
  } cases[] = {
      {"error-code:MUV-50001", 0, "SetSurveyData Failed. SurveyId[S], Error[12032]"},
      {"garbage", 0, "Error[12034]"},  // the revision table itself is unreadable
      {"404,on=/api/agent/qav/server_info", 0, "Error[12034]"},
      {"no-action:set_survey_data", 0, "Can not found revision information"},
      {"revision:set_survey_data=3", 1, "Local RevisionMax: [1], Server Revision: [3]"},
      {"503:1,on=set_survey_data,times=1", 1, "Request Retry (nHttpStatusCode:503"},
      {"503:1,on=set_survey_data", 0, "Error[12032]"},
      {"slow:300", 1, "UpdateSvySendServerTime"},
      {"hang,on=set_survey_data", 0, "Error[13003]"},
      {"close,on=set_survey_data", 0, "SetSurveyData Failed"},
  };
  const std::vector<AnswerRecord> items = {{1, 1, false, ""}};
  for (const auto& c : cases) {
    AgentSim sim(store_.root(),
                 {"serve", "--port", "0", "--node-id", "7", "--db", Db(), "--fault", c.fault});
    ASSERT_TRUE(sim.WaitListening()) << c.fault;
    testutil::LogCapture log;
    const auto start = Clock::now();
    EXPECT_EQ(CSvyNet().SendSurveyResult("S", 5, &items), c.result) << c.fault;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(6)) << c.fault;
    EXPECT_NE(log.Text().find(c.logged), std::string::npos) << c.fault << "\n" << log.Text();
  }
  SetProxyTimeoutsForTesting(0, 0);
}

}  // namespace
