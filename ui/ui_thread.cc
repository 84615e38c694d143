/*
 * Shows surveys one after another on the thread's own loop. Run takes ids from GetShowSurvey (the
 * agent's queue, or a single requested id) and filters each survey by status, expiry and display
 * type. It renders the page with CreateSurveyHtml and runs the dialog through DisplaySurveyDialog,
 * which hands the outcome to ConfirmOrTempSaveSurvey to keep the temp save, store and send a
 * submission, copy the confirmed answer document and write the history row. Survey records belong
 * to the shared store and are read or changed only under its recursive lock, with ReadRecord
 * copies used for longer work. The current dialog and survey id are shared with the GTK thread
 * under currentMutex_ so ActivateIfShowing can raise the window.
 */
#include "ui/ui_thread.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include "app/check_survey_list.h"
#include "app/svy_helper.h"
#include "app/svy_type.h"
#include "app/time_sync_helper.h"
#include "converter/contents_converter.h"
#include "net/json_util.h"
#include "net/svy_net.h"
#include "platform/file_util.h"
#include "platform/krt_db_mgmt.h"
#include "platform/lang_resource.h"
#include "platform/library_loader.h"
#include "platform/log.h"
#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "store/survey.h"
#include "store/svy_answer.h"
#include "ui/html_view_bridge.h"
#include "ui/html_view_dlg.h"
#include "ui/message_box_ex.h"
#include "ui/theme_helper.h"

namespace {

constexpr char kTag[] = "Quorell";
constexpr int kExpiredLineFormatId = 1626;

std::string TimeText(int64_t seconds) {
  return CTimeSyncHelper::FormatTimeText(seconds);
}

}  // namespace

CUIThread::CUIThread(CMainFrame* frame) : frame_(frame) {}

CUIThread::~CUIThread() {
  // Run uses this object to the end.
  Join(std::chrono::hours(24));
}

// A queue takes precedence: when both a queue and an id are given, the id is ignored. With
// neither, GetShowSurvey finds nothing and Run ends at once after posting its clear message.
void CUIThread::Attach(CSvyContents* contents, NextDlgQueue* queue, const std::string* surveyId,
                       eSvyType type) {
  m_pContents = contents;
  m_eSvyType = type;
  if (queue) {
    m_pNextDlg = queue;
  } else if (surveyId) {
    m_strSvyId = *surveyId;
  }
}

bool CUIThread::StartThread(CSvyContents* contents, NextDlgQueue* queue,
                            const std::string* surveyId, eSvyType type) {
  Attach(contents, queue, surveyId, type);
  return CreateThread();
}

bool CUIThread::IsUserCmd(int type) {
  const bool user = CSvyHelper::IsUserCmd(static_cast<eSvyType>(type));
  WriteLog(kLogNormal, "CUIThread::IsUserCmd", "[info] eSvyType [%d], IsUserCmd [%d]", type,
           user ? 1 : 0);
  return user;
}

// Both values change together under one lock, so ActivateIfShowing never pairs a dialog with
// another survey's id.
void CUIThread::SetCurrent(CHtmlViewDlg* dialog, const std::string& surveyId) {
  std::lock_guard lock(currentMutex_);
  m_pDlg = dialog;
  m_strCurSvyId = surveyId;
}

// With no store attached this returns an empty, unlocked lock, so callers can take it
// unconditionally.
std::unique_lock<std::recursive_mutex> CUIThread::LockStore() {
  return m_pContents ? m_pContents->Lock() : std::unique_lock<std::recursive_mutex>();
}

// The copy is made while the lock is held; the returned value does not follow later changes to the
// shared record.
CSurvey CUIThread::ReadRecord(const CSurvey& survey) {
  auto storeLock = LockStore();
  return survey;
}

void CUIThread::WriteContents() {
  if (m_pContents) m_pContents->WriteContentsDat();
}

// ---- choosing the next survey ----

