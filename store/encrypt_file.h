// Protected files and strings: files whose bytes are the cipher's output and nothing else.
//
// CEncryptFile serves files other than the store's (the schedule file): writers of one file name
// are serialised across processes by the named mutex "Tarvik_Encrypt_Mutex_" + the file name
// (10 s), and a write replaces the file whole (temporary file, fsync, rename), so a reader or a
// crash never sees a torn file. Readers take no lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/named_mutex.h"

class CEncryptFile {
 public:
  CEncryptFile() = default;
  virtual ~CEncryptFile() = default;

  // Keeps the path and its last component.
  void SetFile(const std::string& path);
  const std::string& GetFileName() const { return fileName_; }
  const std::string& GetFilePath() const { return filePath_; }

  // The size of the file on disk; 0 when it cannot be opened.
  size_t GetFileSize() const;

  // Replaces the file with `data` (enciphered when `encrypt` is 1). 1 on success; 0 when the
  // mutex could not be had in time (nothing written) or a step failed.
  int Write(std::string_view data, int encrypt);
  // The file's writers' mutex, waited for up to the mutex wait; null (logged) when another writer
  // keeps it. A caller that reads, changes and writes the file holds it across the three and
  // writes with WriteLocked, so that no other writer's change falls in between.
  std::unique_ptr<platform::NamedMutexGuard> LockWriters() const;
  // Write for a caller that holds LockWriters().
  int WriteLocked(std::string_view data, int encrypt);
  // How long Write waits for the file's mutex: 10 s unless changed.
  void SetMutexWait(std::chrono::milliseconds wait) { mutexWait_ = wait; }

  // Reads the whole file (deciphered when `decrypt` is 1). 1 on success; 0 when the file cannot be
  // read or does not decipher (one log line naming the file).
  int Read(std::string* data, int decrypt) const;

 private:
  std::string fileName_;
  std::string filePath_;
  std::chrono::milliseconds mutexWait_{10000};
};

// Enciphers short texts for fields that carry them in hexadecimal.
class EncryptString {
 public:
  EncryptString() = default;
  virtual ~EncryptString() = default;

  // The enciphered bytes of `text`. 1 on success, 0 when enciphering fails.
  int Encrypt(std::string_view text, std::string* enciphered) const;
  // The text of `enciphered`. 1 on success, 0 when it does not decipher.
  int Decrypt(std::string_view enciphered, std::string* text) const;

  // Upper-case hexadecimal, two digits per byte; false when it would not fit `fieldChars`
  // (the fields that carry it hold 512 characters).
  static bool ToHex(std::string_view bytes, std::string* hex, size_t fieldChars = 512);
  static bool FromHex(std::string_view hex, std::string* bytes);
};
