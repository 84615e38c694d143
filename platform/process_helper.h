// Starting programs and opening addresses through the desktop, and the privilege routines.
//
// ExecuteWithVerb starts `file` with `parameters` for the verb "open" (the only verb Linux has):
//   - an address that begins with "http://" or "https://" goes to the desktop's default handler
//     (g_app_info_launch_default_for_uri) and is never looked up on disk;
//   - any other `file` must exist; it is started with posix_spawn, `parameters` split into
//     arguments with shell quoting rules but no shell (so nothing in them is ever run as a
//     command), and waited for as asked.
//
// Error codes handed out (Windows codes, since the callers' logs and tests speak them):
//   0    the program ended (its exit code is given out), the wait timed out with time-out 0, or
//        an address was handed to the default handler
//   2    `file` is null, empty or does not exist
//   17   nothing happened yet (the initial value)
//   33   the wait itself failed
//   46   the wait timed out with a non-zero time-out
//   50   a verb other than "open"
//   102  the extra event fired before the program ended
//   other: the errno of the failed start
//
// Thread safety: no state is kept between calls; any thread may call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// A manual-reset event that a waiter can watch together with a process (the "extra event" of
// ExecuteWithVerb). Safe to Set from any thread.
class Event {
 public:
  static std::unique_ptr<Event> Create();  // null on failure (logged)
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  int NativeHandle() const { return fd_; }  // for the platform's own waits

 private:
  explicit Event(int fd) : fd_(fd) {}
  int fd_;
};

inline constexpr uint32_t kInfiniteWait = 0xFFFFFFFF;

}  // namespace platform

namespace commonlib::processhelper {

class ProcessHelper {
 public:
  // Splits `file` and `parameters` for the start. False (and logged) when `file` is null, empty,
  // or neither an http(s) address nor an existing path.
  static bool ValidCmdLine(const char* file, const char* parameters, std::string* outFile,
                           std::string* outParameters);

  // See the top of this file. `ownerWindow` and `hidden` have no meaning for a Linux program and
  // are accepted for the callers' sake. Returns whether the start succeeded.
  static bool ExecuteWithVerb(const char* file, const char* parameters, const char* verb,
                              uint32_t timeoutMs, void* ownerWindow, bool hidden,
                              uint32_t* exitCode = nullptr, uint32_t* processId = nullptr,
                              uint32_t* errorCode = nullptr,
                              const platform::Event* extraEvent = nullptr);

  // ExecuteWithVerb with the verb "open".
  static bool Execute(const char* file, const char* parameters, uint32_t timeoutMs,
                      void* ownerWindow, bool hidden, uint32_t* exitCode = nullptr,
                      uint32_t* processId = nullptr, uint32_t* errorCode = nullptr,
                      const platform::Event* extraEvent = nullptr);

  // Replaces the desktop's default handler for addresses (tests only; null restores it). The
  // function returns true when the handler took the address.
  static void SetUriLauncherForTesting(std::function<bool(const std::string&)> launcher);
};

// Linux processes have no privilege to switch on in their own token: both log that at level 1
// and return 0, so start-up keeps its step.
uint32_t SetPrivilege(void* token, const char* privilegeName, bool enable);
uint32_t EnableDebugPrivilege();

}  // namespace commonlib::processhelper
