/*
 * Builds the survey flow's windows on GTK. CreateSurveyWindow wraps a CHtmlViewDlg in a
 * CSurveyWindowGtk that copies the spec into the dialog's fields, and ShowMessageBox configures
 * and runs a CMessageBoxEx. Both DoModal paths return a small outcome struct filled from the
 * dialog after its modal run ends. GetTitleLimit defers to the theme.
 */
#include "ui/survey_ui_gtk.h"

#include <gtk/gtk.h>

#include <utility>

#include "ui/html_view_dlg.h"
#include "ui/message_box_ex.h"
#include "ui/theme_helper.h"

namespace {

class CSurveyWindowGtk : public CSurveyWindow {
 public:
  // Moves the spec's strings and page-shown callback into the dialog; every setting is applied
  // here, before DoModal runs the dialog.
  explicit CSurveyWindowGtk(SurveyWindowSpec spec) {
    dialog_.m_strHtmlPath = std::move(spec.htmlPath);
    dialog_.m_strTitle = std::move(spec.title);
    dialog_.bShowCloseButton = spec.showCloseButton;
    dialog_.bShowTopMost = spec.showTopMost;
    dialog_.m_bShowScore = spec.showScore;
    dialog_.m_bRetake = spec.retake;
    dialog_.m_eSvyType = spec.svyType;
    dialog_.m_fnPageShown = std::move(spec.pageShown);
  }

  // Blocks until the dialog ends, then reads the action and post data that the finished run left
  // in the dialog's fields.
  SurveyWindowOutcome DoModal() override {
    SurveyWindowOutcome outcome;
    outcome.modalResult = dialog_.DoModal();
    outcome.action = dialog_.m_nAction;
    outcome.postData = dialog_.m_strPostData;
    return outcome;
  }

  // Does nothing when the dialog is not running, since GetWindow is null then. Otherwise it flags,
  // restores and raises the window, and sets keep-above only to bring it forward, clearing it
  // again unless the spec asked for top-most.
  void Activate() override {
    GtkWindow* window = dialog_.GetWindow();
    if (!window) return;
    gtk_window_set_urgency_hint(window, TRUE);
    gtk_window_deiconify(window);
    gtk_window_present(window);
    gtk_window_set_keep_above(window, TRUE);
    if (!dialog_.bShowTopMost) gtk_window_set_keep_above(window, FALSE);
  }

 private:
  CHtmlViewDlg dialog_;
};

}  // namespace

std::unique_ptr<CSurveyWindow> CSurveyUiGtk::CreateSurveyWindow(SurveyWindowSpec spec) {
  return std::make_unique<CSurveyWindowGtk>(std::move(spec));
}

MessageBoxOutcome CSurveyUiGtk::ShowMessageBox(const MessageBoxSpec& spec) {
  CMessageBoxEx box;
  box.SetMessage(spec.type, spec.number, spec.text);
  box.SetLineCount(spec.lineCount);
  // Score and score-out-of are set only for a scored box; otherwise the box keeps its own
  // defaults.
  if (spec.withScore) {
    box.SetScore(spec.score);
    box.SetScoreOutOf(spec.maximum, spec.right, spec.scored);
  }
  MessageBoxOutcome outcome;
  outcome.modalResult = box.DoModal();
  outcome.buttonResult = box.GetButtonResult();
  return outcome;
}

int CSurveyUiGtk::GetTitleLimit() const {
  return CThemeHelper::Instance().GetTitleLimit();
}
