/*
 * Moves survey data between CXmlDoc trees and the store. A source document fills one CSurvey. The
 * contents index is read into a SurveyMap or into IndexRecords, and written back either through
 * the tree or straight as text. The text printer (PrintHead, PrintRecord) and the fast reader
 * (PrintedIndex, ReadPrintedRecord) share one fixed layout, so a file this code wrote is read in
 * one pass without a tree; any other layout makes ReadPrintedContents return false and the caller
 * reads a document instead. Index walks follow id order and carry a hint or append at the end, so
 * consecutive records are found without a search.
 */
#include "store/xml_parser.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "platform/log.h"
#include "platform/text.h"

namespace {

// Tag for normal-level log lines. Detail lines pass the routine name as their tag instead.
constexpr char kTag[] = "Quorell";

}  // namespace

int CXmlParser::GetSurveyNodeData(std::string_view rootPath, CSurvey* survey,
                                  SourceSummary* taken) {
  constexpr char kRoutine[] = "CXmlParser::GetSurveyNodeData";
  // Each early 0 leaves `survey` and `taken` unchanged; they change only on the success path.
  if (!document_ || !survey) return 0;
  XmlElement* root = document_->GetElementByPath(rootPath);
  if (!root) return 0;
  SourceSummary summary;
  // A missing survey_id reads as empty, so it matches only a record whose own id is empty.
  summary.documentId = document_->AttributeView(root, "survey_id");
  if (!platform::EqualsIgnoreCase(summary.documentId, survey->GetSurveyId())) {
    WriteLog(kLogNormal, kTag, "[%s] Error failed validate survey_id [cmd:%s vs dat:%s]", kRoutine,
             survey->GetSurveyId().c_str(), summary.documentId.c_str());
    return 0;
  }

  XmlElement* period = document_->FirstChildElement(root, "period");
  if (period) {
    // Each bound is parsed on its own. A start that fails to parse leaves hasStart false even when
    // the end parses.
    summary.hasStart = ParseSurveyTime(document_->AttributeView(period, "start"), &summary.start);
    summary.hasEnd = ParseSurveyTime(document_->AttributeView(period, "end"), &summary.end);
  }

  // `show` and `title` are looked for after `period`, so a document without one has neither.
  if (XmlElement* show = document_->NextSiblingElement(period, "show")) {
    const std::string& id = survey->GetSurveyId();
    // Each switch names the attribute to read, the name used in the log line and the SourceSummary
    // member it fills, through a pointer to member. One loop then handles all five.
    const struct {
      const char* attribute;
      const char* logName;
      int SourceSummary::*field;
    } switches[] = {
        {"close_btn", "strClose", &SourceSummary::closeBtn},
        {"topmost", "strTopMost", &SourceSummary::topmost},
        {"show_score", "strShowScore", &SourceSummary::showScore},
        {"retake_survey", "strRetakeSurvey", &SourceSummary::retakeSurvey},
        {"popup_survey", "strPopupSurvey", &SourceSummary::popupSurvey},
    };
    for (const auto& s : switches) {
      std::string value(document_->AttributeView(show, s.attribute));
      // An absent or empty popup_survey counts as 1. An absent or empty value for any other switch
      // reads through AtoI as the empty string.
      if (value.empty() && s.field == &SourceSummary::popupSurvey) value = "1";
      summary.*s.field = platform::AtoI(value);
      WriteLog(kLogDetail, kRoutine, "survey_id = %s / %s = %s", id.c_str(), s.logName,
               value.c_str());
    }
    summary.hasShow = true;
  }
  if (XmlElement* title = document_->NextSiblingElement(period, "title")) {
    summary.title = document_->TextView(title);
    summary.hasTitle = true;
  }
  // The summary is applied before it is moved out, so `taken` receives exactly what was applied.
  summary.ApplyTo(survey);
  if (taken) *taken = std::move(summary);
  return 1;
}

