// The registry stand-in: one INI file per hive under the platform root
// (/etc/tarvik/registry/HKLM.ini, HKU.ini). A key path such as "SOFTWARE\Tarvik\KRT Agent\1.0"
// is a group of its hive's file; a value is a key of that group. String values are stored as
// they are; binary values as lowercase hex.
//
// Path values (InstallPath, InstallBinPath) are machine paths: the platform places them under the
// root (platform::UnderRoot), so one registry file serves a real machine and a test tree alike.
//
// Thread safety: every function may be called from any thread. Writes replace the hive file
// atomically under a lock that also excludes other processes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class RegistryHive { kLocalMachine, kUsers };

inline constexpr char kKrtAgentKey[] = "SOFTWARE\\Tarvik\\KRT Agent\\1.0";
inline constexpr char kMuvAgentKey[] = "SOFTWARE\\Tarvik\\MUV Agent\\1.0";

// The real path of a hive's file.
std::string RegistryHiveFile(RegistryHive hive);

// Read one value. False, with nothing logged, when the hive, the key or the value is missing;
// false and logged when the hive file cannot be parsed or a binary value is not hex.
bool RegReadString(RegistryHive hive, std::string_view keyPath, std::string_view valueName,
                   std::string* out);
bool RegReadBinary(RegistryHive hive, std::string_view keyPath, std::string_view valueName,
                   std::vector<uint8_t>* out);

// Write one value, creating the hive file, the key and the value as needed.
bool RegWriteString(RegistryHive hive, std::string_view keyPath, std::string_view valueName,
                    std::string_view value);
bool RegWriteBinary(RegistryHive hive, std::string_view keyPath, std::string_view valueName,
                    const std::vector<uint8_t>& value);

// InstallPath of the agent, placed under the root; "" when the registry does not name it.
std::string AgentInstallPath();
// InstallBinPath of the agent (its binary folder), placed under the root; "" when missing.
std::string AgentBinPath();

}  // namespace platform
