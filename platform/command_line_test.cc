/*
 * Tests JoinCommandLine's quoting and that ProcessCommandLine puts the running binary's path in
 * place of argv[0].
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(CommandLineTest, QuotesArgumentsThatHoldASpace) {
  EXPECT_EQ(JoinCommandLine("/opt/a b/quorell", {"-cmd:show_user", "-svyid:A|B C"}),
            "\"/opt/a b/quorell\" -cmd:show_user \"-svyid:A|B C\"");
  EXPECT_EQ(JoinCommandLine("/bin/quorell", {}), "/bin/quorell");
}

TEST(CommandLineTest, ProcessCommandLineStartsWithTheRunningProgram) {
  const char* argv[] = {"ignored-argv0", "-cmd:check_survey"};
  const std::string line = ProcessCommandLine(2, argv);
  EXPECT_EQ(line.find("ignored-argv0"), std::string::npos);
  // The running test binary's path ends in its name, which the joined argument must follow after
  // one space.
  EXPECT_NE(line.find("quorell_core_tests -cmd:check_survey"), std::string::npos) << line;
}

}  // namespace
}  // namespace platform
