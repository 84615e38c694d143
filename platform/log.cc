#include "platform/log.h"

#include <pthread.h>
#include <spdlog/details/fmt_helper.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/file_util.h"
#include "platform/mutex.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

constexpr char kLogFileName[] = "quorell.log";
constexpr size_t kRotateBytes = 8u << 20;
constexpr size_t kRotateFiles = 3;
// Where a program's choice of standard error waits for the libraries it loads.
constexpr char kLogStderrVariable[] = "QUORELL_LOG_STDERR";

// Messages logged before InitializeSLog wait here (the first kMaxPending of them) and are
// written first when logging starts, so the steps that run before it still reach the file.
constexpr size_t kMaxPending = 256;

// The registry value under the agent's key that chooses the highest level written.
constexpr char kLogLevelValue[] = "LogLevel";

struct PendingLine {
  int level;
  std::string text;
};

struct LogState {
  platform::Mutex mutex;
  bool initialized GUARDED_BY(mutex) = false;
  std::vector<PendingLine> pending GUARDED_BY(mutex);
  // The logger is swapped under the mutex; a line is emitted through a copy of the pointer taken
  // under it (spdlog's loggers and sinks are safe for concurrent use).
  std::shared_ptr<spdlog::logger> logger GUARDED_BY(mutex);
  std::string file GUARDED_BY(mutex);
  int maxLevel GUARDED_BY(mutex) = kLogDetail;
  int batches GUARDED_BY(mutex) = 0;  // LogBatch objects alive, on every thread
};

LogState& State() {
  static LogState* state = new LogState;  // never destroyed: threads may log during exit
  return *state;
}

// The process id of a line, kept instead of asked of the kernel for every line, and taken again
// in the child of a fork.
int ProcessId() {
  static std::atomic<int> pid = [] {
    ::pthread_atfork(nullptr, nullptr, [] { pid.store(0, std::memory_order_relaxed); });
    return 0;
  }();
  int known = pid.load(std::memory_order_relaxed);
  if (known == 0) {
    known = static_cast<int>(::getpid());
    pid.store(known, std::memory_order_relaxed);
  }
  return known;
}

// A line as "2026-12-13 21:56:18.350 [pid:tid] message": the same line that the pattern
// "%Y-%m-%d %H:%M:%S.%e [%P:%t] %v" gives, made by hand. The pattern's formatter takes several
// times as long, and a pass over a large store logs tens of thousands of lines. Each sink has its
// own copy and calls it under its lock.
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    using std::chrono::duration_cast;
    const auto sinceEpoch = msg.time.time_since_epoch();
    const auto second = duration_cast<std::chrono::seconds>(sinceEpoch);
    if (second != second_ || headLength_ == 0) {
      const time_t time = static_cast<time_t>(second.count());
      std::tm fields{};
      localtime_r(&time, &fields);
      const int length = std::snprintf(head_, sizeof head_, "%04d-%02d-%02d %02d:%02d:%02d.",
                                       fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                                       fields.tm_hour, fields.tm_min, fields.tm_sec);
      headLength_ = length > 0 ? std::min(static_cast<size_t>(length), sizeof head_ - 1) : 0;
      second_ = second;
    }
    dest.append(head_, head_ + headLength_);
    const auto millis =
        static_cast<int>(duration_cast<std::chrono::milliseconds>(sinceEpoch - second).count());
    const char digits[] = {static_cast<char>('0' + millis / 100),
                           static_cast<char>('0' + millis / 10 % 10),
                           static_cast<char>('0' + millis % 10), ' ', '['};
    dest.append(digits, digits + sizeof digits);
    spdlog::details::fmt_helper::append_int(ProcessId(), dest);
    dest.push_back(':');
    spdlog::details::fmt_helper::append_int(msg.thread_id, dest);
    dest.push_back(']');
    dest.push_back(' ');
    dest.append(msg.payload.begin(), msg.payload.end());
    dest.push_back('\n');
  }
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<LineFormatter>();
  }

 private:
  std::chrono::seconds second_{0};
  char head_[64] = {};
  size_t headLength_ = 0;
};

void SetLineFormat(spdlog::logger& logger) {
  logger.set_formatter(std::make_unique<LineFormatter>());
}