int CXmlParser::CreateContentsSurveyList(std::string_view path, SurveyMap* map,
                                         ServerStatusList* fileValues) {
  constexpr char kRoutine[] = "CXmlParser::CreateContentsSurveyList";
  if (!document_ || !map) return 0;
  XmlElement* contents = document_->GetElementByPath(path);
  bool added = false;
  // The hint starts at the first record. After each match it moves to the next one, so a file in
  // the map's id order is matched one record after another without a hash lookup. For ids A, B, C,
  // finding A makes B the hint.
  auto hint = map->begin();
  for (XmlElement* item = document_->FirstChildElement(contents, "survey"); item;
       item = document_->NextSiblingElement(item, "survey")) {
    std::string id(document_->AttributeView(item, "survey_id"));
    auto found = map->find(id, hint);
    if (found != map->end()) hint = std::next(found);
    // A new record stays owned here until all its fields are set and is put into the map last. Ids
    // met again while it is not yet in the map are not found.
    std::unique_ptr<CSurvey> created;
    CSurvey* survey;
    if (found != map->end()) {
      WriteLog(kLogNormal, kTag, "[%s] Already exists Survey from Contents Data List = %s",
               kRoutine, id.c_str());
      survey = found->second.get();
    } else {
      created = std::make_unique<CSurvey>();
      survey = created.get();
    }
    // The id is set again on a record that was found, replacing the map's own spelling of it with
    // the file's.
    survey->SetSurveyId(id);
    survey->SetHash(std::string(document_->AttributeView(item, "hash")));
    // Missing numeric attributes read as empty text and go through AtoI.
    survey->SetStatus(platform::AtoI(document_->AttributeView(item, "status")));
    // The master id comes from the source document; an index written here does not carry it.
    if (document_->HasAttribute(item, "survey_master_id")) {
      survey->SetSurveyMasterId(std::string(document_->AttributeView(item, "survey_master_id")));
    }
    const int serverStatus = platform::AtoI(document_->AttributeView(item, "server_status"));
    survey->SetServerStatus(serverStatus);
    survey->SetDataUuid(std::string(document_->AttributeView(item, "data_uuid")));
    // The list records every element in file order, including those for ids already known.
    if (fileValues) fileValues->emplace_back(id, serverStatus);
    if (XmlElement* send = document_->FirstChildElement(item, "send_server")) {
      survey->SetSendServerShow(platform::AtoI(document_->AttributeView(send, "show")));
      survey->SetSendServerAnswer(platform::AtoI(document_->AttributeView(send, "answer")));
    }
    if (XmlElement* file = document_->FirstChildElement(item, "source")) {
      survey->SetSourceFile(std::string(document_->AttributeView(file, "file")));
    }
    if (XmlElement* file = document_->FirstChildElement(item, "answer")) {
      survey->SetAnswerFile(std::string(document_->AttributeView(file, "file")));
    }
    if (XmlElement* file = document_->FirstChildElement(item, "temp")) {
      survey->SetTempFile(std::string(document_->AttributeView(file, "file")));
    }
    // Only new records set `added`. A file whose ids are all known updates them and still returns
    // 0.
    if (created) {
      map->emplace(std::move(id), std::move(created));
      WriteLog(kLogNormal, kTag, "[%s] Create Survey List = %s, Add Contents Data List", kRoutine,
               survey->GetSurveyId().c_str());
      added = true;
    }
  }
  return added ? 1 : 0;
}

int CXmlParser::GetContentsWriteTime(std::string_view path, int64_t* writeTime) {
  if (!document_) return 0;
  XmlElement* contents = document_->GetElementByPath(path);
  if (!contents) return 0;
  // An index written by this program carries no fraction and so never parses: the reference time
  // of a merge is then the time of the load.
  if (!ParseSurveyTime(document_->AttributeView(contents, "write_time"), writeTime)) {
    *writeTime = CurrentTime();
  }
  return 1;
}

