/*
 * Implements the agent-sim commands that receive a parsed Arguments: serving the simulated agent
 * API, announcing a port, printing what was received, and writing a survey schedule. RunServe
 * validates every option before touching files, blocks its stop and child signals before any
 * thread starts, opens the record store, binds the HTTP server and starts the pipe servers, and
 * only then announces the port. The port announcement and the schedule both need the machine key,
 * which MachineKeyPresent checks first. RunWriteSchedule reads every survey's source document
 * before it builds and enciphers the schedule file.
 */
#include "tools/agent-sim/commands.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <thread>

#include "net/agent_port.h"
#include "platform/cipher.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/root.h"
#include "store/encrypt_file.h"
#include "store/survey.h"
#include "store/svy_contents.h"
#include "store/xml_doc.h"
#include "tools/agent-sim/faults.h"
#include "tools/agent-sim/http_server.h"
#include "tools/agent-sim/pipe_children.h"
#include "tools/agent-sim/record_store.h"
#include "tools/agent-sim/server_api.h"

namespace agent_sim {
namespace {

constexpr char kLogTag[] = "AgentSim";
constexpr char kDefaultNodeId[] = "1";
constexpr size_t kMaxNodeIdDigits = 18;  // fits a signed 64-bit number
// Name of the schedule file in the survey data folder; kScheduleVersion is written as the version
// attribute of its root element.
constexpr char kScheduleFileName[] = "svyschedule.dat";
constexpr char kScheduleVersion[] = "1.0.0.1";
constexpr int64_t kMaxServerOffset = int64_t{100} * 366 * 24 * 3600;  // a century

// Prints the message to standard error and returns kExitFailure, so callers can write "return
// Fail(...)".
int Fail(const std::string& message) {
  std::fprintf(stderr, "agent-sim: %s\n", message.c_str());
  return kExitFailure;
}

// The last value of an option, or `fallback` when it is not given.
std::string OptionValue(const Arguments& arguments, const std::string& name,
                        const std::string& fallback = "") {
  const auto values = arguments.options.find(name);
  // An option that is present with no values also gets the fallback.
  return values == arguments.options.end() || values->second.empty() ? fallback
                                                                     : values->second.back();
}

bool ParsePort(const std::string& text, int low, int* port) {
  // Refuses empty text, trailing characters as in "80x", values outside [low, 65535] and numbers
  // too large for int; *port may already be written when false is returned.
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *port);
  return !text.empty() && ec == std::errc() && ptr == text.data() + text.size() && *port >= low &&
         *port <= 65535;
}

std::string DatabasePath(const Arguments& arguments) {
  // Without --db the default path from DefaultDatabasePath is used.
  return OptionValue(arguments, "--db", DefaultDatabasePath());
}

// A whole decimal number from `low` to `high`.
bool ParseWhole(const std::string& text, int64_t low, int64_t high, int64_t* value) {
  // Same whole-text rules as ParsePort; "-5" passes when low allows it, but a leading "+" is
  // refused by from_chars.
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return !text.empty() && ec == std::errc() && ptr == text.data() + text.size() && *value >= low &&
         *value <= high;
}

std::string PipeNames(const std::vector<const PipeEndpoint*>& pipes) {
  // Space-separated short names such as "svc ui tray", or "none" for an empty list, for the log
  // line and standard output.
  if (pipes.empty()) return "none";
  std::string names;
  for (const PipeEndpoint* pipe : pipes)
    names += (names.empty() ? "" : " ") + std::string(pipe->shortName);
  return names;
}

// The port announcement is enciphered with the machine key; without one it cannot be written.
bool MachineKeyPresent() {
  const std::string path = platform::MachineKeyFilePath();
  // Only checks that a regular file exists at the key path; whether it holds a usable key is left
  // to the writer.
  if (platform::IsRegularFile(path)) return true;
  Fail("there is no machine key at " + path + " (create one with 'quorell-store keygen')");
  return false;
}

bool AnnouncePort(int port) {
  if (!MachineKeyPresent()) return false;
  std::string error;
  // The cast is exact, since callers pass either a port checked to be 1 to 65535 or one returned
  // by a successful bind.
  if (!WriteAgentApiPort(static_cast<uint32_t>(port), &error)) {
    Fail("cannot announce port " + std::to_string(port) + ": " + error);
    return false;
  }
  return true;
}

}  // namespace

