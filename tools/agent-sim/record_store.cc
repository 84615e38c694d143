/*
 * Keeps what agent-sim receives in one SQLite file: HTTP requests with the reports they show and
 * the results they carry, and pipe messages. It also reads everything back as one JSON document.
 * Open() must succeed first, because it sets `db_` and creates any tables the file lacks. Every
 * public method holds `mutex_`, so one RecordStore can be shared by threads. Writes of a request
 * and its rows are one transaction that is rolled back on the first failure. Statement is the
 * small binding helper all the queries use, and Exec runs scripts of several statements.
 */
#include "tools/agent-sim/record_store.h"

#include <cstdio>
#include <ctime>
#include <limits>
#include <map>

#include "platform/log.h"
#include "platform/root.h"

namespace agent_sim {
namespace {

constexpr char kLogTag[] = "AgentSim";
// Passed to sqlite3_busy_timeout. A connection that finds the file locked by another retries for
// up to 5 s before failing with SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 5000;
// A path that DefaultDatabasePath places under the platform root.
constexpr char kDefaultDatabase[] = "/var/lib/tarvik/agent-sim.sqlite";

// Columns declared without a type keep each value as it was bound (a text stays a text, a number
// a number), so a node id reads back in the JSON type it arrived in.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS requests ("
    "  id INTEGER PRIMARY KEY,"
    "  received_at TEXT NOT NULL,"
    "  method TEXT NOT NULL,"
    "  path TEXT NOT NULL,"
    "  action TEXT NOT NULL,"
    "  revision INTEGER,"
    "  status INTEGER NOT NULL,"
    "  accepted INTEGER NOT NULL,"
    "  reason TEXT NOT NULL,"
    "  faults TEXT NOT NULL,"
    "  body TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS shown_reports ("
    "  id INTEGER PRIMARY KEY,"
    "  request_id INTEGER NOT NULL REFERENCES requests(id),"
    "  survey_id TEXT NOT NULL,"
    "  node_id);"
    "CREATE TABLE IF NOT EXISTS results ("
    "  id INTEGER PRIMARY KEY,"
    "  request_id INTEGER NOT NULL REFERENCES requests(id),"
    "  data_uuid TEXT NOT NULL,"
    "  survey_id TEXT NOT NULL,"
    "  node_id,"
    "  point,"
    "  client_time TEXT NOT NULL,"
    "  tz_offset);"
    "CREATE TABLE IF NOT EXISTS resends ("
    "  id INTEGER PRIMARY KEY,"
    "  request_id INTEGER NOT NULL REFERENCES requests(id),"
    "  result_id INTEGER NOT NULL REFERENCES results(id),"
    "  data_uuid TEXT NOT NULL,"
    "  survey_id TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS results_by_data_uuid ON results(data_uuid);"
    "CREATE TABLE IF NOT EXISTS result_items ("
    "  result_id INTEGER NOT NULL REFERENCES results(id),"
    "  position INTEGER NOT NULL,"
    "  item_id,"
    "  response,"
    "  use_remark TEXT NOT NULL,"
    "  remark TEXT NOT NULL,"
    "  PRIMARY KEY (result_id, position));"
    "CREATE TABLE IF NOT EXISTS pipe_messages ("
    "  id INTEGER PRIMARY KEY,"
    "  received_at TEXT NOT NULL,"
    "  pipe TEXT NOT NULL,"
    "  command INTEGER,"
    "  size INTEGER NOT NULL,"
    "  framing INTEGER,"
    "  peer_pid INTEGER NOT NULL,"
    "  peer_uid INTEGER NOT NULL,"
    "  peer_exe TEXT NOT NULL,"
    "  text TEXT NOT NULL,"
    "  accepted INTEGER NOT NULL,"
    "  reason TEXT NOT NULL);";

// One prepared statement; parameters are bound by position, from 1.
class Statement {
 public:
  // If preparing fails, `stmt_` stays null and ok() is false, so every later Run or Next returns
  // false, and Error() gives SQLite's message for the connection.
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  // sqlite3_finalize accepts a null statement, so a failed prepare is fine here.
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // False once preparing, any bind or any step has failed. Binds keep going after a failure, but
  // their result no longer matters.
  bool ok() const { return stmt_ != nullptr && ok_; }

