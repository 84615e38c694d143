// The agent's folders by numbered kind, under its install folder (registry value InstallPath of
// "SOFTWARE\Tarvik\KRT Agent\1.0", placed under the platform root).
//
//   kind  folder                               holds
//    0    (the install folder itself)          the contents converter library
//   14    data/survey                          the schedule file svyschedule.dat
//   15    data/survey/contents                 contents.dat
//   16    data/survey/contents/answer          confirmed answer documents
//   17    data/survey/contents/source          survey source documents
//   18    data/survey/contents/temp            temporary saves
//   19    data/survey/contents/temp/html       rendered pages
//   21    log                                  the log
//   23    bin/x64                              the agent's programs on x86-64
//   24    bin/ARM64                            the agent's programs on ARM64
//
// Thread safety: safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum DataPathKind : int {
  kPathInstall = 0,
  kPathSurvey = 14,
  kPathContents = 15,
  kPathAnswer = 16,
  kPathSource = 17,
  kPathTemp = 18,
  kPathHtml = 19,
  kPathLog = 21,
  kPathBinX64 = 23,
  kPathBinArm64 = 24,
};

// The agent's schedule file, in the folder of kind kPathSurvey.
inline constexpr char kScheduleFileName[] = "svyschedule.dat";

// Longest path GetDataPath hands out, in bytes.
inline constexpr size_t kMaxDataPath = 1024;

// The folder of `kind` relative to the install folder ("" for kind 0); null for an unknown kind.
const char* DataPathFolder(int kind);

// The install folder joined with the folder of `kind` and, when not empty, `fileName`.
// Returns "" (and logs) when the install folder is unknown, the kind is unknown, the result would
// exceed kMaxDataPath, or `fileName` is not a plain file name: a name holding "/" or a NUL, or
// "." or "..", would lead out of the kind's folder, and names come from survey ids that arrive on
// the command line and from the server.
std::string GetDataPath(int kind, std::string_view fileName = {});

// The kind of the agent's program folder for this build's architecture (23 or 24), or 0 on an
// architecture that has no folder of its own.
int NativeBinPathKind();

}  // namespace platform
