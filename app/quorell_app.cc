#include "app/quorell_app.h"

#include <unistd.h>

#include "app/svy_helper.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/process_helper.h"
#include "platform/registry.h"

CQuorellApp::CQuorellApp(std::string commandLine) : commandLine_(std::move(commandLine)) {}

bool CQuorellApp::InitInstance() {
  // A Linux process has no debug privilege to switch on and no common controls or framework
  // state to prepare; the steps stay so that the log reads as on every platform.
  commonlib::processhelper::EnableDebugPrivilege();
  WriteLog(kLogDetail, "Quorell", "[%s] common controls: nothing to initialise on Linux",
           "CQuorellApp::InitInstance");

  helper_ = std::make_unique<platform::CKRTHelper_Import>();
  InitializeSLog(platform::kKrtAgentKey, helper_->GetPath(platform::kPathLog));
  WriteStartupFrame();
  WriteLog(kLogNormal, "Quorell", "[%s] [CommandLine] %s", "CQuorellApp::InitInstance",
           commandLine_.c_str());

  if (!CSvyHelper::Instance().ParseCmdLine(commandLine_, &type_, &surveyIds_)) return false;
  if (type_ == SVY_TYPE_NONE) return false;
  return true;
}

int CQuorellApp::ExitInstance() {
  WriteLog(kLogNormal, "Quorell", "[%s] Exit Survey Viewer (%d)", "CQuorellApp::ExitInstance",
           static_cast<int>(::getpid()));
  return 0;
}
