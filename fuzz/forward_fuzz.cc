// Fuzzes what a later launch or a stranger can hand the running viewer: a message datagram for
// its frame, a mailslot message, a multi-session pipe request. The first byte chooses which.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/frame_wnd.h"
#include "app/main_frame.h"
#include "app/quorell_app.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      // What parses must be a registered message that writes back to the same meaning.
      uint32_t message = 0;
      WPARAM wParam = 0;
      LPARAM lParam = 0;
      if (ParseWindowDatagram(bytes, &message, &wParam, &lParam)) {
        uint32_t again = 0;
        WPARAM w = 0;
        LPARAM l = 0;
        if (GetRegisteredMessageName(message).empty() ||
            !ParseWindowDatagram(MakeWindowDatagram(message, wParam, lParam), &again, &w, &l) ||
            again != message || w != wParam || l != lParam) {
          std::abort();
        }
      }
      break;
    }
    case 1: {
      // The announced count comes from the sender too; the text never outgrows it.
      if (bytes.size() < 2) return 0;
      const size_t count = static_cast<uint8_t>(bytes[0]) | static_cast<uint8_t>(bytes[1]) << 8;
      std::string text;
      if (CMainFrame::DecodeMailslotMessage(bytes.substr(2), count, &text)) {
        std::string utf16;
        if (!platform::Utf8ToUtf16Le(text, &utf16) || utf16.size() > 2 * count ||
            text.find('\0') != std::string::npos) {
          std::abort();
        }
      }
      break;
    }
    default: {
      // Without a frame nothing may be done, whatever the request says.
      static CQuorellApp app("quorell -cmd:show_user", nullptr);
      std::string reply;
      if (app.OnPipeRequest_forMultiSession(nullptr, std::string(bytes), &reply) ||
          reply != "FALSE") {
        std::abort();
      }
      break;
    }
  }
  return 0;
}
