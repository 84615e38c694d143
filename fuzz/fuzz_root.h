// A platform root with a machine key, made once per fuzzing process, for targets that touch the
// store's cipher or paths.
#pragma once

#include <stdlib.h>

#include <string>

#include "platform/cipher.h"
#include "platform/file_util.h"
#include "platform/layout_config.h"
#include "platform/registry.h"
#include "platform/root.h"

inline void EnsureFuzzRoot() {
  static const bool ready = [] {
    std::string root = "/tmp/quorell-fuzz-XXXXXX";
    if (!mkdtemp(root.data())) abort();
    platform::SetRootForTesting(root);
    platform::RegWriteString(platform::RegistryHive::kLocalMachine, platform::kKrtAgentKey,
                             "InstallPath", platform::layout::kInstallDir);
    const std::string key = platform::MachineKeyFilePath();
    std::string error;
    if (!platform::CreateDirectoryTree(platform::DirName(key)) ||
        !platform::CreateMachineKey(key, &error)) {
      abort();
    }
    return true;
  }();
  (void)ready;
}
