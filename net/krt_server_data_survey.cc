// The survey operations of the server client and the skeleton they share.
#include "net/envelope.h"
#include "net/krt_server_data.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/uuid.h"

namespace {

using namespace envelope;

constexpr char kSurveyPath[] = "/api/agent/krt/survey";
constexpr char kSurveyResultPath[] = "/api/agent/krt/survey/result";
constexpr char kServerInfoPath[] = "/api/agent/qav/server_info";

}  // namespace

// Runs one operation on a fresh request object in three steps. make fills the request, Request
// sends it, and parse reads the answer left in it. The first nonzero code stops the chain and is
// returned unchanged, logged with the operation's name. So parse runs only after a successful
// send, and a make failure such as KRTERR_NO_REVISION sends nothing.
uint32_t CKRTNewInterfaceServerData::RunOperation(
    const char* operation, const std::function<uint32_t(_stREQUEST_PARAM*)>& make,
    const std::function<uint32_t(_stREQUEST_PARAM*)>& parse) {
  const std::string tag = TagOf(operation);
  // A new object for each call, so no request or response state is carried from one operation to
  // the next.
  auto param = std::make_unique<_stREQUEST_PARAM>();
  uint32_t result = make(param.get());
  if (result != 0) {
    WriteLog(kLogNormal, tag.c_str(), "%s_MakeRequest failed [err: %u]", operation, result);
    return result;
  }
  result = Request(param.get());
  if (result != 0) {
    WriteLog(kLogNormal, tag.c_str(), "Request failed [err: %u]", result);
    return result;
  }
  result = parse(param.get());
  if (result != 0) {
    WriteLog(kLogNormal, tag.c_str(), "%s_ParseResponse failed [err: %u]", operation, result);
  }
  return result;
}

// Fills param for an enveloped request at a revision both sides accept: the lower of the server's
// revision for action and localMax. With the server at 2 and localMax 1, revision 1 is used and
// the gap is logged. With the server at 7 and localMax 1, it is 1 again. Equal or lower server
// revisions are used as they are.
uint32_t CKRTNewInterfaceServerData::MakeEnvelopeRequest(
    const char* routine, const char* action, int32_t localMax, const char* path,
    _stREQUEST_PARAM* param, const std::function<web::json::value(int32_t revision)>& build) {
  const std::string tag = TagOf(routine);
  int32_t serverRevision = 1;
  // An action absent from the revision table ends the operation here with KRTERR_NO_REVISION,
  // before any request of its own is sent.
  if (!GetActionRevisionInfo(action, &serverRevision)) {
    WriteLog(kLogNormal, tag.c_str(), "GetActionRevisionInfo failed");
    return KRTERR_NO_REVISION;
  }
  int32_t revision = serverRevision;
  if (localMax < serverRevision) {
    WriteLog(kLogNormal, tag.c_str(),
             "[info] MakeRequest - Local RevisionMax: [%d], Server Revision: [%d]", localMax,
             serverRevision);
    revision = localMax;
  }
  // Below revision 1 (a server revision of 0), build is not called. build may also return null for
  // a revision it does not handle. Both cases send an empty object, "{}", instead of an envelope.
  web::json::value body = revision >= 1 ? build(revision) : web::json::value::null();
  // These two settings are the same for every operation in this file; only the body and path
  // differ.
  param->requestKind = 2;
  param->patchFlag = 1;
  param->requestBody = body.is_null() ? JsonObject() : std::move(body);
  param->connection.path = path;
  return 0;
}

