// Runs the agent-sim program of the build for a test, under the test's platform root.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace testutil {

// Runs the agent-sim program with `args` under the test's platform root; returns its standard
// output when `wait` is set, else leaves it running (stopped at destruction).
class AgentSimProcess {
 public:
  AgentSimProcess(const std::string& root, std::vector<std::string> args, bool wait = false) {
    std::vector<std::string> argv = {QUORELL_AGENT_SIM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv)
      cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::string rootVariable = "QUORELL_PLATFORM_ROOT=" + root;
    std::vector<char*> env = {rootVariable.data(), nullptr};
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    out_ = fdopen(out[0], "r");
    if (wait) {
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, out_)) > 0)
        output_.append(buffer, n);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }
  ~AgentSimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_) fclose(out_);
  }
  // Waits for "listening on 127.0.0.1:<port>"; false when the program ended first.
  bool WaitListening() {
    constexpr char kListening[] = "listening on 127.0.0.1:";
    char line[256];
    while (out_ && fgets(line, sizeof line, out_)) {
      if (const char* at = std::strstr(line, kListening)) {
        port_ = std::atoi(at + sizeof kListening - 1);
        return true;
      }
    }
    return false;
  }
  // The port it listens on, once WaitListening has seen it; 0 before.
  int port() const { return port_; }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
  FILE* out_ = nullptr;
  std::string output_;
};

}  // namespace testutil
