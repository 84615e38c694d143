// The window tests' main: a laid-out agent under a temporary platform root (registry, machine
// key, the language tables and the rendered images of this build), GTK on this thread, then the
// tests.
// Without a display every test is skipped (status 77 tells ctest so).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/cipher.h"
#include "platform/file_util.h"
#include "platform/layout_config.h"
#include "platform/registry.h"
#include "platform/root.h"
#include "platform/settings.h"
#include "ui/gtk_main.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::string pattern = std::filesystem::temp_directory_path() / "quorell-gui-XXXXXX";
  const std::string root = mkdtemp(pattern.data());
  platform::SetRootForTesting(root);
  // The converter library keeps its own copy of the platform layer, which learns the root from
  // the environment.
  setenv("QUORELL_PLATFORM_ROOT", root.c_str(), 1);
  platform::RegWriteString(platform::RegistryHive::kLocalMachine, platform::kKrtAgentKey,
                           "InstallPath", platform::layout::kInstallDir);
  platform::RegWriteString(platform::RegistryHive::kLocalMachine, platform::kMuvAgentKey,
                           "InstallBinPath", platform::layout::kBinDir);
  const std::string key = platform::MachineKeyFilePath();
  std::string error;
  platform::CreateDirectoryTree(platform::DirName(key));
  platform::CreateMachineKey(key, &error);
  const std::string bin = platform::UnderRoot(platform::layout::kBinDir);
  platform::CreateDirectoryTree(bin);
  std::filesystem::create_directory_symlink(QUORELL_RES_DIR, bin + "/res");

  // QUORELL_GUI_LANGUAGE=ko-KR (or ja-JP, zh-CN) shows the windows in that language.
  if (const char* language = std::getenv("QUORELL_GUI_LANGUAGE"); language && *language) {
    CKRTIni::GetInstance(INI_TYPE_AGENT)
        ->SetProfileString("Agent", "ui_language", language, nullptr);
  }

  int status = 77;
  if (ui::InitializeGtk()) {
    status = RUN_ALL_TESTS();
  } else {
    std::fprintf(stderr, "no display: the window tests are skipped\n");
  }
  std::filesystem::remove_all(root);
  return status;
}
