/*
 * Runs the viewer's main window: it takes command lines that other instances forward through a
 * per-session datagram "mailslot", turns them into survey dialog threads, reaps those threads, and
 * runs the expiry sweep and the check pass over the survey index. DrainMailslot queues datagrams
 * from trusted peers; a later UM_MSG_SEND_CMDLINE notice gives the length and sender, and
 * ReadMailslot matches and decodes them. Commands that arrive during a sweep wait in heldCommands_
 * until UM_MSG_RUN_HELD_COMMANDS. Survey threads post UM_MSG_CLEAR_THREAD, and OnCheckThread reaps
 * them without waiting and closes the window once none remain.
 */
#include "app/main_frame.h"

#include <glib-unix.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "app/check_survey_list.h"
#include "app/svy_helper.h"
#include "net/svy_net.h"
#include "platform/file_util.h"
#include "platform/krt_db_mgmt.h"
#include "platform/lang_resource.h"
#include "platform/local_socket.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/session.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "store/svy_answer.h"

namespace {

constexpr char kTag[] = "Quorell";

std::string ProgramFileName() {
  return platform::BaseName(platform::ProgramPath());
}

}  // namespace

CMainFrame::CMainFrame(CFrameUi* ui) : ui_(ui) {}

CMainFrame::~CMainFrame() {
  // The mailslot goes first: no command is taken any more.
  if (mailslotWatch_) g_source_remove(mailslotWatch_);
  if (reapRetry_) g_source_remove(reapRetry_);
  mailslot_.reset();
  // A zero time-out only polls: threads still running are released rather than waited for (see
  // EndSurveyThreads).
  EndSurveyThreads(std::chrono::milliseconds(0));
  platform::MutexLock lock(&nextDlg_.lock);
  nextDlg_.items.clear();
}

// Routes the frame's own messages; every other message goes to CFrameWnd. For WM_ENDSESSION, a
// wParam of 1 means the session ends.
LRESULT CMainFrame::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == UM_MSG_SEND_CMDLINE) return OnRcvCmdLine(wParam, lParam);
  if (message == UM_MSG_CLEAR_THREAD) return OnCheckThread(wParam, lParam);
  if (message == UM_MSG_REFRESH_WINDOWS) return OnRefreshWindows(wParam, lParam);
  if (message == UM_MSG_RUN_HELD_COMMANDS) return OnRunHeldCommands(wParam, lParam);
  if (message == WM_QUERYENDSESSION) return OnQueryEndSession() ? 1 : 0;
  if (message == WM_ENDSESSION) {
    OnEndSession(wParam == 1);
    return 0;
  }
  return CFrameWnd::WindowProc(message, wParam, lParam);
}

// ---- forwarded command lines ----

std::string CMainFrame::MailslotPath() {
  uint32_t session = 0;
  // The session id gives each session its own endpoint; if the lookup fails, the id stays 0.
  commonlib::SessionProcess::GetActiveSessionId(&session);
  return platform::EndpointPath("mailslot", "Quorell_" + std::to_string(session));
}

