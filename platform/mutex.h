// platform::Mutex, platform::MutexLock, platform::CondVar: the in-process locks of shared objects,
// as LevelDB's port::Mutex, MutexLock and port::CondVar; platform::SharedMutex with its
// ReaderMutexLock and WriterMutexLock for what many threads read at once and one rarely changes.
//
// A Mutex is a plain std::mutex that clang's thread-safety analysis knows as a capability
// (platform/thread_annotations.h): fields marked GUARDED_BY(mutex_) are then checked at compile
// time. It is not recursive: a function that needs the lock and may be reached with it held is
// split into a public one that takes it and a private "...Locked" one marked REQUIRES(mutex_).
// AssertHeld checks, in builds without NDEBUG, that the calling thread holds it; everywhere it
// tells the analysis that it is held (for code the analysis cannot follow, as a lambda's body).
//
// Thread safety: that is their purpose. A Mutex must not be destroyed while held.
#pragma once

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#ifndef NDEBUG
#include <atomic>
#include <thread>
#endif

#include "platform/thread_annotations.h"

namespace platform {

class CondVar;

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  ~Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() {
    mutex_.lock();
    SetOwner();
  }
  void Unlock() RELEASE() {
    ClearOwner();
    mutex_.unlock();
  }
  // Aborts (without NDEBUG) when the calling thread does not hold the lock.
  void AssertHeld() const ASSERT_CAPABILITY(this) {
#ifndef NDEBUG
    assert(owner_.load(std::memory_order_relaxed) == std::this_thread::get_id());
#endif
  }

 private:
  friend class CondVar;

#ifndef NDEBUG
  void SetOwner() {
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void ClearOwner() {
    owner_.store(std::thread::id(), std::memory_order_relaxed);
  }
  std::atomic<std::thread::id> owner_{};
#else
  void SetOwner() {}
  void ClearOwner() {}
#endif
  std::mutex mutex_;
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_->Lock(); }
  ~MutexLock() RELEASE() { mutex_->Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* const mutex_;
};

// A lock that many threads hold at once to read, and one alone to write.
class CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  void ReaderLock() ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void ReaderUnlock() RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

class SCOPED_CAPABILITY WriterMutexLock {
 public:
  explicit WriterMutexLock(SharedMutex* mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_->Lock(); }
  ~WriterMutexLock() RELEASE() { mutex_->Unlock(); }
  WriterMutexLock(const WriterMutexLock&) = delete;
  WriterMutexLock& operator=(const WriterMutexLock&) = delete;

 private:
  SharedMutex* const mutex_;
};

class SCOPED_CAPABILITY ReaderMutexLock {
 public:
  explicit ReaderMutexLock(SharedMutex* mutex) ACQUIRE_SHARED(mutex) : mutex_(mutex) {
    mutex_->ReaderLock();
  }
  ~ReaderMutexLock() RELEASE() { mutex_->ReaderUnlock(); }
  ReaderMutexLock(const ReaderMutexLock&) = delete;
  ReaderMutexLock& operator=(const ReaderMutexLock&) = delete;

 private:
  SharedMutex* const mutex_;
};

// A condition variable over a Mutex that the waiter holds: each wait lets it go while it sleeps
// and holds it again when it returns. Waits may wake without a signal; callers test their
// condition in a loop or use the forms with a predicate.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void Wait(Mutex* mutex) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex->mutex_, std::adopt_lock);
    mutex->ClearOwner();
    cv_.wait(lock);
    mutex->SetOwner();
    lock.release();
  }
  // Waits until `done()` is true or `timeout` has passed; the result of `done()` at the end.
  // `done` runs with the lock held.
  template <typename Rep, typename Period, typename Predicate>
  bool WaitFor(Mutex* mutex, std::chrono::duration<Rep, Period> timeout, Predicate done)
      REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex->mutex_, std::adopt_lock);
    mutex->ClearOwner();
    const bool result = cv_.wait_for(lock, timeout, [&] {
      mutex->SetOwner();
      const bool value = done();
      mutex->ClearOwner();
      return value;
    });
    mutex->SetOwner();
    lock.release();
    return result;
  }
  void Signal() { cv_.notify_one(); }
  void SignalAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace platform
