// CKRTServerDataManager: owns one server client for one call of a caller.
//
// The client is made on the first call (NewServerCalls, net/server_calls.h): in the program that
// loads the server client's module, making a manager loads nothing, and a caller that never
// asks the server never loads it. Without a client (the module cannot be loaded) every call ends
// as a call to a server that cannot be reached: kProxyErrNoConnection.
//
// Thread safety: one manager serves one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "net/server_calls.h"

class CKRTServerDataManager {
 public:
  explicit CKRTServerDataManager(uint32_t value);
  // For tests: a given client.
  CKRTServerDataManager(uint32_t value, std::unique_ptr<CServerCalls> client);
  virtual ~CKRTServerDataManager();

  uint32_t GetServerTime(SYSTEMTIME* serverTime, int* isUseTimezoneFlag, int* timeZone);
  uint32_t SetSurveyConfirmStatus(const char* surveyId, SYSTEMTIME* serverUtcTime, int* timeZone);
  uint32_t SetSurveyData(const char* surveyId, uint32_t point,
                         const std::vector<AnswerRecord>* bulkData, const char* dataUuid = nullptr);

 private:
  // The client, made on first use; null when none can be had.
  CServerCalls* Client();

  std::unique_ptr<CServerCalls> client_;
  [[maybe_unused]] uint32_t value_;  // kept as the agent's callers pass it; nothing reads it
};
