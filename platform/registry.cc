/*
 * Keeps registry values in one INI file per hive under the platform root, reading and writing each
 * value through the INI helpers. Binary values travel as lowercase hex over the string functions:
 * RegWriteBinary encodes before RegWriteString, and RegReadBinary decodes after RegReadString. The
 * agent path lookups read the local-machine hive and map the stored machine path under the root.
 */
#include "platform/registry.h"

#include "platform/file_util.h"
#include "platform/ini_file.h"
#include "platform/layout_config.h"
#include "platform/log.h"
#include "platform/root.h"

namespace platform {
namespace {

// Gives 0–15 for a hex digit in either case and -1 for any other character, which RegReadBinary
// treats as not hex.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string MachinePathValue(std::string_view key, std::string_view value) {
  std::string path;
  // A missing value and an empty value both give "", so an empty value never becomes the bare root
  // through UnderRoot.
  if (!RegReadString(RegistryHive::kLocalMachine, key, value, &path) || path.empty()) return "";
  return UnderRoot(path);
}

}  // namespace

std::string RegistryHiveFile(RegistryHive hive) {
  // Any hive other than kLocalMachine maps to HKU.ini.
  const char* name = hive == RegistryHive::kLocalMachine ? "HKLM.ini" : "HKU.ini";
  return JoinPath(UnderRoot(layout::kRegistryDir), name);
}

bool RegReadString(RegistryHive hive, std::string_view keyPath, std::string_view valueName,
                   std::string* out) {
  std::optional<std::string> value = IniReadValue(RegistryHiveFile(hive), keyPath, valueName);
  if (!value) return false;
  *out = std::move(*value);
  return true;
}

bool RegReadBinary(RegistryHive hive, std::string_view keyPath, std::string_view valueName,
                   std::vector<uint8_t>* out) {
  std::string hex;
  if (!RegReadString(hive, keyPath, valueName, &hex)) return false;
  std::vector<uint8_t> bytes;
  // An odd length fails before the loop starts, so hex[i + 1] is always in range. For example,
  // "0a1" is rejected and nothing is decoded.
  bool valid = hex.size() % 2 == 0;
  for (size_t i = 0; valid && i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
    valid = high >= 0 && low >= 0;
    // Example: "a3" gives high 10 and low 3, so the byte is 10 << 4 | 3 = 163 (0xa3).
    if (valid) bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  if (!valid) {
    WriteLog(kLogNormal, "Quorell", "[%s] value %s of %s is not hex", "platform::RegReadBinary",
             std::string(valueName).c_str(), std::string(keyPath).c_str());
    return false;
  }
  *out = std::move(bytes);
  return true;
}

bool RegWriteString(RegistryHive hive, std::string_view keyPath, std::string_view valueName,
                    std::string_view value) {
  // Every user's processes read the registry; only root writes it.
  return IniWriteValue(RegistryHiveFile(hive), keyPath, valueName, value, 0644);
}

bool RegWriteBinary(RegistryHive hive, std::string_view keyPath, std::string_view valueName,
                    const std::vector<uint8_t>& value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(value.size() * 2);
  for (uint8_t byte : value) {
    // Each byte becomes two digits, high nibble first (0xa3 becomes "a3"), so RegReadBinary gets
    // the same bytes back.
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return RegWriteString(hive, keyPath, valueName, hex);
}

std::string AgentInstallPath() {
  return MachinePathValue(kKrtAgentKey, "InstallPath");
}

std::string AgentBinPath() {
  return MachinePathValue(kMuvAgentKey, "InstallBinPath");
}

}  // namespace platform
