// CSurvey: one survey as the store knows it, and the times of the store.
//
// Times are seconds since the epoch (64-bit), made from local calendar values. Text is UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Survey status: what the user has done.
inline constexpr int kStatusNotAnswered = 0;
inline constexpr int kStatusSubmitted = 1;
inline constexpr int kStatusConfirmed = 2;
// Server status values this program sets.
inline constexpr int kServerStatusReported = 3;
inline constexpr int kServerStatusExpired = 4;

class CSurvey {
 public:
  CSurvey() = default;
  CSurvey(const CSurvey&) = default;
  CSurvey& operator=(const CSurvey&) = default;
  virtual ~CSurvey() = default;

  int GetLoaded() const { return loaded_; }
  void SetLoaded(int value) { loaded_ = value; }
  const std::string& GetSurveyId() const { return surveyId_; }
  void SetSurveyId(std::string value) { surveyId_ = std::move(value); }
  const std::string& GetTitle() const { return title_; }
  void SetTitle(std::string value) { title_ = std::move(value); }
  const std::string& GetSurveyMasterId() const { return surveyMasterId_; }
  void SetSurveyMasterId(std::string value) { surveyMasterId_ = std::move(value); }
  int GetCloseBtn() const { return closeBtn_; }
  void SetCloseBtn(int value) { closeBtn_ = value; }
  int GetPopupSurvey() const { return popupSurvey_; }
  void SetPopupSurvey(int value) { popupSurvey_ = value; }
  int GetTopMost() const { return topmost_; }
  void SetTopMost(int value) { topmost_ = value; }
  int GetShowScore() const { return showScore_; }
  void SetShowScore(int value) { showScore_ = value; }
  int GetRetakeSurvey() const { return retakeSurvey_; }
  void SetRetakeSurvey(int value) { retakeSurvey_ = value; }
  int64_t GetStartTime() const { return start_; }
  void SetStartTime(int64_t value) { start_ = value; }
  int64_t GetEndTime() const { return end_; }
  void SetEndTime(int64_t value) { end_ = value; }
  const std::string& GetHash() const { return hash_; }
  void SetHash(std::string value) { hash_ = std::move(value); }
  int GetStatus() const { return status_; }
  void SetStatus(int value) { status_ = value; }
  int GetServerStatus() const { return serverStatus_; }
  // Stamps server_status_time with the current time first when the current value is not 0.
  // Every call also takes the next number of a process-wide sequence, which tells the index's
  // merge which records this process changed since it last read or wrote the index, even within
  // one second.
  void SetServerStatus(int value);
  uint64_t GetServerStatusSequence() const { return serverStatusSequence_; }
  // The number the last SetServerStatus of any record took.
  static uint64_t LastServerStatusSequence();
  int64_t GetServerStatusTime() const { return serverStatusTime_; }
  void SetServerStatusTime(int64_t value) { serverStatusTime_ = value; }
  int GetSendServerShow() const { return sendServerShow_; }
  void SetSendServerShow(int value) { sendServerShow_ = value; }
  int GetSendServerAnswer() const { return sendServerAnswer_; }
  void SetSendServerAnswer(int value) { sendServerAnswer_ = value; }
  const std::string& GetSourceContent() const { return sourceContent_; }
  void SetSourceContent(std::string value) { sourceContent_ = std::move(value); }
  const std::string& GetTempContent() const { return tempContent_; }
  void SetTempContent(std::string value) { tempContent_ = std::move(value); }
  const std::string& GetAnswerContent() const { return answerContent_; }
  void SetAnswerContent(std::string value) { answerContent_ = std::move(value); }
  const std::string& GetSourceFile() const { return sourceFile_; }
  void SetSourceFile(std::string value) { sourceFile_ = std::move(value); }
  const std::string& GetTempFile() const { return tempFile_; }
  void SetTempFile(std::string value) { tempFile_ = std::move(value); }
  const std::string& GetAnswerFile() const { return answerFile_; }
  void SetAnswerFile(std::string value) { answerFile_ = std::move(value); }
  // The data id of the submission in flight ("" for none): every send of one submission carries
  // the same one, so the server can tell a resend from a new answer.
  const std::string& GetDataUuid() const { return dataUuid_; }
  void SetDataUuid(std::string value) { dataUuid_ = std::move(value); }

  // 1 when the server-corrected now is at or past the end of the period, else 0.
  int IsExpireSurvey() const;
  // The same against a corrected now that the caller read once for many surveys.
  int IsExpireSurveyAt(int64_t correctedNow) const { return correctedNow - end_ >= 0 ? 1 : 0; }

 private:
  int loaded_ = 0;
  std::string surveyId_;
  std::string title_;
  std::string surveyMasterId_;
  int closeBtn_ = 0;
  int popupSurvey_ = 1;
  int topmost_ = 0;
  int showScore_ = 0;
  int retakeSurvey_ = 0;
  int64_t start_ = 0;
  int64_t end_ = 0;
  std::string hash_;
  int status_ = kStatusNotAnswered;
  int serverStatus_ = 0;
  int sendServerShow_ = 0;
  int sendServerAnswer_ = 0;
  std::string sourceContent_;
  std::string tempContent_;
  std::string answerContent_;
  std::string sourceFile_;
  std::string tempFile_;
  std::string answerFile_;
  std::string dataUuid_;
  int64_t serverStatusTime_ = 0;
  uint64_t serverStatusSequence_ = 0;
};

// The longest survey id: its store files are named id + ".dat", and a replacing write names a
// temporary file id + ".dat.tmp" + 16 hex digits, which must fit a file name (255 bytes).
inline constexpr size_t kMaxSurveyIdBytes = 231;

// True when `id` can name a survey: 1 to kMaxSurveyIdBytes bytes of valid UTF-8 made of
// characters that XML 1.0 allows and that print (no control characters), not "." or "..", and
// without "/" or a backslash. Otherwise false and, when given, why not.
bool IsValidSurveyId(std::string_view id, std::string* why = nullptr);

// Reads "2021-03-01 09:00:00.000" (local time; the "." and a fraction are required, the fraction
// is dropped). 1 and the time on success, 0 otherwise.
int ParseSurveyTime(std::string_view text, int64_t* time);

// Seconds since the epoch of a local calendar time {year, month 1-12, day, hour, minute,
// second}, daylight saving as the system decides. False when it cannot be represented.
bool MakeLocalTime(const int (&fields)[6], int64_t* time);

// The server-minus-local difference of the clocks, in seconds, that the expiry sweep keeps in the
// agent settings ("ServerTimeSync"/"difftime").
int64_t GetServerTimeDifference();
// The local clock plus that difference.
int64_t GetCorrectedNow();

// The current time (seconds); one place so tests and callers agree.
int64_t CurrentTime();

// Local calendar text of a time, "%04d-%02d-%02d %02d:%02d:%02d".
std::string FormatLocalTime(int64_t time);