bool CUIThread::GetShowSurvey(std::string* id, int* kind) {
  constexpr char kRoutine[] = "CUIThread::GetShowSurvey";
  id->clear();
  *kind = 0;
  // The expired map is rebuilt on every pick, so the list Run shows reflects the queue as it
  // stands now.
  m_mapExpired.clear();
  if (!m_pNextDlg) {
    // by_User path: the id is handed over once and cleared, so the next call returns false and Run
    // stops after this one survey.
    if (m_strSvyId.empty()) return false;
    *id = std::move(m_strSvyId);
    m_strSvyId.clear();
    *kind = 2;
    return true;
  }
  // The whole scan, the shown mark and the count happen under the queue's lock.
  std::lock_guard lock(m_pNextDlg->lock);
  const std::string* best = nullptr;
  NextDlgItem* bestItem = nullptr;
  int counter = 0;
  for (auto& [surveyId, item] : m_pNextDlg->items) {
    if (item->shown != 0) continue;
    // Every unshown entry is a candidate, whether pending, expired, skipped or missing; the one
    // with the earliest periodEnd wins, and because the comparison is strict a tie keeps the first
    // in map order.
    if (!bestItem || item->periodEnd < bestItem->periodEnd) {
      best = &surveyId;
      bestItem = item.get();
    }
    std::string masterId, title;
    switch (ClassifyQueued(surveyId, &masterId, &title)) {
      case QueuedSurvey::kExpired: {
        // Expired entries are grouped by master id, keeping the first title seen; for example,
        // three expired surveys of one master give (title, 3).
        auto [it, inserted] = m_mapExpired.try_emplace(masterId, title, 1);
        if (!inserted) ++it->second.second;
        break;
      }
      case QueuedSurvey::kPending:
        ++counter;
        break;
      default:
        break;
    }
  }
  *kind = 1;
  if (bestItem) {
    bestItem->shown = 1;
    *id = *best;
    // The pending count from this scan less one; for example, four pending entries give 3.
    m_pNextDlg->ToBeCount = counter - 1;
    WriteLog(kLogNormal, kTag, "[%s] ToBeCount(3) = %d", kRoutine, m_pNextDlg->ToBeCount);
    return true;
  }
  m_pNextDlg->ToBeCount = 0;
  WriteLog(kLogNormal, kTag, "[%s] ToBeCount(2) = %d", kRoutine, m_pNextDlg->ToBeCount);
  return false;
}

// Runs after the dialog, so the entry just shown is already marked shown and is not counted.
int CUIThread::CountPendingSurveys() {
  if (!m_pNextDlg || !m_pContents) return 0;
  std::lock_guard lock(m_pNextDlg->lock);
  int pending = 0;
  for (const auto& [surveyId, item] : m_pNextDlg->items) {
    if (item->shown == 0 && ClassifyQueued(surveyId) == QueuedSurvey::kPending) ++pending;
  }
  return pending;
}

CUIThread::QueuedSurvey CUIThread::ClassifyQueued(const std::string& id, std::string* masterId,
                                                  std::string* title) {
  if (!m_pContents) return QueuedSurvey::kMissing;
  auto storeLock = m_pContents->Lock();
  const CSurvey* survey = m_pContents->FindSurvey(id);
  // An id with no record in the store is neither pending nor expired.
  if (!survey) return QueuedSurvey::kMissing;
  // The agent does not offer a survey that is confirmed and may be retaken (the user retakes it
  // from the history), nor one that is not to pop up.
  if (m_eSvyType == SVY_TYPE_SHOW_AGENT &&
      ((survey->GetRetakeSurvey() == 1 && survey->GetStatus() == 2) ||
       survey->GetPopupSurvey() == 0)) {
    return QueuedSurvey::kSkipped;
  }
  if (!survey->IsExpireSurvey()) return QueuedSurvey::kPending;
  // Master id and title are filled only for expired surveys; callers passing null get just the
  // class.
  if (masterId) *masterId = survey->GetSurveyMasterId();
  if (title) *title = survey->GetTitle();
  return QueuedSurvey::kExpired;
}

std::string CUIThread::BuildExpiredListText() const {
  std::string text;
  for (const auto& [masterId, entry] : m_mapExpired) {
    const auto& [title, count] = entry;
    if (count <= 0) continue;
    text += ExpiredListLine(title, count);
    text += "\n";
  }
  return text;
}

