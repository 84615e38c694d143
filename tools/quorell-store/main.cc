// quorell-store: looks after the local survey store of this machine's agent.
//
//   quorell-store COMMAND [ARGUMENT]     (quorell-store --help lists the commands)
//
// This file reads the command line and hands over to one function per command (commands.h).
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.h"
#include "tools/quorell-store/commands.h"

namespace {

struct Command {
  const char* name;
  const char* operand;  // the one operand's name, null for none
  const char* summary;
  const char* details;
  int (*run)(const std::vector<std::string>& operands);
};

constexpr Command kCommands[] = {
    {"list", nullptr, "the surveys of the index and the source documents not yet in it",
     "Prints one line per survey: its id, status, server status, whether its source document\n"
     "loads, its period, which of its source, temp and answer files exist, and its title.\n"
     "Source documents that the index does not know yet are listed as \"not indexed\".\n"
     "Reads only; a machine without an index says \"no index\".\n",
     [](const std::vector<std::string>&) { return quorell_store::RunList(); }},
    {"cat", "FILE", "a store file, deciphered, on standard output",
     "Deciphers FILE with this machine's key and writes its bytes to standard output as they\n"
     "are.\n",
     [](const std::vector<std::string>& operands) { return quorell_store::RunCat(operands[0]); }},
    {"publish", "SOURCE.xml", "enciphers a survey source document into the store",
     "Reads SOURCE.xml, takes the survey_id of its root survey element and writes the document,\n"
     "enciphered, to the source folder as <survey_id>.dat, replacing one that is there. Refuses\n"
     "a document that does not parse, has no root survey or whose survey_id cannot name a file;\n"
     "warns about a period that does not parse or has ended. The viewer adds the survey to the\n"
     "index when it is asked to show it.\n",
     [](const std::vector<std::string>& operands) {
       return quorell_store::RunPublish(operands[0]);
     }},
    {"check", nullptr, "checks every file of the store",
     "Checks that every file of the source, temp and answer folders and contents.dat deciphers,\n"
     "that every survey document parses and holds the survey its file is named after, and that\n"
     "the index names only files that exist. Prints each problem with its file; exits with 1\n"
     "when there is any, else prints \"store OK (N files)\".\n",
     [](const std::vector<std::string>&) { return quorell_store::RunCheck(); }},
    {"keygen", nullptr, "creates this machine's key",
     "Creates the machine key that enciphers the store's files (the registry value\n"
     "MachineKeyFile, by default /etc/tarvik/machine.key), with its folder. Refuses when a key\n"
     "file is there already: the files of the store are enciphered under it.\n",
     [](const std::vector<std::string>&) { return quorell_store::RunKeygen(); }},
};

bool IsHelp(std::string_view arg) {
  return arg == "--help" || arg == "-h";
}

std::string CommandLine(const Command& command) {
  std::string line = std::string("quorell-store ") + command.name;
  if (command.operand) line += std::string(" ") + command.operand;
  return line;
}

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "usage: quorell-store COMMAND [ARGUMENT]\n"
               "\n"
               "Looks after the survey store of this machine's agent. Every path lies under the\n"
               "platform root, QUORELL_PLATFORM_ROOT (\"/\" when unset).\n"
               "\n"
               "commands:\n");
  for (const Command& command : kCommands) {
    const std::string synopsis =
        std::string(command.name) + (command.operand ? std::string(" ") + command.operand : "");
    std::fprintf(out, "  %-20s %s\n", synopsis.c_str(), command.summary);
  }
  std::fprintf(out,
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

}  // namespace

int main(int argc, char** argv) {
  InitializeSLog("", "");  // messages of the store go to standard error
  if (argc < 2) return UsageError("no command given", nullptr);
  const std::string_view name = argv[1];
  if (IsHelp(name) || name == "help") {
    PrintUsage(stdout);
    return quorell_store::kExitOk;
  }
  const Command* command = nullptr;
  for (const Command& candidate : kCommands) {
    if (name == candidate.name) command = &candidate;
  }
  if (!command) return UsageError("unknown command \"" + std::string(name) + "\"", nullptr);

  std::vector<std::string> operands;
  bool optionsEnded = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!optionsEnded && IsHelp(arg)) {
      PrintCommandHelp(*command, stdout);
      return quorell_store::kExitOk;
    }
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option \"" + std::string(arg) + "\"", command);
    } else {
      operands.emplace_back(arg);
    }
  }
  const size_t wanted = command->operand ? 1 : 0;
  if (operands.size() != wanted) {
    return UsageError(operands.size() < wanted ? "missing argument" : "too many arguments",
                      command);
  }
  return command->run(operands);
}
