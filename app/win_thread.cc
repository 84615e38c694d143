/*
 * Runs a subclass's Run on its own thread and publishes the result. Main stores the exit code,
 * sets done_ under mutex_ and signals ended_, and Join waits on that signal before joining the
 * std::thread.
 */
#include "app/win_thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include "platform/log.h"

CWinThread::~CWinThread() {
  if (thread_.joinable()) thread_.join();
}

bool CWinThread::CreateThread() {
  if (thread_.joinable()) return false;
  try {
    thread_ = std::thread([this] { Main(); });
  } catch (const std::system_error& error) {
    WriteLog(kLogNormal, "Quorell", "[%s] a thread cannot be started: %s",
             "CWinThread::CreateThread", error.what());
    return false;
  }
  started_ = true;
  return true;
}

void CWinThread::Main() {
  // Below normal: on Linux a thread's nice value is its own.
  const id_t self = static_cast<id_t>(::gettid());
  ::setpriority(PRIO_PROCESS, self, ::getpriority(PRIO_PROCESS, self) + 1);
  const uint32_t code = Run();
  ending_ = true;
  platform::MutexLock lock(&mutex_);
  // A Run that returns STILL_ACTIVE is stored as 0, so STILL_ACTIVE only ever means that Run has
  // not returned.
  exitCode_ = code == STILL_ACTIVE ? 0 : code;
  done_ = true;
  ended_.SignalAll();
}

bool CWinThread::GetExitCodeThread(uint32_t* exitCode) const {
  if (!started_) return false;
  *exitCode = exitCode_;
  return true;
}

bool CWinThread::Join(std::chrono::milliseconds timeout) {
  if (!thread_.joinable()) return true;
  bool ended;
  {
    platform::MutexLock lock(&mutex_);
    ended = ended_.WaitFor(&mutex_, timeout, [this] {
      mutex_.AssertHeld();  // the predicate runs with the lock held
      return done_;
    });
  }
  // Join only after the predicate saw done_, so a thread still in Run never blocks the caller past
  // the timeout.
  if (ended) thread_.join();
  return ended;
}
