/*
 * Reads and answers the requests an agent posts to the simulated server. ReadEnvelope parses the
 * body under a nesting limit, accepts only the "request" and optional "json_patch" members, and
 * applies the patch to a copy before anything else is checked. It then checks the request's shape,
 * looks up the action in the Actions() table, and checks the path and the revision range, which
 * can be raised by advertised revisions. Last come the checks each action needs. AnswerEnvelope
 * builds the reply from an envelope that has passed ReadEnvelope, and it collects the survey
 * displays and results to be kept. AnswerMetadata and the tz_offset helpers serve the metadata
 * path and the server settings.
 */
#include "tools/agent-sim/server_api.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "tools/agent-sim/json_patch.h"

namespace agent_sim {
namespace {

// Fixed text returned as site_handshake_key in the "/server" metadata category.
constexpr char kSiteHandshakeKey[] = "agent-sim-site-handshake-key";

// Action names that get their own handling below; they are also the keys of their rows in
// Actions().
constexpr char kGetServerTime[] = "get_server_time";
constexpr char kGetSurveyHashList[] = "get_survey_hash_list";
constexpr char kGetSurveyData[] = "get_survey_data";
constexpr char kSetSurveyConfirmStatus[] = "set_survey_confirm_status";
constexpr char kSetSurveyData[] = "set_survey_data";

// Deeper documents are refused before they are parsed: writing one back out would recurse once
// per level.
constexpr int kMaxNesting = 64;

// True when the arrays and objects of a JSON text nest no deeper than kMaxNesting (brackets
// inside strings do not count; the text need not be valid JSON).
bool NestingWithinLimit(std::string_view text) {
  // Counts each opening bracket outside a string as one level. For example, "[[{" reaches depth 3,
  // and a string such as "[[[" inside quotes adds nothing.
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // A backslash skips the character after it, so an escaped quote (\") does not end the
      // string.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Fails as soon as a 65th level opens, without scanning the rest of the text.
      if (++depth > kMaxNesting) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// Parses a request body; `error` set and a discarded value when it is not JSON.
Json ParseBody(std::string_view body, std::string* error) {
  // The depth is checked before parsing, so the parser never builds a value deeper than the limit.
  if (!NestingWithinLimit(body)) {
    *error = "the body nests deeper than " + std::to_string(kMaxNesting) + " levels";
    return Json(Json::value_t::discarded);
  }
  // With exceptions off, invalid text yields a discarded value instead of throwing; callers test
  // is_discarded().
  Json document = Json::parse(body, nullptr, false);
  if (document.is_discarded()) *error = "the body is not JSON";
  return document;
}

// Linear search over the static table. The returned pointer points into that vector and stays
// valid after the call.
const ActionInfo* FindAction(std::string_view action) {
  for (const ActionInfo& info : Actions()) {
    if (info.action == action) return &info;
  }
  return nullptr;
}

bool IsNonEmptyText(const Json& value) {
  return value.is_string() && !value.get_ref<const std::string&>().empty();
}

bool IsTextOrNumber(const Json& value) {
  return value.is_string() || value.is_number();
}

// A node id as the agent fills it in: decimal digits as a text ($node_id) or a whole number
// ($node_id_int).
bool IsNodeId(const Json& value) {
  // Unsigned numbers pass, and signed integers pass when they are not negative. Floats fail even
  // when whole, so 3.0 is refused. Text must be all digits: "0042" passes, "-1" and "" fail.
  if (value.is_number_unsigned()) return true;
  if (value.is_number_integer()) return value.get<int64_t>() >= 0;
  if (!IsNonEmptyText(value)) return false;
  const std::string& text = value.get_ref<const std::string&>();
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks the members of an object that must be there; `where` names the object in messages.
class ObjectChecker {
 public:
  ObjectChecker(const Json& object, std::string where, std::string* error)
      : object_(object), where_(std::move(where)), error_(error) {}

  // The member `name`, when it is there and `test` accepts it; null otherwise.
  template <typename Test>
  const Json* Member(const char* name, Test test, const char* what) {
    // Once an error is set, later calls return null without overwriting it. Callers can therefore
    // ask for every member in a row and test the error once, and the first failure is the one
    // reported. The error must be empty on entry.
    if (!error_->empty()) return nullptr;
    const auto member = object_.find(name);
    if (member == object_.end()) {
      *error_ = where_ + ": \"" + name + "\" is missing";
      return nullptr;
    }
    if (!test(*member)) {
      *error_ = where_ + "." + name + " must be " + what;
      return nullptr;
    }
    return &*member;
  }

 private:
  const Json& object_;
  std::string where_;
  std::string* error_;
};

bool CheckRequestShape(const Json& request, std::string* error) {
  // Any member other than the four known ones is refused before the type checks; for example, an
  // extra "extra":1 yields 'unknown member "extra"'.
  for (const auto& member : request.items()) {
    const std::string& key = member.key();
    if (key != "action" && key != "revision" && key != "params" && key != "data") {
      *error = "unknown member \"" + key + "\" in the request";
      return false;
    }
  }
  ObjectChecker checker(request, "request", error);
  checker.Member("action", IsNonEmptyText, "a text");
  checker.Member(
      "revision", [](const Json& value) { return value.is_number_integer(); }, "a whole number");
  checker.Member(
      "params", [](const Json& value) { return value.is_array(); }, "an array");
  checker.Member(
      "data", [](const Json& value) { return value.is_array(); }, "an array");
  // An empty error means all four members are present with the right types, which ReadEnvelope
  // relies on when it reads them with get<>.
  return error->empty();
}

// One element of set_survey_data's data.
bool ReadSurveyResult(const Json& item, const std::string& where, SurveyResult* result,
                      std::string* error) {
  if (!item.is_object()) {
    *error = where + " must be an object";
    return false;
  }
  ObjectChecker checker(item, where, error);
  const Json* dataUuid = checker.Member("data_uuid", IsNonEmptyText, "a text");
  const Json* nodeId = checker.Member("node_id", IsNodeId, "a node id");
  const Json* surveyId = checker.Member("survey_id", IsNonEmptyText, "a text");
  const Json* point = checker.Member("point", IsTextOrNumber, "a number or a text");
  const Json* items = checker.Member(
      "survey_result", [](const Json& value) { return value.is_array(); }, "an array");
  const Json* clientTime = checker.Member(
      "client_time", [](const Json& value) { return value.is_object() && value.contains("$date"); },
      "an object with \"$date\"");
  const Json* tzOffset = checker.Member("tz_offset", IsTextOrNumber, "a number or a text");
  // One test after all the Member calls. Every pointer above is non-null exactly when the error is
  // still empty.
  if (!error->empty()) return false;
  result->dataUuid = dataUuid->get<std::string>();
  result->nodeId = *nodeId;
  result->surveyId = surveyId->get<std::string>();
  result->point = *point;
  result->clientTime = *clientTime;
  result->tzOffset = *tzOffset;
  // Each answer must be an object with four members. A partly filled result can remain when one
  // fails, but both callers ignore it.
  for (size_t i = 0; i < items->size(); ++i) {
    const Json& answer = (*items)[i];
    const std::string itemWhere = where + ".survey_result[" + std::to_string(i) + "]";
    if (!answer.is_object()) {
      *error = itemWhere + " must be an object";
      return false;
    }
    ObjectChecker itemChecker(answer, itemWhere, error);
    const Json* itemId = itemChecker.Member("item_id", IsTextOrNumber, "a number or a text");
    const Json* response = itemChecker.Member("response", IsTextOrNumber, "a number or a text");
    // Compared with JSON strings, so the booleans true and false do not pass; only the texts
    // "true" and "false" do.
    const Json* useRemark = itemChecker.Member(
        "use_remark", [](const Json& value) { return value == "true" || value == "false"; },
        "\"true\" or \"false\"");
    const Json* remark = itemChecker.Member(
        "remark", [](const Json& value) { return value.is_string(); }, "a text");
    if (!error->empty()) return false;
    result->items.push_back(
        {*itemId, *response, useRemark->get<std::string>(), remark->get<std::string>()});
  }
  return true;
}

// What the action needs beyond the envelope's shape.
bool CheckActionContent(const Envelope& envelope, std::string* error) {
  // Both members exist and are arrays because CheckRequestShape has already passed.
  const Json& params = envelope.request["params"];
  const Json& data = envelope.request["data"];
  if (envelope.action == kSetSurveyConfirmStatus) {
    // For example, params [12, "S1"] or ["12", "S1"] pass, while ["S1", 12] or a single element
    // fail.
    if (params.size() != 2 || !IsNodeId(params[0]) || !IsNonEmptyText(params[1])) {
      *error = "set_survey_confirm_status takes params [node id, survey id]";
      return false;
    }
  } else if (envelope.action == kGetSurveyData) {
    // The second param only has to start with '{' and end with '}'. Its contents are not
    // inspected, so "{}" passes.
    if (params.size() != 2 || !IsNodeId(params[0]) || !params[1].is_string() ||
        !params[1].get_ref<const std::string&>().starts_with('{') ||
        !params[1].get_ref<const std::string&>().ends_with('}')) {
      *error = "get_survey_data takes params [node id, \"{id,id,...}\"]";
      return false;
    }
  } else if (envelope.action == kSetSurveyData) {
    // Every element is checked here and then thrown away; AnswerEnvelope reads the same data again
    // to build the results. Actions not listed here get no content checks.
    if (data.empty()) {
      *error = "set_survey_data carries no results in data";
      return false;
    }
    for (size_t i = 0; i < data.size(); ++i) {
      SurveyResult ignored;
      if (!ReadSurveyResult(data[i], "data[" + std::to_string(i) + "]", &ignored, error)) {
        return false;
      }
    }
  }
  return true;
}

std::string FormatHours(double hours) {
  // Whole hours are printed as integers (9.0 → "9", -3.0 → "-3"). Fractions use %g, so 5.5 → "5.5"
  // and 5.75 → "5.75".
  if (hours == std::floor(hours)) return std::to_string(static_cast<long>(hours));
  char text[32];
  std::snprintf(text, sizeof text, "%g", hours);
  return text;
}

}  // namespace

const std::vector<ActionInfo>& Actions() {
  // Each row gives an action, the path it must be posted to, and the highest revision the server
  // knows by default. The static is built once, on the first call.
  static const std::vector<ActionInfo> actions = {
      {kGetServerTime, "/api/agent/qav/server_info", 2},
      {kGetSurveyHashList, "/api/agent/krt/survey", 2},
      {kGetSurveyData, "/api/agent/krt/survey", 1},
      {kSetSurveyConfirmStatus, "/api/agent/krt/survey", 1},
      {kSetSurveyData, "/api/agent/krt/survey/result", 1},
      {kActionRevisionAction, "/api/agent/qav/server_info", 1},
      {"get_node_hash", "/api/agent/qav/hash", 1},
      {"set_pccheck_time", "/api/agent/krt/check/update", 1},
      {"get_my_version", "/api/agent/krt/mgmt", 1},
      {"get_my_version_hash", "/api/agent/krt/mgmt", 1},
      {"set_unauth_program", "/api/agent/krt/mgmt", 1},
      {"set_service", "/api/agent/krt/mgmt", 1},
      {"set_startup_program", "/api/agent/krt/mgmt", 1},
      {"set_pccheck_data", "/api/agent/krt/check", 1},
      {"set_krt_net_block_status", "/api/agent/krt/status", 1},
      {"get_file_download", "/api/agent/qav/file/download", 1},
      {"get_monthly_pccheck_scores", "/api/agent/krt/check/scores", 1},
  };
  return actions;
}

bool IsKnownAction(std::string_view action) {
  return FindAction(action) != nullptr;
}

bool IsKnownPath(std::string_view path) {
  // The metadata path is accepted alongside the paths of the actions.
  if (path == kMetadataPath) return true;
  const auto& actions = Actions();
  return std::any_of(actions.begin(), actions.end(),
                     [&](const ActionInfo& info) { return info.path == path; });
}

// One row per action in table order, with the revision as text. AnswerEnvelope lists this table
// when it answers kActionRevisionAction.
RevisionTable DefaultRevisionTable() {
  RevisionTable table;
  for (const ActionInfo& info : Actions()) {
    table.emplace_back(std::string(info.action), std::to_string(info.revision));
  }
  return table;
}

bool ReadEnvelope(std::string_view body, std::string_view path, const ServerSettings& settings,
                  const AdvertisedRevisions& advertised, Envelope* envelope, std::string* error) {
  const Json document = ParseBody(body, error);
  if (document.is_discarded()) return false;
  if (!document.is_object()) {
    *error = "the body is not a JSON object";
    return false;
  }
  // The envelope may carry only "request" and "json_patch"; any other member is refused.
  for (const auto& member : document.items()) {
    if (member.key() != "request" && member.key() != "json_patch") {
      *error = "unknown member \"" + member.key() + "\" in the envelope";
      return false;
    }
  }
  const auto request = document.find("request");
  if (request == document.end() || !request->is_object()) {
    *error = "the envelope has no \"request\" object";
    return false;
  }
  Envelope read;
  read.request = *request;
  // The patch is applied before the shape and content checks, so everything after this point
  // checks the patched request. settings.nodeId is handed to the patch.
  const auto patch = document.find("json_patch");
  if (patch != document.end() &&
      !ApplyRequestPatch(*patch, settings.nodeId, &read.request, error)) {
    return false;
  }
  if (!CheckRequestShape(read.request, error)) return false;

  // Both gets match the types that CheckRequestShape has just verified.
  read.action = read.request["action"].get<std::string>();
  read.revision = read.request["revision"].get<int64_t>();
  const ActionInfo* info = FindAction(read.action);
  if (!info) {
    *error = "unknown action \"" + read.action + "\"";
    return false;
  }
  // The path given here carries no kServerPrefix; the message adds the prefix to both paths.
  if (info->path != path) {
    *error = "action " + read.action + " is addressed to " + std::string(kServerPrefix) +
             std::string(info->path) + ", not " + std::string(kServerPrefix) + std::string(path);
    return false;
  }
  // The highest revision is the larger of the table's value and an advertised one, so advertising
  // can only widen the range. For example, get_server_time with 3 advertised accepts 1 to 3, while
  // an advertised 1 leaves it at 2. The message then reads "knows 1 to 3", or just "knows 1" when
  // the highest is 1.
  int highest = info->revision;
  if (const auto given = advertised.find(read.action); given != advertised.end()) {
    highest = std::max(highest, given->second);
  }
  if (read.revision < 1 || read.revision > highest) {
    *error = "action " + read.action + " has no revision " + std::to_string(read.revision) +
             " (the server knows 1" +
             (highest > 1 ? " to " + std::to_string(highest) : std::string()) + ")";
    return false;
  }
  if (!CheckActionContent(read, error)) return false;
  *envelope = std::move(read);
  return true;
}

Answer AnswerEnvelope(const Envelope& envelope, const ServerSettings& settings,
                      const RevisionTable& table, std::chrono::system_clock::time_point now) {
  Answer answer;
  Json response = Json::array();
  const Json& params = envelope.request["params"];
  if (envelope.action == kActionRevisionAction) {
    for (const auto& [action, revision] : table) {
      response.push_back({{"action", action}, {"revision", revision}});
    }
  } else if (envelope.action == kGetServerTime) {
    Json time = {{"server_time", UtcTimeText(now)}};
    // Revision 1 gets only server_time; revision 2 and above also get the configured tz_offset.
    if (envelope.revision >= 2) time["tz_offset"] = settings.tzOffset;
    response.push_back(std::move(time));
  } else if (envelope.action == kSetSurveyConfirmStatus) {
    // params[1] is the survey id and params[0] the node id, which is kept as the JSON value sent,
    // text or number.
    answer.shown.push_back({params[1].get<std::string>(), params[0]});
    response.push_back({{"server_time", UtcTimeText(now)}, {"tz_offset", settings.tzOffset}});
  } else if (envelope.action == kSetSurveyData) {
    const Json& data = envelope.request["data"];
    for (size_t i = 0; i < data.size(); ++i) {
      SurveyResult result;
      std::string unused;
      // The label and errors are ignored because ReadEnvelope has already checked this same data.
      // Every element becomes one result, in order.
      ReadSurveyResult(data[i], "data", &result, &unused);  // checked by ReadEnvelope
      answer.results.push_back(std::move(result));
    }
  }
  // get_survey_hash_list and get_survey_data: this server keeps no published surveys, so both
  // lists are empty. The other actions answer an empty list.
  answer.body = {
      {"error_code", kErrorCodeOk}, {"revision", envelope.revision}, {"response", response}};
  return answer;
}

bool AnswerMetadata(std::string_view body, const ServerSettings& settings, Json* answer,
                    std::string* error) {
  // Expects an array of category paths; for example, ["/server","/host"] gives a response with
  // "server" and "host" members. A repeated category rewrites the same member. A category that is
  // not one of the four known texts, including a non-text, fails the whole request.
  const Json categories = ParseBody(body, error);
  if (categories.is_discarded()) return false;
  if (!categories.is_array()) {
    *error = "the body is not a JSON array of category paths";
    return false;
  }
  Json response = Json::object();
  for (const Json& category : categories) {
    if (category == "/server") {
      response["server"] = {{"node_id", settings.nodeId},
                            {"site_handshake_key", kSiteHandshakeKey},
                            {"connection", "online"}};
    } else if (category == "/host") {
      // The zeroed buffer and the length reduced by one keep a terminator even if the name is cut
      // short; on failure the name is empty.
      char name[256] = {};
      if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
      // The login name of the effective user, or empty when that user has no passwd entry.
      const passwd* user = getpwuid(geteuid());
      response["host"] = {{"machine_type", "PC"},
                          {"platform_id", "linux"},
                          {"computer_name", name},
                          {"login_id", user ? user->pw_name : ""}};
    } else if (category == "/user") {
      response["user"] = {{"name", "agent-sim user"},
                          {"department", "agent-sim"},
                          {"email", "user@agent-sim.invalid"},
                          {"empno", settings.nodeId},
                          {"phone", ""}};
    } else if (category == "/uuid") {
      response["uuid"] = {{"machine_uuid", "agent-sim-machine-" + settings.nodeId},
                          {"system_uuid", "agent-sim-system-" + settings.nodeId},
                          {"host_uuid", "agent-sim-host-" + settings.nodeId}};
    } else {
      *error = "unknown metadata category " +
               category.dump(-1, ' ', false, Json::error_handler_t::replace) +
               " (known: \"/host\", \"/server\", \"/user\", \"/uuid\")";
      return false;
    }
  }
  *answer = {{"error_code", kErrorCodeOk}, {"response", std::move(response)}};
  return true;
}

Json ErrorBody(std::string_view code, std::string_view message) {
  return {{"error_code", code}, {"message", message}};
}

std::string MachineTzOffset() {
  // tm_gmtoff is the current local offset in seconds east of UTC, daylight saving included; for
  // example, 19800 s gives 5.5 and the text "5.5".
  const time_t now = std::time(nullptr);
  tm fields{};
  localtime_r(&now, &fields);
  return FormatHours(static_cast<double>(fields.tm_gmtoff) / 3600.0);
}

bool ParseTzOffset(std::string_view text, std::string* normalized) {
  double hours = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, hours);
  // Accepts decimal hours from -12 to 14 in quarter steps, with nothing after the number. "5.75"
  // passes, "5.2" fails (20.8 is not whole), and "+9" fails because from_chars takes no leading
  // plus. "9.0" comes out as "9".
  if (text.empty() || ec != std::errc() || ptr != end || hours < -12 || hours > 14 ||
      hours * 4 != std::floor(hours * 4)) {
    return false;
  }
  *normalized = FormatHours(hours);
  return true;
}

}  // namespace agent_sim
