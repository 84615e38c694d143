/*
 * Decides whether peer credentials or a file belong to the agent, using the agent group's id,
 * which is looked up by name once per process. A heap GroupState that is never freed holds the id,
 * a test override that is checked before the lookup, and once flags that run the lookup and the
 * fallback log at most once. Credential checks, the group-carrying test and file ownership all go
 * through AgentGroupId. Without the group, the credential and file checks trust root and this
 * process's effective uid. CreateAgentFolder makes missing parent folders 0755 and gives the last
 * folder the requested mode and, where allowed, the group.
 */
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/trust.h"

namespace platform {
namespace {

constexpr char kTag[] = "Quorell";

struct GroupState {
  std::once_flag lookedUp;
  std::optional<uint32_t> gid;
  // While set, AgentGroupId returns testGid in place of the looked-up id.
  std::atomic<bool> overridden = false;
  std::optional<uint32_t> testGid;
  std::once_flag fallbackLogged;
};

GroupState& State() {
  // The object is never deleted, so it has no destructor to run at exit.
  static GroupState* state = new GroupState;  // any thread may ask at exit
  return *state;
}

std::optional<uint32_t> LookUpGroup() {
  // getgrnam_r returns ERANGE when the buffer cannot hold the entry; the buffer doubles from 16
  // KiB until a try at 1 MiB, and after that the error ends the loop.
  std::vector<char> buffer(16 * 1024);
  group entry{};
  group* found = nullptr;
  int error;
  while ((error = ::getgrnam_r(kAgentGroupName, &entry, buffer.data(), buffer.size(), &found)) ==
             ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  // An error and an absent entry both mean there is no group.
  if (error != 0 || !found) return std::nullopt;
  return static_cast<uint32_t>(found->gr_gid);
}

// Logged once per process, at the first decision that uses the fallback.
void NoteFallback() {
  std::call_once(State().fallbackLogged, [] {
    WriteLog(kLogNormal, kTag,
             "[%s] there is no group \"%s\": the viewer runs without the agent's group and trusts "
             "root and its own user only",
             "platform::AgentGroupId", kAgentGroupName);
  });
}

}  // namespace

std::optional<uint32_t> AgentGroupId() {
  GroupState& state = State();
  // The override is checked before call_once, so in tests the real lookup is skipped.
  if (state.overridden) return state.testGid;
  std::call_once(state.lookedUp, [&state] { state.gid = LookUpGroup(); });
  return state.gid;
}

bool IsAgentCredentials(uint32_t uid, uint32_t gid) {
  if (uid == 0) return true;
  // With the group, a non-root caller is judged by its gid alone and its uid does not matter.
  if (const std::optional<uint32_t> agent = AgentGroupId()) return gid == *agent;
  NoteFallback();
  return uid == static_cast<uint32_t>(::geteuid());
}

bool CarriesAgentGroup() {
  const std::optional<uint32_t> agent = AgentGroupId();
  // Root is excluded, and either the effective or the real gid counts as carrying the group.
  return agent && ::geteuid() != 0 && (::getegid() == *agent || ::getgid() == *agent);
}

bool IsAgentOwnedFile(const std::string& path, std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  struct stat st;
  // lstat examines a symlink itself, not its target.
  if (::lstat(path.c_str(), &st) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  // A root-owned file is accepted whatever folder it lies in.
  if (st.st_uid == 0) return true;
  const std::optional<uint32_t> agent = AgentGroupId();
  if (!agent) {
    NoteFallback();
    if (st.st_uid == ::geteuid()) return true;
    *why = "it belongs to user " + std::to_string(st.st_uid);
    return false;
  }
  // A file of the group is the agent's only where no one outside the group could have put it.
  struct stat folder;
  // A path with no folder part is checked against the current folder.
  const std::string dir = DirName(path);
  if (st.st_gid == *agent && ::stat(dir.empty() ? "." : dir.c_str(), &folder) == 0 &&
      folder.st_uid == 0 && folder.st_gid == *agent && (folder.st_mode & S_IWOTH) == 0) {
    return true;
  }
  *why = "it belongs to user " + std::to_string(st.st_uid) + " and group " +
         std::to_string(st.st_gid) + " in a folder that others may write";
  return false;
}

bool CreateAgentFolder(const std::string& path, uint32_t mode) {
  // An existing folder returns at once, with no chown or chmod.
  if (IsDirectory(path)) return true;
  // The folders above are passed through by everyone, as /run is: missing ones are made 0755
  // whatever the umask.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string above = path.substr(0, slash);
    if (IsDirectory(above)) continue;
    // mkdir's mode is reduced by the umask, so chmod sets 0755 again; EEXIST covers a folder made
    // by someone else in between.
    if (::mkdir(above.c_str(), 0755) == 0) {
      ::chmod(above.c_str(), 0755);
    } else if (errno != EEXIST) {
      WriteLog(kLogNormal, kTag, "[%s] mkdir(%s) failed: %s", "platform::CreateAgentFolder",
               above.c_str(), std::strerror(errno));
      return false;
    }
  }
  // The creation mode keeps only the permission bits; the full mode, set-group-id included, is
  // applied by the chmod below.
  if (!CreateDirectoryTree(path, mode & 0777)) return false;
  // chown first: changing the group clears the set-group-id bit that chmod then sets.
  if (const std::optional<uint32_t> agent = AgentGroupId();
      agent && (::geteuid() == 0 || ::getegid() == *agent)) {
    if (::chown(path.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(*agent)) != 0) {
      WriteLog(kLogNormal, kTag, "[%s] chown(%s) failed: %s", "platform::CreateAgentFolder",
               path.c_str(), std::strerror(errno));
    }
  }
  // A failed chmod is logged, and the folder still counts as made.
  if (::chmod(path.c_str(), mode) != 0) {
    WriteLog(kLogNormal, kTag, "[%s] chmod(%s) failed: %s", "platform::CreateAgentFolder",
             path.c_str(), std::strerror(errno));
  }
  return true;
}

void SetAgentGroupForTesting(std::optional<uint32_t> gid) {
  GroupState& state = State();
  state.testGid = gid;
  // testGid is stored before the flag is raised.
  state.overridden = true;
}

}  // namespace platform