std::string CUIThread::ExpiredListLine(const std::string& title, int count) {
  // Example: with the English limit of 11, a 14-character title keeps its first 11 and gets an
  // ellipsis.
  const size_t limit = static_cast<size_t>(CThemeHelper::Instance().GetTitleLimit());
  std::string shown(platform::CutCodePoints(title, limit));
  // Comparing byte lengths detects a cut, since any removed character makes the result shorter.
  if (shown.size() < title.size()) shown += "\u2026";  // …
  return FormatResourceText(platform::CLangResource::Instance().LoadString(kExpiredLineFormatId),
                            count, shown);
}

// ---- the server, the history ----

void CUIThread::GetServerLocalDiffTime(CSurvey* survey) {
  constexpr char kRoutine[] = "CUIThread::GetServerLocalDiffTime";
  if (!survey) return;
  // Works from a copy, so the network call below runs without the store lock.
  const CSurvey record = ReadRecord(*survey);
  const std::string& id = record.GetSurveyId();
  WriteLog(kLogNormal, kTag,
           "[%s] %s - GetSvyRetakeSurvey [%d] , GetStatus [%d] , GetServerStatus [%d]", kRoutine,
           id.c_str(), record.GetRetakeSurvey(), record.GetStatus(), record.GetServerStatus());
  // Only a confirmed survey (status 2) that allows retakes skips the report.
  const bool needSend = !(record.GetRetakeSurvey() == 1 && record.GetStatus() == 2);
  WriteLog(kLogNormal, kTag, "[%s] bNeedSend [%d]", kRoutine, needSend ? 1 : 0);
  if (!needSend) return;
  int32_t difference = 0;
  const int result = CSvyNet().SendShowSurvey(id.c_str(), &difference);
  {
    auto storeLock = LockStore();
    // Only the send result is written back under the lock.
    survey->SetSendServerShow(result);
  }
  // The clock difference is kept only from a successful reply (result 1).
  if (result == 1) CTimeSyncHelper::SaveTimeDifference(difference);
}

void CUIThread::ReportShown(CSurvey* survey) {
  constexpr char kRoutine[] = "CUIThread::Run";
  // Runs in the async task started when the page loads: the server report first, then the shown
  // time into the database.
  GetServerLocalDiffTime(survey);
  const std::string id = ReadRecord(*survey).GetSurveyId();
  if (CKRTDBMgmt::GetInstance()->UpdateSvyRunUITime({id}) != 0) {
    WriteLog(kLogNormal, kRoutine, "[error] Fail to UpdateSvyRunUITime,  uuid:[%s]", id.c_str());
  } else {
    WriteLog(kLogNormal, kRoutine, "[Info] UpdateSvyRunUITime Success, uuid:[%s]", id.c_str());
  }
}

bool CUIThread::SetDBSurveyResultInfo(CHtmlViewDlg* dialog, CSurvey* survey) {
  constexpr char kRoutine[] = "CUIThread::SetDBSurveyResultInfo";
  if (!dialog || !survey) return false;
  const CSurvey record = ReadRecord(*survey);
  const std::string& title = record.GetTitle();
  const int status = record.GetStatus();
  const int serverStatus = record.GetServerStatus();
  const int retake = record.GetRetakeSurvey();
  const int answerType = dialog->m_nAction;
  WriteLog(kLogNormal, kRoutine, "[info] title: %s,  %d, %d, %d, %d", title.c_str(), status,
           serverStatus, answerType, retake);
  // The history row's columns in order: id, title, status, server status (empty for a temp save),
  // start, end, retake flag, action, update time.
  std::vector<std::string> params = {record.GetSurveyId(), title, std::to_string(status)};
  if (answerType == ACTION_TEMP_SAVE) {
    params.emplace_back();
  } else {
    // Any action other than a temp save is recorded like a submit, with the server status, after
    // it is logged.
    if (answerType != ACTION_SUBMIT) {
      WriteLog(kLogNormal, kRoutine, "[error] nAnswerType invalid. [%d]", answerType);
    }
    params.push_back(std::to_string(serverStatus));
  }
  const std::string startText = TimeText(record.GetStartTime());
  const std::string endText = TimeText(record.GetEndTime());
  const std::string now = TimeText(GetCorrectedNow());
  params.push_back(startText);
  params.push_back(endText);
  params.push_back(retake != 0 ? "1" : "0");
  params.push_back(std::to_string(answerType));
  params.push_back(now);
  // A database failure is only logged, and the function still returns true.
  if (CKRTDBMgmt::GetInstance()->SetSvyReportHist(params) != 0) {
    WriteLog(kLogNormal, kTag, "[%s] Fail to SetSvyReportHist", kRoutine);
  }
  WriteLog(kLogNormal, kTag,
           "[%s] SetDBSurveyResultInfo (uuid : %s, title : %s, status : %d, server_status : %d, "
           "period_start : %s, period_end : %s, retake : %d, answer type : %d, update_time : %s )",
           kRoutine, params[0].c_str(), title.c_str(), status, serverStatus, startText.c_str(),
           endText.c_str(), retake, answerType, now.c_str());
  return true;
}

