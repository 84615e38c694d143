// The platform root: the one folder that every machine path of the program derives from.
//
// On a real machine the root is "/". A test or the demo points the whole program at a temporary
// folder by setting QUORELL_PLATFORM_ROOT before the program starts; the registry stand-in, the
// run directory and (through the registry's InstallPath) every store, log and settings file then
// lie under that folder. Paths that the platform hands out are real paths, root included.
//
// Thread safety: Root() is safe from any thread. SetRootForTesting() must run before any other
// thread uses the platform.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The root folder without a trailing slash ("" stands for "/"), read once from
// QUORELL_PLATFORM_ROOT.
const std::string& Root();

// True when the root is not "/", that is when the program runs against a laid-out test tree.
bool IsRootRedirected();

// Maps an absolute machine path ("/etc/tarvik/registry") to the real path under the root.
std::string UnderRoot(std::string_view machinePath);

// The machine-wide run directory (lock files, sockets): root:tarvik 0750, made by the package's
// tmpfiles entry, or on first use where it is missing (a test root). Its folders mutex/, pipe/,
// mailslot/ and window/ are root:tarvik 2770. Returns "" when it neither exists nor can be
// created; that failure is logged.
inline constexpr uint32_t kRunDirectoryMode = 0750;
std::string RunDirectory();

// Replaces the root for this process (tests only).
void SetRootForTesting(std::string root);

}  // namespace platform
