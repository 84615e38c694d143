// Helpers of the window tests, which run on a real X display (Xvfb with openbox, started by
// tests/gui_test.sh) on the GTK thread, the test's main thread.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace guitest {

// Runs the main loop until `done` holds or `timeout` passes; returns `done()`.
bool RunLoopUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

// Runs `action` from the main loop after `delay`, while a dialog runs modally.
void After(std::chrono::milliseconds delay, std::function<void()> action);

// Runs `action` with the open box (a visible window kept above another) as soon as there is one,
// looking every 50 ms; after `deadline` without one the test fails and `action` never runs.
void WhenBoxOpens(std::function<void(GtkWindow*)> action,
                  std::chrono::milliseconds deadline = std::chrono::seconds(60));
// Runs `action` as soon as no box is open, in the same way.
void WhenNoBoxIsOpen(std::function<void()> action,
                     std::chrono::milliseconds deadline = std::chrono::seconds(60));

// The web view of the open survey window; null when there is none.
WebKitWebView* FindSurveyWebView();

// Runs a program without waiting for it (xdotool); the loop keeps serving windows meanwhile.
void Spawn(const std::vector<std::string>& argv);

// Focuses the X window of `window` and presses `keys` (xdotool key names, one press each).
void PressKeys(GtkWindow* window, const std::vector<std::string>& keys);

// Saves a screenshot of the whole display as PNG under the screenshot folder (the environment's
// QUORELL_GUI_SHOTS, else the working folder); returns its path.
std::string Screenshot(const std::string& name);

// The file of an SVG renderer that this process has mapped (librsvg, gdk-pixbuf's SVG loader);
// "" when it has none.
std::string MappedSvgRenderer();

}  // namespace guitest
