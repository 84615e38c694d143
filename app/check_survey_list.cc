/*
 * Runs one expiry pass over the enciphered survey schedule. CheckExpireSurveyAndDelete first gets
 * the server's time through timeSync_ and only then takes the file's writers' mutex. Under that
 * mutex it reads the file with ReadSurveySchedule, which deciphers the file and hands the text to
 * ParseSurveySchedule, then cuts ended entries with DropExpired and rewrites the file through
 * WriteSurveyScheduleData and MakeSurveyScheduleText. The list that results stays in schedule_ and
 * feeds MakeExportValues and the export settings, but only after a successful read. The attribute
 * tables below drive both reading and writing, and SendPipeRefreshSurveyHistUI stands apart,
 * sending a single pipe message.
 */
#include "app/check_survey_list.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <span>

#include "app/krt_pipe_client.h"
#include "net/krt_server_data_manager.h"
#include "platform/krt_helper.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "store/encrypt_file.h"
#include "store/xml_doc.h"

namespace {

using platform::kScheduleFileName;
constexpr int kScheduleFolderKind = 14;
constexpr char kVersion[] = "1.0.0.1";

// The same tables serve ReadAttributes and WriteAttributes, so a name added to one of them is both
// read from and written to its element (survey, period or show).
constexpr const char* kSurveyAttributes[] = {"survey_id", "hash", "survey_master_id"};
constexpr const char* kPeriodAttributes[] = {"start", "end"};
constexpr const char* kShowAttributes[] = {"on_login",      "repeat",      "repeat_interval",
                                           "close_btn",     "topmost",     "show_score",
                                           "retake_survey", "popup_survey"};
// Checked only after the defaults are filled in, so show_score, retake_survey and popup_survey can
// never make an entry fail; "title" comes from the title element's text, not from an attribute.
constexpr const char* kRequired[] = {"survey_id", "hash",   "start",           "end",
                                     "on_login",  "repeat", "repeat_interval", "close_btn",
                                     "topmost",   "title"};

// Copies the attributes of `element` that are present into `entry`.
void ReadAttributes(const CXmlDoc& doc, const XmlElement* element,
                    std::span<const char* const> names, SurveyScheduleEntry* entry) {
  // A missing period or show element adds nothing, so its required keys stay absent and the
  // kRequired check in ParseSurveySchedule stops the reading at this entry.
  if (!element) return;
  for (const char* name : names) {
    // Only present attributes are copied. Absence stays a missing key rather than an empty value,
    // which the kRequired check relies on; a present but empty attribute is stored as "".
    if (doc.HasAttribute(element, name)) {
      entry->insert_or_assign(name, std::string(doc.AttributeView(element, name)));
    }
  }
}

// Writes only the keys the entry holds, so an absent key is left out of the file rather than
// written empty; the caller creates the element even when no key is written.
void WriteAttributes(CXmlDoc* doc, XmlElement* element, std::span<const char* const> names,
                     const SurveyScheduleEntry& entry) {
  for (const char* name : names) {
    if (const auto value = entry.find(name); value != entry.end()) {
      doc->SetAttribute(element, name, value->second);
    }
  }
}

// Returns a copy. An absent key and an empty value give the same result, which the title and
// popup_survey handling rely on.
std::string ValueOrEmpty(const SurveyScheduleEntry& entry, std::string_view key) {
  const auto value = entry.find(key);
  return value == entry.end() ? std::string() : value->second;
}

}  // namespace

// Builds the default server client; the second constructor lets tests hand one in.
CCheckSurveyList::CCheckSurveyList()
    : CCheckSurveyList(std::make_unique<CKRTServerDataManager>(0)) {}

// manager_ is declared before timeSync_, so it already holds the pointer when timeSync_ is built
// from manager_.get().
CCheckSurveyList::CCheckSurveyList(std::unique_ptr<CKRTServerDataManager> manager)
    : manager_(std::move(manager)), timeSync_(manager_.get()) {}

