// CWinThread: a thread that runs one object's Run and keeps its exit code, as the main frame
// keeps track of its survey threads.
//
// GetExitCodeThread reports STILL_ACTIVE (259) while Run has not returned. Join waits for the
// thread for a while. Linux cannot end a thread from outside: an owner whose thread has not ended
// in time keeps the object alive (it may not destroy it) and ends the process instead.
//
// Thread safety: StartThread, Join and the destructor belong to the owner's thread; the exit code
// may be read from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

inline constexpr uint32_t STILL_ACTIVE = 259;

class CWinThread {
 public:
  CWinThread() = default;
  // Waits for a thread that still runs: Run uses the object.
  virtual ~CWinThread();
  CWinThread(const CWinThread&) = delete;
  CWinThread& operator=(const CWinThread&) = delete;

  // Starts the thread, one step below the normal priority. False when it cannot be made.
  bool CreateThread();
  // True while there is a thread to wait for (started and not yet joined).
  bool HasThreadHandle() const { return thread_.joinable(); }
  // False before the start; otherwise the exit code, STILL_ACTIVE while Run runs.
  bool GetExitCodeThread(uint32_t* exitCode) const;
  // Waits up to `timeout` for the thread to end. True when it ended (or never started) and was
  // joined; false when it still runs.
  bool Join(std::chrono::milliseconds timeout) EXCLUDES(mutex_);
  // True once Run has announced that it is about to return (AnnounceEnd), or has returned: the
  // thread will end in a moment, so its owner may look again soon instead of waiting for it.
  bool IsEnding() const { return ending_; }

 protected:
  // The thread's work; its result is the exit code.
  virtual uint32_t Run() = 0;
  // Run calls this just before it tells its owner that it ends.
  void AnnounceEnd() { ending_ = true; }

 private:
  void Main() EXCLUDES(mutex_);

  std::thread thread_;
  std::atomic<bool> started_ = false;
  std::atomic<bool> ending_ = false;
  std::atomic<uint32_t> exitCode_ = STILL_ACTIVE;
  platform::Mutex mutex_;
  platform::CondVar ended_;  // signalled when done_ becomes true
  bool done_ GUARDED_BY(mutex_) = false;
};
