/*
 * Keeps the machine key in locked memory and uses it for XChaCha20-Poly1305 enciphering and for
 * libsodium's key derivation. Every use goes through WithKey, which checks with KeyIsCurrent that
 * the one process-wide KeyCache still matches the key file on disk. If it does not, WithKey
 * rereads the file with ReadKeyFile under the cache's exclusive lock, then hands the key to a
 * callback. CreateMachineKey writes a new key file without touching the cache, and
 * ResetMachineKeyCache makes the next use read the file again.
 */
#include "platform/cipher.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/log.h"
#include "platform/mutex.h"
#include "platform/registry.h"
#include "platform/root.h"
#include "platform/trust.h"

namespace platform {
namespace {

constexpr char kTag[] = "Quorell";
constexpr char kAdditionalData[] = "tarvik-protected-file";

static_assert(kCipherOverhead == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES +
                                     crypto_aead_xchacha20poly1305_ietf_ABYTES);
static_assert(kMachineKeyBytes == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);

// The key of one key file, kept in memory that is locked against swapping and wiped when
// replaced. The file's identity tells when it changed on disk.
struct KeyCache {
  platform::SharedMutex mutex;
  std::string path GUARDED_BY(mutex);
  dev_t device GUARDED_BY(mutex) = 0;
  ino_t inode GUARDED_BY(mutex) = 0;
  timespec mtime GUARDED_BY(mutex){};
  // sodium_malloc'd, kMachineKeyBytes; read (WithKey) with the mutex held shared.
  unsigned char* key GUARDED_BY(mutex) PT_GUARDED_BY(mutex) = nullptr;
};

KeyCache& Cache() {
  static KeyCache* cache = new KeyCache;  // never destroyed: any thread may encipher at exit
  return *cache;
}

// sodium_init runs once per process through the function-local static; if it failed, every later
// call logs again and returns false, so no key is ever read without libsodium.
bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) WriteLog(kLogNormal, kTag, "[%s] libsodium cannot start", "platform::Cipher");
  return ready;
}

// Reads and checks the key file into `key`. Says why in `*reason` (and the log) when it refuses.
bool ReadKeyFile(const std::string& path, unsigned char* key, struct stat* st,
                 std::string* reason) {
  constexpr char kRoutine[] = "platform::ReadKeyFile";
  // O_NOFOLLOW refuses a symbolic link as the last path part, and the checks below use fstat on
  // this descriptor, so they apply to the very file that is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    *reason = "cannot open the machine key " + path + ": " + std::strerror(errno);
  } else if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    *reason = "the machine key " + path + " is not a regular file";
  } else if (st->st_mode & (S_IRWXO | S_IWGRP)) {
    // Any bit for others, or group write, refuses the file: 0640 and 0600 pass, while 0664 is
    // refused and logged as mode "664".
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st->st_mode & 0777));
    *reason = "refused the machine key " + path + ": mode " + mode +
              " lets others read or write it (it must be 0640 or stricter)";
  } else if (st->st_size != static_cast<off_t>(kMachineKeyBytes)) {
    *reason =
        "the machine key " + path + " is not " + std::to_string(kMachineKeyBytes) + " bytes long";
  } else {
    size_t done = 0;
    bool ok = true;
    // Short reads are continued and EINTR is retried; an end of file before 32 bytes, or any other
    // error, fails the read even though fstat gave the right size.
    while (ok && done < kMachineKeyBytes) {
      const ssize_t n = ::read(fd, key + done, kMachineKeyBytes - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        ok = false;
      else
        done += static_cast<size_t>(n);
    }
    if (!ok) *reason = "cannot read the machine key " + path;
  }
  if (fd >= 0) ::close(fd);
  if (!reason->empty()) {
    WriteLog(kLogNormal, kTag, "[%s] %s", kRoutine, reason->c_str());
    return false;
  }
  return true;
}

// Whether the cache holds the key of the file at `path` as the file is now.
bool KeyIsCurrent(KeyCache& cache, const std::string& path) REQUIRES_SHARED(cache.mutex) {
  struct stat st;
  // The device, inode and modification time were taken at the last read, so a replaced file (new
  // inode) or one rewritten in place (new mtime) is read again; a reset cache fails here because
  // its path is empty.
  return cache.key && cache.path == path && ::stat(path.c_str(), &st) == 0 &&
         st.st_dev == cache.device && st.st_ino == cache.inode &&
         st.st_mtim.tv_sec == cache.mtime.tv_sec && st.st_mtim.tv_nsec == cache.mtime.tv_nsec;
}

// Runs `use` with the machine key under the cache's lock; false when there is no usable key.
// Threads use a current key side by side (two files deciphered at once, one on each core); only
// reading the key file again takes the lock alone.
template <typename Use>
bool WithKey(Use use, std::string* reason = nullptr) {
  std::string ignored;
  if (!reason) reason = &ignored;
  if (!SodiumReady()) {
    *reason = "libsodium cannot start";
    return false;
  }
  const std::string path = MachineKeyFilePath();
  KeyCache& cache = Cache();
  {
    platform::ReaderMutexLock lock(&cache.mutex);
    // With the shared lock, several threads can run `use` at once on a current key.
    if (KeyIsCurrent(cache, path)) return use(static_cast<const unsigned char*>(cache.key));
  }
  platform::WriterMutexLock lock(&cache.mutex);
  if (!KeyIsCurrent(cache, path)) {  // another thread may have read it meanwhile
    if (!cache.key) {
      cache.key = static_cast<unsigned char*>(sodium_malloc(kMachineKeyBytes));
      if (!cache.key) {
        *reason = "no locked memory for the machine key";
        return false;
      }
    }
    // The old key is wiped and the path cleared before the read, so a failed read leaves a cache
    // that KeyIsCurrent rejects, and the next call tries the file again.
    sodium_memzero(cache.key, kMachineKeyBytes);
    cache.path.clear();
    struct stat st;
    if (!ReadKeyFile(path, cache.key, &st, reason)) {
      sodium_memzero(cache.key, kMachineKeyBytes);
      return false;
    }
    cache.path = path;
    cache.device = st.st_dev;
    cache.inode = st.st_ino;
    cache.mtime = st.st_mtim;
  }
  return use(static_cast<const unsigned char*>(cache.key));
}

}  // namespace

