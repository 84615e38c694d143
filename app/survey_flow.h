// CUIThread: the survey flow, one thread that shows surveys one after another and acts on what
// the user chose.
//
// The main frame starts one for the agent's queue ("by_Agent": show_agent with the NextDlg
// queue) and one per survey a user command asks for ("by_User": a single survey id). For each
// survey the thread decides whether it may be shown, reports the display to the server and to
// the history, renders the page, shows it through CSurveyUi and waits for the user, and then
// saves, submits, scores, records and reports. Out of surveys, it posts UM_MSG_CLEAR_THREAD to
// the main frame and ends. The windows are ui/'s (app/survey_ui.h); nothing here knows GTK.
//
// CreateSurveyHtml renders a survey to its page just before it is shown, so the page carries the
// latest saved answers and the time left at that moment: the answers saved for later when there
// are some, else the source document, through the contents converter library that the agent
// installs (loaded, checked, for each call and unloaded after it), into
// data/survey/contents/temp/html/<survey id>.html.
//
// A submitted answer is never only in memory: the index records it as submitted (status 1, the
// answer document in the temp save) before it is sent, so a crash or a server that does not
// answer leaves it for the check command to send. A confirmed answer's document is
// answer/<survey id>.dat (docs/store-format.md).
//
// Records are read as copies from the store and changed through CSvyContents::Update, so a
// reload of the index by another thread never changes a record under this one.
//
// Threads: Run is the thread's own; ActivateIfShowing runs on the main (GTK) thread and reads
// the current survey and window under currentMutex_.
#pragma once

#include <future>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/main_frame.h"
#include "app/survey_ui.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "store/survey.h"
#include "store/svy_answer.h"

// A survey window as the flow drives it: what it shows, and what the user did there.
struct SurveyDialog {
  SurveyWindowSpec spec;
  int action = ACTION_NONE;
  std::string postData;
  // The right answers of the survey, for scoring after the window.
  std::vector<RightAnswer> rightAnswers;
};

class CUIThread : public CSurveyThread {
 public:
  // `frame` may be null (tests): then no message is posted and every survey counts as having
  // lost its main window. `ui` shows the windows; it outlives the thread.
  CUIThread(CMainFrame* frame, CSurveyUi* ui);
  ~CUIThread() override;

  // Keeps the store, the type, and the queue or else the survey id, then starts the thread.
  bool StartThread(CSvyContents* contents, NextDlgQueue* queue, const std::string* surveyId,
                   eSvyType type) override;
  // StartThread's first half: what the thread will work on (tests call it alone).
  void Attach(CSvyContents* contents, NextDlgQueue* queue, const std::string* surveyId,
              eSvyType type);
  bool ActivateIfShowing(const std::string& id) override;

  // The next survey: by_User its single id (kind 2); by_Agent the unshown queue entry that ends
  // first (kind 1), marked shown. Rebuilds the expired-survey map on the way.
  bool GetShowSurvey(std::string* id, int* kind);
  // Unshown queue entries that would be shown: present, not skipped for the agent, not expired.
  int CountPendingSurveys();
  // One line per expired survey group (ExpiredListLine), each ended by a line feed.
  std::string BuildExpiredListText() const;
  // One line of that list, text 1626: "• <title> (count)", a title longer than `titleLimit`
  // characters cut there and ended with "…".
  static std::string ExpiredListLine(const std::string& title, int count, int titleLimit);
  // Reports the display to the server unless the survey is confirmed with retakes allowed, and
  // keeps the server's clock difference.
  void GetServerLocalDiffTime(const std::string& surveyId);
  // "Shown" to the server and the time shown into the history, once the page is on the screen.
  void ReportShown(const std::string& surveyId);
  // Shows the dialog and acts on its outcome. True when the user chose to take it again.
  bool DisplaySurveyDialog(SurveyDialog* dialog, const std::string& surveyId, int type);
  // Writes the posted answers as the temp save; for a submit, sends them and keeps the answer
  // file once the server took them. False when the answers could not be stored: the temp save
  // could not be written, or a submit could not be recorded as submitted (and so was not sent).
  bool ConfirmOrTempSaveSurvey(const SurveyDialog* dialog, CSvyContents* contents,
                               const std::string& surveyId);
  // The history row of a temp save or a submit of `survey`. True also when the database refused
  // it (logged).
  static bool SetDBSurveyResultInfo(const SurveyDialog* dialog, const CSurvey& survey);
  static bool IsUserCmd(int type);

