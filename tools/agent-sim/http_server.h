// agent-sim's HTTP server on 127.0.0.1: the agent's local API as the viewer calls it, with the
// checks the agent makes on every caller, the faults in force, and a few calls of its own.
//
//   POST /server/<action path>   an envelope for the management server (server_api.h)
//   POST /agent/metadatas        the agent's metadata
//   GET  /                       an HTML page of what was received, on the pipes too
//   GET  /results                the same as JSON (RecordStore::Received)
//   POST /admin/fault            {"faults": [FAULT, ...], "append": false}: the faults in force
//   POST /admin/reset            forgets the faults and everything received, on the pipes too
//
// Every API call must carry "Authorization: Basic <base64 of KRT_CLIENT:<pid>>" and
// "X-Tarvik-Security-Library: onzfhxl1" (else 401) and a Content-Type beginning with
// "application/json" (else 400). A path the agent does not serve answers 404; an envelope that
// fails its checks 400 with {"error_code": "MUV-40000", "message": ...}. Every API request is
// recorded, accepted or rejected, and logged.
//
// Thread safety: Bind() comes first, then Run() on one thread (it serves on a pool of its own);
// Stop() may be called from any thread.
#pragma once

#include <memory>
#include <string>

#include "tools/agent-sim/faults.h"
#include "tools/agent-sim/record_store.h"
#include "tools/agent-sim/server_api.h"

namespace agent_sim {

inline constexpr char kSecurityLibraryTag[] = "onzfhxl1";

class SimServer {
 public:
  SimServer(ServerSettings settings, RecordStore* store, FaultSet* faults);
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // Binds 127.0.0.1:`port` (0: a free port). The port bound, or -1 with `error` set.
  int Bind(int port, std::string* error);

  // Serves until Stop(). False when serving failed.
  bool Run();

  // Makes Run() return: answers held back by a fault (slow, hang) end at once. Returns when
  // Run() has returned, or at once when Run() has not been called.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace agent_sim
