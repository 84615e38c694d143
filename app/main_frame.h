// CMainFrame: the hidden frame that turns commands into jobs and keeps track of survey threads.
//
// The frame owns the store's index (one CSvyContents for the life of the process), receives the
// command lines that later launches forward, and for each command either queues the surveys for
// the one agent dialog thread (show_agent, "by_Agent") or starts one survey thread per id (the
// user commands, "by_User"). A survey thread posts UM_MSG_CLEAR_THREAD as its last act; the
// frame then reaps the threads that have ended and closes the program when none is left.
//
// Forwarded command lines arrive through the session's mailslot, a datagram endpoint
// "<run>/mailslot/Quorell_<active session>" that holds the sender's whole command line in
// UTF-16LE with a NUL, announced by UM_MSG_SEND_CMDLINE with its length in characters. Only
// a process that runs this program (or root) is read; any other sender's datagram is dropped.
//
// The frame does not know the windows: what it needs of the presentation (the survey threads,
// the expiry notice, GTK itself) comes through CFrameUi, which the program hands it.
//
// Threads: everything runs on the main thread, except CheckAllExpireSurveyAndDelete (also run
// by the pipe-serving thread and the survey threads) and what the survey threads call:
// GetFirstCmdType, the NextDlg queue under its lock, PostMessage. The store (contents_) guards
// itself (store/svy_contents.h); the NextDlg queue has its own lock (nextDlg_.lock), the first
// command its own (firstMutex_), the map of user threads the frame's (userDialogLock_). Lock
// order: a holder of the queue's lock may read the store, never the other way round.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/frame_wnd.h"
#include "app/svy_type.h"
#include "app/win_thread.h"
#include "platform/log.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "store/svy_contents.h"

namespace platform {
class DatagramEndpoint;
}

// The instance name (a text of the language tables): the running instance's frame carries it.
inline constexpr int kInstanceNameId = 1603;
// Longest command line that is forwarded, in UTF-16 characters, as on the agent's first platform.
inline constexpr size_t kMaxCommandLineChars = 32767;
// Messages of the agent that wait for their notice; the oldest goes when a new one finds it full.
inline constexpr size_t kMaxWaitingMailslotMessages = 16;

// One survey waiting for the agent dialog thread.
struct NextDlgItem {
  int64_t periodStart = 0;
  int64_t periodEnd = 0;
  int shown = 0;  // 1 once the agent dialog thread took it
  int spare = 0;
};

// The agent dialog thread's queue: survey id to item, the count of items not yet shown, and the
// lock that guards both, and the items they point to. The lock is plain: no holder takes it
// again (a function that counts under it calls a "...Locked" helper). A holder may read the
// store (whose lock comes after this one), never wait for a window or the network.
struct NextDlgQueue {
  platform::Mutex lock;
  std::map<std::string, std::unique_ptr<NextDlgItem>> items GUARDED_BY(lock);
  int ToBeCount GUARDED_BY(lock) = 0;
};

class CMainFrame;

// A survey thread as the frame sees it: started once, asked whether it shows a survey.
class CSurveyThread : public CWinThread {
 public:
  // Starts the thread for `contents`, with the agent's queue or a single survey id.
  virtual bool StartThread(CSvyContents* contents, NextDlgQueue* queue, const std::string* surveyId,
                           eSvyType type) = 0;
  // On the main thread: brings the survey's window to the front when this thread shows `id`.
  virtual bool ActivateIfShowing(const std::string& id) = 0;
};

// What the frame needs of the presentation layer.
class CFrameUi {
 public:
  virtual ~CFrameUi() = default;
  // Starts the windowing system on the main thread; false when there is no display.
  virtual bool Initialize() = 0;
  // A new, unstarted survey thread for `frame`.
  virtual std::unique_ptr<CSurveyThread> CreateSurveyThread(CMainFrame* frame) = 0;
  // The notice that an opened survey's answer period has ended (message type 12), modal; from
  // any thread.
  virtual void ShowExpireNotice() = 0;
};

