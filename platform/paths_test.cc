/*
 * Checks that GetDataPath maps each path kind and file name onto the fixture's install folder, and
 * that it returns "" for an unknown kind, a name that could leave its folder, a name with a NUL,
 * an over-long name, or a root without an install path. A third test checks that registry values
 * are found by hive, key and name, and that binary values round-trip.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include "platform/krt_helper.h"
#include "platform/layout_config.h"
#include "platform/registry.h"
#include "platform/root.h"
#include "tests/test_util.h"

namespace platform {
namespace {

TEST(GetDataPathTest, KindsUnderTheInstallFolder) {
  testutil::PlatformRootFixture root;
  const std::string install = root.installDir();
  const struct {
    int kind;
    const char* file;
    std::string expected;
  } cases[] = {
      {kPathInstall, "", install},
      {kPathInstall, "libquorellcontentsconverter.so", install + "/libquorellcontentsconverter.so"},
      {kPathSurvey, "svyschedule.dat", install + "/data/survey/svyschedule.dat"},
      {kPathContents, "contents.dat", install + "/data/survey/contents/contents.dat"},
      {kPathAnswer, "S1", install + "/data/survey/contents/answer/S1"},
      {kPathSource, "S1.dat", install + "/data/survey/contents/source/S1.dat"},
      {kPathTemp, "", install + "/data/survey/contents/temp"},
      {kPathHtml, "S1.html", install + "/data/survey/contents/temp/html/S1.html"},
      {kPathLog, "", install + "/log"},
      {kPathBinX64, "", install + "/bin/x64"},
      {kPathBinArm64, "", install + "/bin/ARM64"},
      {20, "x", ""},
      {kPathSource, "../../../etc/passwd.dat", ""},
      {kPathSource, "a/b.dat", ""},
      {kPathSource, "..", ""},
  };
  // Every case whose expected path is "" must be refused: kind 20 is no kind in the table, and
  // "..", a separator or a parent climb in the file name would reach outside the kind's folder.
  for (const auto& c : cases) {
    EXPECT_EQ(GetDataPath(c.kind, c.file), c.expected) << c.kind << " " << c.file;
  }
  // The explicit length of 3 keeps the NUL inside the name instead of ending the C string there.
  EXPECT_EQ(GetDataPath(kPathSource, std::string_view("a\0b", 3)), "") << "an embedded NUL";
  EXPECT_EQ(GetDataPath(kPathSource, std::string(1100, 'x')), "") << "longer than 1024";
  // The helper's GetPath with no file name gives the same folder as GetDataPath.
  EXPECT_EQ(CKRTHelper_Import().GetPath(kPathLog), install + "/log");
}

TEST(GetDataPathTest, EmptyWithoutInstallPath) {
  testutil::TempDir dir;
  // The root is saved and put back afterwards; EXPECT failures do not return, so the restore still
  // runs.
  const std::string previous = Root();
  SetRootForTesting(dir.path());
  EXPECT_EQ(GetDataPath(kPathLog), "");
  EXPECT_EQ(CKRTHelper_Import().GetPath(kPathSurvey, "svyschedule.dat"), "");
  SetRootForTesting(previous);
}

TEST(RegistryTest, ValuesByHiveKeyAndName) {
  testutil::PlatformRootFixture root;
  EXPECT_EQ(AgentInstallPath(), root.Real(layout::kInstallDir));
  EXPECT_EQ(AgentBinPath(), root.Real(layout::kBinDir));

  // The bytes include zeros and 0xFF, so the round trip shows the value is not cut at a NUL or
  // changed by sign.
  const std::vector<uint8_t> port = {0x50, 0xC3, 0x00, 0x00, 0xFF};
  ASSERT_TRUE(RegWriteBinary(RegistryHive::kLocalMachine, "SOFTWARE\\Tarvik\\Port", "Value", port));
  std::vector<uint8_t> read;
  ASSERT_TRUE(RegReadBinary(RegistryHive::kLocalMachine, "SOFTWARE\\Tarvik\\Port", "Value", &read));
  EXPECT_EQ(read, port);

  std::string text;
  EXPECT_FALSE(RegReadString(RegistryHive::kUsers, kKrtAgentKey, "InstallPath", &text))
      << "hives are separate files";
  EXPECT_FALSE(RegReadString(RegistryHive::kLocalMachine, kKrtAgentKey, "Missing", &text));
  ASSERT_TRUE(RegWriteString(RegistryHive::kLocalMachine, "K", "Odd", "abc"));
  // The value was stored as text, so reading it as binary must fail.
  EXPECT_FALSE(RegReadBinary(RegistryHive::kLocalMachine, "K", "Odd", &read)) << "not hex";
}

}  // namespace
}  // namespace platform
