#include <glib.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <thread>

#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/root.h"
#include "platform/session.h"
#include "platform/text.h"

namespace platform {
namespace {

constexpr char kTableMachinePath[] = "/etc/tarvik/sessions.ini";
constexpr char kTableGroup[] = "sessions";
constexpr std::string_view kSessionVariable = "QUORELL_TEST_SESSION_ID=";
constexpr int kEnvironmentAttempts = 20;

std::string_view Trim(std::string_view text) {
  return platform::Trim(text, " \t");
}

// A session id as logind writes numbered sessions: decimal digits only, not 0, fitting 32 bits.
// Anything else ("c1", "", "-3", "4x") gives 0, which no session is.
uint32_t ParseSessionId(std::string_view text) {
  if (text.empty() || text.size() > 10) return 0;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value > UINT32_MAX ? 0 : static_cast<uint32_t>(value);
}

class LogindSessionProvider : public SessionProvider {
 public:
  bool ListSessions(std::vector<SessionInfo>* sessions, int* error) const override {
    sessions->clear();
    char** names = nullptr;
    const int count = sd_get_sessions(&names);
    if (count < 0) {
      *error = -count;
      return false;
    }
    for (int i = 0; i < count; ++i) {
      char* state = nullptr;
      // A session that closed since the enumeration has no state: it is listed, not active.
      const bool active =
          sd_session_get_state(names[i], &state) >= 0 && state && std::strcmp(state, "active") == 0;
      std::free(state);
      const uint32_t id = ParseSessionId(names[i]);
      sessions->push_back({id, active && id != 0});
      std::free(names[i]);
    }
    std::free(names);
    return true;
  }

  bool SessionOfProcess(uint32_t pid, uint32_t* sessionId) const override {
    char* name = nullptr;
    if (sd_pid_get_session(static_cast<pid_t>(pid), &name) >= 0) {
      const uint32_t id = ParseSessionId(name);
      std::free(name);
      if (id == 0) return false;
      *sessionId = id;
      return true;
    }
    // A process that a service started for a session may lie outside the session's scope; the
    // session's id then comes with the session's environment, as pam_systemd gives it.
    if (pid != static_cast<uint32_t>(::getpid())) return false;
    const char* variable = std::getenv("XDG_SESSION_ID");
    const uint32_t id = variable ? ParseSessionId(variable) : 0;
    if (id == 0) return false;
    *sessionId = id;
    return true;
  }
};

// The start-up environment of a process, NUL-separated. A process in the middle of its exec shows
// an empty one until the new program's stack is laid out, a short moment that a process just
// started by a test may still be in: an empty environment is looked at again a few times.
bool ReadEnvironment(uint32_t pid, std::string* variables) {
  const std::string path = "/proc/" + std::to_string(pid) + "/environ";
  for (int attempt = 0; attempt < kEnvironmentAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    variables->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!variables->empty()) break;
  }
  return true;
}

class TableSessionProvider : public SessionProvider {
 public:
  explicit TableSessionProvider(std::string tableFile) : tableFile_(std::move(tableFile)) {}

  bool ListSessions(std::vector<SessionInfo>* sessions, int* error) const override {
    sessions->clear();
    if (!PathExists(tableFile_)) {
      *error = ENOENT;
      return false;
    }
    GKeyFile* file = g_key_file_new();
    GError* loadError = nullptr;
    if (!g_key_file_load_from_file(file, tableFile_.c_str(), G_KEY_FILE_NONE, &loadError)) {
      WriteLog(kLogNormal, "Quorell", "[%s] cannot read %s: %s",
               "platform::TableSessionProvider::ListSessions", tableFile_.c_str(),
               loadError->message);
      g_error_free(loadError);
      g_key_file_free(file);
      *error = EINVAL;
      return false;
    }
    gchar* list = g_key_file_get_string(file, kTableGroup, "list", nullptr);
    gchar* active = g_key_file_get_string(file, kTableGroup, "active", nullptr);
    const uint32_t activeId = active ? ParseSessionId(Trim(active)) : 0;
    // "3;5": ids in enumeration order; empty pieces (a trailing ';') are no session.
    std::string_view rest = list ? list : "";
    while (!rest.empty()) {
      const size_t semicolon = rest.find(';');
      const std::string_view piece = Trim(rest.substr(0, semicolon));
      rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
      if (piece.empty()) continue;
      const uint32_t id = ParseSessionId(piece);
      sessions->push_back({id, id != 0 && id == activeId});
    }
    g_free(active);
    g_free(list);
    g_key_file_free(file);
    return true;
  }

