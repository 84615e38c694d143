// The server client's operations beyond the surveys: node and version-file hashes, PC check
// times and results, program and service lists, the network block status, the event log, file
// downloads, monthly scores, and the agent's own metadata.
#include <cstdio>
#include <cstdlib>

#include "net/envelope.h"
#include "net/krt_server_data.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/uuid.h"

namespace {

using namespace envelope;

// These paths are passed to MakeEnvelopeRequest by the operations below, and several operations
// share one path. For example, set_unauth_program, get_my_version, get_my_version_hash and
// set_service/set_startup_program all go to kMgmtPath, and only the action name tells them apart.
constexpr char kNodeHashPath[] = "/api/agent/qav/hash";
constexpr char kFileDownloadPath[] = "/api/agent/qav/file/download";
constexpr char kCheckPath[] = "/api/agent/krt/check";
constexpr char kCheckUpdatePath[] = "/api/agent/krt/check/update";
constexpr char kCheckScoresPath[] = "/api/agent/krt/check/scores";
constexpr char kMgmtPath[] = "/api/agent/krt/mgmt";
constexpr char kStatusPath[] = "/api/agent/krt/status";
constexpr char kLogPath[] = "/api/agent/krt/log";
// This path has no /api prefix. Only GetAgentMetaDatas uses it, and it writes the path straight
// into param->connection.path instead of going through MakeEnvelopeRequest.
constexpr char kMetadataPath[] = "/agent/metadatas";

// The patches of a request that carries the node id both in "params" and, as an integer, in its
// first data element.
std::vector<web::json::value> NodeIdPatches() {
  // The second patch names the location where ReportHead leaves the text "$node_id_int". The
  // operations that use this pair are SendDelta, SendScanResult, SendPastScanResult and
  // SendProcessInfo, and each of them builds its data element through ReportHead.
  return {Patch("/params/0", "$node_id"), Patch("/data/0/node_id", "$node_id_int")};
}

// "YYYY-MM-DDThh:mm:ss.mmmZ", the form FormatIso8601UtcNow gives the clock.
std::string FormatIso8601(const SYSTEMTIME& time) {
  // Each field is a WORD of at most 5 digits, so even out-of-range values give about 42
  // characters, well inside 64. In the normal case the zero padding makes a wMonth of 3 print as
  // "03" and a wMilliseconds of 5 print as "005".
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                static_cast<int>(time.wYear), static_cast<int>(time.wMonth),
                static_cast<int>(time.wDay), static_cast<int>(time.wHour),
                static_cast<int>(time.wMinute), static_cast<int>(time.wSecond),
                static_cast<int>(time.wMilliseconds));
  return text;
}

// {"$date":ISO}
web::json::value Date(const std::string& iso) {
  // The text is wrapped as given. Nothing here checks that it really is ISO 8601.
  web::json::value date = JsonObject();
  date["$date"] = Text(iso);
  return date;
}

// The members a reported list or result starts with: a new data id, the kind of report, the
// hash of what is reported, and the node id placeholder that the agent makes an integer.
web::json::value ReportHead(const char* nodeHashType, const std::string& hashValue) {
  // MakeDataUuid(true) runs on every call, so each report that is built, including a rebuilt one,
  // gets a new data_uuid.
  web::json::value data = JsonObject();
  data["data_uuid"] = Text(MakeDataUuid(true));
  data["node_hash_type"] = Text(nodeHashType);
  data["hash_value"] = Text(hashValue);
  // node_id is placed as text. Its location /data/0/node_id is the same one that NodeIdPatches
  // names for "$node_id_int".
  data["node_id"] = Text("$node_id_int");
  return data;
}

// The members a report ends with: the client's clock and its time zone.
void AppendClientTime(const std::string& clientTime, web::json::value* data) {
  (*data)["client_time"] = Date(clientTime);
  (*data)["tz_offset"] = web::json::value::number(GetLocalTzOffsetHours());
}

