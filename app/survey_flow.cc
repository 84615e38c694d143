/*
 * Runs a survey thread: it picks queued surveys one at a time, renders each into an HTML page
 * through a converter library loaded from the install folder, shows the page in a modal window,
 * and then saves, submits or expires the survey. Run repeats GetShowSurvey, RunPass and
 * FinishPass; RunPass calls CreateSurveyHtml, WindowSpecFor and DisplaySurveyDialog, and
 * DisplaySurveyDialog calls ConfirmOrTempSaveSurvey and SetDBSurveyResultInfo. The queue is read
 * under its own lock, the current survey and window under currentMutex_, and the contents store is
 * also reloaded by other threads. Attach, or StartThread, must set the store, the queue or single
 * id, and the type before the thread runs.
 */
#include "app/survey_flow.h"

#include <unistd.h>

#include <cerrno>

#include "app/check_survey_list.h"
#include "app/svy_helper.h"
#include "app/svy_type.h"
#include "app/time_sync_helper.h"
#include "converter/contents_converter.h"
#include "net/svy_net.h"
#include "platform/file_util.h"
#include "platform/krt_db_mgmt.h"
#include "platform/lang_resource.h"
#include "platform/library_loader.h"
#include "platform/log.h"
#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "store/survey.h"
#include "store/svy_answer.h"

namespace {

constexpr char kTag[] = "Quorell";
// Language-table text used as the format of one line of the expired list; it gets the count and
// then the shortened title.
constexpr int kExpiredLineFormatId = 1626;

std::string TimeText(int64_t seconds) {
  return CTimeSyncHelper::FormatTimeText(seconds);
}

// Expiry does not stop these three display types: RunPass shows an expired survey in them.
bool IsHistoryDisplay(int type) {
  return type == SVY_TYPE_SHOW_HIST_DETAIL || type == SVY_TYPE_SHOW_HIST_RETAKE ||
         type == SVY_TYPE_SHOW_HIST_CONFIRM;
}

}  // namespace

CUIThread::CUIThread(CMainFrame* frame, CSurveyUi* ui) : frame_(frame), ui_(ui) {}

CUIThread::~CUIThread() {
  // Run uses this object to the end.
  Join(std::chrono::hours(24));
}

// A queue wins over a single id: when both are given, the id is ignored and m_strSvyId keeps its
// earlier value.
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
  // The fields are set before the thread exists, so Run sees them without a lock.
  Attach(contents, queue, surveyId, type);
  return CreateThread();
}

bool CUIThread::IsUserCmd(int type) {
  const bool user = CSvyHelper::IsUserCmd(static_cast<eSvyType>(type));
  WriteLog(kLogNormal, "CUIThread::IsUserCmd", "[info] eSvyType [%d], IsUserCmd [%d]", type,
           user ? 1 : 0);
  return user;
}

void CUIThread::SetCurrent(bool showing, const std::string& surveyId) {
  // Read by ActivateIfShowing on the main thread, hence the lock.
  platform::MutexLock lock(&currentMutex_);
  showing_ = showing;
  m_strCurSvyId = surveyId;
}

void CUIThread::SetCurrentWindow(CSurveyWindow* window) {
  // Cleared under the same lock before the window is destroyed, so ActivateIfShowing never reaches
  // a freed window.
  platform::MutexLock lock(&currentMutex_);
  m_pDlg = window;
}

void CUIThread::WriteContents() {
  if (m_pContents) m_pContents->WriteContentsDat();
}

// ---- choosing the next survey ----