bool CMainFrame::CreateMailslotW() {
  constexpr char kRoutine[] = "CMainFrame::CreateMailslotW";
  // Only the first call tries to bind. Later calls return true whatever the outcome, so callers
  // also test mailslot_ itself.
  if (mailslotTried_) return true;
  mailslotTried_ = true;
  const std::string path = MailslotPath();
  int error = ENOENT;
  // An instance closing for this one may still be giving the name up.
  const auto deadline = std::chrono::steady_clock::now() + kEndpointTakeoverWait;
  while (!path.empty()) {
    mailslot_ = platform::DatagramEndpoint::Bind(path, &error);
    // Retries every 20 ms only while the name is in use and the takeover wait has not passed; any
    // other error ends the loop at once.
    if (mailslot_ || error != EADDRINUSE || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!mailslot_) {
    WriteLog(kLogNormal, kTag, "[%s] CreateMailslot Error Code : 0x%08x", kRoutine, error);
    return false;
  }
  // The main loop calls DrainMailslot whenever a datagram is waiting. The source stays until the
  // destructor or ReleaseEndpoints removes it.
  mailslotWatch_ = g_unix_fd_add(
      mailslot_->NativeHandle(), G_IO_IN,
      [](gint, GIOCondition, gpointer self) -> gboolean {
        static_cast<CMainFrame*>(self)->DrainMailslot();
        return G_SOURCE_CONTINUE;
      },
      this);
  return true;
}

void CMainFrame::DrainMailslot() {
  constexpr char kRoutine[] = "CMainFrame::ReadMailslot";
  if (!mailslot_) return;
  // Room for kMaxCommandLineChars UTF-16 units plus a two-byte NUL.
  constexpr size_t kMaxBytes = 2 * kMaxCommandLineChars + 2;
  std::string bytes;
  platform::PeerCredentials sender;
  while (true) {
    const platform::ReceiveResult result =
        mailslot_->Receive(kMaxBytes, std::chrono::milliseconds(0), &bytes, &sender);
    // kTooLarge still carries its sender, so it is judged and logged instead of ending the loop.
    if (result != platform::ReceiveResult::kData && result != platform::ReceiveResult::kTooLarge) {
      return;
    }
    uint64_t heldBack = 0;
    if (!platform::IsTrustedPeer(sender)) {
      // The limiter keeps floods out of the log; heldBack counts the lines it held back since the
      // last one written.
      if (mailslotRefusals_.Allow(&heldBack)) {
        WriteLog(kLogNormal, kTag,
                 "[%s] [Error] a message from process %u (user %u, group %u), which is not the "
                 "agent's, is refused (%llu more refused before it)",
                 kRoutine, sender.pid, sender.uid, sender.gid,
                 static_cast<unsigned long long>(heldBack));
      }
    } else if (result == platform::ReceiveResult::kTooLarge) {
      if (mailslotRefusals_.Allow(&heldBack)) {
        WriteLog(kLogNormal, kTag,
                 "[%s] [Error] a message over %zu bytes from process %u is dropped (%llu more "
                 "refused before it)",
                 kRoutine, kMaxBytes, sender.pid, static_cast<unsigned long long>(heldBack));
      }
    } else {
      // When the queue is full, the oldest message, whose notice never came, is dropped to make
      // room.
      if (mailslotMessages_.size() >= kMaxWaitingMailslotMessages) {
        WriteLog(kLogNormal, kTag,
                 "[%s] [Error] the message of process %u was never announced and is dropped",
                 kRoutine, mailslotMessages_.front().sender);
        mailslotMessages_.pop_front();
      }
      mailslotMessages_.push_back({sender.pid, std::move(bytes)});
    }
  }
}

bool CMainFrame::ReadMailslot(size_t count, std::string* text, uint32_t sender) {
  constexpr char kRoutine[] = "CMainFrame::ReadMailslot";
  if (count == 0 || !mailslot_) return false;
  if (count > kMaxCommandLineChars) {
    WriteLog(kLogNormal, kTag, "[%s] [Error] a command line of %zu characters is refused", kRoutine,
             count);
    return false;
  }
  // The message went out before its notice: it is in the socket or already waiting here.
  DrainMailslot();
  // Sender 0 takes the first queued message; otherwise only a message from that pid matches its
  // notice.
  auto message = std::find_if(
      mailslotMessages_.begin(), mailslotMessages_.end(),
      [sender](const MailslotMessage& m) { return sender == 0 || m.sender == sender; });
  if (message == mailslotMessages_.end()) {
    WriteLog(kLogNormal, kTag, "[%s] ReadMailslot Error Code : 0x%08x", kRoutine, EAGAIN);
    // Returns true with no text, so the caller goes on with an empty command line.
    return true;
  }
  const std::string bytes = std::move(message->bytes);
  mailslotMessages_.erase(message);
  // A message longer than count units plus the NUL does not fit its notice and is dropped
  // undecoded.
  if (bytes.size() > 2 * count + 2) {
    WriteLog(kLogNormal, kTag, "[%s] ReadMailslot Error Code : 0x%08x", kRoutine, EMSGSIZE);
    return true;
  }
  if (!DecodeMailslotMessage(bytes, count, text)) {
    WriteLog(kLogNormal, kTag, "[%s] ReadMailslot Error Code : 0x%08x", kRoutine, EILSEQ);
  }
  return true;
}

void CMainFrame::ReleaseEndpoints() {
  if (mailslotWatch_) g_source_remove(mailslotWatch_);
  mailslotWatch_ = 0;
  mailslot_.reset();
  mailslotMessages_.clear();
  CFrameWnd::ReleaseEndpoints();
}

bool CMainFrame::DecodeMailslotMessage(std::string_view bytes, size_t count, std::string* text) {
  // At most n characters; the text ends at the first NUL.
  bytes = bytes.substr(0, std::min(bytes.size(), 2 * count) & ~size_t{1});
  size_t end = 0;
  // Stops at the first zero unit; with no NUL, the whole cut text is kept.
  while (end < bytes.size() && (bytes[end] != 0 || bytes[end + 1] != 0))
    end += 2;
  std::string utf8;
  if (!platform::Utf16LeToUtf8(bytes.substr(0, end), &utf8)) return false;
  *text = std::move(utf8);
  return true;
}

LRESULT CMainFrame::OnRcvCmdLine(WPARAM wParam, LPARAM lParam) {
  constexpr char kRoutine[] = "CMainFrame::OnRcvCmdLine";
  // wParam 1 marks a command-line notice, and lParam is its length in characters.
  if (wParam != 1) return 1;
  std::string commandLine;
  if (lParam <= 0 ||
      !ReadMailslot(static_cast<size_t>(lParam), &commandLine, CurrentMessageSender())) {
    return 1;
  }
  WriteLog(kLogNormal, kTag, "[%s] Receive CmdLine = %s", kRoutine, commandLine.c_str());
  eSvyType type = SVY_TYPE_NONE;
  std::vector<std::string> ids;
  if (!CSvyHelper::Instance().ParseCmdLine(commandLine, &type, &ids)) return 1;
  {
    // Behind a sweep that runs, or behind commands that still wait for one.
    platform::MutexLock lock(&heldLock_);
    // Also holds while earlier commands still wait, so a new command never overtakes them.
    if (sweepsHolding_ > 0 || !heldCommands_.empty()) {
      WriteLog(kLogDetail, kTag, "[%s] the command waits for the expiry sweep", kRoutine);
      heldCommands_.push_back({type, std::move(ids)});
      return 1;
    }
  }
  InsertJob(type, ids);
  return 1;
}

void CMainFrame::HoldCommandsForSweep() {
  platform::MutexLock lock(&heldLock_);
  ++sweepsHolding_;
}

void CMainFrame::EndSweepHold() {
  bool run = false;
  {
    platform::MutexLock lock(&heldLock_);
    // Only the end of the last overlapping sweep releases the queue; the commands then run later
    // from the message loop.
    run = --sweepsHolding_ == 0 && !heldCommands_.empty();
  }
  if (run) PostMessage(UM_MSG_RUN_HELD_COMMANDS, 0, 0);
}

LRESULT CMainFrame::OnRunHeldCommands(WPARAM, LPARAM) {
  while (true) {
    HeldCommand command;
    {
      platform::MutexLock lock(&heldLock_);
      // A sweep that started since holds the rest; its end posts this again.
      if (sweepsHolding_ > 0 || heldCommands_.empty()) return 1;
      // Each command is taken under the lock and run outside it, so a sweep may start between two
      // commands.
      command = std::move(heldCommands_.front());
      heldCommands_.pop_front();
    }
    InsertJob(command.type, command.ids);
  }
}

// ---- jobs ----

bool CMainFrame::InsertJob(eSvyType type, std::vector<std::string> ids) {
  constexpr char kRoutine[] = "CMainFrame::InsertJob";
  // The endpoint is made with the first job; a job without it shows no dialog.
  const bool mailslot = CreateMailslotW();
  if (CreateSurveyData(type, ids) && mailslot_) {
    StartSurveyDlg(type, ids);
    return true;
  }
  WriteLog(kLogNormal, kTag, "[%s] Error Create Survey Data ...", kRoutine);
  // A job that shows no dialog still triggers a reap, which closes the window once no thread runs.
  PostMessage(UM_MSG_CLEAR_THREAD, 0, 0);
  if (!mailslot) {
    // Another instance owns the session's mailslot: let it sweep its threads too.
    const std::string other =
        CFrameWnd::FindWindow(platform::CLangResource::Instance().LoadString(kInstanceNameId));
    // Posts only to a window other than this instance's own endpoint.
    if (!other.empty() && other != WindowEndpoint(GetWindowText()) &&
        CFrameWnd::PostMessageTo(other, UM_MSG_CLEAR_THREAD, 0, 0)) {
      WriteLog(kLogNormal, kTag, "[%s] Post Message UM_MSG_CLEAR_THREAD, Another %s ...", kRoutine,
               ProgramFileName().c_str());
    }
  }
  return true;
}

bool CMainFrame::CreateSurveyData(eSvyType type, const std::vector<std::string>& ids) {
  // Reloads the index for these ids before anything is decided.
  contents_.ReadContentsDat(ids);
  if (type == SVY_TYPE_SHOW_AGENT) {
    bool queued = false;
    for (const std::string& id : ids)
      queued |= InsertNextDlgShowSvyId(id);
    return queued;
  }
  // A user command's thread shows its own ids; the check command and no command make no job.
  return IsShowCommand(type) && !ids.empty();
}

bool CMainFrame::InsertNextDlgShowSvyId(const std::string& id) {
  constexpr char kRoutine[] = "CMainFrame::InsertNextDlgShowSvyId";
  auto item = std::make_unique<NextDlgItem>();
  {
    const std::optional<CSurvey> survey = contents_.GetSurvey(id);
    if (!survey) return false;
    // Eligible are status 0, or status 2 with a retake allowed.
    const bool eligible =
        survey->GetStatus() == 0 || (survey->GetStatus() == 2 && survey->GetRetakeSurvey() == 1);
    if (!eligible) return false;
    item->periodStart = survey->GetStartTime();
    item->periodEnd = survey->GetEndTime();
  }
  platform::MutexLock lock(&nextDlg_.lock);
  // emplace keeps an existing entry, so a queued id is never replaced or reset.
  const bool inserted = nextDlg_.items.emplace(id, std::move(item)).second;
  // The count is taken again on every call, even when nothing was inserted.
  UpdateToBeCountLocked();
  if (inserted) {
    WriteLog(kLogNormal, kTag, "[%s] NextDlg type insert survey id = %s | ToBeCount = %d", kRoutine,
             id.c_str(), nextDlg_.ToBeCount);
  } else {
    WriteLog(kLogNormal, kTag,
             "[%s] Already exists Survey NextDlg type not insert survey id = %s | ToBeCount = %d",
             kRoutine, id.c_str(), nextDlg_.ToBeCount);
  }
  return inserted;
}

void CMainFrame::UpdateToBeCount() {
  platform::MutexLock lock(&nextDlg_.lock);
  UpdateToBeCountLocked();
}

void CMainFrame::UpdateToBeCountLocked() {
  // Counts the items whose shown flag is 0; the caller holds nextDlg_.lock.
  nextDlg_.ToBeCount =
      static_cast<int>(std::count_if(nextDlg_.items.begin(), nextDlg_.items.end(),
                                     [](const auto& entry) { return entry.second->shown == 0; }));
}

int CMainFrame::GetToBeCount() {
  platform::MutexLock lock(&nextDlg_.lock);
  return nextDlg_.ToBeCount;
}

bool CMainFrame::IsShowingSurvey(const std::vector<std::string>& ids) {
  bool showing = false;
  platform::MutexLock lock(&userDialogLock_);
  for (const std::string& id : ids) {
    // Each id is checked against the agent dialog and its own user dialog. Any match brings that
    // window forward and stops a new start for the whole list.
    if (agentDialog_ && agentDialog_->ActivateIfShowing(id)) showing = true;
    auto it = userDialogs_.find(id);
    if (it != userDialogs_.end() && it->second && it->second->ActivateIfShowing(id)) {
      showing = true;
    }
  }
  return showing;
}

bool CMainFrame::StartSurveyDlg(eSvyType type, const std::vector<std::string>& ids) {
  constexpr char kRoutine[] = "CMainFrame::StartSurveyDlg";
  if (ids.empty()) return false;
  if (IsShowingSurvey(ids)) {
    WriteLog(kLogNormal, kTag, "[%s] Already exists show survey dlg, so reflash active window...",
             kRoutine);
    return false;
  }
  if (!ui_) return false;
  if (type == SVY_TYPE_SHOW_AGENT) {
    // One agent dialog serves every queued id through nextDlg_; later agent commands only add
    // items for it.
    if (!agentDialog_) {
      agentDialog_ = ui_->CreateSurveyThread(this);
      agentDialog_->StartThread(&contents_, &nextDlg_, nullptr, type);
      WriteLog(kLogNormal, kTag, "[%s] Start NextDlg, type = by_Agent", kRoutine);
    }
    return true;
  }
  for (const std::string& id : ids) {
    std::unique_ptr<CSurveyThread> thread = ui_->CreateSurveyThread(this);
    CSurveyThread* started = nullptr;
    {
      platform::MutexLock lock(&userDialogLock_);
      // The map entry is made under the lock and the thread started after its release. A duplicate
      // id keeps its running dialog, and the new object is dropped.
      auto [it, inserted] = userDialogs_.emplace(id, nullptr);
      if (inserted) {
        it->second = std::move(thread);
        started = it->second.get();
      }
    }
    if (started) {
      WriteLog(kLogNormal, kTag, "[%s] Start UserDlg, type = by_User ( %s )", kRoutine, id.c_str());
      started->StartThread(&contents_, nullptr, &id, type);
    } else {
      WriteLog(kLogNormal, kTag, "[%s] Already exists UserDlg, type = by_User ( %s )", kRoutine,
               id.c_str());
    }
  }
  return true;
}

LRESULT CMainFrame::OnCheckThread(WPARAM wParam, LPARAM) {
  constexpr char kRoutine[] = "CMainFrame::OnCheckThread";
  // Only wParam 0 reaps; any other value returns 0 at once.
  if (wParam != 0) return 0;
  WriteLog(kLogNormal, kTag, "[%s] Clear UI Thread", kRoutine);
  // Never waits: the main thread runs every window. A thread posts its end just before it
  // returns; one that has not returned yet is looked at again a moment later.
  bool agentDone = true;
  bool usersDone = true;
  bool lookAgain = false;
  if (agentDialog_) {
    if (agentDialog_->Join(std::chrono::milliseconds(0))) {
      agentDialog_.reset();
      WriteLog(kLogNormal, kTag, "[%s] Delete UI Thread, type = by_Agent", kRoutine);
    } else {
      agentDone = false;
      // A retry is scheduled only when the thread reports that it is ending, so a dialog still
      // showing is not polled.
      lookAgain |= agentDialog_->IsEnding();
    }
  }
  {
    platform::MutexLock lock(&userDialogLock_);
    for (auto it = userDialogs_.begin(); it != userDialogs_.end();) {
      CSurveyThread* thread = it->second.get();
      // A slot without a started thread is left in place.
      if (!thread || !thread->HasThreadHandle()) {
        ++it;
        continue;
      }
      if (!thread->Join(std::chrono::milliseconds(0))) {
        usersDone = false;
        lookAgain |= thread->IsEnding();
        ++it;
        continue;
      }
      const std::string id = it->first;
      it = userDialogs_.erase(it);
      WriteLog(kLogNormal, kTag,
               "[%s] Delete UI Thread, type = by_User( id= %s | Thread Count = %d )", kRoutine,
               id.c_str(), static_cast<int>(userDialogs_.size()));
    }
  }
  // Only one retry timer exists at a time. It clears its own id and posts the reap again after 10
  // ms.
  if (lookAgain && !reapRetry_) {
    constexpr guint kLookAgainMs = 10;
    reapRetry_ = g_timeout_add(
        kLookAgainMs,
        [](gpointer self) -> gboolean {
          auto* frame = static_cast<CMainFrame*>(self);
          frame->reapRetry_ = 0;
          frame->PostMessage(UM_MSG_CLEAR_THREAD, 0, 0);
          return G_SOURCE_REMOVE;
        },
        this);
  }
  // Once neither kind of thread is left, the window closes.
  if (agentDone && usersDone && IsWindow()) {
    WriteLog(kLogNormal, kTag, "[%s] All Clear UI Thread, Close %s", kRoutine,
             ProgramFileName().c_str());
    PostMessage(WM_CLOSE, 0, 0);
  }
  return 1;
}

bool CMainFrame::EndSurveyThreads(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Each join gets the time left to the shared deadline, never less than zero. With a timeout of
  // 0, every join only polls.
  auto left = [&] {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now()));
  };
  bool allEnded = true;
  if (agentDialog_) {
    if (agentDialog_->Join(left())) {
      agentDialog_.reset();
    } else {
      allEnded = false;
    }
  }
  // Held across the joins: only the main thread takes this lock, never a survey thread.
  platform::MutexLock lock(&userDialogLock_);
  for (auto it = userDialogs_.begin(); it != userDialogs_.end();) {
    // An empty slot is erased without a join.
    if (!it->second || it->second->Join(left())) {
      it = userDialogs_.erase(it);
    } else {
      allEnded = false;
      ++it;
    }
  }
  if (!allEnded) {
    WriteLog(kLogNormal, kTag, "[%s] a survey thread has not ended", "CMainFrame::~CMainFrame");
    // A thread that still runs uses its object and the store: both stay for the process's end.
    agentDialog_.release();
    for (auto& entry : userDialogs_)
      entry.second.release();
    // After release, clearing the map drops only its pointers; the objects themselves stay.
    userDialogs_.clear();
  }
  return allEnded;
}

