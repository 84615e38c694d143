#include "ui/gtk_main.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "platform/mutex.h"

namespace ui {
namespace {

std::atomic<bool> gtkReady = false;
std::atomic<bool> closing = false;
std::thread::id gtkThread;
// The modal loops that run now, innermost last (GTK thread only).
std::vector<ModalLoop*> runningLoops;

constexpr int kCancelled = 2;  // IDCANCEL

// A call from another thread. The caller may give up on it once the windows close; whoever comes
// second (the GTK thread starting it, or the caller abandoning it) finds the other's mark.
struct Call {
  enum State { kPending, kRunning, kDone, kAbandoned };
  std::function<int()> work;
  platform::Mutex mutex;
  platform::CondVar changed;  // signalled when the state becomes kDone
  State state GUARDED_BY(mutex) = kPending;
  int result GUARDED_BY(mutex) = -1;
};

}  // namespace

bool InitializeGtk() {
  if (gtkReady) return IsGtkThread();
  // Keep-above and urgency need the X11 protocol; a Wayland client cannot keep itself above.
  gdk_set_allowed_backends("x11,*");
  if (!gtk_init_check(nullptr, nullptr)) {
    WriteLog(kLogNormal, "Quorell", "[%s] no display: GTK cannot start", "ui::InitializeGtk");
    return false;
  }
  gtkThread = std::this_thread::get_id();
  gtkReady = true;
  return true;
}

bool IsGtkReady() {
  return gtkReady;
}

bool IsGtkThread() {
  return gtkReady && std::this_thread::get_id() == gtkThread;
}

int RunOnGtkThread(const std::function<int()>& work) {
  if (IsGtkThread()) return closing ? -1 : work();
  if (!gtkReady) {
    WriteLog(kLogNormal, "Quorell", "[%s] GTK is not running: no window can open",
             "ui::RunOnGtkThread");
    return -1;
  }
  if (closing) return -1;
  auto call = std::make_shared<Call>();
  call->work = work;
  // An idle source, not g_main_context_invoke: that one runs the function on the calling thread
  // whenever the GTK thread happens not to hold its context at that moment.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        Call& c = **static_cast<std::shared_ptr<Call>*>(data);
        {
          platform::MutexLock lock(&c.mutex);
          if (c.state != Call::kPending) return G_SOURCE_REMOVE;
          c.state = Call::kRunning;
        }
        const int result = closing ? -1 : c.work();
        platform::MutexLock lock(&c.mutex);
        c.result = result;
        c.state = Call::kDone;
        c.changed.SignalAll();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Call>(call),
      [](gpointer data) { delete static_cast<std::shared_ptr<Call>*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);

  platform::MutexLock lock(&call->mutex);
  for (;;) {
    if (call->changed.WaitFor(&call->mutex, std::chrono::milliseconds(50), [&] {
          call->mutex.AssertHeld();  // the predicate runs with the lock held
          return call->state == Call::kDone;
        })) {
      return call->result;
    }
    // Once the windows close the main loop may never turn again: a call not yet begun is given up.
    if (closing && call->state == Call::kPending) {
      call->state = Call::kAbandoned;
      return -1;
    }
  }
}

void CloseAllWindows() {
  closing = true;
  // Innermost first: each Quit lets the loop around it unwind.
  for (auto it = runningLoops.rbegin(); it != runningLoops.rend(); ++it)
    (*it)->Quit(kCancelled);
}

bool IsClosingAllWindows() {
  return closing;
}

ModalLoop::ModalLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}

ModalLoop::~ModalLoop() {
  g_main_loop_unref(loop_);
}

int ModalLoop::Run() {
  if (closing && !quit_) Quit(kCancelled);
  if (!quit_) {
    running_ = true;
    runningLoops.push_back(this);
    g_main_loop_run(loop_);
    runningLoops.erase(std::find(runningLoops.begin(), runningLoops.end(), this));
    running_ = false;
  }
  return result_;
}

void ModalLoop::Quit(int result) {
  result_ = result;
  quit_ = true;
  if (g_main_loop_is_running(loop_)) g_main_loop_quit(loop_);
}

}  // namespace ui