  // SQLITE_TRANSIENT makes SQLite copy the bytes, so `value` may be a temporary. An embedded NUL
  // is kept, because the length is given.
  Statement& Text(const std::string& value) {
    Check(sqlite3_bind_text(stmt_, ++bound_, value.data(), static_cast<int>(value.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  // Each bind takes the next position: the first bind of any kind goes to parameter 1, the second
  // to 2, and so on.
  Statement& Int(int64_t value) {
    Check(sqlite3_bind_int64(stmt_, ++bound_, value));
    return *this;
  }
  // A JSON scalar with the SQLite type that matches it; other values as their JSON text.
  Statement& Value(const Json& value) {
    // The type checks follow this order because a JSON unsigned number is also an integer. Signed
    // integers bind as int64, and unsigned ones up to INT64_MAX bind as int64 too. Larger unsigned
    // ones, such as 2^63, fall through to is_number and bind as a double.
    if (value.is_null()) {
      Check(sqlite3_bind_null(stmt_, ++bound_));
    } else if (value.is_number_integer() && !value.is_number_unsigned()) {
      Int(value.get<int64_t>());
    } else if (value.is_number_unsigned() &&
               value.get<uint64_t>() <= uint64_t{std::numeric_limits<int64_t>::max()}) {
      Int(static_cast<int64_t>(value.get<uint64_t>()));
    } else if (value.is_number()) {
      Check(sqlite3_bind_double(stmt_, ++bound_, value.get<double>()));
    } else if (value.is_string()) {
      Text(value.get<std::string>());
    } else {
      // Objects, arrays and booleans are stored as their compact JSON text. Invalid UTF-8 in
      // strings is replaced rather than throwing.
      Text(value.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    return *this;
  }

  // Runs a statement that returns no rows.
  bool Run() {
    // SQLITE_ROW also counts as success, so a statement that yields rows is stepped only once.
    if (!ok()) return false;
    const int rc = sqlite3_step(stmt_);
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
  }
  // Steps to the next row; false at the end or on an error (ok() tells which).
  bool Next() {
    if (!ok()) return false;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    // Only a real error clears `ok_`; reaching the end with SQLITE_DONE leaves it set. That is how
    // callers tell the end of the rows from a failure.
    if (rc != SQLITE_DONE) ok_ = false;
    return false;
  }

  // A null column reads as an empty string. The length comes from sqlite3_column_bytes, so
  // embedded NULs survive.
  std::string ColumnText(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))) : "";
  }
  int64_t ColumnInt(int column) const { return sqlite3_column_int64(stmt_, column); }
  // Maps the stored type back to JSON. This pairs with the typeless columns of kSchema, so an
  // integer bound through Value() comes back as an integer. BLOBs, like texts, come back as text.
  Json ColumnValue(int column) const {
    switch (sqlite3_column_type(stmt_, column)) {
      case SQLITE_NULL:
        return nullptr;
      case SQLITE_INTEGER:
        return ColumnInt(column);
      case SQLITE_FLOAT:
        return sqlite3_column_double(stmt_, column);
      default:
        return ColumnText(column);
    }
  }

  std::string Error() const { return sqlite3_errmsg(db_); }

 private:
  // Records the first failing bind without stopping the chain of calls.
  void Check(int rc) {
    if (rc != SQLITE_OK) ok_ = false;
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int bound_ = 0;
  bool ok_ = true;
};

// A JSON document kept as text; a text that does not parse comes back as the text.
Json ParseKept(const std::string& text) {
  // Parsing with exceptions off yields a discarded value on bad input, never a throw.
  Json value = Json::parse(text, nullptr, false);
  return value.is_discarded() ? Json(text) : value;
}

}  // namespace

// Where the store lives when no other file is given.
std::string DefaultDatabasePath() {
  return platform::UnderRoot(kDefaultDatabase);
}

// Formats the time in UTC with millisecond precision. For example, 1500 ms after the epoch gives
// seconds 1 and the suffix ".500Z".
std::string UtcTimeText(std::chrono::system_clock::time_point time) {
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  const time_t seconds = static_cast<time_t>(millis / 1000);
  tm fields{};
  gmtime_r(&seconds, &fields);
  char text[40];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &fields);
  // The milliseconds are written right after the date text, into the rest of the 40-byte buffer.
  std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis % 1000));
  return text;
}

RecordStore::~RecordStore() {
  // sqlite3_close_v2 accepts null, so a store that never opened closes without trouble.
  sqlite3_close_v2(db_);
}

// Runs a script with several statements, which sqlite3_prepare_v2 alone would not do, since it
// prepares only the first.
bool RecordStore::Exec(const char* sql, std::string* error) {
  // Statements one by one, each prepared and run on its own.
  const char* next = sql;
  while (next && *next) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    // `tail` points just past the statement that was prepared, and the loop resumes there.
    if (sqlite3_prepare_v2(db_, next, -1, &stmt, &tail) != SQLITE_OK) {
      *error = sqlite3_errmsg(db_);
      return false;
    }
    int rc = SQLITE_DONE;
    // A null statement means only whitespace or a comment was left. `rc` stays SQLITE_DONE, and
    // the loop then ends at `tail`.
    if (stmt) {
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      }
      sqlite3_finalize(stmt);
    }
    // A step error stops the script. Statements already run stay in effect unless a transaction of
    // the caller is rolled back.
    if (rc != SQLITE_DONE) {
      *error = sqlite3_errmsg(db_);
      return false;
    }
    next = tail;
  }
  return true;
}

