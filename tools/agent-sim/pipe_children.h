// The pipe servers that 'agent-sim serve' runs as child processes: krtsvc, krtui and krttray
// from agent-sim's own folder (pipe_server_main.cc), each with agent-sim's record file.
//
// A child dies with agent-sim: it is started with PR_SET_PDEATHSIG (SIGTERM), so even an
// agent-sim that is killed leaves no pipe server behind.
//
// Thread safety: one thread (the one that started the children, which must outlive them: the
// kernel ties the death signal to the thread that forked).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "tools/agent-sim/pipe_message.h"

namespace agent_sim {

// Reads --pipes: "svc,ui,tray" or some of them, or "none". False, with `error` set, for anything
// else.
bool ParsePipeList(std::string_view text, std::vector<const PipeEndpoint*>* pipes,
                   std::string* error);

class PipeChildren {
 public:
  PipeChildren() = default;
  ~PipeChildren();  // Stop()
  PipeChildren(const PipeChildren&) = delete;
  PipeChildren& operator=(const PipeChildren&) = delete;

  // Starts the server of each of `pipes` from `folder` with the record file `dbPath`, and returns
  // when every one listens. False, with `error` set, when one cannot be started or ended before
  // it listened; those already started are stopped.
  bool Start(const std::vector<const PipeEndpoint*>& pipes, const std::string& folder,
             const std::string& dbPath, std::string* error);

  // Collects children that ended on their own (SIGCHLD), and logs them.
  void ReapEnded();

  // Sends SIGTERM to every child and waits for it; one that has not ended after 5 s is killed.
  void Stop();

 private:
  struct Child {
    const PipeEndpoint* pipe;
    pid_t pid;
  };
  std::vector<Child> children_;
};

}  // namespace agent_sim
