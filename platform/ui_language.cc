/*
 * Chooses the interface language id from the agent's "ui_language" setting, then the user's locale
 * from the environment, then the system's locale file, and English when none of them decides.
 * DetermineUiLanguageId gathers these sources and ChooseUiLanguageId makes the choice over them
 * alone, so the choice can be tried with any sources. The system's locale file is read only when
 * the user has no locale.
 */
#include "platform/ui_language.h"

#include <cstdlib>

#include "platform/file_util.h"
#include "platform/root.h"
#include "platform/settings.h"
#include "platform/text.h"

namespace platform {
namespace {

// Only the four exact tags match, in any case; "auto" or "ko" gives 0, which sends the choice on
// to the locales.
int LanguageIdOfSetting(std::string_view setting) {
  if (EqualsIgnoreCase(setting, "ko-KR")) return kLangKorean;
  if (EqualsIgnoreCase(setting, "en-US")) return kLangEnglish;
  if (EqualsIgnoreCase(setting, "ja-JP")) return kLangJapanese;
  if (EqualsIgnoreCase(setting, "zh-CN")) return kLangChinese;
  return 0;
}

std::optional<std::string> UserLocale() {
  // The first variable that is set and not empty decides; a value such as ":en", whose first entry
  // is empty, goes on to the next variable.
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) {
      // LANGUAGE is a priority list such as "ko:en"; its first entry counts.
      std::string first(value);
      // With no ':' the find gives npos and the whole value stays: "ko:en" gives "ko", "ja_JP"
      // stays "ja_JP".
      first = first.substr(0, first.find(':'));
      if (!first.empty()) return first;
    }
  }
  return std::nullopt;
}

std::optional<std::string> SystemLocale() {
  std::string text;
  const std::string path = UnderRoot("/etc/default/locale");
  // A missing, non-regular or unreadable file, or one over 64 KiB, counts as no system locale.
  if (!IsRegularFile(path) || !ReadFileToString(path, &text, 64 * 1024)) return std::nullopt;
  for (const std::string& line : Split(text, '\n', false)) {
    const std::string_view trimmed = Trim(line);
    // Only a line starting "LANG=" after trimming counts; quotes and blanks around the value are
    // cut, so LANG="ja_JP.UTF-8" gives ja_JP.UTF-8, and an empty value goes on to later lines.
    if (trimmed.substr(0, 5) == "LANG=") {
      const std::string_view value = Trim(trimmed.substr(5), "\"' \t");
      if (!value.empty()) return std::string(value);
    }
  }
  return std::nullopt;
}

}  // namespace

int LanguageIdOfLocale(std::string_view locale) {
  // The language is what comes before the first '_', '-', '.' or '@': "ko_KR.UTF-8" gives "ko",
  // "zh-CN" gives "zh"; with none of them the whole name is compared.
  const std::string_view language = locale.substr(0, locale.find_first_of("_-.@"));
  if (EqualsIgnoreCase(language, "ko")) return kLangKorean;
  if (EqualsIgnoreCase(language, "en")) return kLangEnglish;
  if (EqualsIgnoreCase(language, "ja")) return kLangJapanese;
  if (EqualsIgnoreCase(language, "zh")) return kLangChinese;
  return 0;
}

int ChooseUiLanguageId(const UiLanguageSources& sources) {
  if (const int id = LanguageIdOfSetting(sources.setting)) return id;
  if (sources.userLocale) {
    const int id = LanguageIdOfLocale(*sources.userLocale);
    // A user locale that is set but names another language gives English, e.g. "de_DE" gives 1033,
    // without looking at the system's locale.
    return id ? id : kLangEnglish;
  }
  if (sources.systemLocale) {
    const int id = LanguageIdOfLocale(*sources.systemLocale);
    return id ? id : kLangEnglish;
  }
  return kLangEnglish;
}

int DetermineUiLanguageId() {
  UiLanguageSources sources;
  CKRTIni::GetInstance(INI_TYPE_AGENT)
      ->GetProfileStringW("Agent", "ui_language", "auto", &sources.setting);
  sources.userLocale = UserLocale();
  if (!sources.userLocale) sources.systemLocale = SystemLocale();
  return ChooseUiLanguageId(sources);
}

const char* LanguageTag(int languageId) {
  switch (languageId) {
    case kLangJapanese:
      return "ja-JP";
    case kLangKorean:
      return "ko-KR";
    case kLangChinese:
      return "zh-CN";
    default:
      return "en-US";
  }
}

}  // namespace platform
