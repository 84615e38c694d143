// quorell_bench_make_store: fills the store of the platform root (QUORELL_PLATFORM_ROOT) with
// copies of one survey source document under fresh survey ids, enciphered as `quorell-store
// publish` writes them, for the report's check run over a large store. The index is left to
// `quorell-store repair`.
//
//   quorell_bench_make_store SOURCE.xml COUNT
//
// Exits 0 when every copy was written, 1 when one was not, 2 for wrong arguments.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/cipher.h"
#include "platform/file_util.h"
#include "platform/paths.h"

int main(int argc, char** argv) {
  const int count = argc == 3 ? std::atoi(argv[2]) : 0;
  std::string source;
  if (count <= 0 || !platform::ReadFileToString(argv[1], &source)) {
    std::fprintf(stderr, "usage: quorell_bench_make_store SOURCE.xml COUNT\n");
    return 2;
  }
  constexpr char kIdAttribute[] = "survey_id=\"";
  const size_t at = source.find(kIdAttribute);
  const size_t end = at == std::string::npos ? at : source.find('"', at + sizeof kIdAttribute - 1);
  if (end == std::string::npos) {
    std::fprintf(stderr, "quorell_bench_make_store: %s has no survey_id\n", argv[1]);
    return 2;
  }
  const std::string folder = platform::GetDataPath(platform::kPathSource);
  if (folder.empty() || !platform::CreateDirectoryTree(folder)) return 1;
  for (int n = 0; n < count; ++n) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
    std::string copy = source;
    const size_t from = at + sizeof kIdAttribute - 1;
    copy.replace(from, end - from, id);
    std::string enciphered;
    if (!platform::Encipher(copy, &enciphered) ||
        !platform::WriteFileAtomic(platform::JoinPath(folder, std::string(id) + ".dat"),
                                   enciphered)) {
      std::fprintf(stderr, "quorell_bench_make_store: cannot write survey %s\n", id);
      return 1;
    }
  }
  return 0;
}
