#include "platform/process_helper.h"

#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/mutex.h"
#include "platform/trust.h"

namespace platform {

std::unique_ptr<Event> Event::Create() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    WriteLog(kLogNormal, "Quorell", "[%s] eventfd failed: %s", "platform::Event::Create",
             std::strerror(errno));
    return nullptr;
  }
  return std::unique_ptr<Event>(new Event(fd));
}

Event::~Event() {
  ::close(fd_);
}

// The counter only grows while set; a write that would overflow it finds the event set already.
void Event::Set() {
  const uint64_t one = 1;
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// One read takes the whole counter back to zero.
void Event::Reset() {
  uint64_t value;
  while (::read(fd_, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

bool Event::IsSet() const {
  pollfd watch{fd_, POLLIN, 0};
  return ::poll(&watch, 1, 0) == 1 && (watch.revents & POLLIN) != 0;
}

}  // namespace platform

namespace commonlib::processhelper {
namespace {

using Clock = std::chrono::steady_clock;
using UriLauncher = std::function<bool(const std::string&)>;

constexpr char kTag[] = "[ProcessHelper]";
constexpr char kValidCmdLine[] = "commonlib::processhelper::ProcessHelper::ValidCmdLine";
constexpr char kExecute[] = "commonlib::processhelper::ProcessHelper::ExecuteWithVerb";

constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorNothingYet = 17;
constexpr uint32_t kErrorWaitFailed = 33;
constexpr uint32_t kErrorTimedOut = 46;
constexpr uint32_t kErrorNotSupported = 50;
constexpr uint32_t kErrorEventFired = 102;

// How often the wait looks at a child that has no pidfd.
constexpr int kFallbackPollMs = 10;

struct LauncherSlot {
  platform::Mutex mutex;
  UriLauncher launcher GUARDED_BY(mutex);
};

LauncherSlot& Launcher() {
  static LauncherSlot* slot = new LauncherSlot;  // never destroyed: threads may launch at exit
  return *slot;
}

bool IsUrl(std::string_view file) {
  for (const std::string_view scheme :
       {std::string_view("http://"), std::string_view("https://")}) {
    if (file.size() >= scheme.size() &&
        ::strncasecmp(file.data(), scheme.data(), scheme.size()) == 0) {
      return true;
    }
  }
  return false;
}

// Asks the desktop portal of the user's session to open `uri`. The handler then starts as a
// process of the user's own session, with the user's own groups; 0, or an errno.
int OpenUriThroughPortal(const std::string& uri) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GVariant* reply = nullptr;
  if (bus) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.OpenURI", "OpenURI",
        g_variant_new("(ssa{sv})", "", uri.c_str(), &options), G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    g_object_unref(bus);
  }
  if (reply) {
    g_variant_unref(reply);
    return 0;
  }
  WriteLog(kLogNormal, kTag, "[%s][error] the desktop portal did not take the address: %s",
           kExecute, error ? error->message : "unknown error");
  if (error) g_error_free(error);
  return ENOTSUP;
}

// Hands `uri` to the desktop's default handler; 0, or an errno when nothing took it. A viewer
// with the agent's group never starts the handler as its own child, which would carry the group
// (and with it the store) into the browser: the session's portal starts it for the user.
int OpenUri(const std::string& uri) {
  UriLauncher launcher;
  {
    LauncherSlot& slot = Launcher();
    platform::MutexLock lock(&slot.mutex);
    launcher = slot.launcher;
  }
  if (launcher) return launcher(uri) ? 0 : EIO;
  if (platform::CarriesAgentGroup()) return OpenUriThroughPortal(uri);

  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return 0;
  int code = EIO;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) code = ENOENT;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)) code = ENOTSUP;
  WriteLog(kLogNormal, kTag, "[%s][error] no handler took the address: %s", kExecute,
           error ? error->message : "unknown error");
  if (error) g_error_free(error);
  return code;
}