// Lines reach the file at once unless a LogBatch holds them (the logger then flushes on every
// line); the buffer of a batch is large, so that a pass logging thousands of lines writes them
// in a few calls.
spdlog::file_event_handlers FileBuffering() {
  // The C library takes a buffer's size only with the buffer. The sink keeps the handlers, and
  // with them the buffer, until after it has closed its file for the last time.
  auto buffer = std::make_shared<std::vector<char>>(64u << 10);
  spdlog::file_event_handlers handlers;
  handlers.after_open = [buffer](const spdlog::filename_t&, std::FILE* file) {
    std::setvbuf(file, buffer->data(), _IOFBF, buffer->size());
  };
  return handlers;
}

std::shared_ptr<spdlog::logger> MakeStderrLogger() {
  auto logger = std::make_shared<spdlog::logger>("quorell",
                                                 std::make_shared<spdlog::sinks::stderr_sink_mt>());
  SetLineFormat(*logger);
  return logger;
}

void Emit(spdlog::logger& logger, const std::string& line) {
  try {
    logger.log(spdlog::level::info, spdlog::string_view_t(line));  // no format to apply
  } catch (...) {
    // A log call never fails its caller.
  }
}

// Control characters would split a message over lines or rewrite the terminal that shows it.
// Appends `text` to `out` with them escaped.
void AppendEscaped(const char* text, size_t length, std::string* line) {
  std::string& out = *line;
  auto isControl = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7F;
  };
  // Most messages have none: they are appended whole. The count goes over the whole text without
  // a branch per character, which the compiler turns into vector code.
  size_t controls = 0;
  for (size_t i = 0; i < length; ++i)
    controls += isControl(text[i]) ? 1 : 0;
  if (controls == 0) {
    out.append(text, length);
    return;
  }
  out.reserve(out.size() + length);
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t') {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    } else if (c == 0x7F) {
      out += "\\x7F";
    } else {
      out += static_cast<char>(c);
    }
  }
}

// Starts logging into `logFolder` with lines up to `maxLevel` written (see InitializeSLogTo).
bool StartLog(const std::string& logFolder, LogStderr toStderr, int maxLevel, std::string* why) {
  // Written only when it changes: another thread may read the environment.
  if (toStderr != LogStderr::kWhenNoFile && LogStderrOfProcess() != toStderr)
    ::setenv(kLogStderrVariable, toStderr == LogStderr::kAlso ? "also" : "never", 1);
  {
    // What is logged while the log moves (making its folder may fail, and says so) waits, and
    // goes where the log goes.
    LogState& state = State();
    platform::MutexLock lock(&state.mutex);
    state.initialized = false;
  }
  std::shared_ptr<spdlog::logger> logger;
  std::string file;
  std::string failure;
  if (logFolder.empty()) {
    failure = "no log folder";
  } else if (!platform::CreateDirectoryTree(logFolder)) {
    failure = "cannot make the folder " + logFolder;
  } else {
    file = platform::JoinPath(logFolder, kLogFileName);
    try {
      std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
          file, kRotateBytes, kRotateFiles, false, FileBuffering())};
      if (toStderr == LogStderr::kAlso)
        sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
      logger = std::make_shared<spdlog::logger>("quorell", sinks.begin(), sinks.end());
      SetLineFormat(*logger);
    } catch (const spdlog::spdlog_ex& e) {
      failure = "cannot open the log " + file + ": " + e.what();
      if (toStderr == LogStderr::kWhenNoFile)
        std::fprintf(stderr, "quorell: %s\n", failure.c_str());
      logger.reset();
      file.clear();
    }
  }
  if (!logger) {
    if (toStderr == LogStderr::kNever) {
      logger = std::make_shared<spdlog::logger>("quorell");  // no sink: every message is dropped
    } else {
      logger = MakeStderrLogger();
    }
  }
  if (why) *why = failure;
  LogState& state = State();
  platform::MutexLock lock(&state.mutex);
  logger->flush_on(state.batches > 0 ? spdlog::level::off : spdlog::level::trace);
  for (const PendingLine& line : state.pending) {
    if (line.level <= maxLevel) Emit(*logger, line.text);
  }
  state.pending.clear();
  state.pending.shrink_to_fit();
  state.initialized = true;
  state.maxLevel = maxLevel;
  state.logger = std::move(logger);
  state.file = file;
  return !file.empty();
}

}  // namespace