uint32_t CKRTNewInterfaceServerData::GetServerTime(SYSTEMTIME* serverTime, int* isUseTimezoneFlag,
                                                   int* timeZone) {
  // Every output is checked before anything is sent, so a null pointer costs no request and
  // returns the proxy's invalid-parameter code.
  if (!serverTime || !isUseTimezoneFlag || !timeZone) {
    WriteLog(kLogNormal, TagOf("GetServerTime").c_str(),
             "%spServerTime [%p] pIsUseTimezoneFlag [%p] pTimeZone [%p]", kInvalidParameter,
             static_cast<void*>(serverTime), static_cast<void*>(isUseTimezoneFlag),
             static_cast<void*>(timeZone));
    return KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_PARAMETER;
  }
  // Local max 2. NodeIdParams() puts the "$node_id" placeholder in params[0], and the patch entry
  // names that slot, /params/0.
  auto make = [this](_stREQUEST_PARAM* param) {
    return MakeEnvelopeRequest("GetServerTime_MakeRequest", "get_server_time", 2, kServerInfoPath,
                               param, [](int32_t revision) {
                                 return Envelope("get_server_time", revision, NodeIdParams(),
                                                 web::json::value::array(),
                                                 {Patch("/params/0", "$node_id")});
                               });
  };
  auto parse = [&](_stREQUEST_PARAM* param) {
    return ReadResponseElements(
        "GetServerTime_ParseResponse", *param, 2,
        [&](const web::json::value& element, int32_t revision) -> uint32_t {
          std::string timeText, offsetText;
          SYSTEMTIME time;
          // The outputs are written only after every check passes, so a bad element leaves the
          // caller's values as they were.
          if (!GetJsonStringByPath(element, "server_time", "", &timeText) ||
              !ParseIso8601Time(timeText, &time)) {
            return KRTERR_INVALID_RESPONSE_DATA;
          }
          // Only revision 2 carries tz_offset. At revision 2 the flag is 1 and the zone comes from
          // the text, "-5" giving -5. At revision 1 the flag is 0 and the zone is the local offset
          // in whole hours.
          if (revision == 2 && !GetJsonStringByPath(element, "tz_offset", "", &offsetText)) {
            return KRTERR_INVALID_RESPONSE_DATA;
          }
          *serverTime = time;
          *isUseTimezoneFlag = revision == 2 ? 1 : 0;
          *timeZone = revision == 2 ? platform::AtoI(offsetText) : GetLocalTzOffsetHours();
          return 0;
        });
  };
  return RunOperation("GetServerTime", make, parse);
}

// Fills hashList with survey id to hash info from the server's list; the map is only added to,
// never cleared.
uint32_t CKRTNewInterfaceServerData::GetSurveyHashList(
    std::map<std::string, SurveyHashInfo>* hashList) {
  auto make = [this](_stREQUEST_PARAM* param) {
    return MakeEnvelopeRequest("GetSurveyHashList_MakeRequest", "get_survey_hash_list", 2,
                               kSurveyPath, param, [](int32_t revision) {
                                 return Envelope("get_survey_hash_list", revision, NodeIdParams(),
                                                 web::json::value::array(),
                                                 {Patch("/params/0", "$node_id")});
                               });
  };
  // The null check sits in the parse step, so it runs after the request has been sent and returns
  // KRTERR_INVALID_PARAMETER.
  auto parse = [&](_stREQUEST_PARAM* param) -> uint32_t {
    if (!hashList) {
      WriteLog(kLogNormal, TagOf("GetSurveyHashList_ParseResponse").c_str(),
               "KRTERR_INVALID_PARAMETER - pstParam [%p]", static_cast<void*>(param));
      return KRTERR_INVALID_PARAMETER;
    }
    // A list in which no element names a survey is still a good answer.
    return ReadResponseElements(
        "GetSurveyHashList_ParseResponse", *param, 2,
        [&](const web::json::value& element, int32_t revision) -> uint32_t {
          std::string id, hash, masterId;
          GetJsonStringByPath(element, "survey_id", "", &id);
          GetJsonStringByPath(element, "hash", "", &hash);
          // An element missing its id or hash is skipped without failing the whole call.
          if (id.empty() || hash.empty()) return kElementSkipped;
          SurveyHashInfo info{hash, "", "", ""};
          // masterId is read only at revision 2, and an absent or empty value becomes "0". At
          // revision 1 it keeps the empty string it was built with.
          if (revision == 2) {
            GetJsonStringByPath(element, "survey_master_id", "", &masterId);
            info.masterId = masterId.empty() ? "0" : masterId;
          }
          // emplace leaves an existing key alone, so for duplicate ids the first element wins: "a"
          // with h1 and then h2 keeps h1.
          hashList->emplace(id, std::move(info));
          return 0;
        },
        /*nothingStored=*/0);
  };
  return RunOperation("GetSurveyHashList", make, parse);
}

