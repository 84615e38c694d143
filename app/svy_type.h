// The command types of the survey viewer: what a launch asks for.
#pragma once

#include <cstdint>

enum eSvyType : int32_t {
  SVY_TYPE_NONE = 0,
  SVY_TYPE_SHOW_AGENT = 1,         // "-cmd:show_agent": the agent's surveys, one after another
  SVY_TYPE_SHOW_USER = 2,          // "-cmd:show_user": surveys the user opened
  SVY_TYPE_CHECK_SURVEY = 3,       // "-cmd:check_survey": send pending answers, no window
  SVY_TYPE_SHOW_HIST_DETAIL = 4,   // "-cmd:show_hist_detail": a past survey, read-only
  SVY_TYPE_SHOW_HIST_RETAKE = 5,   // "-cmd:show_hist_retake": answer a past survey again
  SVY_TYPE_SHOW_HIST_CONFIRM = 6,  // "-cmd:show_hist_confirm"
  SVY_TYPE_SHOW_BY_INSPECT = 7,    // "-cmd:show_by_inspect"
};

// The commands that show surveys: they run as the one instance of the machine and forward to it.
inline bool IsShowCommand(eSvyType type) {
  return type == SVY_TYPE_SHOW_AGENT || type == SVY_TYPE_SHOW_USER ||
         type == SVY_TYPE_SHOW_HIST_DETAIL || type == SVY_TYPE_SHOW_HIST_RETAKE ||
         type == SVY_TYPE_SHOW_HIST_CONFIRM || type == SVY_TYPE_SHOW_BY_INSPECT;
}

// The commands before which expired surveys are swept from the store (not the read-only history
// detail, not an inspection).
inline bool SweepsExpiredSurveys(eSvyType type) {
  return type == SVY_TYPE_SHOW_AGENT || type == SVY_TYPE_SHOW_USER ||
         type == SVY_TYPE_SHOW_HIST_RETAKE || type == SVY_TYPE_SHOW_HIST_CONFIRM;
}
