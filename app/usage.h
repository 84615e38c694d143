// What the viewer tells a person who runs it by hand: `quorell --help` (or -h) and
// `quorell --version`. They are answered before anything else runs (no log, no store, no display,
// no check of who started the program), so that any user may ask, on any terminal.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace app {

// The usage: the command lines the agent starts the viewer with, the exit codes, where to read
// more.
std::string UsageText();

// "quorell VERSION\n".
std::string VersionText();

// When the first argument asks for the usage or the version, writes it to `out` and returns the
// exit code; otherwise nothing.
std::optional<int> AnswerInfoRequest(int argc, const char* const* argv, FILE* out);

// The one line on standard error for a launch with no command (`arguments` empty) or with a
// command line that names none: what was wrong and where to look.
std::string BadCommandLineMessage(const std::string& arguments);

}  // namespace app
