// Shared helpers of the unit tests: temporary folders and a laid-out platform root.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace testutil {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Join(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Points the platform at a temporary root for the life of the object, with a registry that names
// the install folder (/opt/tarvik/krt-agent) and the binary folder, as an installed agent has.
// The previous root comes back at destruction.
class PlatformRootFixture {
 public:
  PlatformRootFixture();
  ~PlatformRootFixture();

  const std::string& root() const { return dir_.path(); }
  // The real path of a machine path under the root.
  std::string Real(const std::string& machinePath) const { return dir_.path() + machinePath; }
  std::string installDir() const;

 private:
  TempDir dir_;
  std::string previousRoot_;
};

// A platform root as above with a machine key in place, as an installed agent has: the store's
// files can be enciphered and deciphered.
class StoreFixture : public PlatformRootFixture {
 public:
  StoreFixture();
  ~StoreFixture();
};

// Puts `key` in place as the machine key of the current platform root (mode 0600, replacing any)
// and makes the platform read it again.
void WriteMachineKey(std::span<const uint8_t> key);

// Sends the log to a file in a temporary folder for the life of the object; later messages go to
// standard error again.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged since the capture began.
  std::string Text() const;

 private:
  TempDir dir_;
};

// Writes `content` to `path`, creating the folders above it; aborts the test run on failure.
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);

// The printf placeholders ("%d", "%s") of a text of the language tables, in order: a translation
// must have the same ones as the English text.
std::string TextPlaceholders(const std::string& text);

}  // namespace testutil
