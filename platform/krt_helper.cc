/*
 * Forwards path lookups straight to GetDataPath and writes one detail-level log line when the
 * object is destroyed; construction does nothing.
 */
#include "platform/krt_helper.h"

#include "platform/log.h"
#include "platform/paths.h"

namespace platform {

CKRTHelper_Import::CKRTHelper_Import() = default;

CKRTHelper_Import::~CKRTHelper_Import() {
  WriteLog(kLogDetail, "KRTEE", "[%s][Debug] FreeKRTHelper has been executed",
           "CKRTHelper_Import::~CKRTHelper_Import");
}

std::string CKRTHelper_Import::GetPath(int kind, std::string_view fileName) const {
  return GetDataPath(kind, fileName);
}

}  // namespace platform
