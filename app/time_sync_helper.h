// CTimeSyncHelper: the server's clock against this machine's.
//
// The server-minus-local difference, in seconds, lives in the agent settings
// ("ServerTimeSync"/"difftime"); the viewer adds it to the local clock wherever it needs the
// server's current time. Whoever learns a fresh difference stores it here, and the agent service
// hears of it (command 19 on its pipe).
//
// Time texts are "YYYY-MM-DD hh:mm:ss" in the machine's local time; 64-bit times are seconds since
// the epoch.
//
// Thread safety: an object serves one thread; the static functions may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class CKRTServerDataManager;

class CTimeSyncHelper {
 public:
  // Result of GetTimeInfo when the server's answer is not a time this machine can convert.
  static constexpr int kTimeConversionFailed = 3;

  struct TimeInfo {
    int64_t serverTime = 0;  // the server's current time
    int64_t clientTime = 0;  // this machine's, at the moment of asking
    std::string serverText;
    std::string clientText;
    double difference = 0;  // serverTime - clientTime, whole seconds
  };

  // Asks through `manager` (borrowed; must outlive the helper).
  explicit CTimeSyncHelper(CKRTServerDataManager* manager);

  // Asks the management server for its time. 0 and `info` filled on success; the server
  // client's code when the request failed; kTimeConversionFailed when the answer cannot be
  // converted.
  int GetTimeInfo(TimeInfo* info);

  // A difference in whole seconds, cut toward zero and clamped to 32 bits.
  static int32_t WholeSeconds(double difference);

  // Stores `difference` as "ServerTimeSync"/"difftime"; when the settings report the write, tells
  // the agent service. True when the value was stored.
  static bool SaveTimeDifference(int32_t difference);

  // The time-difference notice to the agent service: 1 sent, 0 not.
  static int SendTimeDifferenceNotice(int32_t difference);

  // Reads a time text (local time; exactly "YYYY-MM-DD hh:mm:ss"). False when it is not one.
  static bool ParseTimeText(std::string_view text, int64_t* time);
  // The time text of a time; "" when the time has no local calendar form.
  static std::string FormatTimeText(int64_t time);

 private:
  CKRTServerDataManager* manager_;
};
