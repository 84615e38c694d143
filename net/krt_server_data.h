// The server client: every server operation is a JSON document handed, through the agent's HTTP
// proxy (net/server_proxy.h), to the agent's local API on the loopback address.
//
// A request is an envelope
//   {"json_patch":[{"op":"replace","path":P,"value":"$node_id"}],
//    "request":{"action":A,"revision":R,"params":[...],"data":[...]}}
// POSTed to "/server" + the operation's path with content type
// "application/json; server-info=json_patch": the agent puts the machine's node id in place of
// the placeholder and forwards the request. The revision R is negotiated per action: the client
// fetches the server's revision table once ("get_action_revision") and sends the smaller of the
// server's and its own highest revision. A 503 answer that advises a retry is retried once.
//
// The agent's own metadata ("/agent/metadatas") is asked for directly: the body is a JSON array of
// category paths, sent with content type "application/json" and without the "/server" prefix.
//
// Results are 32-bit codes, 0 for success (the table in net/server_errors.h); every failure is
// logged where it arises.
//
// Thread safety: one client serves one thread; each caller makes its own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/json_util.h"
#include "net/krt_server_data_manager.h"
#include "net/request_param.h"
#include "net/server_calls.h"
#include "net/server_errors.h"
#include "net/server_proxy.h"
#include "store/svy_answer.h"

// Per survey id: hash, two unused texts, and the master id (from a revision 2 answer).
struct SurveyHashInfo {
  std::string hash;
  std::string reserved1;
  std::string reserved2;
  std::string masterId;
};

// What "get_my_version" answers for one version file.
struct VersionFileInfo {
  std::string type;
  std::string version;
  std::string contents;
  std::string hash;
};

// A program found running without authorisation ("set_unauth_program").
struct UnauthProgram {
  std::string name;
  std::string regKey;
  std::string publisher;
};

// One inspected vulnerability item of a PC check.
struct ScanVid {
  std::string vid;
  int32_t status = 0;
  std::string statusDetails;
  std::string detailValue;
};

// The result of one PC check ("set_pccheck_data").
struct ScanResult {
  std::string hashValue;
  double grade = 0;
  int32_t totalCount = 0;
  int32_t safeCount = 0;
  int32_t weakCount = 0;
  int32_t notUsedCount = 0;
  int32_t unknownCount = 0;
  int32_t underInspectionCount = 0;
  int32_t enabledPassword = 0;
  int32_t bootingPasswordStatus = 0;
  int32_t biosPasswordStatus = 0;
  int32_t biosPassword = 0;
  std::vector<ScanVid> vids;
  SYSTEMTIME pccheckTime;  // when the check ran, UTC
};

// Which list SendProcessInfo reports.
enum class ProcessInfoKind { kService, kStartupProgram };

// One service or start-up program.
struct ProcessEntry {
  std::string path;
  std::string name;
};

// One event of the agent's event log, as "set_event_log" carries it; the map that holds the
// events is keyed by their timestamps.
struct EventLogEntry {
  int32_t timezoneOffset = 0;  // hours, as recorded with the event
  int32_t level = 0;
  std::string function;
  int32_t logStringId = 0;  // the language resource id of the message
  std::vector<std::string> logStringArgs;
  SYSTEMTIME clientTime;  // when the event happened, UTC
};

// What the agent knows of its machine ("/agent/metadatas"), by category; the members of a
// category that was not asked for, or not answered, stay as they were.
struct AgentMetaData {
  struct Host {
    std::string machineType;
    std::string platformId;
    std::string computerName;
    std::string loginId;
  } host;
  struct Server {
    std::string siteHandshakeKey;
    std::string nodeId;
    std::string connection;
  } server;
  struct User {
    std::string name;
    std::string department;
    std::string email;
    std::string empno;
    std::string phone;
  } user;
  struct Uuid {
    std::string machineUuid;
    std::string systemUuid;
    std::string hostUuid;
  } uuid;
};

// Where a product file is downloaded from ("get_file_download").
struct FileDownloadInfo {
  std::string hash;
  std::string filePath;
  std::string filePath2;
};