class CMainFrame : public CFrameWnd {
 public:
  // `ui` may be null (the check command, tests): no windows, no notices, no survey threads.
  explicit CMainFrame(CFrameUi* ui);
  ~CMainFrame() override;

  // Jobs (main thread).
  bool InsertJob(eSvyType type, std::vector<std::string> ids);
  bool CreateSurveyData(eSvyType type, const std::vector<std::string>& ids);
  bool InsertNextDlgShowSvyId(const std::string& id) EXCLUDES(nextDlg_.lock);
  void UpdateToBeCount() EXCLUDES(nextDlg_.lock);
  bool StartSurveyDlg(eSvyType type, const std::vector<std::string>& ids);
  bool IsShowingSurvey(const std::vector<std::string>& ids) EXCLUDES(userDialogLock_);

  // The mailslot. It is read whenever a datagram arrives: a stranger's or an oversized one is
  // dropped at once (never left at the head of the queue), and the agent's wait in a queue of
  // their own until their notice comes. ReadMailslot takes the oldest waiting message of
  // `sender` (the process that posted the notice; 0: of any sender).
  bool CreateMailslotW();
  bool ReadMailslot(size_t count, std::string* text, uint32_t sender = 0);
  // Gives up the window endpoint and the mailslot for the instance that takes this one's place.
  void ReleaseEndpoints() override;
  // The session's mailslot path ("" when the run directory is unusable).
  static std::string MailslotPath();
  // The text of a mailslot message announced as `count` characters: UTF-16LE up to the count or
  // the first NUL, as UTF-8. False (text untouched) when it is not valid UTF-16.
  static bool DecodeMailslotMessage(std::string_view bytes, size_t count, std::string* text);

  // Any thread: the expiry sweep over the index for a command of `type`. Always true.
  bool CheckAllExpireSurveyAndDelete(eSvyType type, std::vector<std::string> ids)
      EXCLUDES(nextDlg_.lock);
  // Any thread: a sweep that a forwarding launch asked for runs between the two, and the launch
  // is answered before it. A forwarded command that arrives meanwhile waits for the sweep's end
  // and then runs, in its order: the sweep's effects still come before the command's.
  void HoldCommandsForSweep() EXCLUDES(heldLock_);
  void EndSweepHold() EXCLUDES(heldLock_);
  size_t HeldCommandCount() EXCLUDES(heldLock_) {
    platform::MutexLock lock(&heldLock_);
    return heldCommands_.size();
  }
  // The check command's pass over every local survey. False when the index cannot be read.
  // Each pending answer is sent under its survey's send lock (a survey whose send is in flight
  // in another process is skipped), with the data id of its submission, stored before the send.
  bool CheckSurvey(eSvyType type, std::vector<std::string> ids);
  // The exit status of the check command: 1 when the pass found the store unreadable or could
  // not store what it did (an answer left pending for that reason), else 0.
  int GetCheckSurveyExitCode() const { return checkSurveyExitCode_; }
  // Confirms the sent survey `id` as the survey window does: its temp save is copied to
  // answer/<id>.dat first, then the index names it; the temp save stays. A kill between the two
  // leaves a state the next check run completes. False, with the survey left pending, when a step
  // failed or the store no longer holds the survey.
  bool CopyAnswerFile(const std::string& id);
  bool UpdateDBSurveyResultInfo(const CSurvey& survey);

  void SetFirstCmdType(eSvyType type) EXCLUDES(firstMutex_);
  eSvyType GetFirstCmdType() const EXCLUDES(firstMutex_);
  void SetFirstSvyIdList(const std::vector<std::string>& ids) EXCLUDES(firstMutex_);
  void GetFirstSvyIdList(std::vector<std::string>* ids) const EXCLUDES(firstMutex_);

