// quorell-store: looks after the local survey store of this machine's agent.
//
//   quorell-store [-v] COMMAND [OPTIONS] [ARGUMENTS]     (quorell-store --help lists the commands)
//
// This file reads the command line, starts the log and hands over to one function per command
// (commands.h). What the store's classes log goes to the viewer's log file, not to the terminal:
// standard error keeps the command's own messages unless -v asks for the log lines as well.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "tools/quorell-store/commands.h"

namespace {

// What the command line asked of a command.
struct Invocation {
  std::vector<std::string> operands;
  int32_t svyType = 1;   // render --type
  bool verbose = false;  // -v: the log's lines on standard error too
};

struct Command {
  const char* name;
  const char* operands;  // the operands' names, null for none
  size_t operandCount;
  bool takesType;  // accepts --type N
  const char* summary;
  const char* details;
  int (*run)(const Invocation& invocation);
};

constexpr Command kCommands[] = {
    {"list", nullptr, 0, false, "the surveys of the index and the source documents not yet in it",
     "Prints one line per survey: its id, status, server status, whether its source document\n"
     "loads, its period, which of its source, temp and answer files exist, and its title.\n"
     "Source documents that the index does not know yet are listed as \"not indexed\".\n"
     "Reads only; a machine without an index says \"no index\".\n",
     [](const Invocation&) { return quorell_store::RunList(); }},
    {"cat", "FILE|NAME", 1, false, "a store file, deciphered, on standard output",
     "Deciphers a store file with this machine's key and writes its bytes to standard output\n"
     "as they are. The file is a path, or, when no such path exists, one of the store's names:\n"
     "\n"
     "  contents.dat   the index\n"
     "  source/ID      the source document of survey ID\n"
     "  temp/ID        the save for later of survey ID\n"
     "  answer/ID      the answer document of survey ID\n"
     "  schedule       the agent's schedule file, svyschedule.dat\n",
     [](const Invocation& invocation) { return quorell_store::RunCat(invocation.operands[0]); }},
    {"publish", "SOURCE.xml", 1, false, "enciphers a survey source document into the store",
     "Reads SOURCE.xml, takes the survey_id of its root survey element and writes the document,\n"
     "enciphered, to the source folder as <survey_id>.dat, replacing one that is there. Refuses\n"
     "a document that does not parse, has no root survey or whose survey_id cannot name a file;\n"
     "warns about a period that does not parse or has ended. The viewer adds the survey to the\n"
     "index when it is asked to show it.\n",
     [](const Invocation& invocation) {
       return quorell_store::RunPublish(invocation.operands[0]);
     }},
    {"check", nullptr, 0, false, "checks every file of the store",
     "Checks that every file of the source, temp and answer folders and contents.dat deciphers,\n"
     "that every survey document parses and holds the survey its file is named after, that the\n"
     "index names only files that exist and names every temp save and answer document, that\n"
     "confirmed and submitted surveys have their documents, and that no interrupted write left\n"
     "a file. Prints each problem with its file; exits with 1 when there is any, else prints\n"
     "\"store OK (N files)\".\n",
     [](const Invocation&) { return quorell_store::RunCheck(); }},
    {"repair", nullptr, 0, false, "rebuilds the index from the store's files",
     "Rebuilds contents.dat from the files of the store: a record for every source document,\n"
     "temp save and answer document (a survey with an answer document is confirmed). The old\n"
     "index is kept beside it as contents.dat.damaged-<time>. Also removes the files that\n"
     "interrupted writes left. The viewer rebuilds an index that does not decipher or parse\n"
     "by itself; this is for an index that reads but is wrong.\n",
     [](const Invocation&) { return quorell_store::RunRepair(); }},
    {"render", "ID|SOURCE.xml OUT.html", 2, true, "writes the page the survey window would show",
     "Writes the survey page of a survey to OUT.html, made by the contents converter library of\n"
     "the install folder, loaded as the viewer loads it. ID names a survey of the store: its\n"
     "temp save when the index has one, else its source document. A path ending in .xml names\n"
     "a survey document file (a source or an answer document). The remaining time is written\n"
     "in first, as the viewer does. Prints the path of the page.\n"
     "\n"
     "options:\n"
     "  --type N   the display: 4 the submitted survey, read only; 1 (the default), 2, 5, 6 or 7\n"
     "             for answering\n",
     [](const Invocation& invocation) {
       return quorell_store::RunRender(invocation.operands[0], invocation.operands[1],
                                       invocation.svyType);
     }},
    {"keygen", nullptr, 0, false, "creates this machine's key",
     "Creates the machine key that enciphers the store's files (the registry value\n"
     "MachineKeyFile, by default /var/lib/tarvik/machine.key), with its folder. Refuses when\n"
     "a key file is there already: the files of the store are enciphered under it.\n",
     [](const Invocation&) { return quorell_store::RunKeygen(); }},
};

bool IsHelp(std::string_view arg) {
  return arg == "--help" || arg == "-h";
}

bool IsVerbose(std::string_view arg) {
  return arg == "-v" || arg == "--verbose";
}

std::string Synopsis(const Command& command) {
  std::string synopsis = command.name;
  if (command.takesType) synopsis += " [--type N]";
  if (command.operands) synopsis += std::string(" ") + command.operands;
  return synopsis;
}

std::string CommandLine(const Command& command) {
  return "quorell-store " + Synopsis(command);
}

// A --type value: a decimal int32.
bool ParseType(std::string_view text, int32_t* type) {
  const std::string value(text);
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || errno != 0 || parsed < INT32_MIN || parsed > INT32_MAX)
    return false;
  *type = static_cast<int32_t>(parsed);
  return true;
}

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "usage: quorell-store [-v] COMMAND [OPTIONS] [ARGUMENTS]\n"
               "\n"
               "Looks after the survey store of this machine's agent. Every path lies under the\n"
               "platform root, QUORELL_PLATFORM_ROOT (\"/\" when unset).\n"
               "\n"
               "commands:\n");
  for (const Command& command : kCommands) {
    // A synopsis too long for its column puts the summary on a line of its own.
    const std::string synopsis = Synopsis(command);
    if (synopsis.size() > 20)
      std::fprintf(out, "  %s\n  %-20s %s\n", synopsis.c_str(), "", command.summary);
    else
      std::fprintf(out, "  %-20s %s\n", synopsis.c_str(), command.summary);
  }
  std::fprintf(
      out,
      "\n"
      "options:\n"
      "  -v, --verbose        shows the store's log lines on standard error as well; they\n"
      "                       go to the log file of the install folder (log/quorell.log)\n"
      "                       when the caller may write it, and are dropped otherwise\n"
      "\n"
      "'quorell-store COMMAND --help' tells more. Exit status: 0 done, 1 failed (nothing\n"
      "changed), 2 wrong arguments.\n");
}

