/*
 * CEncryptFile keeps a path and its last component; Write takes the cross-process named mutex
 * built from that component, then WriteLocked enciphers when asked and replaces the file whole.
 * Read takes no lock and gives the raw or deciphered bytes. Files of the same name in different
 * folders share one mutex. EncryptString passes texts through the same cipher and turns bytes into
 * upper-case hexadecimal and back.
 */
#include "store/encrypt_file.h"

#include <sys/stat.h>

#include <chrono>

#include "platform/cipher.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/named_mutex.h"

namespace {

// Upper and lower case digits are both taken; -1 marks any other character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

void CEncryptFile::SetFile(const std::string& path) {
  filePath_ = path;
  fileName_ = platform::BaseName(path);
}

size_t CEncryptFile::GetFileSize() const {
  struct stat st;
  // An unset path, a failed stat or a non-regular file such as a folder gives 0, as an empty file
  // does.
  if (filePath_.empty() || ::stat(filePath_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<size_t>(st.st_size);
}

int CEncryptFile::Write(std::string_view data, int encrypt) {
  if (filePath_.empty()) return 0;
  // The guard lives until the return, so the whole write happens under the mutex.
  const std::unique_ptr<platform::NamedMutexGuard> guard = LockWriters();
  return guard ? WriteLocked(data, encrypt) : 0;
}

std::unique_ptr<platform::NamedMutexGuard> CEncryptFile::LockWriters() const {
  auto guard = std::make_unique<platform::NamedMutexGuard>(
      "Global\\Tarvik_Encrypt_Mutex_" + fileName_, mutexWait_);
  if (guard->locked()) return guard;
  WriteLog(kLogNormal, "Quorell", "[%s] %s is being written by another process, not written",
           "CEncryptFile::Write", filePath_.c_str());
  return nullptr;
}

int CEncryptFile::WriteLocked(std::string_view data, int encrypt) {
  // Checked again because callers that hold LockWriters call this directly.
  if (filePath_.empty()) return 0;
  std::string enciphered;
  if (encrypt == 1) {
    if (!platform::Encipher(data, &enciphered)) return 0;
    // data now views enciphered, which lives until this method returns.
    data = enciphered;
  }
  return platform::WriteFileAtomic(filePath_, data) ? 1 : 0;
}

int CEncryptFile::Read(std::string* data, int decrypt) const {
  data->clear();
  if (filePath_.empty() || !platform::IsRegularFile(filePath_)) return 0;
  std::string bytes;
  if (!platform::ReadFileToString(filePath_, &bytes)) return 0;
  // An empty file is given back as empty text with success even when deciphering is asked, since
  // it holds nothing to decipher.
  if (decrypt != 1 || bytes.empty()) {
    *data = std::move(bytes);
    return 1;
  }
  if (!platform::Decipher(bytes, data)) {
    WriteLog(kLogNormal, "Quorell", "[%s] %s does not decipher; it is treated as missing",
             "CEncryptFile::Read", filePath_.c_str());
    return 0;
  }
  return 1;
}

int EncryptString::Encrypt(std::string_view text, std::string* enciphered) const {
  return platform::Encipher(text, enciphered) ? 1 : 0;
}

int EncryptString::Decrypt(std::string_view enciphered, std::string* text) const {
  return platform::Decipher(enciphered, text) ? 1 : 0;
}

bool EncryptString::ToHex(std::string_view bytes, std::string* hex, size_t fieldChars) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // The width is checked before hex is cleared, so on failure hex keeps what it held: 256 bytes
  // make 512 characters and fit, 257 do not.
  if (bytes.size() * 2 > fieldChars) return false;
  hex->clear();
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    *hex += kDigits[byte >> 4];
    *hex += kDigits[byte & 0x0F];
  }
  return true;
}

bool EncryptString::FromHex(std::string_view hex, std::string* bytes) {
  // The result is built apart and moved in only at the end, so bytes is left as it was on an odd
  // length or a bad digit.
  if (hex.size() % 2 != 0) return false;
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexValue(hex[i]), low = HexValue(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    // E.g. "3F" gives 3 << 4 | 15, the byte 63.
    out += static_cast<char>(high << 4 | low);
  }
  *bytes = std::move(out);
  return true;
}
