/*
 * Turns the viewer's command line into a survey command type and a list of survey ids. One
 * process-wide helper holds the running program's path, cut to a bounded length, and its base
 * name. ParseCmdLine strips both from the line, then matches each token against the fixed command
 * words and the id marker.
 */
#include "app/svy_helper.h"

#include <iterator>

#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/text.h"

namespace {

constexpr size_t kMaxProgramPath = 1024;
// Matched with case, anywhere in a token; the id list starts right after the first occurrence.
constexpr char kSurveyIdMarker[] = "-svyid:";

struct CommandWord {
  const char* word;
  eSvyType type;
};

constexpr CommandWord kCommandWords[] = {
    {"-cmd:show_agent", SVY_TYPE_SHOW_AGENT},
    {"-cmd:show_user", SVY_TYPE_SHOW_USER},
    {"-cmd:check_survey", SVY_TYPE_CHECK_SURVEY},
    {"-cmd:show_hist_detail", SVY_TYPE_SHOW_HIST_DETAIL},
    {"-cmd:show_hist_retake", SVY_TYPE_SHOW_HIST_RETAKE},
    {"-cmd:show_hist_confirm", SVY_TYPE_SHOW_HIST_CONFIRM},
    {"-cmd:show_by_inspect", SVY_TYPE_SHOW_BY_INSPECT},
};

}  // namespace

CSvyHelper& CSvyHelper::Instance() {
  // Made on the first call and never destroyed.
  static CSvyHelper* helper = new CSvyHelper(platform::ProgramPath());
  return *helper;
}

CSvyHelper::CSvyHelper(std::string programPath)
    : programPath_(platform::CutCodePoints(programPath, kMaxProgramPath)),
      programName_(platform::BaseName(programPath_)) {}

bool CSvyHelper::ParseCmdLine(std::string commandLine, eSvyType* type,
                              std::vector<std::string>* ids) const {
  // Quotes carry no meaning; runs of spaces shrink in one pass (three spaces leave two, and the
  // empty token that leaves is dropped by the split).
  std::string text = platform::ReplaceAll(commandLine, "\"", "");
  text = platform::ReplaceAll(text, "  ", " ");
  // The full path goes first, because removing the name first would break the path's match and
  // leave its directory behind. Either removal hits the text anywhere, not only in the first
  // token.
  if (!programPath_.empty()) text = platform::ReplaceAll(text, programPath_, "");
  if (!programName_.empty()) text = platform::ReplaceAll(text, programName_, "");
  const std::vector<std::string> tokens =
      platform::Split(platform::Trim(text, " "), ' ', /*keepEmpty=*/false);

  *type = SVY_TYPE_NONE;
  for (const std::string& token : tokens) {
    for (const CommandWord& command : kCommandWords) {
      if (platform::EqualsIgnoreCase(token, command.word)) *type = command.type;
    }
    if (const size_t marker = token.find(kSurveyIdMarker); marker != std::string::npos) {
      // std::size counts the marker's closing null, hence the minus one. For "x-svyid:Q" the
      // marker is at 1, so the list starts at 8 and is "Q".
      const std::string_view list = platform::Trim(
          std::string_view(token).substr(marker + std::size(kSurveyIdMarker) - 1), "\"");
      for (std::string& id : platform::Split(list, '|', /*keepEmpty=*/false)) {
        ids->push_back(std::move(id));
      }
    }
  }
  return !tokens.empty();
}

bool CSvyHelper::IsUserCmd(eSvyType type) {
  const bool user = type == SVY_TYPE_SHOW_USER || type == SVY_TYPE_SHOW_HIST_DETAIL ||
                    type == SVY_TYPE_SHOW_HIST_RETAKE || type == SVY_TYPE_SHOW_HIST_CONFIRM;
  WriteLog(kLogNormal, "CSvyHelper::IsUserCmd", "[info] eSvyType [%d], IsUserCmd [%d]",
           static_cast<int>(type), user ? 1 : 0);
  return user;
}
