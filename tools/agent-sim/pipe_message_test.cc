// agent-sim's check of the agent's pipe messages against the known answers that
// tests/agent_message_vectors.py computes outside the program: its own key derivation and code
// (header_check.h), and the whole check of a message as a pipe server makes it, under the machine
// key file of a platform root.
#include "tools/agent-sim/pipe_message.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "platform/agent_message.h"
#include "tests/agent_message_vectors.h"
#include "tests/test_util.h"
#include "tools/agent-sim/header_check.h"

namespace agent_sim {
namespace {

using agent_message_vectors::ExpectedMessage;
using agent_message_vectors::kVectors;
using agent_message_vectors::Vector;
using platform::AgentMessageCheck;

std::string Hex(std::span<const uint8_t> bytes) {
  // sodium_bin2hex writes a terminating NUL, so the buffer is one byte longer and pop_back removes
  // it. Hex strings make a failed comparison readable.
  std::string text(2 * bytes.size() + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes.data(), bytes.size());
  text.pop_back();
  return text;
}

MachineKey VectorMachineKey() {
  MachineKey key;
  std::ranges::copy(agent_message_vectors::kMachineKey, key.begin());
  return key;
}

// The key derived from the vectors' machine key and the code computed over each vector must equal
// the values computed outside the program.
TEST(HeaderCheckTest, KeyAndCodeAreTheVectors) {
  const MessageKey key = DeriveMessageKey(VectorMachineKey());
  EXPECT_EQ(Hex(key), Hex(agent_message_vectors::kMessageKey));
  for (const Vector& vector : kVectors) {
    SCOPED_TRACE(vector.name);
    const std::vector<uint8_t> message = ExpectedMessage(vector);
    EXPECT_EQ(Hex(ComputeMessageCode(message, key)), Hex(vector.code));
  }
}

TEST(HeaderCheckTest, TheVectorsCheckOutAndEveryFaultHasItsVerdict) {
  const MachineKey machineKey = VectorMachineKey();
  MachineKey otherKey = machineKey;
  // Flipping the top bit of the last byte gives a different key, under which each vector must fail
  // with kBadCode.
  otherKey[31] ^= 0x80;
  for (const Vector& vector : kVectors) {
    SCOPED_TRACE(vector.name);
    const std::vector<uint8_t> message = ExpectedMessage(vector);
    const int64_t now = vector.sendTime;
    std::string nonce;
    EXPECT_EQ(CheckMessageHeader(message, &machineKey, now, &nonce), AgentMessageCheck::kValid);
    EXPECT_EQ(nonce, std::string(reinterpret_cast<const char*>(vector.nonce), 16));
    // These two bound the accepted clock difference from both sides: 60 s one way passes, 61 s the
    // other way is stale.
    EXPECT_EQ(CheckMessageHeader(message, &machineKey, now + 60, nullptr),
              AgentMessageCheck::kValid);
    EXPECT_EQ(CheckMessageHeader(message, &machineKey, now - 61, nullptr),
              AgentMessageCheck::kStale);
    EXPECT_EQ(CheckMessageHeader(message, &otherKey, now, nullptr), AgentMessageCheck::kBadCode);
    EXPECT_EQ(CheckMessageHeader(message, nullptr, now, nullptr), AgentMessageCheck::kNoKey);
    // 903 bytes: one short of the 904-byte header.
    EXPECT_EQ(CheckMessageHeader(std::span(message).first(903), &machineKey, now, nullptr),
              AgentMessageCheck::kTooShort);

    struct Change {
      size_t at;
      AgentMessageCheck verdict;
    };
    // Each entry flips the low bit of one byte and expects the verdict for the part of the message
    // that byte lies in.
    const Change changes[] = {
        {2, AgentMessageCheck::kBadSignature},    // the signature's text
        {100, AgentMessageCheck::kBadSignature},  // its zeros
        {128, AgentMessageCheck::kBadFormat},
        {139, AgentMessageCheck::kBadCode},  // the send time's highest byte
        {155, AgentMessageCheck::kBadCode},  // the last random byte
        {200, AgentMessageCheck::kBadCode},  // the first block's zeros
        {640, AgentMessageCheck::kBadCode},  // the code
        {672, AgentMessageCheck::kBadCode},  // the second block's zeros
        {896, AgentMessageCheck::kSizeMismatch},
        {900, AgentMessageCheck::kBadCode},  // the command
        {vector.size - 1, AgentMessageCheck::kBadCode},
    };
    for (const Change& change : changes) {
      std::vector<uint8_t> altered = message;
      altered[change.at] ^= 0x01;
      EXPECT_EQ(CheckMessageHeader(altered, &machineKey, now, nullptr), change.verdict)
          << "byte " << change.at;
    }
  }
}

// The whole check as a pipe server makes it: the machine key from the root's key file.
class PipeMessageVectorsTest : public ::testing::Test {
 protected:
  // root_ is constructed before SetUp runs, so the key file is written into the fixture's root.
  void SetUp() override { testutil::WriteMachineKey(agent_message_vectors::kMachineKey); }
  testutil::PlatformRootFixture root_;
};

TEST_F(PipeMessageVectorsTest, EachVectorIsTakenOnItsPipeOnce) {
  // Each vector is paired with the pipe its command belongs to.
  const char* pipes[] = {"KRTPipeTray", "KRTPipeSvc", "KRTPipeUI"};  // in the vectors' order
  static_assert(std::size(pipes) == std::size(kVectors));
  NonceMemory nonces;
  for (size_t i = 0; i < std::size(kVectors); ++i) {
    const Vector& vector = kVectors[i];
    SCOPED_TRACE(vector.name);
    const std::vector<uint8_t> message = ExpectedMessage(vector);
    const PipeVerdict verdict = CheckPipeMessage(message, pipes[i], vector.sendTime, &nonces);
    EXPECT_TRUE(verdict.accepted) << verdict.reason;
    EXPECT_EQ(verdict.command, static_cast<int32_t>(vector.command));
    EXPECT_EQ(verdict.text, vector.text);
    // The same bytes a second time are refused, since the first check remembered their nonce.
    EXPECT_EQ(CheckPipeMessage(message, pipes[i], vector.sendTime, &nonces).reason,
              "a replay: a message with this nonce arrived before");
  }
  std::vector<uint8_t> altered = ExpectedMessage(kVectors[1]);
  // Byte 904 is the first byte of the text field; changing it breaks the code, so the header check
  // refuses before any body rule runs. No nonce memory is passed, so a replay cannot be the
  // reason.
  altered[904] = '4';  // "-3" becomes "43"
  EXPECT_EQ(CheckPipeMessage(altered, "KRTPipeSvc", kVectors[1].sendTime, nullptr).reason,
            "the header does not check out: authentication code does not match");
}

TEST_F(PipeMessageVectorsTest, WhatTheViewerStampsIsTaken) {
  // Stamped with the current time, so the message is inside the accepted clock difference.
  const auto now = static_cast<int64_t>(std::time(nullptr));
  std::vector<uint8_t> message = agent_message_vectors::UnstampedMessage(kVectors[1]);
  ASSERT_TRUE(platform::StampAgentMessage(message, now));
  const PipeVerdict verdict = CheckPipeMessage(message, "KRTPipeSvc", now, nullptr);
  EXPECT_TRUE(verdict.accepted) << verdict.reason;
  EXPECT_EQ(verdict.text, "-3");
}

TEST(PipeMessageWithoutKeyTest, NoKeyFileNoMessage) {
  // A root with no key file written, so the header check has no key to use.
  testutil::PlatformRootFixture root;
  const std::vector<uint8_t> message = ExpectedMessage(kVectors[0]);
  EXPECT_EQ(CheckPipeMessage(message, "KRTPipeTray", kVectors[0].sendTime, nullptr).reason,
            "the header does not check out: no machine key to check with");
}

}  // namespace
}  // namespace agent_sim
