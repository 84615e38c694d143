/*
 * Serves one pipe. Run() accepts connections on a seqpacket listener and hands each one to a
 * detached thread running Impl::Serve. Serve reads records in pairs, a framing word and then a
 * message, checks them with CheckFramingRecord and CheckPipeMessage, and passes every verdict to
 * Keep, which logs it and stores it. Serve replies only when the framing word asks for it. The
 * `live` set, guarded by `mutex`, lists the channels being served so that Stop() can cancel them,
 * and Run() waits on `connectionEnded` until every thread has let go of Impl. Listen() must come
 * before Run(), because Run() loops only while a listener exists.
 */
#include "tools/agent-sim/pipe_server.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>

#include "platform/agent_message.h"
#include "platform/local_socket.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/text.h"

namespace agent_sim {
namespace {

constexpr char kLogTag[] = "AgentSim";
// How long the message may take to follow its framing word before the connection is refused.
constexpr auto kMessageWait = std::chrono::seconds(5);
// How long Serve waits for a framing word before it closes the connection without keeping a
// record.
constexpr auto kIdleWait = std::chrono::seconds(30);
constexpr auto kReplyWait = std::chrono::seconds(5);
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);
// When this many connections are being served, Run() drops each newly accepted channel at its
// `continue`.
constexpr size_t kMaxConnections = 64;
// Only the log line is cut to this many code points; the record store gets the whole text.
constexpr size_t kLoggedTextCodePoints = 60;

// A view over the record's bytes with no copy; it is valid only while `record` lives and stays
// unchanged.
std::span<const uint8_t> Bytes(const std::string& record) {
  return {reinterpret_cast<const uint8_t*>(record.data()), record.size()};
}

std::string Now() {
  return UtcTimeText(std::chrono::system_clock::now());
}

}  // namespace

// State shared by Run(), Stop() and every serving thread; those threads reach it by reference, so
// it must outlive all of them.
struct PipeServer::Impl {
  const PipeEndpoint& pipe;
  // Not owned; RecordStore takes its own lock for each record.
  RecordStore* store;
  std::unique_ptr<platform::LocalListener> listener;
  std::string path;

  std::mutex mutex;
  std::condition_variable connectionEnded;
  // Raw pointers; each channel is owned by the lambda of its serving thread, which removes the
  // pointer before the channel is destroyed.
  std::set<platform::LocalChannel*> live;  // connections being served
  bool stopping = false;

  std::mutex nonceMutex;
  NonceMemory nonces;  // shared by every connection of this pipe

  Impl(const PipeEndpoint& endpoint, RecordStore* recordStore)
      : pipe(endpoint), store(recordStore) {}

  std::string PeerText(const PipeMessageRecord& record) const {
    return "pid " + std::to_string(record.peerPid) + " uid " + std::to_string(record.peerUid) +
           " (" + (record.peerExe.empty() ? "executable unknown" : record.peerExe) + ")";
  }

  // Writes one log line and then one pipe_messages row. A missing command or framing prints as 0
  // in the accepted line, and a refused line names the command only when it is known, otherwise "a
  // connection".
  void Keep(PipeMessageRecord record) {
    if (record.accepted) {
      const std::string_view shown = platform::CutCodePoints(record.text, kLoggedTextCodePoints);
      WriteLog(kLogNormal, kLogTag,
               "pipe %s: accepted command %d (%s, %zu bytes, framing %u) from %s%s%.*s%s",
               pipe.name, record.command.value_or(0), MessageKindName(record.size), record.size,
               record.framing.value_or(0), PeerText(record).c_str(),
               record.text.empty() ? "" : ": text \"", static_cast<int>(shown.size()), shown.data(),
               record.text.empty() ? "" : "\"");
    } else {
      WriteLog(
          kLogNormal, kLogTag, "pipe %s: refused %s from %s: %s", pipe.name,
          record.command ? ("command " + std::to_string(*record.command)).c_str() : "a connection",
          PeerText(record).c_str(), record.reason.c_str());
    }
    store->RecordPipeMessage(record);
  }

