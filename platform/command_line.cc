/*
 * Builds one command-line text. AppendArgument quotes only arguments that hold a space,
 * JoinCommandLine puts the program first with single spaces between, and ProcessCommandLine feeds
 * it this process's path and arguments.
 */
#include "platform/command_line.h"

#include "platform/file_util.h"

namespace platform {
namespace {

void AppendArgument(std::string* line, std::string_view arg) {
  if (arg.find(' ') != std::string_view::npos) {
    *line += '"';
    line->append(arg);
    *line += '"';
  } else {
    line->append(arg);
  }
}

}  // namespace

std::string JoinCommandLine(std::string_view programPath, const std::vector<std::string>& args) {
  std::string line;
  AppendArgument(&line, programPath);
  for (const std::string& arg : args) {
    line += ' ';
    AppendArgument(&line, arg);
  }
  return line;
}

std::string ProcessCommandLine(int argc, const char* const* argv) {
  std::string program = ProgramPath();
  if (program.empty() && argc > 0) program = argv[0];
  // argv[0] is dropped when present; with argc 0 the range is empty and the line is the program
  // path alone.
  return JoinCommandLine(program, std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}

}  // namespace platform