// Blocks until SIGINT or SIGTERM arrives or the server stops by itself; an invalid option returns
// kExitUsage before any file, signal mask or thread is touched.
int RunServe(const Arguments& arguments, std::string* usageError) {
  int port = 0;
  // Port 0 is allowed here, and the port the bind actually returns is the one that is announced.
  if (const std::string text = OptionValue(arguments, "--port", "0"); !ParsePort(text, 0, &port)) {
    *usageError = "--port needs a port number from 0 to 65535, not \"" + text + "\"";
    return kExitUsage;
  }
  ServerSettings settings;
  settings.nodeId = OptionValue(arguments, "--node-id", kDefaultNodeId);
  // Refuses an empty id, one over kMaxNodeIdDigits long, or any character that is not a digit,
  // including a sign.
  if (settings.nodeId.empty() || settings.nodeId.size() > kMaxNodeIdDigits ||
      settings.nodeId.find_first_not_of("0123456789") != std::string::npos) {
    *usageError = "--node-id needs decimal digits (at most 18), not \"" + settings.nodeId + "\"";
    return kExitUsage;
  }
  // The machine's own offset is the default; only the last --tz-offset value is parsed.
  settings.tzOffset = MachineTzOffset();
  if (const auto given = arguments.options.find("--tz-offset"); given != arguments.options.end()) {
    if (!ParseTzOffset(given->second.back(), &settings.tzOffset)) {
      *usageError = "--tz-offset needs hours from -12 to 14 (whole or in quarters), not \"" +
                    given->second.back() + "\"";
      return kExitUsage;
    }
  }
  std::vector<const PipeEndpoint*> pipes;
  // Without --pipes, the svc, ui and tray pipes are served.
  if (!ParsePipeList(OptionValue(arguments, "--pipes", "svc,ui,tray"), &pipes, usageError)) {
    return kExitUsage;
  }
  std::vector<Fault> faults;
  // Unlike other options, every --fault value is used, in the order given; the first one that
  // fails to parse ends the command with its error.
  if (const auto given = arguments.options.find("--fault"); given != arguments.options.end()) {
    for (const std::string& text : given->second) {
      Fault fault;
      if (!ParseFault(text, &fault, usageError)) return kExitUsage;
      faults.push_back(std::move(fault));
    }
  }

  // SIGINT and SIGTERM, and SIGCHLD of the pipe servers, are taken by sigwait below; every
  // thread started from here on inherits the mask (the pipe servers start with none blocked).
  sigset_t waitedSignals;
  sigemptyset(&waitedSignals);
  sigaddset(&waitedSignals, SIGINT);
  sigaddset(&waitedSignals, SIGTERM);
  sigaddset(&waitedSignals, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &waitedSignals, nullptr);
  // A write to a peer that has closed then fails with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  // Checked before the store is opened, so a missing key fails before any folder or database is
  // created.
  if (!MachineKeyPresent()) return kExitFailure;
  const std::string dbPath = DatabasePath(arguments);
  if (!platform::CreateDirectoryTree(platform::DirName(dbPath))) {
    return Fail("cannot create the folder of " + dbPath);
  }
  RecordStore store;
  std::string error;
  if (!store.Open(dbPath, true, &error)) return Fail(error);
  FaultSet faultSet;
  faultSet.Replace(std::move(faults));

  SimServer server(settings, &store, &faultSet);
  // Bind returns the bound port, or a negative number on failure.
  port = server.Bind(port, &error);
  if (port < 0) return Fail(error);
  // The pipe servers lie beside this program, and end with it (and with this thread).
  PipeChildren pipeServers;
  if (!pipeServers.Start(pipes, platform::DirName(platform::ProgramPath()), dbPath, &error)) {
    return Fail(error);
  }
  // Announced only after the HTTP server is bound and the pipe servers have started.
  if (!AnnouncePort(port)) return kExitFailure;
  WriteLog(kLogNormal, kLogTag,
           "serving on 127.0.0.1:%d, node id %s, UTC offset %s, pipes %s, records in %s", port,
           settings.nodeId.c_str(), settings.tzOffset.c_str(), PipeNames(pipes).c_str(),
           dbPath.c_str());
  std::printf("pipes: %s\n", PipeNames(pipes).c_str());
  std::printf("listening on 127.0.0.1:%d\n", port);
  std::fflush(stdout);

  // Both flags are shared with the serving thread and read after it has been joined.
  std::atomic<bool> stopRequested = false;
  std::atomic<bool> serveFailed = false;
  std::thread serving([&] {
    if (!server.Run()) serveFailed = true;
    // When serving ends by itself, the wait below must end too.
    if (!stopRequested) kill(getpid(), SIGTERM);
  });
  int signalNumber = 0;
  // sigwait reports errors by its return value; such a return and each SIGCHLD only reap the ended
  // pipe servers and wait again, so only SIGINT or SIGTERM leave the loop.
  while (sigwait(&waitedSignals, &signalNumber) != 0 || signalNumber == SIGCHLD) {
    pipeServers.ReapEnded();
  }
  // Set before Stop, so the serving thread, which ends because of Stop, does not raise SIGTERM
  // again.
  stopRequested = true;
  WriteLog(kLogNormal, kLogTag, "stopping (signal %d)", signalNumber);
  server.Stop();
  serving.join();
  // The HTTP server is stopped and its thread joined before the pipe servers stop; a failed serve
  // is reported only after this cleanup.
  pipeServers.Stop();
  if (serveFailed) return Fail("serving on port " + std::to_string(port) + " failed");
  return kExitOk;
}

