/*
 * Implements the local endpoints on AF_UNIX sockets bound to pathnames. Every socket is created
 * close-on-exec, and all but the one SendTo uses are non-blocking. Each wait goes through WaitFor,
 * which polls the socket beside the object's Canceller eventfd, so a time-out or a Cancel() from
 * another thread ends it. Listen and Bind go through BindReplacingStale and then record the bound
 * file's device and inode, which the destructors compare before unlinking the name. Peer
 * credentials come from SO_PEERCRED at connect and accept time, and from the SCM_CREDENTIALS
 * message of each datagram.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_util.h"
#include "platform/local_socket.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/root.h"
#include "platform/trust.h"

namespace platform {

// An eventfd that a wait polls beside its socket; Cancel() makes it readable for good.
class Canceller {
 public:
  // The eventfd counter is never read, so once Cancel writes 1 it stays readable and every later
  // wait returns kCancelled at once. If eventfd fails, fd_ is -1, Cancel does nothing, and waits
  // poll the socket alone.
  Canceller() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Canceller() {
    if (fd_ >= 0) ::close(fd_);
  }
  void Cancel() {
    const uint64_t one = 1;
    if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

namespace {

constexpr char kTag[] = "Quorell";

enum class WaitResult { kReady, kTimeout, kCancelled, kError };

// Waits until `fd` has `events` or the canceller fires.
WaitResult WaitFor(int fd, short events, const Canceller& canceller,
                   std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const bool forever = timeout.count() < 0;
  // The deadline is fixed once, so a round restarted by EINTR or a wakeup without events waits
  // only for what is left. For example, with 500 ms asked and 200 ms already gone, poll gets 300.
  // A negative time-out has no deadline and polls with -1.
  const auto deadline = Clock::now() + (forever ? std::chrono::milliseconds(0) : timeout);
  while (true) {
    pollfd fds[2] = {{fd, events, 0}, {canceller.fd(), POLLIN, 0}};
    int waitMs = -1;
    if (!forever) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // A passed deadline polls with 0, which samples readiness once without sleeping before
      // kTimeout is returned.
      waitMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    const int n = ::poll(fds, canceller.fd() >= 0 ? 2 : 1, waitMs);
    if (n < 0) {
      if (errno == EINTR) continue;
      return WaitResult::kError;
    }
    // Cancellation is checked before readiness, so a cancelled object stops even while data waits.
    // With a single polled entry, fds[1].revents keeps its initial 0.
    if (fds[1].revents & POLLIN) return WaitResult::kCancelled;
    // Any event counts as ready, POLLHUP and POLLERR included, so the caller's next recv or send
    // reports the closed or broken socket.
    if (n > 0 && fds[0].revents) return WaitResult::kReady;
    if (!forever && Clock::now() >= deadline) return WaitResult::kTimeout;
  }
}

// Callers handle kReady themselves and pass only the other results, so the default maps kError.
ReceiveResult ToReceiveResult(WaitResult wait) {
  switch (wait) {
    case WaitResult::kTimeout:
      return ReceiveResult::kTimeout;
    case WaitResult::kCancelled:
      return ReceiveResult::kCancelled;
    default:
      return ReceiveResult::kError;
  }
}

// The memset leaves the terminating zero, so a path must be shorter than sun_path: a path exactly
// sizeof sun_path bytes long is refused.
bool MakeAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address->sun_path) {
    WriteLog(kLogNormal, kTag, "[%s] socket path is empty or longer than %zu bytes: %s",
             "platform::LocalSocket", sizeof address->sun_path - 1, path.c_str());
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

int SocketType(SocketKind kind) {
  return kind == SocketKind::kStream ? SOCK_STREAM : SOCK_SEQPACKET;
}

void LogFailure(const char* routine, const char* call, const std::string& path, int err) {
  WriteLog(kLogNormal, kTag, "[%s] %s(%s) failed: %s", routine, call, path.c_str(),
           std::strerror(err));
}

// Binds `fd` at `path`. A socket file that nobody serves is left by a dead process and is
// replaced; a served one is someone else's live endpoint.
bool BindReplacingStale(int fd, int type, const std::string& path, int* error) {
  sockaddr_un address;
  if (!MakeAddress(path, &address)) {
    *error = errno;
    return false;
  }
  struct stat st;
  // lstat does not follow links, so a link or any other non-socket at the path is left in place
  // and the bind fails with EEXIST.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      WriteLog(kLogNormal, kTag, "[%s] %s exists and is not a socket", "platform::LocalSocket",
               path.c_str());
      *error = EEXIST;
      return false;
    }
    // The probe connects without blocking. Success or EAGAIN (a full listen queue) means a server
    // is bound there, so the bind fails with EADDRINUSE. Any other failure, or a probe socket that
    // cannot be created, marks the file as stale, and it is unlinked.
    const int probe = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const bool live = probe >= 0 && (::connect(probe, reinterpret_cast<sockaddr*>(&address),
                                               sizeof address) == 0 ||
                                     errno == EAGAIN);
    if (probe >= 0) ::close(probe);
    if (live) {
      *error = EADDRINUSE;
      return false;
    }
    ::unlink(path.c_str());
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    *error = errno;
    LogFailure("platform::LocalSocket", "bind", path, *error);
    return false;
  }
  // The agent's processes of every user connect: the folder keeps everyone else out, and the
  // peer check decides who is served.
  ::chmod(path.c_str(), 0660);
  return true;
}

// The identity of the socket file that `fd` was bound to, so that only its owner removes it.
FileIdentity BoundIdentity(const std::string& path) {
  // This runs in the constructors right after the bind. A failed lstat gives inode 0, which makes
  // UnlinkIfOurs leave the name alone.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Removes the socket file at `path` only while it is still the one this object bound: after a
// takeover the name may already belong to another process's endpoint.
void UnlinkIfOurs(const std::string& path, const FileIdentity& bound) {
  // Both device and inode must match. An endpoint another process bound at the same name has its
  // own socket file, with another inode, and is kept.
  if (bound.inode == 0) return;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == bound.device &&
      static_cast<uint64_t>(st.st_ino) == bound.inode) {
    ::unlink(path.c_str());
  }
}

// The kernel's credentials of the peer of a connected socket; not known when it gives none.
PeerCredentials CredentialsOf(int fd, const std::string& path) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  // On a failure or a short answer the credentials come back with known false, which IsTrustedPeer
  // rejects.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials) {
    LogFailure("platform::CredentialsOf", "getsockopt(SO_PEERCRED)", path, errno);
    return {};
  }
  return {static_cast<uint32_t>(credentials.pid), credentials.uid, credentials.gid, true};
}

}  // namespace

// If the run directory or the folder cannot be used, the result is "", which MakeAddress later
// refuses with ENAMETOOLONG.
std::string EndpointPath(std::string_view folder, std::string_view name) {
  const std::string runDir = RunDirectory();
  if (runDir.empty()) return "";
  const std::string dir = JoinPath(runDir, folder);
  if (!CreateAgentFolder(dir, kAgentFolderMode)) return "";
  return JoinPath(dir, name);
}

// The file must be a socket that is not a link, then the agent's, then live. A foreign file is
// logged and never probed.
bool IsTrustedDatagramEndpoint(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  if (std::string why; !IsAgentOwnedFile(path, &why)) {
    WriteLog(kLogNormal, kTag, "[%s] %s is not the agent's (%s): not used",
             "platform::IsTrustedDatagramEndpoint", path.c_str(), why.c_str());
    return false;
  }
  sockaddr_un address;
  if (!MakeAddress(path, &address)) return false;
  // A datagram socket connects only to a bound one; a stale file refuses.
  const int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) return false;
  // Connecting a datagram socket only sets its default destination and sends nothing, so the probe
  // delivers no bytes to a live endpoint.
  const bool live = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return live;
}

bool IsTrustedPeer(const PeerCredentials& peer) {
  return peer.known && IsAgentCredentials(peer.uid, peer.gid);
}

// ---- LocalChannel

LocalChannel::LocalChannel(int fd, SocketKind kind, PeerCredentials peer)
    : fd_(fd), kind_(kind), peer_(peer), canceller_(std::make_unique<Canceller>()) {}

LocalChannel::~LocalChannel() {
  ::close(fd_);
}

std::unique_ptr<LocalChannel> LocalChannel::Connect(const std::string& path, SocketKind kind,
                                                    int* error) {
  // A null `error` is pointed at a local, so every later step can write *error without a check.
  // Listen, Bind and SendTo do the same.
  int ignored;
  if (!error) error = &ignored;
  sockaddr_un address;
  if (!MakeAddress(path, &address)) {
    *error = errno;
    return nullptr;
  }
  const int fd = ::socket(AF_UNIX, SocketType(kind) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = errno;
    LogFailure("platform::LocalChannel::Connect", "socket", path, *error);
    return nullptr;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    *error = errno;
    ::close(fd);
    return nullptr;
  }
  *error = 0;
  // The credentials are read once, right after connect, and kept for the channel's life. A failed
  // lookup still gives a channel, with known false.
  return std::unique_ptr<LocalChannel>(new LocalChannel(fd, kind, CredentialsOf(fd, path)));
}

bool LocalChannel::Send(std::string_view bytes, std::chrono::milliseconds timeout) {
  if (kind_ == SocketKind::kSeqPacket) {
    // One record: the kernel takes it whole or not at all.
    while (true) {
      if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(bytes.size())) {
        return true;
      }
      if (errno == EINTR) continue;
      // EAGAIN means no room yet, so the send waits for POLLOUT and tries the whole record again,
      // and each wait gets the whole time-out. Any other error, a time-out or a cancel gives
      // false.
      if (errno != EAGAIN || WaitFor(fd_, POLLOUT, *canceller_, timeout) != WaitResult::kReady) {
        return false;
      }
    }
  }
  while (!bytes.empty()) {
    // A stream send may take only part of the bytes, and the rest goes in later rounds.
    // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE failure (false) instead of SIGPIPE.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN &&
        WaitFor(fd_, POLLOUT, *canceller_, timeout) == WaitResult::kReady) {
      continue;
    }
    return false;
  }
  return true;
}

bool LocalChannel::IsPeerGone() const {
  // A zero time-out only samples the state. POLLRDHUP reports a peer that shut down its sending
  // side even while unread bytes remain, and a failed poll counts as gone.
  pollfd entry{fd_, POLLRDHUP, 0};
  int n;
  do {
    n = ::poll(&entry, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n < 0 || (entry.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0;
}

ReceiveResult LocalChannel::Receive(size_t maxBytes, std::chrono::milliseconds timeout,
                                    std::string* out) {
  out->clear();
  const WaitResult wait = WaitFor(fd_, POLLIN, *canceller_, timeout);
  if (wait != WaitResult::kReady) return ToReceiveResult(wait);
  // The buffer is sized to maxBytes for the read and trimmed to n after it. Every result other
  // than kData leaves `out` empty.
  out->resize(maxBytes);
  // MSG_TRUNC makes a seqpacket read report the record's full length.
  const int flags = kind_ == SocketKind::kSeqPacket ? MSG_TRUNC : 0;
  ssize_t n;
  do {
    n = ::recv(fd_, out->data(), maxBytes, flags);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    out->clear();
    // ECONNRESET counts as the peer closing. Any other failure is kError.
    return errno == ECONNRESET ? ReceiveResult::kClosed : ReceiveResult::kError;
  }
  // A zero-byte read means end of stream only when there was room for a byte. With maxBytes 0, a
  // stream read of 0 is an empty kData.
  if (n == 0 && maxBytes > 0) {
    out->clear();
    return ReceiveResult::kClosed;
  }
  // With MSG_TRUNC, a 100-byte record read with maxBytes 64 returns 100, so it gives kTooLarge.
  // The record has already left the queue and is not split. A stream read never exceeds maxBytes.
  if (static_cast<size_t>(n) > maxBytes) {
    out->clear();
    return ReceiveResult::kTooLarge;
  }
  out->resize(static_cast<size_t>(n));
  return ReceiveResult::kData;
}

void LocalChannel::Cancel() {
  canceller_->Cancel();
}

// ---- LocalListener

LocalListener::LocalListener(int fd, SocketKind kind, std::string path)
    : fd_(fd),
      kind_(kind),
      path_(std::move(path)),
      bound_(BoundIdentity(path_)),
      canceller_(std::make_unique<Canceller>()) {}

LocalListener::~LocalListener() {
  UnlinkIfOurs(path_, bound_);
  ::close(fd_);
}

std::unique_ptr<LocalListener> LocalListener::Listen(const std::string& path, SocketKind kind,
                                                     int* error) {
  int ignored;
  if (!error) error = &ignored;
  const int fd = ::socket(AF_UNIX, SocketType(kind) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = errno;
    LogFailure("platform::LocalListener::Listen", "socket", path, *error);
    return nullptr;
  }
  // The probe in BindReplacingStale uses the same socket type, so it connects as a real client of
  // this kind would.
  if (!BindReplacingStale(fd, SocketType(kind), path, error)) {
    ::close(fd);
    return nullptr;
  }
  // Backlog 16 bounds the queue of connections not yet accepted, and a client that connects while
  // the queue is full gets EAGAIN. After a failed listen, the file this call just bound is
  // unlinked directly.
  if (::listen(fd, 16) != 0) {
    *error = errno;
    LogFailure("platform::LocalListener::Listen", "listen", path, *error);
    ::close(fd);
    ::unlink(path.c_str());
    return nullptr;
  }
  *error = 0;
  return std::unique_ptr<LocalListener>(new LocalListener(fd, kind, path));
}

std::unique_ptr<LocalChannel> LocalListener::Accept(std::chrono::milliseconds timeout,
                                                    ReceiveResult* result) {
  ReceiveResult ignored;
  if (!result) result = &ignored;
  while (true) {
    // The wait for readiness guards accept4 on the non-blocking socket. Each round gets the whole
    // time-out again, including a round after a client vanished between poll and accept.
    const WaitResult wait = WaitFor(fd_, POLLIN, *canceller_, timeout);
    if (wait != WaitResult::kReady) {
      *result = ToReceiveResult(wait);
      return nullptr;
    }
    // Accepted sockets are non-blocking and close-on-exec, like the listener, since the channel
    // waits through WaitFor.
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      // The client may have gone between poll and accept: wait for the next one.
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
      LogFailure("platform::LocalListener::Accept", "accept", path_, errno);
      *result = ReceiveResult::kError;
      return nullptr;
    }
    *result = ReceiveResult::kData;
    return std::unique_ptr<LocalChannel>(new LocalChannel(fd, kind_, CredentialsOf(fd, path_)));
  }
}

void LocalListener::Cancel() {
  canceller_->Cancel();
}

// ---- DatagramEndpoint

DatagramEndpoint::DatagramEndpoint(int fd, std::string path)
    : fd_(fd),
      path_(std::move(path)),
      bound_(BoundIdentity(path_)),
      canceller_(std::make_unique<Canceller>()) {}

DatagramEndpoint::~DatagramEndpoint() {
  UnlinkIfOurs(path_, bound_);
  ::close(fd_);
}

std::unique_ptr<DatagramEndpoint> DatagramEndpoint::Bind(const std::string& path, int* error) {
  int ignored;
  if (!error) error = &ignored;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = errno;
    LogFailure("platform::DatagramEndpoint::Bind", "socket", path, *error);
    return nullptr;
  }
  // With SO_PASSCRED the kernel attaches the sender's credentials to every datagram.
  const int on = 1;
  // SO_PASSCRED is set before the bind, so every datagram that arrives once the name exists
  // carries credentials.
  if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
      !BindReplacingStale(fd, SOCK_DGRAM, path, error)) {
    if (*error == 0) *error = errno;
    ::close(fd);
    return nullptr;
  }
  *error = 0;
  return std::unique_ptr<DatagramEndpoint>(new DatagramEndpoint(fd, path));
}

ReceiveResult DatagramEndpoint::Receive(size_t maxBytes, std::chrono::milliseconds timeout,
                                        std::string* out, PeerCredentials* sender) {
  out->clear();
  const WaitResult wait = WaitFor(fd_, POLLIN, *canceller_, timeout);
  if (wait != WaitResult::kReady) return ToReceiveResult(wait);

  out->resize(maxBytes);
  iovec io{out->data(), maxBytes};
  // `control` has room for one ucred message, the one SO_PASSCRED attaches. MSG_CMSG_CLOEXEC makes
  // any descriptors that arrive in control messages close-on-exec.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  do {
    // MSG_TRUNC makes recvmsg return the datagram's full length, so an oversize one is recognised
    // after it has been taken off the queue.
    n = ::recvmsg(fd_, &message, MSG_TRUNC | MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    out->clear();
    LogFailure("platform::DatagramEndpoint::Receive", "recvmsg", path_, errno);
    return ReceiveResult::kError;
  }
  *sender = PeerCredentials{};
  // `sender` is reset to unknown first, so a datagram without credentials yields known false. When
  // several SCM_CREDENTIALS messages appear, the last one wins.
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
      ucred credentials;
      // memcpy copies out of the control buffer, so the ucred is read without relying on the
      // alignment of CMSG_DATA.
      std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
      *sender = {static_cast<uint32_t>(credentials.pid), credentials.uid, credentials.gid, true};
    }
  }
  // `sender` is filled even for a dropped oversize datagram, so the caller can tell who sent it.
  if (static_cast<size_t>(n) > maxBytes) {
    out->clear();
    return ReceiveResult::kTooLarge;
  }
  out->resize(static_cast<size_t>(n));
  return ReceiveResult::kData;
}

void DatagramEndpoint::Cancel() {
  canceller_->Cancel();
}

bool DatagramEndpoint::SendTo(const std::string& path, std::string_view bytes, int* error) {
  int ignored;
  if (!error) error = &ignored;
  sockaddr_un address;
  if (!MakeAddress(path, &address)) {
    *error = errno;
    return false;
  }
  // Each call uses a fresh unbound socket, and MSG_DONTWAIT makes its one send non-blocking, so a
  // receiver with a full queue fails it with EAGAIN at once.
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  ssize_t n;
  do {
    n = ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                 reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (n < 0 && errno == EINTR);
  *error = n < 0 ? errno : 0;
  ::close(fd);
  // *error is taken before close, so close cannot change the errno reported. True means the whole
  // datagram went in one send.
  return n == static_cast<ssize_t>(bytes.size());
}

}  // namespace platform
