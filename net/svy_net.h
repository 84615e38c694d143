// CSvyNet: the two survey calls the viewer makes to the server, one client per call.
//
//   SendShowSurvey    reports that a survey was shown; gives the server-minus-local clock
//                     difference in seconds as a by-product.
//   SendSurveyResult  sends a survey's answers and stamps the send time in the history.
//
// Results: 1 done, 0 not done (the server client has logged why).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "net/krt_server_data_manager.h"

class CSvyNet {
 public:
  CSvyNet();
  // For tests: a given manager.
  explicit CSvyNet(std::unique_ptr<CKRTServerDataManager> manager);
  virtual ~CSvyNet();

  int SendShowSurvey(const char* surveyId, int32_t* timeDifference);
  // `dataUuid` names the submission (see CSurvey::GetDataUuid); null makes a fresh one.
  int SendSurveyResult(const char* surveyId, uint32_t point,
                       const std::vector<AnswerRecord>* answerItems,
                       const char* dataUuid = nullptr);

  // Server UTC time minus the UTC time of `localNow` (seconds since the epoch), in seconds.
  static int32_t ServerLocalDifference(const SYSTEMTIME& serverUtc, int64_t localNow);

 private:
  std::unique_ptr<CKRTServerDataManager> manager_;
};
