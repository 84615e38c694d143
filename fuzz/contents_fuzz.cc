// Reads any text as the index, contents.dat, into records, merges it, and writes the index of
// those records again, which must read back into the same records; the same for the records a
// transaction of the store reads (ReadContentsRecords) and the index printed from them. A text
// that the reader of the printed layout (ReadPrintedContents) takes must give the records the
// document gives, and an index printed from records whose values need no escaping must be taken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "store/xml_doc.h"
#include "store/xml_parser.h"

namespace {

constexpr char kPath[] = "zdl/contents";

// The same ids and printed values, and (`masterIds`) the same master ids, which are read but not
// printed.
bool SameRecords(const IndexRecords& a, const IndexRecords& b, bool masterIds) {
  if (a.size() != b.size()) return false;
  for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
    if (x->first != y->first || !x->second.SamePrinted(y->second) ||
        (masterIds && (x->second.hasMasterId != y->second.hasMasterId ||
                       x->second.masterId != y->second.masterId))) {
      return false;
    }
  }
  return true;
}

// Whether the printer writes every value of `records` as it is.
bool PrintedUnescaped(const IndexRecords& records) {
  auto plain = [](std::string_view value) {
    for (const char c : value) {
      if (CXmlDoc::PrintsEscaped(c) || c == '"') return false;
    }
    return true;
  };
  for (const auto& [id, r] : records) {
    for (const std::string* value :
         {&id, &r.hash, &r.dataUuid, &r.sourceFile, &r.answerFile, &r.tempFile}) {
      if (!plain(*value)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  IndexRecords fast;
  int64_t fastTime = 0;
  const bool printedLayout = CXmlParser::ReadPrintedContents(input, &fast, &fastTime);
  CXmlDoc document;
  if (!document.LoadFromText(input)) {
    if (printedLayout) abort();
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
  if (printedLayout && !SameRecords(fast, records, true)) abort();
  std::string printed;
  CXmlParser::PrintContents(records, writeTime, &printed);
  IndexRecords fastAgain;
  const bool printedTaken = CXmlParser::ReadPrintedContents(printed, &fastAgain, &fastTime);
  if (printedTaken ? !SameRecords(fastAgain, records, false) : PrintedUnescaped(records)) abort();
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
