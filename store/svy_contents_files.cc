// Reading and writing the store's files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <vector>

#include "platform/cipher.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "store/svy_contents.h"

namespace {

constexpr char kStoreMutex[] = "Global\\MUTEX_KRTSVYCONTENTSDAT";
constexpr auto kStoreMutexWait = std::chrono::milliseconds(1000);
// The cache of the source documents' summaries, beside contents.dat.
constexpr char kSourceCacheName[] = "sources.cache";
// Larger than any store a real machine holds (100,000 surveys make a 40 MB index), small enough
// that a corrupt size cannot exhaust memory.
constexpr size_t kMaxStoreFileBytes = 256u << 20;

// True (logged) when `path` lies in the store's folder but reaches it through a symbolic link
// (a linked folder, or the file itself a link), which would lead a read or a write out of the
// store.
bool LeadsOutOfStore(const std::string& path, const char* routine) {
  const std::string top = platform::GetDataPath(platform::kPathSurvey);
  if (top.empty() || path.size() <= top.size() || path.compare(0, top.size(), top) != 0 ||
      path[top.size()] != '/') {
    return false;
  }
  std::string current = top;
  size_t next = top.size();
  for (;;) {
    struct stat st;
    if (::lstat(current.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      WriteLog(kLogNormal, "Quorell", "[%s] %s is a symbolic link; %s is not used", routine,
               current.c_str(), path.c_str());
      return true;
    }
    if (next >= path.size()) return false;
    const size_t end = path.find('/', next + 1);
    current = path.substr(0, end == std::string::npos ? path.size() : end);
    next = end == std::string::npos ? path.size() : end;
  }
}

}  // namespace

int CSvyContents::ReadStoreFile(const std::string& path, int decrypt, std::string* out) {
  out->clear();
  if (path.empty() || !platform::IsRegularFile(path)) return 0;
  if (LeadsOutOfStore(path, "CSvyContents::ReadStoreFile")) return 0;
  std::string bytes;
  if (!platform::ReadFileToString(path, &bytes, kMaxStoreFileBytes) || bytes.empty()) return 0;
  if (decrypt == 1) {
    std::string plain;
    if (!platform::Decipher(bytes, &plain)) {
      WriteLog(kLogNormal, "Quorell", "[%s] %s does not decipher; it is treated as missing",
               "CSvyContents::ReadStoreFile", path.c_str());
      return 0;
    }
    // The deciphered text ends at its first NUL, as a C string would.
    const size_t nul = plain.find('\0');
    if (nul != std::string::npos) plain.resize(nul);
    bytes = std::move(plain);
  }
  // Trimmed in place: an index can be tens of megabytes.
  constexpr std::string_view kSpace = " \t\v\n\r";
  const size_t last = bytes.find_last_not_of(kSpace);
  bytes.resize(last == std::string::npos ? 0 : last + 1);
  bytes.erase(0, std::min(bytes.size(), bytes.find_first_not_of(kSpace)));
  *out = std::move(bytes);
  return 1;
}

int CSvyContents::WriteStoreFile(const std::string& path, int encrypt, std::string_view text) {
  if (path.empty()) return 0;
  std::unique_ptr<platform::NamedMutexGuard> guard = TakeStoreMutex(path);
  if (!guard) return 0;
  return WriteStoreFileLocked(path, encrypt, text, nullptr);
}

std::unique_ptr<platform::NamedMutexGuard> CSvyContents::TakeStoreMutex(const std::string& path) {
  auto guard = std::make_unique<platform::NamedMutexGuard>(kStoreMutex, kStoreMutexWait);
  if (guard->locked()) return guard;
  WriteLog(kLogNormal, "Quorell",
           "[%s] the store is being written by another process; %s is not written",
           "CSvyContents::WriteStoreFile", path.c_str());
  return nullptr;
}

int CSvyContents::WriteStoreFileLocked(const std::string& path, int encrypt, std::string_view text,
                                       FileSnapshot* written) {
  if (LeadsOutOfStore(platform::DirName(path), "CSvyContents::WriteStoreFile")) return 0;
  if (!platform::CreateDirectoryTree(platform::DirName(path))) return 0;
  std::string enciphered;
  if (encrypt == 1) {
    if (!platform::Encipher(text, &enciphered)) return 0;
    text = enciphered;
  }
  if (!platform::WriteFileAtomic(path, text)) return 0;
  if (written) StatIdentity(path, written);
  return 1;
}

SourceSummaryCache CSvyContents::ReadSourceCache() {
  SourceSummaryCache cache;
  cache.OpenFolder(platform::GetDataPath(platform::kPathSource));
  const std::string path = platform::GetDataPath(platform::kPathContents, kSourceCacheName);
  std::string text;
  // A cache that is missing, damaged, or made under another time zone is started anew.
  if (ReadStoreFile(path, 1, &text) && !cache.Parse(text)) {
    WriteLog(kLogDetail, "Quorell", "[%s] %s is not used; it is made anew",
             "CSvyContents::LoadSurveyFiles", path.c_str());
  }
  cache.IdentifyAll();
  return cache;
}

void CSvyContents::SaveSourceCache() {
  if (!sourceCache_->Changed()) return;
  const std::string path = platform::GetDataPath(platform::kPathContents, kSourceCacheName);
  const platform::NamedMutexGuard guard(kStoreMutex, std::chrono::milliseconds(0));
  const std::string text = sourceCache_->Print();
  if (path.empty() || !guard.locked() || !WriteStoreFileLocked(path, 1, text, nullptr)) {
    WriteLog(kLogDetail, "Quorell", "[%s] %s is not written this time",
             "CSvyContents::LoadSurveyFiles", path.c_str());
    return;
  }
  // What is on disk now is what the cache holds.
  sourceCache_->Parse(text);
}

std::unique_ptr<platform::NamedMutexGuard> CSvyContents::TakeSendLock(
    const std::string& surveyId, std::chrono::milliseconds wait) {
  auto guard =
      std::make_unique<platform::NamedMutexGuard>("Global\\MUTEX_KRTSVYSEND_" + surveyId, wait);
  return guard->locked() ? std::move(guard) : nullptr;
}

int CSvyContents::RemoveWriteLeftovers() {
  // Held across the wait for the store mutex (see txMutex_); no record is touched.
  platform::MutexLock transaction(&txMutex_);
  if (contentsPath_.empty()) SetStorePaths();
  if (contentsPath_.empty()) return 0;
  // Every write of the index, a source or a temp file runs under the store mutex: while it is
  // held, a leftover there is one whose writer died. Answer documents are copied without it, so
  // only old leftovers go there.
  std::unique_ptr<platform::NamedMutexGuard> guard = TakeStoreMutex(contentsPath_);
  if (!guard) return -1;
  int removed = 0;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (int kind : {platform::kPathContents, platform::kPathSource, platform::kPathTemp,
                   platform::kPathAnswer}) {
    const std::string folder = platform::GetDataPath(kind);
    // The names are read whole first (a folder can hold tens of thousands): only a leftover's
    // is asked about further.
    std::vector<std::string> leftovers;
    if (folder.empty()) continue;
    if (DIR* dir = ::opendir(folder.c_str())) {
      while (const dirent* entry = ::readdir(dir)) {
        if (platform::IsWriteLeftover(entry->d_name)) leftovers.emplace_back(entry->d_name);
      }
      ::closedir(dir);
    }
    for (const std::string& name : leftovers) {
      const std::filesystem::path path = std::filesystem::path(folder) / name;
      std::error_code typeError;
      if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, typeError))) {
        continue;
      }
      if (kind == platform::kPathAnswer &&
          now - std::filesystem::last_write_time(path, typeError) < std::chrono::minutes(1)) {
        continue;
      }
      if (platform::RemoveFile(path.string()) == 1) {
        WriteLog(kLogNormal, "Quorell", "[%s] removed %s, left by an interrupted write",
                 "CSvyContents::RemoveWriteLeftovers", path.c_str());
        ++removed;
      }
    }
  }
  return removed;
}

