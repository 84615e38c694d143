// The agent's diagnostic log.
//
// One line per message in a rotating file "quorell.log" in the log folder:
//
//   2026-12-12 15:33:54.398 [8053:8053] 0 Quorell: [CQuorellApp::InitInstance] [CommandLine] ...
//   local time              pid  thread level tag  message
//
// A log call never fails the caller: when the folder is missing and cannot be made, or the file
// cannot be opened, messages go to standard error instead. Messages logged before
// InitializeSLog wait in memory (the first 256) and are written first when it runs; a program
// that logs only to standard error calls InitializeSLog with an empty folder, and one that
// keeps standard error for its own messages chooses with InitializeSLogTo.
//
// Thread safety: every function may be called from any thread at any time. Several processes
// may write the same file; lines stay whole because the file is opened for appending.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

// Levels used by the program.
inline constexpr int kLogNormal = 0;
inline constexpr int kLogDetail = 1;

// Starts logging into `logFolder` (created when missing). `registryKey` is the agent's registry
// key: its value "LogLevel" chooses what is written, ordinary lines only (0, or no value) or the
// detail lines too (1). Without a key every level is written. An empty folder leaves logging on
// standard error. Calling it again moves the log to the new folder.
void InitializeSLog(const std::string& registryKey, const std::string& logFolder);

// What goes to standard error besides the log file, for InitializeSLogTo.
enum class LogStderr {
  kWhenNoFile,  // everything, but only while the file cannot take it (InitializeSLog)
  kAlso,        // everything, beside the file
  kNever,       // nothing: while the file cannot take them, messages are dropped
};

// InitializeSLog, every level written, with a choice of what standard error gets, for a
// command-line tool whose own output is there. Returns true when messages go to the file; otherwise
// false and, when given, why not in `why` (kWhenNoFile also says so on standard error, the others
// leave that to the caller).
//
// A library that the program loads and that keeps a log of its own (the contents converter)
// follows the same choice: kAlso and kNever are left for it in the environment variable
// QUORELL_LOG_STDERR ("also", "never"), which LogStderrOfProcess reads. Set it before other
// threads run.
bool InitializeSLogTo(const std::string& logFolder, LogStderr toStderr, std::string* why = nullptr);

// The choice that the program made with InitializeSLogTo (QUORELL_LOG_STDERR); kWhenNoFile when
// it made none.
LogStderr LogStderrOfProcess();

// Writes one message. `format` is a printf format; control characters of the result (a line feed
// inside a forwarded command line, say) are written as \xNN so that one message stays one line.
void WriteLog(int level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Writes the start-up frame: a line of hyphens, "Survey Viewer Start (pid)", hyphens again.
void WriteStartupFrame();

// The path of the current log file, "" while logging goes to standard error.
std::string CurrentLogFile();

// Flushes and closes the log file; later messages go to standard error.
void ShutdownSLog();

// Every line reaches the file as soon as it is written, unless a LogBatch lives: then lines wait in
// the file's buffer (a few KiB; a full buffer is written) until the last batch on any thread
// ends. A pass over every record of the store, which logs a line per record, takes one: a write
// per line would cost more than the pass. A crash inside a batch loses at most the buffer.
class LogBatch {
 public:
  LogBatch();
  ~LogBatch();
  LogBatch(const LogBatch&) = delete;
  LogBatch& operator=(const LogBatch&) = delete;
};

// Bounds how often one kind of line is written: at most `burst` lines per `window`; the rest are
// counted and their number is reported with the next line that may be written. A flood of
// refused messages then costs the log a few lines, not its whole history.
//
// Thread safety: Allow() may be called from any thread.
class LogLimiter {
 public:
  LogLimiter(int burst, std::chrono::milliseconds window) : burst_(burst), window_(window) {}

  // True when a line may be written now. `*heldBack` receives how many lines were held back
  // since the last one written (0 usually); a false call is one of them.
  bool Allow(uint64_t* heldBack) EXCLUDES(mutex_);

 private:
  platform::Mutex mutex_;
  const int burst_;
  const std::chrono::milliseconds window_;
  std::chrono::steady_clock::time_point windowStart_ GUARDED_BY(mutex_){};
  int written_ GUARDED_BY(mutex_) = 0;
  uint64_t heldBack_ GUARDED_BY(mutex_) = 0;
};
