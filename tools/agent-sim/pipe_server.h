// One of the agent's pipes, served: listens at the pipe's socket, reads each connection's
// messages (pipe_message.h tells the framing and the checks), answers those that ask for a
// reply, and keeps every message, accepted or refused, in the record store and the log.
//
// A connection is refused and closed when its framing word is unknown, a record has the wrong
// length, or the message does not follow its framing word within 5 s; a message that fails its
// checks is refused (answered 0 when a reply is asked for) and the connection stays open. A
// connection with nothing to read for kIdleSeconds is closed without a record.
//
// Thread safety: Listen() first, then Run() on one thread (each connection is served on a thread
// of its own); Stop() may be called from any thread.
#pragma once

#include <memory>
#include <string>

#include "tools/agent-sim/pipe_message.h"
#include "tools/agent-sim/record_store.h"

namespace agent_sim {

class PipeServer {
 public:
  PipeServer(const PipeEndpoint& pipe, RecordStore* store);
  ~PipeServer();
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // Listens at the pipe's socket. False, with `error` set, when it cannot (a live server holds
  // the socket, or the run directory is unusable).
  bool Listen(std::string* error);
  const std::string& path() const;

  // Serves until Stop().
  void Run();
  // Makes Run() return after every connection has ended; connections waiting to read end at
  // once.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace agent_sim
