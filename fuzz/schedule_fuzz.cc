// Reads any deciphered text as the agent's schedule file. What reads as a schedule must survive
// being written and read again unchanged, since every expiry pass rewrites the file from what it
// read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/check_survey_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SurveyScheduleList schedule;
  if (!CCheckSurveyList::ParseSurveySchedule(
          std::string_view(reinterpret_cast<const char*>(data), size), &schedule)) {
    return 0;
  }
  const std::string text =
      CCheckSurveyList::MakeSurveyScheduleText(schedule, "2026-01-01 00:00:00", "", 0);
  SurveyScheduleList again;
  if (!CCheckSurveyList::ParseSurveySchedule(text, &again) || again != schedule) std::abort();
  CCheckSurveyList::DropExpired(schedule, 1767225600);
  return 0;
}