// The one data element of a PC check result; `vidTextsOnly` reports the items as their ids.
web::json::value ScanResultData(const ScanResult& result, bool vidTextsOnly,
                                const std::string& clientTime) {
  // The members go in this order: the head, grade, the ten counts, vids, pccheck_time, then the
  // client time and time zone. The same shape serves SendScanResult (full vid objects) and
  // SendPastScanResult (vid texts only).
  web::json::value data = ReportHead("KRT_CHECK", result.hashValue);
  data["grade"] = web::json::value::number(result.grade);
  // A name-to-value table lets one loop write all ten integer members. A new count needs only a
  // new row here and the matching ScanResult member.
  const struct {
    const char* name;
    int32_t value;
  } counts[] = {{"total_count", result.totalCount},
                {"safe_count", result.safeCount},
                {"weak_count", result.weakCount},
                {"not_used_count", result.notUsedCount},
                {"unknown_count", result.unknownCount},
                {"under_inspection_count", result.underInspectionCount},
                {"enabled_password", result.enabledPassword},
                {"booting_password_status", result.bootingPasswordStatus},
                {"bios_password_status", result.biosPasswordStatus},
                {"bios_password", result.biosPassword}};
  for (const auto& count : counts)
    data[count.name] = web::json::value::number(count.value);
  std::vector<web::json::value> vids;
  for (const ScanVid& item : result.vids) {
    // With vidTextsOnly the array holds plain strings, for example ["V1","V2"], and status,
    // statusDetails and detailValue are dropped.
    if (vidTextsOnly) {
      vids.push_back(Text(item.vid));
      continue;
    }
    web::json::value vid = JsonObject();
    vid["vid"] = Text(item.vid);
    vid["status"] = web::json::value::number(item.status);
    vid["status_details"] = Text(item.statusDetails);
    vid["detail_value"] = Text(item.detailValue);
    vids.push_back(std::move(vid));
  }
  // An empty result.vids still gives an empty array, so "vids" is always present in the element.
  data["vids"] = web::json::value::array(std::move(vids));
  // pccheck_time comes from the result's own SYSTEMTIME. client_time is the clock text that the
  // caller's make lambda took when it ran.
  data["pccheck_time"] = Date(FormatIso8601(result.pccheckTime));
  AppendClientTime(clientTime, &data);
  return data;
}

// A score of a month: a number or numeric text, empty when missing or null; false for anything
// else.
bool ReadScore(const web::json::value& month, const char* name, std::optional<double>* score) {
  // The score is cleared first, so a missing or null member leaves it empty and still returns
  // true. Only a present value of the wrong kind fails.
  score->reset();
  if (!month.has_field(name) || month.at(name).is_null()) return true;
  const web::json::value& value = month.at(name);
  if (value.is_number()) {
    *score = value.as_double();
    return true;
  }
  // Empty text fails here, as do booleans, objects and arrays.
  if (!value.is_string() || value.as_string().empty()) return false;
  const std::string& text = value.as_string();
  char* end = nullptr;
  // strtod must use up the whole text. "72.5" gives 72.5, while "72a" or "72.5 " stops end short
  // of the terminator and fails. strtod skips leading whitespace, so " 72" passes as 72.
  const double number = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return false;
  *score = number;
  return true;
}

// The "response" object of a monthly score answer; false when it is not one, when
// "monthly_scores" is not an array, or when a month is not an object with a "month" and scores.
bool ReadMonthlyScores(const web::json::value& body, MonthlyScores* out) {
  // A wrong top-level shape fails here, before anything is written to out.
  if (!body.is_object() || !body.has_field("response")) return false;
  const web::json::value& response = body.at("response");
  if (!response.is_object() || !response.has_field("monthly_scores") ||
      !response.at("monthly_scores").is_array()) {
    return false;
  }
  // These three results are not checked, so a body without generated_at or a period still reads.
  GetJsonStringByPath(response, "generated_at", "", &out->generatedAt);
  GetJsonStringByPath(response, "period/start_month", "", &out->startMonth);
  GetJsonStringByPath(response, "period/end_month", "", &out->endMonth);
  // Months are appended as they are read, so a bad month returns false after earlier ones are
  // already in out->months. GetMonthlyPccheckScores reads into a local for this reason.
  for (const web::json::value& element : response.at("monthly_scores").as_array()) {
    MonthlyScore month;
    // "month" is the one required text. score_period dates and tz_offset are optional, while each
    // score must pass ReadScore.
    if (!element.is_object() || !GetJsonStringByPath(element, "month", "", &month.month)) {
      return false;
    }
    GetJsonStringByPath(element, "score_period/start_date", "", &month.startDate);
    GetJsonStringByPath(element, "score_period/end_date", "", &month.endDate);
    if (!ReadScore(element, "overall_average", &month.overallAverage) ||
        !ReadScore(element, "department_average", &month.departmentAverage) ||
        !ReadScore(element, "my_score", &month.myScore)) {
      return false;
    }
    std::string offset;
    // tz_offset arrives as text and is turned into a number with platform::AtoI. When it is
    // absent, tzOffset keeps the value it had when the MonthlyScore was made.
    if (GetJsonStringByPath(element, "tz_offset", "", &offset)) {
      month.tzOffset = platform::AtoI(offset);
    }
    out->months.push_back(std::move(month));
  }
  return true;
}

}  // namespace

