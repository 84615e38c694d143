/*
 * Measures the server's clock against the local one and passes a stored difference on to the agent
 * service. GetTimeInfo asks through the borrowed manager and requires both times to have a local
 * text form. WholeSeconds makes the difference a storable integer. SaveTimeDifference writes it
 * and only then sends the pipe notice. ParseTimeText and FormatTimeText convert between times and
 * the fixed 19-character text.
 */
#include "app/time_sync_helper.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <ctime>

#include "app/krt_pipe_client.h"
#include "net/krt_server_data_manager.h"
#include "net/system_time.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "store/survey.h"

namespace {

bool ReadDigits(std::string_view text, size_t at, size_t count, int* out) {
  if (at + count > text.size()) return false;
  for (size_t i = at; i < at + count; ++i) {
    // Checking each character first keeps from_chars from accepting a leading minus sign.
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return std::from_chars(text.data() + at, text.data() + at + count, *out).ec == std::errc();
}

}  // namespace

CTimeSyncHelper::CTimeSyncHelper(CKRTServerDataManager* manager) : manager_(manager) {}

int CTimeSyncHelper::GetTimeInfo(TimeInfo* info) {
  // Read before the server is asked, so the time the request takes adds to the difference.
  const auto now = static_cast<int64_t>(std::time(nullptr));
  SYSTEMTIME serverUtc{};
  int isUseTimezoneFlag = 0;
  int timeZone = 0;
  const uint32_t result = manager_->GetServerTime(&serverUtc, &isUseTimezoneFlag, &timeZone);
  if (result != 0) return static_cast<int>(result);

  // The server's time comes in UTC; its local calendar form must exist on this machine.
  const int64_t serverTime = SystemTimeToUnix(serverUtc);
  std::string serverText = FormatTimeText(serverTime);
  std::string clientText = FormatTimeText(now);
  if (serverText.empty() || clientText.empty()) return kTimeConversionFailed;

  info->serverTime = serverTime;
  info->clientTime = now;
  info->serverText = std::move(serverText);
  info->clientText = std::move(clientText);
  info->difference = static_cast<double>(serverTime - now);
  return 0;
}

int32_t CTimeSyncHelper::WholeSeconds(double difference) {
  if (std::isnan(difference)) return 0;
  // Clamped before the cast, since converting an out-of-range double to int32_t is undefined. For
  // example, 3e9 gives INT32_MAX and -2.7 truncates to -2.
  if (difference <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  if (difference >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(std::trunc(difference));
}

bool CTimeSyncHelper::SaveTimeDifference(int32_t difference) {
  bool written = false;
  CKRTIni::GetInstance(INI_TYPE_AGENT)
      ->SetProfileInt("ServerTimeSync", "difftime", difference, &written);
  // No notice is sent when the settings report no write, so the service only hears of values that
  // were stored.
  if (written) SendTimeDifferenceNotice(difference);
  return written;
}

int CTimeSyncHelper::SendTimeDifferenceNotice(int32_t difference) {
  std::vector<uint8_t> message =
      MakeSmallPipeMessage(KRT_PIPE_CMD_TIME_DIFFERENCE, std::to_string(difference));
  // A message that cannot be stamped, or a pipe that does not open, counts as not sent.
  if (!StampPipeMessage(&message)) return 0;
  KRTPipeClient client;
  if (client.Init(KRT_PIPE_TARGET_SVC, 0) != 1) return 0;
  return client.SendPipe(KRT_PIPE_MSG_SMALL, message.data(), message.size());
}

bool CTimeSyncHelper::ParseTimeText(std::string_view text, int64_t* time) {
  // "YYYY-MM-DD hh:mm:ss", nothing before or after.
  static constexpr struct {
    size_t at;
    size_t digits;
    char after;
  } kFields[] = {{0, 4, '-'}, {5, 2, '-'}, {8, 2, ' '}, {11, 2, ':'}, {14, 2, ':'}, {17, 2, 0}};
  if (text.size() != 19) return false;
  int values[6];
  for (size_t i = 0; i < 6; ++i) {
    if (!ReadDigits(text, kFields[i].at, kFields[i].digits, &values[i])) return false;
    // The seconds field has no separator after it; skipping the check avoids reading index 19.
    if (kFields[i].after && text[kFields[i].at + kFields[i].digits] != kFields[i].after) {
      return false;
    }
  }
  // Allows 60 seconds as a leap second, and accepts day 31 for every month here.
  if (values[1] < 1 || values[1] > 12 || values[2] < 1 || values[2] > 31 || values[3] > 23 ||
      values[4] > 59 || values[5] > 60) {
    return false;
  }
  return MakeLocalTime(values, time);
}

std::string CTimeSyncHelper::FormatTimeText(int64_t time) {
  // The store's local-time text, when the year has four digits.
  std::string text = FormatLocalTime(time);
  // The sign check matters because a three-digit negative year such as "-999-01-01 00:00:00" is
  // also 19 characters.
  return text.size() == 19 && text[0] != '-' ? text : std::string();
}
