// CThemeHelper: the user interface language and what follows from it, chosen once per process.
//
//   language            font family          size value   title length limit
//   1033 en-US          Noto Sans            30           11
//   1041 ja-JP          Noto Sans CJK JP     36            9
//   1042 ko-KR          Noto Sans CJK KR     36           13
//   2052 zh-CN          Noto Sans CJK SC     33           19
//   any other           Noto Sans            30           13
//
// The language comes from platform/ui_language.h ("ui_language", the user's locale, the
// system's, else English). The title length limit is how many characters of a survey title a
// list of expired surveys shows. The size value scales the dialogs' text (PixelSize).
//
// Thread safety: Instance() is made on first use and then only read.
#pragma once

#include <string>

class CThemeHelper {
 public:
  static const CThemeHelper& Instance();
  explicit CThemeHelper(int languageId);

  int GetLanguageId() const { return languageId_; }
  const std::string& GetFontFamily() const { return fontFamily_; }
  int GetFontSize() const { return fontSize_; }
  int GetTitleLimit() const { return titleLimit_; }
  // A text size in pixels for `basePixels` at size value 30, scaled by this language's value.
  int PixelSize(int basePixels) const { return (basePixels * fontSize_ + 15) / 30; }

 private:
  int languageId_;
  std::string fontFamily_;
  int fontSize_;
  int titleLimit_;
};