int CXmlParser::SetContentsVersion(XmlElement* root) {
  if (!document_ || !root) return 0;
  // The same version string PrintHead writes, so both writers produce the same root.
  document_->SetAttribute(root, "version", "1.0.0.1");
  return 1;
}

int CXmlParser::SetContentsCount(XmlElement* contents, int count) {
  if (!document_ || !contents) return 0;
  document_->SetAttribute(contents, "count", std::to_string(count));
  // Setting the count also stamps write_time with the current local time.
  document_->SetAttribute(contents, "write_time", FormatLocalTime(CurrentTime()));
  return 1;
}

// Writes attributes and children in the order PrintRecord uses: survey_id, hash, status,
// server_status, data_uuid only when non-empty, then send_server, then each non-empty file path
// with encrypt="1". Both routes then print the same index.
int CXmlParser::AddContentsSurveyNode(XmlElement* contents, const CSurvey& survey) {
  if (!document_ || !contents) return 0;
  XmlElement* item = document_->AddChildElement(contents, "survey");
  document_->SetAttribute(item, "survey_id", survey.GetSurveyId());
  document_->SetAttribute(item, "hash", survey.GetHash());
  document_->SetAttribute(item, "status", std::to_string(survey.GetStatus()));
  document_->SetAttribute(item, "server_status", std::to_string(survey.GetServerStatus()));
  if (!survey.GetDataUuid().empty())
    document_->SetAttribute(item, "data_uuid", survey.GetDataUuid());
  XmlElement* send = document_->AddChildElement(item, "send_server");
  document_->SetAttribute(send, "show", std::to_string(survey.GetSendServerShow()));
  document_->SetAttribute(send, "answer", std::to_string(survey.GetSendServerAnswer()));
  const struct {
    const char* name;
    const std::string& path;
  } files[] = {{"source", survey.GetSourceFile()},
               {"answer", survey.GetAnswerFile()},
               {"temp", survey.GetTempFile()}};
  for (const auto& file : files) {
    if (file.path.empty()) continue;
    XmlElement* element = document_->AddChildElement(item, file.name);
    document_->SetAttribute(element, "file", file.path);
    document_->SetAttribute(element, "encrypt", "1");
  }
  return 1;
}

namespace {

// Clears `out` before writing. The reserve is a size estimate only. With a count of 0, contents
// closes itself and the document ends here, so callers return right after.
void PrintHead(size_t count, int64_t writeTime, std::string* out) {
  out->clear();
  out->reserve(256 + count * 320);
  *out += "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<ZDL";
  CXmlDoc::AppendAttribute(out, "version", "1.0.0.1");
  *out += ">\n\t<contents";
  CXmlDoc::AppendAttribute(out, "count", std::to_string(count));
  CXmlDoc::AppendAttribute(out, "write_time", FormatLocalTime(writeTime));
  *out += count == 0 ? " />\n</ZDL>" : ">";
}

// Each piece written here is a literal that ReadPrintedRecord expects in the same order. A change
// to one must be matched in the other, or printed files stop reading on the fast path.
void PrintRecord(const std::string& id, const std::string& hash, int status, int serverStatus,
                 const std::string& dataUuid, int show, int answer, const std::string& source,
                 const std::string& answerFile, const std::string& temp, std::string* out) {
  *out += "\n\t\t<survey";
  CXmlDoc::AppendAttribute(out, "survey_id", id);
  CXmlDoc::AppendAttribute(out, "hash", hash);
  CXmlDoc::AppendAttribute(out, "status", std::to_string(status));
  CXmlDoc::AppendAttribute(out, "server_status", std::to_string(serverStatus));
  // Written only while a submission is in flight: an index without one reads as it always did.
  if (!dataUuid.empty()) CXmlDoc::AppendAttribute(out, "data_uuid", dataUuid);
  *out += ">\n\t\t\t<send_server";
  CXmlDoc::AppendAttribute(out, "show", std::to_string(show));
  CXmlDoc::AppendAttribute(out, "answer", std::to_string(answer));
  *out += " />";
  const struct {
    const char* name;
    const std::string& path;
  } files[] = {{"source", source}, {"answer", answerFile}, {"temp", temp}};
  for (const auto& file : files) {
    if (file.path.empty()) continue;
    *out += "\n\t\t\t<";
    *out += file.name;
    CXmlDoc::AppendAttribute(out, "file", file.path);
    CXmlDoc::AppendAttribute(out, "encrypt", "1");
    *out += " />";
  }
  *out += "\n\t\t</survey>";
}

}  // namespace