void InitializeSLog(const std::string& registryKey, const std::string& logFolder) {
  // The agent's key says how much is written: ordinary lines only, unless an administrator asks
  // for the detail lines too.
  int maxLevel = kLogDetail;
  if (!registryKey.empty()) {
    std::string value;
    const bool detail = platform::RegReadString(platform::RegistryHive::kLocalMachine, registryKey,
                                                kLogLevelValue, &value) &&
                        platform::AtoI(value) >= kLogDetail;
    maxLevel = detail ? kLogDetail : kLogNormal;
  }
  StartLog(logFolder, LogStderr::kWhenNoFile, maxLevel, nullptr);
}

bool InitializeSLogTo(const std::string& logFolder, LogStderr toStderr, std::string* why) {
  return StartLog(logFolder, toStderr, kLogDetail, why);
}

LogStderr LogStderrOfProcess() {
  const char* value = std::getenv(kLogStderrVariable);
  const std::string_view choice = value ? value : "";
  if (choice == "also") return LogStderr::kAlso;
  if (choice == "never") return LogStderr::kNever;
  return LogStderr::kWhenNoFile;
}

void WriteLog(int level, const char* tag, const char* format, ...) {
  std::shared_ptr<spdlog::logger> logger;
  {
    // A message of a level that is not written, or one that would not fit the waiting list before
    // logging starts, is not even formatted.
    LogState& state = State();
    platform::MutexLock lock(&state.mutex);
    if (state.initialized ? level > state.maxLevel : state.pending.size() >= kMaxPending) return;
    if (state.initialized) logger = state.logger;
  }
  char stackBuffer[1024];
  std::string heapBuffer;
  const char* text = stackBuffer;

  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(stackBuffer, sizeof stackBuffer, format, args);
  va_end(args);
  if (length >= static_cast<int>(sizeof stackBuffer)) {
    heapBuffer.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(heapBuffer.data(), heapBuffer.size(), format, copy);
    text = heapBuffer.data();
  }
  va_end(copy);
  if (length < 0) {
    text = format;
    length = static_cast<int>(std::char_traits<char>::length(format));
  }

  // Each thread makes its lines in one buffer of its own, which grows once to their size.
  thread_local std::string line;
  line.assign(std::to_string(level));
  line += ' ';
  line += tag ? tag : "";
  line += ": ";
  AppendEscaped(text, static_cast<size_t>(length), &line);

  if (!logger) {
    LogState& state = State();
    platform::MutexLock lock(&state.mutex);
    if (!state.initialized) {
      if (state.pending.size() < kMaxPending) state.pending.push_back({level, line});
      return;
    }
    logger = state.logger;  // logging started meanwhile
  }
  Emit(*logger, line);
}

void WriteStartupFrame() {
  static const std::string hyphens(67, '-');
  WriteLog(kLogNormal, "Quorell", "[%s] %s", "StartupLogout", hyphens.c_str());
  WriteLog(kLogNormal, "Quorell", "[%s] Survey Viewer Start (%d)", "StartupLogout",
           static_cast<int>(::getpid()));
  WriteLog(kLogNormal, "Quorell", "[%s] %s", "StartupLogout", hyphens.c_str());
}

std::string CurrentLogFile() {
  LogState& state = State();
  platform::MutexLock lock(&state.mutex);
  return state.file;
}

void ShutdownSLog() {
  LogState& state = State();
  platform::MutexLock lock(&state.mutex);
  if (state.logger) state.logger->flush();
  state.logger = MakeStderrLogger();
  state.file.clear();
}

LogBatch::LogBatch() {
  LogState& state = State();
  platform::MutexLock lock(&state.mutex);
  if (state.batches++ == 0 && state.logger) state.logger->flush_on(spdlog::level::off);
}

LogBatch::~LogBatch() {
  LogState& state = State();
  platform::MutexLock lock(&state.mutex);
  if (--state.batches > 0 || !state.logger) return;
  try {
    state.logger->flush();
  } catch (...) {
    // A log call never fails its caller.
  }
  state.logger->flush_on(spdlog::level::trace);
}

bool LogLimiter::Allow(uint64_t* heldBack) {
  const auto now = std::chrono::steady_clock::now();
  platform::MutexLock lock(&mutex_);
  if (written_ == 0 || now - windowStart_ >= window_) {
    windowStart_ = now;
    written_ = 0;
  }
  if (written_ >= burst_) {
    ++heldBack_;
    *heldBack = 0;
    return false;
  }
  ++written_;
  *heldBack = heldBack_;
  heldBack_ = 0;
  return true;
}
