// Who is the agent: endpoint files judged by their owner and folder, and the log limiter that
// keeps a flood of refusals from washing the log away.
#include "platform/trust.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/file_util.h"
#include "platform/log.h"
#include "tests/test_util.h"

namespace platform {
namespace {

// A group id of the test's own; files and the folder given to it stand for the agent's group.
constexpr uint32_t kGroup = 4242;

TEST(TrustTest, AnEndpointFileIsTheAgentsByOwnerAndFolder) {
  // Giving files to other users and groups with chown needs root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
  testutil::TempDir dir;
  const std::string groupFolder = dir.Join("group");
  const std::string openFolder = dir.Join("open");
  ASSERT_TRUE(CreateDirectoryTree(groupFolder));
  ASSERT_TRUE(CreateDirectoryTree(openFolder));
  ASSERT_EQ(chown(groupFolder.c_str(), 0, kGroup), 0);
  // Owned by root and the group, 02770: only they may write, and new files take the folder's
  // group.
  ASSERT_EQ(chmod(groupFolder.c_str(), 02770), 0);
  // 01777: anyone may write here, the sticky bit keeps others from removing each other's files.
  ASSERT_EQ(chmod(openFolder.c_str(), 01777), 0);
  // Makes an empty file in folder and gives it to uid and gid, returning its path.
  auto file = [](const std::string& folder, const char* name, uid_t uid, gid_t gid) {
    const std::string path = JoinPath(folder, name);
    testutil::WriteFile(path, "");
    EXPECT_EQ(chown(path.c_str(), uid, gid), 0);
    return path;
  };
  struct Case {
    const char* what;
    std::optional<uint32_t> group;
    std::string path;
    bool agents;
  };
  // With a group set, root's file counts anywhere and a group file only in a folder just the group
  // writes; with no group only root's file counts; a missing file never does.
  const Case cases[] = {
      {"root's", kGroup, file(openFolder, "root", 0, 0), true},
      {"a user's viewer, in the group's folder", kGroup, file(groupFolder, "a", 1234, kGroup),
       true},
      {"a group file in a folder others write", kGroup, file(openFolder, "b", 1234, kGroup), false},
      {"a stranger's file in the group's folder", kGroup, file(groupFolder, "c", 1234, 1234),
       false},
      {"no group: another user's", std::nullopt, file(openFolder, "d", 1234, 1234), false},
      {"no group: root's", std::nullopt, file(openFolder, "e", 0, 0), true},
      {"missing", kGroup, JoinPath(groupFolder, "missing"), false},
  };
  for (const Case& c : cases) {
    SetAgentGroupForTesting(c.group);
    std::string why;
    EXPECT_EQ(IsAgentOwnedFile(c.path, &why), c.agents) << c.what;
    // why must be filled with a reason exactly when the file is refused.
    EXPECT_EQ(why.empty(), c.agents) << c.what;
  }
  // Clears the group so later tests start without it.
  SetAgentGroupForTesting(std::nullopt);
}

TEST(LogLimiterTest, ABurstThenCountsWhatItHeldBack) {
  // Three lines are let through per 1000 ms window.
  LogLimiter limiter(3, std::chrono::milliseconds(1000));
  uint64_t heldBack = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(limiter.Allow(&heldBack));
    EXPECT_EQ(heldBack, 0u);
  }
  for (int i = 0; i < 1000; ++i)
    EXPECT_FALSE(limiter.Allow(&heldBack));
  // Sleeps past the window so a new one opens.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_TRUE(limiter.Allow(&heldBack));
  // The first line let through after the window reports the 1000 held back, and the count starts
  // again from 0 after it.
  EXPECT_EQ(heldBack, 1000u) << "the next line written says how many were left out";
  EXPECT_TRUE(limiter.Allow(&heldBack));
  EXPECT_EQ(heldBack, 0u);
}

}  // namespace
}  // namespace platform