int RunRegisterPort(const Arguments& arguments, std::string* usageError) {
  int port = 0;
  // Reads operands[0], so the caller must supply at least one operand; port 0 is refused here,
  // unlike --port.
  if (!ParsePort(arguments.operands[0], 1, &port)) {
    *usageError =
        "PORT must be a port number from 1 to 65535, not \"" + arguments.operands[0] + "\"";
    return kExitUsage;
  }
  if (!AnnouncePort(port)) return kExitFailure;
  std::printf("announced port %d in %s\n", port, AgentPortProfilePath().c_str());
  return kExitOk;
}

int RunResults(const Arguments& arguments, std::string*) {
  const std::string dbPath = DatabasePath(arguments);
  // Checked first, so a missing database gets its own "nothing received" message.
  if (!platform::PathExists(dbPath)) {
    return Fail("nothing received: " + dbPath + " does not exist (another --db?)");
  }
  RecordStore store;
  Json received;
  std::string error;
  if (!store.Open(dbPath, false, &error) || !store.Received(&received, &error)) {
    return Fail("cannot read " + dbPath + ": " + error);
  }
  // Indented by two spaces; invalid UTF-8 in received strings is replaced rather than making dump
  // throw.
  std::printf("%s\n", received.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
  return kExitOk;
}

int RunWriteSchedule(const Arguments& arguments, std::string* usageError) {
  // --on-login defaults to 1; the offset and the other two switches default to 0.
  int64_t serverOffset = 0, onLogin = 1, repeat = 0, repeatInterval = 0;
  // One row per numeric option: its allowed range and the variable that receives the value; an
  // absent option keeps its default.
  const struct {
    const char* option;
    int64_t low, high;
    int64_t* value;
  } numbers[] = {{"--server-offset", -kMaxServerOffset, kMaxServerOffset, &serverOffset},
                 {"--on-login", 0, INT32_MAX, &onLogin},
                 {"--repeat", 0, INT32_MAX, &repeat},
                 {"--repeat-interval", 0, INT32_MAX, &repeatInterval}};
  for (const auto& number : numbers) {
    const auto given = arguments.options.find(number.option);
    if (given == arguments.options.end()) continue;
    // Only the last value of each option counts.
    if (!ParseWhole(given->second.back(), number.low, number.high, number.value)) {
      *usageError = std::string(number.option) + " needs a whole number from " +
                    std::to_string(number.low) + " to " + std::to_string(number.high) + ", not \"" +
                    given->second.back() + "\"";
      return kExitUsage;
    }
  }
  if (platform::AgentInstallPath().empty()) {
    // The message names the registry file that was searched for InstallPath.
    return Fail("the agent's install folder is unknown: " +
                platform::RegistryHiveFile(platform::RegistryHive::kLocalMachine) +
                " names no InstallPath");
  }
  if (!MachineKeyPresent()) return kExitFailure;

  // Every survey first: one that cannot be read leaves the schedule as it was.
  CSvyContents store;
  std::vector<CSurvey> surveys;
  for (const std::string& id : arguments.operands) {
    const std::string source = platform::GetDataPath(platform::kPathSource, id + ".dat");
    CSurvey survey;
    survey.SetSurveyId(id);
    std::string text;
    // An empty data path is reported like an unreadable or unparsable source; any such failure
    // returns before the schedule file is touched.
    if (source.empty() || !store.ReadStoreFile(source, 1, &text) ||
        !store.LoadXmlSurveySocure(text, &survey)) {
      *usageError = "survey \"" + id + "\" has no readable source document" +
                    (source.empty() ? "" : " at " + source) +
                    " (publish one with 'quorell-store publish')";
      return kExitUsage;
    }
    // The root's hash and master id, which the source reader leaves to these two.
    std::string hash, masterId;
    store.ReadSurveyHashFromSourceFile(source, &hash);
    store.ReadSurveyMasterIDFromSourceFile(source, &masterId);
    survey.SetHash(std::move(hash));
    survey.SetSurveyMasterId(std::move(masterId));
    surveys.push_back(std::move(survey));
  }

  // Builds a ZDL root with one connect_time child and then one survey child per operand, in
  // operand order.
  CXmlDoc document;
  document.CreateDocument();
  XmlElement* root = document.CreateElementByPath("/ZDL");
  document.SetAttribute(root, "version", kScheduleVersion);
  // The server time is the client time shifted by --server-offset seconds, and diff records that
  // shift; an offset of 3600 makes the server time one hour later than the client time.
  const int64_t now = CurrentTime();
  XmlElement* connectTime = document.AddChildElement(root, "connect_time");
  document.SetAttribute(connectTime, "server", FormatLocalTime(now + serverOffset));
  document.SetAttribute(connectTime, "client", FormatLocalTime(now));
  document.SetAttribute(connectTime, "diff", std::to_string(serverOffset));
  for (const CSurvey& survey : surveys) {
    XmlElement* element = document.AddChildElement(root, "survey");
    document.SetAttribute(element, "survey_id", survey.GetSurveyId());
    document.SetAttribute(element, "hash", survey.GetHash());
    document.SetAttribute(element, "survey_master_id", survey.GetSurveyMasterId());
    XmlElement* period = document.AddChildElement(element, "period");
    document.SetAttribute(period, "start", FormatLocalTime(survey.GetStartTime()));
    document.SetAttribute(period, "end", FormatLocalTime(survey.GetEndTime()));
    XmlElement* show = document.AddChildElement(element, "show");
    // The first three switches come from the command line and are the same for every survey; the
    // others come from each survey's source. All are written as decimal text.
    const std::pair<const char*, int64_t> switches[] = {{"on_login", onLogin},
                                                        {"repeat", repeat},
                                                        {"repeat_interval", repeatInterval},
                                                        {"close_btn", survey.GetCloseBtn()},
                                                        {"topmost", survey.GetTopMost()},
                                                        {"show_score", survey.GetShowScore()},
                                                        {"retake_survey", survey.GetRetakeSurvey()},
                                                        {"popup_survey", survey.GetPopupSurvey()}};
    for (const auto& [name, value] : switches) {
      document.SetAttribute(show, name, std::to_string(value));
    }
    document.SetText(document.AddChildElement(element, "title"), survey.GetTitle());
  }
  std::string text;
  if (!document.ToString(&text)) return Fail("cannot print the schedule");

  const std::string path = platform::GetDataPath(platform::kPathSurvey, kScheduleFileName);
  if (path.empty() || !platform::CreateDirectoryTree(platform::DirName(path))) {
    return Fail("cannot make the folder of the schedule file " + path);
  }
  CEncryptFile file;
  // Written through CEncryptFile, which enciphers the schedule.
  file.SetFile(path);
  if (!file.Write(text, 1)) return Fail("cannot write " + path + "; a file that was there is kept");
  WriteLog(kLogNormal, kLogTag, "wrote the schedule of %zu survey(s) to %s", surveys.size(),
           path.c_str());
  // On success only the path is printed on standard output.
  std::printf("%s\n", path.c_str());
  return kExitOk;
}

}  // namespace agent_sim