// ---- saving and submitting ----

CUIThread::PostedScore CUIThread::ScorePostedAnswers(const std::vector<RightAnswer>& rightAnswers,
                                                     const std::string& postedText) {
  // Posted fields are keyed by the question id as text. A '+' in a value stands for a space, as in
  // form encoding, and the comparison ignores case.
  std::map<std::string, std::string> fields;
  CSvyAnswer::ParseFormFields(postedText, &fields);
  PostedScore result;
  // Example: right answers worth 2 and 3 with only the first matched give score 2, maximum 5,
  // right 1, scored 2; an unanswered question still adds to maximum and scored.
  for (const RightAnswer& right : rightAnswers) {
    ++result.scored;
    result.maximum += right.score;
    auto it = fields.find(std::to_string(right.questionId));
    if (it == fields.end()) continue;
    if (platform::EqualsIgnoreCase(platform::ReplaceAll(it->second, "+", " "), right.exampleText)) {
      result.score += right.score;
      ++result.right;
    }
  }
  return result;
}

void CUIThread::ConfirmOrTempSaveSurvey(CHtmlViewDlg* dialog, CSvyContents* contents,
                                        CSurvey* survey) {
  constexpr char kRoutine[] = "CUIThread::ConfirmOrTempSaveSurvey";
  if (!dialog || !contents || !survey) return;
  // Answer files go below the temp data path; an empty path leaves the folder prefix empty.
  const std::string temp = platform::GetDataPath(platform::kPathTemp);
  const bool submit = dialog->m_nAction == ACTION_SUBMIT;
  // Cleared on every call, so DisplaySurveyDialog sees only this call's outcome.
  submitNotStored_ = false;
  std::string id, source;
  {
    auto storeLock = contents->Lock();
    id = survey->GetSurveyId();
    source = survey->GetSourceContent();
  }
  CSvyAnswer answer(dialog->m_strHtmlPath, temp.empty() ? "" : temp + "/", dialog->m_strPostData,
                    source);
  // The posted answers are applied to the source document. Only when that succeeds is the result
  // kept as the temp content and written out for this id.
  if (answer.ApplyAnswers()) {
    {
      auto storeLock = contents->Lock();
      survey->SetTempContent(answer.GetDocumentText());
    }
    contents->WriteXmlTempContent(id);
  }
  int result = 0;
  bool send = false;
  {
    auto storeLock = contents->Lock();
    // A submit is sent when the server has not yet taken it or the survey allows retakes; a temp
    // save never sends.
    send = submit && (survey->GetSendServerAnswer() == 0 || survey->GetRetakeSurvey() == 1);
  }
  // One process sends a survey's answers at a time: a check run's send of this survey in flight
  // ends within the server's time-outs.
  std::unique_ptr<platform::NamedMutexGuard> sendLock;
  if (send) {
    // Waits up to 60 seconds for the named lock. Failing that, the submit is neither stored nor
    // sent, and the flag tells the user.
    sendLock = CSvyContents::TakeSendLock(id, std::chrono::seconds(60));
    if (!sendLock) {
      WriteLog(kLogNormal, kTag, "[%s] [Error] another process keeps sending %s; not sent",
               kRoutine, id.c_str());
      submitNotStored_ = true;
      send = false;
    }
  }
  if (send) {
    // A new submission: submitted, with its data id, is on disk before it goes out, so whatever
    // happens next the check command finds it and resends it under the same id.
    const std::string dataUuid = MakeDataUuid(true);
    // The previous status and data id are kept, so a failed index write restores the record as it
    // was.
    CSurvey before;
    {
      auto storeLock = contents->Lock();
      before = *survey;
      survey->SetStatus(1);
      survey->SetDataUuid(dataUuid);
    }
    // An empty data id, or an index write that does not return 1, counts as not stored.
    if (dataUuid.empty() || contents->WriteContentsDat() != 1) {
      WriteLog(kLogNormal, kTag, "[%s] [Error] the submission of %s cannot be stored; not sent",
               kRoutine, id.c_str());
      submitNotStored_ = true;
      auto storeLock = contents->Lock();
      survey->SetStatus(before.GetStatus());
      survey->SetDataUuid(before.GetDataUuid());
    } else {
      // The total score and per-question records go out under the data id just stored. Result 1
      // means the server took them and sets server status 3.
      result = CSvyNet().SendSurveyResult(id.c_str(), static_cast<uint32_t>(answer.GetTotalScore()),
                                          &answer.GetAnswerRecords(), dataUuid.c_str());
      auto storeLock = contents->Lock();
      survey->SetSendServerAnswer(result);
      if (result == 1) survey->SetServerStatus(3);
    }
  }
  // Only an accepted submit keeps the answer document. It is copied atomically to the answer
  // folder as <id>.dat, and the record then becomes confirmed (status 2) with its data id cleared.
  if (result == 1) {
    const std::string answerFolder = platform::GetDataPath(platform::kPathAnswer);
    const std::string target = platform::GetDataPath(platform::kPathAnswer, id + ".dat");
    platform::CreateDirectoryTree(answerFolder);
    platform::CreateDirectoryTree(temp);
    const std::string& from = answer.GetDocumentFilePath();
    // errno is reset so the logged code comes from the copy; EIO is logged when the copy failed
    // without setting errno.
    errno = 0;
    if (!target.empty() && platform::CopyFileAtomic(from, target)) {
      auto storeLock = contents->Lock();
      survey->SetStatus(2);
      survey->SetAnswerFile(target);
      survey->SetDataUuid("");
      WriteLog(kLogNormal, kTag, "[%s] Copy Answer File : %s -> %s", kRoutine, from.c_str(),
               target.c_str());
    } else {
      // The survey stays submitted: the check command resends it under the same data id and
      // confirms it once its answer document can be written.
      const int error = errno ? errno : EIO;
      WriteLog(kLogNormal, kTag, "[%s] Copy Answer File : %s -> %s", kRoutine, from.c_str(),
               target.c_str());
      WriteLog(kLogNormal, kTag, "[%s] Copy Answer File Error Code : 0x%08x", kRoutine, error);
    }
  }
  // The outcome is in the index before another process may send this survey.
  if (sendLock) contents->WriteContentsDat();
  sendLock.reset();
  // The history row is written for temp saves, refused locks, failed sends and accepted submits
  // alike.
  SetDBSurveyResultInfo(dialog, survey);
}

