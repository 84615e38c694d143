// The command line of this process as one text, the form a Windows process is given and the
// form a forwarding launch sends on: the program's full path, then the arguments, joined with
// single spaces; an argument that holds a space is wrapped in double quotes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::string JoinCommandLine(std::string_view programPath, const std::vector<std::string>& args);

// JoinCommandLine of /proc/self/exe and argv[1..argc-1].
std::string ProcessCommandLine(int argc, const char* const* argv);

}  // namespace platform
