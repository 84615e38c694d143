// The agent's helper library: the agent's folders by numbered kind (the kinds of paths.h).
//
// On Windows the agent ships this as a library loaded at run time; here it is part of the
// platform, and the object keeps the shape its callers know: one instance made when the object
// is constructed, released (with its log line) when the object goes.
//
// Thread safety: GetPath may be called from any thread.
#pragma once

#include <string>
#include <string_view>

namespace platform {

class CKRTHelper_Import {
 public:
  CKRTHelper_Import();
  ~CKRTHelper_Import();
  CKRTHelper_Import(const CKRTHelper_Import&) = delete;
  CKRTHelper_Import& operator=(const CKRTHelper_Import&) = delete;

  // The full path of `fileName` in the folder of `kind`; an empty name gives the folder. "" when
  // the agent's install folder is unknown or the kind is not one of the agent's.
  std::string GetPath(int kind, std::string_view fileName = {}) const;
};

}  // namespace platform