CCheckSurveyList::~CCheckSurveyList() = default;

// The path is asked for on every call. An empty result makes reading report an empty schedule and
// makes writing fail.
std::string CCheckSurveyList::ScheduleFilePath() {
  return platform::CKRTHelper_Import().GetPath(kScheduleFolderKind, kScheduleFileName);
}

CCheckSurveyList::ReadResult CCheckSurveyList::ReadSurveySchedule(SurveyScheduleList* schedule) {
  constexpr char kTag[] = "CCheckSurveyList::ReadSurveySchedule";
  // Cleared first, so on every return, kUnreadable included, the caller sees no stale entries.
  schedule->clear();
  const std::string path = ScheduleFilePath();
  // No path counts as a missing file: an empty schedule that reads successfully.
  if (path.empty()) return ReadResult::kRead;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // A file that does not exist yet is an empty schedule, so the pass writes a file with no
    // entries and empties the exports. Any other stat failure, such as missing permission, counts
    // as unreadable, so the file is not overwritten.
    if (errno == ENOENT) return ReadResult::kRead;
    WriteLog(kLogNormal, kTag, "[error] cannot look at %s: %s", path.c_str(), std::strerror(errno));
    return ReadResult::kUnreadable;
  }
  // A zero-byte regular file is taken as empty rather than handed to the decipherer, where it
  // would fail and count as unreadable.
  if (S_ISREG(st.st_mode) && st.st_size == 0) return ReadResult::kRead;
  CEncryptFile file;
  file.SetFile(path);
  std::string text;
  // A decipher failure is not logged here; CheckExpireSurveyAndDelete logs that the file cannot be
  // read.
  if (!file.Read(&text, 1)) return ReadResult::kUnreadable;
  if (!ParseSurveySchedule(text, schedule)) {
    WriteLog(kLogNormal, kTag, "[error] %s is not a schedule document", path.c_str());
    return ReadResult::kUnreadable;
  }
  return ReadResult::kRead;
}

// Because the only false returns come before any entry is pushed, false always leaves the list
// empty.
bool CCheckSurveyList::ParseSurveySchedule(std::string_view text, SurveyScheduleList* schedule) {
  schedule->clear();
  CXmlDoc doc;
  if (!doc.LoadFromText(text)) return false;
  // The root must be ZDL. Another root, or text that is not XML, yields false, which
  // ReadSurveySchedule turns into kUnreadable.
  const XmlElement* root = doc.GetElementByPath("ZDL");
  if (!root) return false;
  // Only direct children named survey are visited, in document order, so connect_time and any
  // other children are ignored.
  for (const XmlElement* survey = doc.FirstChildElement(root, "survey"); survey;
       survey = doc.NextSiblingElement(survey, "survey")) {
    SurveyScheduleEntry entry;
    ReadAttributes(doc, survey, kSurveyAttributes, &entry);
    ReadAttributes(doc, doc.FirstChildElement(survey, "period"), kPeriodAttributes, &entry);
    ReadAttributes(doc, doc.FirstChildElement(survey, "show"), kShowAttributes, &entry);
    // The text is taken through the XML library, so entities arrive decoded: "Title &amp; more"
    // reads as "Title & more".
    if (const XmlElement* title = doc.FirstChildElement(survey, "title")) {
      entry.insert_or_assign("title", std::string(doc.TextView(title)));
    }
    // try_emplace fills only a missing key, so a present but empty show_score stays empty.
    // popup_survey is handled below and also replaces an empty value with "1".
    entry.try_emplace("show_score", "0");
    entry.try_emplace("retake_survey", "0");
    if (ValueOrEmpty(entry, "popup_survey").empty()) entry.insert_or_assign("popup_survey", "1");
    for (const char* key : kRequired) {
      // Returns true, not false: the entries already pushed are kept and the document still counts
      // as a schedule. For example, surveys A, B, C without a show element, and D yield A and B.
      if (!entry.contains(key)) return true;  // the rest of the file is not read
    }
    schedule->push_back(std::move(entry));
  }
  return true;
}

