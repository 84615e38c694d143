/*
 * Builds the GTK presentation of the main frame. Initialize starts GTK on the calling thread,
 * makes a program quit close every window, and posts a quit when the display closes. Survey
 * threads are CUIThread objects that all share one CSurveyUiGtk, and the expiry notice is a modal
 * message box.
 */
#include "ui/frame_ui.h"

#include <gtk/gtk.h>

#include "app/survey_flow.h"
#include "platform/log.h"
#include "ui/gtk_main.h"
#include "ui/message_box_ex.h"
#include "ui/survey_ui_gtk.h"

namespace ui {
namespace {

class CFrameUiGtk : public CFrameUi {
 public:
  bool Initialize() override {
    if (!InitializeGtk()) return false;
    // Installed only after GTK has started: a failed start returns false with no handler or
    // display hook in place.
    app::AddQuitHandler([] { CloseAllWindows(); });
    // The X server going away is the end of the session.
    if (GdkDisplay* display = gdk_display_get_default()) {
      g_signal_connect(display, "closed", G_CALLBACK(+[](GdkDisplay*, gboolean, gpointer) {
                         WriteLog(kLogNormal, "Quorell", "[%s] the display has closed",
                                  "ui::CFrameUi");
                         app::PostQuitMessage(0);
                       }),
                       nullptr);
    }
    return true;
  }

  std::unique_ptr<CSurveyThread> CreateSurveyThread(CMainFrame* frame) override {
    // Every survey thread gets the same surveyUi_, which lives as long as this object.
    return std::make_unique<CUIThread>(frame, &surveyUi_);
  }

  void ShowExpireNotice() override {
    CMessageBoxEx box;
    box.SetMessage(12);
    box.DoModal();
  }

 private:
  CSurveyUiGtk surveyUi_;
};

}  // namespace

std::unique_ptr<CFrameUi> CreateFrameUi() {
  return std::make_unique<CFrameUiGtk>();
}

}  // namespace ui