bool CSvyContents::StatIdentity(const std::string& path, FileSnapshot* identity) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    identity->valid = false;
    return false;
  }
  identity->valid = true;
  identity->device = st.st_dev;
  identity->inode = st.st_ino;
  identity->size = static_cast<uint64_t>(st.st_size);
  identity->mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

void CSvyContents::SetSnapshot(const FileSnapshot& identity) {
  snapshot_ = identity;
  snapshotFile_.reset();
  if (!identity.valid) return;
  const int fd = ::open(contentsPath_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  snapshotFile_ = platform::UniqueFd(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_dev != identity.device || st.st_ino != identity.inode) {
    snapshotFile_.reset();  // replaced already: the path is asked each time instead
  }
}

bool CSvyContents::SnapshotStillNamed() {
  struct stat st;
  if (!snapshotFile_.valid()) {
    FileSnapshot current;
    return StatIdentity(contentsPath_, &current) && SameFile(current, snapshot_);
  }
  // A file replaced by a rename, or removed, has no link left; one written in place has another
  // size or modification time.
  if (::fstat(snapshotFile_.get(), &st) != 0 || st.st_nlink == 0) return false;
  FileSnapshot current;
  current.valid = true;
  current.device = st.st_dev;
  current.inode = st.st_ino;
  current.size = static_cast<uint64_t>(st.st_size);
  current.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return SameFile(current, snapshot_);
}

bool CSvyContents::SameFile(const FileSnapshot& a, const FileSnapshot& b) {
  return a.valid && b.valid && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.mtimeNs == b.mtimeNs;
}