// Both pointers are checked before any request is built, so a null argument is logged and returned
// without reaching RunOperation.
uint32_t CKRTNewInterfaceServerData::GetServerHash(const char* hashType, std::string* hashValue) {
  if (!hashType || !hashValue) {
    WriteLog(kLogNormal, TagOf("GetServerHash").c_str(), "%slpszHashType [%p] pStrHashValue [%p]",
             kInvalidParameter, static_cast<const void*>(hashType), static_cast<void*>(hashValue));
    return KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_PARAMETER;
  }
  // The caller's text is copied into a local that the make lambda and its revision callback
  // capture by reference. The local lives until RunOperation returns.
  const std::string type = hashType;
  auto make = [this, &type](_stREQUEST_PARAM* param) {
    return MakeEnvelopeRequest("GetServerHash_MakeRequest", "get_node_hash", 1, kNodeHashPath,
                               param, [&type](int32_t revision) {
                                 // This callback builds only revision 1. Any other revision number
                                 // gets a null value instead of an envelope.
                                 if (revision != 1) return web::json::value::null();
                                 return Envelope(
                                     "get_node_hash", revision, NodeIdParams({Text(type)}),
                                     web::json::value::array(), {Patch("/params/0", "$node_id")});
                               });
  };
  auto parse = [&](_stREQUEST_PARAM* param) {
    return ReadResponseElements("GetServerHash_ParseResponse", *param, 1,
                                [&](const web::json::value& element, int32_t) -> uint32_t {
                                  // An element without a hash_value string returns kElementSkipped
                                  // and leaves *hashValue untouched. Each accepted element
                                  // overwrites it.
                                  std::string value;
                                  if (!GetJsonStringByPath(element, "hash_value", "", &value))
                                    return kElementSkipped;
                                  *hashValue = std::move(value);
                                  return 0;
                                });
  };
  return RunOperation("GetServerHash", make, parse);
}

uint32_t CKRTNewInterfaceServerData::SetInspectTime(const SYSTEMTIME* pccheckTime) {
  if (!pccheckTime) {
    WriteLog(kLogNormal, TagOf("SetInspectTime").c_str(), "%spPccheckTime [%p]", kInvalidParameter,
             static_cast<const void*>(pccheckTime));
    return KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_PARAMETER;
  }
  // The time is copied once here, and the lambdas below read this copy by reference.
  const SYSTEMTIME checkTime = *pccheckTime;
  auto make = [&](_stREQUEST_PARAM* param) {
    // The client clock is read inside make, so each build of the request takes the time at that
    // moment.
    const std::string clientTime = FormatIso8601UtcNow();
    // The 3 matches the highest revision the callback builds. Numbers outside 1–3 get null from
    // it.
    return MakeEnvelopeRequest(
        "SetInspectTime_MakeRequest", "set_pccheck_time", 3, kCheckUpdatePath, param,
        [&](int32_t revision) {
          // Revisions 1 and 2 send only the node id in params, with empty data. Revision 3 moves
          // node_id into a data object with both times, so its patch targets /data/0/node_id
          // instead of /params/0.
          if (revision == 1 || revision == 2) {
            return Envelope("set_pccheck_time", revision, NodeIdParams(), web::json::value::array(),
                            {Patch("/params/0", "$node_id")});
          }
          if (revision != 3) return web::json::value::null();
          web::json::value data = JsonObject();
          // Here the placeholder is "$node_id", not the "$node_id_int" that ReportHead writes.
          data["node_id"] = Text("$node_id");
          data["pccheck_time"] = Date(FormatIso8601(checkTime));
          data["client_time"] = Date(clientTime);
          return Envelope("set_pccheck_time", revision, web::json::value::array(),
                          web::json::value::array({std::move(data)}),
                          {Patch("/data/0/node_id", "$node_id")});
        });
  };
  auto parse = [&](_stREQUEST_PARAM* param) -> uint32_t {
    int32_t revision = 0;
    if (const uint32_t checked = CheckResponse("SetInspectTime_ParseResponse", *param, &revision)) {
      return checked;
    }
    // Even after CheckResponse passes, a revision outside 1–3 becomes KRTERR_UNSUPPORTED_REVISION.
    // This range is the same one make can build.
    return revision >= 1 && revision <= 3 ? 0 : KRTERR_UNSUPPORTED_REVISION;
  };
  return RunOperation("SetInspectTime", make, parse);
}

