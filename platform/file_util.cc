/*
 * Implements the POSIX file helpers: stat-based path tests, folder creation, size-bounded reads,
 * atomic replacement and splitting of path strings. WriteFileAtomic is the central path. It writes
 * into an unnamed O_TMPFILE file, or into a named temporary from TempNameFor when that is not
 * possible. It then syncs the file, names it, renames it over the target and syncs the folder.
 * IsWriteLeftover matches the names TempNameFor makes, so a caller can find what an interrupted
 * write left behind. Failures are logged through LogErrno, which hands errno back unchanged.
 */
#include "platform/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>

#include "platform/log.h"

namespace platform {

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}
namespace {

constexpr char kTag[] = "Quorell";

// Saves errno across WriteLog, so that after the call errno still names the failed call whatever
// logging did to it; CopyFileAtomic's callers read it.
void LogErrno(const char* routine, const char* call, const std::string& path) {
  const int err = errno;
  WriteLog(kLogNormal, kTag, "[%s] %s(%s) failed: %s", routine, call, path.c_str(),
           std::strerror(err));
  errno = err;
}

// Loops because write may take fewer bytes than asked. EINTR retries; any other error returns
// false with errno set. Empty data returns true without a call.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string TempNameFor(const std::string& path) {
  // One generator per thread, seeded once. The suffix is ".tmp" and 16 lowercase hex digits: for
  // 255, "a.ini" becomes "a.ini.tmp00000000000000ff".
  thread_local std::mt19937_64 rng{std::random_device{}()};
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".tmp%016llx", static_cast<unsigned long long>(rng()));
  return path + suffix;
}

}  // namespace

bool IsWriteLeftover(std::string_view name) {
  constexpr std::string_view kMark = ".tmp";
  constexpr size_t kDigits = 16;
  // Needs at least one character before the mark: ".tmp" plus 16 digits is 20 characters and is
  // rejected, while "x.tmp" plus 16 digits (21) can match.
  if (name.size() <= kMark.size() + kDigits) return false;
  const std::string_view digits = name.substr(name.size() - kDigits);
  return name.substr(name.size() - kDigits - kMark.size(), kMark.size()) == kMark &&
         std::all_of(digits.begin(), digits.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

bool PathExists(const std::string& path) {
  struct stat st;
  // stat follows symlinks, so a dangling link counts as absent.
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool CreateDirectoryTree(const std::string& path, uint32_t mode) {
  if (path.empty()) return false;
  if (IsDirectory(path)) return true;
  // Each prefix that ends before a "/" first, then the whole path. A folder that another
  // process creates meanwhile counts as made.
  for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
    const std::string prefix = path.substr(0, pos);
    // EEXIST is also returned for a file of that name. For a middle folder, the next mkdir then
    // fails with ENOTDIR; for the last one, the IsDirectory check below catches it.
    if (!prefix.empty() && ::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
      LogErrno("platform::CreateDirectoryTree", "mkdir", prefix);
      return false;
    }
    if (pos == std::string::npos) break;
  }
  if (!IsDirectory(path)) {
    WriteLog(kLogNormal, kTag, "[%s] %s exists and is not a folder",
             "platform::CreateDirectoryTree", path.c_str());
    return false;
  }
  return true;
}

bool ReadFileToString(const std::string& path, std::string* out, size_t maxBytes) {
  out->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    LogErrno("platform::ReadFileToString", "open", path);
    return false;
  }
  bool ok = true;
  struct stat st;
  // st_size only reserves room. The read loop enforces maxBytes, so a file that grows while read,
  // or that reports size 0, is still bounded.
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<size_t>(st.st_size) <= maxBytes) {
    out->reserve(static_cast<size_t>(st.st_size));
  }
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      LogErrno("platform::ReadFileToString", "read", path);
      ok = false;
      break;
    }
    if (n == 0) break;
    // Checked before appending, so `out` never passes maxBytes: a 4-byte file with maxBytes 3 is
    // refused, and one of exactly 3 bytes is accepted.
    if (out->size() + static_cast<size_t>(n) > maxBytes) {
      WriteLog(kLogNormal, kTag, "[%s] %s is larger than %zu bytes, refused",
               "platform::ReadFileToString", path.c_str(), maxBytes);
      ok = false;
      break;
    }
    out->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // On failure the caller gets an empty string, never a partial read.
  if (!ok) out->clear();
  return ok;
}

