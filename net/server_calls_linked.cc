// NewServerCalls where the server client is linked into the program itself (the tests, the
// benchmarks, the tools): its own objects make it.
#include "net/server_calls.h"

std::unique_ptr<CServerCalls> NewServerCalls() {
  return std::unique_ptr<CServerCalls>(QuorellCreateServerCalls());
}

void PreloadServerCalls() {}
