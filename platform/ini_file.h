// INI files shared by several processes: the registry stand-in and the agent settings files.
//
// A read parses the file again whenever it is no longer the file last parsed (another process
// may have written it since): its inode, size or times differ. Writes run
// read-modify-write under an exclusive flock on "<file>.lock" beside the file, which excludes
// other processes and, since every write opens its own lock descriptor, other threads too; the
// new content replaces the file atomically (WriteFileAtomic).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// One value of `group`/`key`; nullopt when the file, the group or the key is missing or the
// file cannot be parsed (the parse failure is logged).
std::optional<std::string> IniReadValue(const std::string& path, std::string_view group,
                                        std::string_view key);

// Sets `group`/`key` to `value`, keeping every other entry and comment of the file. A value that
// is already there leaves the file untouched. The file gets `mode`: the agent's settings are its
// group's (0660); the registry stand-in is read by everyone and written by root (0644).
bool IniWriteValue(const std::string& path, std::string_view group, std::string_view key,
                   std::string_view value, uint32_t mode = 0660);

}  // namespace platform