uint32_t CKRTNewInterfaceServerData::GetMyVersionFile(const char* versionType,
                                                      VersionFileInfo* out) {
  if (!versionType || !out) {
    WriteLog(kLogNormal, TagOf("GetMyVersionFile").c_str(),
             "%slpszVersionType [%p] pVersionFileInfo [%p]", kInvalidParameter,
             static_cast<const void*>(versionType), static_cast<void*>(out));
    return KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_PARAMETER;
  }
  const std::string type = versionType;
  auto make = [this, &type](_stREQUEST_PARAM* param) {
    return MakeEnvelopeRequest("GetMyVersionFile_MakeRequest", "get_my_version", 1, kMgmtPath,
                               param, [&type](int32_t revision) {
                                 if (revision != 1) return web::json::value::null();
                                 return Envelope(
                                     "get_my_version", revision, NodeIdParams({Text(type)}),
                                     web::json::value::array(), {Patch("/params/0", "$node_id")});
                               });
  };
  auto parse = [&](_stREQUEST_PARAM* param) {
    return ReadResponseElements(
        "GetMyVersionFile_ParseResponse", *param, 1,
        [&](const web::json::value& element, int32_t) -> uint32_t {
          VersionFileInfo info;
          // All four of type, version, contents and hash must be strings, or the element is
          // skipped. info is moved into *out only after all four read, so a skipped element leaves
          // *out as it was.
          if (!GetJsonStringByPath(element, "type", "", &info.type) ||
              !GetJsonStringByPath(element, "version", "", &info.version) ||
              !GetJsonStringByPath(element, "contents", "", &info.contents) ||
              !GetJsonStringByPath(element, "hash", "", &info.hash)) {
            return kElementSkipped;
          }
          *out = std::move(info);
          return 0;
        });
  };
  return RunOperation("GetMyVersionFile", make, parse);
}

uint32_t CKRTNewInterfaceServerData::GetVersionFileHash(const char* versionType,
                                                        std::string* hash) {
  if (!versionType || !hash) {
    WriteLog(kLogNormal, TagOf("GetVersionFileHash").c_str(),
             "%slpszVersionType [%p] pStrHash [%p]", kInvalidParameter,
             static_cast<const void*>(versionType), static_cast<void*>(hash));
    return KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_PARAMETER;
  }
  const std::string type = versionType;
  auto make = [this, &type](_stREQUEST_PARAM* param) {
    // The request is the same as GetMyVersionFile's except for the action name, and the answer is
    // read from "hash" alone.
    return MakeEnvelopeRequest("GetVersionFileHash_MakeRequest", "get_my_version_hash", 1,
                               kMgmtPath, param, [&type](int32_t revision) {
                                 if (revision != 1) return web::json::value::null();
                                 return Envelope(
                                     "get_my_version_hash", revision, NodeIdParams({Text(type)}),
                                     web::json::value::array(), {Patch("/params/0", "$node_id")});
                               });
  };
  auto parse = [&](_stREQUEST_PARAM* param) {
    return ReadResponseElements("GetVersionFileHash_ParseResponse", *param, 1,
                                [&](const web::json::value& element, int32_t) -> uint32_t {
                                  std::string value;
                                  // A missing "hash" skips the element and leaves *hash unchanged.
                                  if (!GetJsonStringByPath(element, "hash", "", &value))
                                    return kElementSkipped;
                                  *hash = std::move(value);
                                  return 0;
                                });
  };
  return RunOperation("GetVersionFileHash", make, parse);
}

uint32_t CKRTNewInterfaceServerData::SendDelta(const char* hashValue,
                                               const std::vector<UnauthProgram>* programs) {
  if (!hashValue || !programs) {
    WriteLog(kLogNormal, TagOf("SendDelta").c_str(), "%slpszHashValue [%p] pVecUnauth [%p]",
             kInvalidParameter, static_cast<const void*>(hashValue),
             static_cast<const void*>(programs));
    return KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_PARAMETER;
  }
  // hashValue is copied here so that the request body is built from a std::string that lives until
  // RunOperation returns.
  const std::string hash = hashValue;
  auto make = [&](_stREQUEST_PARAM* param) {
    const std::string clientTime = FormatIso8601UtcNow();
    return MakeEnvelopeRequest(
        "SendDelta_MakeRequest", "set_unauth_program", 1, kMgmtPath, param, [&](int32_t revision) {
          if (revision != 1) return web::json::value::null();
          std::vector<web::json::value> unauth;
          // Every program is sent with opcode "ADD". An empty programs vector sends an empty
          // "unauth" array, not an error.
          for (const UnauthProgram& program : *programs) {
            web::json::value item = JsonObject();
            item["name"] = Text(program.name);
            item["reg_key"] = Text(program.regKey);
            item["publisher"] = Text(program.publisher);
            item["opcode"] = Text("ADD");
            unauth.push_back(std::move(item));
          }
          web::json::value data = ReportHead("KRT_UNAUTH_PROGRAM", hash);
          // reset_data is the text "true", not a JSON boolean.
          data["reset_data"] = Text("true");
          data["unauth"] = web::json::value::array(std::move(unauth));
          AppendClientTime(clientTime, &data);
          return Envelope("set_unauth_program", revision, NodeIdParams(),
                          web::json::value::array({std::move(data)}), NodeIdPatches());
        });
  };
  auto parse = [&](_stREQUEST_PARAM* param) -> uint32_t {
    int32_t revision = 0;
    if (const uint32_t checked = CheckResponse("SendDelta_ParseResponse", *param, &revision)) {
      return checked;
    }
    return revision == 1 ? 0 : KRTERR_UNSUPPORTED_REVISION;
  };
  return RunOperation("SendDelta", make, parse);
}

