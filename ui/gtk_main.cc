#include "ui/gtk_main.h"

#include <gtk/gtk.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/log.h"

namespace ui {
namespace {

std::atomic<bool> gtkReady = false;
std::thread::id gtkThread;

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
  if (IsGtkThread()) return work();
  if (!gtkReady) {
    WriteLog(kLogNormal, "Quorell", "[%s] GTK is not running: no window can open",
             "ui::RunOnGtkThread");
    return -1;
  }
  struct Call {
    const std::function<int()>* work;
    std::promise<int> done;
  } call{&work, {}};
  std::future<int> result = call.done.get_future();
  // An idle source, not g_main_context_invoke: that one runs the function on the calling thread
  // whenever the GTK thread happens not to hold its context at that moment.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        c->done.set_value((*c->work)());
        return G_SOURCE_REMOVE;
      },
      &call, nullptr);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
  return result.get();
}

ModalLoop::ModalLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}

ModalLoop::~ModalLoop() {
  g_main_loop_unref(loop_);
}

int ModalLoop::Run() {
  if (!quit_) {
    running_ = true;
    g_main_loop_run(loop_);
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