// Builds the whole file from nothing: the version, connect_time, then one survey element per entry
// in list order. The period, show and title elements are always emitted, and the title text is
// empty when the entry has no title.
std::string CCheckSurveyList::MakeSurveyScheduleText(const SurveyScheduleList& schedule,
                                                     const std::string& serverTime,
                                                     const std::string& clientTime,
                                                     double difference) {
  CXmlDoc doc;
  doc.CreateDocument();
  XmlElement* root = doc.CreateElementByPath("/ZDL");
  doc.SetAttribute(root, "version", kVersion);
  XmlElement* connect = doc.AddChildElement(root, "connect_time");
  doc.SetAttribute(connect, "server", serverTime);
  doc.SetAttribute(connect, "client", clientTime);
  // The difference is cut to whole seconds by CTimeSyncHelper::WholeSeconds; the tests show 2.9
  // written as diff="2".
  doc.SetAttribute(connect, "diff", std::to_string(CTimeSyncHelper::WholeSeconds(difference)));
  for (const SurveyScheduleEntry& entry : schedule) {
    XmlElement* survey = doc.AddChildElement(root, "survey");
    WriteAttributes(&doc, survey, kSurveyAttributes, entry);
    WriteAttributes(&doc, doc.AddChildElement(survey, "period"), kPeriodAttributes, entry);
    WriteAttributes(&doc, doc.AddChildElement(survey, "show"), kShowAttributes, entry);
    doc.SetText(doc.AddChildElement(survey, "title"), ValueOrEmpty(entry, "title"));
  }
  std::string text;
  doc.ToString(&text);
  return text;
}

// Returns a new list with the survivors in their original order and leaves the input untouched.
SurveyScheduleList CCheckSurveyList::DropExpired(const SurveyScheduleList& schedule,
                                                 int64_t serverTime) {
  SurveyScheduleList open;
  for (const SurveyScheduleEntry& entry : schedule) {
    const auto end = entry.find("end");
    int64_t endTime = 0;
    // An entry with no end, or with an end that ParseTimeText rejects (one without seconds, for
    // example), is dropped along with the ended ones.
    if (end == entry.end() || !CTimeSyncHelper::ParseTimeText(end->second, &endTime)) continue;
    // Only a strictly later server time drops the entry: with the server at 12:00:00, an end of
    // 12:00:00 stays and an end of 11:59:59 goes.
    if (serverTime > endTime) continue;
    open.push_back(entry);
  }
  return open;
}

void CCheckSurveyList::MakeExportValues(const SurveyScheduleList& schedule, std::string* surveyIds,
                                        std::string* surveyTitles) {
  // Both outputs are cleared first, so an empty schedule exports two empty strings instead of
  // leaving old text.
  surveyIds->clear();
  surveyTitles->clear();
  for (const SurveyScheduleEntry& entry : schedule) {
    // A missing id or title adds an empty field but keeps its separators: an entry with only a
    // title adds "|" to the ids and "^title|" to the titles.
    const std::string id = ValueOrEmpty(entry, "survey_id");
    *surveyIds += id + "|";
    *surveyTitles += id + "^" + ValueOrEmpty(entry, "title") + "|";
  }
}

// The text is built and logged before the path is checked, so the log line appears even when there
// is no path to write to.
bool CCheckSurveyList::WriteSurveyScheduleData(const SurveyScheduleList& schedule,
                                               const std::string& serverTime,
                                               const std::string& clientTime, double difference) {
  const std::string text = MakeSurveyScheduleText(schedule, serverTime, clientTime, difference);
  WriteLog(kLogNormal, "CCheckSurveyList::WriteSurveyScheduleData",
           "[info] ServerTime [%s], LocalTime [%s], diff[%s]", serverTime.c_str(),
           clientTime.c_str(), std::to_string(CTimeSyncHelper::WholeSeconds(difference)).c_str());
  const std::string path = ScheduleFilePath();
  if (path.empty()) return false;
  CEncryptFile file;
  file.SetFile(path);
  // Success means WriteLocked returned exactly 1; any other value is reported as false.
  return file.WriteLocked(text, 1) == 1;
}

