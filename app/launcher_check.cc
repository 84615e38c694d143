#include "app/launcher_check.h"

#include <cerrno>

#include "platform/file_util.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/settings.h"
#include "platform/text.h"

LauncherInfo ReadLauncherInfo(uint32_t pid) {
  LauncherInfo info;
  info.pid = pid;
  if (pid == 0) return info;
  info.alive = platform::ProcessUserId(pid, &info.uid);
  info.executable = platform::ProcessExecutablePath(pid);
  std::string comm;
  if (platform::ReadFileToString("/proc/" + std::to_string(pid) + "/comm", &comm, 256)) {
    info.kernelName = std::string(platform::Trim(comm, "\n"));
  }
  return info;
}

std::vector<std::string> AllowedLaunchers() {
  std::string value;
  CKRTIni::GetInstance(INI_TYPE_AGENT)
      ->GetProfileStringW(kLauncherSection, kLauncherKey, kDefaultLaunchers, &value);
  std::vector<std::string> launchers;
  for (const std::string& piece : platform::Split(value, ';', false)) {
    const std::string entry(platform::Trim(piece));
    if (entry.empty()) continue;
    if (entry == "*" || entry.front() == '/') {
      launchers.push_back(entry);
    } else if (const int kind = platform::NativeBinPathKind(); kind != 0) {
      const std::string path = platform::GetDataPath(kind, entry);
      if (!path.empty()) launchers.push_back(path);
    }
  }
  return launchers;
}

int CheckLauncher(const LauncherInfo& parent, const std::vector<std::string>& allowed,
                  std::string* reason) {
  if (!parent.alive) {
    *reason = "the parent process " + std::to_string(parent.pid) + " cannot be read";
    return ESRCH;
  }
  for (const std::string& launcher : allowed) {
    if (launcher == "*") return 0;
    if (!parent.executable.empty()) {
      if (parent.executable == launcher) return 0;
    } else if (parent.uid == 0 && parent.kernelName == platform::BaseName(launcher).substr(0, 15)) {
      return 0;
    }
  }
  *reason = "the parent process " + std::to_string(parent.pid) + " (" +
            (parent.executable.empty() ? parent.kernelName : parent.executable) + ", user " +
            std::to_string(parent.uid) + ") is not one of the agent's launchers";
  return EPERM;
}