  // Marks the record refused with the given reason and keeps it.
  void Refuse(PipeMessageRecord record, std::string reason) {
    record.accepted = false;
    record.reason = std::move(reason);
    Keep(std::move(record));
  }

  // Serves one connection until it closes, idles, breaks a framing rule or the server stops.
  void Serve(platform::LocalChannel& channel) {
    // A template holding the peer fields, copied into each message record so that every record of
    // this connection carries them.
    PipeMessageRecord peer;
    peer.pipe = pipe.name;
    peer.peerPid = channel.peer().pid;
    peer.peerUid = channel.peer().uid;
    // Read at once: a sender that sends and ends is soon gone from /proc.
    peer.peerExe = platform::ProcessExecutablePath(channel.peer().pid);

    std::string record;
    while (true) {
      // A framing word is read with room for a large message, so an oversized first record comes
      // back as kTooLarge, not as a cut record.
      platform::ReceiveResult result = channel.Receive(kLargeMessageBytes, kIdleWait, &record);
      if (result == platform::ReceiveResult::kTimeout) {
        WriteLog(kLogDetail, kLogTag, "pipe %s: closing a connection of %s idle for %lld s",
                 pipe.name, PeerText(peer).c_str(), static_cast<long long>(kIdleWait.count()));
        return;
      }
      if (result != platform::ReceiveResult::kData &&
          result != platform::ReceiveResult::kTooLarge) {
        return;  // closed, cancelled, or broken (logged)
      }
      // A fresh copy for each pair, so nothing from an earlier message leaks into this record.
      PipeMessageRecord message = peer;
      message.time = Now();
      if (result == platform::ReceiveResult::kTooLarge) {
        return Refuse(std::move(message), "a framing record longer than " +
                                              std::to_string(kLargeMessageBytes) + " bytes, not 4");
      }
      uint32_t word = 0;
      // An empty `why` means the word is valid. On refusal the framing is stored only when the
      // length was right: a 4-byte unknown word 7 is kept as framing 7, while a 5-byte record
      // leaves framing null.
      if (std::string why = CheckFramingRecord(Bytes(record), &word); !why.empty()) {
        if (record.size() == kFramingBytes) message.framing = word;
        return Refuse(std::move(message), std::move(why));
      }
      message.framing = word;

      // The message gets the shorter kMessageWait. The timestamp is taken again after it arrives.
      result = channel.Receive(kLargeMessageBytes, kMessageWait, &record);
      message.time = Now();
      switch (result) {
        case platform::ReceiveResult::kData:
          break;
        case platform::ReceiveResult::kTimeout:
          return Refuse(std::move(message), "no message within " +
                                                std::to_string(kMessageWait.count()) +
                                                " s of its framing word");
        case platform::ReceiveResult::kClosed:
          return Refuse(std::move(message),
                        "the connection closed after a framing word, before its message");
        // This is the only refusal that still answers, and only when the framing word asked for a
        // reply. The connection then ends.
        case platform::ReceiveResult::kTooLarge:
          Refuse(std::move(message),
                 "a message record longer than " + std::to_string(kLargeMessageBytes) + " bytes");
          if (word == kFramingReply) Reply(channel, kReplyRefused);
          return;
        default:
          return;  // cancelled, or broken (logged)
      }

      // The nonce memory is shared by every connection of this pipe, so each check is done under
      // its own lock.
      PipeVerdict verdict;
      {
        std::lock_guard lock(nonceMutex);
        // The current time is passed in seconds since the epoch.
        verdict = CheckPipeMessage(Bytes(record), pipe.name, std::time(nullptr), &nonces);
      }
      message.command = verdict.command;
      // The stored size is the record's real length, whether or not it matched a message kind.
      message.size = record.size();
      message.text = std::move(verdict.text);
      message.accepted = verdict.accepted;
      message.reason = std::move(verdict.reason);
      Keep(std::move(message));
      // Replies go out only for kFramingReply. A reply that cannot be sent ends the connection.
      if (word == kFramingReply &&
          !Reply(channel, verdict.accepted ? kReplyAccepted : kReplyRefused)) {
        return;
      }
      // A record of no message size leaves the framing in doubt: nothing more is read.
      if (*MessageKindName(record.size()) == '\0') return;
    }
  }

