/*
 * Loads the chosen language's table and the en-US table once, at construction, then answers every
 * text lookup from their maps without reading files again. Each table keeps plain, one and other
 * maps by id; Table::Find picks the entry for a form, and the object asks the chosen table before
 * the fallback. Images are found by id as PNG paths, preferring the @2x file from scale 2.
 * FormatResourceText fills a table text, taking each number and the single text at most once.
 */
#include "platform/lang_resource.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/ui_language.h"

namespace platform {
namespace {

// Log source name for every line this file writes.
constexpr char kTag[] = "Quorell";
// Tag of the fallback table; a chosen language with this tag loads no second table, leaving
// fallback_ empty.
constexpr char kFallbackTag[] = "en-US";

std::string TableFile(const std::string& resFolder, const char* languageTag) {
  return JoinPath(JoinPath(resFolder, "lang"), std::string(languageTag) + ".ini");
}

// The kinds of key of a table: "<id>", "<id>.one", "<id>.other".
enum class KeyKind { kPlain, kOne, kOther };

// Splits a key into its id and kind; false for any other key.
bool ParseKey(const char* key, int* id, KeyKind* kind) {
  // strtol reads the leading decimal id and leaves end at the first character it didn't use; what
  // remains must be empty, ".one" or ".other". So "5.one" gives 5 and kOne, while "5.few" and
  // "abc" are refused.
  char* end = nullptr;
  const long number = std::strtol(key, &end, 10);
  if (!end || end == key) return false;
  const std::string_view rest(end);
  if (rest.empty()) {
    *kind = KeyKind::kPlain;
  } else if (rest == ".one") {
    *kind = KeyKind::kOne;
  } else if (rest == ".other") {
    *kind = KeyKind::kOther;
  } else {
    return false;
  }
  *id = static_cast<int>(number);
  return true;
}

}  // namespace

PluralForm PluralFormOf(int languageId, long long count) {
  if (languageId == kLangKorean || languageId == kLangJapanese || languageId == kLangChinese)
    return PluralForm::kOther;
  return count == 1 || count == -1 ? PluralForm::kOne : PluralForm::kOther;
}

// Reads the [strings] group of one language table. A missing file is logged, since every
// installed language should have one.
CLangResource::Table CLangResource::LoadTable(const std::string& file) {
  Table table;
  // A missing or unreadable file gives an empty table, so lookups fall through to the fallback and
  // then to empty text.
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
  // keys is null when the file has no [strings] group; the loop guard then leaves the table empty.
  gchar** keys = g_key_file_get_keys(keyFile, "strings", &count, nullptr);
  for (gsize i = 0; keys && i < count; ++i) {
    int id = 0;
    KeyKind kind = KeyKind::kPlain;
    gchar* text = g_key_file_get_string(keyFile, "strings", keys[i], nullptr);
    // An entry with no readable string or an unknown key shape is logged and skipped. Two keys
    // naming one id and kind, such as "5" and "05", keep the first, since emplace doesn't
    // overwrite.
    if (text && ParseKey(keys[i], &id, &kind)) {
      auto& target = kind == KeyKind::kOne     ? table.one
                     : kind == KeyKind::kOther ? table.other
                                               : table.plain;
      target.emplace(id, text);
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

const std::string* CLangResource::Table::Find(int id, PluralForm form) const {
  // The search order for kOne is one, plain, other; for kOther it is other, plain, then other
  // again. So id 7 with only "7.other" still answers a kOne lookup.
  const auto& forms = form == PluralForm::kOne ? one : other;
  for (const auto* map : {&forms, &plain, &other}) {
    if (auto it = map->find(id); it != map->end()) return &it->second;
  }
  return nullptr;
}

const CLangResource& CLangResource::Instance() {
  // Built on first call under C++'s thread-safe static initialisation and never deleted, so a
  // returned reference stays valid until exit.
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

// Asks for kOther, so a text written in forms yields its plural.
std::string CLangResource::LoadString(int id) const {
  return LoadString(id, PluralForm::kOther);
}

// Each table is searched in its own language's form: Korean with count 1 seeks the Korean "other"
// entry, while the English fallback then seeks ".one".
std::string CLangResource::LoadCountedString(int id, long long count) const {
  if (const std::string* text = texts_.Find(id, PluralFormOf(languageId_, count))) return *text;
  if (const std::string* text = fallback_.Find(id, PluralFormOf(kLangEnglish, count))) return *text;
  WriteLog(kLogNormal, kTag, "[%s] no text %d in %s", "CLangResource::LoadString", id,
           LanguageTag(languageId_));
  return "";
}

std::string CLangResource::LoadString(int id, PluralForm form) const {
  if (const std::string* text = texts_.Find(id, form)) return *text;
  if (const std::string* text = fallback_.Find(id, form)) return *text;
  WriteLog(kLogNormal, kTag, "[%s] no text %d in %s", "CLangResource::LoadString", id,
           LanguageTag(languageId_));
  return "";
}

std::string CLangResource::LoadBitmap(int id) const {
  // PNG only: an SVG would bring an SVG renderer into the window's process.
  const std::string path = JoinPath(JoinPath(folder_, "img"), std::to_string(id) + ".png");
  if (IsRegularFile(path)) return path;
  WriteLog(kLogNormal, kTag, "[%s] no image %d", "CLangResource::LoadBitmap", id);
  return "";
}

std::string CLangResource::LoadBitmap(int id, int scale) const {
  // Scales below 2, including 0 for unknown, take the 1x image at once; 3 and above take @2x, the
  // largest looked for.
  if (scale >= 2) {
    const std::string path = JoinPath(JoinPath(folder_, "img"), std::to_string(id) + "@2x.png");
    if (IsRegularFile(path)) return path;
  }
  return LoadBitmap(id);
}

std::string CLangResource::ResourceFolder() {
  std::string folder = GetDataPath(NativeBinPathKind());
  // Falls back to the running program's folder when the agent's native bin folder is unknown or
  // doesn't exist.
  if (folder.empty() || !IsDirectory(folder)) folder = DirName(ProgramPath());
  return JoinPath(folder, "res");
}

}  // namespace platform

std::string FormatResourceText(const std::string& format, int number, const std::string& text) {
  return FormatResourceText(format, {number}, text);
}

std::string FormatResourceText(const std::string& format, std::initializer_list<int> numbers,
                               const std::string& text) {
  std::string out;
  // Each %d takes the next number; once the list is used up, a %d is copied as text.
  const int* nextNumber = numbers.begin();
  bool textUsed = false;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    int width = 0;
    // Width digits stop once width reaches 100, so it can't overflow, and snprintf gets at most
    // 20. "%4d" with 85 gives "  85".
    while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j])) &&
           width < 100) {
      width = width * 10 + (format[j] - '0');
      ++j;
    }
    if (j < format.size() && format[j] == 'd' && nextNumber != numbers.end()) {
      char digits[32];
      std::snprintf(digits, sizeof digits, "%*d", std::min(width, 20), *nextNumber++);
      out += digits;
      i = j;
    } else if (j < format.size() && format[j] == 's' && width == 0 && !textUsed) {
      out += text;
      textUsed = true;
      i = j;
    } else {
      // Only the % is emitted here; later rounds copy the characters after it, so "%x" stays "%x"
      // and "%5s" stays "%5s".
      out += '%';
    }
  }
  return out;
}