bool CUIThread::DisplaySurveyDialog(CHtmlViewDlg* dialog, CSurvey* survey, int type) {
  constexpr char kRoutine[] = "CUIThread::DisplaySurveyDialog";
  if (!dialog || !survey) {
    WriteLog(kLogNormal, kRoutine, "Fail to display the survey dialog");
    if (survey) {
      WriteLog(kLogNormal, kRoutine, "Fail to display the survey dialog (survey id = %s)",
               ReadRecord(*survey).GetSurveyId().c_str());
    }
    return false;
  }
  WriteLog(kLogNormal, kRoutine, "Intro");
  WriteLog(kLogDetail, kRoutine, "COM: nothing to initialise on Linux");
  std::string sourceFile;
  {
    auto storeLock = m_pContents->Lock();
    sourceFile = survey->GetSourceFile();
  }
  std::string source;
  // The right answers come from the stored source document. If it cannot be read, the list stays
  // empty and scoring finds no questions.
  if (m_pContents->ReadStoreFile(sourceFile, 1, &source)) {
    CSvyAnswer questions("", "", "", source);
    dialog->m_vecRightAnswer.clear();
    questions.GetRightAnswers(&dialog->m_vecRightAnswer);
  }
  // DoModal returns when the window closes. The shown report the page started may still be
  // running, so it is awaited before the record is touched again.
  const int modal = dialog->DoModal();
  WriteLog(kLogNormal, kRoutine, "DoModal Result (%d)", modal);
  if (shownReport_.valid()) shownReport_.get();
  // The page holds the user's answers: it goes with its window.
  platform::RemoveFile(dialog->m_strHtmlPath);

  int buttonResult = 0;
  // History detail views never submit. An expired survey rejects a submit with message 4 and is
  // recorded with status 0 and server status 4.
  if (dialog->m_nAction == ACTION_SUBMIT && type != SVY_TYPE_SHOW_HIST_DETAIL) {
    const CSurvey record = ReadRecord(*survey);
    if (record.IsExpireSurvey()) {
      CMessageBoxEx box;
      box.SetMessage(4);
      box.DoModal();
      {
        auto storeLock = m_pContents->Lock();
        survey->SetStatus(0);
        survey->SetServerStatus(4);
      }
      SetDBSurveyResultInfo(dialog, survey);
      WriteContents();
      WriteLog(kLogNormal, kRoutine, "Expire survey (%s)", record.GetSurveyId().c_str());
    } else {
      // Message choice: 9 for score and retake, 7 for score only, 8 for retake only, else 1. Only
      // 7 and 9 carry the score.
      int messageType = 1;
      if (dialog->m_bShowScore && dialog->m_bRetake) {
        messageType = 9;
      } else if (dialog->m_bShowScore) {
        messageType = 7;
      } else if (dialog->m_bRetake) {
        messageType = 8;
      }
      CMessageBoxEx box;
      box.SetMessage(messageType);
      if (messageType == 9 || messageType == 7) {
        const PostedScore score =
            ScorePostedAnswers(dialog->m_vecRightAnswer, dialog->m_strPostData);
        box.SetScore(score.score);
        box.SetScoreOutOf(score.maximum, score.right, score.scored);
      }
      WriteLog(kLogNormal, kRoutine, "[info] Update db and Send to server");
      // Storing and sending happen before the box is shown, so the box can switch to message 11
      // when the submit was not stored.
      ConfirmOrTempSaveSurvey(dialog, m_pContents, survey);
      WriteContents();
      // The user learns that the answers were neither kept nor sent.
      if (submitNotStored_) box.SetMessage(11);
      WriteLog(kLogNormal, kRoutine, "[info] Show messagebox");
      box.DoModal();
      // Button result 1 becomes the true return, and Run reopens the same survey.
      buttonResult = box.GetButtonResult();
    }
  }
  if (dialog->m_nAction == ACTION_TEMP_SAVE) {
    ConfirmOrTempSaveSurvey(dialog, m_pContents, survey);
    WriteContents();
  }
  // After any outcome the frame sweeps expired surveys and the history window is told to refresh.
  if (frame_) frame_->CheckAllExpireSurveyAndDelete(SVY_TYPE_SHOW_AGENT, {});
  CCheckSurveyList().SendPipeRefreshSurveyHistUI();
  return buttonResult == 1;
}

