// The contents converter library, libquorellcontentsconverter.so, as the viewer loads it: from
// the agent's install folder (platform::GetDataPath(platform::kPathInstall, ...)) through the
// checked loader (platform/library_loader.h). It exports this one function and nothing else.
//
//   auto* convert = library->Find<SvyContentsDataToHtmlFunc>(kSvyContentsDataToHtmlSymbol);
//   convert(xml.data(), xml.size(), 0, htmlPath.c_str(), 0, 1, svyType);
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes the survey page of `document` to `htmlPath`.
//   document   the survey's XML document, UTF-8, `length` bytes (no terminating NUL needed): the
//              source document, or the answer document of a save for later with its answers
//   reserved1  0
//   htmlPath   UTF-8 path of the page to write; an existing file is replaced whole
//   reserved2  0
//   one        1
//   svyType    4: the submitted survey, read only (no buttons); any other value: for answering
// Returns nonzero when the page was written; 0, with a line in the agent's log, when the
// document does not parse or has no root element `survey`, the path is null or empty, or the
// write failed. Never throws; safe on any input, and from any thread.
__attribute__((visibility("default"))) unsigned char SvyContentsDataToHtml(
    const char* document, uint32_t length, uint32_t reserved1, const char* htmlPath,
    uint32_t reserved2, uint32_t one, int32_t svyType);

#ifdef __cplusplus
}  // extern "C"

// The function's type and name, and the library's file name, for the viewer's loader.
using SvyContentsDataToHtmlFunc = decltype(SvyContentsDataToHtml);
inline constexpr char kSvyContentsDataToHtmlSymbol[] = "SvyContentsDataToHtml";
inline constexpr char kContentsConverterLibrary[] = "libquorellcontentsconverter.so";
#endif
