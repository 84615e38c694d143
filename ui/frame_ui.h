// The presentation side of the main frame: GTK, the survey threads and the expiry notice.
#pragma once

#include <memory>

#include "app/main_frame.h"

namespace ui {

// The frame's windows: GTK on the main thread, CUIThread survey threads (app/survey_flow.h) over
// CSurveyUiGtk, CMessageBoxEx notices. When the program quits, every open window closes as if
// cancelled; when the display goes away (the session ended), the frame is told the session ends.
std::unique_ptr<CFrameUi> CreateFrameUi();

}  // namespace ui
