// A helper of the quorell-store test: indexes survey source documents as the viewer does when it
// is asked to show them (the store reads contents.dat, adds the surveys it does not know and
// writes it back), so that the test can work on a store with an index.
//
//   quorell_store_test_indexer SURVEY_ID...     against QUORELL_PLATFORM_ROOT
#include <string>
#include <vector>

#include "platform/log.h"
#include "store/svy_contents.h"

int main(int argc, char** argv) {
  InitializeSLog("", "");
  const std::vector<std::string> ids(argv + 1, argv + argc);
  CSvyContents store;
  if (!store.ReadContentsDat(ids)) return 1;
  return store.WriteContentsDat() == 1 ? 0 : 1;
}
