// NewServerCalls in the program `quorell`: the server client lies in the module libquorell-net.so
// beside the program, which is loaded through the checked loader on the first call and never
// unloaded. Only a launch that asks the server something loads libcurl and cpprest.
#include <mutex>
#include <string>

#include "net/server_calls.h"
#include "platform/file_util.h"
#include "platform/library_loader.h"
#include "platform/log.h"

namespace {

constexpr char kNetModule[] = "libquorell-net.so";
constexpr char kTag[] = "Quorell";

using CreateServerCalls = CServerCalls*();

// The loaded module, held until the process ends and never unloaded: the objects it makes live
// in its code.
platform::LoadedLibrary* netLibrary = nullptr;

// Loads the module and returns its entry point; null, and a log line, when it cannot be used.
CreateServerCalls* LoadNetModule() {
  constexpr char kRoutine[] = "LoadNetModule";
  const std::string program = platform::ProgramPath();
  if (program.empty()) {
    WriteLog(kLogNormal, kTag, "[%s] the program's own path cannot be read", kRoutine);
    return nullptr;
  }
  const std::string folder = platform::DirName(program);
  std::unique_ptr<platform::LoadedLibrary> library =
      platform::LoadCheckedLibrary(platform::JoinPath(folder, kNetModule), folder);
  if (!library) return nullptr;  // the loader logged why
  auto* create = library->Find<CreateServerCalls>("QuorellCreateServerCalls");
  if (!create) {
    WriteLog(kLogNormal, kTag, "[%s] %s has no QuorellCreateServerCalls", kRoutine,
             library->path().c_str());
    return nullptr;
  }
  netLibrary = library.release();
  return create;
}

// The module's entry point, loaded once; null when it cannot be had.
CreateServerCalls* EntryPoint() {
  static std::once_flag once;
  static CreateServerCalls* create = nullptr;
  std::call_once(once, [] {
    create = LoadNetModule();
    if (!create) {
      WriteLog(kLogNormal, kTag,
               "[%s] [Error] the server client cannot be loaded: the server cannot be reached",
               "NewServerCalls");
    }
  });
  return create;
}

}  // namespace

std::unique_ptr<CServerCalls> NewServerCalls() {
  CreateServerCalls* create = EntryPoint();
  return std::unique_ptr<CServerCalls>(create ? create() : nullptr);
}

void PreloadServerCalls() {
  EntryPoint();
}
