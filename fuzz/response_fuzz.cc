// Feeds any bytes, as the body of an HTTP answer, to every response reader of the server client
// (and to the revision table's reader); nothing may crash, and a reader that succeeds must have
// filled its outputs with values in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/krt_server_data.h"

namespace {

constexpr char kTable[] =
    R"({"error_code":"MUV-00000","revision":1,"response":[{"action":"get_server_time","revision":"2"},)"
    R"({"action":"get_survey_hash_list","revision":"2"},{"action":"get_survey_data","revision":"1"},)"
    R"({"action":"set_survey_confirm_status","revision":"1"},{"action":"set_survey_data","revision":"1"}]})";

class ScriptedClient : public CKRTNewInterfaceServerData {
 public:
  explicit ScriptedClient(std::string body) : body_(std::move(body)) {}

 protected:
  uint32_t SendToProxy(_stREQUEST_PARAM* param) override {
    const std::string& text = first_ ? std::string(kTable) : body_;
    first_ = false;
    param->response.nHttpStatusCode = 200;
    try {
      param->response.body = web::json::value::parse(text);
    } catch (...) {
      param->response.body = web::json::value::null();
    }
    return 0;
  }
  void SleepBeforeRetry(int32_t) override {}

 private:
  std::string body_;
  bool first_ = true;
};

void CheckTime(const SYSTEMTIME& t) {
  if (t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 || t.wDay > 31 || t.wHour > 23 ||
      t.wMinute > 59 || t.wSecond > 59 || t.wMilliseconds > 999) {
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  SYSTEMTIME time;
  int flag = 0, zone = 0;
  if (ScriptedClient(body).GetServerTime(&time, &flag, &zone) == 0) CheckTime(time);
  if (ScriptedClient(body).SetSurveyConfirmStatus("S", &time, &zone) == 0) CheckTime(time);
  std::map<std::string, SurveyHashInfo> hashes;
  ScriptedClient(body).GetSurveyHashList(&hashes);
  std::map<std::string, std::string> surveys = {{"a", ""}, {"b", ""}};
  ScriptedClient(body).GetSurveyData(&surveys);
  if (surveys.size() != 2) abort();  // an id not asked for never enters the map
  const std::vector<AnswerRecord> items = {{1, 2, true, "r"}};
  ScriptedClient(body).SetSurveyData("S", 3, &items);
  ScriptedClient table(kTable);
  table.RequestActionRevision();
  return 0;
}
