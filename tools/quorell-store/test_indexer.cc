// A helper of the quorell-store test: indexes survey source documents as the viewer does when it
// is asked to show them (the store reads contents.dat, adds the surveys it does not know and
// writes it back), so that the test can work on a store with an index; and saves a document for
// later as the viewer does on "Save for later" (the survey's temp file, named in the index).
//
//   quorell_store_test_indexer SURVEY_ID...                              against
//   quorell_store_test_indexer --save-for-later SURVEY_ID DOCUMENT.xml   QUORELL_PLATFORM_ROOT
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_util.h"
#include "platform/log.h"
#include "store/svy_contents.h"

int main(int argc, char** argv) {
  InitializeSLog("", "");
  CSvyContents store;
  if (argc == 4 && std::string_view(argv[1]) == "--save-for-later") {
    const std::string id = argv[2];
    std::string document;
    if (!platform::ReadFileToString(argv[3], &document) || !store.ReadContentsDat({id})) return 1;
    if (!store.WriteXmlTempContent(id, document)) return 1;
    return store.WriteContentsDat() == 1 ? 0 : 1;
  }
  const std::vector<std::string> ids(argv + 1, argv + argc);
  if (!store.ReadContentsDat(ids)) return 1;
  return store.WriteContentsDat() == 1 ? 0 : 1;
}
