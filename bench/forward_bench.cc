// Forwarding a command line to the running viewer, beside its floor: a later launch finds the
// frame by its title, checks the mailslot, writes the command line into it and posts the notice;
// the frame's main loop takes the notice and reads the mailslot. The floor is the same two
// datagrams over bare sockets, without finding, checking or a main loop.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/frame_wnd.h"
#include "app/main_frame.h"
#include "app/quorell_app.h"
#include "platform/local_socket.h"
#include "platform/root.h"

namespace {

constexpr char kCommandLine[] =
    "/opt/tarvik/krt-agent/bin/x64/quorell -cmd:show_user "
    "\"-svyid:a7d14e02-5b9c-4f3e-8a61-0c2f9e7b3d58|0c2f9e7b-3d58-4f3e-8a61-a7d14e025b9c\"";

class Root {
 public:
  Root() {
    std::string pattern = "/tmp/quorell-forward-bench-XXXXXX";
    path_ = mkdtemp(pattern.data());
    platform::SetRootForTesting(path_);
  }
  ~Root() { std::filesystem::remove_all(path_); }

 private:
  std::string path_;
};

// A frame that, like the main frame, reads the mailslot when the notice comes.
class ReceivingFrame : public CFrameWnd {
 public:
  explicit ReceivingFrame(CMainFrame* mailslot) : mailslot_(mailslot) {}
  std::string last;
  int received = 0;

 protected:
  LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override {
    if (message == UM_MSG_SEND_CMDLINE && wParam == 1) {
      mailslot_->ReadMailslot(static_cast<size_t>(lParam), &last);
      ++received;
    }
    return 0;
  }

 private:
  CMainFrame* mailslot_;
};

void BM_ForwardCommandLine(benchmark::State& state) {
  Root root;
  CMainFrame mailslot(nullptr);
  mailslot.CreateMailslotW();
  ReceivingFrame frame(&mailslot);
  frame.Create("Tarvik Survey");
  std::string message;
  size_t chars = 0;
  CQuorellApp::MakeMailslotMessage(kCommandLine, &message, &chars);
  for (auto _ : state) {
    // The launch's side, as SendCmdLine does it.
    const std::string window = CFrameWnd::FindWindow("Tarvik Survey");
    const std::string path = CMainFrame::MailslotPath();
    if (window.empty() || !platform::IsTrustedDatagramEndpoint(path) ||
        !platform::DatagramEndpoint::SendTo(path, message) ||
        !CFrameWnd::PostMessageTo(window, UM_MSG_SEND_CMDLINE, 1, static_cast<LPARAM>(chars))) {
      state.SkipWithError("the forward failed");
      break;
    }
    // The instance's side.
    const int before = frame.received;
    while (frame.received == before)
      g_main_context_iteration(nullptr, TRUE);
  }
  if (frame.last != kCommandLine) state.SkipWithError("the command line arrived changed");
}
BENCHMARK(BM_ForwardCommandLine);

void BM_ForwardFloorTwoDatagrams(benchmark::State& state) {
  Root root;
  auto mailslot = platform::DatagramEndpoint::Bind(platform::EndpointPath("mailslot", "floor"));
  auto window = platform::DatagramEndpoint::Bind(platform::EndpointPath("window", "floor"));
  std::string message;
  size_t chars = 0;
  CQuorellApp::MakeMailslotMessage(kCommandLine, &message, &chars);
  const std::string notice = MakeWindowDatagram(UM_MSG_SEND_CMDLINE, 1, 1);
  std::string bytes;
  platform::PeerCredentials sender;
  for (auto _ : state) {
    platform::DatagramEndpoint::SendTo(mailslot->path(), message);
    platform::DatagramEndpoint::SendTo(window->path(), notice);
    window->Receive(512, std::chrono::milliseconds(1000), &bytes, &sender);
    mailslot->Receive(message.size(), std::chrono::milliseconds(1000), &bytes, &sender);
  }
}
BENCHMARK(BM_ForwardFloorTwoDatagrams);

}  // namespace
