// Window messages, the main loop and the hidden frame window.
//
// The viewer has no visible main window. What its parts need of one is a queue of messages that
// the main thread works through in order, a title by which a later launch finds the running
// instance, and a way for that launch to post the instance a registered message. Here:
//
//   - the main loop is GLib's default main loop on the main thread (GTK's windows live on the
//     same loop); RunMessageLoop runs it until PostQuitMessage;
//   - a frame window's messages go into its own queue, drained on the main loop in posting
//     order; PostMessage may be called from any thread;
//   - for the other processes of the session a frame window is a datagram endpoint
//     "<run>/window/<session>_<title>" that carries registered messages as
//     "<message name>\n<wParam>\n<lParam>" (decimal). FindWindow(title) is "that endpoint is
//     bound, by this user or by root". The frame takes a datagram only from a process that runs
//     this same program or runs as root, and only a registered message; anything else is logged
//     and dropped.
//
// Registered messages are numbered from 0xC000 in the order their names are first registered;
// a name has one number in a process, and another process knows it by its name.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_QUERYENDSESSION = 0x0011;
inline constexpr uint32_t WM_QUIT = 0x0012;
inline constexpr uint32_t WM_ENDSESSION = 0x0016;

// The number of a registered message; 0 for an empty name or when 0x4000 names are taken.
uint32_t RegisterWindowMessage(std::string_view name);
// The name of a registered message; "" for any other number.
std::string GetRegisteredMessageName(uint32_t message);

inline const uint32_t UM_MSG_SEND_CMDLINE = RegisterWindowMessage("Send CmdLine Survey Message");
inline const uint32_t UM_MSG_CLEAR_THREAD = RegisterWindowMessage("Clear Thread Survey Message");
inline const uint32_t UM_MSG_REFRESH_WINDOWS =
    RegisterWindowMessage("Refresh Windows Survey Message");
// Posted by the frame to itself only: the commands held during a sweep may run now.
inline const uint32_t UM_MSG_RUN_HELD_COMMANDS =
    RegisterWindowMessage("Run Held Commands Survey Message");

// Longest message datagram a window takes.
inline constexpr size_t kMaxWindowDatagram = 512;

// The wire form of a registered message for another process; "" for an unregistered number.
std::string MakeWindowDatagram(uint32_t message, WPARAM wParam, LPARAM lParam);
// Reads a datagram; false for anything but a registered name and two decimal numbers.
bool ParseWindowDatagram(std::string_view bytes, uint32_t* message, WPARAM* wParam, LPARAM* lParam);

namespace app {

// Runs the main loop on the calling thread (the main thread) until PostQuitMessage; returns the
// exit code it was given. Returns at once when a quit was posted before.
int RunMessageLoop();
// Ends the main loop with `exitCode`. From any thread; the first call counts.
void PostQuitMessage(int exitCode);
// True once a quit was posted.
bool IsQuitting();
// Work to do on the main thread when the quit is taken, before the loop ends: windows close
// there, which ends the modal loops nested inside the main loop.
void AddQuitHandler(std::function<void()> handler);

}  // namespace app

// How long a new instance waits for the endpoint names that a closing instance gives up.
inline constexpr std::chrono::milliseconds kEndpointTakeoverWait{3000};

class CFrameWnd {
 public:
  CFrameWnd();
  virtual ~CFrameWnd();
  CFrameWnd(const CFrameWnd&) = delete;
  CFrameWnd& operator=(const CFrameWnd&) = delete;

  // Makes the window, hidden, with `title`, and binds its endpoint. A window of that title that
  // is giving its name up (an instance closing for a launch in another session) is waited for up
  // to kEndpointTakeoverWait. False when the endpoint cannot be bound (another window of that
  // title lives in the session). An empty title makes a window that only this process can reach.
  // Main thread.
  bool Create(const std::string& title);
  // Renames the window: the endpoint moves to the new title. Main thread.
  bool SetWindowText(const std::string& title);
  std::string GetWindowText() const;

  // Queues a message for WindowProc. From any thread; false once the window is destroyed.
  bool PostMessage(uint32_t message, WPARAM wParam, LPARAM lParam);
  // True from Create to DestroyWindow. From any thread.
  bool IsWindow() const;
  // Ends the window: no more messages, the endpoint goes. Main thread.
  void DestroyWindow();

  // Gives up the endpoint (and, in a derived frame, every other endpoint it serves) so that the
  // instance that takes this one's place can bind the names; the window itself stays. Main
  // thread.
  virtual void ReleaseEndpoints();
  // ReleaseEndpoints run on the main thread from any thread, waited for up to `timeout`. True
  // when it ran.
  bool ReleaseEndpointsAndWait(std::chrono::milliseconds timeout);

  // The process whose datagram WindowProc is handling now; 0 for a message posted inside this
  // process. Main thread.
  uint32_t CurrentMessageSender() const;

  // The endpoint of the window titled `title` in this process's session, when one is bound by
  // the agent (root or its group); "" otherwise.
  static std::string FindWindow(const std::string& title);
  // Posts a registered message to a window found by FindWindow.
  static bool PostMessageTo(const std::string& window, uint32_t message, WPARAM wParam,
                            LPARAM lParam);
  // The endpoint path of `title` in this process's session.
  static std::string WindowEndpoint(const std::string& title);

 protected:
  // A message, on the main thread. The frame itself knows WM_CLOSE (OnClose).
  virtual LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam);
  // Closing the frame ends the program: the window goes and the main loop quits.
  virtual void OnClose();

 private:
  struct Shared;
  bool BindEndpoint(const std::string& title, std::chrono::milliseconds takeoverWait);
  void UnbindEndpoint();

  std::shared_ptr<Shared> shared_;
  mutable platform::Mutex titleMutex_;  // the title is read from any thread
  std::string title_ GUARDED_BY(titleMutex_);
  unsigned endpointWatch_ = 0;
};
