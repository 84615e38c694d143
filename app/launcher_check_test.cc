// Who may start the viewer: the kernel's credentials of the parent and of the viewer itself.
#include "app/launcher_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "platform/trust.h"

namespace {

// The group id set as the agent's for the first test.
constexpr uint32_t kGroup = 4242;

LauncherInfo Process(uint32_t uid, uint32_t gid) {
  // Pid 10, alive, with real and effective ids alike; a case that needs them apart changes the
  // copy.
  return {10, true, uid, uid, gid, gid};
}

TEST(LauncherCheckTest, ParentAndViewerAgainstTheAgentsGroup) {
  platform::SetAgentGroupForTesting(kGroup);
  LauncherInfo setgidShell = Process(1000, kGroup);
  // Real gid 1000 with effective gid kGroup; CheckLauncher checks both, so this parent is refused.
  setgidShell.realGid = 1000;  // effective group only, as a set-group-id program would have
  struct Case {
    const char* what;
    LauncherInfo parent, self;
    int expected;
  };
  const Case cases[] = {
      {"the service as root starts a user's viewer", Process(0, 0), Process(1000, kGroup), 0},
      {"the agent's UI process of the user", Process(1000, kGroup), Process(1000, kGroup), 0},
      {"root starts a viewer as root", Process(0, 0), Process(0, 0), 0},
      {"the user's shell", Process(1000, 1000), Process(1000, 1000), EPERM},
      {"the user's shell, the viewer with the group", Process(1000, 1000), Process(1000, kGroup),
       EPERM},
      {"root starts a viewer without the group", Process(0, 0), Process(1000, 1000), EPERM},
      {"a parent with the group as effective gid only", setgidShell, Process(1000, kGroup), EPERM},
      {"another user's process", Process(1001, 1001), Process(1000, kGroup), EPERM},
      {"a parent that is gone", {10, false, 0, 0, 0, 0}, Process(1000, kGroup), ESRCH},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_EQ(CheckLauncher(c.parent, c.self, &reason), c.expected) << c.what;
    // Every refusal writes a reason, and success writes none.
    EXPECT_EQ(reason.empty(), c.expected == 0) << c.what << ": " << reason;
  }
  // Reset so that later tests see no agent group.
  platform::SetAgentGroupForTesting(std::nullopt);
}

TEST(LauncherCheckTest, WithoutTheGroupRootOrTheSameUserPasses) {
  platform::SetAgentGroupForTesting(std::nullopt);
  const uint32_t me = static_cast<uint32_t>(::geteuid());
  std::string reason;
  // Without a group, self passes whatever its group is. The parent must be root or the caller's
  // own effective uid, so me + 1 is refused.
  EXPECT_EQ(CheckLauncher(Process(0, 0), Process(me, 0), &reason), 0) << reason;
  EXPECT_EQ(CheckLauncher(Process(me, 1), Process(me, 1), &reason), 0) << reason;
  EXPECT_EQ(CheckLauncher(Process(me + 1, 1), Process(me, 1), &reason), EPERM) << "another user";
}

TEST(LauncherCheckTest, ThisProcessIsReadAsItIs) {
  // Reading this very process must match what the system calls report.
  const LauncherInfo self = ReadLauncherInfo(static_cast<uint32_t>(::getpid()));
  EXPECT_TRUE(self.alive);
  EXPECT_EQ(self.realUid, static_cast<uint32_t>(::getuid()));
  EXPECT_EQ(self.uid, static_cast<uint32_t>(::geteuid()));
  EXPECT_EQ(self.gid, static_cast<uint32_t>(::getegid()));
  // Pid 0 reads as not alive.
  EXPECT_FALSE(ReadLauncherInfo(0).alive);
}

}  // namespace
