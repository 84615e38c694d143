/*
 * Implements the transport side of the server client. Construction finds the agent's local API
 * port in an enciphered registry value named by a profile file, then builds the loopback
 * connection and the fixed headers. Each request then goes through SendToProxy with those headers,
 * and an advised 503 is retried once. The action revision table is fetched on first use by
 * GetActionRevisionInfo and cached in revisionTable_. CheckResponse and ReadResponseElements give
 * operation readers their shared checks: the success error code, a non-zero int32 revision, then a
 * walk of the "response" array.
 */
#include "net/krt_server_data.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "net/agent_port.h"
#include "platform/cipher.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

constexpr char kTag[] = "CKRTNewInterfaceServerData";
constexpr char kJsonContentType[] = "application/json";
constexpr char kPatchContentType[] = "application/json; server-info=json_patch";
constexpr char kSecurityLibraryTag[] = "onzfhxl1";
constexpr char kServerPrefix[] = "/server";
constexpr char kServerInfoPath[] = "/api/agent/qav/server_info";

}  // namespace

// InitConnection's result is not kept here. Request calls it again only while proxy_ is still
// null.
CKRTNewInterfaceServerData::CKRTNewInterfaceServerData() {
  InitConnection();
}

CKRTNewInterfaceServerData::~CKRTNewInterfaceServerData() {
  // The proxy is released exactly once here, and copying is deleted so that no second object can
  // hold it.
  revisionTable_.clear();
  if (proxy_) {
    ReleaseKRTNewInterfaceServerProxy(proxy_);
    proxy_ = nullptr;
  }
}

bool CKRTNewInterfaceServerData::InitConnection() {
  // The proxy is created before the port lookup, so a later failure still leaves proxy_ set.
  if (!proxy_) proxy_ = CreateKRTNewInterfaceServerProxy();
  if (!GetHTTPConnectionInfo(&connection_)) return false;
  headers_.contentType = kJsonContentType;
  // The credential is "KRT_CLIENT:" followed by the process id, e.g. pid 1234 encodes
  // "KRT_CLIENT:1234".
  headers_.authorization =
      "Basic " + Base64Encode("KRT_CLIENT:" + std::to_string(static_cast<unsigned long>(getpid())));
  if (headers_.contentType.empty() || headers_.authorization.empty()) return false;
  headers_.securityLibraryTag = kSecurityLibraryTag;
  return true;
}

bool CKRTNewInterfaceServerData::GetHTTPConnectionInfo(ConnectionInfo* info) {
  uint32_t port = 0;
  if (!GetAgentAPIPortFromRegistry(&port)) {
    WriteLog(kLogNormal, kTag, "[%s] GetAgentAPIPortFromRegistry fail",
             "CKRTNewInterfaceServerData::GetHTTPConnectionInfo");
    return false;
  }
  WriteLog(kLogDetail, kTag, "[%s] MUV Agent API Port(%d)",
           "CKRTNewInterfaceServerData::GetHTTPConnectionInfo", static_cast<int>(port));
  info->host = "127.0.0.1";
  info->port = std::to_string(port);
  // The port is kept as text and joined into baseUrl with the loopback host.
  info->baseUrl = "http://" + info->host + ":" + info->port;
  return true;
}

