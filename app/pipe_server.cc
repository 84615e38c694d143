/*
 * Serves one named seqpacket pipe from a thread of its own. StartPipeServer stores the name and
 * callback, then launches Serve. Serve binds the socket, retrying while another instance still
 * holds the name, and then takes clients one at a time: it checks the peer, reads one request,
 * passes it to the callback and sends back any non-empty reply. StopPipeServer and ReleasePipe
 * share mutex_, listener_, client_ and stopping_ with that thread. The end of Serve is reported
 * through done_ and ended_, so a stop can wait for it with a time limit.
 */
#include "app/pipe_server.h"

#include <cerrno>

#include "platform/local_socket.h"
#include "platform/log.h"

namespace {
constexpr char kTag[] = "CommonClass";
// A client writes its request right after connecting; one that says nothing is dropped.
constexpr auto kRequestWait = std::chrono::milliseconds(5000);
}  // namespace

// If the stop timed out, the thread is still joinable. It is detached so that destroying a
// joinable std::thread does not terminate the process.
CKRTPipeServer::~CKRTPipeServer() {
  if (thread_.joinable()) StopPipeServer();
  // A thread that would not end uses this object: the process ends before it may go.
  if (thread_.joinable()) thread_.detach();
}

std::string CKRTPipeServer::PipePath(const std::string& name) {
  return platform::EndpointPath("pipe", name);
}

// Refuses a second start while a thread exists. The name and callback are stored before the thread
// that reads them starts, and a thread that cannot start is reported as std::system_error.
bool CKRTPipeServer::StartPipeServer(const std::string& name, RequestCallback callback) {
  if (thread_.joinable()) return false;
  name_ = name;
  callback_ = std::move(callback);
  try {
    thread_ = std::thread([this] { Serve(); });
  } catch (const std::system_error& failure) {
    WriteLog(kLogNormal, kTag, "[KRTPipeServer] the serving thread cannot start: %s",
             failure.what());
    return false;
  }
  return true;
}

// Runs on the serving thread from inside the callback, so the listener is not in Accept. Serve's
// loop sees stopping_ and leaves before using it again.
void CKRTPipeServer::ReleasePipe() {
  platform::MutexLock lock(&mutex_);
  stopping_ = true;
  listener_.reset();
}

void CKRTPipeServer::Serve() {
  // The name may still be served by an instance that is giving it up for this one.
  const std::string path = PipePath(name_);
  int error = ENOENT;
  // Retries every 20 ms while the address is in use, for up to kPipeTakeoverWait (3000 ms), which
  // is about 150 attempts.
  const auto deadline = std::chrono::steady_clock::now() + kPipeTakeoverWait;
  while (!path.empty() && !stopping_) {
    auto listener = platform::LocalListener::Listen(path, platform::SocketKind::kSeqPacket, &error);
    if (listener) {
      platform::MutexLock lock(&mutex_);
      // If StopPipeServer ran during Listen, the new listener is dropped here, because its cancel
      // could not have reached it.
      if (!cancelled_) listener_ = std::move(listener);
      break;
    }
    if (error != EADDRINUSE || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  platform::LocalListener* listener = nullptr;
  {
    platform::MutexLock lock(&mutex_);
    listener = listener_.get();
  }
  if (!listener && !stopping_) {
    WriteLog(kLogNormal, kTag, "[KRTPipeServer] the pipe %s cannot be served (%d)", name_.c_str(),
             error);
  }
  started_ = listener != nullptr;
  while (listener && !stopping_) {
    platform::ReceiveResult accept = platform::ReceiveResult::kError;
    std::unique_ptr<platform::LocalChannel> client =
        listener->Accept(platform::kWaitForever, &accept);
    if (!client) {
      // Other accept failures do not stop serving; only a cancel or stopping_ ends the loop.
      if (accept == platform::ReceiveResult::kCancelled || stopping_) break;
      continue;
    }
    const platform::PeerCredentials peer = client->peer();
    if (!platform::IsTrustedPeer(peer)) {
      // The LogLimiter allows 5 lines per 10 s; each line reports how many refusals it held back.
      if (uint64_t heldBack = 0; refusals_.Allow(&heldBack)) {
        WriteLog(kLogNormal, kTag,
                 "[KRTPipeServer] [%s] process %u (user %u, group %u) is not the agent's: refused "
                 "(%llu more refused before it)",
                 name_.c_str(), peer.pid, peer.uid, peer.gid,
                 static_cast<unsigned long long>(heldBack));
      }
      continue;
    }
    {
      platform::MutexLock lock(&mutex_);
      if (stopping_) break;
      // Published under the lock so StopPipeServer can cancel a Receive in progress; stopping_ is
      // checked first so a stop that already ran is not missed.
      client_ = client.get();
    }
    std::string request;
    const platform::ReceiveResult received =
        client->Receive(kMaxPipeRequest, kRequestWait, &request);
    if (received == platform::ReceiveResult::kTooLarge) {
      WriteLog(kLogNormal, kTag, "[KRTPipeServer] [%s] a request over %zu bytes is refused",
               name_.c_str(), kMaxPipeRequest);
      // Cleared so the callback sees an empty request rather than a cut one.
      request.clear();
    }
    // A client that hung up without a word (a probe whether the name is served) asked nothing,
    // and nobody is there to read an answer.
    if (received != platform::ReceiveResult::kCancelled &&
        received != platform::ReceiveResult::kClosed) {
      std::string reply;
      callback_(client.get(), request, &reply);
      if (!reply.empty()) client->Send(reply, std::chrono::milliseconds(1000));
    }
    // client_ is cleared before the channel it points to is destroyed at the end of this pass.
    platform::MutexLock lock(&mutex_);
    client_ = nullptr;
  }
  {
    platform::MutexLock lock(&mutex_);
    listener_.reset();
  }
  platform::MutexLock lock(&endMutex_);
  // Set under endMutex_ so the wait in StopPipeServer cannot miss the signal.
  done_ = true;
  ended_.SignalAll();
}

// Marks stopping_ and cancelled_, then cancels the listener and any client under mutex_. It then
// waits up to `timeout` for done_. The thread is joined only if it ended; otherwise it stays
// joinable and false is returned. If it never started, the result is true.
bool CKRTPipeServer::StopPipeServer(std::chrono::milliseconds timeout) {
  bool result = true;
  if (thread_.joinable()) {
    {
      platform::MutexLock lock(&mutex_);
      stopping_ = true;
      cancelled_ = true;
      if (listener_) listener_->Cancel();
      if (client_) client_->Cancel();
    }
    {
      platform::MutexLock lock(&endMutex_);
      result = ended_.WaitFor(&endMutex_, timeout, [this] {
        endMutex_.AssertHeld();  // the predicate runs with the lock held
        return done_;
      });
    }
    if (result) thread_.join();
  }
  WriteLog(kLogNormal, kTag, "[KRTPipeServer] StopPipeServer [%s][%d]", name_.c_str(),
           result ? 1 : 0);
  return result;
}
