// Who may start the viewer.
//
// Only the agent starts the viewer: its service, which runs as root, or one of its processes in
// the user's session, which carry the agent's group "tarvik" (platform/trust.h). So start-up
// checks the kernel's credentials of the parent process (real and effective uid and gid, from
// /proc/<pid>/status) and of this process itself: the parent must be root or run with the
// agent's group, and this process, where the group exists, must run with it too (a viewer
// started outside the agent could not reach the store anyway). A program's name or file plays no
// part: anyone can call a program "krtsvc", or run any file with a preloaded library.
//
// Where the group does not exist (a build tree, a test root), a parent of root or of this user
// passes, as the rest of the trust rule falls back.
#pragma once

#include <cstdint>
#include <string>

// What the kernel says of a process.
struct LauncherInfo {
  uint32_t pid = 0;
  bool alive = false;             // its /proc entry could be read
  uint32_t realUid = 0, uid = 0;  // real and effective
  uint32_t realGid = 0, gid = 0;
};

LauncherInfo ReadLauncherInfo(uint32_t pid);

// 0 when `parent` may start `self`; otherwise an errno-style code (ESRCH: no parent to check;
// EPERM: not the agent) with the reason in `reason`.
int CheckLauncher(const LauncherInfo& parent, const LauncherInfo& self, std::string* reason);