uint32_t CKRTNewInterfaceServerData::SendScanResult(const ScanResult* result) {
  if (!result) {
    WriteLog(kLogNormal, TagOf("SendScanResult").c_str(), "%spScanResult [%p]", kInvalidParameter,
             static_cast<const void*>(result));
    return KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_PARAMETER;
  }
  auto make = [&](_stREQUEST_PARAM* param) {
    const std::string clientTime = FormatIso8601UtcNow();
    return MakeEnvelopeRequest(
        "SendScanResult_MakeRequest", "set_pccheck_data", 1, kCheckPath, param,
        [&](int32_t revision) {
          if (revision != 1) return web::json::value::null();
          return Envelope("set_pccheck_data", revision, NodeIdParams(),
                          web::json::value::array({ScanResultData(*result, false, clientTime)}),
                          NodeIdPatches());
        });
  };
  auto parse = [&](_stREQUEST_PARAM* param) -> uint32_t {
    int32_t revision = 0;
    if (const uint32_t checked = CheckResponse("SendScanResult_ParseResponse", *param, &revision)) {
      return checked;
    }
    return revision == 1 ? 0 : KRTERR_UNSUPPORTED_REVISION;
  };
  return RunOperation("SendScanResult", make, parse);
}

uint32_t CKRTNewInterfaceServerData::SendPastScanResult(const ScanResult* result) {
  if (!result) {
    WriteLog(kLogNormal, TagOf("SendPastScanResult").c_str(), "%spScanResult [%p]",
             kInvalidParameter, static_cast<const void*>(result));
    return KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_PARAMETER;
  }
  auto make = [&](_stREQUEST_PARAM* param) {
    const std::string clientTime = FormatIso8601UtcNow();
    return MakeEnvelopeRequest(
        "SendPastScanResult_MakeRequest", "set_pccheck_data", 1, kCheckPath, param,
        [&](int32_t revision) {
          if (revision != 1) return web::json::value::null();
          return Envelope("set_pccheck_data", revision, NodeIdParams(),
                          web::json::value::array({ScanResultData(*result, true, clientTime)}),
                          NodeIdPatches());
        });
  };
  auto parse = [&](_stREQUEST_PARAM* param) -> uint32_t {
    int32_t revision = 0;
    if (const uint32_t checked =
            CheckResponse("SendPastScanResult_ParseResponse", *param, &revision)) {
      return checked;
    }
    return revision == 1 ? 0 : KRTERR_UNSUPPORTED_REVISION;
  };
  return RunOperation("SendPastScanResult", make, parse);
}

uint32_t CKRTNewInterfaceServerData::SendIsNetBlockToServer(bool blocked) {
  // There is no pointer argument, so there is no parameter check. The flag travels as the text
  // BLOCKED or UNBLOCKED in params, next to the node id.
  const std::string status = blocked ? "BLOCKED" : "UNBLOCKED";
  auto make = [this, &status](_stREQUEST_PARAM* param) {
    return MakeEnvelopeRequest(
        "SendIsNetBlockToServer_MakeRequest", "set_krt_net_block_status", 1, kStatusPath, param,
        [&status](int32_t revision) {
          if (revision != 1) return web::json::value::null();
          return Envelope("set_krt_net_block_status", revision, NodeIdParams({Text(status)}),
                          web::json::value::array(), {Patch("/params/0", "$node_id")});
        });
  };
  auto parse = [&](_stREQUEST_PARAM* param) -> uint32_t {
    int32_t revision = 0;
    if (const uint32_t checked =
            CheckResponse("SendIsNetBlockToServer_ParseResponse", *param, &revision)) {
      return checked;
    }
    return revision == 1 ? 0 : KRTERR_UNSUPPORTED_REVISION;
  };
  return RunOperation("SendIsNetBlockToServer", make, parse);
}

