// The checked library loader: loads a shared library only when the file can be trusted.
//
// A library is loaded only if it is a regular file (not a link) inside `trustedFolder`, owned by
// root or by the user that runs this program (the installing user of a developer's tree), and
// not writable by its group or by others. The check and the load use the same open descriptor,
// so the file cannot be swapped between them.
//
// Thread safety: Load may be called from any thread; a LoadedLibrary is used like a const object.
#pragma once

#include <memory>
#include <string>

namespace platform {

class LoadedLibrary {
 public:
  ~LoadedLibrary();  // unloads the library
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  // The address of an exported symbol; null when it is not exported.
  void* Symbol(const char* name) const;
  // The exported function `name` with the given signature, as in Find<int(const char*)>("f").
  template <typename Signature>
  Signature* Find(const char* name) const {
    return reinterpret_cast<Signature*>(Symbol(name));
  }
  const std::string& path() const { return path_; }

 private:
  friend std::unique_ptr<LoadedLibrary> LoadCheckedLibrary(const std::string&, const std::string&,
                                                           std::string*);
  LoadedLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void* handle_;
  std::string path_;
};

// Loads `path` after the checks above. Null when a check fails or the load fails; the reason is
// logged and, when `error` is given, returned there.
std::unique_ptr<LoadedLibrary> LoadCheckedLibrary(const std::string& path,
                                                  const std::string& trustedFolder,
                                                  std::string* error = nullptr);

}  // namespace platform
