/*
 * Emulates window messages with a glib main loop and datagram sockets. Names get process-local
 * message numbers, and a CFrameWnd binds a datagram endpoint named after its session and title. A
 * glib watch turns each datagram of name, wParam and lParam text into a WindowProc call on the
 * loop's thread, dropping senders that IsTrustedPeer rejects. PostMessage queues local messages
 * with one idle callback each, and every scheduled callback holds the shared Shared state, so one
 * that runs after the frame is destroyed finds a null frame and does nothing. RunMessageLoop,
 * PostQuitMessage and AddQuitHandler share one process-wide Loop; quitting runs the handlers and
 * then stops the loop.
 */
#include "app/frame_wnd.h"

#include <glib-unix.h>
#include <glib.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "platform/local_socket.h"
#include "platform/log.h"
#include "platform/mutex.h"
#include "platform/session.h"

namespace {

constexpr char kTag[] = "Quorell";
// Numbers are handed out upward from kFirstRegisteredMessage in registration order, so a name's
// number holds only within one process; datagrams therefore carry the name, not the number.
constexpr uint32_t kFirstRegisteredMessage = 0xC000;
constexpr uint32_t kLastRegisteredMessage = 0xFFFF;

struct MessageTable {
  platform::Mutex mutex;
  std::map<std::string, uint32_t, std::less<>> numbers GUARDED_BY(mutex);
  // names[i] is the name of number kFirstRegisteredMessage + i. Both containers grow together, so
  // names.size() is always the next free offset.
  std::vector<std::string> names GUARDED_BY(mutex);  // by number - kFirstRegisteredMessage
};

MessageTable& Messages() {
  static MessageTable* table = new MessageTable;  // used by static initialisers; never freed
  return *table;
}

template <typename T>
bool ParseDecimal(std::string_view text, T* value) {
  // More than 20 characters is refused before parsing. from_chars rejects a leading '+' or space
  // and any overflow, and the end check rejects trailing text.
  if (text.empty() || text.size() > 20) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

// The main loop.
struct Loop {
  platform::Mutex mutex;
  GMainLoop* loop GUARDED_BY(mutex) = nullptr;
  std::atomic<bool> quitting = false;  // set under the mutex, read without it
  int exitCode GUARDED_BY(mutex) = 0;
  std::vector<std::function<void()>> quitHandlers GUARDED_BY(mutex);
};

Loop& MainLoop() {
  static Loop* loop = new Loop;
  return *loop;
}

// Runs from an idle source on the loop's thread. The handlers are swapped out under the mutex and
// called without it, so a handler may call AddQuitHandler or PostQuitMessage without deadlock;
// handlers added during this run are not called by it.
gboolean TakeQuit(gpointer) {
  Loop& state = MainLoop();
  std::vector<std::function<void()>> handlers;
  {
    platform::MutexLock lock(&state.mutex);
    handlers.swap(state.quitHandlers);
  }
  for (auto& handler : handlers)
    handler();
  platform::MutexLock lock(&state.mutex);
  // If the loop has not started yet, nothing is stopped here; RunMessageLoop then sees quitting
  // and returns at once.
  if (state.loop) g_main_loop_quit(state.loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

// An empty name gets 0 and a known name gets its existing number. Once the range up to
// kLastRegisteredMessage is used up, new names get 0 and are not stored.
uint32_t RegisterWindowMessage(std::string_view name) {
  if (name.empty()) return 0;
  MessageTable& table = Messages();
  platform::MutexLock lock(&table.mutex);
  if (auto it = table.numbers.find(name); it != table.numbers.end()) return it->second;
  const uint32_t number = kFirstRegisteredMessage + static_cast<uint32_t>(table.names.size());
  if (number > kLastRegisteredMessage) return 0;
  table.names.emplace_back(name);
  table.numbers.emplace(std::string(name), number);
  return number;
}

std::string GetRegisteredMessageName(uint32_t message) {
  MessageTable& table = Messages();
  platform::MutexLock lock(&table.mutex);
  // Checked before the subtraction, so a number below the range cannot wrap into a huge index.
  if (message < kFirstRegisteredMessage) return "";
  const size_t index = message - kFirstRegisteredMessage;
  return index < table.names.size() ? table.names[index] : "";
}

// The text is name, newline, wParam, newline, lParam in decimal: a name "X" with 3 and 7 gives
// "X\n3\n7". An unregistered number gives empty text, which PostMessageTo refuses to send.
std::string MakeWindowDatagram(uint32_t message, WPARAM wParam, LPARAM lParam) {
  const std::string name = GetRegisteredMessageName(message);
  if (name.empty()) return "";
  return name + "\n" + std::to_string(wParam) + "\n" + std::to_string(lParam);
}

// Outputs are written only on success. The receiver must have registered the same name; fewer than
// two newlines, non-decimal fields or an extra newline inside lParam also fail.
bool ParseWindowDatagram(std::string_view bytes, uint32_t* message, WPARAM* wParam,
                         LPARAM* lParam) {
  if (bytes.size() > kMaxWindowDatagram) return false;
  const size_t first = bytes.find('\n');
  if (first == std::string_view::npos) return false;
  const size_t second = bytes.find('\n', first + 1);
  if (second == std::string_view::npos) return false;
  const std::string_view name = bytes.substr(0, first);
  WPARAM w = 0;
  LPARAM l = 0;
  if (!ParseDecimal(bytes.substr(first + 1, second - first - 1), &w) ||
      !ParseDecimal(bytes.substr(second + 1), &l)) {
    return false;
  }
  MessageTable& table = Messages();
  platform::MutexLock lock(&table.mutex);
  auto it = table.numbers.find(name);
  if (it == table.numbers.end()) return false;
  *message = it->second;
  *wParam = w;
  *lParam = l;
  return true;
}

namespace app {

// If PostQuitMessage already ran, returns its exit code without making a loop. The loop runs
// without the mutex so other threads can post meanwhile, and state.loop is cleared under the mutex
// before unref, so TakeQuit does not quit a freed loop.
int RunMessageLoop() {
  Loop& state = MainLoop();
  GMainLoop* loop = nullptr;
  {
    platform::MutexLock lock(&state.mutex);
    if (state.quitting) return state.exitCode;
    loop = state.loop = g_main_loop_new(nullptr, FALSE);
  }
  g_main_loop_run(loop);
  platform::MutexLock lock(&state.mutex);
  state.loop = nullptr;
  g_main_loop_unref(loop);
  return state.exitCode;
}

// Only the first call counts, and later exit codes are ignored. The quit is scheduled at high
// priority rather than done here, so the handlers and the loop's stop run on the loop's thread.
void PostQuitMessage(int exitCode) {
  Loop& state = MainLoop();
  {
    platform::MutexLock lock(&state.mutex);
    if (state.quitting) return;
    state.exitCode = exitCode;
    state.quitting = true;
  }
  g_idle_add_full(G_PRIORITY_HIGH, TakeQuit, nullptr, nullptr);
}

bool IsQuitting() {
  return MainLoop().quitting;
}

void AddQuitHandler(std::function<void()> handler) {
  Loop& state = MainLoop();
  platform::MutexLock lock(&state.mutex);
  state.quitHandlers.push_back(std::move(handler));
}

}  // namespace app

// Outlives the frame as long as any watch or idle callback still holds it.
struct CFrameWnd::Shared {
  struct Message {
    uint32_t message;
    WPARAM wParam;
    LPARAM lParam;
  };
  platform::Mutex mutex;
  std::deque<Message> queue GUARDED_BY(mutex);
  CFrameWnd* frame = nullptr;  // main thread only; null once destroyed
  std::atomic<bool> alive = false;
  std::unique_ptr<platform::DatagramEndpoint> endpoint;
  uint32_t sender = 0;  // main thread only: the process of the datagram being handled
  // Refusals of strangers' datagrams are logged at a bounded rate.
  LogLimiter refusals{5, std::chrono::seconds(10)};
};

CFrameWnd::CFrameWnd() : shared_(std::make_shared<Shared>()) {}

// Unbinds and clears the queue. Callbacks already scheduled keep Shared alive and find frame null.
CFrameWnd::~CFrameWnd() {
  DestroyWindow();
}

// An empty title makes a frame with no endpoint: PostMessage reaches it, datagrams cannot. A
// failed bind marks the frame dead again.
bool CFrameWnd::Create(const std::string& title) {
  shared_->frame = this;
  shared_->alive = true;
  if (!title.empty() && !BindEndpoint(title, kEndpointTakeoverWait)) {
    shared_->alive = false;
    shared_->frame = nullptr;
    return false;
  }
  return true;
}

bool CFrameWnd::SetWindowText(const std::string& title) {
  if (!IsWindow()) return false;
  // The rebind is skipped only when the title is unchanged and an endpoint exists. Otherwise the
  // old endpoint is released first, so a failed bind leaves the frame alive with no endpoint.
  if (title == GetWindowText() && shared_->endpoint) return true;
  UnbindEndpoint();
  return BindEndpoint(title, kEndpointTakeoverWait);
}

std::string CFrameWnd::GetWindowText() const {
  platform::MutexLock lock(&titleMutex_);
  return title_;
}

bool CFrameWnd::IsWindow() const {
  return shared_->alive;
}

// Joins the session id that ProcessIdToSessionId gives for process 0 with the title: session 2 and
// title "Main" give the name "2_Main" among the window endpoints.
std::string CFrameWnd::WindowEndpoint(const std::string& title) {
  uint32_t session = 0;
  commonlib::SessionProcess::ProcessIdToSessionId(0, &session);
  return platform::EndpointPath("window", std::to_string(session) + "_" + title);
}

bool CFrameWnd::BindEndpoint(const std::string& title, std::chrono::milliseconds takeoverWait) {
  const std::string path = WindowEndpoint(title);
  int error = 0;
  std::unique_ptr<platform::DatagramEndpoint> endpoint;
  // A live endpoint of that name may belong to an instance that is giving it up right now.
  const auto deadline = std::chrono::steady_clock::now() + takeoverWait;
  // Retries every 20 ms only while the error is EADDRINUSE and the deadline has not passed. Any
  // other error fails at once, and an empty path skips the loop and fails.
  while (!path.empty()) {
    endpoint = platform::DatagramEndpoint::Bind(path, &error);
    if (endpoint || error != EADDRINUSE || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!endpoint) {
    WriteLog(kLogNormal, kTag, "[%s] the window \"%s\" cannot be made (%d): %s",
             "CFrameWnd::Create", title.c_str(), error, path.c_str());
    return false;
  }
  const int fd = endpoint->NativeHandle();
  shared_->endpoint = std::move(endpoint);
  {
    platform::MutexLock lock(&titleMutex_);
    title_ = title;
  }
  // The watch holds the shared state, so a datagram read after the frame went finds no frame.
  // Every datagram is read as it arrives; a stranger's is dropped at once.
  auto* state = new std::shared_ptr<Shared>(shared_);
  // The heap shared_ptr passed as data is deleted by the destroy notify, which runs when the
  // source is removed by UnbindEndpoint or by returning G_SOURCE_REMOVE.
  endpointWatch_ = g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, fd, G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        Shared& shared = **static_cast<std::shared_ptr<Shared>*>(data);
        if (!shared.endpoint) return G_SOURCE_REMOVE;
        std::string bytes;
        platform::PeerCredentials sender;
        // Drains every queued datagram with a zero timeout, so one wake-up handles a burst;
        // anything but data or an oversized datagram ends the loop.
        while (true) {
          const platform::ReceiveResult received = shared.endpoint->Receive(
              kMaxWindowDatagram, std::chrono::milliseconds(0), &bytes, &sender);
          if (received != platform::ReceiveResult::kData &&
              received != platform::ReceiveResult::kTooLarge) {
            break;
          }
          uint32_t message = 0;
          WPARAM wParam = 0;
          LPARAM lParam = 0;
          uint64_t heldBack = 0;
          // The sender is checked before the contents, so a rejected sender's datagram is never
          // parsed; an oversized datagram is dropped even from an accepted sender.
          if (!platform::IsTrustedPeer(sender)) {
            // Allow keeps the refusal log to the LogLimiter's rate and reports in heldBack how
            // many refusals went unlogged.
            if (shared.refusals.Allow(&heldBack)) {
              WriteLog(kLogNormal, kTag,
                       "[%s] [Error] a message from process %u (user %u, group %u), which is not "
                       "the agent's, is refused (%llu more refused before it)",
                       "CFrameWnd::WindowProc", sender.pid, sender.uid, sender.gid,
                       static_cast<unsigned long long>(heldBack));
            }
          } else if (received == platform::ReceiveResult::kTooLarge ||
                     !ParseWindowDatagram(bytes, &message, &wParam, &lParam)) {
            if (shared.refusals.Allow(&heldBack)) {
              WriteLog(kLogNormal, kTag,
                       "[%s] [Error] an unknown message (%zu bytes) is dropped (%llu more "
                       "refused before it)",
                       "CFrameWnd::WindowProc", bytes.size(),
                       static_cast<unsigned long long>(heldBack));
            }
          } else if (shared.frame) {
            // sender is set only around the WindowProc call, so CurrentMessageSender gives 0
            // outside it and for messages from PostMessage.
            shared.sender = sender.pid;
            shared.frame->WindowProc(message, wParam, lParam);
            shared.sender = 0;
          }
          // Checked after each message because WindowProc may destroy the frame, which removes
          // this source and resets the endpoint.
          if (!shared.endpoint) return G_SOURCE_REMOVE;  // the message closed the frame
        }
        return G_SOURCE_CONTINUE;
      },
      state, [](gpointer data) { delete static_cast<std::shared_ptr<Shared>*>(data); });
  return true;
}

void CFrameWnd::UnbindEndpoint() {
  // Removing the source runs its destroy notify, which frees the shared_ptr made in BindEndpoint.
  if (endpointWatch_) g_source_remove(endpointWatch_);
  endpointWatch_ = 0;
  shared_->endpoint.reset();
}

void CFrameWnd::ReleaseEndpoints() {
  UnbindEndpoint();
}

// Runs ReleaseEndpoints on the main context and waits up to timeout; true only if it ran in time.
// After a timeout the call may still run later, because it holds its own promise and Shared.
bool CFrameWnd::ReleaseEndpointsAndWait(std::chrono::milliseconds timeout) {
  // The call holds the shared state: a frame destroyed before the call runs is not touched.
  struct Call {
    std::shared_ptr<Shared> shared;
    std::promise<void> done;
  };
  auto call = std::make_shared<Call>(Call{shared_, {}});
  std::future<void> done = call->done.get_future();
  auto* handed = new std::shared_ptr<Call>(call);
  platform::AnnounceHandOver(handed);
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        platform::AnnounceTakeOver(data);
        auto& state = **static_cast<std::shared_ptr<Call>*>(data);
        if (state.shared->frame) state.shared->frame->ReleaseEndpoints();
        state.done.set_value();
        return G_SOURCE_REMOVE;
      },
      handed,
      [](gpointer data) {
        platform::AnnounceTakeOver(data);
        delete static_cast<std::shared_ptr<Call>*>(data);
      });
  return done.wait_for(timeout) == std::future_status::ready;
}

uint32_t CFrameWnd::CurrentMessageSender() const {
  return shared_->sender;
}

// Later calls return at once because frame is already null. The frame is marked dead first so
// PostMessage stops queueing, then the endpoint goes, then pending messages are dropped.
void CFrameWnd::DestroyWindow() {
  if (!shared_->frame) return;
  shared_->alive = false;
  shared_->frame = nullptr;
  UnbindEndpoint();
  platform::MutexLock lock(&shared_->mutex);
  shared_->queue.clear();
}

bool CFrameWnd::PostMessage(uint32_t message, WPARAM wParam, LPARAM lParam) {
  // Returns false once the frame is destroyed; otherwise the message is queued under the mutex.
  if (!shared_->alive) return false;
  {
    platform::MutexLock lock(&shared_->mutex);
    shared_->queue.push_back({message, wParam, lParam});
  }
  // One idle call per message, each taking the oldest: the queue keeps the order.
  auto* handed = new std::shared_ptr<Shared>(shared_);
  platform::AnnounceHandOver(handed);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        platform::AnnounceTakeOver(data);
        Shared& shared = **static_cast<std::shared_ptr<Shared>*>(data);
        Shared::Message next;
        {
          platform::MutexLock lock(&shared.mutex);
          // DestroyWindow may have emptied the queue, and then the callback does nothing.
          if (shared.queue.empty()) return G_SOURCE_REMOVE;
          next = shared.queue.front();
          shared.queue.pop_front();
        }
        if (shared.frame) shared.frame->WindowProc(next.message, next.wParam, next.lParam);
        return G_SOURCE_REMOVE;
      },
      handed,
      [](gpointer data) {
        platform::AnnounceTakeOver(data);
        delete static_cast<std::shared_ptr<Shared>*>(data);
      });
  return true;
}

