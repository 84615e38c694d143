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
#include "tests/agent_sim_process.h"
#include "tests/test_util.h"

namespace {

using testutil::AgentSimProcess;

using Clock = std::chrono::steady_clock;

// Each test gets its own store root, and the sim's database lives under it, so a later sim run in
// the same test reads what an earlier one stored.
class SvyNetAgentSimTest : public ::testing::Test {
 protected:
  std::string Db() const { return store_.root() + "/sim.sqlite"; }
  testutil::StoreFixture store_;
};

TEST_F(SvyNetAgentSimTest, ShownAndResultReachTheServerWithTheNodeId) {
  // Port 0 leaves the choice of port to the sim, and the test never passes that port to the
  // client.
  AgentSimProcess sim(store_.root(), {"serve", "--port", "0", "--node-id", "4242", "--db", Db(),
                                      "--pipes", "none"});
  ASSERT_TRUE(sim.WaitListening());

  CSvyNet shown;
  // The check below would reject this value, so passing proves the call wrote it.
  int32_t difference = 99999;
  ASSERT_EQ(shown.SendShowSurvey("S-1", &difference), 1);
  EXPECT_LT(std::abs(difference), 5) << "agent-sim runs on this machine's clock";

  // The second answer carries quotes, so the stored JSON can be checked for their escaped form.
  const std::vector<AnswerRecord> items = {{1, 2, false, ""}, {2, 0, true, "a \"remark\""}};
  const auto start = Clock::now();
  // A new CSvyNet serves each call; the elapsed time is only recorded in the test report, and no
  // bound is asserted on it.
  ASSERT_EQ(CSvyNet().SendSurveyResult("S-1", 80, &items), 1);
  const auto cost = Clock::now() - start;
  RecordProperty(
      "SendSurveyResultMicroseconds",
      static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(cost).count()));

  // Waits for the results command to finish and reads what it printed about the same database.
  AgentSimProcess results(store_.root(), {"results", "--db", Db()}, /*wait=*/true);
  const std::string& json = results.output();
  EXPECT_NE(json.find("S-1"), std::string::npos) << json;
  EXPECT_NE(json.find("4242"), std::string::npos) << json;
  EXPECT_NE(json.find("a \\\"remark\\\""), std::string::npos) << json;
}

TEST_F(SvyNetAgentSimTest, AnAgentThatIsDownRefusesOrHangsEndsInTime) {
  const std::vector<AnswerRecord> items = {{1, 1, false, ""}};
  {
    // The port announced, nobody serving it.
    AgentSimProcess reg(store_.root(), {"register-port", "1"}, /*wait=*/true);
    const auto start = Clock::now();
    // A refused connection must end in result 0 rather than a hang.
    EXPECT_EQ(CSvyNet().SendSurveyResult("S", 1, &items), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  }
}

// Every misbehaviour of the agent ends in the client's code and log line, in bounded time.
TEST_F(SvyNetAgentSimTest, MisbehavingAgents) {
  // Shorter proxy timeouts let the hang and slow cases finish inside the six-second bound checked
  // for each case.
  SetProxyTimeoutsForTesting(1000, 1500);
  // Each row gives a sim fault, the SendSurveyResult value it should produce and a fragment of its
  // log. The single-503 row and the newer-server-revision row expect success, while the persistent
  // 503 and the unreadable or missing revision rows expect failure.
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
    // A fresh sim for each case, so one fault never carries into the next.
    AgentSimProcess sim(store_.root(), {"serve", "--port", "0", "--node-id", "7", "--pipes", "none",
                                        "--db", Db(), "--fault", c.fault});
    ASSERT_TRUE(sim.WaitListening()) << c.fault;
    // Created per case, so each case's search runs over its own capture.
    testutil::LogCapture log;
    const auto start = Clock::now();
    EXPECT_EQ(CSvyNet().SendSurveyResult("S", 5, &items), c.result) << c.fault;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(6)) << c.fault;
    EXPECT_NE(log.Text().find(c.logged), std::string::npos) << c.fault << "\n" << log.Text();
  }
  SetProxyTimeoutsForTesting(0, 0);
}

}  // namespace