// ---- expiry and the check pass ----

bool CMainFrame::CheckAllExpireSurveyAndDelete(eSvyType type, std::vector<std::string> ids) {
  constexpr char kRoutine[] = "CMainFrame::CheckAllExpireSurveyAndDelete";
  // A type that sweeps nothing returns at once.
  if (!SweepsExpiredSurveys(type)) return true;
  // ReadContentsDat returns 1 on success; anything else is treated as no index or no data.
  if (contents_.ReadContentsDat(ids) != 1) {
    WriteLog(kLogNormal, kRoutine, "[Info] Failed to ReadContentsDat or No data.");
    if (type != SVY_TYPE_SHOW_AGENT) {
      WriteLog(kLogNormal, kRoutine, "[Info] popup expire 1.");
      CCheckSurveyList().SendPipeRefreshSurveyHistUI();
      if (ui_) ui_->ShowExpireNotice();
    }
    return true;
  }
  std::vector<CSurvey> expired;
  // The expired surveys come back as copies, and the index is written before the history and the
  // queue are updated.
  const int deleted = contents_.DeleteExpireSurveyDat(&expired);
  const int written = contents_.WriteContentsDat();
  WriteLog(kLogNormal, kRoutine, "[Info] DeleteExpireSurveyDat (%d), WriteContentsDat (%d)",
           deleted, written);
  WriteLog(kLogNormal, kRoutine, "[Info] vecCSurvey size is %d", static_cast<int>(expired.size()));

  std::vector<std::string> firstIds;
  GetFirstSvyIdList(&firstIds);
  bool noticeDue = false;
  for (const CSurvey& survey : expired) {
    const bool updated = UpdateDBSurveyResultInfo(survey);
    {
      platform::MutexLock lock(&nextDlg_.lock);
      nextDlg_.items.erase(survey.GetSurveyId());
    }
    WriteLog(kLogNormal, kRoutine, "[Info] SvyId(%s) deleted, UpdateDBSurveyResultInfo (%d)",
             survey.GetSurveyId().c_str(), updated ? 1 : 0);
    // A notice is due only when an expired survey was among the first command's ids.
    if (std::find(firstIds.begin(), firstIds.end(), survey.GetSurveyId()) != firstIds.end()) {
      noticeDue = true;
    }
  }
  CCheckSurveyList schedule;
  schedule.CheckExpireSurveyAndDelete();
  // The UI's history is refreshed only when something expired.
  if (!expired.empty()) schedule.SendPipeRefreshSurveyHistUI();
  if (type != SVY_TYPE_SHOW_AGENT && noticeDue) {
    WriteLog(kLogNormal, kRoutine, "[Info] popup expire 2.");
    if (ui_) ui_->ShowExpireNotice();
  }
  return true;
}