  // Message handlers (main thread), as WindowProc dispatches them.
  LRESULT OnRcvCmdLine(WPARAM wParam, LPARAM lParam);
  LRESULT OnCheckThread(WPARAM wParam, LPARAM lParam);
  LRESULT OnRefreshWindows(WPARAM, LPARAM) { return 1; }
  LRESULT OnRunHeldCommands(WPARAM, LPARAM) EXCLUDES(heldLock_);
  bool OnQueryEndSession();
  void OnEndSession(bool ending);

  CSvyContents* GetContents() { return &contents_; }
  NextDlgQueue* GetNextDlgQueue() { return &nextDlg_; }
  int GetToBeCount() EXCLUDES(nextDlg_.lock);
  // The number of user dialog threads and whether the agent dialog thread exists (tests).
  size_t UserDialogCount() const EXCLUDES(userDialogLock_) {
    platform::MutexLock lock(&userDialogLock_);
    return userDialogs_.size();
  }
  bool HasAgentDialog() const { return agentDialog_ != nullptr; }

  // Ends the survey threads at the end of the process: each gets up to `timeout` in all to end.
  // False when one still runs; its object is then kept for the process's end.
  bool EndSurveyThreads(std::chrono::milliseconds timeout) EXCLUDES(userDialogLock_);

 protected:
  LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;

 private:
  CFrameUi* ui_;
  void UpdateToBeCountLocked() REQUIRES(nextDlg_.lock);
  // Runs `change` on the store's record of `id` and on `*copy`, the caller's copy of it: the copy
  // then tells what the record became even when the store no longer holds it.
  void ChangeRecord(const std::string& id, CSurvey* copy,
                    const std::function<void(CSurvey&)>& change);
  // The store's record of `id` as it is now, else `fallback`.
  CSurvey CurrentRecord(const std::string& id, CSurvey fallback);
  // Sends the pending answers of one survey exactly once (see CheckSurvey). False when the store
  // could not take what had to be stored.
  bool SendPendingAnswers(const std::string& id);
  // Takes an ended survey's temp save out of the index and the store, marks it expired and
  // records it in the history (see CheckSurvey).
  void RetireExpiredSurvey(const std::string& id);

  CSvyContents contents_;
  int checkSurveyExitCode_ = 0;
  // Sweeps that forwarded commands wait for, and the commands waiting, oldest first.
  struct HeldCommand {
    eSvyType type;
    std::vector<std::string> ids;
  };
  platform::Mutex heldLock_;
  int sweepsHolding_ GUARDED_BY(heldLock_) = 0;
  std::deque<HeldCommand> heldCommands_ GUARDED_BY(heldLock_);
  NextDlgQueue nextDlg_;
  // Reads every datagram waiting in the mailslot into mailslotMessages_ (main thread).
  void DrainMailslot();

  struct MailslotMessage {
    uint32_t sender;
    std::string bytes;
  };
  std::unique_ptr<platform::DatagramEndpoint> mailslot_;
  unsigned mailslotWatch_ = 0;
  std::deque<MailslotMessage> mailslotMessages_;
  LogLimiter mailslotRefusals_{5, std::chrono::seconds(10)};
  bool mailslotTried_ = false;
  // The user survey threads. Only the main thread uses the map (starts, reaps and ends them,
  // asks which survey each shows); the lock makes each of those uses one the compiler checks. No
  // survey thread takes it, so it may be held while one is joined or asked (ActivateIfShowing
  // takes the thread's own lock after it).
  mutable platform::Mutex userDialogLock_;
  std::map<std::string, std::unique_ptr<CSurveyThread>> userDialogs_ GUARDED_BY(userDialogLock_);
  std::unique_ptr<CSurveyThread> agentDialog_;
  // The timer that looks at ending survey threads again (OnCheckThread); 0 when none is set.
  unsigned reapRetry_ = 0;
  mutable platform::Mutex firstMutex_;
  eSvyType firstCmdType_ GUARDED_BY(firstMutex_) = SVY_TYPE_NONE;
  std::vector<std::string> firstSvyIds_ GUARDED_BY(firstMutex_);
};
