// CServerCalls: the server operations the rest of the viewer asks for, and where a client for
// them comes from.
//
// The server client (CKRTNewInterfaceServerData, its HTTP proxy over libcurl, its JSON over
// cpprest) implements this interface; CKRTServerDataManager and CSvyNet use nothing else of it.
// Nothing here names a type of libcurl or cpprest, so the program that holds the core never
// links them: it loads the client from the module libquorell-net.so on first use.
//
// Results are the server client's 32-bit codes, 0 for success (net/server_errors.h).
//
// Thread safety: one client serves one thread; NewServerCalls may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "net/system_time.h"
#include "store/svy_answer.h"

class CServerCalls {
 public:
  virtual ~CServerCalls() = default;

  // The server's current time in UTC; whether it uses a time zone, and the zone's offset.
  virtual uint32_t GetServerTime(SYSTEMTIME* serverTime, int* isUseTimezoneFlag, int* timeZone) = 0;
  // Reports that a survey was shown; the server's UTC time and offset come back.
  virtual uint32_t SetSurveyConfirmStatus(const char* surveyId, SYSTEMTIME* serverUtcTime,
                                          int* timeZone) = 0;
  // A survey's answers and score. `dataUuid` names the submission; every send of one submission
  // carries the same one. Null or "" makes a fresh one.
  virtual uint32_t SetSurveyData(const char* surveyId, uint32_t point,
                                 const std::vector<AnswerRecord>* bulkData,
                                 const char* dataUuid = nullptr) = 0;
};

// A new client for one caller, or null when there is none to be had: the module cannot be
// loaded (logged once per process). Defined twice, and a program links one of them:
//   - net/server_calls_module.cc, in the program `quorell`: the client of libquorell-net.so,
//     beside the program, loaded through the checked loader on the first call and never
//     unloaded;
//   - net/server_calls_linked.cc, in whatever links the client itself (the tests, the
//     benchmarks, the tools): the same client, linked in.
std::unique_ptr<CServerCalls> NewServerCalls();
// Loads the client's module now, if it is a module and not loaded yet, so that the first
// NewServerCalls finds it ready; any thread. Nothing where the client is linked in.
void PreloadServerCalls();

// The module's entry point: a new client, owned by the caller. The module exports it; where the
// client is linked in, it is an ordinary function.
extern "C" CServerCalls* QuorellCreateServerCalls();
