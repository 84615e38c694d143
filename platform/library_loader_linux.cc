#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/library_loader.h"
#include "platform/log.h"

namespace platform {
namespace {

std::string RealPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return "";
  std::string out(resolved);
  std::free(resolved);
  return out;
}

bool IsInside(const std::string& path, const std::string& folder) {
  return !folder.empty() && path.size() > folder.size() &&
         path.compare(0, folder.size(), folder) == 0 &&
         (folder.back() == '/' || path[folder.size()] == '/');
}

}  // namespace

LoadedLibrary::~LoadedLibrary() {
  ::dlclose(handle_);
}

void* LoadedLibrary::Symbol(const char* name) const {
  return ::dlsym(handle_, name);
}

std::unique_ptr<LoadedLibrary> LoadCheckedLibrary(const std::string& path,
                                                  const std::string& trustedFolder,
                                                  std::string* error) {
  std::string reason;
  int fd = -1;
  const std::string folder = RealPath(trustedFolder);
  if (folder.empty()) {
    reason = "the trusted folder " + trustedFolder + " does not exist";
  } else if (fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); fd < 0) {
    reason = std::string("cannot open it: ") + std::strerror(errno);
  } else {
    struct stat st;
    const std::string real = RealPath(path);
    if (::fstat(fd, &st) != 0) {
      reason = std::string("cannot inspect it: ") + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
      reason = "it is not a regular file";
    } else if (!IsInside(real, folder)) {
      reason = "it lies outside " + folder;
    } else if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
      reason = "it is owned by user " + std::to_string(st.st_uid);
    } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
      reason = "its group or others may write it";
    }
  }

  void* handle = nullptr;
  if (reason.empty()) {
    // Load through the descriptor that was checked, not through the name.
    const std::string viaDescriptor = "/proc/self/fd/" + std::to_string(fd);
    handle = ::dlopen(viaDescriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) reason = std::string("dlopen failed: ") + ::dlerror();
  }
  if (fd >= 0) ::close(fd);

  if (!handle) {
    WriteLog(kLogNormal, "Quorell", "[%s] refused %s: %s", "platform::LoadCheckedLibrary",
             path.c_str(), reason.c_str());
    if (error) *error = reason;
    return nullptr;
  }
  if (error) error->clear();
  return std::unique_ptr<LoadedLibrary>(new LoadedLibrary(handle, path));
}

}  // namespace platform
