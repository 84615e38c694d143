#include "platform/named_mutex.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

#include "platform/file_util.h"
#include "platform/root.h"
#include "platform/trust.h"

namespace platform {
namespace {

// File names are limited to 255 bytes; a longer mutex name ("Tarvik_Encrypt_Mutex_" and a long
// file name) keeps its first 160 bytes and a hash of the whole name, so it stays unique.
std::string FileNameOf(std::string_view name) {
  for (std::string_view prefix : {"Global\\", "Local\\"}) {
    if (name.substr(0, prefix.size()) == prefix) name.remove_prefix(prefix.size());
  }
  std::string file;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    file += (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) ? '_' : c;
  }
  if (file.empty() || file[0] == '.') file = '_' + file;
  if (file.size() > 200) {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (char c : name)
      hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, "~%016llx", static_cast<unsigned long long>(hash));
    file = file.substr(0, 160) + suffix;
  }
  return file + ".lock";
}

}  // namespace

std::string NamedMutex::LockFilePath(std::string_view name) {
  const std::string runDir = RunDirectory();
  if (runDir.empty()) return "";
  return JoinPath(JoinPath(runDir, "mutex"), FileNameOf(name));
}

std::unique_ptr<NamedMutex> NamedMutex::Open(std::string_view name) {
  const std::string path = LockFilePath(name);
  if (path.empty()) return nullptr;
  if (!CreateAgentFolder(DirName(path), kAgentFolderMode)) return nullptr;
  std::unique_ptr<FileLock> lock = FileLock::Open(path);
  if (!lock) return nullptr;
  return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(lock)));
}

bool NamedMutex::IsHeldElsewhere(std::string_view name) {
  std::unique_ptr<NamedMutex> probe = Open(name);
  // A mutex that cannot even be opened is treated as held, as a Windows mutex that exists but
  // denies access is.
  if (!probe) return true;
  if (!probe->TryLock()) return true;
  probe->Unlock();
  return false;
}

NamedMutexGuard::NamedMutexGuard(std::string_view name, std::chrono::milliseconds timeout)
    : mutex_(NamedMutex::Open(name)) {
  if (mutex_ && !mutex_->LockFor(timeout)) mutex_.reset();
}

}  // namespace platform
