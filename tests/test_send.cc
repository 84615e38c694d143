// quorell_test_send: a program that is not the viewer, talking to the viewer's endpoints, for the
// end-to-end test of the peer checks. Not installed.
//
//   quorell_test_send dgram PATH TEXT        one datagram of TEXT
//   quorell_test_send mailslot PATH TEXT     one datagram of TEXT in UTF-16LE with a NUL
//   quorell_test_send pipe PATH TEXT         one record, then prints the reply, or "closed" when
//                                            the server hung up
//   quorell_test_send flood PATH COUNT       COUNT datagrams of 64 bytes as fast as they go;
//                                            prints how many the socket took
//   quorell_test_send big PATH BYTES         one datagram of BYTES bytes
//   quorell_test_send bind PATH -            binds a datagram endpoint at PATH (a name taken
//                                            first); prints "bound" or why not
//   quorell_test_send lock PATH -            opens and locks the lock file PATH; prints "locked"
//                                            or why not
//
// Exits 0 once sent, 1 when the endpoint cannot be reached, 2 for wrong arguments.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <string>

#include "platform/local_socket.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s dgram|mailslot|pipe PATH TEXT\n", argv[0]);
    return 2;
  }
  const std::string kind = argv[1];
  const std::string path = argv[2];
  std::string text = argv[3];
  if (kind == "dgram" || kind == "mailslot") {
    if (kind == "mailslot") {
      std::string utf16;
      if (!platform::Utf8ToUtf16Le(text, &utf16)) return 2;
      text = utf16 + std::string(2, '\0');
    }
    return platform::DatagramEndpoint::SendTo(path, text) ? 0 : 1;
  }
  if (kind == "flood" || kind == "big") {
    const long count = std::strtol(text.c_str(), nullptr, 10);
    if (kind == "big") return platform::DatagramEndpoint::SendTo(path, std::string(count, 'x')) ? 0 : 1;
    long taken = 0;
    for (long i = 0; i < count; ++i) {
      taken += platform::DatagramEndpoint::SendTo(path, std::string(64, 'x')) ? 1 : 0;
    }
    std::printf("%ld\n", taken);
    return taken > 0 ? 0 : 1;
  }
  if (kind == "bind") {
    int error = 0;
    auto endpoint = platform::DatagramEndpoint::Bind(path, &error);
    std::printf("%s\n", endpoint ? "bound" : std::strerror(error));
    return endpoint ? 0 : 1;
  }
  if (kind == "lock") {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    const bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    std::printf("%s\n", locked ? "locked" : std::strerror(errno));
    return locked ? 0 : 1;
  }
  if (kind != "pipe") return 2;
  auto channel = platform::LocalChannel::Connect(path, platform::SocketKind::kSeqPacket);
  if (!channel) return 1;
  // A server that refuses the peer may hang up before the request is even written.
  if (!channel->Send(text)) {
    std::printf("closed\n");
    return 0;
  }
  std::string reply;
  const auto result = channel->Receive(256, std::chrono::milliseconds(5000), &reply);
  std::printf("%s\n", result == platform::ReceiveResult::kData ? reply.c_str() : "closed");
  return 0;
}