// surveyMap is both input and output. Its keys choose which surveys are asked for, and the decoded
// contents are written into their values.
uint32_t CKRTNewInterfaceServerData::GetSurveyData(std::map<std::string, std::string>* surveyMap) {
  if (!surveyMap) {
    WriteLog(kLogNormal, TagOf("GetSurveyData").c_str(), "%spSurveyMap [%p]", kInvalidParameter,
             static_cast<void*>(surveyMap));
    return KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_PARAMETER;
  }
  auto make = [this, surveyMap](_stREQUEST_PARAM* param) {
    return MakeEnvelopeRequest("GetSurveyData_MakeRequest", "get_survey_data", 1, kSurveyPath,
                               param, [surveyMap](int32_t revision) {
                                 if (revision != 1) return web::json::value::null();
                                 std::string ids;
                                 // Keys are joined in std::map order. {"b","a"} sends "{a,b}", and
                                 // an empty map sends "{}" because pop_back is skipped when
                                 // nothing was added.
                                 for (const auto& [id, contents] : *surveyMap)
                                   ids += id + ",";
                                 if (!ids.empty()) ids.pop_back();
                                 return Envelope(
                                     "get_survey_data", revision,
                                     NodeIdParams({web::json::value::string("{" + ids + "}")}),
                                     web::json::value::array(), {Patch("/params/0", "$node_id")});
                               });
  };
  auto parse = [&](_stREQUEST_PARAM* param) {
    return ReadResponseElements(
        "GetSurveyData_ParseResponse", *param, 1,
        [&](const web::json::value& element, int32_t) -> uint32_t {
          std::string id, encoded, text;
          // An element is skipped if its id is missing or was not asked for, its data is missing,
          // or its Base64 does not decode. The map therefore never gains keys, and only requested
          // ids are overwritten.
          if (!GetJsonStringByPath(element, "survey_id", "", &id) || !surveyMap->count(id) ||
              !GetJsonStringByPath(element, "survey_data", "", &encoded) ||
              !Base64Decode(encoded, &text)) {
            return kElementSkipped;
          }
          // The full decoded survey is written at detail level under kTag rather than the TagOf
          // tag.
          WriteLog(kLogDetail, kTag, "[%s] SurveyID(%s), Decoded Survey Contents from Server : %s",
                   "CKRTNewInterfaceServerData::GetSurveyData_ParseResponse", id.c_str(),
                   text.c_str());
          (*surveyMap)[id] = std::move(text);
          return 0;
        });
  };
  return RunOperation("GetSurveyData", make, parse);
}

uint32_t CKRTNewInterfaceServerData::SetSurveyConfirmStatus(const char* surveyId,
                                                            SYSTEMTIME* serverUtcTime,
                                                            int* timeZone) {
  if (!surveyId || !serverUtcTime || !timeZone) {
    WriteLog(kLogNormal, TagOf("SetSurveyConfirmStatus").c_str(),
             "%slpszSurveyId [%p] serverUTCTime [%p] nTimeZone [%p]", kInvalidParameter,
             static_cast<const void*>(surveyId), static_cast<void*>(serverUtcTime),
             static_cast<void*>(timeZone));
    return KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_PARAMETER;
  }
  // The id is copied once, and the lambdas hold it by reference; this holds because RunOperation
  // finishes before the method returns.
  const std::string id = surveyId;
  auto make = [this, &id](_stREQUEST_PARAM* param) {
    return MakeEnvelopeRequest("SetSurveyConfirmStatus_MakeRequest", "set_survey_confirm_status", 1,
                               kSurveyPath, param, [&id](int32_t revision) {
                                 // Only revision 1 has a body; any other revision sends "{}".
                                 if (revision != 1) return web::json::value::null();
                                 return Envelope("set_survey_confirm_status", revision,
                                                 NodeIdParams({web::json::value::string(id)}),
                                                 web::json::value::array(),
                                                 {Patch("/params/0", "$node_id")});
                               });
  };
  auto parse = [&](_stREQUEST_PARAM* param) {
    return ReadResponseElements("SetSurveyConfirmStatus_ParseResponse", *param, 1,
                                [&](const web::json::value& element, int32_t) -> uint32_t {
                                  // Both fields are required (KRTERR_INVALID_RESPONSE_DATA), and
                                  // an unparsable time gives KRTERR_INVALID_SERVER_TIME. The
                                  // outputs are written only once both checks pass.
                                  std::string timeText, offsetText;
                                  if (!GetJsonStringByPath(element, "server_time", "", &timeText) ||
                                      !GetJsonStringByPath(element, "tz_offset", "", &offsetText)) {
                                    return KRTERR_INVALID_RESPONSE_DATA;
                                  }
                                  SYSTEMTIME time;
                                  if (!ParseIso8601Time(timeText, &time))
                                    return KRTERR_INVALID_SERVER_TIME;
                                  *serverUtcTime = time;
                                  *timeZone = platform::AtoI(offsetText);
                                  return 0;
                                });
  };
  return RunOperation("SetSurveyConfirmStatus", make, parse);
}

