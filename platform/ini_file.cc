#include "platform/ini_file.h"

#include <glib.h>

#include <memory>
#include <string>

#include "platform/file_lock.h"
#include "platform/file_util.h"
#include "platform/log.h"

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

}  // namespace

std::optional<std::string> IniReadValue(const std::string& path, std::string_view group,
                                        std::string_view key) {
  bool existed;
  KeyFilePtr file = Load(path, &existed);
  if (!file || !existed) return std::nullopt;
  const std::string groupName(group), keyName(key);
  std::unique_ptr<gchar, GCharDeleter> value(
      g_key_file_get_string(file.get(), groupName.c_str(), keyName.c_str(), nullptr));
  if (!value) return std::nullopt;
  return std::string(value.get());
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
