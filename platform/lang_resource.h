// The language resources: every text the user sees, by numeric id, in the user interface
// language, and the program's images by numeric id.
//
// The resources lie in a folder "res" beside the agent's programs:
//   res/lang/<tag>.ini   texts, group [strings], one "<id>=<text>" per text (GKeyFile escapes:
//                        \s for a leading space, \n for a line break); tags en-US, ko-KR,
//                        ja-JP, zh-CN
//                        A text shown with a number may instead have one entry per plural
//                        form of its language, "<id>.one=" and "<id>.other=" (English: "one"
//                        for 1, "other" for every other number). Korean, Japanese and Chinese
//                        have one form, which is the plain "<id>=" entry.
//   res/img/<id>.png     images, at the size they are shown at; <id>@2x.png at twice that
//                        size for displays of scale 2
// The folder is found as the agent finds its own: the agent's folder for this architecture
// (install folder + bin/x64 or bin/ARM64) when it exists, else the folder of the running program.
//
// A text missing from the chosen language's table (or a table that is missing) is taken from
// the en-US table, in the form that English gives the number; a text missing there too is empty,
// and the caller goes on with it.
//
// Thread safety: Instance() is created on first use; afterwards the object is only read.
#pragma once

#include <initializer_list>
#include <string>
#include <unordered_map>

namespace platform {

// The plural forms that the tables know.
enum class PluralForm { kOne, kOther };

// The form in which `languageId` writes a text shown with `count`: Korean, Japanese and Chinese
// always "other"; English, and any other id (whose texts are the English ones), "one" for 1 and
// -1 and "other" otherwise.
PluralForm PluralFormOf(int languageId, long long count);

class CLangResource {
 public:
  // The process-wide object: the folder rule above and the language of DetermineUiLanguageId.
  static const CLangResource& Instance();

  // Loads the tables of `languageId` and en-US from `resFolder` (the "res" folder).
  CLangResource(std::string resFolder, int languageId);

  // The text of `id`; "" when no table has it. A text written in plural forms gives its "other"
  // form.
  std::string LoadString(int id) const;
  // The text of `id` in `form`: the table's "<id>.one" or "<id>.other", else its plain "<id>"
  // (and for kOne its "<id>.other"); then the same from the en-US table.
  std::string LoadString(int id, PluralForm form) const;
  // The text of `id` for showing it with the number `count`: LoadString in the form the
  // language gives `count` (PluralFormOf); taken from the en-US table, it is English's form.
  std::string LoadCountedString(int id, long long count) const;
  // The path of the image of `id`; "" when there is none.
  std::string LoadBitmap(int id) const;
  // The path of the image of `id` for a display of `scale` device pixels to the pixel: its
  // @2x image from scale 2 on when there is one, else LoadBitmap(id).
  std::string LoadBitmap(int id, int scale) const;

  int languageId() const { return languageId_; }
  const std::string& folder() const { return folder_; }

  // The "res" folder that the rule above finds.
  static std::string ResourceFolder();

 private:
  std::string folder_;
  int languageId_;
  // One language's table: plain texts and the texts of each plural form, by id.
  struct Table {
    std::unordered_map<int, std::string> plain, one, other;
    // The text of `id` in `form`, falling back as LoadString(id, form) says; null when none.
    const std::string* Find(int id, PluralForm form) const;
  };
  static Table LoadTable(const std::string& file);

  Table texts_;     // the chosen language
  Table fallback_;  // en-US
};

}  // namespace platform

// Fills a text of the language tables: its first "%d" (with an optional width, "%4d") takes
// `number`, its first "%s" takes `text`, "%%" is "%". Other "%" sequences stay as they are: a
// table is not trusted to be a well-formed printf format.
std::string FormatResourceText(const std::string& format, int number, const std::string& text);
// The same with a number for each "%d" in turn; a "%d" beyond them stays as it is.
std::string FormatResourceText(const std::string& format, std::initializer_list<int> numbers,
                               const std::string& text);
