#include "tests/gui_util.h"

#include <gdk/gdkx.h>

#include <cstdlib>

namespace guitest {

bool RunLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto giveUp = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < giveUp) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return done();
}

void After(std::chrono::milliseconds delay, std::function<void()> action) {
  auto* held = new std::function<void()>(std::move(action));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void Spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  g_spawn_async(nullptr, args.data(), nullptr,
                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
                nullptr, nullptr, nullptr);
}

void PressKeys(GtkWindow* window, const std::vector<std::string>& keys) {
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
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
  g_spawn_command_line_sync(command.c_str(), nullptr, &stderrText, &status, nullptr);
  g_free(stderrText);
  return path;
}

}  // namespace guitest
