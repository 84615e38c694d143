// quorell: the survey viewer that the agent starts in the user's session.
#include <sys/stat.h>
#include <unistd.h>

#include "app/quorell_app.h"
#include "app/usage.h"
#include "platform/command_line.h"
#include "platform/log.h"
#include "ui/frame_ui.h"

int main(int argc, char** argv) {
  // --help and --version answer anyone, before the log, the store or the display is touched.
  if (const std::optional<int> answered = app::AnswerInfoRequest(argc, argv, stdout)) {
    return *answered;
  }
  // Files and folders are shared with the agent's group, never with anyone else: 0660 and 2770.
  ::umask(0007);
  std::unique_ptr<CFrameUi> ui = ui::CreateFrameUi();
  CQuorellApp app(platform::ProcessCommandLine(argc, argv), ui.get());
  if (app.InitInstance()) app.Run();
  const int exitCode = app.ExitInstance();
  if (app.MustEndAtOnce()) {
    // A thread that would not end still uses the store: no destructor may run under it.
    ShutdownSLog();
    _exit(exitCode);
  }
  return exitCode;
}
