// An advisory lock on a lock file, over flock(2).
//
// flock locks belong to the open file description: two FileLock objects on the same path exclude
// each other whether they live in two processes or in two threads of one process (unlike fcntl
// locks, which a process shares across its threads). One object is one holder; it is not meant
// to be shared between threads. The kernel drops the lock when its holder dies, so a crashed
// process never leaves a file locked.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace platform {

class FileLock {
 public:
  // Opens (creating with mode 0660, for the agent's processes of every user) the lock file; does
  // not lock. Null on failure (logged).
  static std::unique_ptr<FileLock> Open(const std::string& path);

  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock if it is free; false at once when another holder has it.
  bool TryLock();
  // Waits up to `timeout` for the lock. flock has no time-out, so this retries a non-blocking
  // attempt with short sleeps (1 ms growing to 10 ms); the waits it serves are 1 s and 10 s.
  bool LockFor(std::chrono::milliseconds timeout);
  // Waits as long as it takes.
  bool Lock();
  void Unlock();
  bool IsLocked() const { return locked_; }
  const std::string& path() const { return path_; }

 private:
  FileLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_;
  std::string path_;
  bool locked_ = false;
};

}  // namespace platform