// ---- the thread ----

uint32_t CUIThread::Run() {
  constexpr char kRoutine[] = "CUIThread::Run";
  std::string id;
  int kind = 0;
  // type can differ from m_eSvyType, because a retake reopens the same survey as a user display.
  int type = m_eSvyType;
  // again makes the first pass use the pick made before the loop, and later passes reuse the id
  // after a retake.
  bool again = true;
  bool expiredShown = false;
  bool have = GetShowSurvey(&id, &kind);
  while (have && !app::IsQuitting()) {
    if (again) {
      again = false;
    } else {
      type = m_eSvyType;
      // Each continue without again comes back here. by_User then ends, and by_Agent moves on
      // through the queue, marking entries shown.
      if (!GetShowSurvey(&id, &kind)) break;
    }
    bool skipped = false;
    CSurvey* survey = nullptr;
    {
      std::lock_guard lock(currentMutex_);
      m_strCurSvyId = id;
    }
    WriteLog(kLogNormal, kTag, "[%s] Run UI Thread = %s | SvyType = %d | Handle = 0x%08x", kRoutine,
             id.c_str(), kind, static_cast<unsigned>(::gettid()));
    // Without a main window, every pick is passed over.
    if (!frame_ || !frame_->IsWindow()) continue;
    auto dialog = std::make_unique<CHtmlViewDlg>();
    if (id.empty() || !m_pContents) continue;
    SetCurrent(dialog.get(), id);
    // Status checks below use this copy, while survey still points at the shared record.
    CSurvey record;
    {
      auto storeLock = LockStore();
      survey = m_pContents->FindSurvey(id);
      if (survey) record = *survey;
    }
    if (!survey) {
      SetCurrent(nullptr, "");
      continue;
    }
    const int status = record.GetStatus();
    const int retake = record.GetRetakeSurvey();
    const bool agent = type == SVY_TYPE_SHOW_AGENT;
    // Agent displays skip confirmed surveys and ones not set to pop up. Other displays, except
    // history detail, pass over any survey with a nonzero status that does not allow retakes.
    if (agent && (status == 2 || record.GetPopupSurvey() == 0)) {
      skipped = true;
    } else if (type != SVY_TYPE_SHOW_HIST_DETAIL && status != 0 && retake == 0) {
      WriteLog(kLogNormal, kTag, "[%s] Next process survey id = %s | status = %d", kRoutine,
               id.c_str(), status);
      SetCurrent(nullptr, "");
      continue;
    } else {
      const bool history = type == SVY_TYPE_SHOW_HIST_DETAIL || type == SVY_TYPE_SHOW_HIST_RETAKE ||
                           type == SVY_TYPE_SHOW_HIST_CONFIRM;
      if (!history && ReadRecord(*survey).IsExpireSurvey()) {
        // The expired list appears at most once per run and never for an inspect display. Once it
        // has been shown, each later expired survey is skipped, and every expired one gets status
        // 0.
        if (type != SVY_TYPE_SHOW_BY_INSPECT && !expiredShown) {
          CMessageBoxEx box;
          box.SetMessage(3, 0, BuildExpiredListText());
          box.SetLineCount(static_cast<int>(m_mapExpired.size()));
          box.DoModal();
          expiredShown = true;
        }
        if (expiredShown) skipped = true;
        {
          auto storeLock = LockStore();
          survey->SetStatus(0);
        }
        WriteContents();
      } else {
        std::string path;
        // From a copy taken under the store lock: a sweep may replace the record's texts.
        const CSurvey current = ReadRecord(*survey);
        if (!CreateSurveyHtml(&current, &path, type)) {
          WriteLog(kLogNormal, kTag, "[%s] Fail to create HTML (survey id = %s)", kRoutine,
                   id.c_str());
          WriteContents();
          SetCurrent(nullptr, "");
          continue;
        }
        dialog->m_strHtmlPath = path;
        dialog->m_strTitle = record.GetTitle();
        dialog->bShowCloseButton = record.GetCloseBtn() == 1;
        dialog->bShowTopMost = record.GetTopMost() == 1;
        if (type == SVY_TYPE_SHOW_HIST_DETAIL) {
          dialog->m_bShowScore = false;
          dialog->m_bRetake = false;
        } else if (type == SVY_TYPE_SHOW_HIST_RETAKE) {
          dialog->m_bShowScore = record.GetShowScore() == 1;
          dialog->m_bRetake = true;
        } else {
          dialog->m_bShowScore = record.GetShowScore() == 1;
          dialog->m_bRetake = retake == 1;
        }
        WriteLog(kLogNormal, kTag,
                 "[%s] survey id = %s / bShowCloseButton = %d / bShowTopMost = %d)", kRoutine,
                 id.c_str(), dialog->bShowCloseButton ? 1 : 0, dialog->bShowTopMost ? 1 : 0);
        // A run that began from a user command always gets a close button and is never kept on
        // top.
        if (frame_ && IsUserCmd(frame_->GetFirstCmdType())) {
          dialog->bShowCloseButton = true;
          dialog->bShowTopMost = false;
        }
        dialog->m_eSvyType = type;
        // "Shown" goes to the server, and into the history, once the user can see the page:
        // the report runs beside the window, and the dialog's outcome waits for it.
        if (type != SVY_TYPE_SHOW_HIST_DETAIL) {
          dialog->m_fnPageShown = [this, survey] {
            shownReport_ = std::async(std::launch::async, [this, survey] { ReportShown(survey); });
          };
        }
        again = DisplaySurveyDialog(dialog.get(), survey, type);
        // The retake is shown as a user display, so the agent-only filters no longer apply to it.
        type = SVY_TYPE_SHOW_USER;
      }
    }

    // After the dialog, or a skip.
    if (again) {
      WriteContents();
      // The id stays current but the dialog is cleared, so ActivateIfShowing returns false until
      // the next dialog is set.
      SetCurrent(nullptr, id);
      continue;
    }
    if (!skipped) {
      const int pending = CountPendingSurveys();
      // Only agent picks ask whether to go on, with message 2 and the number still pending;
      // anything but OK ends the run.
      if (kind == 1 && pending != 0) {
        CMessageBoxEx box;
        box.SetMessage(2, pending);
        if (box.DoModal() != IDOK) {
          SetCurrent(nullptr, "");
          break;
        }
      }
    } else {
      auto storeLock = LockStore();
      // A skipped survey that is expired is set back to status 0.
      if (survey->IsExpireSurvey()) survey->SetStatus(0);
    }
    id.clear();
    WriteContents();
    SetCurrent(nullptr, "");
  }
  SetCurrent(nullptr, "");
  // The frame is told the thread is done whether or not the loop ran.
  if (frame_) frame_->PostMessage(UM_MSG_CLEAR_THREAD, 0, 0);
  return 0;
}

