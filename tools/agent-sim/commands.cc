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
#include "platform/root.h"
#include "tools/agent-sim/faults.h"
#include "tools/agent-sim/http_server.h"
#include "tools/agent-sim/record_store.h"
#include "tools/agent-sim/server_api.h"

namespace agent_sim {
namespace {

constexpr char kLogTag[] = "AgentSim";
constexpr char kDefaultDatabase[] = "/var/lib/tarvik/agent-sim.sqlite";
constexpr char kDefaultNodeId[] = "1";
constexpr size_t kMaxNodeIdDigits = 18;  // fits a signed 64-bit number

int Fail(const std::string& message) {
  std::fprintf(stderr, "agent-sim: %s\n", message.c_str());
  return kExitFailure;
}

// The last value of an option, or `fallback` when it is not given.
std::string OptionValue(const Arguments& arguments, const std::string& name,
                        const std::string& fallback = "") {
  const auto values = arguments.options.find(name);
  return values == arguments.options.end() || values->second.empty() ? fallback
                                                                     : values->second.back();
}

bool ParsePort(const std::string& text, int low, int* port) {
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *port);
  return !text.empty() && ec == std::errc() && ptr == text.data() + text.size() && *port >= low &&
         *port <= 65535;
}

std::string DatabasePath(const Arguments& arguments) {
  return OptionValue(arguments, "--db", platform::UnderRoot(kDefaultDatabase));
}

// The port announcement is enciphered with the machine key; without one it cannot be written.
bool MachineKeyPresent() {
  const std::string path = platform::MachineKeyFilePath();
  if (platform::IsRegularFile(path)) return true;
  Fail("there is no machine key at " + path + " (create one with 'quorell-store keygen')");
  return false;
}

bool AnnouncePort(int port) {
  if (!MachineKeyPresent()) return false;
  std::string error;
  if (!WriteAgentApiPort(static_cast<uint32_t>(port), &error)) {
    Fail("cannot announce port " + std::to_string(port) + ": " + error);
    return false;
  }
  return true;
}

}  // namespace

int RunServe(const Arguments& arguments, std::string* usageError) {
  int port = 0;
  if (const std::string text = OptionValue(arguments, "--port", "0"); !ParsePort(text, 0, &port)) {
    *usageError = "--port needs a port number from 0 to 65535, not \"" + text + "\"";
    return kExitUsage;
  }
  ServerSettings settings;
  settings.nodeId = OptionValue(arguments, "--node-id", kDefaultNodeId);
  if (settings.nodeId.empty() || settings.nodeId.size() > kMaxNodeIdDigits ||
      settings.nodeId.find_first_not_of("0123456789") != std::string::npos) {
    *usageError = "--node-id needs decimal digits (at most 18), not \"" + settings.nodeId + "\"";
    return kExitUsage;
  }
  settings.tzOffset = MachineTzOffset();
  if (const auto given = arguments.options.find("--tz-offset"); given != arguments.options.end()) {
    if (!ParseTzOffset(given->second.back(), &settings.tzOffset)) {
      *usageError = "--tz-offset needs hours from -12 to 14 (whole or in quarters), not \"" +
                    given->second.back() + "\"";
      return kExitUsage;
    }
  }
  std::vector<Fault> faults;
  if (const auto given = arguments.options.find("--fault"); given != arguments.options.end()) {
    for (const std::string& text : given->second) {
      Fault fault;
      if (!ParseFault(text, &fault, usageError)) return kExitUsage;
      faults.push_back(std::move(fault));
    }
  }

  // SIGINT and SIGTERM are taken by sigwait below; every thread started from here on inherits
  // the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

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
  port = server.Bind(port, &error);
  if (port < 0) return Fail(error);
  if (!AnnouncePort(port)) return kExitFailure;
  WriteLog(kLogNormal, kLogTag, "serving on 127.0.0.1:%d, node id %s, UTC offset %s, records in %s",
           port, settings.nodeId.c_str(), settings.tzOffset.c_str(), dbPath.c_str());
  std::printf("listening on 127.0.0.1:%d\n", port);
  std::fflush(stdout);

  std::atomic<bool> stopRequested = false;
  std::atomic<bool> serveFailed = false;
  std::thread serving([&] {
    if (!server.Run()) serveFailed = true;
    // When serving ends by itself, the wait below must end too.
    if (!stopRequested) kill(getpid(), SIGTERM);
  });
  int signalNumber = 0;
  sigwait(&stopSignals, &signalNumber);
  stopRequested = true;
  WriteLog(kLogNormal, kLogTag, "stopping (signal %d)", signalNumber);
  server.Stop();
  serving.join();
  if (serveFailed) return Fail("serving on port " + std::to_string(port) + " failed");
  return kExitOk;
}

int RunRegisterPort(const Arguments& arguments, std::string* usageError) {
  int port = 0;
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
  if (!platform::PathExists(dbPath)) {
    return Fail("nothing received: " + dbPath + " does not exist (another --db?)");
  }
  RecordStore store;
  Json received;
  std::string error;
  if (!store.Open(dbPath, false, &error) || !store.Received(&received, &error)) {
    return Fail("cannot read " + dbPath + ": " + error);
  }
  std::printf("%s\n", received.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
  return kExitOk;
}

}  // namespace agent_sim
