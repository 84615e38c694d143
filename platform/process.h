// Processes of this machine, read from /proc.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The image name of a process: the file name of its executable (/proc/<pid>/exe), or, when that
// link cannot be read (another user's process), the name the kernel keeps (/proc/<pid>/comm,
// which is cut at 15 bytes). "" when the process is gone.
std::string ProcessImageName(uint32_t pid);

// The full path of a process's executable; "" when it cannot be read.
std::string ProcessExecutablePath(uint32_t pid);

// The ids of the running processes whose image name equals `name` (case-sensitive, as Linux
// names are), in ascending order. Names longer than 15 bytes also match a process whose
// executable cannot be read but whose kernel name is the first 15 bytes of `name`.
std::vector<uint32_t> FindProcessesByName(std::string_view name);

// True when at least one process of that image name runs.
bool IsRunningProcess(std::string_view name);

// The parent of a process; 0 when it cannot be read.
uint32_t ParentProcessId(uint32_t pid);

// The real user id of a process (/proc/<pid>/status, readable for every process). False when
// the process is gone.
bool ProcessUserId(uint32_t pid, uint32_t* uid);

}  // namespace platform