void PrintCommandHelp(const Command& command, FILE* out) {
  std::fprintf(out, "usage: %s\n\n%s", CommandLine(command).c_str(), command.details);
}

int UsageError(const std::string& message, const Command* command) {
  std::fprintf(stderr, "quorell-store: %s\n", message.c_str());
  if (command)
    std::fprintf(stderr, "usage: %s\n", CommandLine(*command).c_str());
  else
    PrintUsage(stderr);
  return quorell_store::kExitUsage;
}

// Starts the log once the command line is known to be right: the store's lines go to the
// viewer's log file, and to standard error only with -v. A caller who may not write the file
// (someone outside the agent's group) does not get them on the terminal in its place: the
// command's own messages say what went wrong, and -v shows the rest.
void StartLog(const Invocation& invocation, int argc, char** argv) {
  std::string why;
  const bool toFile =
      InitializeSLogTo(platform::GetDataPath(platform::kPathLog),
                       invocation.verbose ? LogStderr::kAlso : LogStderr::kNever, &why);
  if (invocation.verbose && !toFile)
    std::fprintf(stderr, "quorell-store: the log lines go to standard error only: %s\n",
                 why.c_str());
  std::vector<std::string> args(argv + 1, argv + argc);
  WriteLog(kLogNormal, "quorell-store", "[quorell-store] [CommandLine] %s",
           platform::JoinCommandLine("quorell-store", args).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  ::umask(0007);  // files shared with the agent's group only, as the viewer writes them
  Invocation invocation;
  int first = 1;  // the command's name, after the options of the program
  while (first < argc && IsVerbose(argv[first])) {
    invocation.verbose = true;
    ++first;
  }
  if (first == argc) return UsageError("no command given", nullptr);
  const std::string_view name = argv[first];
  if (IsHelp(name) || name == "help") {
    PrintUsage(stdout);
    return quorell_store::kExitOk;
  }
  const Command* command = nullptr;
  for (const Command& candidate : kCommands) {
    if (name == candidate.name) command = &candidate;
  }
  if (!command) return UsageError("unknown command \"" + std::string(name) + "\"", nullptr);

  bool optionsEnded = false;
  for (int i = first + 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!optionsEnded && IsHelp(arg)) {
      PrintCommandHelp(*command, stdout);
      return quorell_store::kExitOk;
    }
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && IsVerbose(arg)) {
      invocation.verbose = true;
    } else if (!optionsEnded && command->takesType &&
               (arg == "--type" || arg.substr(0, 7) == "--type=")) {
      std::string_view value;
      if (arg == "--type") {
        if (i + 1 == argc) return UsageError("--type needs a number", command);
        value = argv[++i];
      } else {
        value = arg.substr(7);
      }
      if (!ParseType(value, &invocation.svyType)) {
        return UsageError("--type takes a number, not \"" + std::string(value) + "\"", command);
      }
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option \"" + std::string(arg) + "\"", command);
    } else {
      invocation.operands.emplace_back(arg);
    }
  }
  const size_t wanted = command->operandCount;
  if (invocation.operands.size() != wanted) {
    return UsageError(
        invocation.operands.size() < wanted ? "missing argument" : "too many arguments", command);
  }
  StartLog(invocation, argc, argv);
  return command->run(invocation);
}