// Copies every printed field. The id is the map key and is kept outside, and the master id is left
// unset.
IndexRecord IndexRecord::Of(const CSurvey& survey) {
  IndexRecord record;
  record.hash = survey.GetHash();
  record.status = survey.GetStatus();
  record.serverStatus = survey.GetServerStatus();
  record.sendServerShow = survey.GetSendServerShow();
  record.sendServerAnswer = survey.GetSendServerAnswer();
  record.sourceFile = survey.GetSourceFile();
  record.answerFile = survey.GetAnswerFile();
  record.tempFile = survey.GetTempFile();
  record.dataUuid = survey.GetDataUuid();
  return record;
}

// Compares every printed field and leaves out hasMasterId and masterId, which are never written.
bool IndexRecord::SamePrinted(const IndexRecord& other) const {
  return status == other.status && serverStatus == other.serverStatus &&
         sendServerShow == other.sendServerShow && sendServerAnswer == other.sendServerAnswer &&
         hash == other.hash && sourceFile == other.sourceFile && answerFile == other.answerFile &&
         tempFile == other.tempFile && dataUuid == other.dataUuid;
}

void CXmlParser::PrintContents(const SurveyMap& map, int64_t writeTime, std::string* out,
                               IndexRecords* written) {
  // PrintHead already closes an empty index, so returning on an empty map yields complete text.
  PrintHead(map.size(), writeTime, out);
  if (written) written->reserve(map.size());
  if (map.empty()) return;
  // InOrder walks in ascending key order, which keeps `written` sorted as Append requires.
  for (const auto* entry : map.InOrder()) {
    const std::string& id = entry->first;
    const CSurvey* survey = entry->second.get();
    // `written` stores the record under the map key, while the text below prints the record's own
    // survey id.
    if (written) written->Append(id, IndexRecord::Of(*survey));
    PrintRecord(survey->GetSurveyId(), survey->GetHash(), survey->GetStatus(),
                survey->GetServerStatus(), survey->GetDataUuid(), survey->GetSendServerShow(),
                survey->GetSendServerAnswer(), survey->GetSourceFile(), survey->GetAnswerFile(),
                survey->GetTempFile(), out);
  }
  *out += "\n\t</contents>\n</ZDL>";
}

void CXmlParser::PrintContents(const IndexRecords& records, int64_t writeTime, std::string* out) {
  PrintHead(records.size(), writeTime, out);
  if (records.empty()) return;
  for (const auto& [id, r] : records) {
    PrintRecord(id, r.hash, r.status, r.serverStatus, r.dataUuid, r.sendServerShow,
                r.sendServerAnswer, r.sourceFile, r.answerFile, r.tempFile, out);
  }
  *out += "\n\t</contents>\n</ZDL>";
}

namespace {

// A cursor over an index printed by PrintContents: each step takes the next piece of the layout
// or fails, leaving the cursor where it was.
class PrintedIndex {
 public:
  explicit PrintedIndex(std::string_view text) : rest_(text) {}