bool CUIThread::ActivateIfShowing(const std::string& id) {
  std::lock_guard lock(currentMutex_);
  // The id comparison ignores case, and a dialog whose window is not yet made still counts as
  // showing.
  if (!m_pDlg || !platform::EqualsIgnoreCase(id, m_strCurSvyId)) return false;
  // The main thread is the GTK thread: the window cannot change under us.
  if (GtkWindow* window = m_pDlg->GetWindow()) {
    gtk_window_set_urgency_hint(window, TRUE);
    gtk_window_deiconify(window);
    gtk_window_present(window);
    // Setting keep-above and then clearing it brings the window over the others once without
    // pinning it, unless the survey asks to stay on top.
    gtk_window_set_keep_above(window, TRUE);
    if (!m_pDlg->bShowTopMost) gtk_window_set_keep_above(window, FALSE);
  }
  return true;
}

bool CUIThread::CreateSurveyHtml(const CSurvey* survey, std::string* htmlPath, int svyType) {
  if (!survey || !htmlPath) return false;
  // The time left is measured from this moment to the survey's end. A survey with a temp file
  // renders its saved answers, otherwise its source.
  const int64_t now = GetCorrectedNow();
  const int64_t end = survey->GetEndTime();
  std::string document =
      survey->GetTempFile().empty() ? survey->GetSourceContent() : survey->GetTempContent();
  const std::string& surveyId = survey->GetSurveyId();

  const std::string fileName = surveyId + ".html";
  const std::string path = platform::GetDataPath(platform::kPathHtml, fileName);
  // Without the install folder nothing is put in front of the name.
  if (path.size() <= fileName.size()) return false;
  *htmlPath = path;

  const std::string installFolder = platform::GetDataPath(platform::kPathInstall, "");
  // The converter library comes from the install folder and is held only for this call; its object
  // is released on every return path.
  std::unique_ptr<platform::LoadedLibrary> library = platform::LoadCheckedLibrary(
      platform::JoinPath(installFolder, kContentsConverterLibrary), installFolder);
  if (!library) return false;

  if (svyType != SVY_TYPE_SHOW_HIST_DETAIL) CSvyAnswer::SetRemainDayToXml(&document, now, end);
  platform::CreateDirectoryTree(platform::DirName(path));
  auto* convert = library->Find<SvyContentsDataToHtmlFunc>(kSvyContentsDataToHtmlSymbol);
  if (!convert) return false;
  // The converter writes the page straight to path, and a zero return means failure.
  return convert(document.data(), static_cast<uint32_t>(document.size()), 0, path.c_str(), 0, 1,
                 svyType) != 0;
}
