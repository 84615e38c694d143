// The agent's history database: numbered queries run as prepared statements with bound
// parameters on an SQLite file in the agent's data folder (<install>/data/krtdb.sqlite).
//
// The file is opened in WAL mode with a busy time-out of five seconds, so several viewer
// processes and the agent's own readers share it; the folder and the schema are made on first
// use. Only this layer holds SQL; every parameter is bound as text, never pasted into a statement.
//
// The table svy_report_hist holds one row per survey (primary key uuid) with the columns, in
// this order: uuid, title, status, server_status, period_start, period_end, retake, answer_type,
// update_time, run_ui_time, send_server_time. status and answer_type have integer affinity (a
// decimal text is stored as a number); the others are text. A column never written is NULL.
//
// The queries (numbers of platform/krt_db_mgmt.h) and their parameters, in order:
//
//   22  write a history row: uuid, title, status, server_status, period_start, period_end,
//       retake, answer_type, update_time. A new uuid makes a row; an existing row gets these
//       nine columns and keeps its run_ui_time and send_server_time.
//   23  update a history row: uuid, status, server_status. No row for the uuid is no change and
//       still success.
//   36  stamp run_ui_time with the current local time ("%Y-%m-%d %H:%M:%S"): uuid. A uuid without
//       a row gets a row holding only the uuid and the time, so that the stamp is not lost when
//       a survey is shown before it was ever saved.
//   37  the same for send_server_time.
//   1000 (kQuerySvyReportHistRow) read the row of a uuid: uuid. Yields at most one row of the
//       eleven columns above; for tools and tests.
//
// Each write is one transaction, durable when the query returns (the log is synced at commit).
//
// Thread safety: every function may be called from any thread. The process keeps one connection,
// opened by the first query, on which queries take turns; it is opened again when the file
// changes (see db_sqlite.cc), and a child process opens its own.
#pragma once

#include <string>
#include <vector>

namespace dbmng {

// The query that reads one history row by uuid (see above).
inline constexpr int kQuerySvyReportHistRow = 1000;

using Row = std::vector<std::string>;
// Called once per result row with the column values (null for a NULL column) and names; the
// pointers are valid only during the call. Returning non-zero stops the query, which then
// returns 4 (SQLITE_ABORT) without logging it.
using RowCallback = int (*)(void* context, int columns, char** values, char** names);

// Runs query `number` with `params` bound in order. 0 on success; otherwise the SQLite result
// code, or 1 (SQLITE_ERROR) for an unknown query number, null `params` or a wrong parameter
// count. Every failure is logged once, with SQLite's message. When given, `result` is cleared
// and receives the column values of every result row in order, row after row (NULL as ""), and
// `callback` is called with `context` for each row.
int RunQuery(int number, const std::vector<std::string>* params, std::vector<std::string>* result,
             RowCallback callback, void* context);
// The same, collecting the result rows into `rows` (cleared first; NULL as "") when given.
int RunSyncQuery(int number, const std::vector<std::string>* params,
                 std::vector<std::string>* result, std::vector<Row>* rows);

// The real path of the database file ("" when the install folder is unknown).
std::string DatabasePath();

}  // namespace dbmng
