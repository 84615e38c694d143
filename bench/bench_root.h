// A temporary platform root laid out as an installed agent's, for benchmarks: the registry names
// the install and binary folders and a machine key is in place. The platform points at it for
// the object's life (Enter points it there again); at destruction the folder is removed and the
// previous root comes back.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/cipher.h"
#include "platform/file_util.h"
#include "platform/layout_config.h"
#include "platform/registry.h"
#include "platform/root.h"

namespace bench {

class AgentRoot {
 public:
  // `name` makes the folder's name: /tmp/quorell-<name>-XXXXXX.
  explicit AgentRoot(const char* name) : previous_(platform::Root()) {
    std::string pattern = std::string("/tmp/quorell-") + name + "-XXXXXX";
    path_ = mkdtemp(pattern.data());
    Enter();
    platform::RegWriteString(platform::RegistryHive::kLocalMachine, platform::kKrtAgentKey,
                             "InstallPath", platform::layout::kInstallDir);
    platform::RegWriteString(platform::RegistryHive::kLocalMachine, platform::kMuvAgentKey,
                             "InstallBinPath", platform::layout::kBinDir);
    const std::string key = platform::MachineKeyFilePath();
    std::string error;
    platform::CreateDirectoryTree(platform::DirName(key));
    platform::CreateMachineKey(key, &error);
  }
  ~AgentRoot() {
    std::filesystem::remove_all(path_);
    platform::SetRootForTesting(previous_);
    platform::ResetMachineKeyCache();
  }
  AgentRoot(const AgentRoot&) = delete;
  AgentRoot& operator=(const AgentRoot&) = delete;

  // Points the platform at this root, for a root kept across benchmarks that make their own.
  void Enter() const {
    platform::SetRootForTesting(path_);
    platform::ResetMachineKeyCache();
  }
  const std::string& path() const { return path_; }

 private:
  std::string previous_;
  std::string path_;
};

}  // namespace bench