bool RecordStore::Open(const std::string& path, bool create, std::string* error) {
  std::lock_guard lock(mutex_);
  // Without `create`, a missing file makes the open fail.
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  // sqlite3_open_v2 can set `db_` even when it fails, so the handle is closed and cleared. A null
  // handle means SQLite could not allocate one.
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    *error = "cannot open " + path + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return false;
  }
  // Applies from here on to every statement of this connection, including the schema below.
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  std::string why;
  // The schema as well when the file exists: a file of an earlier agent-sim gains the tables it
  // lacks. Commits are not synced to the disk: what was recorded survives the kill of any process
  // (the tests' faults), and the server's own speed is not the viewer's to pay for.
  if (!Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", &why) || !Exec(kSchema, &why)) {
    *error = path + ": " + why;
    return false;
  }
  return true;
}

// Stores one request and everything it carried as a single transaction, so either all rows are
// kept or none.
bool RecordStore::Record(const RequestRecord& request, const std::vector<ShownReport>& shown,
                         const std::vector<SurveyResult>& results) {
  std::lock_guard lock(mutex_);
  std::string error;
  // Each failure rolls back and logs, so callers only see false. The rollback's own error is
  // ignored.
  auto fail = [&](const std::string& why) {
    std::string ignored;
    Exec("ROLLBACK;", &ignored);
    WriteLog(kLogNormal, kLogTag, "cannot record the request to %s: %s", request.path.c_str(),
             why.c_str());
    return false;
  };
  // IMMEDIATE takes the write lock at once, waiting up to the busy timeout, so no other writer can
  // get in between the lookup of known data ids and the inserts.
  if (!Exec("BEGIN IMMEDIATE;", &error)) return fail(error);

  Statement insertRequest(db_,
                          "INSERT INTO requests (received_at, method, path, action, revision, "
                          "status, accepted, reason, faults, body) "
                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  insertRequest.Text(request.time).Text(request.method).Text(request.path).Text(request.action);
  // A negative revision is stored as NULL.
  insertRequest.Value(request.revision < 0 ? Json(nullptr) : Json(request.revision));
  insertRequest.Int(request.status).Int(request.accepted ? 1 : 0).Text(request.reason);
  insertRequest.Text(request.faults).Text(request.body);
  if (!insertRequest.Run()) return fail(insertRequest.Error());
  // The id of the row just inserted links the rows that follow to it.
  const int64_t requestId = sqlite3_last_insert_rowid(db_);

  for (const ShownReport& report : shown) {
    Statement insert(db_,
                     "INSERT INTO shown_reports (request_id, survey_id, node_id) VALUES (?, ?, ?)");
    insert.Int(requestId).Text(report.surveyId).Value(report.nodeId);
    if (!insert.Run()) return fail(insert.Error());
  }
  // Results are handled in their order within the request.
  for (const SurveyResult& result : results) {
    // A data id already received is the same result sent again: kept as a resend, not as a
    // second result.
    Statement known(db_, "SELECT id FROM results WHERE data_uuid = ? ORDER BY id LIMIT 1");
    known.Text(result.dataUuid);
    // The resend points at the earliest result with that data id.
    if (known.Next()) {
      Statement resend(db_,
                       "INSERT INTO resends (request_id, result_id, data_uuid, survey_id) "
                       "VALUES (?, ?, ?, ?)");
      resend.Int(requestId).Int(known.ColumnInt(0)).Text(result.dataUuid).Text(result.surveyId);
      if (!resend.Run()) return fail(resend.Error());
      continue;
    }
    // Next() returned false: a failure fails the request, while the plain end of rows means the
    // data id is new.
    if (!known.ok()) return fail(known.Error());
    Statement insert(db_,
                     "INSERT INTO results (request_id, data_uuid, survey_id, node_id, point, "
                     "client_time, tz_offset) VALUES (?, ?, ?, ?, ?, ?, ?)");
    insert.Int(requestId).Text(result.dataUuid).Text(result.surveyId).Value(result.nodeId);
    insert.Value(result.point)
        .Text(result.clientTime.dump(-1, ' ', false, Json::error_handler_t::replace))
        .Value(result.tzOffset);
    if (!insert.Run()) return fail(insert.Error());
    const int64_t resultId = sqlite3_last_insert_rowid(db_);
    // Positions count from 0 in item order, and Received() reads the items back ordered by them.
    int64_t position = 0;
    for (const ResultItem& item : result.items) {
      Statement insertItem(db_,
                           "INSERT INTO result_items (result_id, position, item_id, response, "
                           "use_remark, remark) VALUES (?, ?, ?, ?, ?, ?)");
      insertItem.Int(resultId).Int(position++).Value(item.itemId).Value(item.response);
      insertItem.Text(item.useRemark).Text(item.remark);
      if (!insertItem.Run()) return fail(insertItem.Error());
    }
  }
  if (!Exec("COMMIT;", &error)) return fail(error);
  return true;
}

// A single insert outside any transaction, so it is committed on its own. A failure is logged and
// the message is lost.
bool RecordStore::RecordPipeMessage(const PipeMessageRecord& message) {
  std::lock_guard lock(mutex_);
  Statement insert(db_,
                   "INSERT INTO pipe_messages (received_at, pipe, command, size, framing, "
                   "peer_pid, peer_uid, peer_exe, text, accepted, reason) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  insert.Text(message.time).Text(message.pipe);
  // A missing command or framing is stored as NULL, not 0.
  insert.Value(message.command ? Json(*message.command) : Json(nullptr));
  insert.Int(static_cast<int64_t>(message.size));
  insert.Value(message.framing ? Json(*message.framing) : Json(nullptr));
  insert.Int(message.peerPid).Int(message.peerUid).Text(message.peerExe).Text(message.text);
  insert.Int(message.accepted ? 1 : 0).Text(message.reason);
  if (insert.Run()) return true;
  WriteLog(kLogNormal, kLogTag, "cannot record the message on %s: %s", message.pipe.c_str(),
           insert.Error().c_str());
  return false;
}

// Empties every table in one transaction. Child rows are deleted before the rows they reference.
bool RecordStore::Clear() {
  std::lock_guard lock(mutex_);
  std::string error;
  if (Exec("BEGIN IMMEDIATE;"
           "DELETE FROM pipe_messages;"
           "DELETE FROM resends;"
           "DELETE FROM result_items;"
           "DELETE FROM results;"
           "DELETE FROM shown_reports;"
           "DELETE FROM requests;"
           "COMMIT;",
           &error)) {
    return true;
  }
  // A failed statement leaves the transaction open, so it is rolled back here.
  std::string ignored;
  Exec("ROLLBACK;", &ignored);
  WriteLog(kLogNormal, kLogTag, "cannot clear the records: %s", error.c_str());
  return false;
}

// Builds the whole JSON answer, with its lists in insertion order. On failure `out` is left
// untouched and `error` holds SQLite's message.
bool RecordStore::Received(Json* out, std::string* error) {
  std::lock_guard lock(mutex_);
  auto fail = [&](const Statement& statement) {
    *error = statement.Error();
    return false;
  };
  // One snapshot of the file for every query.
  if (!Exec("BEGIN;", error)) return false;
  // Ends the read transaction on every return path, whether it succeeds or fails.
  struct EndRead {
    RecordStore* store;
    ~EndRead() {
      std::string ignored;
      store->Exec("COMMIT;", &ignored);
    }
  } endRead{this};

  Json received = Json::object();
  // `shown` is used only until the next member is added to `received`, because that may move it.
  Json& shown = received["shown_reports"] = Json::array();
  Statement shownRows(db_,
                      "SELECT s.survey_id, s.node_id, r.received_at FROM shown_reports s "
                      "JOIN requests r ON r.id = s.request_id ORDER BY s.id");
  while (shownRows.Next()) {
    shown.push_back({{"survey_id", shownRows.ColumnText(0)},
                     {"node_id", shownRows.ColumnValue(1)},
                     {"time", shownRows.ColumnText(2)}});
  }
  if (!shownRows.ok()) return fail(shownRows);

  Json& results = received["results"] = Json::array();
  Statement resultRows(db_,
                       "SELECT s.id, s.survey_id, s.point, s.data_uuid, s.node_id, s.client_time, "
                       "s.tz_offset, r.received_at FROM results s "
                       "JOIN requests r ON r.id = s.request_id ORDER BY s.id");
  while (resultRows.Next()) {
    Json items = Json::array();
    // One query per result, with its id bound. If it fails, the whole answer fails.
    Statement itemRows(db_,
                       "SELECT item_id, response, use_remark, remark FROM result_items "
                       "WHERE result_id = ? ORDER BY position");
    itemRows.Int(resultRows.ColumnInt(0));
    while (itemRows.Next()) {
      items.push_back({{"item_id", itemRows.ColumnValue(0)},
                       {"response", itemRows.ColumnValue(1)},
                       {"use_remark", itemRows.ColumnText(2)},
                       {"remark", itemRows.ColumnText(3)}});
    }
    if (!itemRows.ok()) return fail(itemRows);
    results.push_back({{"survey_id", resultRows.ColumnText(1)},
                       {"point", resultRows.ColumnValue(2)},
                       {"items", std::move(items)},
                       {"data_uuid", resultRows.ColumnText(3)},
                       {"node_id", resultRows.ColumnValue(4)},
                       {"client_time", ParseKept(resultRows.ColumnText(5))},
                       {"tz_offset", resultRows.ColumnValue(6)},
                       {"time", resultRows.ColumnText(7)}});
  }
  if (!resultRows.ok()) return fail(resultRows);

  // Members are added to `received` only once each list is complete: an ordered object keeps its
  // members in a vector, so adding one moves the others.
  Json resends = Json::array();
  Statement resendRows(db_,
                       "SELECT s.data_uuid, s.survey_id, r.received_at FROM resends s "
                       "JOIN requests r ON r.id = s.request_id ORDER BY s.id");
  while (resendRows.Next()) {
    resends.push_back({{"data_uuid", resendRows.ColumnText(0)},
                       {"survey_id", resendRows.ColumnText(1)},
                       {"time", resendRows.ColumnText(2)}});
  }
  if (!resendRows.ok()) return fail(resendRows);

  // The same answers for one survey under different data ids: one submission sent as two.
  Json duplicates = Json::array();
  // The key joins the dumps of survey id, point and items. Results with the same answers but
  // different data ids share a key.
  std::map<std::string, std::vector<const Json*>> byContent;
  // The pointers point into `received["results"]` and are used only before any member is added to
  // `received`.
  for (const Json& result : received["results"]) {
    byContent[result["survey_id"].dump() + result["point"].dump() + result["items"].dump()]
        .push_back(&result);
  }
  for (const auto& [content, group] : byContent) {
    if (group.size() < 2) continue;
    Json ids = Json::array();
    for (const Json* result : group)
      ids.push_back((*result)["data_uuid"]);
    // For example, two results of survey "s1" with the same point and items, with data ids "a" and
    // "b", give {"survey_id":"s1","data_uuids":["a","b"]}. Within a group, ids follow result id
    // order, and groups follow the order of their keys.
    duplicates.push_back({{"survey_id", (*group.front())["survey_id"]}, {"data_uuids", ids}});
  }
  received["resends"] = std::move(resends);
  received["duplicates"] = std::move(duplicates);

  Json rejected = Json::array();
  Json accepted = Json::array();
  Statement requestRows(db_,
                        "SELECT received_at, method, path, action, revision, status, accepted, "
                        "reason, faults, body FROM requests ORDER BY id");
  while (requestRows.Next()) {
    // A request stored with accepted 0 goes to rejected_requests with its body as raw text.
    // Accepted ones keep revision and faults, and parse their body with ParseKept.
    if (requestRows.ColumnInt(6) == 0) {
      rejected.push_back({{"time", requestRows.ColumnText(0)},
                          {"method", requestRows.ColumnText(1)},
                          {"path", requestRows.ColumnText(2)},
                          {"action", requestRows.ColumnText(3)},
                          {"status", requestRows.ColumnInt(5)},
                          {"reason", requestRows.ColumnText(7)},
                          {"body", requestRows.ColumnText(9)}});
    } else {
      accepted.push_back({{"time", requestRows.ColumnText(0)},
                          {"method", requestRows.ColumnText(1)},
                          {"path", requestRows.ColumnText(2)},
                          {"action", requestRows.ColumnText(3)},
                          {"revision", requestRows.ColumnValue(4)},
                          {"status", requestRows.ColumnInt(5)},
                          {"faults", requestRows.ColumnText(8)},
                          {"request", ParseKept(requestRows.ColumnText(9))}});
    }
  }
  if (!requestRows.ok()) return fail(requestRows);
  received["rejected_requests"] = std::move(rejected);
  received["requests"] = std::move(accepted);

  Json pipeMessages = Json::array();
  Statement pipeRows(db_,
                     "SELECT received_at, pipe, command, size, framing, peer_pid, peer_uid, "
                     "peer_exe, text, accepted, reason FROM pipe_messages ORDER BY id");
  while (pipeRows.Next()) {
    pipeMessages.push_back({{"time", pipeRows.ColumnText(0)},
                            {"pipe", pipeRows.ColumnText(1)},
                            {"command", pipeRows.ColumnValue(2)},
                            {"size", pipeRows.ColumnInt(3)},
                            {"framing", pipeRows.ColumnValue(4)},
                            {"peer_pid", pipeRows.ColumnInt(5)},
                            {"peer_uid", pipeRows.ColumnInt(6)},
                            {"peer_exe", pipeRows.ColumnText(7)},
                            {"text", pipeRows.ColumnText(8)},
                            {"accepted", pipeRows.ColumnInt(9) != 0},
                            {"reason", pipeRows.ColumnText(10)}});
  }
  if (!pipeRows.ok()) return fail(pipeRows);
  received["pipe_messages"] = std::move(pipeMessages);
  *out = std::move(received);
  return true;
}

}  // namespace agent_sim
