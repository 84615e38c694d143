// CKRTPipeServer: serves one named pipe on a thread of its own, one client at a time.
//
// The pipe is a seqpacket socket "<run>/pipe/<name>": a client writes its request as one record
// and reads the reply as one record. A request longer than kMaxPipeRequest is refused whole, never
// cut into another meaning. Only a client with the agent's credentials (root or its group) is
// served; any other is hung up on, and logged at a bounded rate.
//
// A name still served by an instance that is closing for this one is taken over: the thread
// retries for up to kPipeTakeoverWait. The instance that closes gives the name up (ReleasePipe,
// from its request callback) before it answers, so the launch it answers finds it free.
//
// Every wait can be cancelled: StopPipeServer wakes the thread and waits for it (up to a bound),
// so the server never outlives the object that serves the requests.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/log.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace platform {
class LocalChannel;
class LocalListener;
}  // namespace platform

inline constexpr size_t kMaxPipeRequest = 1024;
inline constexpr size_t kMaxPipeReply = 256;
inline constexpr std::chrono::milliseconds kPipeTakeoverWait{3000};

class CKRTPipeServer {
 public:
  // Called on the serving thread with the client's connection and its request; fills `reply`
  // (left empty: nothing is written back).
  using RequestCallback = std::function<bool(platform::LocalChannel* instance,
                                             const std::string& request, std::string* reply)>;

  CKRTPipeServer() = default;
  ~CKRTPipeServer();
  CKRTPipeServer(const CKRTPipeServer&) = delete;
  CKRTPipeServer& operator=(const CKRTPipeServer&) = delete;

  // Starts the serving thread for the pipe `name`. False when the thread cannot be started.
  bool StartPipeServer(const std::string& name, RequestCallback callback);
  // Stops serving: the thread is woken and waited for up to `timeout`. True when it ended (or
  // never ran). Logs "[KRTPipeServer] StopPipeServer [name][result]".
  bool StopPipeServer(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000))
      EXCLUDES(mutex_, endMutex_);
  // True once the thread is listening.
  bool IsStarted() const { return started_; }
  // From the request callback: stops listening and gives the name up at once; the thread ends
  // after this request.
  void ReleasePipe() EXCLUDES(mutex_);

  // The socket path of a pipe name.
  static std::string PipePath(const std::string& name);

 private:
  void Serve() EXCLUDES(mutex_, endMutex_);

  std::string name_;
  RequestCallback callback_;
  std::thread thread_;
  std::atomic<bool> started_ = false;
  std::atomic<bool> stopping_ = false;
  platform::Mutex mutex_;  // guards listener_ and client_ against Stop
  // The serving thread uses the listener and the client it points to without the lock (they wait
  // for connections and requests); StopPipeServer cancels them under it, and neither goes while
  // the thread may still use it: only the serving thread resets them.
  std::unique_ptr<platform::LocalListener> listener_ GUARDED_BY(mutex_);
  platform::LocalChannel* client_ GUARDED_BY(mutex_) = nullptr;
  bool cancelled_ GUARDED_BY(mutex_) = false;  // StopPipeServer ran
  platform::Mutex endMutex_;
  platform::CondVar ended_;  // signalled when done_ becomes true
  bool done_ GUARDED_BY(endMutex_) = false;
  LogLimiter refusals_{5, std::chrono::seconds(10)};
};
