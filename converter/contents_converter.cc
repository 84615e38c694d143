// The one export of libquorellcontentsconverter.so: a C wrapper of converter::WriteContentsHtml.
//
// The library carries its own copy of the platform code, so it has its own log: on the first
// call it logs into the agent's log folder when that exists (the viewer's file; lines stay whole
// since both append), else to standard error, unless the program that loaded it chose otherwise
// for its own log (quorell-store keeps standard error for its messages). It is linked with -z
// nodelete, so the log and the texts it has read stay loaded when the viewer closes its handle, and
// a second load finds them.
#include "converter/contents_converter.h"

#include <mutex>

#include "converter/converter.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {

void StartLogOnce() {
  static std::once_flag started;
  std::call_once(started, [] {
    const std::string folder = platform::GetDataPath(platform::kPathLog);
    InitializeSLogTo(!folder.empty() && platform::IsDirectory(folder) ? folder : "",
                     LogStderrOfProcess());
  });
}

}  // namespace

extern "C" unsigned char SvyContentsDataToHtml(const char* document, uint32_t length,
                                               uint32_t /*reserved1*/, const char* htmlPath,
                                               uint32_t /*reserved2*/, uint32_t /*one*/,
                                               int32_t svyType) {
  try {
    StartLogOnce();
    return converter::WriteContentsHtml(document, length, htmlPath, svyType) ? 1 : 0;
  } catch (...) {
    // Out of memory, most likely; the caller gets a refusal, never an exception.
    WriteLog(kLogNormal, "Quorell", "[%s] conversion failed: out of memory",
             "SvyContentsDataToHtml");
    return 0;
  }
}
