// agent-sim launch: starts the viewer as the agent's service starts it in a user's session.
//
// The service runs as root. For a user it starts the program with the user's uid, the agent's
// group "tarvik" as real and effective gid, the user's own groups as supplementary groups, and
// the session's environment (display, X authority, runtime folder, session bus, session id); the
// rest of the service's environment stays behind. Where logind has the session's scope, the
// program is placed in it, so that logind (sd_pid_get_session) knows it as the session's. This
// command plays that start where there is no agent, waits for the program and ends with its exit
// status, passing SIGINT, SIGTERM and SIGHUP on to it.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_util.h"
#include "platform/paths.h"
#include "platform/trust.h"
#include "tools/agent-sim/commands.h"

namespace agent_sim {
namespace {

// The variables of the service's environment that a session start keeps: the platform root of a
// test tree, the locale, and the switches of tests and sanitizers.
bool Kept(std::string_view entry) {
  static constexpr std::string_view kPrefixes[] = {
      "QUORELL_",      "LANG=",          "LANGUAGE=",     "LC_",           "TZ=",
      "ASAN_OPTIONS=", "UBSAN_OPTIONS=", "TSAN_OPTIONS=", "LSAN_OPTIONS=", "GDK_BACKEND=",
      "WEBKIT_",       "NO_AT_BRIDGE=",  "GTK_"};
  for (std::string_view prefix : kPrefixes) {
    if (entry.starts_with(prefix)) return true;
  }
  return false;
}

struct Target {
  uid_t uid;
  gid_t primaryGid;  // the user's own group, kept among the supplementary ones
  std::string name;
  std::string home;
  std::vector<gid_t> groups;
};

bool LookUpUser(const std::string& name, Target* target, std::string* error) {
  std::vector<char> buffer(16 * 1024);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    *error = "no user \"" + name + "\"";
    return false;
  }
  target->uid = found->pw_uid;
  target->primaryGid = found->pw_gid;
  target->name = found->pw_name;
  target->home = found->pw_dir;
  int count = 64;
  target->groups.resize(static_cast<size_t>(count));
  while (::getgrouplist(target->name.c_str(), found->pw_gid, target->groups.data(), &count) < 0) {
    target->groups.resize(static_cast<size_t>(count));
  }
  target->groups.resize(static_cast<size_t>(count));
  return true;
}

// The cgroup of a logind session, "<cgroup2 mount>/user.slice/user-UID.slice/session-N.scope",
// when that scope exists (a machine with logind, or a test that made it); "" otherwise.
std::string SessionScope(uid_t uid, const std::string& session) {
  FILE* mounts = std::fopen("/proc/self/mounts", "re");
  if (!mounts) return "";
  char line[4096];
  std::string mountPoint;
  while (std::fgets(line, sizeof line, mounts)) {
    char device[256], point[2048], type[64];
    if (std::sscanf(line, "%255s %2047s %63s", device, point, type) == 3 &&
        std::string_view(type) == "cgroup2") {
      mountPoint = point;
      break;
    }
  }
  std::fclose(mounts);
  if (mountPoint.empty()) return "";
  const std::string scope = mountPoint + "/user.slice/user-" + std::to_string(uid) +
                            ".slice/session-" + session + ".scope";
  return platform::IsDirectory(scope) ? scope : "";
}

}  // namespace

