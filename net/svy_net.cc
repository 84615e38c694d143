/*
 * Owns a server data manager and turns its status codes into 1 or 0 for the survey calls, logging
 * each failure with the survey id and code. SendShowSurvey confirms a shown survey and turns the
 * server time it gets back into a clamped clock difference. SendSurveyResult submits the answers
 * and then records the send time in the local history database.
 */
#include "net/svy_net.h"

#include <climits>
#include <ctime>

#include "platform/krt_db_mgmt.h"
#include "platform/log.h"

CSvyNet::CSvyNet() : manager_(std::make_unique<CKRTServerDataManager>(0)) {}

CSvyNet::CSvyNet(std::unique_ptr<CKRTServerDataManager> manager) : manager_(std::move(manager)) {}

CSvyNet::~CSvyNet() = default;

// Subtracts and clamps to the int32 range. For example, a server time ten seconds ahead of
// localNow gives 10, and any difference past 2147483647 gives INT_MAX.
int32_t CSvyNet::ServerLocalDifference(const SYSTEMTIME& serverUtc, int64_t localNow) {
  const int64_t difference = SystemTimeToUnix(serverUtc) - localNow;
  return static_cast<int32_t>(difference < INT_MIN   ? INT_MIN
                              : difference > INT_MAX ? INT_MAX
                                                     : difference);
}

int CSvyNet::SendShowSurvey(const char* surveyId, int32_t* timeDifference) {
  // Null arguments fail without logging and leave *timeDifference unchanged.
  if (!surveyId || !timeDifference) return 0;
  SYSTEMTIME serverTime;
  int serverOffset = 0;
  const uint32_t result = manager_->SetSurveyConfirmStatus(surveyId, &serverTime, &serverOffset);
  if (result != 0) {
    WriteLog(kLogNormal, "CSvyNet::SendShowSurvey",
             "[error] SetSurveyConfirmStatus Failed. SurveyId[%s], Error[%d]", surveyId,
             static_cast<int>(result));
    return 0;
  }
  // The local clock in UTC is the system clock itself; the server's own offset is not needed.
  *timeDifference = ServerLocalDifference(serverTime, static_cast<int64_t>(std::time(nullptr)));
  return 1;
}

int CSvyNet::SendSurveyResult(const char* surveyId, uint32_t point,
                              const std::vector<AnswerRecord>* answerItems, const char* dataUuid) {
  constexpr char kTag[] = "CSvyNet::SendSurveyResult";
  if (!surveyId || !answerItems) return 0;
  const uint32_t result = manager_->SetSurveyData(surveyId, point, answerItems, dataUuid);
  if (result != 0) {
    WriteLog(kLogNormal, kTag, "[error] SetSurveyData Failed. SurveyId[%s], Error[%d]", surveyId,
             static_cast<int>(result));
    return 0;
  }
  // Runs only after the server has accepted the data; a failure here is logged, but the call still
  // returns 1.
  if (CKRTDBMgmt::GetInstance()->UpdateSvySendServerTime({surveyId}) == 0) {
    WriteLog(kLogNormal, kTag, "[Info] UpdateSvySendServerTime Success, uuid:[%s]", surveyId);
  } else {
    WriteLog(kLogNormal, kTag, "[error] Fail to UpdateSvySendServerTime,  uuid:[%s]", surveyId);
  }
  return 1;
}