bool CMainFrame::CheckSurvey(eSvyType, std::vector<std::string> ids) {
  constexpr char kRoutine[] = "CMainFrame::CheckSurvey";
  ids.clear();
  // The exit code starts at 0 for each pass. Any failure sets it to 1 while the pass goes on.
  checkSurveyExitCode_ = 0;
  // The pass shows no survey: it needs each source document's period, not its text.
  contents_.SetSourceLoad(CSvyContents::SourceLoad::kSummary);
  if (contents_.ReadContentsDat(ids) != 1) {
    // Only a refused key counts as failure; any other read failure leaves the exit code at 0.
    if (contents_.KeyRefused()) checkSurveyExitCode_ = 1;
    return false;
  }
  // What killed processes left: leftovers of their writes, temp saves they could not name.
  contents_.RemoveWriteLeftovers();
  contents_.AdoptTempSaves();
  std::vector<std::string> all;
  if (contents_.GetLoadedSurveyIds(&all) != 1) return false;
  // A pass over every survey logs lines for each: they reach the file together, except that
  // those before a send are written before it waits for the server.
  std::optional<LogBatch> batch(std::in_place);
  // The clocks' difference is the expiry sweep's to change, and this pass runs none.
  const int64_t serverTimeDifference = GetServerTimeDifference();
  for (const std::string& id : all) {
    // What the pass decides on is read in place; a survey it acts on is copied then.
    struct {
      int status = 0, serverStatus = 0;
      size_t tempSize = 0;
      bool expired = false;
    } seen;
    // The survey is judged at the current time shifted by the server difference. Only plain values
    // leave the view, so nothing is copied for a survey that needs no action.
    const bool loaded = contents_.View(id, [&seen, serverTimeDifference](const CSurvey& survey) {
      seen.status = survey.GetStatus();
      seen.serverStatus = survey.GetServerStatus();
      seen.tempSize = survey.GetTempContent().size();
      seen.expired = survey.IsExpireSurveyAt(CurrentTime() + serverTimeDifference) == 1;
    });
    if (loaded) {
      WriteLog(kLogNormal, kTag, "[%s] Target SurveyID : %s", kRoutine, id.c_str());
      WriteLog(kLogNormal, kTag,
               "[%s] GetStatus [%d], GetServerStatus [%d], GetXmlTempContent "
               "Size [%d]",
               kRoutine, seen.status, seen.serverStatus, static_cast<int>(seen.tempSize));
      // Status 1 with a temp save means answers wait to be sent; this is checked before expiry.
      if (seen.status == 1 && seen.tempSize != 0) {
        WriteLog(kLogNormal, kTag, "[%s] Need Send Answer Survey ( %s )", kRoutine, id.c_str());
        // Resetting the batch flushes the lines so far before the send, and a new batch is opened
        // after it.
        batch.reset();
        if (!SendPendingAnswers(id)) checkSurveyExitCode_ = 1;
        batch.emplace();
      } else if (seen.expired) {
        RetireExpiredSurvey(id);
      }
    }
    // The index is written after each survey, so a kill loses at most that survey's changes.
    if (contents_.WriteContentsDat() != 1) checkSurveyExitCode_ = 1;
  }
  contents_.RemoveStaleAnswerDocuments();
  return true;
}

