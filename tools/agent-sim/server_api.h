// The management server's side of the agent's local API, as agent-sim plays it: which actions
// each request path takes, how a request envelope must look, and what the server answers.
//
// The viewer addresses the server through the agent: POST "/server" + path, with an envelope
//
//   {"json_patch": [...], "request": {"action": A, "revision": R, "params": [...], "data": [...]}}
//
// ("json_patch" may be left out; json_patch.h tells what the agent does with it). Every answer is
// {"error_code": "MUV-00000", "revision": R, "response": [...]}. The agent's own call
// POST "/agent/metadatas" takes a JSON array of category paths instead and answers
// {"error_code": "MUV-00000", "response": {category: {...}, ...}}.
//
// Everything here is free of side effects; the HTTP side (http_server.h) records what an answer
// reports and plays the faults.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/agent-sim/faults.h"
#include "tools/agent-sim/record_store.h"

namespace agent_sim {

inline constexpr char kErrorCodeOk[] = "MUV-00000";
inline constexpr char kErrorCodeBadRequest[] = "MUV-40000";
inline constexpr char kErrorCodeUnauthorized[] = "MUV-40100";
inline constexpr char kErrorCodeNotFound[] = "MUV-40400";
inline constexpr char kErrorCodeUnavailable[] = "MUV-50300";
inline constexpr char kErrorCodeInternal[] = "MUV-50000";

// The prefix through which the viewer addresses the server, and the agent's own call.
inline constexpr std::string_view kServerPrefix = "/server";
inline constexpr std::string_view kMetadataPath = "/agent/metadatas";
inline constexpr char kActionRevisionAction[] = "get_action_revision";

struct ServerSettings {
  std::string nodeId;    // decimal digits
  std::string tzOffset;  // hours east of UTC, as the server writes them ("9", "-3.5")
};

// An action, the path that takes it and the highest revision the server knows.
struct ActionInfo {
  std::string_view action;
  std::string_view path;
  int revision;
};

// Every action the server takes, in the order of the revision table.
const std::vector<ActionInfo>& Actions();
bool IsKnownAction(std::string_view action);
// A path of an action (without "/server"), or the metadata path.
bool IsKnownPath(std::string_view path);

// The revision table as the server gives it: every action with its revision as a text.
RevisionTable DefaultRevisionTable();

// A request envelope that passed the checks, its request patched.
struct Envelope {
  Json request;
  std::string action;
  int64_t revision = 0;
};

// Reads and checks the envelope of a request to `path` (without "/server") and applies its patch
// list. False, with `error` set, when the body is not an envelope of an action that `path`
// takes at a revision the server knows (1 to the action's revision, or to the revision in
// `advertised` when that is higher), or when the request does not carry what its action needs
// (set_survey_data's results, say).
bool ReadEnvelope(std::string_view body, std::string_view path, const ServerSettings& settings,
                  const AdvertisedRevisions& advertised, Envelope* envelope, std::string* error);

// The server's answer to a checked envelope, and what it reports.
struct Answer {
  Json body;
  std::vector<ShownReport> shown;
  std::vector<SurveyResult> results;
};

// `table` is the revision table to give (get_action_revision). `now` is the server's time.
Answer AnswerEnvelope(const Envelope& envelope, const ServerSettings& settings,
                      const RevisionTable& table, std::chrono::system_clock::time_point now);

// The answer to POST /agent/metadatas. False, with `error` set, when the body is not an array of
// known category paths ("/host", "/server", "/user", "/uuid").
bool AnswerMetadata(std::string_view body, const ServerSettings& settings, Json* answer,
                    std::string* error);

// {"error_code": code, "message": message}.
Json ErrorBody(std::string_view code, std::string_view message);

// This machine's offset from UTC now, in hours, as the server writes it ("9", "5.5").
std::string MachineTzOffset();
// Reads an offset in hours (whole, or in quarters: "-3.5", "5.75") from -12 to 14. False when
// `text` is not one.
bool ParseTzOffset(std::string_view text, std::string* normalized);

}  // namespace agent_sim
