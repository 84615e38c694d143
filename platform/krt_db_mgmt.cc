/*
 * Runs each history operation as one numbered dbmng query, passing the caller's parameter list by
 * address and asking for no result rows and no row callback. A nonzero code is logged under the
 * operation's name and handed back unchanged, so callers see the database's own code.
 */
#include "platform/krt_db_mgmt.h"

#include "platform/db.h"
#include "platform/log.h"

CKRTDBMgmt* CKRTDBMgmt::GetInstance() {
  // Never deleted, so that an operation from a thread still running at exit finds it.
  static CKRTDBMgmt* const instance = new CKRTDBMgmt();
  return instance;
}

int CKRTDBMgmt::SetSvyReportHist(std::vector<std::string> params) {
  // Zero means done; a wrong parameter count, for one, comes back as 1.
  const int rc = dbmng::RunQuery(KRTDB_SET_SVYREPORT_HIST, &params, nullptr, nullptr, nullptr);
  if (rc != 0) {
    WriteLog(kLogNormal, "CKRTDBMgmt::SetSvyReportHist",
             "[Error] dbmng::RunQuery KRTDB_SET_SVYREPORT_HIST failed (%d)", rc);
  }
  return rc;
}

int CKRTDBMgmt::UpdateSvyReportHist(std::vector<std::string> params) {
  // Only this operation goes through RunSyncQuery; its log line names that call, and the tests
  // match the text word for word.
  const int rc = dbmng::RunSyncQuery(KRTDB_UPDATE_SVYREPORT_HIST, &params, nullptr, nullptr);
  if (rc != 0) {
    WriteLog(kLogNormal, "CKRTDBMgmt::UpdateSvyReportHist",
             "[Error] dbmng::RunSyncQuery KRTDB_UPDATE_SVYREPORT_HIST failed (%d)", rc);
  }
  return rc;
}

int CKRTDBMgmt::UpdateSvyRunUITime(std::vector<std::string> params) {
  const int rc = dbmng::RunQuery(KRTDB_UPDATE_SVY_RUN_UI_TIME, &params, nullptr, nullptr, nullptr);
  if (rc != 0) {
    WriteLog(kLogNormal, "CKRTDBMgmt::UpdateSvyRunUITime",
             "[Error] dbmng::RunQuery KRTDB_UPDATE_SVY_RUN_UI_TIME failed (%d)", rc);
  }
  return rc;
}

int CKRTDBMgmt::UpdateSvySendServerTime(std::vector<std::string> params) {
  const int rc =
      dbmng::RunQuery(KRTDB_UPDATE_SVY_SEND_SERVER_TIME, &params, nullptr, nullptr, nullptr);
  if (rc != 0) {
    WriteLog(kLogNormal, "CKRTDBMgmt::UpdateSvySendServerTime",
             "[Error] dbmng::RunQuery KRTDB_UPDATE_SVY_SEND_SERVER_TIME failed (%d)", rc);
  }
  return rc;
}
