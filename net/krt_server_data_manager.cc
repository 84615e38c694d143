/*
 * Forwards each server request to a CServerCalls client and turns a missing client into
 * kProxyErrNoConnection. One constructor leaves client_ empty and the other fills it. Every public
 * method goes through Client() first, so the client is made by the first request that needs it.
 */
#include "net/krt_server_data_manager.h"

#include "net/server_errors.h"

CKRTServerDataManager::CKRTServerDataManager(uint32_t value) : value_(value) {}

CKRTServerDataManager::CKRTServerDataManager(uint32_t value, std::unique_ptr<CServerCalls> client)
    : client_(std::move(client)), value_(value) {}

CKRTServerDataManager::~CKRTServerDataManager() {
  // Resetting client_ here destroys the client before the rest of the manager is torn down.
  client_.reset();
}

CServerCalls* CKRTServerDataManager::Client() {
  // If NewServerCalls gives null, client_ stays empty, so each later call tries to make the client
  // again.
  if (!client_) client_ = NewServerCalls();
  return client_.get();
}

uint32_t CKRTServerDataManager::GetServerTime(SYSTEMTIME* serverTime, int* isUseTimezoneFlag,
                                              int* timeZone) {
  CServerCalls* client = Client();
  return client ? client->GetServerTime(serverTime, isUseTimezoneFlag, timeZone)
                : kProxyErrNoConnection;
}

uint32_t CKRTServerDataManager::SetSurveyConfirmStatus(const char* surveyId,
                                                       SYSTEMTIME* serverUtcTime, int* timeZone) {
  CServerCalls* client = Client();
  return client ? client->SetSurveyConfirmStatus(surveyId, serverUtcTime, timeZone)
                : kProxyErrNoConnection;
}

uint32_t CKRTServerDataManager::SetSurveyData(const char* surveyId, uint32_t point,
                                              const std::vector<AnswerRecord>* bulkData,
                                              const char* dataUuid) {
  CServerCalls* client = Client();
  return client ? client->SetSurveyData(surveyId, point, bulkData, dataUuid)
                : kProxyErrNoConnection;
}
