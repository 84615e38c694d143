// Fuzzes the command-line parser with any text: it must never crash, and what it hands out must
// keep the parser's promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/svy_helper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const CSvyHelper helper("/opt/tarvik/krt-agent/bin/x64/quorell");
  const std::string line(reinterpret_cast<const char*>(data), size);
  eSvyType type = SVY_TYPE_SHOW_USER;
  std::vector<std::string> ids;
  const bool tokens = helper.ParseCmdLine(line, &type, &ids);
  if (type < SVY_TYPE_NONE || type > SVY_TYPE_SHOW_BY_INSPECT) std::abort();
  if (!tokens && (type != SVY_TYPE_NONE || !ids.empty())) std::abort();
  for (const std::string& id : ids) {
    if (id.empty() || id.find('|') != std::string::npos || id.find(' ') != std::string::npos ||
        id.find('"') != std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