  // Sends the result as a 4-byte little-endian word and gives the send kReplyWait. Failure is
  // logged and returns false.
  bool Reply(platform::LocalChannel& channel, uint32_t result) {
    uint8_t reply[4];
    platform::PutUint32LE(reply, 0, result);
    if (channel.Send(std::string_view(reinterpret_cast<const char*>(reply), sizeof reply),
                     kReplyWait)) {
      return true;
    }
    WriteLog(kLogNormal, kLogTag, "pipe %s: the reply %u could not be sent", pipe.name, result);
    return false;
  }
};

PipeServer::PipeServer(const PipeEndpoint& pipe, RecordStore* store)
    : impl_(std::make_unique<Impl>(pipe, store)) {}

PipeServer::~PipeServer() {
  Stop();
}

bool PipeServer::Listen(std::string* error) {
  // An empty path is how EndpointPath signals a run directory that cannot be used.
  impl_->path = platform::EndpointPath(kPipeFolder, impl_->pipe.name);
  if (impl_->path.empty()) {
    *error = "the run directory is unusable";
    return false;
  }
  int errorNumber = 0;
  impl_->listener =
      platform::LocalListener::Listen(impl_->path, platform::SocketKind::kSeqPacket, &errorNumber);
  // EADDRINUSE gets a message of its own; any other errno is shown with strerror.
  if (!impl_->listener) {
    *error = "cannot listen at " + impl_->path + ": " +
             (errorNumber == EADDRINUSE ? "another server listens there"
                                        : std::string(std::strerror(errorNumber)));
    return false;
  }
  return true;
}

const std::string& PipeServer::path() const {
  return impl_->path;
}

void PipeServer::Run() {
  Impl& impl = *impl_;
  // Without a successful Listen() the loop is skipped. Run() then finds `live` empty and returns
  // at once.
  while (impl.listener) {
    platform::ReceiveResult result = platform::ReceiveResult::kError;
    std::unique_ptr<platform::LocalChannel> channel =
        impl.listener->Accept(platform::kWaitForever, &result);
    if (!channel) {
      if (result == platform::ReceiveResult::kCancelled) break;
      // Any other Accept failure is retried after a pause, so a lasting error does not spin the
      // thread.
      std::this_thread::sleep_for(kAcceptRetryDelay);  // logged by Accept
      continue;
    }
    // The lock covers the `stopping` check, the count and the insert. So a channel accepted after
    // Stop() has set `stopping` is never served and can never escape its Cancel.
    std::lock_guard lock(impl.mutex);
    if (impl.stopping) break;
    if (impl.live.size() >= kMaxConnections) {
      WriteLog(kLogNormal, kLogTag, "pipe %s: %zu connections are open; closing a new one",
               impl.pipe.name, impl.live.size());
      continue;
    }
    // Inserted before the thread starts, so the thread's erase always finds the entry.
    impl.live.insert(channel.get());
    std::thread([&impl, connection = std::move(channel)] {
      impl.Serve(*connection);
      // The last use of `impl`: once the set is empty, Run() may return and the server go.
      std::lock_guard ended(impl.mutex);
      impl.live.erase(connection.get());
      impl.connectionEnded.notify_all();
    }).detach();
  }
  // Shutdown: every connection still served is cancelled, and Run() returns only after each thread
  // has removed itself from `live`.
  std::unique_lock lock(impl.mutex);
  impl.stopping = true;
  for (platform::LocalChannel* channel : impl.live)
    channel->Cancel();
  impl.connectionEnded.wait(lock, [&] { return impl.live.empty(); });
}

// Does not wait for anything; Run() does the waiting. The listener is cancelled outside the lock.
void PipeServer::Stop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    for (platform::LocalChannel* channel : impl_->live)
      channel->Cancel();
  }
  if (impl_->listener) impl_->listener->Cancel();
}

}  // namespace agent_sim
