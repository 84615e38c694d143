#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/log.h"

namespace platform {

std::unique_ptr<FileLock> FileLock::Open(const std::string& path) {
  // An existing lock file is opened without O_CREAT: where the folder is shared (sticky, or
  // fs.protected_regular), creating-or-opening another user's file may be refused even though
  // opening it is allowed.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
    // The agent's processes of every user take the same lock; nobody else may hold it.
    if (fd >= 0) ::fchmod(fd, 0660);
  }
  if (fd < 0) {
    WriteLog(kLogNormal, "Quorell", "[%s] open(%s) failed: %s", "platform::FileLock::Open",
             path.c_str(), std::strerror(errno));
    return nullptr;
  }
  return std::unique_ptr<FileLock>(new FileLock(fd, path));
}

FileLock::~FileLock() {
  Unlock();
  ::close(fd_);
}

bool FileLock::TryLock() {
  if (locked_) return true;
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      WriteLog(kLogNormal, "Quorell", "[%s] flock(%s) failed: %s", "platform::FileLock::TryLock",
               path_.c_str(), std::strerror(errno));
    }
    return false;
  }
  locked_ = true;
  return true;
}

bool FileLock::LockFor(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  while (!TryLock()) {
    const auto now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(10));
  }
  return true;
}

bool FileLock::Lock() {
  if (locked_) return true;
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    WriteLog(kLogNormal, "Quorell", "[%s] flock(%s) failed: %s", "platform::FileLock::Lock",
             path_.c_str(), std::strerror(errno));
    return false;
  }
  locked_ = true;
  return true;
}

void FileLock::Unlock() {
  if (!locked_) return;
  ::flock(fd_, LOCK_UN);
  locked_ = false;
}

}  // namespace platform
