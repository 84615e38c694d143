// The GTK main thread: every window of the program lives on it.
//
// GTK is single-threaded. The thread that calls InitializeGtk owns GTK; survey UI threads run
// their flow themselves and ask that thread for each dialog: RunOnGtkThread runs a function
// there and blocks until it returns, so a dialog keeps its modal meaning for the thread that
// asked for it, and several threads can each have a window open at once. On the GTK thread
// itself the function simply runs.
//
// A modal dialog runs a nested main loop (RunModalLoop) until it ends; the GTK thread's own
// loop (or any nested one) serves every window meanwhile.
#pragma once

#include <functional>

typedef struct _GMainLoop GMainLoop;

namespace ui {

// Initialises GTK on the calling thread, which becomes the GTK thread. The X11 backend is
// preferred where it exists (XWayland on a Wayland desktop), since only there can a window keep
// itself above others. False when there is no display.
bool InitializeGtk();

// True once InitializeGtk succeeded.
bool IsGtkReady();

// True on the GTK thread.
bool IsGtkThread();

// Runs `work` on the GTK thread and returns its result; blocks the calling thread meanwhile.
// The GTK thread must be running a main loop for a call from another thread to proceed. -1
// (logged) when GTK was never initialised, and -1 without running `work` once the windows are
// closing (CloseAllWindows): a thread never waits for a main loop that has ended.
int RunOnGtkThread(const std::function<int()>& work);

// The end of the program (GTK thread): every modal loop ends with IDCANCEL (2), so every open
// window closes as if cancelled, and no window opens any more.
void CloseAllWindows();
// True once CloseAllWindows ran.
bool IsClosingAllWindows();

// A nested main loop on the GTK thread, ended by QuitModalLoop with a result.
class ModalLoop {
 public:
  ModalLoop();
  ~ModalLoop();
  ModalLoop(const ModalLoop&) = delete;
  ModalLoop& operator=(const ModalLoop&) = delete;

  // Runs until Quit; returns Quit's result. At most once.
  int Run();
  // Ends Run with `result`; harmless when not running (Run then returns at once).
  void Quit(int result);
  bool running() const { return running_; }

 private:
  GMainLoop* loop_;
  int result_ = 0;
  bool quit_ = false;
  bool running_ = false;
};

}  // namespace ui