  bool AtEnd() const { return rest_.empty(); }
  // On a mismatch the cursor does not move, so the caller can try another literal at the same
  // place.
  bool Take(std::string_view literal) {
    if (!rest_.starts_with(literal)) return false;
    rest_.remove_prefix(literal.size());
    return true;
  }
  // ` name="value"`, a value that reads the same as text and as XML: none of the characters the
  // printer escapes, and so nothing a parser would unescape or normalise.
  bool Attribute(std::string_view name, std::string_view* value) {
    // Needs at least a space, the name, '=', an opening quote and a closing quote, which is name
    // length plus 4 bytes. For ` count="2"`, start is 8 and the closing quote sits at 9, so the
    // value is "2" and 10 bytes are consumed.
    if (rest_.size() < name.size() + 4 || rest_[0] != ' ' || rest_.substr(1, name.size()) != name ||
        rest_[name.size() + 1] != '=' || rest_[name.size() + 2] != '"') {
      return false;
    }
    const size_t start = name.size() + 3;
    for (size_t i = start; i < rest_.size(); ++i) {
      if (rest_[i] == '"') {
        *value = rest_.substr(start, i - start);
        rest_.remove_prefix(i + 1);
        return true;
      }
      // Any character the printer would escape makes this fail and leaves the cursor where it was.
      // The whole text then goes to the document reader, which unescapes it properly.
      if (CXmlDoc::PrintsEscaped(rest_[i])) return false;
    }
    return false;
  }

 private:
  std::string_view rest_;
};

// One `survey` element after its "<survey", appended to `records`. False when it is not printed
// as PrintRecord prints it, or its id does not come after the last one (a file sorted otherwise,
// or an id given twice, which the document's reading settles).
bool ReadPrintedRecord(PrintedIndex* in, IndexRecords* records) {
  std::string_view id, hash, status, serverStatus, dataUuid, show, answer;
  if (!in->Attribute("survey_id", &id) || !in->Attribute("hash", &hash) ||
      !in->Attribute("status", &status) || !in->Attribute("server_status", &serverStatus)) {
    return false;
  }
  // Either '>' follows server_status directly, or a data_uuid attribute comes first and then '>'.
  // This mirrors the printer, which writes data_uuid only when it is non-empty.
  if (!in->Take(">") && !(in->Attribute("data_uuid", &dataUuid) && in->Take(">"))) return false;
  if (!in->Take("\n\t\t\t<send_server") || !in->Attribute("show", &show) ||
      !in->Attribute("answer", &answer) || !in->Take(" />")) {
    return false;
  }
  // Ids must strictly increase. Equal or smaller ids reject the whole text, leaving the document
  // path to merge or re-sort them.
  if (!records->empty() && !(records->back().first < id)) return false;
  IndexRecord& record = records->Append(std::string(id));
  record.hash = hash;
  record.status = platform::AtoI(status);
  record.serverStatus = platform::AtoI(serverStatus);
  record.dataUuid = dataUuid;
  record.sendServerShow = platform::AtoI(show);
  record.sendServerAnswer = platform::AtoI(answer);
  // Each file child is optional but must come in printer order: source, answer, temp. The encrypt
  // value is required in the text but not kept.
  static constexpr struct {
    std::string_view element;
    std::string IndexRecord::*file;
  } kFiles[] = {{"\n\t\t\t<source", &IndexRecord::sourceFile},
                {"\n\t\t\t<answer", &IndexRecord::answerFile},
                {"\n\t\t\t<temp", &IndexRecord::tempFile}};
  for (const auto& file : kFiles) {
    if (!in->Take(file.element)) continue;
    std::string_view path, encrypt;
    if (!in->Attribute("file", &path) || !in->Attribute("encrypt", &encrypt) || !in->Take(" />")) {
      return false;
    }
    record.*file.file = path;
  }
  return in->Take("\n\t\t</survey>");
}

}  // namespace

