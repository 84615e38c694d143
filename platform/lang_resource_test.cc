/*
 * Tests language tables, plural forms, image lookup and the resource-folder rule on files written
 * into temporary folders, then checks the tables shipped in the source tree. The shipped tables
 * are read two ways: through CLangResource with no English file beside them, and as raw key=text
 * lines, comparing ids and placeholders with English and searching for banned words and for number
 * spacing. UiLanguageTest covers how the interface language is chosen, and the last test shows
 * which printf-like sequences FormatResourceText fills and which stay as text.
 */
#include "platform/lang_resource.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string_view>

#include "platform/file_util.h"
#include "platform/layout_config.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "platform/ui_language.h"
#include "tests/test_util.h"

namespace platform {
namespace {

TEST(LangResourceTest, ChosenLanguageThenEnglishThenEmpty) {
  testutil::TempDir res;
  testutil::WriteFile(res.Join("lang/en-US.ini"), "[strings]\n1=one\n2=two\n1620=\\spoints\n");
  // Korean has only id 1, so ids 2, 3 and 1620 test the English fallback and the empty result.
  testutil::WriteFile(res.Join("lang/ko-KR.ini"), "[strings]\n1=\xED\x95\x98\xEB\x82\x98\n");

  const CLangResource korean(res.path(), kLangKorean);
  EXPECT_EQ(korean.LoadString(1), "\xED\x95\x98\xEB\x82\x98");
  EXPECT_EQ(korean.LoadString(2), "two") << "an id missing in Korean comes from English";
  EXPECT_EQ(korean.LoadString(3), "") << "an id missing everywhere is empty";
  EXPECT_EQ(korean.LoadString(1620), " points") << "\\s keeps a leading space";

  const CLangResource japanese(res.path(), kLangJapanese);  // no ja-JP.ini
  EXPECT_EQ(japanese.LoadString(1), "one");

  // A res folder that doesn't exist gives two empty tables, so every lookup is empty.
  const CLangResource nothing(res.Join("missing"), kLangKorean);
  EXPECT_EQ(nothing.LoadString(1), "");
}

TEST(LangResourceTest, PluralFormOfANumber) {
  const struct {
    int language;
    long long count;
    PluralForm form;
  } cases[] = {
      {kLangEnglish, 1, PluralForm::kOne},
      {kLangEnglish, -1, PluralForm::kOne},
      {kLangEnglish, 0, PluralForm::kOther},
      {kLangEnglish, 2, PluralForm::kOther},
      {kLangEnglish, 11, PluralForm::kOther},
      {kLangEnglish, 21, PluralForm::kOther},
      {kLangEnglish, 101, PluralForm::kOther},
      {1036, 1, PluralForm::kOne},  // French: English texts
      {kLangKorean, 1, PluralForm::kOther},
      {kLangJapanese, 1, PluralForm::kOther},
      {kLangChinese, 1, PluralForm::kOther},
      {kLangChinese, 2, PluralForm::kOther},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PluralFormOf(c.language, c.count), c.form) << c.language << " " << c.count;
  }
}

TEST(LangResourceTest, CountedTextsTakeTheFormOfTheirNumber) {
  testutil::TempDir res;
  // 5.few is no known form: it is logged, dropped and never answers. Id 6 has only a plain entry
  // and id 7 only .other.
  testutil::WriteFile(res.Join("lang/en-US.ini"),
                      "[strings]\n"
                      "5.one=%d survey\n5.other=%d surveys\n"
                      "6=%d plain\n"
                      "7.other=%d only other\n"
                      "8.one=%d day\n8.other=%d days\n"
                      "5.few=ignored\n");
  // Korean writes id 5 as a plain entry, its one form, and has no id 8.
  testutil::WriteFile(res.Join("lang/ko-KR.ini"), "[strings]\n5=%d\xEA\xB0\x9C\n");
  // Three objects over the same folder: English, Korean with a table, and Japanese with none.
  const CLangResource english(res.path(), kLangEnglish);
  const CLangResource korean(res.path(), kLangKorean);
  const CLangResource japanese(res.path(), kLangJapanese);  // no ja-JP.ini
  const struct {
    const CLangResource* table;
    int id;
    long long count;
    const char* expected;
    const char* what;
  } cases[] = {
      {&english, 5, 1, "%d survey", "singular"},
      {&english, 5, 0, "%d surveys", "zero is plural"},
      {&english, 5, 2, "%d surveys", "plural"},
      {&english, 6, 1, "%d plain", "a text of one form serves every number"},
      {&english, 7, 1, "%d only other", "a missing singular takes the plural"},
      {&english, 9, 1, "", "no text"},
      {&korean, 5, 1, "%d\xEA\xB0\x9C", "Korean has one form"},
      {&korean, 8, 1, "%d day", "from English, in English's form"},
      {&korean, 8, 3, "%d days", "from English, in English's form"},
      {&japanese, 5, 1, "%d survey", "no table: English, in English's form"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.table->LoadCountedString(c.id, c.count), c.expected)
        << c.id << " " << c.count << ": " << c.what;
  }
  EXPECT_EQ(english.LoadString(5), "%d surveys") << "the plain lookup gives the plural";
  EXPECT_EQ(english.LoadString(5, PluralForm::kOne), "%d survey");
  // There is no Korean id 8, so the English .one text answers a kOne lookup.
  EXPECT_EQ(korean.LoadString(8, PluralForm::kOne), "%d day");
}

TEST(LangResourceTest, ImagesByIdArePng) {
  testutil::TempDir res;
  testutil::WriteFile(res.Join("img/341.png"), "png");
  // Only .png files are looked up, so the SVG is never found.
  testutil::WriteFile(res.Join("img/342.svg"), "<svg/>");
  const CLangResource resources(res.path(), kLangEnglish);
  EXPECT_EQ(resources.LoadBitmap(341), res.Join("img/341.png"));
  EXPECT_EQ(resources.LoadBitmap(342), "") << "an SVG is no image of the program's";
  EXPECT_EQ(resources.LoadBitmap(340), "");
}

TEST(LangResourceTest, ImagesForTheDisplaysScale) {
  testutil::TempDir res;
  testutil::WriteFile(res.Join("img/341.png"), "png");
  testutil::WriteFile(res.Join("img/341@2x.png"), "png");
  testutil::WriteFile(res.Join("img/342.png"), "png");
  // A folder at the @2x path must be passed over for the 1x file.
  ASSERT_TRUE(CreateDirectoryTree(res.Join("img/343@2x.png")));
  testutil::WriteFile(res.Join("img/343.png"), "png");
  const CLangResource resources(res.path(), kLangEnglish);
  struct Case {
    int id;
    int scale;
    std::string expected;
    const char* what;
  };
  const Case cases[] = {
      {341, 1, "img/341.png", "scale 1"},
      {341, 2, "img/341@2x.png", "scale 2"},
      {341, 3, "img/341@2x.png", "beyond 2: the largest there is"},
      {341, 0, "img/341.png", "no scale known"},
      {342, 2, "img/342.png", "no 2x image: the 1x one"},
      {343, 2, "img/343.png", "a folder named as the 2x image is no image"},
      {340, 2, "", "no image at all"},
  };
  for (const Case& c : cases) {
    // An empty expected path means no image; other paths are joined to the temporary res folder.
    EXPECT_EQ(resources.LoadBitmap(c.id, c.scale), c.expected.empty() ? "" : res.Join(c.expected))
        << c.id << " at scale " << c.scale << ": " << c.what;
  }
}

TEST(LangResourceTest, FolderIsTheAgentsProgramFolderElseTheProgramsOwn) {
  testutil::PlatformRootFixture root;
  // Before the agent's bin folder exists, the running program's folder is used.
  EXPECT_EQ(CLangResource::ResourceFolder(), DirName(ProgramPath()) + "/res");
  ASSERT_TRUE(CreateDirectoryTree(root.Real(layout::kBinDir)));
  EXPECT_EQ(CLangResource::ResourceFolder(), root.Real(layout::kBinDir) + "/res");
}

// The shipped tables: every text the program uses exists in every language, with the same
// placeholders as the English text, so that formatting a translation never reads a wrong
// argument.
TEST(LangResourceTest, ShippedTablesAreComplete) {
  // The ids the program shows; each must be non-empty in every language and keep English's
  // placeholders.
  const int ids[] = {1011, 1014, 1015, 1603, 1608, 1609, 1610, 1617, 1618, 1619,
                     1620, 1621, 1622, 1623, 1624, 1625, 1626, 1627, 1628};
  // The shipped res folder in the source tree, whose location is fixed at build time.
  const std::string res = std::string(QUORELL_SOURCE_DIR) + "/res";
  const CLangResource english(res, kLangEnglish);
  for (int language : {kLangEnglish, kLangKorean, kLangJapanese, kLangChinese}) {
    testutil::TempDir onlyThisLanguage;  // no English table to fall back on
    const std::string file = std::string("lang/") + LanguageTag(language) + ".ini";
    // Copies just this language's file, so a lookup answered by the English fallback can't hide a
    // missing text.
    testutil::WriteFile(onlyThisLanguage.Join(file), testutil::ReadFile(res + "/" + file));
    const CLangResource table(onlyThisLanguage.path(), language);
    for (int id : ids) {
      const std::string text = table.LoadString(id);
      EXPECT_FALSE(text.empty()) << LanguageTag(language) << " " << id;
      EXPECT_EQ(testutil::TextPlaceholders(text),
                testutil::TextPlaceholders(english.LoadString(id)))
          << LanguageTag(language) << " " << id;
    }
    EXPECT_EQ(table.LoadString(1603), english.LoadString(1603)) << "the instance name";
  }
}

// The entries of a shipped table as written, "<key>" to "<text>" (escapes left as they are).
std::map<std::string, std::string> ShippedEntries(int language) {
  const std::string file =
      std::string(QUORELL_SOURCE_DIR) + "/res/lang/" + LanguageTag(language) + ".ini";
  std::map<std::string, std::string> entries;
  for (const std::string& line : Split(testutil::ReadFile(file), '\n', false)) {
    // Skips comment and group-header lines; a line without "=" adds nothing.
    if (line[0] == '#' || line[0] == '[') continue;
    const size_t equals = line.find('=');
    // Splits at the first "=", so a text may itself contain "=".
    if (equals != std::string::npos) entries[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return entries;
}

std::string BaseId(const std::string& key) {
  // "5.one" gives "5"; "1620", having no dot, gives the whole key.
  return key.substr(0, key.find('.'));
}

// What follows each number placeholder of `text`, one character each: 'S' for a space and then a
// letter of a non-Latin script, 'A' for such a letter at once, '-' for anything else (full-width
// and CJK punctuation count as anything else).
std::string AfterNumbers(const std::string& text) {
  const auto letter = [&](size_t i) {
    // Any byte of 0x80 or above counts as a letter unless it starts one of the excluded
    // punctuation ranges; ASCII letters count as anything else.
    if (i >= text.size() || static_cast<unsigned char>(text[i]) < 0x80) return false;
    const std::string_view rest = std::string_view(text).substr(i);
    return !rest.starts_with("\xEF\xBC") && !rest.starts_with("\xEF\xBD") &&
           !rest.starts_with("\xE3\x80");  // U+FF00-FF7F, U+3000-303F
  };
  std::string kinds;
  for (size_t at = text.find("%d"); at != std::string::npos; at = text.find("%d", at + 1)) {
    const size_t next = at + 2;
    // For "%d days" the space is followed by ASCII, so the kind is '-'.
    if (next < text.size() && text[next] == ' ' && letter(next + 1)) {
      kinds += 'S';
    } else if (letter(next)) {
      kinds += 'A';
    } else {
      kinds += '-';
    }
  }
  return kinds;
}

// The shipped tables follow one wording: the same ids and placeholders everywhere, English
// plurals as forms rather than "(s)", one word per concept, each language's punctuation and its
// spacing between numbers and units.
TEST(LangResourceTest, ShippedTablesFollowTheWordingRules) {
  // Ids shown with a number, which English must write as .one and .other forms.
  const std::set<std::string> counted = {"1608", "1609", "1610", "1618", "1620",
                                         "1629", "1713", "1718", "1722"};
  const std::vector<std::string> bannedEverywhere = {
      "\xEB\x8B\xB5\xEB\xB3\x80",                          // 답변: the answers are 응답
      "\xEC\x9E\xAC\xEC\x9D\x91\xEC\x8B\x9C",              // 재응시: an exam's re-sitting
      "\xE7\xAD\x94\xE6\xA1\x88",                          // 答案: "the right answer"
      "\xE4\xBD\x9C\xE7\xAD\x94\xE6\x9C\x9F\xE9\x99\x90",  // 作答期限: the period is 作答时间
      "\xE5\x8F\x97\xE3\x81\x91\xE7\x9B\xB4",              // 受け直: a retake is 再回答
      "...",                                               // the ellipsis is one character
  };
  const std::string fullWidth[] = {"\xEF\xBC\x88", "\xEF\xBC\x89", "\xEF\xBC\x9F",
                                   "\xEF\xBC\x9A"};  // （ ） ？ ：
  const struct {
    int language;
    std::vector<std::string> banned;
    char afterNumberBanned;   // the AfterNumbers kind that the language does not write
    bool unitsLeadWithSpace;  // 1608-1610 and 1620, written right after a number
  } rules[] = {
      {kLangEnglish, {"(s)", "Remarks"}, 'A', true},
      {kLangKorean, {fullWidth[0], fullWidth[1], fullWidth[2], fullWidth[3]}, 'S', false},
      {kLangJapanese, {"(", ")", "?", ":", "\xE3\x81\x82\xE3\x81\xAA\xE3\x81\x9F"}, 'S', false},
      {kLangChinese, {"(", ")", "?", ":", ",", "\xE8\xA2\xAB"}, 'A', true},  // 被: active voice
  };
  // Raw entries, so keys keep their .one and .other suffixes.
  const std::map<std::string, std::string> english = ShippedEntries(kLangEnglish);
  std::set<std::string> englishIds;
  for (const auto& [key, text] : english)
    englishIds.insert(BaseId(key));
  for (const std::string& id : counted) {
    EXPECT_TRUE(english.count(id + ".one") && english.count(id + ".other") && !english.count(id))
        << id << ": a singular and a plural form in English";
  }
  for (const auto& rule : rules) {
    const char* tag = LanguageTag(rule.language);
    const std::map<std::string, std::string> entries = ShippedEntries(rule.language);
    std::set<std::string> ids;
    for (const auto& [key, text] : entries) {
      const std::string id = BaseId(key);
      ids.insert(id);
      // The trace names the language and entry on every failure below.
      SCOPED_TRACE(testing::Message() << tag << " " << key << "=" << text);
      // Only English may split an id into forms, and only for a counted id.
      if (rule.language != kLangEnglish) {
        EXPECT_EQ(key, id) << "one form in this language";
      } else if (key != id) {
        EXPECT_TRUE(counted.count(id)) << "forms only for the counted texts";
      }
      // The English text compared is the plain entry, or .other for a counted id.
      const std::string englishText =
          english.count(id) ? english.at(id) : english.at(id + ".other");
      EXPECT_EQ(testutil::TextPlaceholders(text), testutil::TextPlaceholders(englishText));
      for (const std::string& word : bannedEverywhere)
        EXPECT_EQ(text.find(word), std::string::npos) << word;
      for (const std::string& word : rule.banned)
        EXPECT_EQ(text.find(word), std::string::npos) << word;
      // Korean and Japanese may not put a space between a number and a following non-Latin letter;
      // English and Chinese may not join them without one.
      EXPECT_EQ(AfterNumbers(text).find(rule.afterNumberBanned), std::string::npos)
          << "number and unit spacing";
    }
    // ids holds base ids, so a plain entry matches an English id written in forms.
    EXPECT_EQ(ids, englishIds) << tag << ": the same ids as English";
    for (const char* unit : {"1608", "1609", "1610", "1620"}) {
      const std::string text =
          entries.count(unit) ? entries.at(unit) : entries.at(std::string(unit) + ".other");
      // rfind("\s", 0) == 0 tests whether the raw text starts with the escape that GKeyFile reads
      // as a leading space.
      EXPECT_EQ(text.rfind("\\s", 0) == 0, rule.unitsLeadWithSpace) << tag << " " << unit;
    }
  }
}

TEST(UiLanguageTest, Choice) {
  const struct {
    const char* name;
    UiLanguageSources sources;
    int expected;
  } cases[] = {
      {"setting wins", {"ko-KR", "ja_JP.UTF-8", std::nullopt}, kLangKorean},
      {"setting in any case", {"ZH-cn", std::nullopt, std::nullopt}, kLangChinese},
      {"auto takes the user's locale", {"auto", "ja_JP.UTF-8", "ko_KR.UTF-8"}, kLangJapanese},
      {"French setting behaves as auto", {"fr-FR", "ko_KR.UTF-8", std::nullopt}, kLangKorean},
      {"German user gets English", {"auto", "de_DE.UTF-8", "ko_KR.UTF-8"}, kLangEnglish},
      {"C locale is English", {"auto", "C.UTF-8", std::nullopt}, kLangEnglish},
      {"Konkani is not Korean", {"auto", "kok_IN", std::nullopt}, kLangEnglish},
      {"no user locale: the system's", {"auto", std::nullopt, "zh_CN.UTF-8"}, kLangChinese},
      {"system in another language", {"auto", std::nullopt, "fr_FR.UTF-8"}, kLangEnglish},
      {"nothing at all", {"auto", std::nullopt, std::nullopt}, kLangEnglish},
  };
  // Sources are the setting, the user's locale and the system's locale. A setting naming no
  // supported language acts as auto, and an unsupported locale gives English without trying the
  // next source: a German user on a Korean system gets English.
  for (const auto& c : cases)
    EXPECT_EQ(ChooseUiLanguageId(c.sources), c.expected) << c.name;
}

TEST(UiLanguageTest, ReadsTheAgentSetting) {
  testutil::PlatformRootFixture root;
  // Writes the setting into the agent's ini under the temporary root; DetermineUiLanguageId reads
  // it from there.
  CKRTIni::GetInstance(INI_TYPE_AGENT)->SetProfileString("Agent", "ui_language", "ja-JP", nullptr);
  EXPECT_EQ(DetermineUiLanguageId(), kLangJapanese);
}

}  // namespace
TEST(LangResourceTest, ResourceTextsAreFilledSafely) {
  EXPECT_EQ(FormatResourceText("%d more surveys", 3, ""), "3 more surveys");
  // Width 4 pads 85 to four characters.
  EXPECT_EQ(FormatResourceText("%4d", 85, ""), "  85");
  // Number and text fill in whatever order they appear.
  EXPECT_EQ(FormatResourceText("• %s (%d)", 12, "Privacy"), "• Privacy (12)");
  EXPECT_EQ(FormatResourceText("100%% %s %s %n %x", 1, "a"), "100% a %s %n %x")
      << "one argument each; anything else stays text";
}

}  // namespace platform
