// The command line of the survey viewer: one command word and survey-id tokens.
//
//   quorell -cmd:show_agent "-svyid:A|B|C"
//
// A command word ("-cmd:show_user" and the others of eSvyType) is a whole token, matched without
// regard to case; the last one wins. A survey-id token is any token that contains "-svyid:"
// (case-sensitive); what follows it is a "|"-separated list of ids, empty pieces dropped. Every
// other token is ignored, as are double quotes anywhere, and the program's own path and name.
//
// Thread safety: ParseCmdLine and IsUserCmd keep no state; the object is made once.
#pragma once

#include <string>
#include <vector>

#include "app/svy_type.h"

class CSvyHelper {
 public:
  // The process's helper, which knows the running program's path.
  static CSvyHelper& Instance();

  // A helper for a given program path (tests; the path is cut at 1024 code points).
  explicit CSvyHelper(std::string programPath);

  // Parses `commandLine`, appending the survey ids found to `ids` in order. Returns true when the
  // line held at least one token after the program's path and name were removed; `type` is then
  // the last command word's type, or SVY_TYPE_NONE when it had none.
  bool ParseCmdLine(std::string commandLine, eSvyType* type, std::vector<std::string>* ids) const;

  // True for the commands a user starts from the history window: 2, 4, 5 and 6.
  static bool IsUserCmd(eSvyType type);

  const std::string& programPath() const { return programPath_; }

 private:
  std::string programPath_;
  std::string programName_;
};