bool CUIThread::GetShowSurvey(std::string* id, int* kind) {
  // Single-id mode returns the id once with kind 2. Queue mode picks the unshown item with the
  // earliest periodEnd, marks it shown and returns kind 1. For example, unshown A (periodEnd 100,
  // pending), B (50, expired) and C (200, pending) give B, one expired entry under B's master id,
  // counter 2 and ToBeCount 1.
  constexpr char kRoutine[] = "CUIThread::GetShowSurvey";
  id->clear();
  *kind = 0;
  // Rebuilt on each call, so the expired list reflects only the latest scan of the queue.
  m_mapExpired.clear();
  if (!m_pNextDlg) {
    if (m_strSvyId.empty()) return false;
    *id = std::move(m_strSvyId);
    // A moved-from string has an unspecified value; clearing it makes the next call return false.
    m_strSvyId.clear();
    *kind = 2;
    return true;
  }
  platform::MutexLock lock(&m_pNextDlg->lock);
  const std::string* best = nullptr;
  NextDlgItem* bestItem = nullptr;
  int counter = 0;
  for (auto& [surveyId, item] : m_pNextDlg->items) {
    if (item->shown != 0) continue;
    // On equal periodEnd the item the loop met first stays chosen.
    if (!bestItem || item->periodEnd < bestItem->periodEnd) {
      best = &surveyId;
      bestItem = item.get();
    }
    std::string masterId, title;
    switch (ClassifyQueued(surveyId, &masterId, &title)) {
      case QueuedSurvey::kExpired: {
        // Expired surveys are grouped by master id: the first title met is kept and the count
        // rises for each further one.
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
    m_pNextDlg->ToBeCount = counter - 1;
    WriteLog(kLogNormal, kTag, "[%s] ToBeCount(3) = %d", kRoutine, m_pNextDlg->ToBeCount);
    return true;
  }
  // No unshown item is left, so nothing remains to be counted.
  m_pNextDlg->ToBeCount = 0;
  WriteLog(kLogNormal, kTag, "[%s] ToBeCount(2) = %d", kRoutine, m_pNextDlg->ToBeCount);
  return false;
}

// Takes the queue lock, so a caller must not hold it. Without a queue or a store the count is
// zero.
int CUIThread::CountPendingSurveys() {
  if (!m_pNextDlg || !m_pContents) return 0;
  platform::MutexLock lock(&m_pNextDlg->lock);
  int pending = 0;
  for (const auto& [surveyId, item] : m_pNextDlg->items) {
    if (item->shown == 0 && ClassifyQueued(surveyId) == QueuedSurvey::kPending) ++pending;
  }
  return pending;
}

CUIThread::QueuedSurvey CUIThread::ClassifyQueued(const std::string& id, std::string* masterId,
                                                  std::string* title) {
  // The agent's skip test runs before the expiry test, so a skipped survey never enters the
  // expired list even when it has expired.
  if (!m_pContents) return QueuedSurvey::kMissing;
  const std::optional<CSurvey> survey = m_pContents->GetSurvey(id);
  if (!survey) return QueuedSurvey::kMissing;
  // The agent does not offer a survey that is confirmed and may be retaken (the user retakes it
  // from the history), nor one that is not to pop up.
  if (m_eSvyType == SVY_TYPE_SHOW_AGENT &&
      ((survey->GetRetakeSurvey() == 1 && survey->GetStatus() == kStatusConfirmed) ||
       survey->GetPopupSurvey() == 0)) {
    return QueuedSurvey::kSkipped;
  }
  if (!survey->IsExpireSurvey()) return QueuedSurvey::kPending;
  if (masterId) *masterId = survey->GetSurveyMasterId();
  if (title) *title = survey->GetTitle();
  return QueuedSurvey::kExpired;
}

// One line per master id with a positive count, each ending in a newline. The title limit is 0
// when there is no UI.
std::string CUIThread::BuildExpiredListText() const {
  const int limit = ui_ ? ui_->GetTitleLimit() : 0;
  std::string text;
  for (const auto& [masterId, entry] : m_mapExpired) {
    const auto& [title, count] = entry;
    if (count <= 0) continue;
    text += ExpiredListLine(title, count, limit);
    text += "\n";
  }
  return text;
}

std::string CUIThread::ExpiredListLine(const std::string& title, int count, int titleLimit) {
  // A negative limit counts as 0. The ellipsis is added only when the cut text is shorter than the
  // title.
  std::string shown(platform::CutCodePoints(title, static_cast<size_t>(std::max(titleLimit, 0))));
  if (shown.size() < title.size()) shown += "\u2026";  // …
  return FormatResourceText(platform::CLangResource::Instance().LoadString(kExpiredLineFormatId),
                            count, shown);
}

// ---- the server, the history ----

void CUIThread::GetServerLocalDiffTime(const std::string& surveyId) {
  // A confirmed survey that may be retaken is not reported again. Otherwise the server's answer is
  // stored on the record, and the server-local time difference is saved only when the send
  // returned 1.
  constexpr char kRoutine[] = "CUIThread::GetServerLocalDiffTime";
  if (!m_pContents) return;
  const std::optional<CSurvey> record = m_pContents->GetSurvey(surveyId);
  if (!record) return;
  const std::string& id = record->GetSurveyId();
  WriteLog(kLogNormal, kTag,
           "[%s] %s - GetSvyRetakeSurvey [%d] , GetStatus [%d] , GetServerStatus [%d]", kRoutine,
           id.c_str(), record->GetRetakeSurvey(), record->GetStatus(), record->GetServerStatus());
  const bool needSend =
      !(record->GetRetakeSurvey() == 1 && record->GetStatus() == kStatusConfirmed);
  WriteLog(kLogNormal, kTag, "[%s] bNeedSend [%d]", kRoutine, needSend ? 1 : 0);
  if (!needSend) return;
  int32_t difference = 0;
  const int result = CSvyNet().SendShowSurvey(id.c_str(), &difference);
  m_pContents->Update(id, [result](CSurvey& survey) { survey.SetSendServerShow(result); });
  if (result == 1) CTimeSyncHelper::SaveTimeDifference(difference);
}

// Runs on the async task started by the window's pageShown callback. A failed database update is
// only logged.
void CUIThread::ReportShown(const std::string& surveyId) {
  constexpr char kRoutine[] = "CUIThread::Run";
  GetServerLocalDiffTime(surveyId);
  if (CKRTDBMgmt::GetInstance()->UpdateSvyRunUITime({surveyId}) != 0) {
    WriteLog(kLogNormal, kRoutine, "[error] Fail to UpdateSvyRunUITime,  uuid:[%s]",
             surveyId.c_str());
  } else {
    WriteLog(kLogNormal, kRoutine, "[Info] UpdateSvyRunUITime Success, uuid:[%s]",
             surveyId.c_str());
  }
}

// The history row is, in order: id, title, status, the server status (empty for a temp save),
// start, end, the retake flag as "1" or "0", the action and the corrected current time. The method
// returns false only for a null dialog; a failed database write is only logged.
bool CUIThread::SetDBSurveyResultInfo(const SurveyDialog* dialog, const CSurvey& record) {
  constexpr char kRoutine[] = "CUIThread::SetDBSurveyResultInfo";
  if (!dialog) return false;
  const std::string& title = record.GetTitle();
  const int status = record.GetStatus();
  const int serverStatus = record.GetServerStatus();
  const int retake = record.GetRetakeSurvey();
  const int answerType = dialog->action;
  WriteLog(kLogNormal, kRoutine, "[info] title: %s,  %d, %d, %d, %d", title.c_str(), status,
           serverStatus, answerType, retake);
  std::vector<std::string> params = {record.GetSurveyId(), title, std::to_string(status)};
  if (answerType == ACTION_TEMP_SAVE) {
    params.emplace_back();
  } else {
    // An unknown action is logged and then recorded like a submit, with its server status.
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
  // Each right answer counts toward scored and maximum whether or not it was answered. A posted
  // field matches when its form-encoded value, with '+' turned into spaces, equals the example
  // text ignoring case. For example, answers worth 5 and 3 with only the first right give score 5,
  // maximum 8, right 1 and scored 2.
  std::map<std::string, std::string> fields;
  CSvyAnswer::ParseFormFields(postedText, &fields);
  PostedScore result;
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

bool CUIThread::ConfirmOrTempSaveSurvey(const SurveyDialog* dialog, CSvyContents* contents,
                                        const std::string& id) {
  // Returns whether the user's answers were kept and, for a submit, could go out. Null or empty
  // input returns true and does nothing.
  constexpr char kRoutine[] = "CUIThread::ConfirmOrTempSaveSurvey";
  if (!dialog || !contents || id.empty()) return true;
  std::optional<CSurvey> record = contents->GetSurvey(id);
  if (!record) {
    // Taken out of the index while its window was open (an expiry sweep): nothing to keep.
    WriteLog(kLogNormal, kTag, "[%s] [Error] %s is no longer in the index; nothing kept", kRoutine,
             id.c_str());
    // A temp save of a survey that is gone loses nothing, while a submit that cannot be kept is
    // reported.
    return dialog->action != ACTION_SUBMIT;
  }
  const std::string temp = platform::GetDataPath(platform::kPathTemp);
  const bool submit = dialog->action == ACTION_SUBMIT;
  bool stored = true;
  CSvyAnswer answer(dialog->spec.htmlPath, temp.empty() ? "" : temp + "/", dialog->postData,
                    record->GetSourceContent());
  bool saved = true;
  if (answer.ApplyAnswers()) {
    // Set and written in one step: a reload of the store's files on another thread (a command's
    // ReadContentsDat) would otherwise put the old temp save back between the two. A store that
    // other processes keep busy is tried again for a few seconds; answers that still cannot be
    // written are reported, never dropped in silence, and a submit without its temp save on disk
    // is not sent (the check command could not resend it).
    constexpr int kTempSaveAttempts = 5;
    saved = false;
    for (int attempt = 0; attempt < kTempSaveAttempts && !saved; ++attempt) {
      saved = contents->WriteXmlTempContent(id, answer.GetDocumentText()) == 1;
    }
    if (!saved) {
      WriteLog(kLogNormal, kTag, "[%s] [Error] the answers of %s cannot be written; not kept",
               kRoutine, id.c_str());
      stored = false;
    }
  }
  int result = 0;
  // A submit is sent only when its temp save is on disk and the survey's answers were never sent
  // or the survey may be retaken.
  bool send =
      saved && submit && (record->GetSendServerAnswer() == 0 || record->GetRetakeSurvey() == 1);
  // One process sends a survey's answers at a time: a check run's send of this survey in flight
  // ends within the server's time-outs.
  std::unique_ptr<platform::NamedMutexGuard> sendLock;
  if (send) {
    // Waits up to 60 seconds. The guard is held until after the outcome is written to the index
    // below.
    sendLock = CSvyContents::TakeSendLock(id, std::chrono::seconds(60));
    if (!sendLock) {
      WriteLog(kLogNormal, kTag, "[%s] [Error] another process keeps sending %s; not sent",
               kRoutine, id.c_str());
      stored = false;
      send = false;
    }
  }
  if (send) {
    // A new submission: submitted, with its data id, is on disk before it goes out, so whatever
    // happens next the check command finds it and resends it under the same id.
    const std::string dataUuid = MakeDataUuid(true);
    int statusBefore = kStatusNotAnswered;
    std::string uuidBefore;
    contents->Update(id, [&](CSurvey& survey) {
      statusBefore = survey.GetStatus();
      uuidBefore = survey.GetDataUuid();
      survey.SetStatus(kStatusSubmitted);
      survey.SetDataUuid(dataUuid);
    });
    // An empty data id counts as a failure. The in-memory record is then put back, so the index
    // never claims a submission that is not on disk.
    if (dataUuid.empty() || contents->WriteContentsDat() != 1) {
      WriteLog(kLogNormal, kTag, "[%s] [Error] the submission of %s cannot be stored; not sent",
               kRoutine, id.c_str());
      stored = false;
      contents->Update(id, [&](CSurvey& survey) {
        survey.SetStatus(statusBefore);
        survey.SetDataUuid(uuidBefore);
      });
    } else {
      // The total score is sent as an unsigned 32-bit value.
      result = CSvyNet().SendSurveyResult(id.c_str(), static_cast<uint32_t>(answer.GetTotalScore()),
                                          &answer.GetAnswerRecords(), dataUuid.c_str());
      contents->Update(id, [result](CSurvey& survey) {
        survey.SetSendServerAnswer(result);
        if (result == 1) survey.SetServerStatus(kServerStatusReported);
      });
    }
  }
  // Only a send accepted with 1 is confirmed, and only once its answer document has been copied
  // into the answer folder.
  if (result == 1) {
    const std::string answerFolder = platform::GetDataPath(platform::kPathAnswer);
    const std::string target = platform::GetDataPath(platform::kPathAnswer, id + ".dat");
    platform::CreateDirectoryTree(answerFolder);
    platform::CreateDirectoryTree(temp);
    const std::string& from = answer.GetDocumentFilePath();
    // Cleared so that a stale errno is never reported. A copy that fails without setting errno is
    // logged as EIO.
    errno = 0;
    if (!target.empty() && platform::CopyFileAtomic(from, target)) {
      contents->Update(id, [&target](CSurvey& survey) {
        survey.SetStatus(kStatusConfirmed);
        survey.SetAnswerFile(target);
        survey.SetDataUuid("");
      });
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
  // The history gets the status after this step; if the survey has left the index, the copy read
  // at the start is used.
  if (std::optional<CSurvey> now = contents->GetSurvey(id)) record = std::move(now);
  SetDBSurveyResultInfo(dialog, *record);
  return stored;
}

MessageBoxSpec CUIThread::ResultBoxFor(const SurveyDialog& dialog) const {
  // Box type by flags: score and retake give 9, score only 7, retake only 8, neither 1. Only 9 and
  // 7 carry the posted score.
  MessageBoxSpec box;
  if (dialog.spec.showScore && dialog.spec.retake) {
    box.type = 9;
  } else if (dialog.spec.showScore) {
    box.type = 7;
  } else if (dialog.spec.retake) {
    box.type = 8;
  } else {
    box.type = 1;
  }
  if (box.type == 9 || box.type == 7) {
    const PostedScore score = ScorePostedAnswers(dialog.rightAnswers, dialog.postData);
    box.withScore = true;
    box.score = score.score;
    box.maximum = score.maximum;
    box.right = score.right;
    box.scored = score.scored;
  }
  return box;
}

bool CUIThread::DisplaySurveyDialog(SurveyDialog* dialog, const std::string& surveyId, int type) {
  // Returns true only when a stored submit's result box returns button 1; Run takes that as a
  // retake of the same survey.
  constexpr char kRoutine[] = "CUIThread::DisplaySurveyDialog";
  const std::optional<CSurvey> shown =
      m_pContents ? m_pContents->GetSurvey(surveyId) : std::nullopt;
  if (!dialog || !shown || !ui_) {
    WriteLog(kLogNormal, kRoutine, "Fail to display the survey dialog");
    if (!surveyId.empty()) {
      WriteLog(kLogNormal, kRoutine, "Fail to display the survey dialog (survey id = %s)",
               surveyId.c_str());
    }
    return false;
  }
  WriteLog(kLogNormal, kRoutine, "Intro");
  WriteLog(kLogDetail, kRoutine, "COM: nothing to initialise on Linux");
  std::string source;
  // The right answers come from the survey's source file; if it cannot be read, the list keeps
  // whatever it held.
  if (m_pContents->ReadStoreFile(shown->GetSourceFile(), 1, &source)) {
    CSvyAnswer questions("", "", "", source);
    dialog->rightAnswers.clear();
    questions.GetRightAnswers(&dialog->rightAnswers);
  }
  {
    // The window lives only in this block. It is forgotten as current before the block ends, under
    // the lock that ActivateIfShowing takes.
    std::unique_ptr<CSurveyWindow> window = ui_->CreateSurveyWindow(dialog->spec);
    SetCurrentWindow(window.get());
    const SurveyWindowOutcome outcome = window->DoModal();
    SetCurrentWindow(nullptr);
    dialog->action = outcome.action;
    dialog->postData = outcome.postData;
    WriteLog(kLogNormal, kRoutine, "DoModal Result (%d)", outcome.modalResult);
  }
  // Waits for the shown report before anything is saved; get() also rethrows any exception it
  // raised. The future is not valid when the page never signalled that it was shown.
  if (shownReport_.valid()) shownReport_.get();
  // The page holds the user's answers: it goes with its window.
  platform::RemoveFile(dialog->spec.htmlPath);

  int buttonResult = 0;
  // Submits from the history detail view are neither saved nor sent.
  if (dialog->action == ACTION_SUBMIT && type != SVY_TYPE_SHOW_HIST_DETAIL) {
    // A survey that an expiry sweep took out of the index while the window was open has expired.
    const std::optional<CSurvey> now = m_pContents->GetSurvey(surveyId);
    // Expiry is checked again here because the window may have stayed open past the end of the
    // period.
    if (!now || now->IsExpireSurvey()) {
      MessageBoxSpec box;
      box.type = 4;
      ui_->ShowMessageBox(box);
      // The history gets the expired state even when the survey is gone from the index, from the
      // copy read before the window opened.
      CSurvey expired = now ? *now : *shown;
      const auto markExpired = [](CSurvey& survey) {
        survey.SetStatus(kStatusNotAnswered);
        survey.SetServerStatus(kServerStatusExpired);
      };
      markExpired(expired);
      m_pContents->Update(surveyId, markExpired);
      SetDBSurveyResultInfo(dialog, expired);
      WriteContents();
      WriteLog(kLogNormal, kRoutine, "Expire survey (%s)", surveyId.c_str());
    } else {
      MessageBoxSpec box = ResultBoxFor(*dialog);
      WriteLog(kLogNormal, kRoutine, "[info] Update db and Send to server");
      const bool stored = ConfirmOrTempSaveSurvey(dialog, m_pContents, surveyId);
      WriteContents();
      // The user learns that the answers were neither kept nor sent.
      if (!stored) box.type = 11;
      WriteLog(kLogNormal, kRoutine, "[info] Show messagebox");
      buttonResult = ui_->ShowMessageBox(box).buttonResult;
    }
  }
  if (dialog->action == ACTION_TEMP_SAVE) {
    const bool stored = ConfirmOrTempSaveSurvey(dialog, m_pContents, surveyId);
    WriteContents();
    // The user learns that the answers were not kept.
    if (!stored) {
      MessageBoxSpec box;
      box.type = 11;
      ui_->ShowMessageBox(box);
    }
  }
  // After each dialog, expired agent surveys are swept and the history window is asked to refresh.
  if (frame_) frame_->CheckAllExpireSurveyAndDelete(SVY_TYPE_SHOW_AGENT, {});
  CCheckSurveyList().SendPipeRefreshSurveyHistUI();
  return buttonResult == 1;
}

// ---- the thread ----

SurveyWindowSpec CUIThread::WindowSpecFor(const CSurvey& survey, int type,
                                          const std::string& htmlPath) {
  // Close button and top-most come from the survey, but a user command always shows the close
  // button and never stays on top. The history detail view shows no score and offers no retake,
  // while the history retake view always offers one.
  constexpr char kRoutine[] = "CUIThread::Run";
  SurveyWindowSpec spec;
  spec.htmlPath = htmlPath;
  spec.title = survey.GetTitle();
  spec.showCloseButton = survey.GetCloseBtn() == 1;
  spec.showTopMost = survey.GetTopMost() == 1;
  if (type == SVY_TYPE_SHOW_HIST_DETAIL) {
    spec.showScore = false;
    spec.retake = false;
  } else if (type == SVY_TYPE_SHOW_HIST_RETAKE) {
    spec.showScore = survey.GetShowScore() == 1;
    spec.retake = true;
  } else {
    spec.showScore = survey.GetShowScore() == 1;
    spec.retake = survey.GetRetakeSurvey() == 1;
  }
  WriteLog(kLogNormal, kTag, "[%s] survey id = %s / bShowCloseButton = %d / bShowTopMost = %d)",
           kRoutine, survey.GetSurveyId().c_str(), spec.showCloseButton ? 1 : 0,
           spec.showTopMost ? 1 : 0);
  if (frame_ && IsUserCmd(frame_->GetFirstCmdType())) {
    spec.showCloseButton = true;
    spec.showTopMost = false;
  }
  spec.svyType = type;
  // "Shown" goes to the server, and into the history, once the user can see the page: the
  // report runs beside the window, and the dialog's outcome waits for it.
  if (type != SVY_TYPE_SHOW_HIST_DETAIL) {
    // The id is copied into the callback, so it stays valid after the record is gone.
    spec.pageShown = [this, id = survey.GetSurveyId()] {
      // If the callback runs again, the earlier future is replaced, and its destructor waits for
      // that task to end.
      shownReport_ = std::async(std::launch::async, [this, id] { ReportShown(id); });
    };
  }
  return spec;
}

CUIThread::PassEnd CUIThread::ExpiredPass(const std::string& id, int type, bool* expiredShown) {
  // The expired list is shown at most once per Run, and never for the inspect type or without a
  // UI. The survey's status is reset in every case.
  if (type != SVY_TYPE_SHOW_BY_INSPECT && !*expiredShown && ui_) {
    MessageBoxSpec box;
    box.type = 3;
    box.text = BuildExpiredListText();
    box.lineCount = static_cast<int>(m_mapExpired.size());
    ui_->ShowMessageBox(box);
    *expiredShown = true;
  }
  m_pContents->Update(id, [](CSurvey& survey) { survey.SetStatus(kStatusNotAnswered); });
  WriteContents();
  // Once the list has been shown, including on an earlier call, the pass ends as skipped and
  // FinishPass gives no pending prompt. Without the list it ends as done.
  return *expiredShown ? PassEnd::kSkipped : PassEnd::kDone;
}

CUIThread::PassEnd CUIThread::RunPass(const std::string& id, int kind, int type,
                                      bool* expiredShown) {
  constexpr char kRoutine[] = "CUIThread::Run";
  WriteLog(kLogNormal, kTag, "[%s] Run UI Thread = %s | SvyType = %d | Handle = 0x%08x", kRoutine,
           id.c_str(), kind, static_cast<unsigned>(::gettid()));
  // kDropped makes Run move on without FinishPass: a closed frame, a missing survey or a page that
  // cannot be built.
  if (!frame_ || !frame_->IsWindow()) return PassEnd::kDropped;
  if (id.empty() || !m_pContents) return PassEnd::kDropped;
  SetCurrent(true, id);
  const std::optional<CSurvey> record = m_pContents->GetSurvey(id);
  if (!record) return PassEnd::kDropped;

  const int status = record->GetStatus();
  // The agent's skip comes before the handled test, so a confirmed agent survey is skipped rather
  // than dropped.
  if (type == SVY_TYPE_SHOW_AGENT &&
      (status == kStatusConfirmed || record->GetPopupSurvey() == 0)) {
    return PassEnd::kSkipped;
  }
  // A survey already handled that may not be retaken is dropped, except in the history detail
  // view.
  if (type != SVY_TYPE_SHOW_HIST_DETAIL && status != kStatusNotAnswered &&
      record->GetRetakeSurvey() == 0) {
    WriteLog(kLogNormal, kTag, "[%s] Next process survey id = %s | status = %d", kRoutine,
             id.c_str(), status);
    return PassEnd::kDropped;
  }
  if (!IsHistoryDisplay(type) && record->IsExpireSurvey()) {
    return ExpiredPass(id, type, expiredShown);
  }

  SurveyDialog dialog;
  std::string path;
  if (!CreateSurveyHtml(&*record, &path, type)) {
    WriteLog(kLogNormal, kTag, "[%s] Fail to create HTML (survey id = %s)", kRoutine, id.c_str());
    WriteContents();
    return PassEnd::kDropped;
  }
  dialog.spec = WindowSpecFor(*record, type, path);
  return DisplaySurveyDialog(&dialog, id, type) ? PassEnd::kRetake : PassEnd::kDone;
}

bool CUIThread::FinishPass(PassEnd end, const std::string& id, int kind) {
  // Run reaches this only with kDone or kSkipped. It returns false only when the user declines the
  // prompt listing the pending surveys, which ends Run.
  if (end == PassEnd::kDone) {
    const int pending = CountPendingSurveys();
    if (kind == 1 && pending != 0 && ui_) {
      MessageBoxSpec box;
      box.type = 2;
      box.number = pending;
      if (ui_->ShowMessageBox(box).modalResult != IDOK) return false;
    }
  } else if (const std::optional<CSurvey> record = m_pContents->GetSurvey(id);
             record && record->IsExpireSurvey()) {
    // A skipped survey that has expired is set back to not answered.
    m_pContents->Update(id, [](CSurvey& survey) { survey.SetStatus(kStatusNotAnswered); });
  }
  WriteContents();
  return true;
}

// The loop ends when no survey is left, when the application is quitting, or when the user
// declines to go on. A retake repeats the same id at once as a user display; the next survey goes
// back to the thread's own type.
uint32_t CUIThread::Run() {
  std::string id;
  int kind = 0;
  bool expiredShown = false;
  bool have = GetShowSurvey(&id, &kind);
  int type = m_eSvyType;
  while (have && !app::IsQuitting()) {
    const PassEnd end = RunPass(id, kind, type, &expiredShown);
    if (end == PassEnd::kRetake) {
      // The same survey again, at once, as a user display.
      WriteContents();
      SetCurrent(false, id);
      type = SVY_TYPE_SHOW_USER;
      continue;
    }
    const bool goOn = end == PassEnd::kDropped || FinishPass(end, id, kind);
    SetCurrent(false, "");
    if (!goOn) break;
    type = m_eSvyType;
    have = GetShowSurvey(&id, &kind);
  }
  SetCurrent(false, "");
  AnnounceEnd();
  // Posted last, so the frame learns that the thread has ended only after the current survey has
  // been cleared.
  if (frame_) frame_->PostMessage(UM_MSG_CLEAR_THREAD, 0, 0);
  return 0;
}

bool CUIThread::ActivateIfShowing(const std::string& id) {
  platform::MutexLock lock(&currentMutex_);
  // The id is compared ignoring case. False means another survey, or none, is showing.
  if (!showing_ || !platform::EqualsIgnoreCase(id, m_strCurSvyId)) return false;
  // The main thread is the GTK thread: the window cannot end while this holds currentMutex_,
  // since the survey thread forgets it under that lock before it is destroyed.
  if (m_pDlg) m_pDlg->Activate();
  return true;
}

bool CUIThread::CreateSurveyHtml(const CSurvey* survey, std::string* htmlPath, int svyType) {
  if (!survey || !htmlPath) return false;
  const int64_t now = GetCorrectedNow();
  const int64_t end = survey->GetEndTime();
  // A temp save, when the survey has one, is shown instead of the source, so the user sees earlier
  // answers.
  std::string document =
      survey->GetTempFile().empty() ? survey->GetSourceContent() : survey->GetTempContent();
  const std::string& surveyId = survey->GetSurveyId();

  const std::string fileName = surveyId + ".html";
  const std::string path = platform::GetDataPath(platform::kPathHtml, fileName);
  // Without the install folder nothing is put in front of the name.
  if (path.size() <= fileName.size()) return false;
  *htmlPath = path;

  const std::string installFolder = platform::GetDataPath(platform::kPathInstall, "");
  std::unique_ptr<platform::LoadedLibrary> library = platform::LoadCheckedLibrary(
      platform::JoinPath(installFolder, kContentsConverterLibrary), installFolder);
  if (!library) return false;

  // The remaining days are written into the document for every type except the history detail
  // view.
  if (svyType != SVY_TYPE_SHOW_HIST_DETAIL) CSvyAnswer::SetRemainDayToXml(&document, now, end);
  platform::CreateDirectoryTree(platform::DirName(path));
  auto* convert = library->Find<SvyContentsDataToHtmlFunc>(kSvyContentsDataToHtmlSymbol);
  if (!convert) return false;
  // True only when the converter returns nonzero. The page is written to the HTML folder under the
  // survey's id.
  return convert(document.data(), static_cast<uint32_t>(document.size()), 0, path.c_str(), 0, 1,
                 svyType) != 0;
}
