// agent-sim: plays this machine's Tarvik agent (its local HTTP API) and the management server
// behind it, for the survey viewer.
//
//   agent-sim COMMAND [OPTIONS] [OPERAND]     (agent-sim --help lists the commands)
//
// This file reads the command line and hands over to one function per command (commands.h).
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.h"
#include "tools/agent-sim/commands.h"
#include "tools/agent-sim/faults.h"

namespace {

using agent_sim::Arguments;

// One option of a command. The name includes its leading dashes and must match the command line
// exactly (see FindOption).
struct Option {
  const char* name;
  const char* value;  // the value's name
  // When false, main rejects a second occurrence of the option as "given twice".
  bool repeatable;
  const char* help;
};

// One entry of the command table. run gets the parsed arguments; when it returns kExitUsage, main
// prints its usageError with the command's synopsis.
struct Command {
  const char* name;
  const char* operand;  // the operand's name, null for none
  // Checked against the operand count after parsing: with no operand, zero operands are allowed;
  // with one, exactly one; with operandRepeats, one or more.
  bool operandRepeats;  // one operand or more instead of exactly one
  std::vector<Option> options;
  const char* summary;
  const char* details;
  int (*run)(const Arguments& arguments, std::string* usageError);
};

// A function-local static, built once on first use. The table's order is the order of the usage
// listing, and the pointers main keeps into it stay valid for the whole run.
const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"serve",
       nullptr,
       false,
       {{"--port", "N", false, "the port on 127.0.0.1; 0 (the default) takes a free one"},
        {"--node-id", "ID", false, "this machine's node id, decimal digits (default 1)"},
        {"--db", "FILE", false,
         "where to keep what arrives (default <root>/var/lib/tarvik/agent-sim.sqlite)"},
        {"--tz-offset", "H", false,
         "the server's UTC offset in hours, as in \"9\" or \"-3.5\" (default this machine's)"},
        {"--fault", "FAULT", true, "a fault to play (below); may be given more than once"},
        {"--pipes", "LIST", false,
         "the pipes to serve: svc, ui, tray separated by commas, or none (default all)"}},
       "serves the agent's API on 127.0.0.1 and its pipes until SIGINT or SIGTERM",
       "Serves the agent's local HTTP API and answers for the management server behind it.\n"
       "Prints \"listening on 127.0.0.1:<port>\" once it listens, and announces the port as the\n"
       "agent does: the profile 101011.ppo in the agent's binary folder and the registry value\n"
       "it names, both enciphered with the machine key (create the key first with\n"
       "'quorell-store keygen'). Every request is kept, accepted or rejected with its reason;\n"
       "'agent-sim results', GET /results and the page GET / show what arrived.\n"
       "At run time, POST /admin/fault {\"faults\": [FAULT, ...], \"append\": false} sets the\n"
       "faults in force and POST /admin/reset forgets the faults and everything received.\n"
       "\n"
       "Serves the agent's pipes too, each from a process of the agent's image name beside\n"
       "agent-sim: KRTPipeSvc (krtsvc), KRTPipeUI (krtui) and KRTPipeTray (krttray). They keep\n"
       "every message, accepted or refused with its reason, in the same file, and end with\n"
       "agent-sim. \"pipes: svc ui tray\" (the pipes served) is printed before the line that\n"
       "says agent-sim listens, and that line comes once every pipe listens.\n",
       agent_sim::RunServe},
      {"register-port",
       "PORT",
       false,
       {},
       "announces PORT as the agent's API port and ends",
       "Writes the port announcement that 'serve' writes (the profile 101011.ppo in the agent's\n"
       "binary folder and the registry value it names) for PORT, and nothing else.\n",
       agent_sim::RunRegisterPort},
      {"results",
       nullptr,
       false,
       {{"--db", "FILE", false, "the file that 'serve' kept (default as for serve)"}},
       "prints what a server received, as JSON",
       "Prints, as one JSON document, the survey displays reported (survey_id, node_id, time),\n"
       "the results submitted (survey_id, point, items, data_uuid, node_id, ...), the resends\n"
       "(a result whose data_uuid had arrived before: answered as a success, kept once), the\n"
       "duplicates (one survey's same answers under different data_uuids), the rejected\n"
       "requests with their reasons, the accepted requests as patched, and the messages that\n"
       "arrived on the pipes (pipe, command, size, framing, the sender, text, accepted and the\n"
       "reason of a refusal). Works while 'serve' runs.\n",
       agent_sim::RunResults},
      {"write-schedule",
       "ID",
       true,
       {{"--server-offset", "S", false,
         "the server's clock minus this machine's, in seconds (default 0)"},
        {"--on-login", "N", false, "the show's on_login (default 1)"},
        {"--repeat", "N", false, "the show's repeat (default 0)"},
        {"--repeat-interval", "N", false, "the show's repeat_interval (default 0)"}},
       "writes the agent's schedule of the surveys ID... and ends",
       "Writes the schedule file svyschedule.dat of the agent's survey folder as the agent does,\n"
       "enciphered with the machine key: the time of the last server contact (server and\n"
       "client clocks and their difference) and, for each ID, the survey's period, how to show\n"
       "it and its title, read from its source document in the store (publish one with\n"
       "'quorell-store publish'). An ID without a readable source document is an error and\n"
       "nothing is written. Prints the path written.\n",
       agent_sim::RunWriteSchedule},
      {"launch",
       "ARG",
       true,
       {{"--user", "NAME", false, "the user to start it as (needs root; default: as agent-sim)"},
        {"--session", "N", false, "the user's session number (XDG_SESSION_ID)"},
        {"--display", "D", false, "the session's X display (default $DISPLAY)"},
        {"--program", "FILE", false,
         "the program to start (default quorell in the agent's program folder)"}},
       "starts the viewer as the agent's service does: launch [OPTIONS] -- ARG...",
       "Starts quorell with the arguments ARG... as the agent's service starts it in a user's\n"
       "session: the user's uid, the agent's group \"tarvik\" as real and effective gid, the\n"
       "user's groups as supplementary groups, and the session's environment (DISPLAY,\n"
       "XAUTHORITY, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, XDG_SESSION_ID) with the locale\n"
       "and QUORELL_* variables; nothing else of this environment. Without --user it starts the\n"
       "viewer as this user, with the group where it exists. Where logind has the session's\n"
       "scope (a cgroup user.slice/user-UID.slice/session-N.scope), the viewer enters it. This\n"
       "process becomes the viewer: its pid, signals and exit status are the viewer's.\n"
       "Example: agent-sim launch --user alice --session 3 -- -cmd:show_agent \"-svyid:A|B\"\n",
       agent_sim::RunLaunch},
  };
  return commands;
}

