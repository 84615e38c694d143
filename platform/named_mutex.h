// Machine-wide named mutexes: a lock file in the run directory, locked with flock.
//
// A name may carry the "Global\" or "Local\" prefix of its Windows form; both mean the machine.
// The kernel drops the lock when the holding process dies, so a crash never leaves a mutex taken.
// Because flock belongs to the open file description, two NamedMutex objects of one name exclude
// each other even inside one process; one object is one holder and is not shared by threads.
//
// The lock files lie in a folder of root and the agent's group (2770) and are 0660: a process
// outside the agent can neither take nor keep any of them.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_lock.h"

namespace platform {

class NamedMutex {
 public:
  // Opens (creating it if needed) the mutex without taking it. Null on failure (logged).
  static std::unique_ptr<NamedMutex> Open(std::string_view name);

  // The lock file of a name: <run directory>/mutex/<name without prefix, "/" and "\" as "_">.
  static std::string LockFilePath(std::string_view name);

  // True when another holder (another process, or another object in this one) has the mutex now.
  static bool IsHeldElsewhere(std::string_view name);

  bool TryLock() { return lock_->TryLock(); }
  bool LockFor(std::chrono::milliseconds timeout) { return lock_->LockFor(timeout); }
  void Unlock() { lock_->Unlock(); }
  bool IsLocked() const { return lock_->IsLocked(); }

 private:
  explicit NamedMutex(std::unique_ptr<FileLock> lock) : lock_(std::move(lock)) {}
  std::unique_ptr<FileLock> lock_;
};

// Takes a mutex for a scope: check locked() before doing the guarded work.
class NamedMutexGuard {
 public:
  NamedMutexGuard(std::string_view name, std::chrono::milliseconds timeout);
  ~NamedMutexGuard() = default;
  NamedMutexGuard(const NamedMutexGuard&) = delete;
  NamedMutexGuard& operator=(const NamedMutexGuard&) = delete;

  bool locked() const { return mutex_ && mutex_->IsLocked(); }

 private:
  std::unique_ptr<NamedMutex> mutex_;
};

}  // namespace platform
