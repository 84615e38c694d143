// Local sockets: the stand-ins of named pipes (stream or seqpacket) and mailslots (datagram).
//
// Endpoints are socket files under the run directory, "<run>/<folder>/<name>". The run directory
// and its folders belong to root and the agent's group (platform/trust.h), and socket files are
// 0660: only the agent's processes, of whichever user, reach them. Behind that, every receiver
// learns who is on the other end from the kernel (SO_PEERCRED for a connection, SCM_CREDENTIALS
// for each datagram) and takes bytes only from the agent (IsTrustedPeer), and a sender checks the
// owner of an endpoint it found by name.
//
// An endpoint removes its socket file when it goes, but only while the file is still the one it
// bound: after another process took the name over, the file is that process's.
//
// Every wait takes a time-out and can be cancelled from another thread, so a server thread never
// hangs on a peer that stopped talking, and shutdown never hangs on a server thread.
//
// Thread safety: an object is used by one thread at a time, except Cancel(), which any thread may
// call at any time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// A socket file's identity (device, inode); 0 inode: unknown.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
};

// Who the kernel says is at the other end. `known` is false when it said nothing (a failed
// SO_PEERCRED, a datagram without credentials): the zeros are then nobody's, never root's.
struct PeerCredentials {
  uint32_t pid = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  bool known = false;
};

enum class SocketKind {
  kStream,     // a byte stream, as a byte-mode pipe
  kSeqPacket,  // records with boundaries, as a message-mode pipe
};

enum class ReceiveResult {
  kData,      // `out` holds what arrived
  kClosed,    // the peer closed its end
  kTimeout,   // nothing arrived in time
  kTooLarge,  // a datagram or record longer than the limit arrived and was dropped
  kCancelled,
  kError,  // logged
};

// A negative time-out waits as long as it takes.
inline constexpr std::chrono::milliseconds kWaitForever{-1};

// "<run directory>/<folder>/<name>", creating the folder (root or this user, the agent's group,
// 2770) when it is missing. "" when the run directory is unusable.
std::string EndpointPath(std::string_view folder, std::string_view name);

// True when a live datagram endpoint is bound at `path` and its socket file is the agent's
// (IsAgentOwnedFile). A sender checks this before it hands bytes to an endpoint found by name.
bool IsTrustedDatagramEndpoint(const std::string& path);

// True for a peer whose kernel credentials are known and are the agent's: uid 0 or the agent's
// group (IsAgentCredentials). The program file of the peer plays no part.
bool IsTrustedPeer(const PeerCredentials& peer);

class Canceller;  // internal: wakes waits on Cancel()

// One end of a connection.
class LocalChannel {
 public:
  // Connects to a listening endpoint without waiting for room in its queue. Null on failure;
  // `*error` (may be null) receives errno (ENOENT: nobody listens; EAGAIN: queue full).
  static std::unique_ptr<LocalChannel> Connect(const std::string& path, SocketKind kind,
                                               int* error = nullptr);
  ~LocalChannel();
  LocalChannel(const LocalChannel&) = delete;
  LocalChannel& operator=(const LocalChannel&) = delete;

  // Sends all of `bytes` (one record for kSeqPacket). False when the peer is gone, the send
  // failed, or the peer did not take the bytes within `timeout`.
  bool Send(std::string_view bytes,
            std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  // One read of at most `maxBytes`. For kSeqPacket a longer record gives kTooLarge.
  ReceiveResult Receive(size_t maxBytes, std::chrono::milliseconds timeout, std::string* out);

  // True when the other end has closed or the connection broke; does not wait or read.
  bool IsPeerGone() const;

  // The process on the other end, as the kernel saw it at connect time.
  const PeerCredentials& peer() const { return peer_; }
  void Cancel();

 private:
  friend class LocalListener;
  LocalChannel(int fd, SocketKind kind, PeerCredentials peer);
  int fd_;
  SocketKind kind_;
  PeerCredentials peer_;
  std::unique_ptr<Canceller> canceller_;
};

// A listening endpoint.
class LocalListener {
 public:
  // Listens at `path`. A socket file left by a dead server is replaced; a live server at `path`
  // makes this fail with EADDRINUSE. Null on failure (logged; errno in `*error`).
  static std::unique_ptr<LocalListener> Listen(const std::string& path, SocketKind kind,
                                               int* error = nullptr);
  ~LocalListener();  // stops listening and removes the socket file while it is still ours
  LocalListener(const LocalListener&) = delete;
  LocalListener& operator=(const LocalListener&) = delete;

  // Waits for the next client. Null on time-out, cancellation or failure; `*result` (may be
  // null) says which.
  std::unique_ptr<LocalChannel> Accept(std::chrono::milliseconds timeout,
                                       ReceiveResult* result = nullptr);
  // Wakes a waiting Accept; every later Accept returns at once.
  void Cancel();
  const std::string& path() const { return path_; }

 private:
  LocalListener(int fd, SocketKind kind, std::string path);
  int fd_;
  SocketKind kind_;
  std::string path_;
  FileIdentity bound_;
  std::unique_ptr<Canceller> canceller_;
};

// A datagram endpoint that receives, with each datagram's sender.
class DatagramEndpoint {
 public:
  // Binds `path` (a stale file is replaced, a live endpoint gives EADDRINUSE). Null on failure.
  static std::unique_ptr<DatagramEndpoint> Bind(const std::string& path, int* error = nullptr);
  ~DatagramEndpoint();  // removes the socket file while it is still ours
  DatagramEndpoint(const DatagramEndpoint&) = delete;
  DatagramEndpoint& operator=(const DatagramEndpoint&) = delete;

  // Receives one datagram of at most `maxBytes`; a longer one is dropped whole (kTooLarge),
  // never cut. `sender` receives the kernel's credentials of the sending process.
  ReceiveResult Receive(size_t maxBytes, std::chrono::milliseconds timeout, std::string* out,
                        PeerCredentials* sender);
  void Cancel();
  const std::string& path() const { return path_; }
  // The descriptor, for a main loop that watches it; Receive still does the reading.
  int NativeHandle() const { return fd_; }

  // Sends one datagram to the endpoint at `path` without waiting: a receiver whose queue is full
  // fails the send (EAGAIN). False on failure; errno in `*error`.
  static bool SendTo(const std::string& path, std::string_view bytes, int* error = nullptr);

 private:
  DatagramEndpoint(int fd, std::string path);
  int fd_;
  std::string path_;
  FileIdentity bound_;
  std::unique_ptr<Canceller> canceller_;
};

}  // namespace platform