int RunLaunch(const Arguments& arguments, std::string* usageError) {
  auto option = [&arguments](const char* name) -> std::optional<std::string> {
    auto it = arguments.options.find(name);
    if (it == arguments.options.end() || it->second.empty()) return std::nullopt;
    return it->second.front();
  };
  const std::optional<std::string> user = option("--user");
  const std::optional<std::string> session = option("--session");
  const std::optional<std::string> display = option("--display");
  // By default the viewer in the agent's program folder, as the registry names it.
  std::string program =
      option("--program").value_or(platform::GetDataPath(platform::NativeBinPathKind(), "quorell"));
  if (program.empty()) {
    *usageError = "the agent's program folder is unknown here: name the viewer with --program";
    return kExitUsage;
  }
  if (session &&
      (session->empty() || session->find_first_not_of("0123456789") != std::string::npos)) {
    *usageError = "--session takes a session number, not \"" + *session + "\"";
    return kExitUsage;
  }

  const std::optional<uint32_t> agentGroup = platform::AgentGroupId();
  Target target{::geteuid(), ::getegid(), "", "", {}};
  std::string error;
  if (user) {
    if (::geteuid() != 0) {
      std::fprintf(stderr, "agent-sim launch: --user needs root, as the agent's service runs\n");
      return kExitFailure;
    }
    if (!agentGroup) {
      std::fprintf(stderr,
                   "agent-sim launch: there is no group \"%s\" (groupadd --system %s), which the "
                   "agent gives the viewer\n",
                   platform::kAgentGroupName, platform::kAgentGroupName);
      return kExitFailure;
    }
    if (!LookUpUser(*user, &target, &error)) {
      std::fprintf(stderr, "agent-sim launch: %s\n", error.c_str());
      return kExitFailure;
    }
  }

  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    if (Kept(*entry)) environment.emplace_back(*entry);
  }
  // A value set here replaces one kept from this environment.
  auto set = [&environment](const std::string& name, const std::string& value) {
    std::erase_if(environment,
                  [&name](const std::string& entry) { return entry.starts_with(name + "="); });
    environment.push_back(name + "=" + value);
  };
  set("PATH", "/usr/local/bin:/usr/bin:/bin");
  if (user) {
    set("USER", target.name);
    set("LOGNAME", target.name);
    set("HOME", target.home);
    const std::string runtime = "/run/user/" + std::to_string(target.uid);
    if (platform::IsDirectory(runtime)) {
      set("XDG_RUNTIME_DIR", runtime);
      if (platform::PathExists(runtime + "/bus")) {
        set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime + "/bus");
      }
    }
  } else {
    for (const char* name :
         {"USER", "LOGNAME", "HOME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"}) {
      if (const char* value = std::getenv(name)) set(name, value);
    }
  }
  if (display) {
    set("DISPLAY", *display);
  } else if (const char* value = std::getenv("DISPLAY")) {
    set("DISPLAY", value);
  }
  if (const char* value = std::getenv("WAYLAND_DISPLAY")) set("WAYLAND_DISPLAY", value);
  if (const char* value = std::getenv("XAUTHORITY")) set("XAUTHORITY", value);
  if (session) {
    // The session's id as pam_systemd gives it to the session's processes; a test tree's session
    // table reads its own variable.
    set("XDG_SESSION_ID", *session);
    set("QUORELL_TEST_SESSION_ID", *session);
  }

  // Where logind knows the session, the viewer goes into it as a process of the session.
  const std::string scope = session ? SessionScope(target.uid, *session) : "";
  const std::string scopeProcs = scope.empty() ? "" : scope + "/cgroup.procs";

  std::vector<std::string> argumentText = {program};
  argumentText.insert(argumentText.end(), arguments.operands.begin(), arguments.operands.end());

  // This process becomes the viewer, as the service's child becomes it after its fork: the
  // caller waits for it, signals it and reads its exit status as the viewer's own.
  if (!scopeProcs.empty()) {
    const int procs = ::open(scopeProcs.c_str(), O_WRONLY | O_CLOEXEC);
    const std::string self = std::to_string(::getpid());
    if (procs < 0 || ::write(procs, self.data(), self.size()) < 0) {
      std::fprintf(stderr, "agent-sim launch: cannot enter %s: %s\n", scope.c_str(),
                   std::strerror(errno));
    }
    if (procs >= 0) ::close(procs);
  }
  // Groups first, while still root; then the group, then the user, which drops root for good.
  const char* step = "";
  bool ok = true;
  if (user) {
    step = "setgroups";
    ok = ::setgroups(target.groups.size(), target.groups.data()) == 0;
    if (ok) {
      step = "setresgid";
      ok = ::setresgid(*agentGroup, *agentGroup, *agentGroup) == 0;
    }
    if (ok) {
      step = "setresuid";
      ok = ::setresuid(target.uid, target.uid, target.uid) == 0;
    }
    if (ok && ::chdir(target.home.c_str()) != 0) (void)!::chdir("/");
  } else if (agentGroup && ::getegid() != *agentGroup) {
    step = "setresgid";
    ok = ::setresgid(*agentGroup, *agentGroup, *agentGroup) == 0;
  }
  if (!ok) {
    std::fprintf(stderr, "agent-sim launch: %s failed: %s\n", step, std::strerror(errno));
    return kExitFailure;
  }
  std::vector<char*> argv;
  for (std::string& text : argumentText)
    argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& text : environment)
    envp.push_back(text.data());
  envp.push_back(nullptr);
  ::execve(program.c_str(), argv.data(), envp.data());
  std::fprintf(stderr, "agent-sim launch: cannot start %s: %s\n", program.c_str(),
               std::strerror(errno));
  return 127;
}

}  // namespace agent_sim
