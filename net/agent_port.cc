#include "net/agent_port.h"

#include <string_view>

#include "platform/cipher.h"
#include "platform/file_util.h"
#include "platform/registry.h"

namespace {

constexpr size_t kPortBlockBytes = kAgentPortValueBytes - platform::kCipherOverhead;
static_assert(kPortBlockBytes == 216);

constexpr char kConfigSection[] = "CONFIG";
// The profile is a few lines; anything much larger is not one.
constexpr size_t kMaxProfileBytes = 64 * 1024;

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r";
  const size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kSpace) - begin + 1);
}

// One value of an INI text, as the agent's profile reader sees it: section and key names compare
// without regard to case, the first matching key wins, and the value is taken as it stands
// (backslashes are not escapes), without surrounding blanks or one pair of double quotes.
bool FindIniValue(std::string_view text, std::string_view section, std::string_view key,
                  std::string* value) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  bool inSection = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      inSection = close != std::string_view::npos &&
                  EqualsIgnoreCase(Trim(line.substr(1, close - 1)), section);
      continue;
    }
    const size_t equals = line.find('=');
    if (!inSection || equals == std::string_view::npos) continue;
    if (!EqualsIgnoreCase(Trim(line.substr(0, equals)), key)) continue;
    std::string_view found = Trim(line.substr(equals + 1));
    if (found.size() >= 2 && found.front() == '"' && found.back() == '"') {
      found = found.substr(1, found.size() - 2);
    }
    value->assign(found);
    return true;
  }
  return false;
}

}  // namespace

std::string AgentPortProfilePath() {
  const std::string binDir = platform::AgentBinPath();
  if (binDir.empty()) return "";
  return platform::JoinPath(binDir, kAgentPortProfileName);
}

std::vector<uint8_t> EncipherAgentPortValue(uint32_t port) {
  std::string block(kPortBlockBytes, '\0');
  for (size_t i = 0; i < 4; ++i)
    block[i] = static_cast<char>((port >> (8 * i)) & 0xFF);
  std::string enciphered;
  if (!platform::Encipher(block, &enciphered) || enciphered.size() != kAgentPortValueBytes) {
    return {};
  }
  return std::vector<uint8_t>(enciphered.begin(), enciphered.end());
}

bool DecipherAgentPortValue(const std::vector<uint8_t>& value, uint32_t* port) {
  if (value.size() != kAgentPortValueBytes) return false;
  std::string block;
  if (!platform::Decipher(
          std::string_view(reinterpret_cast<const char*>(value.data()), value.size()), &block) ||
      block.size() != kPortBlockBytes) {
    return false;
  }
  uint32_t result = 0;
  for (size_t i = 0; i < 4; ++i)
    result |= static_cast<uint32_t>(static_cast<uint8_t>(block[i])) << (8 * i);
  *port = result;
  return true;
}

bool WriteAgentApiPort(uint32_t port, std::string* error) {
  if (port == 0 || port > 65535) {
    *error = "port " + std::to_string(port) + " is not a TCP port";
    return false;
  }
  const std::string path = AgentPortProfilePath();
  if (path.empty()) {
    *error = "the registry does not name the agent's binary folder (InstallBinPath)";
    return false;
  }
  const std::vector<uint8_t> value = EncipherAgentPortValue(port);
  if (value.empty()) {
    *error = "cannot encipher the port value";
    return false;
  }
  if (!platform::RegWriteBinary(platform::RegistryHive::kLocalMachine, kAgentPortRegPath,
                                kAgentPortRegValue, value)) {
    *error = std::string("cannot write the registry value ") + kAgentPortRegPath + "\\" +
             kAgentPortRegValue;
    return false;
  }
  const std::string profile =
      std::string("[") + kConfigSection + "]\n" + "IPCPortRegPath=" + kAgentPortRegPath + "\n" +
      "IPCPortRegWow6432=false\n" + "IPCPortRegValue=" + kAgentPortRegValue + "\n";
  std::string enciphered;
  if (!platform::Encipher(profile, &enciphered)) {
    *error = "cannot encipher the profile " + path;
    return false;
  }
  // The agent's program folder is root's; the profile, enciphered, is read by every user's
  // viewer there, as the registry value beside it is.
  if (!platform::CreateDirectoryTree(platform::DirName(path)) ||
      !platform::WriteFileAtomic(path, enciphered, 0644)) {
    *error = "cannot write the profile " + path;
    return false;
  }
  return true;
}

bool ReadAgentPortProfileValue(const std::string& profilePath, const std::string& key,
                               std::string* value) {
  // A missing profile is the common case of an agent that is not running: not worth a log line.
  if (profilePath.empty() || !platform::IsRegularFile(profilePath)) return false;
  std::string enciphered, text;
  if (!platform::ReadFileToString(profilePath, &enciphered, kMaxProfileBytes) ||
      !platform::Decipher(enciphered, &text)) {
    return false;
  }
  return FindIniValue(text, kConfigSection, key, value);
}
