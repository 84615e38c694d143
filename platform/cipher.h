// The agent's cipher: authenticated encryption (XChaCha20-Poly1305, libsodium) under the
// machine's 32-byte key.
//
// The enciphered form of n bytes is m = n + kCipherOverhead bytes: a random 24-byte nonce, then
// the ciphertext with its 16-byte tag; the fixed text "tarvik-protected-file" is bound in as
// additional data and not stored. Deciphering checks the tag, so tampered, truncated or foreign
// bytes fail instead of giving other text.
//
// The key lies in a file whose path is the registry value "MachineKeyFile" of the agent's key
// (default /var/lib/tarvik/machine.key, under the platform root): exactly 32 bytes, a regular file
// that others may neither read nor write and its group may not write. The key is read once per
// key file and kept in locked memory; its bytes are never logged. Not under /etc: WebKit's
// sandbox shows all of /etc to the web process, which carries the agent's group like the viewer
// that starts it, and would read a key there.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

inline constexpr size_t kCipherOverhead = 24 + 16;
inline constexpr size_t kMachineKeyBytes = 32;
inline constexpr char kDefaultMachineKeyFile[] = "/var/lib/tarvik/machine.key";

// The real path of the machine key file (registry value, else the default, under the root).
std::string MachineKeyFilePath();

// True when the machine key can be used now; otherwise `*reason` (may be null) says why, as the
// log does. A program checks this before it touches the store, so that a key it cannot use
// never makes every store file look missing.
bool CheckMachineKey(std::string* reason = nullptr);

// The enciphered form of `plaintext`. False (logged) when the key cannot be had.
bool Encipher(std::string_view plaintext, std::string* out);

// The plaintext of `enciphered`. False when the key cannot be had (logged) or the bytes are not
// the output of Encipher under this key (not logged: the caller names the file it read).
bool Decipher(std::string_view enciphered, std::string* out);

// A key for another purpose than enciphering, derived from the machine key (libsodium's KDF):
// `context` names the purpose in exactly 8 characters, `id` a key within it. False (logged)
// when the machine key cannot be had.
bool DeriveMachineSubkey(uint64_t id, std::string_view context, unsigned char* out,
                         size_t outBytes);

// Writes a new random key to `path` (root:tarvik 0640 where the group exists and this is root,
// else mode 0640; an existing file is kept and makes this fail).
bool CreateMachineKey(const std::string& path, std::string* error);

// Forgets cached keys (tests that replace a key file).
void ResetMachineKeyCache();

}  // namespace platform
