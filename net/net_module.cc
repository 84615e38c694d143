// The entry point of the server client when it is loaded as its own module (libquorell-net.so):
// the program loads it on its first server call, so a launch that asks the server nothing never
// loads libcurl or cpprest.
#include "net/krt_server_data.h"
#include "net/server_calls.h"

// A new client, as the program's NewServerCalls hands it out; the caller owns the object.
extern "C" __attribute__((visibility("default"))) CServerCalls* QuorellCreateServerCalls() {
  return new CKRTNewInterfaceServerData();
}
