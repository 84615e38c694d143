// Feeds any bytes, as the body of an HTTP answer, to every response reader of the server client
// and to the revision table's reader; nothing may crash, and the time readers that succeed must
// have filled their outputs with values in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/krt_server_data.h"

namespace {

constexpr char kTable[] =
    R"({"error_code":"MUV-00000","revision":1,"response":[{"action":"get_server_time","revision":"2"},)"
    R"({"action":"get_survey_hash_list","revision":"2"},{"action":"get_survey_data","revision":"1"},)"
    R"({"action":"set_survey_confirm_status","revision":"1"},{"action":"set_survey_data","revision":"1"},)"
    R"({"action":"get_node_hash","revision":"1"},{"action":"set_pccheck_time","revision":"3"},)"
    R"({"action":"get_my_version","revision":"1"},{"action":"get_my_version_hash","revision":"1"},)"
    R"({"action":"get_file_download","revision":"1"},)"
    R"({"action":"get_monthly_pccheck_scores","revision":"1"}]})";

class ScriptedClient : public CKRTNewInterfaceServerData {
 public:
  explicit ScriptedClient(std::string body, bool tableFirst = true)
      : body_(std::move(body)), first_(tableFirst) {}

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
  bool first_;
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
  std::string text;
  ScriptedClient(body).GetServerHash("KRT", &text);
  ScriptedClient(body).GetVersionFileHash("agent", &text);
  VersionFileInfo version;
  ScriptedClient(body).GetMyVersionFile("agent", &version);
  FileDownloadInfo download;
  ScriptedClient(body).GetFileDownload("krt", "policy", &download);
  MonthlyScores scores;
  ScriptedClient(body).GetMonthlyPccheckScores("6", &scores);
  const SYSTEMTIME when{2026, 12, 0, 12, 9, 30, 0, 0};
  ScriptedClient(body).SetInspectTime(&when);
  // The metadata answer is read without a revision table: the first answer is the body itself.
  AgentMetaData metadata;
  const std::vector<std::string> categories = {"/host", "/server", "/user", "/uuid"};
  ScriptedClient(body, /*tableFirst=*/false).GetAgentMetaDatas(&categories, &metadata);
  ScriptedClient(body, /*tableFirst=*/false).GetNodeID(&text);
  ScriptedClient table(body, /*tableFirst=*/false);
  table.RequestActionRevision();
  return 0;
}
