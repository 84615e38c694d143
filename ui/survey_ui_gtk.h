// CSurveyUiGtk: the survey flow's windows on GTK: the survey window (CHtmlViewDlg over WebKitGTK)
// and the message box (CMessageBoxEx). Both run on the GTK thread; the calls block the survey
// thread that makes them until the user has answered.
#pragma once

#include <memory>

#include "app/survey_ui.h"

class CSurveyUiGtk : public CSurveyUi {
 public:
  std::unique_ptr<CSurveyWindow> CreateSurveyWindow(SurveyWindowSpec spec) override;
  MessageBoxOutcome ShowMessageBox(const MessageBoxSpec& spec) override;
  int GetTitleLimit() const override;
};
