/*
 * Maps numbered folder kinds to folders under the agent's install folder and builds checked file
 * paths in them. GetDataPath looks up the kind, refuses unsafe file names, reads the install
 * folder, joins, and bounds the length. At each refusal it logs and returns "".
 */
#include "platform/paths.h"

#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/registry.h"

namespace platform {

const char* DataPathFolder(int kind) {
  switch (kind) {
    case kPathInstall:
      return "";
    case kPathSurvey:
      return "data/survey";
    case kPathContents:
      return "data/survey/contents";
    case kPathAnswer:
      return "data/survey/contents/answer";
    case kPathSource:
      return "data/survey/contents/source";
    case kPathTemp:
      return "data/survey/contents/temp";
    case kPathHtml:
      return "data/survey/contents/temp/html";
    case kPathLog:
      return "log";
    case kPathBinX64:
      return "bin/x64";
    case kPathBinArm64:
      return "bin/ARM64";
    // Numbers between the listed kinds, such as 1 to 13, 20 and 22, also return null.
    default:
      return nullptr;
  }
}

std::string GetDataPath(int kind, std::string_view fileName) {
  constexpr char kRoutine[] = "platform::GetDataPath";
  const char* folder = DataPathFolder(kind);
  if (!folder) {
    WriteLog(kLogNormal, "Quorell", "[%s] unknown path kind %d", kRoutine, kind);
    return "";
  }
  // The view has length 2, so the NUL is part of the searched set; a plain "/\0" literal would end
  // at the NUL.
  if (fileName == "." || fileName == ".." ||
      fileName.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    WriteLog(kLogNormal, "Quorell", "[%s] refused file name [%s]", kRoutine,
             std::string(fileName).c_str());
    return "";
  }
  // Read on every call, so it is empty here whenever the registry value is missing.
  const std::string installPath = AgentInstallPath();
  if (installPath.empty()) {
    WriteLog(kLogNormal, "Quorell", "[%s] InstallPath is not set", kRoutine);
    return "";
  }
  std::string path = JoinPath(JoinPath(installPath, folder), fileName);
  // Checked after joining, so the limit covers the whole path, install folder included.
  if (path.size() > kMaxDataPath) {
    WriteLog(kLogNormal, "Quorell", "[%s] path longer than %zu: %s", kRoutine, kMaxDataPath,
             path.c_str());
    return "";
  }
  return path;
}

// Chosen at compile time from the target architecture.
int NativeBinPathKind() {
#if defined(__x86_64__)
  return kPathBinX64;
#elif defined(__aarch64__)
  return kPathBinArm64;
#else
  return kPathInstall;
#endif
}

}  // namespace platform