void CMainFrame::RetireExpiredSurvey(const std::string& id) {
  constexpr char kRoutine[] = "CMainFrame::CheckSurvey";
  std::optional<CSurvey> copy = contents_.GetSurvey(id);
  if (!copy) return;
  CSurvey& record = *copy;
  // The index stops naming the temp file before it goes: a kill between the two leaves a
  // file the index does not name, never a name without its file.
  const std::string temp = record.GetTempFile();
  // The change goes to both the index and the copy, and the server status becomes 4.
  ChangeRecord(id, &record, [](CSurvey& survey) {
    survey.SetTempFile("");
    survey.SetTempContent("");
    survey.SetServerStatus(4);
  });
  if (!temp.empty() && platform::PathExists(temp)) {
    // The temp file is removed only after the index that no longer names it has reached disk.
    if (contents_.WriteContentsDat() == 1) {
      errno = 0;
      const int removed = platform::RemoveFile(temp);
      WriteLog(kLogNormal, kTag, "[%s] delete expire survey [%s][%d][%d]", kRoutine, temp.c_str(),
               removed > 0 ? 1 : 0, removed > 0 ? 0 : errno);
    } else {
      checkSurveyExitCode_ = 1;
    }
  }
  // Reports the index's record if it is still there, else the changed copy.
  UpdateDBSurveyResultInfo(CurrentRecord(id, std::move(record)));
}

