#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// Whether the library of `handle` was mapped from the file `st` describes: /proc/self/maps
// names the device and inode of the mapping that holds the library's dynamic section.
bool IsLoadedFrom(void* handle, const struct stat& st) {
  link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_ld) return false;
  const auto address = reinterpret_cast<uintptr_t>(map->l_ld);
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return false;
  bool same = false;
  char line[4096];
  while (std::fgets(line, sizeof line, maps)) {
    unsigned long start = 0;
    unsigned long end = 0;
    unsigned int devMajor = 0;
    unsigned int devMinor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line, "%lx-%lx %*s %*s %x:%x %llu", &start, &end, &devMajor, &devMinor,
                    &inode) != 5) {
      continue;
    }
    if (address >= start && address < end) {
      same = devMajor == major(st.st_dev) && devMinor == minor(st.st_dev) && inode == st.st_ino;
      break;
    }
  }
  std::fclose(maps);
  return same;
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
  struct stat st {};
  const std::string folder = RealPath(trustedFolder);
  if (folder.empty()) {
    reason = "the trusted folder " + trustedFolder + " does not exist";
  } else if (fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); fd < 0) {
    reason = std::string("cannot open it: ") + std::strerror(errno);
  } else {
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
    // Load through the descriptor that was checked, not through the name. The dynamic loader
    // knows libraries by the names they were loaded under, so "/proc/self/fd/N" of a library
    // still loaded (one kept for the life of the process, or one another thread uses) would hand
    // back that library instead of this file: while the name belongs to another file, take
    // another descriptor number.
    int loadFd = fd;
    std::string viaDescriptor = "/proc/self/fd/" + std::to_string(loadFd);
    for (int attempt = 0; attempt < 64; ++attempt) {
      void* loaded = ::dlopen(viaDescriptor.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
      if (!loaded) break;
      // The name is taken: by this same file (then loading gives the library asked for) or by
      // another one.
      const bool sameFile = IsLoadedFrom(loaded, st);
      ::dlclose(loaded);
      if (sameFile) break;
      const int next = ::fcntl(fd, F_DUPFD_CLOEXEC, loadFd + 1);
      if (loadFd != fd) ::close(loadFd);
      loadFd = next;
      if (loadFd < 0) break;
      viaDescriptor = "/proc/self/fd/" + std::to_string(loadFd);
    }
    if (loadFd < 0) {
      reason = "no free descriptor to load through";
    } else {
      handle = ::dlopen(viaDescriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) reason = std::string("dlopen failed: ") + ::dlerror();
      if (loadFd != fd) ::close(loadFd);
    }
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
