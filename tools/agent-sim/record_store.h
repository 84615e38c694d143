// What agent-sim keeps of the requests it receives, in its own SQLite file: every request
// (accepted ones as they read after patching, rejected ones with the reason), the survey
// displays that were reported, the survey results with their items, and the messages that
// arrived on the agent's pipes (each pipe server is a process of its own that writes here too).
//
// Values that the viewer sends in more than one form (a node id as a number or as a text) keep
// their JSON type: they are bound with the matching SQLite type and read back as they came.
//
// Thread safety: one connection, every call under the store's lock; several processes may open
// the same file (WAL mode, busy time-out).
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace agent_sim {

using Json = nlohmann::ordered_json;

// Where the records are kept unless --db says otherwise: the real path of
// /var/lib/tarvik/agent-sim.sqlite under the platform root.
std::string DefaultDatabasePath();

// "2026-12-12T09:30:00.123Z": how every record tells when it arrived.
std::string UtcTimeText(std::chrono::system_clock::time_point time);

// One request as received.
struct RequestRecord {
  std::string time;  // when it arrived, UTC ISO-8601
  std::string method;
  std::string path;
  std::string action;     // "" when none could be read
  int64_t revision = -1;  // -1 when none could be read
  int status = 0;         // the HTTP status answered; 0 when no answer was sent
  bool accepted = false;
  std::string reason;  // why it was rejected
  std::string faults;  // the faults it met, comma-separated
  std::string body;    // accepted: the patched request; rejected: the body as received
};

// set_survey_confirm_status: the viewer showed a survey.
struct ShownReport {
  std::string surveyId;
  Json nodeId;  // text or number, as sent
};

struct ResultItem {
  Json itemId;    // text or number
  Json response;  // text or number
  std::string useRemark;
  std::string remark;
};

// set_survey_data: one submitted survey.
struct SurveyResult {
  std::string dataUuid;
  std::string surveyId;
  Json nodeId;      // text or number, as sent
  Json point;       // text or number
  Json clientTime;  // the {"$date": ...} object
  Json tzOffset;    // text or number
  std::vector<ResultItem> items;
};

// One message that arrived on a pipe, or one connection that was refused before its message.
struct PipeMessageRecord {
  std::string time;                 // when it arrived, UTC ISO-8601
  std::string pipe;                 // "KRTPipeSvc", ...
  std::optional<int32_t> command;   // none when no header arrived
  size_t size = 0;                  // the message record's length; 0 when none arrived
  std::optional<uint32_t> framing;  // none when no framing word could be read
  uint32_t peerPid = 0;
  uint32_t peerUid = 0;
  std::string peerExe;  // the sender's executable; "" when it could not be read
  std::string text;     // a small message's text
  bool accepted = false;
  std::string reason;  // why it was refused
};

class RecordStore {
 public:
  RecordStore() = default;
  ~RecordStore();
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  // Opens `path`, creating the file when `create`, and the tables that it lacks. False, with
  // `error` set, when it cannot be opened (or, without `create`, does not exist).
  bool Open(const std::string& path, bool create, std::string* error);

  // Keeps one request with what it reported, in one transaction: a result whose data_uuid was
  // received before is kept as a resend of that result. False (logged) on failure.
  bool Record(const RequestRecord& request, const std::vector<ShownReport>& shown,
              const std::vector<SurveyResult>& results);

  // Keeps one pipe message. False (logged) on failure.
  bool RecordPipeMessage(const PipeMessageRecord& message);

  // Forgets everything received, pipe messages included. False (logged) on failure.
  bool Clear();

  // Everything received, as `agent-sim results` prints it:
  //   {"shown_reports":[{survey_id, node_id, time}],
  //    "results":[{survey_id, point, items:[{item_id, response, use_remark, remark}], data_uuid,
  //                node_id, client_time, tz_offset, time}],
  //    "resends":[{data_uuid, survey_id, time}]  (a data id received again: not a new result),
  //    "duplicates":[{survey_id, data_uuids}]   (the same answers under different data ids),
  //    "rejected_requests":[{time, method, path, action, status, reason, body}],
  //    "requests":[{time, method, path, action, revision, status, faults, request}],
  //    "pipe_messages":[{time, pipe, command, size, framing, peer_pid, peer_uid, peer_exe, text,
  //                      accepted, reason}]}
  // (command and framing are null when they never arrived).
  // False, with `error` set, when the file cannot be read.
  bool Received(Json* out, std::string* error);

 private:
  bool Exec(const char* sql, std::string* error);
  sqlite3* db_ = nullptr;
  std::mutex mutex_;
};

}  // namespace agent_sim
