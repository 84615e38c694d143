// Where the agent announces the port of its local HTTP API, as the server client looks it up:
//
//   1. the profile "101011.ppo" in the agent's binary folder (registry value InstallBinPath of
//      "SOFTWARE\Tarvik\MUV Agent\1.0"): an INI text, enciphered whole with the machine key
//      (platform/cipher.h), whose section [CONFIG] names the registry value:
//        IPCPortRegPath=<key path under HKLM>
//        IPCPortRegWow6432=<"true" or "false"; Linux has one registry view, so it is only logged>
//        IPCPortRegValue=<value name>
//   2. that registry value (binary): 256 bytes, the enciphered form of a 216-byte block whose
//      first four bytes are the port, little-endian, and the rest zero.
//
// The agent (and agent-sim in its place) writes both; the viewer reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr char kAgentPortProfileName[] = "101011.ppo";
inline constexpr char kAgentPortRegPath[] = "SOFTWARE\\Tarvik\\MUV Agent\\1.0\\IPC";
inline constexpr char kAgentPortRegValue[] = "APIPort";
inline constexpr size_t kAgentPortValueBytes = 256;

// Writes the registry value and then the profile for `port` (1..65535), so that a reader that
// finds the profile also finds the value. False, with `error` set, on failure.
bool WriteAgentApiPort(uint32_t port, std::string* error);

// The profile's path ("" when InstallBinPath is unknown).
std::string AgentPortProfilePath();

// One value of the profile's [CONFIG] section, deciphering the profile. False when the profile
// cannot be read or deciphered, or the value is missing.
bool ReadAgentPortProfileValue(const std::string& profilePath, const std::string& key,
                               std::string* value);

// The enciphered 256-byte registry value for `port`; empty when it cannot be enciphered.
std::vector<uint8_t> EncipherAgentPortValue(uint32_t port);

// The port from a registry value as EncipherAgentPortValue makes it. False when the value is not
// 256 bytes or does not decipher under the machine key (not logged: the caller names the value).
bool DecipherAgentPortValue(const std::vector<uint8_t>& value, uint32_t* port);
