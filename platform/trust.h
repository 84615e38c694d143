// Who is the agent: the trust boundary between the agent's processes and everyone else.
//
// On a real machine the agent's service runs as root and starts the viewer (and its other
// per-user programs) as the user, with the primary group "tarvik". Users are not members of the
// group, so only processes that the agent started carry it: a process with uid 0 or gid "tarvik"
// is the agent, nothing else is. The kernel vouches for both numbers (SO_PEERCRED,
// SCM_CREDENTIALS), while a program file or a process name says nothing: anyone can run the
// viewer's file with a preloaded library, and a sender may be gone before its /proc entry is read.
//
// Where the group does not exist (a build tree, a test root without it), the rule falls back to
// uid 0 or this process's own uid, and the first decision logs that once.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

inline constexpr char kAgentGroupName[] = "tarvik";

// The agent group's id, looked up once; nullopt when the machine has no such group.
std::optional<uint32_t> AgentGroupId();

// True for the credentials of an agent process: uid 0, or the agent's group as the gid; without
// the group, uid 0 or this process's effective uid.
bool IsAgentCredentials(uint32_t uid, uint32_t gid);

// True when this process is a user's process with the agent's group: whatever it starts as a
// child (a browser, a web engine's helpers) would carry the group, and with it the store.
bool CarriesAgentGroup();

// True when the file at `path` may be an agent's endpoint or lock file: it belongs to root, or
// (with the group) it has the agent's group and lies in a folder that only root and the group
// may write, or (without the group) it belongs to this user. A sender checks this before it
// hands bytes to an endpoint that it found by name. `why` (may be null) says why not.
bool IsAgentOwnedFile(const std::string& path, std::string* why = nullptr);

// The mode of the agent's shared folders: root or the creating user, the agent's group, 2770.
inline constexpr uint32_t kAgentFolderMode = 02770;

// Creates `path` (and the folders above it) when missing and gives the new folder `mode` and, where
// this process may, the agent's group. An existing folder is left as it is: the package or an
// administrator set it. False (logged) when it cannot be made.
bool CreateAgentFolder(const std::string& path, uint32_t mode);

// Forces the group's id (nullopt: no group) for this process (tests only).
void SetAgentGroupForTesting(std::optional<uint32_t> gid);

}  // namespace platform
