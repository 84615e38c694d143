// File helpers over POSIX. Functions that can fail return bool and log the failing call with its
// path and errno text at that point; "not there" is not a failure where it has its own result.
//
// Thread safety: the functions keep no state and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// A file descriptor, closed with its owner.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_;
};

bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);

// Creates `path` and every missing folder above it (`mode`, less the umask; a folder made in a
// set-group-id folder inherits its group and the bit). An existing folder is success.
bool CreateDirectoryTree(const std::string& path, uint32_t mode = 0770);

// Reads a whole file. Fails (and logs) when it cannot be read or is larger than `maxBytes`.
bool ReadFileToString(const std::string& path, std::string* out, size_t maxBytes = 64u << 20);

// Replaces `path` whole, so that a reader or a crash sees either the old or the new content,
// never a torn file: writes an unnamed temporary file in the same folder, syncs it, names it and
// renames it over `path`, and syncs the folder. The file gets `mode` whatever the umask: by
// default read and write for its owner and group, the agent's processes of every user.
bool WriteFileAtomic(const std::string& path, std::string_view data, uint32_t mode = 0660);

// Copies `from` over `to` as WriteFileAtomic writes it. False when either step failed (logged;
// errno says why).
bool CopyFileAtomic(const std::string& from, const std::string& to, uint32_t mode = 0660);

// True for the name of a temporary file that an interrupted WriteFileAtomic left beside its
// target: "<name>.tmp" and 16 hexadecimal digits.
bool IsWriteLeftover(std::string_view name);

// Removes a file. Returns 1 when removed, 0 when it was not there, -1 on failure (logged).
int RemoveFile(const std::string& path);

// Joins two path pieces with exactly one "/" between them; either may be empty.
std::string JoinPath(std::string_view a, std::string_view b);
std::string DirName(std::string_view path);
std::string BaseName(std::string_view path);

// The real path of the running program (/proc/self/exe); "" when it cannot be read.
std::string ProgramPath();

}  // namespace platform