uint32_t CKRTNewInterfaceServerData::SendProcessInfo(ProcessInfoKind kind, const char* hashValue,
                                                     const std::vector<ProcessEntry>* entries) {
  if (!hashValue || !entries) {
    WriteLog(kLogNormal, TagOf("SendProcessInfo").c_str(), "%slpszHashValue [%p] pVecEntries [%p]",
             kInvalidParameter, static_cast<const void*>(hashValue),
             static_cast<const void*>(entries));
    return KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_PARAMETER;
  }
  // Any kind other than kService is reported as startup programs.
  const bool services = kind == ProcessInfoKind::kService;
  // The action is chosen once and is used both for MakeEnvelopeRequest and inside the envelope.
  // The lambdas capture it by reference.
  const char* action = services ? "set_service" : "set_startup_program";
  const std::string hash = hashValue;
  auto make = [&](_stREQUEST_PARAM* param) {
    const std::string clientTime = FormatIso8601UtcNow();
    return MakeEnvelopeRequest(
        "SendProcessInfo_MakeRequest", action, 1, kMgmtPath, param, [&](int32_t revision) {
          if (revision != 1) return web::json::value::null();
          std::vector<web::json::value> list;
          for (const ProcessEntry& entry : *entries) {
            web::json::value item = JsonObject();
            item["path"] = Text(entry.path);
            item["name"] = Text(entry.name);
            item["opcode"] = Text("ADD");
            list.push_back(std::move(item));
          }
          web::json::value data =
              ReportHead(services ? "KRT_SERVICE" : "KRT_STARTUP_PROGRAM", hash);
          data["reset_data"] = Text("true");
          data[services ? "service" : "startup"] = web::json::value::array(std::move(list));
          AppendClientTime(clientTime, &data);
          return Envelope(action, revision, NodeIdParams(),
                          web::json::value::array({std::move(data)}), NodeIdPatches());
        });
  };
  auto parse = [&](_stREQUEST_PARAM* param) -> uint32_t {
    int32_t revision = 0;
    if (const uint32_t checked =
            CheckResponse("SendProcessInfo_ParseResponse", *param, &revision)) {
      return checked;
    }
    return revision == 1 ? 0 : KRTERR_UNSUPPORTED_REVISION;
  };
  return RunOperation("SendProcessInfo", make, parse);
}

uint32_t CKRTNewInterfaceServerData::SendEvtLog(const std::map<int64_t, EventLogEntry>* events) {
  const std::string tag = TagOf("SendEvtLog");
  if (!events) {
    WriteLog(kLogNormal, tag.c_str(), "%spMapEventLogMap [%p]", kInvalidParameter,
             static_cast<const void*>(events));
    return KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_PARAMETER;
  }
  // An empty map is refused as an invalid parameter. SendDelta and SendProcessInfo do the opposite
  // and send an empty list.
  if (events->empty()) {
    WriteLog(kLogNormal, tag.c_str(), "%smapEventLogMap size zero", kInvalidParameter);
    return KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_PARAMETER;
  }
  auto make = [&](_stREQUEST_PARAM* param) {
    return MakeEnvelopeRequest(
        "SendEvtLog_MakeRequest", "set_event_log", 1, kLogPath, param, [&](int32_t revision) {
          if (revision != 1) return web::json::value::null();
          std::vector<web::json::value> data;
          // std::map walks its keys in ascending order, so entries go out sorted by key. The key,
          // not a member of the entry, is written as "timestamp".
          for (const auto& [timestamp, event] : *events) {
            std::string arguments;
            // The arguments are joined with "||", so {"a","b","c"} becomes "a||b||c" and no
            // arguments becomes "".
            for (size_t i = 0; i < event.logStringArgs.size(); ++i) {
              if (i) arguments += "||";
              arguments += event.logStringArgs[i];
            }
            web::json::value entry = JsonObject();
            entry["timezoneoffset"] = web::json::value::number(event.timezoneOffset);
            entry["level"] = web::json::value::number(event.level);
            entry["function"] = Text(event.function);
            entry["log_string_id"] = web::json::value::number(event.logStringId);
            entry["log_string_args"] = Text(arguments);
            entry["client_time"] = Date(FormatIso8601(event.clientTime));
            entry["timestamp"] = web::json::value::number(timestamp);
            data.push_back(std::move(entry));
          }
          // Only params[0] gets the node id. The log entries carry no node_id member.
          return Envelope("set_event_log", revision, NodeIdParams(),
                          web::json::value::array(std::move(data)),
                          {Patch("/params/0", "$node_id")});
        });
  };
  auto parse = [&](_stREQUEST_PARAM* param) -> uint32_t {
    int32_t revision = 0;
    if (const uint32_t checked = CheckResponse("SendEvtLog_ParseResponse", *param, &revision)) {
      return checked;
    }
    return revision == 1 ? 0 : KRTERR_UNSUPPORTED_REVISION;
  };
  return RunOperation("SendEvtLog", make, parse);
}