// Only these two spellings count as help. main checks them before "--", so "--help" after "--" is
// treated as an operand.
bool IsHelp(std::string_view arg) {
  return arg == "--help" || arg == "-h";
}

// Builds, for example, "agent-sim results [--db FILE]", and for serve each repeatable option as
// "[--fault FAULT]...". Options come first, then the operand, with "..." when it repeats.
std::string Synopsis(const Command& command) {
  std::string line = std::string("agent-sim ") + command.name;
  for (const Option& option : command.options) {
    line += std::string(" [") + option.name + " " + option.value + "]" +
            (option.repeatable ? "..." : "");
  }
  if (command.operand) {
    line += std::string(" ") + command.operand + (command.operandRepeats ? "..." : "");
  }
  return line;
}

// Takes the stream so the same text serves both "agent-sim --help" on stdout and usage errors on
// stderr.
void PrintUsage(FILE* out) {
  std::fprintf(out,
               "usage: agent-sim COMMAND [OPTIONS]\n"
               "\n"
               "Plays this machine's Tarvik agent (its local HTTP API) and the management server\n"
               "behind it, for the survey viewer. Every path lies under the platform root,\n"
               "QUORELL_PLATFORM_ROOT (\"/\" when unset).\n"
               "\n"
               "commands:\n");
  for (const Command& command : Commands()) {
    // Renders the operand the way Synopsis does but leaves out the options, e.g. "write-schedule
    // ID...", padded to 20 columns.
    const std::string synopsis =
        std::string(command.name) + (command.operand ? std::string(" ") + command.operand +
                                                           (command.operandRepeats ? "..." : "")
                                                     : "");
    std::fprintf(out, "  %-20s %s\n", synopsis.c_str(), command.summary);
  }
  std::fprintf(out,
               "\n"
               "'agent-sim COMMAND --help' tells more. Exit status: 0 done, 1 failed, 2 wrong\n"
               "arguments.\n");
}

