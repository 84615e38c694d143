// quorell_bare_webkit: the floor of the viewer's first page. A bare WebKitGTK window of the
// survey window's size loads one page from a file; when the load has finished it prints the
// time (milliseconds since the epoch) and exits. Nothing else: no store, no server, no log.
//
//   quorell_bare_webkit PAGE.html
//
// Exits 0 after a finished load, 1 when the page could not be loaded, 2 for wrong arguments.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

// The survey window's size.
constexpr int kWidth = 798;
constexpr int kHeight = 771;

int exitCode = 1;

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  std::printf("%lld\n", static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
  std::fflush(stdout);
  exitCode = 0;
  gtk_main_quit();
}

gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  std::fprintf(stderr, "quorell_bare_webkit: %s did not load: %s\n", uri, error->message);
  gtk_main_quit();
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorell_bare_webkit PAGE.html\n");
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "quorell_bare_webkit: no display\n");
    return 1;
  }
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(argv[1], nullptr, &error);
  if (!uri) {
    std::fprintf(stderr, "quorell_bare_webkit: %s\n", error->message);
    g_error_free(error);
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(OnLoadFailed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  gtk_widget_show_all(window);
  gtk_main();
  return exitCode;
}
