// The header of the agent's pipe messages against known answers computed outside the program
// (tests/agent_message_vectors.py, with Python's hashlib): the key derived from the machine key,
// the stamped header byte for byte, and the check of a message that the program did not stamp.
#include "platform/agent_message.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <span>
#include <string>
#include <vector>

#include "platform/cipher.h"
#include "tests/agent_message_vectors.h"
#include "tests/test_util.h"

namespace platform {
namespace {

using agent_message_vectors::ExpectedMessage;
using agent_message_vectors::kVectors;
using agent_message_vectors::UnstampedMessage;
using agent_message_vectors::Vector;

std::string Hex(std::span<const uint8_t> bytes) {
  std::string text(2 * bytes.size() + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes.data(), bytes.size());
  text.pop_back();
  return text;
}

// A platform root whose machine key is the vectors' key.
class AgentMessageVectorsTest : public ::testing::Test {
 protected:
  void SetUp() override { testutil::WriteMachineKey(agent_message_vectors::kMachineKey); }
  void TearDown() override { ResetMachineKeyCache(); }
  testutil::PlatformRootFixture root_;
};

TEST_F(AgentMessageVectorsTest, TheMachineKeyGivesTheMessageKey) {
  uint8_t key[32];
  ASSERT_TRUE(DeriveMachineSubkey(1, "agentmsg", key, sizeof key));
  EXPECT_EQ(Hex(key), Hex(agent_message_vectors::kMessageKey));
}

TEST_F(AgentMessageVectorsTest, StampedHeadersAreTheVectorsByteForByte) {
  for (const Vector& vector : kVectors) {
    SCOPED_TRACE(vector.name);
    std::vector<uint8_t> message = UnstampedMessage(vector);
    ASSERT_TRUE(StampAgentMessage(message, vector.sendTime, vector.nonce));
    const std::vector<uint8_t> expected = ExpectedMessage(vector);
    EXPECT_EQ(Hex(std::span(message).subspan(kAgentMessageSecondBlockOffset, 32)),
              Hex(vector.code));
    EXPECT_EQ(Hex(std::span(message).first(kAgentMessageHeaderBytes)),
              Hex(std::span(expected).first(kAgentMessageHeaderBytes)));
    EXPECT_EQ(message, expected) << "the body is left as it was";
  }
}

TEST_F(AgentMessageVectorsTest, TheVectorsCheckOutAndAnyChangedByteDoesNot) {
  for (const Vector& vector : kVectors) {
    SCOPED_TRACE(vector.name);
    const std::vector<uint8_t> message = ExpectedMessage(vector);
    int64_t sendTime = 0;
    std::string nonce;
    EXPECT_EQ(CheckAgentMessage(message, vector.sendTime, &sendTime, &nonce),
              AgentMessageCheck::kValid);
    EXPECT_EQ(sendTime, vector.sendTime);
    EXPECT_EQ(nonce, std::string(reinterpret_cast<const char*>(vector.nonce), 16));
    // A byte of every part the code covers, and of the block it lies in.
    for (const size_t at : {size_t{2}, size_t{133}, size_t{140}, size_t{700}, size_t{901},
                            vector.size - 1, kAgentMessageSecondBlockOffset}) {
      std::vector<uint8_t> altered = message;
      altered[at] ^= 0x01;
      EXPECT_NE(CheckAgentMessage(altered, vector.sendTime), AgentMessageCheck::kValid)
          << "byte " << at;
    }
  }
}

}  // namespace
}  // namespace platform