uint32_t CKRTNewInterfaceServerData::GetAgentMetaDatas(const std::vector<std::string>* categories,
                                                       AgentMetaData* out) {
  if (!categories || !out) {
    WriteLog(kLogNormal, TagOf("GetAgentMetaDatas").c_str(),
             "%spVecCategories [%p] pAgentMetaData [%p]", kInvalidParameter,
             static_cast<const void*>(categories), static_cast<void*>(out));
    return KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_PARAMETER;
  }
  // The agent answers this one itself: a plain JSON array, no envelope and no revision.
  auto make = [categories](_stREQUEST_PARAM* param) -> uint32_t {
    // Each category becomes one array element, so {"/server"} becomes ["/server"]. The lambda
    // copies the pointer, so the vector is read when make runs.
    std::vector<web::json::value> paths;
    for (const std::string& category : *categories)
      paths.push_back(Text(category));
    // param is filled directly, without MakeEnvelopeRequest, so the request has no envelope or
    // revision callback.
    param->requestKind = 2;
    param->patchFlag = 0;
    param->requestBody = web::json::value::array(std::move(paths));
    param->connection.path = kMetadataPath;
    return 0;
  };
  auto parse = [&](_stREQUEST_PARAM* param) -> uint32_t {
    const std::string tag = TagOf("GetAgentMetaDatas_ParseResponse");
    const web::json::value& body = param->response.body;
    // The body must first pass IsValidResponse and then hold a non-empty "response" object. Each
    // failure has its own code.
    if (!IsValidResponse(body)) {
      WriteLog(kLogNormal, tag.c_str(), "IsValidResponse Failed [ret: %d]",
               static_cast<int>(KRTERR_INVALID_RESPONSE));
      return KRTERR_INVALID_RESPONSE;
    }
    if (!body.has_field("response") || !body.at("response").is_object() ||
        body.at("response").size() == 0) {
      WriteLog(kLogNormal, tag.c_str(), "[error] ParseResponse - response is empty");
      return KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_JSON;
    }
    const web::json::value& response = body.at("response");
    // Each row gives the top-level category that must be present, the path inside "response", and
    // the member it fills. A category the server left out leaves its members as the caller set
    // them.
    const struct {
      const char* category;
      const char* path;
      std::string* member;
    } fields[] = {
        {"host", "host/machine_type", &out->host.machineType},
        {"host", "host/platform_id", &out->host.platformId},
        {"host", "host/computer_name", &out->host.computerName},
        {"host", "host/login_id", &out->host.loginId},
        {"server", "server/site_handshake_key", &out->server.siteHandshakeKey},
        {"server", "server/node_id", &out->server.nodeId},
        {"server", "server/connection", &out->server.connection},
        {"user", "user/name", &out->user.name},
        {"user", "user/department", &out->user.department},
        {"user", "user/email", &out->user.email},
        {"user", "user/empno", &out->user.empno},
        {"user", "user/phone", &out->user.phone},
        {"uuid", "uuid/machine_uuid", &out->uuid.machineUuid},
        {"uuid", "uuid/system_uuid", &out->uuid.systemUuid},
        {"uuid", "uuid/host_uuid", &out->uuid.hostUuid},
    };
    for (const auto& field : fields) {
      // The check looks for "server" without a slash, while GetNodeID asks for "/server".
      if (response.has_field(field.category)) {
        GetJsonStringByPath(response, field.path, "", field.member);
      }
    }
    // This returns 0 even when no category was found, so the caller must check the members it
    // needs.
    return 0;
  };
  return RunOperation("GetAgentMetaDatas", make, parse);
}

uint32_t CKRTNewInterfaceServerData::GetNodeID(std::string* nodeId) {
  constexpr char kRoutine[] = "CKRTNewInterfaceServerData::GetNodeID";
  if (!nodeId) {
    WriteLog(kLogNormal, TagOf("GetNodeID").c_str(), "%spStrNodeId [%p]", kInvalidParameter,
             static_cast<void*>(nodeId));
    return KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_PARAMETER;
  }
  // Only the server category is requested, and server/node_id is the one field used from it.
  const std::vector<std::string> categories = {"/server"};
  AgentMetaData metaData;
  uint32_t result = GetAgentMetaDatas(&categories, &metaData);
  // A success that yields an empty node id becomes KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_JSON,
  // so the method returns 0 only with a non-empty id.
  if (result == 0 && metaData.server.nodeId.empty()) {
    result = KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_JSON;
  }
  if (result != 0) {
    WriteLog(kLogNormal, kTag,
             "[%s][Error] Failed to get node id from Agent API(/agent/metadatas). nRet[%u]",
             kRoutine, result);
    return result;
  }
  *nodeId = metaData.server.nodeId;
  return 0;
}

