/*
 * Produces what the viewer prints when run by hand: the usage text, the version line and the
 * one-line complaint about an unusable command line. AnswerInfoRequest checks only the first
 * argument and writes the usage or version text to the given stream. For anything else it returns
 * nothing, and the caller goes on with the normal start. The exit status section is built from
 * kExitCodeLines.
 */
#include "app/usage.h"

#include <string_view>

#include "app/exit_code.h"
#include "platform/version.h"

namespace app {
namespace {

// One row of the exit status section: the code and the text printed beside it.
struct ExitCodeLine {
  QuorellExitCode code;
  const char* meaning;
};

// Rows print in this order, each code as its integer value.
constexpr ExitCodeLine kExitCodeLines[] = {
    {kExitDone, "done: the surveys shown, the command handed on, or the check run"},
    {kExitFailed, "start-up failed (no display, no window) or the check could not store its work"},
    {kExitBadCommandLine, "no command that the viewer knows"},
    {kExitNotAgent, "not started by the agent (neither root nor a process of its group)"},
    {kExitMachineKey, "the machine key cannot be used: the store was not touched"},
    {kExitNotDelivered, "a viewer runs in the session, but the command did not reach it"},
    {kExitNoInstance, "this launch could neither become the viewer nor find one"},
};

}  // namespace

std::string UsageText() {
  std::string text =
      "usage: quorell -cmd:COMMAND [-svyid:IDS]\n"
      "       quorell --help | --version\n"
      "\n"
      "The survey viewer of the Tarvik endpoint agent. The agent's service starts it in the\n"
      "user's graphical session; it refuses any other start. A launch while a viewer runs hands\n"
      "its command to that viewer and ends.\n"
      "\n"
      "commands:\n"
      "  -cmd:show_agent -svyid:IDS         the agent's surveys, one after another\n"
      "  -cmd:show_user -svyid:IDS          surveys that the user opened\n"
      "  -cmd:show_hist_detail -svyid:IDS   a submitted survey, read only\n"
      "  -cmd:show_hist_retake -svyid:IDS   a past survey, to answer again\n"
      "  -cmd:show_hist_confirm -svyid:IDS  a past survey, to review\n"
      "  -cmd:show_by_inspect -svyid:IDS    surveys for an inspection\n"
      "  -cmd:check_survey                  sends the answers that the server lacks and\n"
      "                                     retires ended surveys; needs no display\n"
      "\n"
      "IDS is a survey id, or several separated by \"|\" (quote them for the shell).\n"
      "\n"
      "exit status:\n";
  for (const ExitCodeLine& line : kExitCodeLines) {
    // The cast is needed because std::to_string takes no QuorellExitCode; each row reads two
    // spaces, the number, two spaces, then the meaning.
    text += "  " + std::to_string(static_cast<int>(line.code)) + "  " + line.meaning + "\n";
  }
  text +=
      "\n"
      "See quorell(1).\n";
  return text;
}

std::string VersionText() {
  return std::string("quorell ") + platform::kVersion + "\n";
}

std::optional<int> AnswerInfoRequest(int argc, const char* const* argv, FILE* out) {
  // With no argument beyond the program name there is nothing to answer.
  if (argc < 2) return std::nullopt;
  // Matching is exact and case sensitive, and only argv[1] counts, so "--HELP" or "-cmd:x --help"
  // fall through to the normal start.
  const std::string_view arg = argv[1];
  std::string text;
  if (arg == "--help" || arg == "-h")
    text = UsageText();
  else if (arg == "--version")
    text = VersionText();
  else
    return std::nullopt;
  // A closed or full standard output is a failure that the caller should see.
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0)
    return kExitFailed;
  return kExitDone;
}

std::string BadCommandLineMessage(const std::string& arguments) {
  // An empty argument string gets its own message rather than an empty pair of quotes.
  if (arguments.empty()) return "quorell: no command: run quorell --help";
  // Control characters would break the line or rewrite the terminal that shows it.
  std::string shown = arguments;
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes below 0x20 and DEL become '?', so "a\nb" is shown as "a?b"; bytes from 0x80 up pass
    // unchanged, which keeps UTF-8 text readable.
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return "quorell: unknown command line \"" + shown + "\": run quorell --help";
}

}  // namespace app