uint32_t CKRTNewInterfaceServerData::SetSurveyData(const char* surveyId, uint32_t point,
                                                   const std::vector<AnswerRecord>* bulkData,
                                                   const char* dataUuid) {
  if (!surveyId || !bulkData) {
    WriteLog(kLogNormal, TagOf("SetSurveyData").c_str(), "%slpszSurveyId [%p] pVecBulkData [%p]",
             kInvalidParameter, static_cast<const void*>(surveyId),
             static_cast<const void*>(bulkData));
    return KRTERR_NEWINTERFACE_SERVERPROXY_INVALID_PARAMETER;
  }
  const std::string id = surveyId;
  // A resend of a submission carries the id it was first sent with.
  const std::string uuid = dataUuid && *dataUuid ? dataUuid : MakeDataUuid(true);
  // clientTime is taken when the request is built, after the revision table has been fetched, not
  // when the method is entered.
  auto make = [&](_stREQUEST_PARAM* param) {
    const std::string clientTime = FormatIso8601UtcNow();
    return MakeEnvelopeRequest(
        "SetSurveyData_MakeRequest", "set_survey_data", 1, kSurveyResultPath, param,
        [&](int32_t revision) {
          if (revision != 1) return web::json::value::null();
          // Each record becomes one item, in order. The record {4, 0, true, "note \"x\""} gives
          // {"item_id":4,"response":0,"use_remark":"true","remark":"note \"x\""}; use_remark is
          // the text "true" or "false", not a JSON boolean.
          std::vector<web::json::value> items;
          for (const AnswerRecord& record : *bulkData) {
            web::json::value item = JsonObject();
            item["item_id"] = web::json::value::number(record.questionId);
            item["response"] = web::json::value::number(record.exampleNo);
            item["use_remark"] = web::json::value::string(record.hasRemark ? "true" : "false");
            item["remark"] = web::json::value::string(record.remark);
            items.push_back(std::move(item));
          }
          web::json::value when = JsonObject();
          when["$date"] = web::json::value::string(clientTime);
          web::json::value data = JsonObject();
          data["data_uuid"] = web::json::value::string(uuid);
          // The "$node_id_int" placeholder sits in the data object, and the patch names
          // /data/0/node_id; params stays an empty array.
          data["node_id"] = web::json::value::string("$node_id_int");
          data["survey_id"] = web::json::value::string(id);
          data["point"] = web::json::value::number(point);
          data["survey_result"] = web::json::value::array(std::move(items));
          data["client_time"] = std::move(when);
          // The local offset in whole hours, taken while the body is built.
          data["tz_offset"] = web::json::value::number(GetLocalTzOffsetHours());
          return Envelope("set_survey_data", revision, web::json::value::array(),
                          web::json::value::array({std::move(data)}),
                          {Patch("/data/0/node_id", "$node_id_int")});
        });
  };
  // No response element is read. A checked response at revision 1 is success, and any other
  // revision gives KRTERR_UNSUPPORTED_REVISION.
  auto parse = [&](_stREQUEST_PARAM* param) -> uint32_t {
    int32_t revision = 0;
    // CheckResponse validates the answer and reports its revision; its nonzero code is passed up
    // unchanged.
    if (const uint32_t checked = CheckResponse("SetSurveyData_ParseResponse", *param, &revision)) {
      return checked;
    }
    return revision == 1 ? 0 : KRTERR_UNSUPPORTED_REVISION;
  };
  return RunOperation("SetSurveyData", make, parse);
}
