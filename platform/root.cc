/*
 * Holds the process-wide platform root, read once from the environment with trailing slashes
 * removed, and builds real paths by prefixing that root.
 */
#include "platform/root.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/file_util.h"
#include "platform/layout_config.h"
#include "platform/log.h"
#include "platform/trust.h"

namespace platform {
namespace {

// "/tmp/t//" becomes "/tmp/t", and "/" becomes "", which stands for the real root.
std::string NormaliseRoot(std::string root) {
  while (!root.empty() && root.back() == '/')
    root.pop_back();
  return root;
}

std::string& RootStorage() {
  // This runs once, on first use; SetRootForTesting later overwrites the same string.
  static std::string root = [] {
    const char* value = std::getenv("QUORELL_PLATFORM_ROOT");
    return NormaliseRoot(value ? value : "");
  }();
  return root;
}

}  // namespace

const std::string& Root() {
  return RootStorage();
}

bool IsRootRedirected() {
  return !Root().empty();
}

std::string UnderRoot(std::string_view machinePath) {
  std::string path = Root();
  // A root of "/tmp/t" and "etc" give "/tmp/t/etc". An empty root keeps "/etc" as "/etc".
  if (machinePath.empty() || machinePath.front() != '/') path += '/';
  path.append(machinePath);
  return path;
}

std::string RunDirectory() {
  std::string dir = UnderRoot(layout::kRunDir);
  // Root and the agent's group enter; the folders inside are the group's to write.
  if (!CreateAgentFolder(dir, kRunDirectoryMode)) return "";
  return dir;
}

void SetRootForTesting(std::string root) {
  RootStorage() = NormaliseRoot(std::move(root));
}

}  // namespace platform
