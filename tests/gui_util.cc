/*
 * Helpers for tests that drive real GTK windows. They run the main loop or schedule callbacks on
 * it, and find either the box (a visible toplevel that is transient for another window) or the
 * survey window's web view. Key presses and screenshots are handed to external programs.
 * WhenBoxOpens and WhenNoBoxIsOpen poll through WhenReady, which reschedules itself with After.
 * They only make progress while something keeps iterating the main loop, such as a modal dialog or
 * RunLoopUntil.
 */
#include "tests/gui_util.h"

// clang-format off
// gtest comes before the X headers, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>
// clang-format on

#include <cstdlib>
#include <sstream>

namespace guitest {

bool RunLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto giveUp = std::chrono::steady_clock::now() + timeout;
  // Iterations do not block, and there is a 2 ms sleep between them, so the deadline is checked
  // even when no event arrives.
  while (!done() && std::chrono::steady_clock::now() < giveUp) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  // `done` is evaluated once more, so a condition that became true during the last iteration still
  // counts.
  return done();
}

void After(std::chrono::milliseconds delay, std::function<void()> action) {
  // The heap copy outlives this call. Returning G_SOURCE_REMOVE makes the timeout fire once, and
  // the destroy notify then deletes the copy.
  auto* held = new std::function<void()>(std::move(action));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace {

GtkWindow* OpenBox() {
  GtkWindow* box = nullptr;
  GList* windows = gtk_window_list_toplevels();
  // The last match in toplevel list order wins; the result is null when no visible transient
  // window exists.
  for (GList* w = windows; w; w = w->next) {
    GtkWindow* window = GTK_WINDOW(w->data);
    if (gtk_window_get_transient_for(window) && gtk_widget_get_visible(GTK_WIDGET(window))) {
      box = window;
    }
  }
  g_list_free(windows);
  return box;
}

// Looks for `ready` every 50 ms until `giveUp`, then runs `action` (or fails the test).
void WhenReady(std::function<bool()> ready, std::function<void()> action,
               std::chrono::steady_clock::time_point giveUp, const char* what) {
  After(std::chrono::milliseconds(50), [=] {
    if (ready()) {
      action();
    } else if (std::chrono::steady_clock::now() < giveUp) {
      // Each retry is a fresh 50 ms timeout with the same `giveUp`, so the wait ends at most one
      // interval past the deadline.
      WhenReady(ready, action, giveUp, what);
    } else {
      ADD_FAILURE() << "waited in vain for " << what;
    }
  });
}

WebKitWebView* FindWebView(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  // Depth-first search that stops at the first web view found.
  for (GList* c = children; c && !found; c = c->next)
    found = FindWebView(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

}  // namespace

void WhenBoxOpens(std::function<void(GtkWindow*)> action, std::chrono::milliseconds deadline) {
  // OpenBox runs again for the action, but within the same timeout callback as the check, so
  // nothing can change in between.
  WhenReady([] { return OpenBox() != nullptr; }, [action] { action(OpenBox()); },
            std::chrono::steady_clock::now() + deadline, "a box");
}

void WhenNoBoxIsOpen(std::function<void()> action, std::chrono::milliseconds deadline) {
  WhenReady([] { return OpenBox() == nullptr; }, action,
            std::chrono::steady_clock::now() + deadline, "the box to close");
}

WebKitWebView* FindSurveyWebView() {
  WebKitWebView* view = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w && !view; w = w->next) {
    GtkWindow* window = GTK_WINDOW(w->data);
    // A survey window is told apart as the opposite of a box: visible and not transient for any
    // window.
    if (!gtk_window_get_transient_for(window) && gtk_widget_get_visible(GTK_WIDGET(window))) {
      view = FindWebView(GTK_WIDGET(window));
    }
  }
  g_list_free(windows);
  return view;
}

void Spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // No pid is kept and the child is never waited for. Its standard output goes to /dev/null.
  g_spawn_async(nullptr, args.data(), nullptr,
                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
                nullptr, nullptr, nullptr);
}

void PressKeys(GtkWindow* window, const std::vector<std::string>& keys) {
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  // xdotool needs an XID. With no realized X11 window, nothing is pressed.
  if (!gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow)) return;
  const std::string id = std::to_string(gdk_x11_window_get_xid(gdkWindow));
  // The short pause lets GTK take the focus before the first key arrives.
  std::vector<std::string> argv = {"xdotool", "windowfocus", "--sync",  id,  "sleep",
                                   "0.2",     "key",         "--delay", "80"};
  argv.insert(argv.end(), keys.begin(), keys.end());
  Spawn(argv);
}

std::string Screenshot(const std::string& name) {
  const char* folder = std::getenv("QUORELL_GUI_SHOTS");
  const std::string path = std::string(folder && *folder ? folder : ".") + "/" + name + ".png";
  // Let pending drawing reach the display first.
  RunLoopUntil([] { return false; }, std::chrono::milliseconds(300));
  gchar* stderrText = nullptr;
  gint status = 0;
  const std::string command = "import -window root " + path;
  // ImageMagick's import captures the root window. Its status and error text are not checked; the
  // path is returned either way.
  g_spawn_command_line_sync(command.c_str(), nullptr, &stderrText, &status, nullptr);
  g_free(stderrText);
  return path;
}

std::string MappedSvgRenderer() {
  gchar* maps = nullptr;
  if (!g_file_get_contents("/proc/self/maps", &maps, nullptr, nullptr)) {
    return "(/proc/self/maps unreadable)";
  }
  std::istringstream lines(maps);
  g_free(maps);
  for (std::string line; std::getline(lines, line);) {
    // A maps line ends with the mapped file's path, which starts at its first '/'. Anonymous
    // mappings have none and are skipped. Searching from that point keeps the match inside the
    // path.
    const size_t file = line.find('/');
    if (file == std::string::npos) continue;
    if (line.find("rsvg", file) != std::string::npos ||
        line.find("pixbufloader-svg", file) != std::string::npos) {
      return line.substr(file);
    }
  }
  return "";
}

}  // namespace guitest