bool WriteFileAtomic(const std::string& path, std::string_view data, uint32_t mode) {
  constexpr char kRoutine[] = "platform::WriteFileAtomic";
  const std::string dir = DirName(path);
  // A bare file name has no folder, so the temporary goes into the current directory, beside the
  // target.
  const char* dirPath = dir.empty() ? "." : dir.c_str();

  // The new content is written into an unnamed file of the folder (O_TMPFILE), so a crash before
  // the rename leaves nothing behind. Where the file system cannot make one, a named temporary
  // file takes its place.
  std::string temp;
  int fd = ::open(dirPath, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  const bool unnamed = fd >= 0;
  if (!unnamed) {
    temp = TempNameFor(path);
    // O_EXCL refuses an existing name, so a colliding temporary is never overwritten.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      LogErrno(kRoutine, "open", temp);
      return false;
    }
  }
  bool ok = true;
  if (!WriteAll(fd, data)) {
    LogErrno(kRoutine, "write", path);
    ok = false;
  }
  // fchmod rather than the open mode, which the umask would cut.
  if (ok && ::fchmod(fd, mode) != 0) {
    LogErrno(kRoutine, "fchmod", path);
    ok = false;
  }
  // The data must be on disk before the rename points the name at it; otherwise a crash could
  // leave the new name over empty content.
  if (ok && ::fsync(fd) != 0) {
    LogErrno(kRoutine, "fsync", path);
    ok = false;
  }
  if (ok && unnamed) {
    // Give the finished file a name beside its target; only the moment between this link and the
    // rename can leave a temporary name behind.
    temp = TempNameFor(path);
    // linkat through /proc/self/fd with AT_SYMLINK_FOLLOW links the open file itself; it fails if
    // `temp` already exists.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      LogErrno(kRoutine, "linkat", temp);
      // Cleared so that the failure path does not unlink a name this call never made.
      temp.clear();
      ok = false;
    }
  }
  if (::close(fd) != 0 && ok) {
    LogErrno(kRoutine, "close", path);
    ok = false;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    LogErrno(kRoutine, "rename", path);
    ok = false;
  }
  if (!ok) {
    // Only a named temporary needs removing; an unnamed file that was never linked vanishes when
    // it is closed.
    if (!temp.empty()) ::unlink(temp.c_str());
    return false;
  }
  // The rename is durable only once the folder's entry is on disk.
  const int dirFd = ::open(dirPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failure here is not reported, because the new content is already in place.
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

bool CopyFileAtomic(const std::string& from, const std::string& to, uint32_t mode) {
  std::string bytes;
  return ReadFileToString(from, &bytes) && WriteFileAtomic(to, bytes, mode);
}

int RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return 1;
  if (errno == ENOENT) return 0;
  LogErrno("platform::RemoveFile", "unlink", path);
  return -1;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  // `a.size() > 1` keeps a lone "/", so JoinPath("/", "x") gives "/x".
  while (a.size() > 1 && a.back() == '/')
    a.remove_suffix(1);
  while (!b.empty() && b.front() == '/')
    b.remove_prefix(1);
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  if (out.back() != '/') out += '/';
  out.append(b);
  return out;
}

std::string DirName(std::string_view path) {
  const size_t slash = path.rfind('/');
  // A trailing slash counts: DirName("/opt/x/") is "/opt/x", and BaseName of the same path is "".
  if (slash == std::string_view::npos) return "";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ProgramPath() {
  char buffer[4096];
  // readlink writes no terminator, so the string is built from its length n.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace platform
