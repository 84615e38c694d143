// CHtmlViewDlg: the survey window. A skinned frame (close button as the survey allows, no
// maximize, no minimize while kept above) over a web view of the rendered survey page.
//
// The survey thread sets the public members, runs DoModal, and then reads m_nAction (what the
// page posted: ACTION_NONE, ACTION_TEMP_SAVE or ACTION_SUBMIT) and m_strPostData (the decoded
// post). The window ends only through the page when it has no close button; otherwise closing it
// before a post asks for confirmation, except in the history view.
//
// Size: 800 pixels wide, 811 high; on a screen whose work area is not taller than that, the
// work area's height, and the window cannot be resized.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/svy_answer.h"
#include "ui/svy_dialog_frame.h"

class CHtmlViewEx;

inline constexpr int kSurveyDialogWidth = 800;
inline constexpr int kSurveyDialogHeight = 811;

class CHtmlViewDlg : public CSvyDialogFrame {
 public:
  explicit CHtmlViewDlg(CSvyDialogFrame* parent = nullptr);
  ~CHtmlViewDlg() override;

  std::string m_strHtmlPath;
  std::string m_strTitle;
  std::string m_strPostData;
  int m_nAction = 0;
  bool bShowCloseButton = true;
  bool bShowTopMost = false;
  bool m_bShowScore = false;
  bool m_bRetake = false;
  int m_eSvyType = 0;
  // Called once, on the GTK thread, when the window is on the screen and its page has loaded:
  // the moment the user can see the survey.
  std::function<void()> m_fnPageShown;
  // The right answers of the survey, kept for scoring after the dialog.
  std::vector<RightAnswer> m_vecRightAnswer;

  bool IsSmallScreen() const { return smallScreen_; }
  int GetDialogHeight() const { return dialogHeight_; }
  // The view while the window is open (tests drive the page through it).
  CHtmlViewEx* GetView() const { return view_.get(); }

  // The size rule for a work area `workAreaHeight` pixels high: the window's height and whether
  // the screen counts as small.
  static int DialogHeightFor(int workAreaHeight, bool* smallScreen);

 protected:
  bool OnInitDialog() override;
  void OnClose() override;
  void OnCancel() override;
  void OnSize(int width, int height) override;
  void OnFirstShow() override;
  void OnDestroy() override;

 private:
  void ApplySizeRule();
  static void OnMonitorsChanged(GdkScreen*, gpointer self);
  // Makes the view and starts loading the page.
  void CreateView();
  // Calls m_fnPageShown once both the page has loaded and the window has been drawn.
  void ReportPageShownOnce();

  std::unique_ptr<CHtmlViewEx> view_;
  bool pageLoaded_ = false;
  bool windowDrawn_ = false;
  bool pageShownReported_ = false;
  bool smallScreen_ = false;
  int dialogHeight_ = kSurveyDialogHeight;
  gulong monitorsChangedHandler_ = 0;
};
