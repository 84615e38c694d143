// krtsvc, krtui and krttray as agent-sim plays them: one program installed under the three image
// names of the agent's processes that serve its pipes. The name it runs under picks the pipe
// (pipe_message.h); 'agent-sim serve' starts one of each.
//
//   krtsvc [--db FILE] [--ready-fd N]
//
// Serves the pipe until SIGINT or SIGTERM and keeps every message in FILE (by default agent-sim's
// file). With --ready-fd it writes "ready\n" to descriptor N once it listens and closes it; a
// server that cannot listen closes it without a word and ends with status 1. It prints nothing on
// standard output; its log goes to standard error.
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "platform/file_util.h"
#include "platform/log.h"
#include "tools/agent-sim/pipe_message.h"
#include "tools/agent-sim/pipe_server.h"
#include "tools/agent-sim/record_store.h"

namespace {

constexpr char kLogTag[] = "AgentSim";
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int Usage(const std::string& image, const std::string& message) {
  std::fprintf(stderr, "%s: %s\nusage: %s [--db FILE] [--ready-fd N]\n", image.c_str(),
               message.c_str(), image.c_str());
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  InitializeSLog("", "");  // the log goes to standard error, beside agent-sim's
  std::string image = platform::BaseName(platform::ProgramPath());
  if (image.empty() && argc > 0) image = platform::BaseName(argv[0]);
  const agent_sim::PipeEndpoint* pipe = agent_sim::FindPipeByImage(image);
  if (!pipe) {
    std::fprintf(stderr, "%s: serves no pipe under this name (krtsvc, krtui or krttray)\n",
                 image.c_str());
    return kExitUsage;
  }

  std::string dbPath = agent_sim::DefaultDatabasePath();
  int readyFd = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return Usage(image, "unknown argument \"" + std::string(arg) + "\"");
    const std::string_view value = argv[++i];
    if (arg == "--db") {
      dbPath = value;
    } else if (arg == "--ready-fd") {
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), readyFd);
      if (ec != std::errc() || end != value.data() + value.size() || readyFd < 0) {
        return Usage(image, "--ready-fd needs a descriptor number");
      }
    } else {
      return Usage(image, "unknown argument \"" + std::string(arg) + "\"");
    }
  }

  // SIGINT and SIGTERM (agent-sim's, or the one the kernel sends when agent-sim dies) are taken
  // by sigwait below; the serving threads inherit the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  agent_sim::RecordStore store;
  agent_sim::PipeServer server(*pipe, &store);
  std::string error;
  if (!platform::CreateDirectoryTree(platform::DirName(dbPath))) {
    error = "cannot create the folder of " + dbPath;
  } else if (store.Open(dbPath, true, &error)) {
    server.Listen(&error);
  }
  if (!error.empty()) {
    std::fprintf(stderr, "%s: %s\n", image.c_str(), error.c_str());
    return kExitFailure;
  }
  if (readyFd >= 0) {
    constexpr char kReady[] = "ready\n";
    if (write(readyFd, kReady, sizeof kReady - 1) != static_cast<ssize_t>(sizeof kReady - 1)) {
      WriteLog(kLogNormal, kLogTag, "pipe %s: cannot say it is ready on descriptor %d", pipe->name,
               readyFd);
    }
    close(readyFd);
  }
  WriteLog(kLogNormal, kLogTag, "pipe %s served by pid %d at %s, records in %s", pipe->name,
           static_cast<int>(getpid()), server.path().c_str(), dbPath.c_str());

  std::thread serving([&server] { server.Run(); });
  int signalNumber = 0;
  sigwait(&stopSignals, &signalNumber);
  WriteLog(kLogNormal, kLogTag, "pipe %s: stopping (signal %d)", pipe->name, signalNumber);
  server.Stop();
  serving.join();
  return 0;
}
