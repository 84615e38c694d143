/*
 * Checks CSvyHelper's parsing against a table of command lines, each with its expected return,
 * type and ids. Single cases then check that ids are appended to the caller's vector, that a long
 * program path is only partly removed, and which type values IsUserCmd accepts.
 */
#include "app/svy_helper.h"

#include <gtest/gtest.h>

namespace {

constexpr char kProgram[] = "/opt/tarvik/krt-agent/bin/x64/quorell";

// One row: a name printed on failure, the line given, and what ParseCmdLine should return and
// leave in type and ids.
struct ParseCase {
  const char* name;
  std::string commandLine;
  bool result;
  eSvyType type;
  std::vector<std::string> ids;
};

TEST(ParseCmdLineTest, Table) {
  const std::string p = kProgram;
  // The rows cover quoting, spacing, the case rules of command words against the marker, and which
  // tokens give ids.
  const ParseCase cases[] = {
      {"show_user with one id", p + " -cmd:show_user -svyid:A", true, SVY_TYPE_SHOW_USER, {"A"}},
      {"quoted path, double spaces, empty piece",
       "\"" + p + "\"  -cmd:show_agent  \"-svyid:A|B||C\"",
       true,
       SVY_TYPE_SHOW_AGENT,
       {"A", "B", "C"}},
      {"last command word wins",
       p + " -cmd:show_user -cmd:show_agent",
       true,
       SVY_TYPE_SHOW_AGENT,
       {}},
      {"ids without a command word", p + " -svyid:A -svyid:B", true, SVY_TYPE_NONE, {"A", "B"}},
      {"command word in mixed case", p + " -CMD:Check_Survey", true, SVY_TYPE_CHECK_SURVEY, {}},
      {"marker in mixed case gives no ids",
       p + " -cmd:show_user -SVYID:A",
       true,
       SVY_TYPE_SHOW_USER,
       {}},
      {"only the program path", p, false, SVY_TYPE_NONE, {}},
      {"only the quoted program path and spaces", "\"" + p + "\"   ", false, SVY_TYPE_NONE, {}},
      {"empty line", "", false, SVY_TYPE_NONE, {}},
      {"glued command word is not one", p + " x-cmd:show_user", true, SVY_TYPE_NONE, {}},
      {"prefixed id token still counts",
       p + " -cmd:show_hist_detail x-svyid:Q",
       true,
       SVY_TYPE_SHOW_HIST_DETAIL,
       {"Q"}},
      {"the first marker of a token starts the list",
       p + " -svyid:A-svyid:B|C",
       true,
       SVY_TYPE_NONE,
       {"A-svyid:B", "C"}},
      {"duplicates and order kept",
       p + " -svyid:B|A|B -cmd:show_by_inspect",
       true,
       SVY_TYPE_SHOW_BY_INSPECT,
       {"B", "A", "B"}},
      {"three spaces leave an empty token that is dropped",
       p + "   -cmd:show_hist_retake   -svyid:Z",
       true,
       SVY_TYPE_SHOW_HIST_RETAKE,
       {"Z"}},
      {"program name alone is removed too",
       "quorell -cmd:show_hist_confirm",
       true,
       SVY_TYPE_SHOW_HIST_CONFIRM,
       {}},
      {"every command word",
       p + " -cmd:show_agent -cmd:show_user -cmd:check_survey",
       true,
       SVY_TYPE_CHECK_SURVEY,
       {}},
      {"Korean ids",
       p + " -cmd:show_user -svyid:\xEC\x84\xA4\xEB\xAC\xB8|2",
       true,
       SVY_TYPE_SHOW_USER,
       {"\xEC\x84\xA4\xEB\xAC\xB8", "2"}},
  };
  // Every row shares one helper made from kProgram, so each line's full path and the bare name
  // "quorell" are stripped.
  const CSvyHelper helper(kProgram);
  for (const ParseCase& c : cases) {
    // Starts at a value other than NONE, so the rows expecting SVY_TYPE_NONE show that the parser
    // resets the type itself.
    eSvyType type = SVY_TYPE_SHOW_USER;
    std::vector<std::string> ids;
    EXPECT_EQ(helper.ParseCmdLine(c.commandLine, &type, &ids), c.result) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(ids, c.ids) << c.name;
  }
}

TEST(ParseCmdLineTest, AppendsToTheCallersList) {
  const CSvyHelper helper(kProgram);
  // Left uninitialized, because ParseCmdLine writes the type before it reads any token.
  eSvyType type;
  std::vector<std::string> ids = {"earlier"};
  ASSERT_TRUE(helper.ParseCmdLine("-svyid:A", &type, &ids));
  EXPECT_EQ(ids, (std::vector<std::string>{"earlier", "A"}));
}

TEST(ParseCmdLineTest, ProgramPathIsCutAt1024CodePoints) {
  // The path is 1101 characters and the helper keeps the first 1024. After removal, 77 'p'
  // characters remain and form a token that matches no command word or marker.
  const std::string longPath = "/" + std::string(1100, 'p');
  const CSvyHelper helper(longPath);
  EXPECT_EQ(helper.programPath().size(), 1024u);
  eSvyType type;
  std::vector<std::string> ids;
  // Only the first 1024 characters of the path are removed; the rest stays an ignored token.
  EXPECT_TRUE(helper.ParseCmdLine(longPath + " -cmd:show_user", &type, &ids));
  EXPECT_EQ(type, SVY_TYPE_SHOW_USER);
}

TEST(IsUserCmdTest, OnlyTheHistoryAndUserCommands) {
  // Runs one past SVY_TYPE_SHOW_BY_INSPECT, so a value outside the enumerators must also come out
  // false.
  for (int value = 0; value <= 8; ++value) {
    const bool expected = value == 2 || value == 4 || value == 5 || value == 6;
    EXPECT_EQ(CSvyHelper::IsUserCmd(static_cast<eSvyType>(value)), expected) << value;
  }
}

}  // namespace