// Starts `file` with `parameters` split as a shell would split them, without a shell. 0, or the
// errno of the failure.
int Spawn(const std::string& file, const std::string& parameters, pid_t* pid) {
  gchar** arguments = nullptr;
  GError* error = nullptr;
  if (!parameters.empty() && !g_shell_parse_argv(parameters.c_str(), nullptr, &arguments, &error)) {
    // Blank parameters are no arguments; anything else unparsable (an open quote) is refused.
    const bool blank = g_error_matches(error, G_SHELL_ERROR, G_SHELL_ERROR_EMPTY_STRING);
    if (!blank) {
      WriteLog(kLogNormal, kTag, "[%s][error] cannot split the parameters: %s", kExecute,
               error->message);
    }
    g_error_free(error);
    if (!blank) return EINVAL;
  }
  std::vector<char*> argv{const_cast<char*>(file.c_str())};
  for (gchar** argument = arguments; argument && *argument; ++argument)
    argv.push_back(*argument);
  argv.push_back(nullptr);

  // The program starts with no blocked signal and SIGPIPE at its default, whatever this process
  // did to them.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t noSignals, defaultSignals;
  sigemptyset(&noSignals);
  sigemptyset(&defaultSignals);
  sigaddset(&defaultSignals, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &noSignals);
  posix_spawnattr_setsigdefault(&attributes, &defaultSignals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // It gets standard input, output and error and no other descriptor of this process: none of
  // its connections (to the agent, its display) or files held open lives on in the program.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const int result = ::posix_spawn(pid, file.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  g_strfreev(arguments);
  return result;
}

enum class WaitOutcome { kEnded, kEventFired, kTimedOut, kFailed };

// Milliseconds to the deadline for poll(): -1 with no deadline, rounded up so that the wait never
// ends early.
int PollBudget(bool forever, Clock::time_point deadline) {
  if (forever) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

// Waits for the child to end or `extraEvent` to fire, whichever comes first. A child that ended
// is reaped, its wait status in `*status`.
WaitOutcome WaitForChild(pid_t pid, uint32_t timeoutMs, const platform::Event* extraEvent,
                         int* status) {
  const bool forever = timeoutMs == platform::kInfiniteWait;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Without a pidfd (an old kernel, a sandbox) the loop polls the child with waitpid instead.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // poll() skips negative descriptors, so a missing pidfd or event needs no special case.
  pollfd watches[2] = {{pidfd, POLLIN, 0},
                       {extraEvent ? extraEvent->NativeHandle() : -1, POLLIN, 0}};
  WaitOutcome outcome = WaitOutcome::kFailed;
  int failure = 0;
  while (true) {
    if (pidfd < 0) {
      const pid_t done = ::waitpid(pid, status, WNOHANG);
      if (done == pid) {
        outcome = WaitOutcome::kEnded;
        break;
      }
      if (done < 0 && errno != EINTR) {
        failure = errno;
        outcome = WaitOutcome::kFailed;
        break;
      }
    }
    int budget = PollBudget(forever, deadline);
    if (pidfd < 0 && (budget < 0 || budget > kFallbackPollMs)) budget = kFallbackPollMs;
    if (::poll(watches, 2, budget) < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      outcome = WaitOutcome::kFailed;
      break;
    }
    if (watches[0].revents != 0) {
      pid_t done;
      while ((done = ::waitpid(pid, status, 0)) < 0 && errno == EINTR) {
      }
      failure = done < 0 ? errno : 0;
      outcome = done < 0 ? WaitOutcome::kFailed : WaitOutcome::kEnded;
      break;
    }
    if (watches[1].revents != 0) {
      outcome = WaitOutcome::kEventFired;
      break;
    }
    if (!forever && Clock::now() >= deadline) {
      outcome = WaitOutcome::kTimedOut;
      break;
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  if (outcome == WaitOutcome::kFailed) {
    WriteLog(kLogNormal, kTag, "[%s][error] wait fail [err: %d]", kExecute, failure);
  }
  return outcome;
}

// A child still running when the caller stops waiting is reaped when it ends, so that it does
// not stay a zombie.
void ReapLater(pid_t pid) {
  try {
    std::thread([pid] {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error& e) {
    WriteLog(kLogNormal, kTag, "[%s][error] cannot start the reaper of process %d: %s", kExecute,
             static_cast<int>(pid), e.what());
  }
}

uint32_t ExitCodeOf(int status) {
  if (WIFSIGNALED(status)) return 128 + static_cast<uint32_t>(WTERMSIG(status));
  return static_cast<uint32_t>(WEXITSTATUS(status));
}

void LogStartFailure(int error, const char* verb, const std::string& file,
                     const std::string& parameters) {
  WriteLog(kLogNormal, kTag, "[%s][error] ShellExecuteEx fail [err: %d]", kExecute, error);
  WriteLog(kLogNormal, kTag, "[%s][error] ShellExecuteEx fail [lpVerb: %s]", kExecute,
           verb ? verb : "(null)");
  WriteLog(kLogNormal, kTag, "[%s][error] ShellExecuteEx fail [lpFile: %s]", kExecute,
           file.c_str());
  WriteLog(kLogNormal, kTag, "[%s][error] ShellExecuteEx fail [lpParameters: %s]", kExecute,
           parameters.c_str());
}

// ExecuteWithVerb but for the error code, which goes to `*error`.
bool Run(const char* file, const char* parameters, const char* verb, uint32_t timeoutMs,
         uint32_t* exitCode, uint32_t* processId, const platform::Event* extraEvent,
         uint32_t* error) {
  std::string target, arguments;
  if (!ProcessHelper::ValidCmdLine(file, parameters, &target, &arguments)) {
    *error = kErrorFileNotFound;
    return false;
  }
  if (verb && ::strcasecmp(verb, "open") != 0) {
    WriteLog(kLogNormal, kTag, "[%s][error] verb is not supported [lpVerb: %s]", kExecute, verb);
    *error = kErrorNotSupported;
    return false;
  }

  if (IsUrl(target)) {
    const int failure = OpenUri(target);
    if (failure != 0) {
      LogStartFailure(failure, verb, target, arguments);
      *error = static_cast<uint32_t>(failure);
      return false;
    }
    *error = 0;  // handed over: there is no process to wait for
    return true;
  }

  pid_t pid = 0;
  const int failure = Spawn(target, arguments, &pid);
  if (failure != 0) {
    LogStartFailure(failure, verb, target, arguments);
    *error = static_cast<uint32_t>(failure);
    return false;
  }
  if (processId) *processId = static_cast<uint32_t>(pid);

  int status = 0;
  switch (WaitForChild(pid, timeoutMs, extraEvent, &status)) {
    case WaitOutcome::kEnded:
      *error = 0;
      if (exitCode) *exitCode = ExitCodeOf(status);
      return true;
    case WaitOutcome::kEventFired:
      *error = kErrorEventFired;
      break;
    case WaitOutcome::kTimedOut:
      *error = timeoutMs != 0 ? kErrorTimedOut : 0;
      break;
    case WaitOutcome::kFailed:
      *error = kErrorWaitFailed;
      break;
  }
  ReapLater(pid);
  return true;
}

}  // namespace

bool ProcessHelper::ValidCmdLine(const char* file, const char* parameters, std::string* outFile,
                                 std::string* outParameters) {
  if (!file) {
    WriteLog(kLogNormal, kTag, "[%s][error] process path is NULL", kValidCmdLine);
    return false;
  }
  if (*file == '\0') {
    WriteLog(kLogNormal, kTag, "[%s][error] process path length is zero.", kValidCmdLine);
    return false;
  }
  if (IsUrl(file)) {
    WriteLog(kLogNormal, kTag, "[%s][info] Url path [%s]", kValidCmdLine, file);
  } else if (!platform::PathExists(file)) {
    WriteLog(kLogNormal, kTag, "[%s][error] process path is not exists [%s]", kValidCmdLine, file);
    return false;
  }
  if (outFile) *outFile = file;
  if (outParameters) *outParameters = parameters ? parameters : "";
  return true;
}

bool ProcessHelper::ExecuteWithVerb(const char* file, const char* parameters, const char* verb,
                                    uint32_t timeoutMs, void* /*ownerWindow*/, bool /*hidden*/,
                                    uint32_t* exitCode, uint32_t* processId, uint32_t* errorCode,
                                    const platform::Event* extraEvent) {
  uint32_t error = kErrorNothingYet;
  const bool started =
      Run(file, parameters, verb, timeoutMs, exitCode, processId, extraEvent, &error);
  if (errorCode) *errorCode = error;
  return started;
}

bool ProcessHelper::Execute(const char* file, const char* parameters, uint32_t timeoutMs,
                            void* ownerWindow, bool hidden, uint32_t* exitCode, uint32_t* processId,
                            uint32_t* errorCode, const platform::Event* extraEvent) {
  return ExecuteWithVerb(file, parameters, "open", timeoutMs, ownerWindow, hidden, exitCode,
                         processId, errorCode, extraEvent);
}

void ProcessHelper::SetUriLauncherForTesting(std::function<bool(const std::string&)> launcher) {
  LauncherSlot& slot = Launcher();
  platform::MutexLock lock(&slot.mutex);
  slot.launcher = std::move(launcher);
}

uint32_t SetPrivilege(void* /*token*/, const char* privilegeName, bool /*enable*/) {
  WriteLog(kLogDetail, "Quorell", "[%s] no privilege to switch on for a Linux process (%s)",
           "commonlib::processhelper::SetPrivilege", privilegeName ? privilegeName : "(null)");
  return 0;
}

uint32_t EnableDebugPrivilege() {
  WriteLog(kLogDetail, "Quorell", "[%s] no privilege to switch on for a Linux process (%s)",
           "commonlib::processhelper::EnableDebugPrivilege", "SeDebugPrivilege");
  return 0;
}

}  // namespace commonlib::processhelper
