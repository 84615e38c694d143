// The application object: start-up and shutdown of the viewer process.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/svy_type.h"
#include "platform/krt_helper.h"

class CQuorellApp {
 public:
  // `commandLine` is the process's whole command line, program path first.
  explicit CQuorellApp(std::string commandLine);

  // The start-up sequence. False ends the process (ExitInstance still runs).
  bool InitInstance();
  // Shutdown; returns the process's exit code.
  int ExitInstance();

  eSvyType type() const { return type_; }
  const std::vector<std::string>& surveyIds() const { return surveyIds_; }

 private:
  std::string commandLine_;
  eSvyType type_ = SVY_TYPE_NONE;
  std::vector<std::string> surveyIds_;
  // Kept for the life of the process, as the agent's helper library is.
  std::unique_ptr<platform::CKRTHelper_Import> helper_;
};
