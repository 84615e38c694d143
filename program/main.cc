// quorell: the survey viewer that the agent starts in the user's session. Its entry point lies
// above every subsystem: it hands the application shell (app/) a loader of the presentation
// layer (ui/, the module libquorell-ui.so), which it names only by file and entry point.
#include <sys/stat.h>
#include <unistd.h>

#include "app/quorell_app.h"
#include "app/usage.h"
#include "platform/command_line.h"
#include "platform/file_util.h"
#include "platform/library_loader.h"
#include "platform/log.h"

namespace {

// The presentation layer (GTK, WebKit and the program's windows), beside the program.
constexpr char kUiModule[] = "libquorell-ui.so";

// The loaded presentation layer, held until the process ends and never unloaded.
platform::LoadedLibrary* uiLibrary = nullptr;

// Loads the presentation layer and makes the frame's windows into `owner`. It is never unloaded:
// GTK and WebKit cannot be, and the windows live until the process ends. Null, and a log line,
// when it cannot be loaded.
CFrameUi* LoadFrameUi(std::unique_ptr<CFrameUi>* owner) {
  const std::string program = platform::ProgramPath();
  if (program.empty()) {
    WriteLog(kLogNormal, "Quorell", "[%s] the program's own path cannot be read", "LoadFrameUi");
    return nullptr;
  }
  const std::string folder = platform::DirName(program);
  std::unique_ptr<platform::LoadedLibrary> library =
      platform::LoadCheckedLibrary(platform::JoinPath(folder, kUiModule), folder);
  if (!library) return nullptr;  // the loader logged why
  auto* create = library->Find<CFrameUi*()>("QuorellCreateFrameUi");
  if (!create) {
    WriteLog(kLogNormal, "Quorell", "[%s] %s has no QuorellCreateFrameUi", "LoadFrameUi",
             library->path().c_str());
    return nullptr;
  }
  owner->reset(create());
  uiLibrary = library.release();
  return owner->get();
}

}  // namespace

int main(int argc, char** argv) {
  // --help and --version answer anyone, before the log, the store or the display is touched.
  if (const std::optional<int> answered = app::AnswerInfoRequest(argc, argv, stdout)) {
    return *answered;
  }
  // Files and folders are shared with the agent's group, never with anyone else: 0660 and 2770.
  ::umask(0007);
  std::unique_ptr<CFrameUi> ui;
  CQuorellApp app(platform::ProcessCommandLine(argc, argv), [&ui] { return LoadFrameUi(&ui); });
  if (app.InitInstance()) app.Run();
  const int exitCode = app.ExitInstance(CQuorellApp::Teardown::kProcessEnds);
  if (app.MustEndAtOnce()) {
    // A thread that would not end still uses the store, or a check run left its records to the
    // process's end: no destructor runs.
    ShutdownSLog();
    _exit(exitCode);
  }
  return exitCode;
}
