// A server client for tests whose exchanges are scripted: it records every record it would send
// and answers from a queue, without a network or an agent.
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "net/krt_server_data.h"

class FakeServerData : public CKRTNewInterfaceServerData {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    int32_t retry = 0;
    int32_t delay = 0;
    uint32_t transportError = 0;
  };
  std::deque<Answer> answers;
  std::vector<_stREQUEST_PARAM> sent;
  std::vector<int32_t> sleeps;

  void Answer200(const std::string& body) { answers.push_back({200, body}); }
  // The revision table with the given action=revision pairs (revisions as text).
  void RevisionTable(const std::vector<std::pair<std::string, std::string>>& actions) {
    std::string body = R"({"error_code":"MUV-00000","revision":1,"response":[)";
    for (size_t i = 0; i < actions.size(); ++i) {
      body += (i ? "," : "") + std::string(R"({"action":")") + actions[i].first +
              R"(","revision":")" + actions[i].second + R"("})";
    }
    Answer200(body + "]}");
  }
  std::string SentBody(size_t i) const { return sent.at(i).requestBody.serialize(); }

 protected:
  uint32_t SendToProxy(_stREQUEST_PARAM* param) override {
    sent.push_back(*param);
    if (answers.empty()) return 13002;
    const Answer answer = answers.front();
    answers.pop_front();
    if (answer.transportError) return answer.transportError;
    param->response.nHttpStatusCode = answer.status;
    param->response.body =
        answer.body.empty() ? web::json::value::null() : web::json::value::parse(answer.body);
    param->response.bRetryRequest = answer.retry;
    param->response.nRetryRequestTermSec = answer.delay;
    return 0;
  }
  void SleepBeforeRetry(int32_t seconds) override { sleeps.push_back(seconds); }
};