bool CKRTNewInterfaceServerData::GetAgentAPIPortFromRegistry(uint32_t* port) {
  constexpr char kRoutine[] = "CKRTNewInterfaceServerData::GetAgentAPIPortFromRegistry";
  // The profile file names where the port is stored: a registry key path, a 32-bit view flag and a
  // value name. All three must be read and be non-empty.
  const std::string profile = AgentPortProfilePath();
  if (profile.empty() || !platform::IsRegularFile(profile)) {
    WriteLog(kLogNormal, kTag, "[%s] [ERROR] MUV PPO file not exist(path:%s)", kRoutine,
             profile.c_str());
    return false;
  }
  std::string keyPath, wow6432, valueName;
  const struct {
    const char* key;
    std::string* value;
  } entries[] = {{"IPCPortRegPath", &keyPath},
                 {"IPCPortRegWow6432", &wow6432},
                 {"IPCPortRegValue", &valueName}};
  for (const auto& entry : entries) {
    if (!ReadAgentPortProfileValue(profile, entry.key, entry.value)) {
      WriteLog(kLogNormal, kTag,
               "[%s] [ERROR] MUV PPO value(section : %s, key : %s) OnzfhxL1_GetProfileString2 fail",
               kRoutine, "CONFIG", entry.key);
      return false;
    }
  }
  if (keyPath.empty() || wow6432.empty() || valueName.empty()) {
    WriteLog(kLogNormal, kTag, "[%s] [ERROR] MUV PPO Registry Info length error", kRoutine);
    return false;
  }
  // Linux keeps one registry view: the 32-bit view flag is noted and has no effect.
  if (wow6432 == "true") {
    WriteLog(kLogDetail, kTag, "[%s] Access Wow6432 Registry Path (sMUVAgentPortRegWow6432:%s)",
             kRoutine, wow6432.c_str());
  }
  std::vector<uint8_t> stored;
  // The value is read as raw bytes from the machine-wide hive.
  if (!platform::RegReadBinary(platform::RegistryHive::kLocalMachine, keyPath, valueName,
                               &stored)) {
    WriteLog(kLogNormal, kTag, "[%s] [ERROR] RegQueryValueEx fail(path:%s, lRet:%d)", kRoutine,
             valueName.c_str(), 2);
    return false;
  }
  if (stored.empty()) {
    WriteLog(kLogNormal, kTag, "[%s] [ERROR] RegQueryValueEx Buff size is 0", kRoutine);
    return false;
  }
  // The value is read into a buffer of 256 bytes, and all 256 are deciphered.
  uint8_t buffer[kAgentPortValueBytes] = {};
  // A longer stored value is cut to the buffer, and a shorter one is zero-filled.
  std::memcpy(buffer, stored.data(), std::min(stored.size(), sizeof buffer));
  uint8_t plain[kAgentPortValueBytes] = {};
  size_t plainLength = sizeof plain;
  // Mode 0 deciphers. The first four plain bytes hold the port little-endian, e.g. 90 1F 00 00
  // gives 8080, so fewer than four bytes is a failure.
  if (EnDe(buffer, sizeof buffer, plain, &plainLength, 0) != 0 || plainLength < 4) {
    WriteLog(kLogNormal, kTag, "[%s] [ERROR] RegQueryValueEx value decrypt fail", kRoutine);
    return false;
  }
  *port = static_cast<uint32_t>(plain[0]) | static_cast<uint32_t>(plain[1]) << 8 |
          static_cast<uint32_t>(plain[2]) << 16 | static_cast<uint32_t>(plain[3]) << 24;
  return true;
}

uint32_t CKRTNewInterfaceServerData::EnDe(const uint8_t* input, size_t inputLength, uint8_t* output,
                                          size_t* outputLength, uint8_t mode) {
  std::string result;
  const std::string_view bytes(reinterpret_cast<const char*>(input), inputLength);
  // Any mode other than 0 enciphers.
  const bool ok =
      mode == 0 ? platform::Decipher(bytes, &result) : platform::Encipher(bytes, &result);
  if (!ok) {
    WriteLog(kLogNormal, kTag, "[%s] [ERROR] OnzfhxL1_EnDeSecData fail",
             "CKRTNewInterfaceServerData::EnDe");
    return KRTERR_SECURITY_LIBRARY;
  }
  *outputLength = std::min(*outputLength, result.size());
  std::memcpy(output, result.data(), *outputLength);
  return 0;
}

