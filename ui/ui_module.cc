// The entry point of the presentation layer when it is loaded as its own module
// (libquorell-ui.so): the program loads it only in the process that becomes the instance with a
// display, so a launch that shows no window never loads GTK or WebKit.
#include "ui/frame_ui.h"

// The frame's windows, as ui::CreateFrameUi makes them; the caller owns the object.
extern "C" __attribute__((visibility("default"))) CFrameUi* QuorellCreateFrameUi() {
  return ui::CreateFrameUi().release();
}