bool CXmlParser::ReadPrintedContents(std::string_view text, IndexRecords* records,
                                     int64_t* writeTime) {
  records->clear();
  PrintedIndex in(text);
  std::string_view version, count, time;
  // The header must match byte for byte. The version value is read but never checked.
  if (!in.Take("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<ZDL") ||
      !in.Attribute("version", &version) || !in.Take(">\n\t<contents") ||
      !in.Attribute("count", &count) || !in.Attribute("write_time", &time)) {
    return false;
  }
  // This form is the empty index PrintHead writes for a count of 0.
  bool read = in.Take(" />\n</ZDL>");
  if (!read && in.Take(">")) {
    // A record prints to some 150 bytes at the least: a count beyond that is not believed.
    records->reserve(std::min<size_t>(std::max(platform::AtoI(count), 0), text.size() / 128));
    while (in.Take("\n\t\t<survey")) {
      if (!ReadPrintedRecord(&in, records)) {
        records->clear();
        return false;
      }
    }
    read = in.Take("\n\t</contents>\n</ZDL>");
  }
  // Trailing bytes after the closing root reject the text, just as malformed records do. `records`
  // is emptied on every false return.
  if (!read || !in.AtEnd()) {
    records->clear();
    return false;
  }
  // Uses the same fallback to the current time as GetContentsWriteTime.
  if (!ParseSurveyTime(time, writeTime)) *writeTime = CurrentTime();
  return true;
}

// Extracting each node lets the key and the record be moved instead of copied. The map yields
// ascending keys, so the array comes out sorted, as find's binary search needs.
IndexRecords::IndexRecords(std::map<std::string, IndexRecord>&& records) {
  records_.reserve(records.size());
  while (!records.empty()) {
    auto node = records.extract(records.begin());
    records_.emplace_back(std::move(node.key()), std::move(node.mapped()));
  }
}

// Binary search by id, which relies on ascending order. Returns end() when the id is absent.
IndexRecords::const_iterator IndexRecords::find(std::string_view id) const {
  const auto at = std::lower_bound(
      records_.begin(), records_.end(), id,
      [](const value_type& record, std::string_view wanted) { return record.first < wanted; });
  return at != records_.end() && at->first == id ? at : records_.end();
}

int CXmlParser::ReadContentsRecords(std::string_view path, IndexRecords* records) {
  if (!document_ || !records) return 0;
  XmlElement* contents = document_->GetElementByPath(path);
  if (!contents) return 0;
  // The file is written in id order, so the end is the place of each new id. A file that is not
  // (written by another program) is sorted through a tree; an id seen twice is one record, which
  // the later element updates.
  std::map<std::string, IndexRecord> unordered;
  bool inOrder = true;
  size_t count = 0;
  // This pass only counts elements, to size the reservation. Existing entries in `records` are
  // kept and take part in the order check below.
  for (XmlElement* item = document_->FirstChildElement(contents, "survey"); item;
       item = document_->NextSiblingElement(item, "survey")) {
    ++count;
  }
  records->reserve(records->size() + count);
  for (XmlElement* item = document_->FirstChildElement(contents, "survey"); item;
       item = document_->NextSiblingElement(item, "survey")) {
    // The element's attributes and children are each walked once; of a name given twice, the
    // first counts.
    std::string_view fields[6];  // survey_id, hash, status, server_status, data_uuid, master id
    bool seen[6] = {};
    document_->ForEachAttribute(item, [&](std::string_view name, std::string_view value) {
      static constexpr std::string_view kNames[6] = {
          "survey_id", "hash", "status", "server_status", "data_uuid", "survey_master_id"};
      for (size_t n = 0; n < 6; ++n) {
        if (!seen[n] && name == kNames[n]) {
          fields[n] = value;
          seen[n] = true;
          return;
        }
      }
    });
    std::string id(fields[0]);
    // Equal to the last id means a repeat that updates in place. A smaller id means the file is
    // out of order: every record so far moves into the tree and later elements go there too. For
    // ids B, A: at A, B moves to the tree, then A is added and the tree sorts them.
    if (inOrder && !records->empty() && !(records->back().first < id)) {
      if (records->back().first != id) {
        inOrder = false;
        for (auto& [known, record] : *records)
          unordered.emplace(std::move(known), std::move(record));
        records->clear();
      }
    }
    // The target is the tree once order is lost, or the last record for a repeat, or else a new
    // record appended at the end.
    IndexRecord& record = !inOrder ? unordered[id]
                          : !records->empty() && records->back().first == id
                              ? records->back().second
                              : records->Append(std::move(id));
    // A repeated element overwrites these fields even when its attributes are missing, because
    // missing reads as empty and AtoI of empty. The master id and the file paths change only when
    // the later element actually has them.
    record.hash = fields[1];
    record.status = platform::AtoI(fields[2]);
    record.serverStatus = platform::AtoI(fields[3]);
    record.dataUuid = fields[4];
    if (seen[5]) {
      record.hasMasterId = true;
      record.masterId = fields[5];
    }
    bool send = false, source = false, answer = false, temp = false;
    // The loop visits every child element. Only the first child of each known name counts, and
    // children with other names are ignored.
    for (XmlElement* child = document_->FirstChildElement(item); child;
         child = document_->NextSiblingElement(child, nullptr)) {
      const std::string_view name = CXmlDoc::ElementName(child);
      if (name == "send_server" && !send) {
        send = true;
        record.sendServerShow = platform::AtoI(document_->AttributeView(child, "show"));
        record.sendServerAnswer = platform::AtoI(document_->AttributeView(child, "answer"));
      } else if (name == "source" && !source) {
        source = true;
        record.sourceFile = document_->AttributeView(child, "file");
      } else if (name == "answer" && !answer) {
        answer = true;
        record.answerFile = document_->AttributeView(child, "file");
      } else if (name == "temp" && !temp) {
        temp = true;
        record.tempFile = document_->AttributeView(child, "file");
      }
    }
  }
  // Rebuilds the sorted array from the tree. This includes records that were already in `records`
  // before the call.
  if (!inOrder) *records = IndexRecords(std::move(unordered));
  return 1;
}