// The PC check scores of one month; a score the server leaves out or null is empty.
struct MonthlyScore {
  std::string month;
  std::string startDate;
  std::string endDate;
  std::optional<double> overallAverage;
  std::optional<double> departmentAverage;
  std::optional<double> myScore;
  int32_t tzOffset = 0;
};

struct MonthlyScores {
  std::string generatedAt;
  std::string startMonth;
  std::string endMonth;
  std::vector<MonthlyScore> months;
};

// Every operation of the server client. GetServerTime, SetSurveyConfirmStatus and SetSurveyData
// come from CServerCalls (net/server_calls.h), the part that the rest of the viewer uses.
class CKRTServerDataFactory : public CServerCalls {
 public:
  virtual uint32_t Request(const std::string& path, const web::json::value& body,
                           uint32_t requestKind, uint32_t patchFlag, ResponseInfo* out) = 0;
  virtual uint32_t Request(_stREQUEST_PARAM* param) = 0;
  virtual uint32_t RequestActionRevision() = 0;
  virtual uint32_t GetSurveyHashList(std::map<std::string, SurveyHashInfo>* hashList) = 0;
  virtual uint32_t GetSurveyData(std::map<std::string, std::string>* surveyMap) = 0;
  virtual uint32_t GetServerHash(const char* hashType, std::string* hashValue) = 0;
  virtual uint32_t SetInspectTime(const SYSTEMTIME* pccheckTime) = 0;
  virtual uint32_t GetMyVersionFile(const char* versionType, VersionFileInfo* out) = 0;
  virtual uint32_t GetVersionFileHash(const char* versionType, std::string* hash) = 0;
  virtual uint32_t SendDelta(const char* hashValue, const std::vector<UnauthProgram>* programs) = 0;
  virtual uint32_t SendScanResult(const ScanResult* result) = 0;
  virtual uint32_t SendPastScanResult(const ScanResult* result) = 0;
  virtual uint32_t SendIsNetBlockToServer(bool blocked) = 0;
  virtual uint32_t SendProcessInfo(ProcessInfoKind kind, const char* hashValue,
                                   const std::vector<ProcessEntry>* entries) = 0;
  virtual uint32_t SendEvtLog(const std::map<int64_t, EventLogEntry>* events) = 0;
  virtual uint32_t GetAgentMetaDatas(const std::vector<std::string>* categories,
                                     AgentMetaData* out) = 0;
  virtual uint32_t GetNodeID(std::string* nodeId) = 0;
  virtual uint32_t GetFileDownload(const char* productGroup, const char* featureType,
                                   FileDownloadInfo* out) = 0;
  virtual uint32_t GetMonthlyPccheckScores(const char* period, MonthlyScores* out) = 0;
  virtual bool IsValidResponse(const web::json::value& body) = 0;
};

class CKRTNewInterfaceServerData : public CKRTServerDataFactory {
 public:
  CKRTNewInterfaceServerData();
  ~CKRTNewInterfaceServerData() override;
  CKRTNewInterfaceServerData(const CKRTNewInterfaceServerData&) = delete;
  CKRTNewInterfaceServerData& operator=(const CKRTNewInterfaceServerData&) = delete;