std::string MachineKeyFilePath() {
  std::string path;
  // A missing or empty registry value gives the default path; either way UnderRoot places it under
  // the platform root.
  if (!RegReadString(RegistryHive::kLocalMachine, kKrtAgentKey, "MachineKeyFile", &path) ||
      path.empty()) {
    path = kDefaultMachineKeyFile;
  }
  return UnderRoot(path);
}

bool CheckMachineKey(std::string* reason) {
  return WithKey([](const unsigned char*) { return true; }, reason);
}

bool Encipher(std::string_view plaintext, std::string* out) {
  return WithKey([&](const unsigned char* key) {
    // The output is the 24-byte nonce, then the ciphertext and its 16-byte tag written after it: 5
    // plaintext bytes give 45 bytes.
    out->resize(plaintext.size() + kCipherOverhead);
    auto* nonce = reinterpret_cast<unsigned char*>(out->data());
    randombytes_buf(nonce, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        nonce + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, &length,
        reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(),
        reinterpret_cast<const unsigned char*>(kAdditionalData), sizeof kAdditionalData - 1,
        nullptr, nonce, key);
    return true;
  });
}

bool Decipher(std::string_view enciphered, std::string* out) {
  // This is checked before the subtraction below: 39 bytes would wrap the size, while 40 bytes
  // (nonce and tag only) decipher to empty text when the tag matches.
  if (enciphered.size() < kCipherOverhead) return false;
  return WithKey([&](const unsigned char* key) {
    const auto* nonce = reinterpret_cast<const unsigned char*>(enciphered.data());
    out->resize(enciphered.size() - kCipherOverhead);
    unsigned long long length = 0;
    const int result = crypto_aead_xchacha20poly1305_ietf_decrypt(
        reinterpret_cast<unsigned char*>(out->data()), &length, nullptr,
        nonce + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
        enciphered.size() - crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
        reinterpret_cast<const unsigned char*>(kAdditionalData), sizeof kAdditionalData - 1, nonce,
        key);
    if (result != 0) {
      out->clear();
      return false;
    }
    out->resize(length);
    return true;
  });
}

bool DeriveMachineSubkey(uint64_t id, std::string_view context, unsigned char* out,
                         size_t outBytes) {
  // libsodium's KDF takes exactly crypto_kdf_CONTEXTBYTES context characters and an output between
  // crypto_kdf_BYTES_MIN and crypto_kdf_BYTES_MAX bytes; anything else fails before the key is
  // touched, and this failure is not logged.
  if (context.size() != crypto_kdf_CONTEXTBYTES || outBytes < crypto_kdf_BYTES_MIN ||
      outBytes > crypto_kdf_BYTES_MAX) {
    return false;
  }
  char contextText[crypto_kdf_CONTEXTBYTES + 1] = {};
  std::memcpy(contextText, context.data(), crypto_kdf_CONTEXTBYTES);
  static_assert(kMachineKeyBytes == crypto_kdf_KEYBYTES);
  return WithKey([&](const unsigned char* key) {
    return crypto_kdf_derive_from_key(out, outBytes, id, contextText, key) == 0;
  });
}

bool CreateMachineKey(const std::string& path, std::string* error) {
  if (!SodiumReady()) {
    *error = "libsodium cannot start";
    return false;
  }
  // The file is created 0600 first, so the group cannot read the key before the owner and mode
  // below are set.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  unsigned char key[kMachineKeyBytes];
  randombytes_buf(key, sizeof key);
  bool ok = ::write(fd, key, sizeof key) == static_cast<ssize_t>(sizeof key);
  // root:tarvik 0640: the agent's processes of every user read it, nobody else does.
  if (const std::optional<uint32_t> agent = AgentGroupId(); ok && agent && ::geteuid() == 0) {
    // Only root may give the file to the agent's group; otherwise, or without that group, the file
    // keeps this process's owner and group.
    ok = ::fchown(fd, 0, static_cast<gid_t>(*agent)) == 0;
  }
  // fchmod sets 0640 exactly, whatever the umask did to open's mode; fsync makes the key durable
  // before success, and the first failing step skips the rest.
  ok = ok && ::fchmod(fd, 0640) == 0 && ::fsync(fd) == 0;
  sodium_memzero(key, sizeof key);
  ::close(fd);
  // On failure the file is removed, so a half-written key is not left for ReadKeyFile to find.
  if (!ok) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    ::unlink(path.c_str());
  }
  return ok;
}

void ResetMachineKeyCache() {
  KeyCache& cache = Cache();
  platform::WriterMutexLock lock(&cache.mutex);
  // The buffer is kept and only wiped; the cleared path makes KeyIsCurrent fail, so the next use
  // rereads the key file.
  if (cache.key) sodium_memzero(cache.key, kMachineKeyBytes);
  cache.path.clear();
}

}  // namespace platform