uint32_t CKRTNewInterfaceServerData::Request(_stREQUEST_PARAM* param) {
  constexpr char kRoutine[] = "CKRTNewInterfaceServerData::Request";
  if (!param) {
    WriteLog(kLogNormal, kTag, "[%s] Invalid Parameter", kRoutine);
    return KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_PARAMETER;
  }
  // If no proxy exists yet, it and the connection are set up again before sending.
  if (!proxy_) InitConnection();
  std::string requestPath;
  std::string contentType = headers_.contentType;
  // Any patchFlag other than 1 keeps the path without the prefix and keeps the plain JSON content
  // type.
  if (param->patchFlag == 1) {
    requestPath = kServerPrefix;
    contentType = kPatchContentType;
  }
  // connection_ is updated on every call and then copied over the caller's connection, so only
  // connection.path is taken from the caller. For example, "/api/x" with patchFlag 1 gives
  // requestPath "/server/api/x".
  connection_.path = param->connection.path;
  requestPath += param->connection.path;
  connection_.requestPath = requestPath;
  param->contentType = contentType;
  param->securityLibraryTag = headers_.securityLibraryTag;
  param->authorization = headers_.authorization;
  param->connection = connection_;

  uint32_t result = SendToProxy(param);
  // A retry happens only after a transport success with status 503 and bRetryRequest exactly 1,
  // and only once. A second 503 comes back as result 0 with that status.
  if (result == 0 && param->response.nHttpStatusCode == 503 && param->response.bRetryRequest == 1) {
    WriteLog(kLogNormal, kTag,
             "[%s] Request Retry (nHttpStatusCode:%d, bRetryRequest:%d, nRetryRequestTermSec:%d)",
             kRoutine, param->response.nHttpStatusCode, param->response.bRetryRequest,
             param->response.nRetryRequestTermSec);
    SleepBeforeRetry(param->response.nRetryRequestTermSec);
    // The response is cleared so that nothing from the 503 answer carries into the retry's result.
    param->response = ResponseInfo{};
    result = SendToProxy(param);
  }
  return result;
}

uint32_t CKRTNewInterfaceServerData::Request(const std::string& path, const web::json::value& body,
                                             uint32_t requestKind, uint32_t patchFlag,
                                             ResponseInfo* out) {
  // `out` gets a copy of the response only when the exchange returned 0, whatever the HTTP status.
  auto param = std::make_unique<_stREQUEST_PARAM>();
  param->requestKind = requestKind;
  param->patchFlag = patchFlag;
  param->requestBody = body;
  param->connection.path = path;
  const uint32_t result = Request(param.get());
  if (result != 0) {
    WriteLog(kLogNormal, "CKRTNewInterfaceServerData::Request", "Request failed [err: %u]", result);
    return result;
  }
  if (out) *out = param->response;
  return 0;
}

uint32_t CKRTNewInterfaceServerData::SendToProxy(_stREQUEST_PARAM* param) {
  return RequestToHttpServer(proxy_, param);
}

