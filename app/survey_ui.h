// CSurveyUi: what the survey flow needs of the windows, and nothing more.
//
// The flow (app/survey_flow.h) decides what to show and acts on what the user chose; the windows
// that ask the user live in ui/, which implements this interface with GTK and WebKitGTK. The
// flow's tests implement it with a fake that answers as a user would.
//
// Threads: CreateSurveyWindow, DoModal and ShowMessageBox are called by a survey thread and block
// it until the user has answered (the windows themselves run on the GTK thread). Activate is
// called on the main thread while DoModal runs.
#pragma once

#include <functional>
#include <memory>
#include <string>

// What the survey page's post did.
inline constexpr int ACTION_NONE = 0;
inline constexpr int ACTION_TEMP_SAVE = 1;
inline constexpr int ACTION_SUBMIT = 2;

// Modal results.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// One survey window: the rendered page and how the window behaves.
struct SurveyWindowSpec {
  std::string htmlPath;
  std::string title;
  bool showCloseButton = true;
  bool showTopMost = false;
  bool showScore = false;
  bool retake = false;
  int svyType = 0;
  // Called once, on the GTK thread, when the window is on the screen and its page has loaded:
  // the moment the user can see the survey. May be empty.
  std::function<void()> pageShown;
};

// How a survey window ended.
struct SurveyWindowOutcome {
  int modalResult = IDCANCEL;
  int action = ACTION_NONE;  // ACTION_NONE when the window closed without a post
  std::string postData;      // the decoded post
};

class CSurveyWindow {
 public:
  virtual ~CSurveyWindow() = default;
  // Shows the window and waits until it ends.
  virtual SurveyWindowOutcome DoModal() = 0;
  // Main thread, while DoModal runs: flashes the window, restores and raises it, and keeps it
  // above the others only when its spec asks for that.
  virtual void Activate() = 0;
};

// One message box (the box types and their texts are ui/message_box_ex.h's).
struct MessageBoxSpec {
  int type = 1;
  int number = 0;    // the count a text shows (type 2: the surveys waiting)
  std::string text;  // the listed lines (type 3: the expired surveys)
  int lineCount = 0;
  // The score rows of types 7 and 9.
  bool withScore = false;
  int score = 0;
  int maximum = 0;
  int right = 0;   // questions answered right
  int scored = 0;  // questions with a right answer
};

struct MessageBoxOutcome {
  int modalResult = IDCANCEL;
  int buttonResult = 0;  // 1: Retake, 2: Done, 0: any other button
};

class CSurveyUi {
 public:
  virtual ~CSurveyUi() = default;
  virtual std::unique_ptr<CSurveyWindow> CreateSurveyWindow(SurveyWindowSpec spec) = 0;
  virtual MessageBoxOutcome ShowMessageBox(const MessageBoxSpec& spec) = 0;
  // How many characters of a survey title a list of expired surveys shows in the user's
  // language.
  virtual int GetTitleLimit() const = 0;
};