uint32_t CKRTNewInterfaceServerData::GetFileDownload(const char* productGroup,
                                                     const char* featureType,
                                                     FileDownloadInfo* out) {
  if (!productGroup || !featureType || !out) {
    WriteLog(kLogNormal, TagOf("GetFileDownload").c_str(),
             "%slpszProductGroup [%p] lpszFeatureType [%p] pFileDownloadInfo [%p]",
             kInvalidParameter, static_cast<const void*>(productGroup),
             static_cast<const void*>(featureType), static_cast<void*>(out));
    return KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_PARAMETER;
  }
  const std::string group = productGroup;
  const std::string feature = featureType;
  auto make = [&](_stREQUEST_PARAM* param) {
    return MakeEnvelopeRequest("GetFileDownload_MakeRequest", "get_file_download", 1,
                               kFileDownloadPath, param, [&](int32_t revision) {
                                 if (revision != 1) return web::json::value::null();
                                 web::json::value data = JsonObject();
                                 // params is an empty array, and the node id goes into the one
                                 // data element. The patch therefore targets /data/0/node_id with
                                 // "$node_id".
                                 data["node_id"] = Text("$node_id");
                                 data["product_group"] = Text(group);
                                 data["feature_type"] = Text(feature);
                                 return Envelope("get_file_download", revision,
                                                 web::json::value::array(),
                                                 web::json::value::array({std::move(data)}),
                                                 {Patch("/data/0/node_id", "$node_id")});
                               });
  };
  auto parse = [&](_stREQUEST_PARAM* param) {
    return ReadResponseElements(
        "GetFileDownload_ParseResponse", *param, 1,
        [&](const web::json::value& element, int32_t) -> uint32_t {
          FileDownloadInfo info;
          // hash and file_path must both be strings, or the element is skipped. file_path2 is
          // optional, and its result is not checked.
          if (!GetJsonStringByPath(element, "hash", "", &info.hash) ||
              !GetJsonStringByPath(element, "file_path", "", &info.filePath)) {
            return kElementSkipped;
          }
          GetJsonStringByPath(element, "file_path2", "", &info.filePath2);
          *out = std::move(info);
          return 0;
        });
  };
  return RunOperation("GetFileDownload", make, parse);
}

uint32_t CKRTNewInterfaceServerData::GetMonthlyPccheckScores(const char* period,
                                                             MonthlyScores* out) {
  // kLocalMax is both the highest revision given to MakeEnvelopeRequest and the value shown in the
  // revision log line, so the two cannot drift apart.
  constexpr int32_t kLocalMax = 1;
  const std::string tag = TagOf("GetMonthlyPccheckScores");
  if (!period || !out) {
    WriteLog(kLogNormal, tag.c_str(), "[Error] Invalid parameter");
    return KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_PARAMETER;
  }
  const std::string span = period;
  auto make = [this, &span](_stREQUEST_PARAM* param) {
    return MakeEnvelopeRequest(
        "GetMonthlyPccheckScores_MakeRequest", "get_monthly_pccheck_scores", kLocalMax,
        kCheckScoresPath, param, [&span](int32_t revision) {
          if (revision != 1) return web::json::value::null();
          return Envelope("get_monthly_pccheck_scores", revision, NodeIdParams({Text(span)}),
                          web::json::value::array(), {Patch("/params/0", "$node_id")});
        });
  };
  auto parse = [&](_stREQUEST_PARAM* param) -> uint32_t {
    int32_t revision = 0;
    if (const uint32_t checked =
            CheckResponse("GetMonthlyPccheckScores_ParseResponse", *param, &revision)) {
      WriteLog(kLogNormal, tag.c_str(), "[Error] Invalid response body");
      return checked;
    }
    WriteLog(kLogDetail, tag.c_str(),
             "[Info] Local max supported revision: [%d], Server revision: [%d]", kLocalMax,
             revision);
    // An unsupported revision returns KRTERR_NEWINTERFACE_SERVERPROXY_UNSUPPORTED_REVISION here.
    // The other operations in this file return KRTERR_UNSUPPORTED_REVISION instead.
    if (revision != 1) {
      WriteLog(kLogNormal, tag.c_str(), "[Error] Unsupported revision[%d]", revision);
      return KRTERR_NEWINTERFACE_SERVERPROXY_UNSUPPORTED_REVISION;
    }
    // The scores are read into a local, so a failure partway through the months leaves *out as the
    // caller had it.
    MonthlyScores scores;
    if (!ReadMonthlyScores(param->response.body, &scores)) {
      WriteLog(kLogNormal, tag.c_str(), "[Error] Invalid response data");
      return KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_RESPONSE_DATA;
    }
    *out = std::move(scores);
    return 0;
  };
  return RunOperation("GetMonthlyPccheckScores", make, parse);
}
