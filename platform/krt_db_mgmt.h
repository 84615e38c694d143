// CKRTDBMgmt: the gateway to the agent's report-history database.
//
// Four numbered queries, each run with a list of text parameters (numbers in decimal, times as
// "%Y-%m-%d %H:%M:%S"); 0 means success, anything else is the database's error code, which the
// operation logs under its own name ("[Error] dbmng::RunQuery KRTDB_... failed (code)") and
// returns unchanged. The program never builds SQL: the queries are prepared statements of
// platform/db.h, which describes the table and what each query does to it.
//
// Thread safety: the object keeps no state; every operation may be called from any thread.
#pragma once

#include <string>
#include <vector>

// The query numbers.
inline constexpr int KRTDB_SET_SVYREPORT_HIST = 22;
inline constexpr int KRTDB_UPDATE_SVYREPORT_HIST = 23;
inline constexpr int KRTDB_UPDATE_SVY_RUN_UI_TIME = 36;
inline constexpr int KRTDB_UPDATE_SVY_SEND_SERVER_TIME = 37;

class CKRTDBMgmt {
 public:
  // The process-wide object, made on first use.
  static CKRTDBMgmt* GetInstance();

  // Writes the nine values of a history row: uuid, title, status, server_status, period_start,
  // period_end, retake, answer type, update_time. A temporary save passes "" as server_status.
  // The row's stamped times are kept.
  int SetSvyReportHist(std::vector<std::string> params);
  // uuid, status, server_status.
  int UpdateSvyReportHist(std::vector<std::string> params);
  // uuid: stamps the time the survey was shown (making the row when there is none yet).
  int UpdateSvyRunUITime(std::vector<std::string> params);
  // uuid: stamps the time the answer was sent to the server (making the row when there is none).
  int UpdateSvySendServerTime(std::vector<std::string> params);
};
