// quorell_test_send: a program that is not the viewer, talking to the viewer's endpoints, for the
// end-to-end test of the peer checks. Not installed.
//
//   quorell_test_send dgram PATH TEXT        one datagram of TEXT
//   quorell_test_send mailslot PATH TEXT     one datagram of TEXT in UTF-16LE with a NUL
//   quorell_test_send pipe PATH TEXT         one record, then prints the reply, or "closed" when
//                                            the server hung up
//
// Exits 0 once sent, 1 when the endpoint cannot be reached, 2 for wrong arguments.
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
