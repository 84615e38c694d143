// Reads any text as the index, contents.dat, into records, merges it, and writes the index of
// those records again, which must read back into the same records; the same for the records a
// transaction of the store reads (ReadContentsRecords) and the index printed from them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "store/xml_parser.h"

namespace {

constexpr char kPath[] = "zdl/contents";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CXmlDoc document;
  if (!document.LoadFromText(std::string_view(reinterpret_cast<const char*>(data), size))) {
    return 0;
  }
  CXmlParser parser(&document);
  SurveyMap map;
  int64_t writeTime = 0;
  parser.GetContentsWriteTime(kPath, &writeTime);
  parser.CreateContentsSurveyList(kPath, &map);
  parser.SetUpdateContentsData(&map, writeTime);

  CXmlDoc written;
  CXmlParser writer(&written);
  written.CreateDocument();
  XmlElement* contents = written.AddChildElement(written.CreateElementByPath("/ZDL"), "contents");
  writer.SetContentsCount(contents, static_cast<int>(map.size()));
  for (const auto& [id, survey] : map)
    writer.AddContentsSurveyNode(contents, *survey);
  std::string text;
  written.ToString(&text);

  CXmlDoc reread;
  if (!reread.LoadFromText(text)) abort();
  SurveyMap again;
  CXmlParser(&reread).CreateContentsSurveyList(kPath, &again);
  if (again.size() != map.size()) abort();
  for (const auto& [id, survey] : map) {
    const auto found = again.find(id);
    if (found == again.end() || found->second->GetStatus() != survey->GetStatus() ||
        found->second->GetServerStatus() != survey->GetServerStatus() ||
        found->second->GetTempFile() != survey->GetTempFile()) {
      abort();
    }
  }

  IndexRecords records;
  parser.ReadContentsRecords(kPath, &records);
  std::string printed;
  CXmlParser::PrintContents(records, writeTime, &printed);
  CXmlDoc printedDocument;
  if (!printedDocument.LoadFromText(printed)) abort();
  IndexRecords reread2;
  if (!CXmlParser(&printedDocument).ReadContentsRecords(kPath, &reread2)) abort();
  if (reread2.size() != records.size()) abort();
  for (const auto& [id, record] : records) {
    const auto found = reread2.find(id);
    if (found == reread2.end()) abort();
    const IndexRecord& back = found->second;
    if (back.hash != record.hash || back.status != record.status ||
        back.serverStatus != record.serverStatus || back.sendServerShow != record.sendServerShow ||
        back.sendServerAnswer != record.sendServerAnswer || back.sourceFile != record.sourceFile ||
        back.answerFile != record.answerFile || back.tempFile != record.tempFile ||
        back.dataUuid != record.dataUuid) {
      abort();
    }
  }
  return 0;
}
