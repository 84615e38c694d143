/*
 * Starts pipe server programs as child processes, waits until each reports that it listens, and
 * stops them again. Start forks the listed servers one at a time and gives each the write end of a
 * pipe on descriptor 3. It then blocks until "ready\n" arrives or the wait runs out. Any failure
 * stops every child recorded so far, so Start either leaves all listed servers running or reports
 * an error. children_ holds each running child's endpoint and pid: ReapEnded drops those that
 * exited on their own, and Stop ends the rest with SIGTERM, then SIGKILL. ParsePipeList turns the
 * --pipes text into endpoints.
 */
#include "tools/agent-sim/pipe_children.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/text.h"

namespace agent_sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kLogTag[] = "AgentSim";
// How long Start waits for one child to write ready; AwaitReady's timeout reason quotes this
// number whatever deadline it was given.
constexpr auto kListenWait = std::chrono::seconds(10);
constexpr auto kStopWait = std::chrono::seconds(5);
// The pause between non-blocking waitpid calls in Stop and in Start's failure path; there, 50
// tries of it make about one second.
constexpr auto kStopPoll = std::chrono::milliseconds(20);
constexpr int kChildReadyFd = 3;  // where a child finds the write end of its ready pipe

// Formats a wait status: an exit with code 2 gives "status 2", a death by signal 9 gives "signal
// 9", and anything else gives the raw number.
std::string EndText(int status) {
  if (WIFEXITED(status)) return "status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

// Waits for "ready\n" on `fd` until `deadline`. "" when it came, else why not.
std::string AwaitReady(int fd, Clock::time_point deadline) {
  std::string said;
  // Reads until at least six bytes, the length of "ready\n", have come; more bytes in the same
  // read are kept, and only the prefix is judged.
  while (said.size() < 6) {
    // Recomputed on every pass, so one deadline bounds all reads and EINTR retries together; a
    // deadline already past becomes a zero-timeout poll.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd watch{fd, POLLIN, 0};
    const int n = poll(&watch, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (n < 0 && errno == EINTR) continue;
    // n == 0 is the timeout; a poll error other than EINTR is reported the same way.
    if (n <= 0) return "did not listen within " + std::to_string(kListenWait.count()) + " s";
    char buffer[16];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes is end-of-file: the parent closed its own write end before calling this, so only
    // the child's close or exit can cause it.
    if (got <= 0) return "ended before it listened";
    said.append(buffer, static_cast<size_t>(got));
  }
  return said.starts_with("ready\n") ? "" : "said \"" + said + "\" instead of ready";
}

}  // namespace

// "none" gives an empty list. Every name is checked before any is added, so on failure `pipes`
// stays empty. The result follows kPipeEndpoints' order and holds each endpoint once:
// "tray,svc,svc" gives svc, then tray.
bool ParsePipeList(std::string_view text, std::vector<const PipeEndpoint*>* pipes,
                   std::string* error) {
  pipes->clear();
  if (text == "none") return true;
  std::vector<std::string> named = platform::Split(text, ',', true);
  for (const std::string& name : named) {
    if (!FindPipeByShortName(name)) {
      *error = "--pipes takes svc, ui and tray separated by commas, or none, not \"" +
               std::string(text) + "\"";
      return false;
    }
  }
  for (const PipeEndpoint& pipe : kPipeEndpoints) {
    for (const std::string& name : named) {
      if (name == pipe.shortName) {
        pipes->push_back(&pipe);
        break;
      }
    }
  }
  return true;
}

PipeChildren::~PipeChildren() {
  // Ends the children here so that none outlives the object that tracks them.
  Stop();
}

bool PipeChildren::Start(const std::vector<const PipeEndpoint*>& pipes, const std::string& folder,
                         const std::string& dbPath, std::string* error) {
  // Taken before the fork so that the child can tell, after PR_SET_PDEATHSIG, whether the parent
  // was already gone.
  const pid_t parent = getpid();
  for (const PipeEndpoint* pipe : pipes) {
    const std::string program = platform::JoinPath(folder, pipe->image);
    // Checked before forking, so that a missing program gives this message instead of a child that
    // exits with 127.
    if (access(program.c_str(), X_OK) != 0) {
      *error = std::string("cannot start the server of ") + pipe->name + ": there is no " + program;
      Stop();
      return false;
    }
    // Everything the child needs is made before the fork: after it, only calls that are safe in
    // a child of a threaded process.
    std::string readyFd = std::to_string(kChildReadyFd);
    // argv points into these locals' buffers, which must stay valid until execv; building them in
    // the child would allocate after the fork.
    std::string dbOption = "--db", readyOption = "--ready-fd", db = dbPath, path = program;
    char* argv[] = {path.data(),        dbOption.data(), db.data(),
                    readyOption.data(), readyFd.data(),  nullptr};
    sigset_t noSignals;
    // The child installs this empty mask before exec, because a signal mask blocked in agent-sim
    // would otherwise be inherited by the server.
    sigemptyset(&noSignals);
    // A pipe server prints nothing; its standard output is not agent-sim's to hold open.
    const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int ready[2];
    if (nowhere < 0 || pipe2(ready, O_CLOEXEC) != 0) {
      *error = std::string("cannot make a pipe: ") + std::strerror(errno);
      if (nowhere >= 0) close(nowhere);
      Stop();
      return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      // The child: dies with agent-sim, even when agent-sim died just now.
      if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
      if (dup2(nowhere, STDOUT_FILENO) < 0) _exit(127);
      // When pipe2 happened to return 3 for the write end, dup2(3, 3) would leave O_CLOEXEC set,
      // so the flag is cleared directly instead.
      if (ready[1] == kChildReadyFd) {
        fcntl(kChildReadyFd, F_SETFD, 0);
      } else if (dup2(ready[1], kChildReadyFd) < 0) {
        _exit(127);
      }
      // Everything above 3 is closed; stdin and stderr stay as inherited.
      close_range(kChildReadyFd + 1, ~0U, 0);  // the descriptors agent-sim left open
      sigprocmask(SIG_SETMASK, &noSignals, nullptr);
      execv(argv[0], argv);
      _exit(127);
    }
    // The parent's copy of the write end must be closed, or a child that dies early would leave
    // AwaitReady waiting for the full timeout instead of seeing end-of-file.
    close(ready[1]);
    close(nowhere);
    if (pid < 0) {
      close(ready[0]);
      *error = std::string("cannot start ") + pipe->image + ": " + std::strerror(errno);
      Stop();
      return false;
    }
    // Recorded before the wait so that Stop on failure also ends this child.
    children_.push_back({pipe, pid});
    std::string why = AwaitReady(ready[0], Clock::now() + kListenWait);
    close(ready[0]);
    if (!why.empty()) {
      // A child that closed its end is about to end: give it a moment to tell how.
      for (int tries = 0; tries < 50; ++tries) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
          why += " (it ended with " + EndText(status) + ")";
          children_.pop_back();
          break;
        }
        std::this_thread::sleep_for(kStopPoll);
      }
      *error = std::string(pipe->image) + " (pid " + std::to_string(pid) + ") for " + pipe->name +
               " " + why;
      // Stop ends every child in children_, including those started by earlier Start calls.
      Stop();
      return false;
    }
  }
  return true;
}