int CXmlParser::GetContentsServerStatus(std::string_view path, ServerStatusList* list) {
  if (!document_ || !list) return 0;
  XmlElement* contents = document_->GetElementByPath(path);
  if (!contents) return 0;
  for (XmlElement* item = document_->FirstChildElement(contents, "survey"); item;
       item = document_->NextSiblingElement(item, "survey")) {
    list->emplace_back(std::string(document_->AttributeView(item, "survey_id")),
                       platform::AtoI(document_->AttributeView(item, "server_status")));
  }
  return 1;
}

int CXmlParser::SetUpdateContentsData(SurveyMap* map, int64_t writeTime) {
  ServerStatusList list;
  // The path is fixed, and its root step matches regardless of case.
  if (!GetContentsServerStatus("zdl/contents", &list)) return 0;
  MergeServerStatus(map, writeTime, list);
  return 1;
}

void CXmlParser::MergeServerStatus(SurveyMap* map, int64_t writeTime, const ServerStatusList& list,
                                   uint64_t sequenceMark) {
  // Same hinted walk as CreateContentsSurveyList. Ids not in the map are skipped without moving
  // the hint.
  auto hint = map->begin();
  for (const auto& [id, serverStatus] : list) {
    auto found = map->find(id, hint);
    if (found == map->end()) continue;
    hint = std::next(found);
    CSurvey* survey = found->second.get();
    // A record whose server status changed after the reference time keeps its own value.
    if (writeTime < survey->GetServerStatusTime()) continue;
    // With the default mark of UINT64_MAX no sequence is greater, so only the time check applies.
    if (survey->GetServerStatusSequence() > sequenceMark) continue;
    WriteLog(kLogNormal, kTag, "[%s] [SUCCESS] survey_id = %s / GetServerStatus = [%d -> %d]",
             "CXmlParser::SetUpdateContentsData", id.c_str(), survey->GetServerStatus(),
             serverStatus);
    survey->SetServerStatus(serverStatus);
  }
}
