// Helpers of the window tests, which run on a real X display (Xvfb with openbox, started by
// tests/gui_test.sh) on the GTK thread, the test's main thread.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace guitest {

// Runs the main loop until `done` holds or `timeout` passes; returns `done()`.
bool RunLoopUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

// Runs `action` from the main loop after `delay`, while a dialog runs modally.
void After(std::chrono::milliseconds delay, std::function<void()> action);

// Runs a program without waiting for it (xdotool); the loop keeps serving windows meanwhile.
void Spawn(const std::vector<std::string>& argv);

// Focuses the X window of `window` and presses `keys` (xdotool key names, one press each).
void PressKeys(GtkWindow* window, const std::vector<std::string>& keys);

// Saves a screenshot of the whole display as PNG under the screenshot folder (the environment's
// QUORELL_GUI_SHOTS, else the working folder); returns its path.
std::string Screenshot(const std::string& name);

}  // namespace guitest