void PipeChildren::ReapEnded() {
  // Non-blocking: only children that have already exited are reaped and erased; the others stay.
  for (auto it = children_.begin(); it != children_.end();) {
    int status = 0;
    if (waitpid(it->pid, &status, WNOHANG) == it->pid) {
      WriteLog(kLogNormal, kLogTag, "%s (pid %d) for %s ended by itself with %s", it->pipe->image,
               static_cast<int>(it->pid), it->pipe->name, EndText(status).c_str());
      it = children_.erase(it);
    } else {
      ++it;
    }
  }
}

void PipeChildren::Stop() {
  // Every child gets SIGTERM before any wait, so all of them shut down in parallel within one
  // grace period.
  for (const Child& child : children_)
    kill(child.pid, SIGTERM);
  const auto deadline = Clock::now() + kStopWait;
  while (!children_.empty()) {
    for (auto it = children_.begin(); it != children_.end();) {
      int status = 0;
      const pid_t ended = waitpid(it->pid, &status, WNOHANG);
      // ECHILD means the pid can no longer be waited for; dropping it keeps Stop from polling it
      // until the deadline.
      if (ended == it->pid || (ended < 0 && errno == ECHILD)) {
        it = children_.erase(it);
      } else {
        ++it;
      }
    }
    if (children_.empty()) break;
    // After the deadline each remaining child gets SIGKILL and a blocking waitpid, so none is left
    // as a zombie.
    if (Clock::now() >= deadline) {
      for (const Child& child : children_) {
        WriteLog(kLogNormal, kLogTag, "%s (pid %d) did not end on SIGTERM: killing it",
                 child.pipe->image, static_cast<int>(child.pid));
        kill(child.pid, SIGKILL);
        waitpid(child.pid, nullptr, 0);
      }
      children_.clear();
      break;
    }
    std::this_thread::sleep_for(kStopPoll);
  }
}

}  // namespace agent_sim
