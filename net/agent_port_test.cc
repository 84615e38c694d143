/*
 * Checks the agent's port announcement in both directions. WriteAgentApiPort's registry value and
 * enciphered profile are read back through ReadAgentPortProfileValue and DecipherAgentPortValue,
 * and damaged, foreign or missing inputs must read as false and leave the caller's output
 * untouched. A table of enciphered profile texts pins the INI reader's rules: case, first match,
 * quotes, byte-order mark, comments and sections. Each test builds its own fixture; the last one
 * swaps the platform root and then restores it.
 */
#include "net/agent_port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cipher.h"
#include "platform/file_util.h"
#include "platform/layout_config.h"
#include "platform/registry.h"
#include "platform/root.h"
#include "tests/test_util.h"

namespace {

// The read's result is not checked: when the value is absent the vector stays empty, which
// WriteRefusesWhatCannotBeAnnounced relies on.
std::vector<uint8_t> RegistryPortValue() {
  std::vector<uint8_t> value;
  platform::RegReadBinary(platform::RegistryHive::kLocalMachine, kAgentPortRegPath,
                          kAgentPortRegValue, &value);
  return value;
}

// Enciphers the text as the profile writer does, so that the reader's deciphering passes and only
// the INI parsing is under test.
void WriteEnciphered(const std::string& path, const std::string& text) {
  std::string enciphered;
  ASSERT_TRUE(platform::Encipher(text, &enciphered));
  testutil::WriteFile(path, enciphered);
}

TEST(AgentPortTest, ProfileLiesInTheAgentBinaryFolder) {
  testutil::PlatformRootFixture root;
  EXPECT_EQ(AgentPortProfilePath(),
            root.Real(platform::layout::kBinDir) + "/" + kAgentPortProfileName);
}

TEST(AgentPortTest, WrittenPortReadsBackThroughProfileAndRegistry) {
  testutil::StoreFixture store;
  std::string error;
  ASSERT_TRUE(WriteAgentApiPort(50000, &error)) << error;

  const std::string profile = AgentPortProfilePath();
  const struct {
    const char* key;
    std::string value;
  } kValues[] = {
      {"IPCPortRegPath", kAgentPortRegPath},
      {"IPCPortRegWow6432", "false"},
      {"IPCPortRegValue", kAgentPortRegValue},
  };
  for (const auto& entry : kValues) {
    std::string value;
    EXPECT_TRUE(ReadAgentPortProfileValue(profile, entry.key, &value)) << entry.key;
    EXPECT_EQ(value, entry.value) << entry.key;
  }
  std::string value;
  // "IPCPort" begins every stored key, yet a key must match a whole name, so no line is found.
  EXPECT_FALSE(ReadAgentPortProfileValue(profile, "IPCPort", &value));
  // The profile on disk is the enciphered form, not the INI text.
  EXPECT_EQ(testutil::ReadFile(profile).find("IPCPortRegPath"), std::string::npos);

  const std::vector<uint8_t> stored = RegistryPortValue();
  ASSERT_EQ(stored.size(), kAgentPortValueBytes);
  std::string block;
  ASSERT_TRUE(platform::Decipher(
      std::string_view(reinterpret_cast<const char*>(stored.data()), stored.size()), &block));
  // 216 is the 256-byte value less the cipher's overhead, the block size that agent_port.cc
  // asserts.
  ASSERT_EQ(block.size(), 216u);
  // 50000 is 0xC350, so little-endian its four bytes are 0x50, 0xC3, 0x00, 0x00.
  EXPECT_EQ(block.substr(0, 4), std::string("\x50\xC3\x00\x00", 4));
  EXPECT_EQ(block.find_first_not_of('\0', 4), std::string::npos);

  // A second announcement replaces the first.
  ASSERT_TRUE(WriteAgentApiPort(50001, &error)) << error;
  uint32_t port = 0;
  ASSERT_TRUE(DecipherAgentPortValue(RegistryPortValue(), &port));
  EXPECT_EQ(port, 50001u);
}

TEST(AgentPortTest, PortValueRoundTripsAndRejectsForeignBytes) {
  testutil::StoreFixture store;
  // Ports 1 and 65535 are the two ends of the range that WriteAgentApiPort accepts.
  for (uint32_t port : {1u, 8080u, 65535u}) {
    const std::vector<uint8_t> value = EncipherAgentPortValue(port);
    ASSERT_EQ(value.size(), kAgentPortValueBytes);
    uint32_t decoded = 0;
    EXPECT_TRUE(DecipherAgentPortValue(value, &decoded));
    EXPECT_EQ(decoded, port);
  }

  std::vector<uint8_t> tampered = EncipherAgentPortValue(50000);
  // One flipped bit must make Decipher fail rather than yield a different port.
  tampered[100] ^= 0x01;
  std::vector<uint8_t> truncated = EncipherAgentPortValue(50000);
  truncated.pop_back();
  std::string shortBlock;
  // A correctly enciphered block of the wrong length: it deciphers, but its size is not 256, so
  // the size check refuses it first.
  ASSERT_TRUE(platform::Encipher("\x50\xC3\x00\x00", &shortBlock));
  const std::vector<uint8_t> kForeign[] = {
      tampered,
      truncated,
      {},
      std::vector<uint8_t>(kAgentPortValueBytes, 0),
      std::vector<uint8_t>(shortBlock.begin(), shortBlock.end())};
  for (const auto& value : kForeign) {
    // The port is preset to 7 to show that a refusal never writes the output.
    uint32_t port = 7;
    EXPECT_FALSE(DecipherAgentPortValue(value, &port)) << value.size();
    EXPECT_EQ(port, 7u);
  }
}

TEST(AgentPortTest, DamagedOrMissingProfileReadsAsFalse) {
  testutil::StoreFixture store;
  std::string error;
  ASSERT_TRUE(WriteAgentApiPort(50000, &error)) << error;
  const std::string profile = AgentPortProfilePath();
  const std::string enciphered = testutil::ReadFile(profile);

  std::string flipped = enciphered;
  flipped[flipped.size() / 2] ^= 0x20;
  const struct {
    const char* name;
    std::string content;
  } kDamaged[] = {
      {"tampered", flipped},
      {"truncated", enciphered.substr(0, enciphered.size() - 1)},
      {"empty", ""},
      {"plain INI", "[CONFIG]\nIPCPortRegValue=APIPort\n"},
  };
  for (const auto& damaged : kDamaged) {
    testutil::WriteFile(profile, damaged.content);
    std::string value = "untouched";
    EXPECT_FALSE(ReadAgentPortProfileValue(profile, "IPCPortRegValue", &value)) << damaged.name;
    EXPECT_EQ(value, "untouched") << damaged.name;
  }
  std::string value;
  // A missing file or an empty path returns false before anything is read.
  EXPECT_FALSE(ReadAgentPortProfileValue(profile + ".missing", "IPCPortRegValue", &value));
  EXPECT_FALSE(ReadAgentPortProfileValue("", "IPCPortRegValue", &value));
}

TEST(AgentPortTest, ProfileTextIsReadAsTheAgentWritesIt) {
  testutil::StoreFixture store;
  const std::string profile = AgentPortProfilePath();
  const struct {
    const char* text;
    const char* key;
    const char* expected;  // nullptr: not found
  } kCases[] = {
      // Backslashes are part of the value, not escapes.
      {"[CONFIG]\nIPCPortRegPath=SOFTWARE\\Tarvik\\x\n", "IPCPortRegPath", "SOFTWARE\\Tarvik\\x"},
      {"\xEF\xBB\xBF[CONFIG]\r\nIPCPortRegValue = APIPort \r\n", "IPCPortRegValue", "APIPort"},
      {"[config]\nipcportregvalue=APIPort\n", "IPCPortRegValue", "APIPort"},
      {"; comment\n[CONFIG]\n# IPCPortRegValue=no\nIPCPortRegValue=\"API Port\"\n",
       "IPCPortRegValue", "API Port"},
      {"[OTHER]\nIPCPortRegValue=other\n[CONFIG]\nIPCPortRegValue=mine\n", "IPCPortRegValue",
       "mine"},
      {"[CONFIG]\nIPCPortRegValue=first\nIPCPortRegValue=second\n", "IPCPortRegValue", "first"},
      {"[CONFIG]\nIPCPortRegValue=\n", "IPCPortRegValue", ""},
      {"[CONFIG]\nIPCPortRegValue=APIPort", "IPCPortRegValue", "APIPort"},
      {"IPCPortRegValue=APIPort\n[CONFIG]\n", "IPCPortRegValue", nullptr},
      {"[CONFIG]\n[OTHER]\nIPCPortRegValue=APIPort\n", "IPCPortRegValue", nullptr},
      {"[CONFIG]\nIPCPortRegValueX=APIPort\n", "IPCPortRegValue", nullptr},
  };
  for (const auto& c : kCases) {
    WriteEnciphered(profile, c.text);
    std::string value;
    const bool found = ReadAgentPortProfileValue(profile, c.key, &value);
    EXPECT_EQ(found, c.expected != nullptr) << c.text;
    // The value is compared only when both found and expected, so a mismatch in finding reports
    // once above.
    if (found && c.expected) {
      EXPECT_EQ(value, c.expected) << c.text;
    }
  }
}

TEST(AgentPortTest, WriteRefusesWhatCannotBeAnnounced) {
  {
    testutil::StoreFixture store;
    // 0 and 65536 lie just outside the range 1 to 65535.
    for (uint32_t port : {0u, 65536u}) {
      std::string error;
      EXPECT_FALSE(WriteAgentApiPort(port, &error)) << port;
      EXPECT_NE(error.find("not a TCP port"), std::string::npos) << error;
    }
    // The range check comes before any registry write, so a refused port leaves no value behind.
    EXPECT_TRUE(RegistryPortValue().empty());
  }
  // A machine whose registry does not name the agent's binary folder.
  testutil::TempDir bare;
  const std::string previous = platform::Root();
  // An empty root has no InstallBinPath in its registry, so the profile path is empty.
  platform::SetRootForTesting(bare.path());
  EXPECT_EQ(AgentPortProfilePath(), "");
  std::string error;
  EXPECT_FALSE(WriteAgentApiPort(50000, &error));
  EXPECT_NE(error.find("InstallBinPath"), std::string::npos) << error;
  // The EXPECT checks above do not return early, so the previous root is always restored for later
  // tests.
  platform::SetRootForTesting(previous);
}

}  // namespace