  uint32_t Request(const std::string& path, const web::json::value& body, uint32_t requestKind,
                   uint32_t patchFlag, ResponseInfo* out) override;
  uint32_t Request(_stREQUEST_PARAM* param) override;
  uint32_t RequestActionRevision() override;
  uint32_t GetServerTime(SYSTEMTIME* serverTime, int* isUseTimezoneFlag, int* timeZone) override;
  uint32_t GetSurveyHashList(std::map<std::string, SurveyHashInfo>* hashList) override;
  uint32_t GetSurveyData(std::map<std::string, std::string>* surveyMap) override;
  uint32_t SetSurveyConfirmStatus(const char* surveyId, SYSTEMTIME* serverUtcTime,
                                  int* timeZone) override;
  uint32_t SetSurveyData(const char* surveyId, uint32_t point,
                         const std::vector<AnswerRecord>* bulkData,
                         const char* dataUuid = nullptr) override;
  uint32_t GetServerHash(const char* hashType, std::string* hashValue) override;
  uint32_t SetInspectTime(const SYSTEMTIME* pccheckTime) override;
  uint32_t GetMyVersionFile(const char* versionType, VersionFileInfo* out) override;
  uint32_t GetVersionFileHash(const char* versionType, std::string* hash) override;
  uint32_t SendDelta(const char* hashValue, const std::vector<UnauthProgram>* programs) override;
  uint32_t SendScanResult(const ScanResult* result) override;
  uint32_t SendPastScanResult(const ScanResult* result) override;
  uint32_t SendIsNetBlockToServer(bool blocked) override;
  uint32_t SendProcessInfo(ProcessInfoKind kind, const char* hashValue,
                           const std::vector<ProcessEntry>* entries) override;
  uint32_t SendEvtLog(const std::map<int64_t, EventLogEntry>* events) override;
  // Asks the agent itself (no envelope, no revision) for the categories named by path ("/host",
  // "/server", "/user", "/uuid").
  uint32_t GetAgentMetaDatas(const std::vector<std::string>* categories,
                             AgentMetaData* out) override;
  // The machine's node id, from the agent's "/server" category.
  uint32_t GetNodeID(std::string* nodeId) override;
  uint32_t GetFileDownload(const char* productGroup, const char* featureType,
                           FileDownloadInfo* out) override;
  uint32_t GetMonthlyPccheckScores(const char* period, MonthlyScores* out) override;
  bool IsValidResponse(const web::json::value& body) override;

  bool InitConnection();
  bool GetHTTPConnectionInfo(ConnectionInfo* info);
  bool GetAgentAPIPortFromRegistry(uint32_t* port);
  // Deciphers (mode 0) `input` into `output`, at most `*outputLength` bytes; `*outputLength`
  // becomes the number written. 0, or 1359 when deciphering fails.
  uint32_t EnDe(const uint8_t* input, size_t inputLength, uint8_t* output, size_t* outputLength,
                uint8_t mode);
  bool GetActionRevisionInfo(const std::string& action, int32_t* revision);
  bool GetResponseRevision(const web::json::value& body, int32_t* revision);

  const ConnectionInfo& connection() const { return connection_; }
  const RequestHeaders& headers() const { return headers_; }
  const std::map<std::string, int32_t>& actionRevisionTable() const { return revisionTable_; }

 protected:
  // One exchange through the proxy; tests replace it.
  virtual uint32_t SendToProxy(_stREQUEST_PARAM* param);
  // The pause before the one retry of a 503 answer; tests replace it.
  virtual void SleepBeforeRetry(int32_t seconds);

 private:
  // Fills `param` with the envelope of `action` for the revision negotiated ("{}" for a server
  // revision below 1); `build(revision)` gives the "request" member of one revision, or null for
  // one it does not know. Logs under `routine`.
  uint32_t MakeEnvelopeRequest(const char* routine, const char* action, int32_t localMax,
                               const char* path, _stREQUEST_PARAM* param,
                               const std::function<web::json::value(int32_t revision)>& build);
  // The skeleton of every operation: builder, exchange, reader, each logged on failure.
  uint32_t RunOperation(const char* operation,
                        const std::function<uint32_t(_stREQUEST_PARAM*)>& make,
                        const std::function<uint32_t(_stREQUEST_PARAM*)>& parse);
  // The common checks of a response reader; 0 and the response's revision, or the code.
  uint32_t CheckResponse(const char* routine, const _stREQUEST_PARAM& param, int32_t* revision);
  // What a reader of one "response" element returns besides 0 (stored) and a code that stops the
  // walk: the element was not stored, go on with the next.
  static constexpr uint32_t kElementSkipped = UINT32_MAX;
  // The reading of an answer whose "response" is an array: the common checks, a revision from 1
  // to `maxRevision` (else 3), "response" an array (else 11006), then `read(element, revision)`
  // for each element in order. The result is 0 once an element was stored, `nothingStored` when
  // none was, or the code an element stopped the walk with.
  uint32_t ReadResponseElements(
      const char* routine, const _stREQUEST_PARAM& param, int32_t maxRevision,
      const std::function<uint32_t(const web::json::value& element, int32_t revision)>& read,
      uint32_t nothingStored = KRTERR_INVALID_RESPONSE_DATA);

  KRTNewInterfaceServerProxy* proxy_ = nullptr;
  ConnectionInfo connection_;
  RequestHeaders headers_;
  std::map<std::string, int32_t> revisionTable_;
};