  // The session a test gave the process in its start-up environment.
  bool SessionOfProcess(uint32_t pid, uint32_t* sessionId) const override {
    std::string variables;
    if (!ReadEnvironment(pid, &variables)) return false;
    for (size_t start = 0; start < variables.size();) {
      size_t end = variables.find('\0', start);
      if (end == std::string::npos) end = variables.size();
      const std::string_view entry(variables.data() + start, end - start);
      if (entry.starts_with(kSessionVariable)) {
        const uint32_t id = ParseSessionId(entry.substr(kSessionVariable.size()));
        if (id == 0) return false;
        *sessionId = id;
        return true;
      }
      start = end + 1;
    }
    return false;
  }

 private:
  std::string tableFile_;
};

// Decides on every call, since tests move the platform root: the table when the redirected root
// has one, logind otherwise.
class DefaultProvider : public SessionProvider {
 public:
  bool ListSessions(std::vector<SessionInfo>* sessions, int* error) const override {
    std::string table;
    if (UseTable(&table)) return TableSessionProvider(table).ListSessions(sessions, error);
    return logind_.ListSessions(sessions, error);
  }

  bool SessionOfProcess(uint32_t pid, uint32_t* sessionId) const override {
    std::string table;
    if (UseTable(&table)) return TableSessionProvider(table).SessionOfProcess(pid, sessionId);
    return logind_.SessionOfProcess(pid, sessionId);
  }

 private:
  static bool UseTable(std::string* table) {
    if (!IsRootRedirected()) return false;
    *table = UnderRoot(kTableMachinePath);
    return PathExists(*table);
  }

  LogindSessionProvider logind_;
};

}  // namespace

const SessionProvider& DefaultSessionProvider() {
  static const DefaultProvider provider;
  return provider;
}

std::unique_ptr<SessionProvider> NewLogindSessionProvider() {
  return std::make_unique<LogindSessionProvider>();
}

std::unique_ptr<SessionProvider> NewTableSessionProvider(std::string tableFile) {
  return std::make_unique<TableSessionProvider>(std::move(tableFile));
}

}  // namespace platform

namespace commonlib {

bool SessionProcess::GetActiveSessionId(uint32_t* sessionId) {
  return GetActiveSessionId(platform::DefaultSessionProvider(), sessionId);
}

bool SessionProcess::GetActiveSessionId(const platform::SessionProvider& provider,
                                        uint32_t* sessionId) {
  static constexpr char kTag[] = "commonlib::SessionProcess::GetActiveSessionId";
  std::vector<platform::SessionInfo> sessions;
  int error = 0;
  if (!provider.ListSessions(&sessions, &error)) {
    WriteLog(kLogNormal, kTag, "[ERROR] WTSEnumerateSessions fail [err: %d]", error);
    return false;
  }
  const int count = static_cast<int>(sessions.size());
  WriteLog(kLogDetail, kTag, "[DEBUG] Total session count [%d]", count);
  for (const platform::SessionInfo& session : sessions) {
    // Id 0 stands for a session whose name is not a number, which is never the active one.
    if (!session.active || session.id == 0) continue;
    WriteLog(kLogDetail, kTag, "[DEBUG] WTSActive session Id [%d]", static_cast<int>(session.id));
    *sessionId = session.id;
    return true;
  }
  WriteLog(kLogNormal, kTag, "[INFO] There is no active session. Session count: [%d]", count);
  return false;
}

bool SessionProcess::ProcessIdToSessionId(uint32_t pid, uint32_t* sessionId) {
  if (pid == 0) pid = static_cast<uint32_t>(::getpid());
  return platform::DefaultSessionProvider().SessionOfProcess(pid, sessionId);
}

}  // namespace commonlib