void CMainFrame::ChangeRecord(const std::string& id, CSurvey* copy,
                              const std::function<void(CSurvey&)>& change) {
  // Applying the same change to both keeps the copy in step without reading the index again.
  contents_.Update(id, change);
  change(*copy);
}

CSurvey CMainFrame::CurrentRecord(const std::string& id, CSurvey fallback) {
  std::optional<CSurvey> now = contents_.GetSurvey(id);
  return now ? std::move(*now) : std::move(fallback);
}

bool CMainFrame::SendPendingAnswers(const std::string& id) {
  constexpr char kRoutine[] = "CMainFrame::CheckSurvey";
  // One process sends a survey's answers at a time; a send in flight elsewhere (the viewer's
  // submit, another check run) is left to finish.
  std::unique_ptr<platform::NamedMutexGuard> sendLock =
      CSvyContents::TakeSendLock(id, std::chrono::milliseconds(0));
  if (!sendLock) {
    WriteLog(kLogNormal, kTag, "[%s] the answers of %s are being sent by another process; skipped",
             kRoutine, id.c_str());
    return true;
  }
  // The record as the index holds it now: another process may have sent it meanwhile.
  if (contents_.RefreshContentsDat() != 1) return false;
  std::optional<CSurvey> current = contents_.GetSurvey(id);
  if (!current) return true;
  CSurvey& record = *current;
  if (record.GetStatus() != 1 || record.GetTempContent().empty()) return true;
  std::vector<AnswerRecord> answers;
  int score = 0;
  if (!CSvyAnswer::ReadAnswers(record.GetTempContent(), &answers, &score)) {
    WriteLog(kLogNormal, kTag, "[%s] Error Get Temp Content ( %s )", kRoutine, id.c_str());
    return true;
  }
  // The submission's data id is on disk before its first send, so every resend carries it.
  std::string dataUuid = record.GetDataUuid();
  if (dataUuid.empty()) {
    // A new id is stored and written before the send. An empty id or a failed write stops the
    // send.
    dataUuid = MakeDataUuid(true);
    ChangeRecord(id, &record, [&dataUuid](CSurvey& survey) { survey.SetDataUuid(dataUuid); });
    if (dataUuid.empty() || contents_.WriteContentsDat() != 1) {
      WriteLog(kLogNormal, kTag,
               "[%s] [Error] the data id of the answers of %s cannot be stored; they are not sent",
               kRoutine, id.c_str());
      return false;
    }
  } else if (contents_.WriteContentsDat(CSvyContents::WriteWhen::kAlways) != 1) {
    // A store that cannot take the outcome is not sent to: the send would be repeated on every
    // run without ever being recorded.
    WriteLog(kLogNormal, kTag,
             "[%s] [Error] the index cannot be written; the answers of %s are not sent", kRoutine,
             id.c_str());
    return false;
  }
  const int sent = CSvyNet().SendSurveyResult(id.c_str(), static_cast<uint32_t>(score), &answers,
                                              dataUuid.c_str());
  // The outcome goes to the copy and the index; success also sets server status 3.
  ChangeRecord(id, &record, [sent](CSurvey& survey) {
    survey.SetSendServerAnswer(sent);
    if (sent == 1) survey.SetServerStatus(3);
  });
  // The failed outcome reaches disk with the pass's write after this survey.
  if (sent != 1) return true;  // pending for the next run
  // CopyAnswerFile sets status 2 and writes the index itself; the next step brings the copy in
  // line.
  if (!CopyAnswerFile(id)) return false;
  ChangeRecord(id, &record, [](CSurvey& survey) { survey.SetStatus(2); });
  const bool written = contents_.WriteContentsDat() == 1;
  UpdateDBSurveyResultInfo(CurrentRecord(id, std::move(record)));
  return written;
}

