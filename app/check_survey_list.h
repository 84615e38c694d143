// CCheckSurveyList: the expiry sweep of the agent's survey schedule.
//
// The agent keeps the surveys it will offer in the schedule file "svyschedule.dat" (folder kind
// 14, data/survey), enciphered. One pass asks the management server for its time, drops the
// entries whose period has ended by the server's clock, rewrites the file, exports the remaining
// ids and titles for other agent components ("ExportInfo"/"SurveyID", "SurveyTitle") and keeps
// the server-minus-local difference ("ServerTimeSync"/"difftime").
//
// The file's plaintext:
//
//   <ZDL version="1.0.0.1">
//     <connect_time server="2026-12-12 09:30:00" client="2026-12-12 09:29:58" diff="2" />
//     <survey survey_id="..." hash="..." survey_master_id="...">
//       <period start="2026-12-01 00:00:00" end="2026-12-31 23:59:59" />
//       <show on_login="1" repeat="0" repeat_interval="0" close_btn="1" topmost="1"
//             show_score="0" retake_survey="0" popup_survey="1" />
//       <title>...</title>
//     </survey>
//   </ZDL>
//
// Reading keeps the entries in file order and stops at the first "survey" that lacks a required
// value (survey_id, hash, start, end, on_login, repeat, repeat_interval, close_btn, topmost, the
// title); the entries before it are kept. A missing show_score or retake_survey reads as "0", a
// missing or empty popup_survey as "1". A file that exists but cannot be deciphered or parsed is
// never rewritten: it may be the agent's newer format, and an empty schedule over it would lose
// every entry.
//
// Passes run at once on several threads (the main thread, the pipe thread, survey threads) and in
// several processes, beside the agent's own writes: each holds the file's writers' mutex across
// its read, cut and write, and never across the server call. One object serves one pass at a
// time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/time_sync_helper.h"

class CKRTServerDataManager;

// One schedule entry: attribute name to value ("survey_id", "hash", "survey_master_id", "start",
// "end", the eight display switches, "title").
using SurveyScheduleEntry = std::map<std::string, std::string, std::less<>>;
using SurveyScheduleList = std::vector<SurveyScheduleEntry>;

class CCheckSurveyList {
 public:
  CCheckSurveyList();
  // For tests: a given server client.
  explicit CCheckSurveyList(std::unique_ptr<CKRTServerDataManager> manager);
  ~CCheckSurveyList();
  CCheckSurveyList(const CCheckSurveyList&) = delete;
  CCheckSurveyList& operator=(const CCheckSurveyList&) = delete;

  // One pass. False when the server's time could not be had; then nothing is written.
  bool CheckExpireSurveyAndDelete();

  // Tells the agent's user-interface process that the survey history changed (command 6). A
  // user-interface process that does not run makes this a no-op. The pipe's send result.
  int SendPipeRefreshSurveyHistUI();

  // Writes the schedule file; the caller holds its writers' mutex (CEncryptFile::LockWriters).
  // True when it was written.
  bool WriteSurveyScheduleData(const SurveyScheduleList& schedule, const std::string& serverTime,
                               const std::string& clientTime, double difference);

  // The parts of a pass, for the agent's tools and for tests.
  static std::string ScheduleFilePath();
  enum class ReadResult {
    kRead,        // `schedule` holds the file's entries (none for a missing or empty file)
    kUnreadable,  // the file exists but does not decipher or is not a schedule document
  };
  static ReadResult ReadSurveySchedule(SurveyScheduleList* schedule);
  // The reading rules over deciphered text. False when the text is not a schedule document.
  static bool ParseSurveySchedule(std::string_view text, SurveyScheduleList* schedule);
  static std::string MakeSurveyScheduleText(const SurveyScheduleList& schedule,
                                            const std::string& serverTime,
                                            const std::string& clientTime, double difference);
  // The entries still open at `serverTime`: an end equal to it stays, an earlier one goes, and so
  // does an entry without a readable end.
  static SurveyScheduleList DropExpired(const SurveyScheduleList& schedule, int64_t serverTime);
  // "A|B|" and "A^TA|B^TB|".
  static void MakeExportValues(const SurveyScheduleList& schedule, std::string* surveyIds,
                               std::string* surveyTitles);

 private:
  std::unique_ptr<CKRTServerDataManager> manager_;
  CTimeSyncHelper timeSync_;
  SurveyScheduleList schedule_;
};
