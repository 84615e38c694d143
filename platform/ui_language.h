// The user interface language, as a Windows language id (1033 en-US, 1041 ja-JP, 1042 ko-KR,
// 2052 zh-CN), chosen from, in this order:
//   1. the agent setting "Agent"/"ui_language" (IniType 1): "ko-KR", "en-US", "ja-JP" or "zh-CN",
//      compared without regard to case; "auto" (the default) and any other value go on;
//   2. the user's locale (LANGUAGE, LC_ALL, LC_MESSAGES, LANG, the first one set): Korean,
//      English, Japanese or Chinese give their id, any other language English;
//   3. the system's locale (/etc/default/locale under the platform root): one of the four
//      languages gives its id, anything else English;
//   4. English.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr int kLangEnglish = 1033;
inline constexpr int kLangJapanese = 1041;
inline constexpr int kLangKorean = 1042;
inline constexpr int kLangChinese = 2052;

struct UiLanguageSources {
  std::string setting;                      // value of "ui_language"
  std::optional<std::string> userLocale;    // nullopt when the user has none
  std::optional<std::string> systemLocale;  // nullopt when the system has none
};

// The choice above over given sources.
int ChooseUiLanguageId(const UiLanguageSources& sources);

// The sources of this process and user, then the choice. Reads the settings file each call.
int DetermineUiLanguageId();

// The language of a locale name ("ko_KR.UTF-8", "ja", "zh-CN"): one of the four ids, or 0.
int LanguageIdOfLocale(std::string_view locale);

// "en-US", "ja-JP", "ko-KR" or "zh-CN"; "en-US" for any other id.
const char* LanguageTag(int languageId);

}  // namespace platform