  // Posted answers against the right answers: each question whose posted example is its right
  // one adds the question's score; the most is the sum of the scores of every question with a
  // right answer.
  struct PostedScore {
    int score = 0;
    int maximum = 0;
    int right = 0;   // questions answered right
    int scored = 0;  // questions with a right answer
  };
  static PostedScore ScorePostedAnswers(const std::vector<RightAnswer>& rightAnswers,
                                        const std::string& postedText);

  // Renders `survey` for a display of `svyType`. `htmlPath` receives the page's path before the
  // converter runs. True only when the converter wrote the page. Logs nothing: the caller logs
  // the failure and skips the survey.
  static bool CreateSurveyHtml(const CSurvey* survey, std::string* htmlPath, int svyType);

  // survey_master_id -> (first title, number of expired surveys).
  using ExpiredMap = std::map<std::string, std::pair<std::string, int>>;
  const ExpiredMap& GetExpiredMap() const { return m_mapExpired; }

 protected:
  uint32_t Run() override;

 private:
  // How a pass over one survey ended, which decides what follows it.
  enum class PassEnd {
    kDropped,  // not shown, nothing follows
    kSkipped,  // not shown (skipped for the agent, or expired after the notice)
    kDone,     // dealt with: the offer of the next survey may follow
    kRetake,   // the user takes it again, at once
  };
  // What a queued survey is to the agent's thread.
  enum class QueuedSurvey { kMissing, kSkipped, kExpired, kPending };

  // One survey, from its lookup to the end of its window and what follows from it there.
  PassEnd RunPass(const std::string& id, int kind, int type, bool* expiredShown);
  // The expired survey of a pass that is no history display: the notice (once per thread, never
  // for an inspection), status 0.
  PassEnd ExpiredPass(const std::string& id, int type, bool* expiredShown);
  // The window's settings for `survey` shown as `type`.
  SurveyWindowSpec WindowSpecFor(const CSurvey& survey, int type, const std::string& htmlPath);
  // After a pass that was not a retake: the offer of the next survey. False when the user
  // declined it (the thread ends).
  bool FinishPass(PassEnd end, const std::string& id, int kind);
  // The result box of a submit, with the score when the survey shows it.
  MessageBoxSpec ResultBoxFor(const SurveyDialog& dialog) const;

  QueuedSurvey ClassifyQueued(const std::string& id, std::string* masterId = nullptr,
                              std::string* title = nullptr);
  void SetCurrent(bool showing, const std::string& surveyId);
  void SetCurrentWindow(CSurveyWindow* window);
  void WriteContents();

  CMainFrame* frame_;
  CSurveyUi* ui_;
  // The "shown" report of the window on the screen now; started on the GTK thread when its page
  // has loaded, waited for when the window ends (DoModal's return orders the two).
  std::future<void> shownReport_;

  // What ActivateIfShowing reads from the main thread: the survey of the pass under way (from
  // the moment it is looked up to the end of its pass) and its window while it is open.
  platform::Mutex currentMutex_;
  bool showing_ GUARDED_BY(currentMutex_) = false;
  std::string m_strCurSvyId GUARDED_BY(currentMutex_);
  CSurveyWindow* m_pDlg GUARDED_BY(currentMutex_) = nullptr;

  CSvyContents* m_pContents = nullptr;
  NextDlgQueue* m_pNextDlg = nullptr;
  std::string m_strSvyId;
  int m_eSvyType = SVY_TYPE_NONE;
  ExpiredMap m_mapExpired;
};
