// CUIThread: the thread that shows surveys one after another and acts on what the user chose.
//
// The main frame starts one for the agent's queue ("by_Agent": show_agent with the NextDlg
// queue) and one per survey a user command asks for ("by_User": a single survey id). For each
// survey the thread decides whether it may be shown, reports the display to the server and to
// the history, renders the page, runs the survey dialog (on the GTK thread, waiting for it), and
// then saves, submits, scores, records and reports. Out of surveys, it posts
// UM_MSG_CLEAR_THREAD to the main frame and ends.
//
// CreateSurveyHtml renders a survey to its page just before it is shown, so the page carries the
// latest saved answers and the time left at that moment: the answers saved for later when there
// are some, else the source document, through the contents converter library that the agent
// installs (loaded, checked, for each call and unloaded after it), into
// data/survey/contents/temp/html/<survey id>.html.
//
// A submitted answer is never only in memory: the index records it as submitted (status 1, the
// answer document in the temp save) before it is sent, so a crash or a server that does not
// answer leaves it for the check command to send.
//
// Threads: Run is the thread's own; ActivateIfShowing runs on the main (GTK) thread and reads
// the current survey and dialog under their lock.
#pragma once

#include <future>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/main_frame.h"
#include "store/survey.h"
#include "store/svy_answer.h"

class CHtmlViewDlg;

class CUIThread : public CSurveyThread {
 public:
  // `frame` may be null (tests): then no message is posted and every survey counts as having
  // lost its main window.
  explicit CUIThread(CMainFrame* frame);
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
  // One line of that list, text 1626: "• <title> (count)", a title longer than the language's
  // limit cut there and ended with "…".
  static std::string ExpiredListLine(const std::string& title, int count);
  // Reports the display to the server unless the survey is confirmed with retakes allowed, and
  // keeps the server's clock difference.
  void GetServerLocalDiffTime(CSurvey* survey);
  // "Shown" to the server and the time shown into the history, once the page is on the screen.
  void ReportShown(CSurvey* survey);
  // Runs the dialog and acts on its outcome. True when the user chose to take it again.
  bool DisplaySurveyDialog(CHtmlViewDlg* dialog, CSurvey* survey, int type);
  // Writes the posted answers as the temp save; for a submit, sends them and keeps the answer
  // file once the server took them.
  void ConfirmOrTempSaveSurvey(CHtmlViewDlg* dialog, CSvyContents* contents, CSurvey* survey);
  // The history row of a temp save or a submit. True also when the database refused it (logged).
  bool SetDBSurveyResultInfo(CHtmlViewDlg* dialog, CSurvey* survey);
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
  // The "shown" report of the window on the screen now; started on the GTK thread when its page
  // has loaded, waited for when the dialog ends.
  std::future<void> shownReport_;
  // What a queued survey is to the agent's thread.
  enum class QueuedSurvey { kMissing, kSkipped, kExpired, kPending };
  QueuedSurvey ClassifyQueued(const std::string& id, std::string* masterId = nullptr,
                              std::string* title = nullptr);
  void SetCurrent(CHtmlViewDlg* dialog, const std::string& surveyId);
  // The store's lock (none without a store), and a copy of a borrowed record taken under it.
  std::unique_lock<std::recursive_mutex> LockStore();
  CSurvey ReadRecord(const CSurvey& survey);
  void WriteContents();

  CMainFrame* frame_;
  // Set by ConfirmOrTempSaveSurvey when a submit could not be stored, and so was not sent.
  bool submitNotStored_ = false;
  // What ActivateIfShowing reads from the main thread.
  std::mutex currentMutex_;
  CHtmlViewDlg* m_pDlg = nullptr;
  std::string m_strCurSvyId;

  CSvyContents* m_pContents = nullptr;
  NextDlgQueue* m_pNextDlg = nullptr;
  std::string m_strSvyId;
  int m_eSvyType = SVY_TYPE_NONE;
  ExpiredMap m_mapExpired;
};