// Returns the endpoint path only when IsTrustedDatagramEndpoint accepts it, and empty text
// otherwise; PostMessageTo takes that path.
std::string CFrameWnd::FindWindow(const std::string& title) {
  const std::string path = WindowEndpoint(title);
  return !path.empty() && platform::IsTrustedDatagramEndpoint(path) ? path : "";
}

bool CFrameWnd::PostMessageTo(const std::string& window, uint32_t message, WPARAM wParam,
                              LPARAM lParam) {
  const std::string bytes = MakeWindowDatagram(message, wParam, lParam);
  if (bytes.empty() || window.empty()) return false;
  int error = 0;
  // A send failure is logged at detail level with the errno text, and false is returned; nothing
  // is retried.
  if (!platform::DatagramEndpoint::SendTo(window, bytes, &error)) {
    WriteLog(kLogDetail, kTag, "[%s] %s: %s", "CFrameWnd::PostMessage", window.c_str(),
             std::strerror(error));
    return false;
  }
  return true;
}

// Only WM_CLOSE is acted on; every message returns 0.
LRESULT CFrameWnd::WindowProc(uint32_t message, WPARAM, LPARAM) {
  if (message == WM_CLOSE) OnClose();
  return 0;
}

// Closing destroys the frame and ends the main loop with exit code 0.
void CFrameWnd::OnClose() {
  DestroyWindow();
  app::PostQuitMessage(0);
}
