// User sessions and processes.
//
// Sessions come from systemd-logind (sd-login): numeric session ids, the active session being
// the first session in logind's list whose state is "active". A session id that is not a plain
// number (a greeter's "c1") is never taken as the active one. 0 means "no session". A process
// that logind places in no session (the agent's service started it outside the session's scope)
// takes its own session from XDG_SESSION_ID, which the service passes with the session's
// environment.
//
// Tests that need several sessions on one machine use a session table they control: when the
// platform root is redirected and <root>/etc/tarvik/sessions.ini exists, it replaces logind:
//
//   [sessions]
//   # session ids in enumeration order
//   list=3;5
//   # the active one (absent or 0: none)
//   active=5
//
// and a process's session is the value of QUORELL_TEST_SESSION_ID in its environment
// (/proc/<pid>/environ), so a test gives each process it starts a session of its own.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct SessionInfo {
  uint32_t id;
  bool active;
};

// Where sessions come from.
class SessionProvider {
 public:
  virtual ~SessionProvider() = default;
  // The sessions in enumeration order; false when they cannot be enumerated (errno-style code
  // in `*error`).
  virtual bool ListSessions(std::vector<SessionInfo>* sessions, int* error) const = 0;
  // The session of a process; false when it has none or cannot be read.
  virtual bool SessionOfProcess(uint32_t pid, uint32_t* sessionId) const = 0;
};

// logind, or the test table when the platform root provides one. Owned by the process.
const SessionProvider& DefaultSessionProvider();

std::unique_ptr<SessionProvider> NewLogindSessionProvider();
std::unique_ptr<SessionProvider> NewTableSessionProvider(std::string tableFile);

}  // namespace platform

namespace commonlib {

class SessionProcess {
 public:
  // The id of the first active session. False, `*sessionId` untouched, when none is active or
  // the sessions cannot be enumerated. Logs as the agent's helper does.
  static bool GetActiveSessionId(uint32_t* sessionId);
  static bool GetActiveSessionId(const platform::SessionProvider& provider, uint32_t* sessionId);

  // The session of `pid` (0 for this process).
  static bool ProcessIdToSessionId(uint32_t pid, uint32_t* sessionId);
};

}  // namespace commonlib