bool CMainFrame::CopyAnswerFile(const std::string& id) {
  constexpr char kCopyTag[] = "CheckSurvey::CopyAnswerFile";
  const std::optional<CSurvey> current = contents_.GetSurvey(id);
  if (!current) {
    WriteLog(kLogNormal, kCopyTag, "Copy Answer File Error Code : 0x%08x", ENOENT);
    return false;
  }
  const CSurvey& record = *current;
  const std::string source = record.GetTempFile();
  const std::string folder = platform::GetDataPath(platform::kPathAnswer);
  const std::string target =
      platform::GetDataPath(platform::kPathAnswer, record.GetSurveyId() + ".dat");
  int error = 0;
  errno = 0;
  if (folder.empty() || target.empty() || source.empty()) {
    error = ENOENT;
  } else if (!platform::CreateDirectoryTree(folder) || !platform::CopyFileAtomic(source, target)) {
    // A failure that leaves errno at 0 is reported as EIO.
    error = errno ? errno : EIO;
  }
  if (error) {
    WriteLog(kLogNormal, kCopyTag, "Copy Answer File : %s -> %s", source.c_str(), target.c_str());
    WriteLog(kLogNormal, kCopyTag, "Copy Answer File Error Code : 0x%08x", error);
    return false;
  }
  // The index names the answer document once it is in place. The temp save stays, as the survey
  // window's confirmation leaves it: the history shows the answers from it, and a retake starts
  // from them.
  contents_.Update(id, [&target](CSurvey& survey) {
    survey.SetStatus(2);
    survey.SetAnswerFile(target);
    survey.SetDataUuid("");
  });
  if (contents_.WriteContentsDat() != 1) {
    // If the write fails, the fields are set back to their values before the copy, so memory
    // matches disk.
    contents_.Update(id, [&record](CSurvey& survey) {
      survey.SetStatus(record.GetStatus());
      survey.SetAnswerFile(record.GetAnswerFile());
      survey.SetDataUuid(record.GetDataUuid());
    });
    WriteLog(kLogNormal, kCopyTag, "Copy Answer File Error Code : 0x%08x", EIO);
    return false;
  }
  WriteLog(kLogNormal, kCopyTag, "Copy Answer File : %s -> %s", source.c_str(), target.c_str());
  return true;
}

