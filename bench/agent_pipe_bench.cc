// Benchmarks of the agent pipe notices, each beside its floor: stamping a message against the
// keyed hash alone, and a whole notice (connect, framing word, message) against the same bytes
// over a raw seqpacket connection.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/krt_pipe_client.h"
#include "bench/bench_root.h"
#include "platform/cipher.h"
#include "platform/file_util.h"
#include "platform/local_socket.h"
#include "platform/registry.h"
#include "platform/root.h"

namespace {

// A platform root with a machine key and a service pipe that takes every message, for one
// benchmark.
class PipeBench {
 public:
  PipeBench() {
    listener_ = platform::LocalListener::Listen(platform::EndpointPath("pipe", "KRTPipeSvc"),
                                                platform::SocketKind::kSeqPacket);
    server_ = std::thread([this] {
      while (!stop_) {
        std::unique_ptr<platform::LocalChannel> channel =
            listener_->Accept(std::chrono::milliseconds(-1));
        if (!channel) break;
        std::string record;
        while (channel->Receive(20000, std::chrono::milliseconds(1000), &record) ==
               platform::ReceiveResult::kData) {
        }
        ++served_;
      }
    });
  }
  ~PipeBench() {
    stop_ = true;
    listener_->Cancel();
    server_.join();
    listener_.reset();
  }
  std::string PipePath() const { return platform::EndpointPath("pipe", "KRTPipeSvc"); }
  // Waits until the server has finished with `connections` connections: a notice counts until
  // its receiver is done with it.
  void AwaitServed(uint64_t connections) const {
    while (served_ < connections)
      std::this_thread::yield();
  }

 private:
  bench::AgentRoot root_{"pipe-bench"};
  std::unique_ptr<platform::LocalListener> listener_;
  std::thread server_;
  std::atomic<bool> stop_ = false;
  std::atomic<uint64_t> served_ = 0;
};

void BM_StampLargeMessage(benchmark::State& state) {
  PipeBench bench;
  std::vector<uint8_t> message = MakeLargePipeMessage(KRT_PIPE_CMD_REFRESH_SURVEY_HIST);
  for (auto _ : state)
    benchmark::DoNotOptimize(StampPipeMessage(&message));
}
BENCHMARK(BM_StampLargeMessage)->Unit(benchmark::kMicrosecond);

void BM_StampFloorKeyedHash(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("libsodium");
  std::vector<uint8_t> message(11688, 1);
  unsigned char key[crypto_generichash_KEYBYTES] = {};
  unsigned char code[crypto_generichash_BYTES];
  for (auto _ : state) {
    crypto_generichash(code, sizeof code, message.data(), message.size(), key, sizeof key);
    benchmark::DoNotOptimize(code);
  }
}
BENCHMARK(BM_StampFloorKeyedHash)->Unit(benchmark::kMicrosecond);

void BM_TimeDifferenceNotice(benchmark::State& state) {
  PipeBench bench;
  uint64_t sent = 0;
  for (auto _ : state) {
    std::vector<uint8_t> message = MakeSmallPipeMessage(KRT_PIPE_CMD_TIME_DIFFERENCE, "12");
    StampPipeMessage(&message);
    KRTPipeClient client;
    if (client.Init(KRT_PIPE_TARGET_SVC, 0) != 1 ||
        client.SendPipe(KRT_PIPE_MSG_SMALL, message.data(), message.size()) != 1) {
      state.SkipWithError("send failed");
      break;
    }
    client.Close();
    bench.AwaitServed(++sent);
  }
}
BENCHMARK(BM_TimeDifferenceNotice)->Unit(benchmark::kMicrosecond);

void BM_TimeDifferenceNoticeFloorRawSend(benchmark::State& state) {
  PipeBench bench;
  const std::string path = bench.PipePath();
  const std::string word("\1\0\0\0", 4);
  const std::string message(5004, 'm');
  uint64_t sent = 0;
  for (auto _ : state) {
    std::unique_ptr<platform::LocalChannel> channel =
        platform::LocalChannel::Connect(path, platform::SocketKind::kSeqPacket);
    if (!channel || !channel->Send(word) || !channel->Send(message)) {
      state.SkipWithError("send failed");
      break;
    }
    channel.reset();
    bench.AwaitServed(++sent);
  }
}
BENCHMARK(BM_TimeDifferenceNoticeFloorRawSend)->Unit(benchmark::kMicrosecond);

}  // namespace
