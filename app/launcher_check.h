// Who may start the viewer.
//
// The agent's service starts the viewer in the user's session; a program that anyone could start
// with any command line would let any local process show questionnaires in the agent's name. So
// start-up checks the parent process against the launchers named in the agent's settings,
// section "Quorell", key "Launchers": a ";"-separated list where
//
//   - an absolute path names a program file;
//   - a bare name names a program in the agent's program folder (bin/x64 or bin/ARM64);
//   - "*" admits any parent (for development and demonstrations only; logged on every start).
//
// Without the setting the launchers are the agent's service and its user-interface process,
// "krtsvc;krtui". A parent whose program file this user may read must be that very file; the
// program of a parent that runs as root (the service starting the viewer for a user) cannot be
// read by the user, and is then known by its kernel name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr char kLauncherSection[] = "Quorell";
inline constexpr char kLauncherKey[] = "Launchers";
inline constexpr char kDefaultLaunchers[] = "krtsvc;krtui";

// What is known of the parent process.
struct LauncherInfo {
  uint32_t pid = 0;
  bool alive = false;  // its /proc entry could be read
  uint32_t uid = 0;
  std::string executable;  // "" when it cannot be read
  std::string kernelName;  // /proc/<pid>/comm, at most 15 bytes
};

LauncherInfo ReadLauncherInfo(uint32_t pid);

// The allowed launchers of the settings, as absolute paths (and "*").
std::vector<std::string> AllowedLaunchers();

// 0 when `parent` may start the viewer; otherwise an errno-style code (ESRCH: no parent to
// check; EPERM: not a launcher) with the reason in `reason`.
int CheckLauncher(const LauncherInfo& parent, const std::vector<std::string>& allowed,
                  std::string* reason);