void PrintCommandHelp(const Command& command) {
  std::printf("usage: %s\n\n%s", Synopsis(command).c_str(), command.details);
  // The options heading follows straight after the details text, which ends in a newline, so a
  // blank line separates the two.
  if (!command.options.empty()) std::printf("\noptions:\n");
  for (const Option& option : command.options) {
    const std::string name = std::string(option.name) + " " + option.value;
    std::printf("  %-19s %s\n", name.c_str(), option.help);
  }
  // The fault syntax applies only to serve's --fault option, so the other commands' help leaves it
  // out.
  if (std::string_view(command.name) == "serve") std::printf("\n%s", agent_sim::kFaultSyntaxHelp);
}

// With a known command, only its synopsis follows the message; otherwise the whole command list
// does. It always returns kExitUsage, so callers return it directly.
int UsageError(const std::string& message, const Command* command) {
  std::fprintf(stderr, "agent-sim: %s\n", message.c_str());
  if (command)
    std::fprintf(stderr, "usage: %s\n", Synopsis(*command).c_str());
  else
    PrintUsage(stderr);
  return agent_sim::kExitUsage;
}

// A linear search by exact name; null means the option is unknown to this command, and main
// reports it.
const Option* FindOption(const Command& command, std::string_view name) {
  for (const Option& option : command.options) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  ::umask(0007);           // files shared with the agent's group only, as the viewer writes them
  InitializeSLog("", "");  // agent-sim logs to standard error
  if (argc < 2) return UsageError("no command given", nullptr);
  const std::string_view name = argv[1];
  // The word "help" is accepted only in the command position; as a later argument it is an
  // ordinary operand.
  if (IsHelp(name) || name == "help") {
    PrintUsage(stdout);
    return agent_sim::kExitOk;
  }
  const Command* command = nullptr;
  for (const Command& candidate : Commands()) {
    if (name == candidate.name) command = &candidate;
  }
  if (!command) return UsageError("unknown command \"" + std::string(name) + "\"", nullptr);

  Arguments arguments;
  bool optionsEnded = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Help wins only if no earlier argument has already failed, since errors return as they are
    // met; it then exits 0 without running the command.
    if (!optionsEnded && IsHelp(arg)) {
      PrintCommandHelp(*command);
      return agent_sim::kExitOk;
    }
    // Only the first "--" ends the options; any later "--" becomes an operand.
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
      continue;
    }
    // "-" alone, words without a leading dash, and everything after "--" are operands. For
    // example, launch -- -cmd:show_agent passes "-cmd:show_agent" through.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      arguments.operands.emplace_back(arg);
      continue;
    }
    // "--name VALUE" or "--name=VALUE".
    const size_t equals = arg.find('=');
    const std::string_view optionName = arg.substr(0, equals);
    // Single-dash arguments such as "-x" also land here, where they fail as unknown options.
    const Option* option = FindOption(*command, optionName);
    if (!option) return UsageError("unknown option \"" + std::string(arg) + "\"", command);
    std::string value;
    // "--db=" gives an empty value, which the parser accepts and leaves for the command to judge.
    if (equals != std::string_view::npos) {
      value = std::string(arg.substr(equals + 1));
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return UsageError(std::string(option->name) + " needs " + option->value, command);
    }
    // operator[] creates the option's entry on first use. Values are kept in command-line order,
    // which matters for a repeatable option such as --fault.
    std::vector<std::string>& values = arguments.options[option->name];
    if (!values.empty() && !option->repeatable) {
      return UsageError(std::string(option->name) + " is given twice", command);
    }
    values.push_back(std::move(value));
  }
  // For example, write-schedule with no ID fails as "missing argument", and serve with any operand
  // fails as "too many arguments".
  const size_t wanted = command->operand ? 1 : 0;
  if (arguments.operands.size() != wanted &&
      !(command->operandRepeats && arguments.operands.size() > wanted)) {
    return UsageError(
        arguments.operands.size() < wanted ? "missing argument" : "too many arguments", command);
  }
  std::string usageError;
  const int status = command->run(arguments, &usageError);
  // Only kExitUsage gets the extra message and synopsis. Every other status, such as 127 from a
  // failed start in launch, passes through unchanged.
  if (status == agent_sim::kExitUsage) return UsageError(usageError, command);
  return status;
}
