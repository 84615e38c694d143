// The commands of agent-sim, one function each; main.cc reads the command line.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace agent_sim {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// A command line after the command word: each option's values in order, then the operands.
struct Arguments {
  std::map<std::string, std::vector<std::string>> options;  // "--port" -> {"0"}
  std::vector<std::string> operands;
};

// Each returns an exit status; kExitUsage with `usageError` set when an option's value is wrong.
int RunServe(const Arguments& arguments, std::string* usageError);
int RunRegisterPort(const Arguments& arguments, std::string* usageError);
int RunResults(const Arguments& arguments, std::string* usageError);
int RunWriteSchedule(const Arguments& arguments, std::string* usageError);
int RunLaunch(const Arguments& arguments, std::string* usageError);

}  // namespace agent_sim
