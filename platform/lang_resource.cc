#include "platform/lang_resource.h"

#include <glib.h>

#include <cstdlib>
#include <memory>

#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/ui_language.h"

namespace platform {
namespace {

constexpr char kTag[] = "Quorell";
constexpr char kFallbackTag[] = "en-US";

// Reads the [strings] group of one language table. A missing file is logged, since every
// installed language should have one.
std::unordered_map<int, std::string> LoadTable(const std::string& file) {
  std::unordered_map<int, std::string> table;
  if (!IsRegularFile(file)) {
    WriteLog(kLogNormal, kTag, "[%s] language table %s is missing", "CLangResource::LoadTable",
             file.c_str());
    return table;
  }
  GKeyFile* keyFile = g_key_file_new();
  GError* error = nullptr;
  if (!g_key_file_load_from_file(keyFile, file.c_str(), G_KEY_FILE_NONE, &error)) {
    WriteLog(kLogNormal, kTag, "[%s] cannot read %s: %s", "CLangResource::LoadTable", file.c_str(),
             error->message);
    g_error_free(error);
    g_key_file_free(keyFile);
    return table;
  }
  gsize count = 0;
  gchar** keys = g_key_file_get_keys(keyFile, "strings", &count, nullptr);
  for (gsize i = 0; keys && i < count; ++i) {
    char* end = nullptr;
    const long id = std::strtol(keys[i], &end, 10);
    gchar* text = g_key_file_get_string(keyFile, "strings", keys[i], nullptr);
    if (end && *end == '\0' && end != keys[i] && text) {
      table.emplace(static_cast<int>(id), text);
    } else {
      WriteLog(kLogNormal, kTag, "[%s] %s: entry [%s] ignored", "CLangResource::LoadTable",
               file.c_str(), keys[i]);
    }
    g_free(text);
  }
  g_strfreev(keys);
  g_key_file_free(keyFile);
  return table;
}

std::string TableFile(const std::string& resFolder, const char* languageTag) {
  return JoinPath(JoinPath(resFolder, "lang"), std::string(languageTag) + ".ini");
}

}  // namespace

const CLangResource& CLangResource::Instance() {
  static const CLangResource* instance =
      new CLangResource(ResourceFolder(), DetermineUiLanguageId());
  return *instance;
}

CLangResource::CLangResource(std::string resFolder, int languageId)
    : folder_(std::move(resFolder)), languageId_(languageId) {
  const char* tag = LanguageTag(languageId);
  texts_ = LoadTable(TableFile(folder_, tag));
  if (std::string_view(tag) != kFallbackTag)
    fallback_ = LoadTable(TableFile(folder_, kFallbackTag));
}

std::string CLangResource::LoadString(int id) const {
  if (auto it = texts_.find(id); it != texts_.end()) return it->second;
  if (auto it = fallback_.find(id); it != fallback_.end()) return it->second;
  WriteLog(kLogNormal, kTag, "[%s] no text %d in %s", "CLangResource::LoadString", id,
           LanguageTag(languageId_));
  return "";
}

std::string CLangResource::LoadBitmap(int id) const {
  const std::string base = JoinPath(JoinPath(folder_, "img"), std::to_string(id));
  for (const char* extension : {".png", ".svg"}) {
    const std::string path = base + extension;
    if (IsRegularFile(path)) return path;
  }
  WriteLog(kLogNormal, kTag, "[%s] no image %d", "CLangResource::LoadBitmap", id);
  return "";
}

std::string CLangResource::ResourceFolder() {
  std::string folder = GetDataPath(NativeBinPathKind());
  if (folder.empty() || !IsDirectory(folder)) folder = DirName(ProgramPath());
  return JoinPath(folder, "res");
}

}  // namespace platform
