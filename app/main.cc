// quorell: the survey viewer that the agent starts in the user's session.
#include "app/quorell_app.h"
#include "platform/command_line.h"

int main(int argc, char** argv) {
  CQuorellApp app(platform::ProcessCommandLine(argc, argv));
  const bool started = app.InitInstance();
  const int exitCode = app.ExitInstance();
  return started ? exitCode : 1;
}
