/*
 * Picks the UI font family, font size and title length limit for the detected UI language; the
 * result is built once and shared read-only.
 */
#include "ui/theme_helper.h"

#include "platform/ui_language.h"

const CThemeHelper& CThemeHelper::Instance() {
  // As a function-local static, it detects the language and scans the table once, on the first
  // call; C++ makes that initialisation thread-safe.
  static const CThemeHelper theme(platform::DetermineUiLanguageId());
  return theme;
}

CThemeHelper::CThemeHelper(int languageId) : languageId_(languageId) {
  struct Row {
    int language;
    const char* family;
    int size;
    int limit;
  };
  static constexpr Row kRows[] = {
      {platform::kLangEnglish, "Noto Sans", 30, 11},
      {platform::kLangJapanese, "Noto Sans CJK JP", 36, 9},
      {platform::kLangKorean, "Noto Sans CJK KR", 36, 13},
      {platform::kLangChinese, "Noto Sans CJK SC", 33, 19},
  };
  // Defaults for a language with no row. Their limit of 13 differs from the English row's 11.
  fontFamily_ = "Noto Sans";
  fontSize_ = 30;
  titleLimit_ = 13;
  // The loop scans every row without breaking, so the last matching row wins.
  for (const Row& row : kRows) {
    if (row.language == languageId) {
      fontFamily_ = row.family;
      fontSize_ = row.size;
      titleLimit_ = row.limit;
    }
  }
}
