// Who may start the viewer.
#include "app/launcher_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "platform/paths.h"
#include "platform/settings.h"
#include "tests/test_util.h"

namespace {

TEST(LauncherCheckTest, ParentsAgainstTheLaunchers) {
  const std::vector<std::string> agent = {"/opt/agent/bin/x64/krtsvc", "/opt/agent/bin/x64/krtui"};
  struct Case {
    const char* what;
    LauncherInfo parent;
    std::vector<std::string> allowed;
    int expected;
  };
  const Case cases[] = {
      {"the service itself", {10, true, 1000, "/opt/agent/bin/x64/krtsvc", "krtsvc"}, agent, 0},
      {"the UI process", {10, true, 1000, "/opt/agent/bin/x64/krtui", "krtui"}, agent, 0},
      {"a shell", {10, true, 1000, "/usr/bin/bash", "bash"}, agent, EPERM},
      {"a copy named like the service", {10, true, 1000, "/tmp/krtsvc", "krtsvc"}, agent, EPERM},
      {"the service as root, program unreadable", {10, true, 0, "", "krtsvc"}, agent, 0},
      {"another user's process, program unreadable", {10, true, 1001, "", "krtsvc"}, agent, EPERM},
      {"root with another name", {10, true, 0, "", "sshd"}, agent, EPERM},
      {"a parent that is gone", {10, false, 0, "", ""}, agent, ESRCH},
      {"any parent, for development", {10, true, 1000, "/usr/bin/bash", "bash"}, {"*"}, 0},
      {"no launcher at all", {10, true, 1000, "/opt/agent/bin/x64/krtsvc", "krtsvc"}, {}, EPERM},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_EQ(CheckLauncher(c.parent, c.allowed, &reason), c.expected) << c.what;
    EXPECT_EQ(reason.empty(), c.expected == 0) << c.what << ": " << reason;
  }
}

TEST(LauncherCheckTest, TheSettingNamesProgramsOfTheAgentFolderOrPaths) {
  testutil::PlatformRootFixture root;
  const std::string bin = platform::GetDataPath(platform::NativeBinPathKind());
  EXPECT_EQ(AllowedLaunchers(), (std::vector<std::string>{bin + "/krtsvc", bin + "/krtui"}));
  CKRTIni::GetInstance(INI_TYPE_AGENT)
      ->SetProfileString(kLauncherSection, kLauncherKey, " krtsvc ; /usr/local/bin/x ;; ../y",
                         nullptr);
  // A name that would lead out of the folder is no launcher.
  EXPECT_EQ(AllowedLaunchers(), (std::vector<std::string>{bin + "/krtsvc", "/usr/local/bin/x"}));
}

TEST(LauncherCheckTest, ThisProcessIsReadAsItIs) {
  const LauncherInfo self = ReadLauncherInfo(static_cast<uint32_t>(::getpid()));
  EXPECT_TRUE(self.alive);
  EXPECT_EQ(self.uid, static_cast<uint32_t>(::getuid()));
  EXPECT_NE(self.executable, "");
  EXPECT_FALSE(ReadLauncherInfo(0).alive);
}

}  // namespace
