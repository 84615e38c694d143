#include "platform/ini_file.h"

#include <glib.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>

#include "platform/file_lock.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace platform {
namespace {

struct KeyFileDeleter {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileDeleter>;

struct GCharDeleter {
  void operator()(gchar* text) const { g_free(text); }
};

// Loads `path` into a key file. A missing file gives an empty key file (`*existed` false); a file
// that cannot be parsed gives null, logged.
KeyFilePtr Load(const std::string& path, bool* existed) {
  KeyFilePtr file(g_key_file_new());
  *existed = PathExists(path);
  if (!*existed) return file;
  GError* error = nullptr;
  if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_KEEP_COMMENTS, &error)) {
    WriteLog(kLogNormal, "Quorell", "[%s] cannot read %s: %s", "platform::IniFile", path.c_str(),
             error->message);
    g_error_free(error);
    return nullptr;
  }
  return file;
}

// What tells one content of a file from another: writers replace the file whole (a new inode),
// and an edit in place changes its size or its times.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{}, changed{};

  static bool Of(const std::string& path, FileIdentity* identity) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    *identity = {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
    return true;
  }
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

// The last parse of each file read, kept while the file keeps its identity: a value read again
// costs one stat instead of an open, a read and a parse (the store asks the registry for its
// folder on every file it reads).
class ParsedFiles {
 public:
  static ParsedFiles& Instance() {
    static ParsedFiles* files = new ParsedFiles;  // never destroyed: read until the process ends
    return *files;
  }

  std::optional<std::string> Read(const std::string& path, std::string_view group,
                                  std::string_view key) EXCLUDES(mutex_) {
    FileIdentity identity;
    if (!FileIdentity::Of(path, &identity)) {
      MutexLock lock(&mutex_);
      files_.erase(path);
      return std::nullopt;
    }
    MutexLock lock(&mutex_);
    Entry& entry = files_[path];
    if (!entry.file || !(entry.identity == identity)) {
      bool existed;
      entry.file = Load(path, &existed);
      entry.identity = identity;
      // A file that did not parse is parsed (and logged) again next time.
      if (!entry.file || !existed) {
        files_.erase(path);
        return std::nullopt;
      }
    }
    const std::string groupName(group), keyName(key);
    std::unique_ptr<gchar, GCharDeleter> value(
        g_key_file_get_string(entry.file.get(), groupName.c_str(), keyName.c_str(), nullptr));
    if (!value) return std::nullopt;
    return std::string(value.get());
  }

 private:
  struct Entry {
    FileIdentity identity;
    KeyFilePtr file;
  };
  Mutex mutex_;
  std::map<std::string, Entry> files_ GUARDED_BY(mutex_);
};

}  // namespace

std::optional<std::string> IniReadValue(const std::string& path, std::string_view group,
                                        std::string_view key) {
  return ParsedFiles::Instance().Read(path, group, key);
}

bool IniWriteValue(const std::string& path, std::string_view group, std::string_view key,
                   std::string_view value, uint32_t mode) {
  const std::string dir = DirName(path);
  if (!dir.empty() && !CreateDirectoryTree(dir)) return false;
  std::unique_ptr<FileLock> lock = FileLock::Open(path + ".lock");
  if (!lock || !lock->Lock()) return false;

  bool existed;
  KeyFilePtr file = Load(path, &existed);
  if (!file) {
    // Rewriting a file that cannot be parsed would drop everything else in it.
    WriteLog(kLogNormal, "Quorell", "[%s] %s is left as it is", "platform::IniWriteValue",
             path.c_str());
    return false;
  }
  const std::string groupName(group), keyName(key), text(value);
  // A value that is already there is not written again: no file replaced, no sync.
  std::unique_ptr<gchar, GCharDeleter> current(
      g_key_file_get_string(file.get(), groupName.c_str(), keyName.c_str(), nullptr));
  if (current && text == current.get()) return true;
  g_key_file_set_string(file.get(), groupName.c_str(), keyName.c_str(), text.c_str());
  gsize length = 0;
  std::unique_ptr<gchar, GCharDeleter> data(g_key_file_to_data(file.get(), &length, nullptr));
  return WriteFileAtomic(path, std::string_view(data.get(), length), mode);
}

}  // namespace platform
