/*
 * Reads the kernel's real and effective uid and gid of a process from /proc/<pid>/status and
 * decides whether a parent may start this process. ReadLauncherInfo fills a LauncherInfo and marks
 * it alive only when both the Uid and Gid lines parse. CheckLauncher requires the parent's
 * effective and real credentials to pass the agent rule of platform/trust.h. This process must
 * then be root, or carry the agent's group as both effective and real gid, or be anyone when no
 * agent group exists.
 */
#include "app/launcher_check.h"

#include <cerrno>
#include <cstdio>

#include "platform/file_util.h"
#include "platform/trust.h"

namespace {

// The "Uid:" or "Gid:" line of /proc/<pid>/status: real, effective, saved, file system.
bool ReadIds(const std::string& status, const char* key, uint32_t* real, uint32_t* effective) {
  // The key is searched after a newline so that a match inside another field is never taken; Uid
  // and Gid are never the first line of a status file.
  const size_t at = status.find(std::string("\n") + key);
  if (at == std::string::npos) return false;
  unsigned long r = 0, e = 0;
  // Skips the key and reads the first two numbers, which are the real and then the effective id;
  // the saved and file-system ids that follow are ignored.
  if (std::sscanf(status.c_str() + at + 1 + std::char_traits<char>::length(key), "%lu %lu", &r,
                  &e) != 2) {
    return false;
  }
  *real = static_cast<uint32_t>(r);
  *effective = static_cast<uint32_t>(e);
  return true;
}

bool IsAgent(uint32_t uid, uint32_t gid) {
  return platform::IsAgentCredentials(uid, gid);
}

std::string Describe(const LauncherInfo& process) {
  return "process " + std::to_string(process.pid) + " (user " + std::to_string(process.uid) +
         ", group " + std::to_string(process.gid) + ")";
}

}  // namespace

LauncherInfo ReadLauncherInfo(uint32_t pid) {
  LauncherInfo info;
  info.pid = pid;
  // Pid 0 has no /proc entry, so the result stays not alive and CheckLauncher answers ESRCH for
  // it.
  if (pid == 0) return info;
  std::string status;
  if (!platform::ReadFileToString("/proc/" + std::to_string(pid) + "/status", &status, 64 * 1024)) {
    return info;
  }
  info.alive = ReadIds(status, "Uid:", &info.realUid, &info.uid) &&
               ReadIds(status, "Gid:", &info.realGid, &info.gid);
  return info;
}

int CheckLauncher(const LauncherInfo& parent, const LauncherInfo& self, std::string* reason) {
  if (!parent.alive) {
    *reason = "the parent process " + std::to_string(parent.pid) + " cannot be read";
    return ESRCH;
  }
  // Checking the real ids as well as the effective ones refuses a set-group-id program whose
  // effective group alone is the agent's.
  if (!IsAgent(parent.uid, parent.gid) || !IsAgent(parent.realUid, parent.realGid)) {
    *reason = "the parent " + Describe(parent) + " is neither root nor a process of the group \"" +
              platform::kAgentGroupName + "\"";
    return EPERM;
  }
  // A viewer of root, or with the group, or any viewer where there is no group.
  const bool selfIsAgent =
      self.alive && (self.uid == 0 || !platform::AgentGroupId() ||
                     (IsAgent(self.uid, self.gid) && self.gid == self.realGid));
  // A self that cannot be read is refused even where no agent group exists.
  if (!selfIsAgent) {
    *reason = "this " + Describe(self) + " does not run with the group \"" +
              platform::kAgentGroupName + "\", as the agent starts the viewer";
    return EPERM;
  }
  return 0;
}