bool CMainFrame::UpdateDBSurveyResultInfo(const CSurvey& survey) {
  constexpr char kRoutine[] = "CMainFrame::UpdateDBSurveyResultInfo";
  // The status fields are passed as decimal strings; 0 is success.
  const int result = CKRTDBMgmt::GetInstance()->UpdateSvyReportHist(
      {survey.GetSurveyId(), std::to_string(survey.GetStatus()),
       std::to_string(survey.GetServerStatus())});
  if (result != 0) {
    WriteLog(kLogNormal, kTag, "[%s] Fail to UpdateSvyReportHist", kRoutine);
    return false;
  }
  WriteLog(kLogNormal, kTag,
           "[%s] UpdateSvyReportHist (uuid : %s, status : %d, server_status : %d)", kRoutine,
           survey.GetSurveyId().c_str(), survey.GetStatus(), survey.GetServerStatus());
  return true;
}

// ---- first command, end of session ----

void CMainFrame::SetFirstCmdType(eSvyType type) {
  WriteLog(kLogNormal, "CMainFrame::SetFirstCmdType", "[info] Set First CmdType [%d]",
           static_cast<int>(type));
  // firstMutex_ guards the first command's type and its ids.
  platform::MutexLock lock(&firstMutex_);
  firstCmdType_ = type;
}

eSvyType CMainFrame::GetFirstCmdType() const {
  eSvyType type;
  {
    platform::MutexLock lock(&firstMutex_);
    type = firstCmdType_;
  }
  WriteLog(kLogNormal, "CMainFrame::GetFirstCmdType", "[info] Get First CmdType [%d]",
           static_cast<int>(type));
  return type;
}

void CMainFrame::SetFirstSvyIdList(const std::vector<std::string>& ids) {
  platform::MutexLock lock(&firstMutex_);
  firstSvyIds_ = ids;
}

void CMainFrame::GetFirstSvyIdList(std::vector<std::string>* ids) const {
  platform::MutexLock lock(&firstMutex_);
  *ids = firstSvyIds_;
}

bool CMainFrame::OnQueryEndSession() {
  WriteLog(kLogNormal, "CMainFrame::OnQueryEndSession", "return TRUE");
  // Never objects to the session ending.
  return true;
}

void CMainFrame::OnEndSession(bool ending) {
  WriteLog(kLogNormal, "CMainFrame::OnEndSession", "bEnding[%d]", ending ? 1 : 0);
  if (ending) {
    WriteLog(kLogNormal, "CMainFrame::OnEndSession", "PostQuitMessage");
    // Ends the application's loop only when the session really ends.
    app::PostQuitMessage(0);
  }
}
