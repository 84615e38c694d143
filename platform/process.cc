#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/file_util.h"

namespace platform {
namespace {

// The kernel keeps the first 15 bytes of a program's name in /proc/<pid>/comm.
constexpr size_t kKernelNameLength = 15;
constexpr std::string_view kDeletedSuffix = " (deleted)";

std::string ProcPath(uint32_t pid, const char* entry) {
  return "/proc/" + std::to_string(pid) + "/" + entry;
}

// A small /proc file whole. Unreadable entries (a process that ended, another user's process)
// are normal here and not logged.
bool ReadProcFile(const std::string& path, std::string* out) {
  out->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return n == 0;
}

std::string KernelName(uint32_t pid) {
  std::string name;
  if (!ReadProcFile(ProcPath(pid, "comm"), &name)) return "";
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// The pid of a /proc entry, 0 for the entries that are not processes.
uint32_t PidOfEntry(const char* name) {
  if (*name < '1' || *name > '9') return 0;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(name, &end, 10);
  if (errno != 0 || *end != '\0' || value > UINT32_MAX) return 0;
  return static_cast<uint32_t>(value);
}

// The state letter and the parent of a process, from /proc/<pid>/stat.
bool ReadStat(uint32_t pid, char* state, uint32_t* parent) {
  std::string text;
  if (!ReadProcFile(ProcPath(pid, "stat"), &text)) return false;
  // "<pid> (<name>) <state> <ppid> ...": the name may hold spaces and ')', so the fields start
  // after the last ')'.
  const size_t nameEnd = text.rfind(')');
  if (nameEnd == std::string::npos) return false;
  unsigned long value = 0;
  if (std::sscanf(text.c_str() + nameEnd + 1, " %c %lu", state, &value) != 2) return false;
  *parent = value > UINT32_MAX ? 0 : static_cast<uint32_t>(value);
  return true;
}

// A process that has ended and waits for its parent to collect it: not running.
bool IsZombie(uint32_t pid) {
  char state = 0;
  uint32_t parent = 0;
  return ReadStat(pid, &state, &parent) && (state == 'Z' || state == 'X');
}

}  // namespace

std::string ProcessExecutablePath(uint32_t pid) {
  char buffer[4096];
  const ssize_t n = ::readlink(ProcPath(pid, "exe").c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return "";
  std::string path(buffer, static_cast<size_t>(n));
  // A program replaced on disk since it started (an update) still runs under its old name.
  if (path.ends_with(kDeletedSuffix)) path.resize(path.size() - kDeletedSuffix.size());
  return path;
}

std::string ProcessImageName(uint32_t pid) {
  const std::string path = ProcessExecutablePath(pid);
  if (!path.empty()) return BaseName(path);
  return KernelName(pid);
}

std::vector<uint32_t> FindProcessesByName(std::string_view name) {
  std::vector<uint32_t> found;
  if (name.empty()) return found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (const dirent* entry = ::readdir(proc)) {
    const uint32_t pid = PidOfEntry(entry->d_name);
    if (pid == 0) continue;
    const std::string path = ProcessExecutablePath(pid);
    if (!path.empty()) {
      if (BaseName(path) == name) found.push_back(pid);
      continue;
    }
    // No executable to read: another user's process, or one that has ended (a zombie).
    const std::string kernelName = KernelName(pid);
    if (kernelName.empty() || IsZombie(pid)) continue;
    if (kernelName == name ||
        (name.size() > kKernelNameLength && kernelName == name.substr(0, kKernelNameLength))) {
      found.push_back(pid);
    }
  }
  ::closedir(proc);
  std::sort(found.begin(), found.end());
  return found;
}

bool IsRunningProcess(std::string_view name) {
  return !FindProcessesByName(name).empty();
}

uint32_t ParentProcessId(uint32_t pid) {
  char state = 0;
  uint32_t parent = 0;
  return ReadStat(pid, &state, &parent) ? parent : 0;
}

bool ProcessUserId(uint32_t pid, uint32_t* uid) {
  std::string status;
  if (!ReadFileToString("/proc/" + std::to_string(pid) + "/status", &status, 64 * 1024)) {
    return false;
  }
  const size_t at = status.find("\nUid:");
  if (at == std::string::npos) return false;
  unsigned long value = 0;
  if (std::sscanf(status.c_str() + at + 5, "%lu", &value) != 1) return false;
  *uid = static_cast<uint32_t>(value);
  return true;
}

}  // namespace platform
