/*
 * Implements the test helpers: temporary folders made with mkdtemp and removed recursively, a
 * fixture that points the platform at such a folder and restores the old root, a machine key setup
 * that resets the platform's key cache on both ends, log capture into a temporary folder, and
 * small file and text utilities. PlatformRootFixture constructs its TempDir member before its body
 * runs, so the folder exists before the root is switched to it. StoreFixture's body runs after the
 * base constructor, so its key lands inside the temporary root.
 */
#include "tests/test_util.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "platform/cipher.h"
#include "platform/file_util.h"
#include "platform/layout_config.h"
#include "platform/log.h"
#include "platform/registry.h"
#include "platform/root.h"

namespace testutil {

// An empty TMPDIR is treated like an unset one.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorell-test-XXXXXX";
  // mkdtemp replaces the six X's in place, which is why the pattern lives in a writable
  // std::string and is only then copied to path_.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Errors are swallowed so the destructor never throws; a folder that cannot be removed is left
  // behind.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// previousRoot_ is read in the initializer list, before SetRootForTesting switches the root in the
// body.
PlatformRootFixture::PlatformRootFixture() : previousRoot_(platform::Root()) {
  platform::SetRootForTesting(dir_.path());
  platform::RegWriteString(platform::RegistryHive::kLocalMachine, platform::kKrtAgentKey,
                           "InstallPath", platform::layout::kInstallDir);
  platform::RegWriteString(platform::RegistryHive::kLocalMachine, platform::kMuvAgentKey,
                           "InstallBinPath", platform::layout::kBinDir);
}

PlatformRootFixture::~PlatformRootFixture() {
  platform::SetRootForTesting(previousRoot_);
}

std::string PlatformRootFixture::installDir() const {
  return Real(platform::layout::kInstallDir);
}

// The key path is resolved under the temporary root already set by the base constructor; the cache
// reset makes the platform read this new key rather than one remembered from an earlier root.
StoreFixture::StoreFixture() {
  std::string error;
  const std::string key = platform::MachineKeyFilePath();
  if (!platform::CreateDirectoryTree(platform::DirName(key)) ||
      !platform::CreateMachineKey(key, &error)) {
    throw std::runtime_error("cannot create the machine key: " + error);
  }
  platform::ResetMachineKeyCache();
}

StoreFixture::~StoreFixture() {
  // Reset again so a key cached during the test does not outlive the root it came from.
  platform::ResetMachineKeyCache();
}

void WriteMachineKey(std::span<const uint8_t> key) {
  const std::string path = platform::MachineKeyFilePath();
  // WriteFile truncates any existing key and creates the key's folder when it is missing.
  WriteFile(path, std::string(key.begin(), key.end()));
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  platform::ResetMachineKeyCache();
}

LogCapture::LogCapture() {
  InitializeSLog("", dir_.path());
}

LogCapture::~LogCapture() {
  ShutdownSLog();
}

std::string LogCapture::Text() const {
  return ReadFile(CurrentLogFile());
}

void WriteFile(const std::string& path, const std::string& content) {
  if (!platform::CreateDirectoryTree(platform::DirName(path))) {
    throw std::runtime_error("cannot create the folder of " + path);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // The stream is checked after the write, so a failed open and a failed write both throw.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened yields an empty string, not an error.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string TextPlaceholders(const std::string& text) {
  // For "%d of %s items" the result is "%d%s"; other conversions such as %i or %f are not
  // collected.
  static const std::regex placeholder("%[ds]");
  std::string found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder);
       it != std::sregex_iterator(); ++it) {
    found += it->str();
  }
  return found;
}

}  // namespace testutil