bool CCheckSurveyList::CheckExpireSurveyAndDelete() {
  constexpr char kTag[] = "CCheckSurveyList::CheckExpireSurveyAndDelete";
  WriteLog(kLogNormal, kTag, "[info] ============ Start ===============");
  // The server's time first, with no lock held: the call may last the server's time-outs.
  CTimeSyncHelper::TimeInfo time;
  // A non-zero result ends the pass before the file, the exports or the stored difference are
  // touched.
  if (const int result = timeSync_.GetTimeInfo(&time); result != 0) {
    WriteLog(kLogNormal, kTag, "[error] GetTimeInfo Failed. error[%d]", result);
    return false;
  }

  // Then the schedule as it is now, read, cut and written under the file's writers' mutex: an
  // entry that the agent, or another pass, writes meanwhile is never lost.
  CEncryptFile file;
  file.SetFile(ScheduleFilePath());
  // Starts as kUnreadable, so a failed LockWriters skips both the export and the unreadable-file
  // log below.
  ReadResult read = ReadResult::kUnreadable;
  bool locked = false;
  // The guard lives only in this block, so the mutex is released before the export settings are
  // written.
  if (const std::unique_ptr<platform::NamedMutexGuard> writers = file.LockWriters()) {
    locked = true;
    read = ReadSurveySchedule(&schedule_);
    // The file is rewritten only after a successful read, so an unreadable file keeps its bytes.
    if (read == ReadResult::kRead) {
      schedule_ = DropExpired(schedule_, time.serverTime);
      WriteSurveyScheduleData(schedule_, time.serverText, time.clientText, time.difference);
    }
  }
  // schedule_ now holds the cut list; a missing or empty file gives an empty list and so empties
  // both export values.
  if (read == ReadResult::kRead) {
    std::string surveyIds;
    std::string surveyTitles;
    MakeExportValues(schedule_, &surveyIds, &surveyTitles);
    CIniBase* exportInfo = CKRTIni::GetInstance(INI_TYPE_EXPORT);
    exportInfo->SetProfileString("ExportInfo", "SurveyTitle", surveyTitles, nullptr);
    exportInfo->SetProfileString("ExportInfo", "SurveyID", surveyIds, nullptr);
  } else if (locked) {
    WriteLog(kLogNormal, kTag,
             "[error] the schedule file cannot be read: it and the exported list stay as they "
             "are");
  }

  // Saved on every pass that got the server's time, even when the file was unreadable or the lock
  // failed.
  CTimeSyncHelper::SaveTimeDifference(CTimeSyncHelper::WholeSeconds(time.difference));
  WriteLog(kLogNormal, kTag, "[info] ============ End ===============");
  return true;
}

int CCheckSurveyList::SendPipeRefreshSurveyHistUI() {
  std::vector<uint8_t> message = MakeLargePipeMessage(KRT_PIPE_CMD_REFRESH_SURVEY_HIST);
  int result = 0;
  // Nothing is sent, and 0 is returned, when the message cannot be stamped or the client's Init
  // does not return 1.
  if (StampPipeMessage(&message)) {
    KRTPipeClient client;
    if (client.Init(KRT_PIPE_TARGET_UI, 1) == 1) {
      // The result is the pipe's own send return value; the agent-sim test expects 1.
      result = client.SendPipe(KRT_PIPE_MSG_LARGE, message.data(), message.size());
    }
  }
  WriteLog(kLogNormal, "CCheckSurveyList::SendPipeRefreshSurveyHistUI",
           "[info] SendPipeRefreshSurveyHistUI Result (%d)", result);
  return result;
}