void CKRTNewInterfaceServerData::SleepBeforeRetry(int32_t seconds) {
  // A zero or negative delay retries at once.
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

uint32_t CKRTNewInterfaceServerData::RequestActionRevision() {
  auto param = std::make_unique<_stREQUEST_PARAM>();
  web::json::value request = JsonObject();
  request["action"] = web::json::value::string("get_action_revision");
  request["data"] = web::json::value::array();
  request["params"] = web::json::value::array();
  request["revision"] = web::json::value::number(1);
  web::json::value body = JsonObject();
  body["request"] = request;
  param->requestKind = 2;
  // patchFlag 1 sends the revision query through the "/server" prefix. Its body has only
  // "request", at revision 1.
  param->patchFlag = 1;
  param->requestBody = body;
  param->connection.path = kServerInfoPath;

  const uint32_t result = Request(param.get());
  if (result != 0) return result;
  // A 404 maps to KRTERR_NOT_FOUND. Other statuses go on to the body checks.
  if (param->response.nHttpStatusCode == 404) return KRTERR_NOT_FOUND;
  const web::json::value& response = param->response.body;
  // A body without "response" counts as success with the table unchanged. If the table is still
  // empty, GetActionRevisionInfo then reports the action as not found and fetches again on its
  // next call.
  if (!response.is_object() || !response.has_field("response")) return 0;
  if (!response.has_field("error_code") || !response.at("error_code").is_string()) {
    return KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_JSON;
  }
  const web::json::value& list = response.at("response");
  if (!list.is_array()) return 0;
  for (const web::json::value& entry : list.as_array()) {
    // Malformed entries are skipped, and revisions must be strings that AtoI converts, so "2"
    // gives 2. A later duplicate action overwrites an earlier one.
    if (!entry.is_object() || !entry.has_field("action") || !entry.has_field("revision")) continue;
    const web::json::value& action = entry.at("action");
    const web::json::value& revision = entry.at("revision");
    if (!action.is_string() || !revision.is_string()) continue;
    revisionTable_[action.as_string()] = platform::AtoI(revision.as_string());
  }
  return 0;
}

bool CKRTNewInterfaceServerData::GetActionRevisionInfo(const std::string& action,
                                                       int32_t* revision) {
  constexpr char kTagRevision[] = "CKRTNewInterfaceServerData::GetActionRevisionInfo";
  *revision = 1;
  if (revisionTable_.empty() && RequestActionRevision() != 0) {
    WriteLog(kLogNormal, kTagRevision, "RequestActionRevision failed");
    return false;
  }
  const auto found = revisionTable_.find(action);
  if (found == revisionTable_.end()) {
    WriteLog(kLogNormal, kTagRevision, "Can not found revision information");
    return false;
  }
  *revision = found->second;
  return true;
}

bool CKRTNewInterfaceServerData::IsValidResponse(const web::json::value& body) {
  constexpr char kTagValid[] = "CKRTNewInterfaceServerData::IsValidResponse";
  if (body.is_null()) {
    WriteLog(kLogNormal, kTagValid, "Response is null");
    return false;
  }
  std::string errorCode;
  // The error code goes through the path reader, so a numeric or boolean value is turned to text
  // before the case-insensitive comparison.
  if (!GetJsonStringByPath(body, "error_code", "", &errorCode)) {
    WriteLog(kLogNormal, kTagValid, "%s can not found", "error_code");
    return false;
  }
  WriteLog(kLogDetail, kTagValid, "%s : %s", "error_code", errorCode.c_str());
  if (!platform::EqualsIgnoreCase(errorCode, "MUV-00000")) {
    WriteLog(kLogNormal, kTagValid, "Invalid %s : %s", "error_code", errorCode.c_str());
    return false;
  }
  return true;
}

bool CKRTNewInterfaceServerData::GetResponseRevision(const web::json::value& body,
                                                     int32_t* revision) {
  constexpr char kTagRevision[] = "CKRTNewInterfaceServerData::GetResponseRevision";
  // Only a JSON integer within int32 counts. A revision sent as text, as the revision table's
  // entries are, fails here.
  if (body.is_object() && body.has_field("revision") && body.at("revision").is_integer() &&
      body.at("revision").as_number().is_int32()) {
    *revision = body.at("revision").as_number().to_int32();
    WriteLog(kLogDetail, kTagRevision, "[info] Response - Revision: [%d]", *revision);
    return true;
  }
  WriteLog(kLogNormal, kTagRevision, "[error] Response - JSON_NAME_REVISION is not integer");
  return false;
}

uint32_t CKRTNewInterfaceServerData::CheckResponse(const char* routine,
                                                   const _stREQUEST_PARAM& param,
                                                   int32_t* revision) {
  // `routine` only names the log tag.
  const std::string tag = std::string(kTag) + "::" + routine;
  if (!IsValidResponse(param.response.body)) {
    WriteLog(kLogNormal, tag.c_str(), "IsValidResponse Failed [ret: %d]",
             static_cast<int>(KRTERR_INVALID_RESPONSE));
    return KRTERR_INVALID_RESPONSE;
  }
  // A revision of 0 is refused with the same code as a failed check.
  if (!GetResponseRevision(param.response.body, revision) || *revision == 0) {
    WriteLog(kLogNormal, tag.c_str(), "[error] ParseResponse - JSON_NAME_REVISION is not valid");
    return KRTERR_INVALID_RESPONSE;
  }
  return 0;
}

uint32_t CKRTNewInterfaceServerData::ReadResponseElements(
    const char* routine, const _stREQUEST_PARAM& param, int32_t maxRevision,
    const std::function<uint32_t(const web::json::value& element, int32_t revision)>& read,
    uint32_t nothingStored) {
  int32_t revision = 0;
  if (const uint32_t checked = CheckResponse(routine, param, &revision)) return checked;
  if (revision < 1 || revision > maxRevision) return KRTERR_UNSUPPORTED_REVISION;
  const web::json::value& body = param.response.body;
  if (!body.has_field("response") || !body.at("response").is_array()) {
    return KRTERR_INVALID_RESPONSE_DATA;
  }
  // One stored element is enough for success. With elements skipped, stored and skipped, the
  // result is 0; with all skipped, it is nothingStored. Any code other than 0 and kElementSkipped
  // stops the walk at once, even after elements were stored.
  uint32_t result = nothingStored;
  for (const web::json::value& element : body.at("response").as_array()) {
    const uint32_t read_result = read(element, revision);
    if (read_result == 0) {
      result = 0;
    } else if (read_result != kElementSkipped) {
      return read_result;
    }
  }
  return result;
}
