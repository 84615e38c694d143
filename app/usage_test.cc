/*
 * Checks three things: the usage lists every command in a form the viewer's parser accepts,
 * AnswerInfoRequest answers only an exact help or version request in first place and writes
 * nothing otherwise, and the bad-command message stays on one line.
 */
#include "app/usage.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "app/svy_helper.h"

namespace {

// Every command line the usage shows is one that the viewer takes, and together they name every
// command it knows.
TEST(UsageTest, ShowsEveryCommandAsTheViewerParsesIt) {
  const CSvyHelper helper("/opt/tarvik/krt-agent/bin/x64/quorell");
  std::set<eSvyType> shown;
  std::istringstream usage(app::UsageText());
  for (std::string line; std::getline(usage, line);) {
    if (!line.starts_with("  -cmd:")) continue;
    // The command ends at the first double space after the indent, so "  -cmd:check_survey
    // sends..." leaves "  -cmd:check_survey"; continuation lines do not start with "  -cmd:" and
    // are skipped.
    const std::string commandLine = line.substr(0, line.find("  ", 2));
    eSvyType type = SVY_TYPE_NONE;
    std::vector<std::string> ids;
    ASSERT_TRUE(helper.ParseCmdLine(commandLine, &type, &ids)) << line;
    EXPECT_NE(type, SVY_TYPE_NONE) << line;
    EXPECT_TRUE(shown.insert(type).second) << "shown twice: " << line;
  }
  // Seven distinct types, one for each command line in the usage.
  EXPECT_EQ(shown.size(), 7u);
}

TEST(UsageTest, AnswersOnlyAHelpOrVersionRequestInFront) {
  struct Case {
    std::vector<const char*> argv;
    std::optional<int> exitCode;
    std::string startOfOutput;
  };
  const Case cases[] = {
      {{"quorell", "--help"}, 0, "usage: quorell "},
      {{"quorell", "-h"}, 0, "usage: quorell "},
      {{"quorell", "--version"}, 0, "quorell "},
      {{"quorell", "--help", "-cmd:show_user"}, 0, "usage: quorell "},
      {{"quorell"}, std::nullopt, ""},
      {{"quorell", "-cmd:show_user", "--help"}, std::nullopt, ""},
      {{"quorell", "--HELP"}, std::nullopt, ""},
      {{"quorell", "-help"}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const std::string name = c.argv.size() > 1 ? c.argv[1] : "(none)";
    char* buffer = nullptr;
    size_t size = 0;
    // Output goes into a memory buffer that fclose finalizes, so buffer and size are read only
    // after it.
    FILE* out = open_memstream(&buffer, &size);
    ASSERT_NE(out, nullptr);
    const std::optional<int> exitCode =
        app::AnswerInfoRequest(static_cast<int>(c.argv.size()), c.argv.data(), out);
    std::fclose(out);
    const std::string output(buffer, size);
    std::free(buffer);
    EXPECT_EQ(exitCode, c.exitCode) << name;
    EXPECT_TRUE(output.starts_with(c.startOfOutput)) << name << ": " << output;
    if (!c.exitCode) {
      EXPECT_EQ(output, "") << name;
    }
  }
}

TEST(UsageTest, BadCommandLineMessageIsOneLine) {
  EXPECT_EQ(app::BadCommandLineMessage(""), "quorell: no command: run quorell --help");
  // The newline and the escape byte each turn into '?', while the printable "[2J" after the escape
  // stays.
  EXPECT_EQ(app::BadCommandLineMessage("-svyid:A\n-cmd:x\x1b[2J"),
            "quorell: unknown command line \"-svyid:A?-cmd:x?[2J\": run quorell --help");
}

}  // namespace
