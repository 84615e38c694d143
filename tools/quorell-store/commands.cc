/*
 * Carries out the quorell-store commands that list, read, publish, check, repair and render the
 * agent's enciphered survey store, and that create its machine key. Each Run function first makes
 * sure the install folder is known and, where it must decipher or encipher, that the machine key
 * is usable; it then reads files through ReadDeciphered or CSvyContents and reports through Fail,
 * Warn or standard output. The function returns kExitOk or kExitFailure. Checker gathers problems
 * over several passes, and RunCheck must call CheckIndex before CheckUnnamed, because the second
 * pass relies on the file names and the indexRead_ flag that the first one sets. An empty path
 * from platform::GetDataPath is taken to mean that a name cannot form a store path.
 */
#include "tools/quorell-store/commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "converter/contents_converter.h"
#include "platform/cipher.h"
#include "platform/file_util.h"
#include "platform/library_loader.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "store/survey.h"
#include "store/svy_answer.h"
#include "store/svy_contents.h"
#include "store/xml_doc.h"

namespace quorell_store {
namespace {

// The largest store file the store itself reads.
constexpr size_t kMaxStoreFileBytes = 256u << 20;
// The index's file name, used both in the contents folder and as a store name for cat; damaged
// copies kept beside it begin with this name.
constexpr char kContentsFileName[] = "contents.dat";
// Survey documents are found by id plus this suffix; StemOf strips it, so "abc.dat" gives the id
// "abc".
constexpr std::string_view kStoreFileSuffix = ".dat";

// Shared by Fail and Warn: writes the prefix, the formatted message and a newline to standard
// error, while the caller owns va_start and va_end.
__attribute__((format(printf, 2, 0))) void PrintLine(const char* prefix, const char* format,
                                                     va_list args) {
  std::fputs(prefix, stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
}

// One error line on standard error; returns kExitFailure for the caller to return.
__attribute__((format(printf, 1, 2))) int Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintLine("quorell-store: ", format, args);
  va_end(args);
  return kExitFailure;
}

// Like Fail, but with a warning prefix and no exit code, for things worth a word that do not stop
// the command.
__attribute__((format(printf, 1, 2))) void Warn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintLine("quorell-store: warning: ", format, args);
  va_end(args);
}

// Every store path derives from the install folder that the registry names.
bool InstallFolderKnown() {
  // An empty install path means the registry names none; the message names the hive file that was
  // consulted.
  if (!platform::AgentInstallPath().empty()) return true;
  Fail("the agent's install folder is unknown: %s names no InstallPath",
       platform::RegistryHiveFile(platform::RegistryHive::kLocalMachine).c_str());
  return false;
}

// A key that cannot be used would make every file look damaged: nothing is read or written
// without it.
bool MachineKeyPresent() {
  const std::string path = platform::MachineKeyFilePath();
  // A missing key gets its own message pointing to keygen, while CheckMachineKey explains why a
  // key that exists cannot be used.
  if (!platform::PathExists(path)) {
    Fail("there is no machine key at %s (create one with 'quorell-store keygen')", path.c_str());
    return false;
  }
  std::string reason;
  if (platform::CheckMachineKey(&reason)) return true;
  Fail("the machine key cannot be used, nothing was touched: %s", reason.c_str());
  return false;
}

// Why a plain file cannot be read, for a message.
const char* MissingFileReason(const std::string& path) {
  // Tells an absent path apart from one that exists but is a folder or another non-regular entry.
  return platform::PathExists(path) ? "not a regular file" : "no such file";
}

// Reads and deciphers a whole file; "" on success, else why not.
std::string ReadDeciphered(const std::string& path, std::string* plain) {
  // The regular-file test comes first so a folder is never read, and the read is capped at
  // kMaxStoreFileBytes. Each reason is a fragment meant to follow the path, as in "<path> cannot
  // be read".
  if (!platform::IsRegularFile(path)) return MissingFileReason(path);
  std::string bytes;
  if (!platform::ReadFileToString(path, &bytes, kMaxStoreFileBytes)) return "cannot be read";
  if (!platform::Decipher(bytes, plain)) return "does not decipher with this machine's key";
  return "";
}

// Exact, case-sensitive test: "a.DAT" does not end with ".dat".
bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Sorts the entries of one folder into groups; each entry lands in at most one group, and folders
// land in none.
struct FolderListing {
  std::vector<std::string> files;      // names of regular files, sorted
  std::vector<std::string> leftovers;  // names of leftovers of interrupted writes
  std::vector<std::string> others;     // names of entries that are neither files nor folders
  std::vector<std::string> links;      // names of symbolic links, never followed
  std::string error;                   // why the folder could not be listed
};

// The entries directly in `folder`; a missing folder lists as empty. Folders are left out (the
// temp folder holds the folder of rendered pages).
FolderListing ListFolder(const std::string& folder) {
  FolderListing listing;
  // A folder that does not exist gives an empty listing with no error, so a store not yet created
  // lists nothing.
  if (!platform::PathExists(folder)) return listing;
  std::error_code error;
  // The error_code overloads report failures in listing.error instead of throwing; the loop stops
  // at the first error and keeps what it already gathered.
  std::filesystem::directory_iterator it(folder, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code typeError;
    // Links are tested first because is_directory and is_regular_file follow them. When a type
    // query fails it answers false, so such an entry ends up in others.
    if (it->is_symlink(typeError)) {
      listing.links.push_back(name);
      continue;
    }
    if (it->is_directory(typeError)) continue;
    if (!it->is_regular_file(typeError))
      listing.others.push_back(name);
    else if (platform::IsWriteLeftover(name))
      listing.leftovers.push_back(name);
    else
      listing.files.push_back(name);
  }
  // A listing error still returns the partial lists gathered before it.
  if (error) listing.error = error.message();
  // Sorting makes reports come out in name order.
  std::sort(listing.files.begin(), listing.files.end());
  std::sort(listing.leftovers.begin(), listing.leftovers.end());
  std::sort(listing.others.begin(), listing.others.end());
  return listing;
}

std::string StemOf(std::string_view name) {
  // Only the exact suffix is removed; a bare answer name "abc" stays "abc".
  if (EndsWith(name, kStoreFileSuffix)) name.remove_suffix(kStoreFileSuffix.size());
  return std::string(name);
}

// The survey_id of a survey document's root `survey`; "" on success, else why there is none.
std::string DocumentSurveyId(const std::string& text, std::string* id) {
  // A parse failure carries the parser's message, and the root must be an element named survey.
  CXmlDoc document;
  std::string error;
  if (!document.LoadFromText(text, &error)) return "does not parse: " + error;
  XmlElement* root = document.GetElementByPath("survey");
  if (!root) return "has no root element survey";
  *id = *document.GetAttribute(root, "survey_id");
  // An empty survey_id counts as missing.
  if (id->empty()) return "has no survey_id";
  return "";
}

// ---- render ----

bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix) {
  // Case-insensitive, so "A.XML" is also rendered as a plain file.
  return text.size() >= suffix.size() &&
         platform::EqualsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

// The end of a survey document's period as the viewer reads it; 0 (ended) when it has none.
int64_t PeriodEnd(CSvyContents* store, const std::string& document) {
  // A document that does not parse, or that has no survey root, yields 0, which callers treat as
  // ended.
  CXmlDoc parsed;
  if (!parsed.LoadFromText(document)) return 0;
  const XmlElement* root = parsed.GetElementByPath("survey");
  if (!root) return 0;
  CSurvey survey;
  // The survey gets its id from the root before the store loads the document into it; the end time
  // returned is whatever the survey holds after that load.
  survey.SetSurveyId(*parsed.GetAttribute(root, "survey_id"));
  store->LoadXmlSurveySocure(document, &survey);
  return survey.GetEndTime();
}

// The document the viewer would show for survey `id`: the temp save that the index names, else
// the source document. "" on success, else why there is none.
std::string StoreDocument(const std::string& id, std::string* document, int64_t* end,
                          std::string* from) {
  // The source path doubles as a validity check: an empty path means the id cannot form a store
  // file name.
  const std::string fileName = id + std::string(kStoreFileSuffix);
  const std::string sourcePath = platform::GetDataPath(platform::kPathSource, fileName);
  if (sourcePath.empty()) {
    return "the survey id \"" + id +
           "\" cannot name a store file (a .xml file is named by its path)";
  }
  CSvyContents store;
  // The index is read only when it exists: reading a missing one would write an empty one.
  const std::string contentsPath =
      platform::GetDataPath(platform::kPathContents, kContentsFileName);
  // If the index cannot be read, or it lacks the id, the function falls back to deciphering the
  // source file directly.
  if (platform::PathExists(contentsPath) && store.ReadContentsDat({})) {
    if (const std::optional<CSurvey> survey = store.GetSurvey(id)) {
      *end = survey->GetEndTime();
      // A temp save wins only when the index gives both its file name and its content. Otherwise
      // the source content is used, and the end time always comes from the index entry.
      if (!survey->GetTempFile().empty() && !survey->GetTempContent().empty()) {
        *document = survey->GetTempContent();
        *from = survey->GetTempFile();
        return "";
      }
      if (!survey->GetSourceContent().empty()) {
        *document = survey->GetSourceContent();
        *from = survey->GetSourceFile();
        return "";
      }
    }
  }
  // An absent source file gets its own message, apart from read or decipher failures.
  if (!platform::PathExists(sourcePath)) {
    return "there is no survey \"" + id + "\" in the store (no " + sourcePath + ")";
  }
  if (std::string why = ReadDeciphered(sourcePath, document); !why.empty()) {
    return sourcePath + " " + why;
  }
  *end = PeriodEnd(&store, *document);
  *from = sourcePath;
  return "";
}

// ---- list ----

struct ListRow {
  // Every cell is already formatted text, so PrintTable only measures and pads.
  std::string id, status, serverStatus, loaded, start, end, files, title;
};

// A status with no name is shown as its number.
std::string StatusText(int status) {
  switch (status) {
    case kStatusNotAnswered:
      return "not answered";
    case kStatusSubmitted:
      return "submitted";
    case kStatusConfirmed:
      return "confirmed";
    default:
      return std::to_string(status);
  }
}

// Named server states keep their number in front, as in "3 reported"; any other state is shown as
// the bare number.
std::string ServerStatusText(int status) {
  switch (status) {
    case kServerStatusReported:
      return "3 reported";
    case kServerStatusExpired:
      return "4 expired";
    default:
      return std::to_string(status);
  }
}

std::string TimeText(int64_t time) {
  // A time of 0 means none is set and shows as "-".
  return time == 0 ? "-" : FormatLocalTime(time);
}

// The kinds of the survey's files that exist, "source,temp,answer" or some of them, "-" for none.
std::string FilesText(const CSurvey& survey) {
  std::string files;
  // The kinds keep a fixed order, and each is shown only if its file exists on disk now, whatever
  // the index says.
  const std::pair<const char*, const std::string*> kinds[] = {{"source", &survey.GetSourceFile()},
                                                              {"temp", &survey.GetTempFile()},
                                                              {"answer", &survey.GetAnswerFile()}};
  for (const auto& [name, path] : kinds) {
    if (!platform::PathExists(*path)) continue;
    if (!files.empty()) files += ',';
    files += name;
  }
  return files.empty() ? "-" : files;
}

// A title on one line of the table.
std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    // Control characters, newline and tab among them, become spaces so a title cannot break a
    // table row. Bytes of 0x80 and above stay as they are, so UTF-8 titles survive.
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return line;
}

ListRow RowOf(const CSurvey& survey, bool indexed) {
  // A survey that is not indexed shows "not indexed" and "-" instead of its states. LOADED shows
  // "yes" only for a value of exactly 1.
  return {survey.GetSurveyId(),
          indexed ? StatusText(survey.GetStatus()) : "not indexed",
          indexed ? ServerStatusText(survey.GetServerStatus()) : "-",
          survey.GetLoaded() == 1 ? "yes" : "no",
          TimeText(survey.GetStartTime()),
          TimeText(survey.GetEndTime()),
          FilesText(survey),
          OneLine(survey.GetTitle())};
}

// A source document that the index does not know, read as the viewer would read it when asked
// to show the survey, without adding it to the index.
CSurvey ReadUnindexedSource(CSvyContents* store, const std::string& id, const std::string& path) {
  // The document is loaded only when ReadStoreFile succeeds; otherwise the row carries just the id
  // and the paths.
  CSurvey survey;
  survey.SetSurveyId(id);
  survey.SetSourceFile(path);
  std::string text;
  if (store->ReadStoreFile(path, 1, &text)) store->LoadXmlSurveySocure(text, &survey);
  const std::string fileName = id + std::string(kStoreFileSuffix);
  // The temp and answer paths are set where the store would place them, so FilesText can report
  // those files if they exist.
  survey.SetTempFile(platform::GetDataPath(platform::kPathTemp, fileName));
  survey.SetAnswerFile(platform::GetDataPath(platform::kPathAnswer, fileName));
  return survey;
}

void PrintTable(const std::vector<ListRow>& rows) {
  // The header takes part in the width pass, so a column is never narrower than its heading.
  const ListRow header{"SURVEY ID", "STATUS", "SERVER", "LOADED", "START", "END", "FILES", "TITLE"};
  auto columns = [](const ListRow& row) {
    return std::vector<const std::string*>{&row.id,    &row.status, &row.serverStatus, &row.loaded,
                                           &row.start, &row.end,    &row.files,        &row.title};
  };
  // Widths count code points, not bytes, so a cell holding "é" is one wide, not two.
  std::vector<size_t> widths(columns(header).size(), 0);
  auto widen = [&](const ListRow& row) {
    const auto cells = columns(row);
    for (size_t i = 0; i < cells.size(); ++i) {
      widths[i] = std::max(widths[i], platform::CountCodePoints(*cells[i]));
    }
  };
  widen(header);
  for (const ListRow& row : rows)
    widen(row);
  auto print = [&](const ListRow& row) {
    const auto cells = columns(row);
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
      line += *cells[i];
      if (i + 1 == cells.size()) break;  // the title ends the line, unpadded
      // Pads each cell to its column's width plus a two-space gap; in a column 12 wide,
      // "submitted" (9) is followed by 5 spaces.
      line.append(widths[i] - platform::CountCodePoints(*cells[i]) + 2, ' ');
    }
    std::printf("%s\n", line.c_str());
  };
  print(header);
  for (const ListRow& row : rows)
    print(row);
}

// ---- check ----

class Checker {
 public:
  // `path` and what is wrong with it.
  void Problem(const std::string& path, const std::string& what) {
    // Problem prints the issue and counts it toward the exit result, while Note only prints.
    std::printf("%s: %s\n", path.c_str(), what.c_str());
    ++problems_;
  }
  void Note(const std::string& path, const std::string& what) {
    std::printf("note: %s: %s\n", path.c_str(), what.c_str());
  }

  // Every file of a survey document folder: it deciphers, parses, and names its survey.
  void CheckDocumentFolder(int kind, bool bareNameAllowed) {
    // An empty folder path means the install folder gave no path, so there is nothing to check.
    const std::string folder = platform::GetDataPath(kind);
    if (folder.empty()) return;
    // Tested before PathExists and IsDirectory, which would follow a link to its target.
    if (std::filesystem::is_symlink(folder)) {
      Problem(folder, "is a symbolic link; the store's folders must lie in the store");
      return;
    }
    if (platform::PathExists(folder) && !platform::IsDirectory(folder)) {
      Problem(folder, "is not a folder");
      return;
    }
    const FolderListing listing = ListFolder(folder);
    // A listing error is reported, but the part that was listed is still checked.
    if (!listing.error.empty()) Problem(folder, "cannot be listed: " + listing.error);
    for (const std::string& name : listing.others) {
      Problem(platform::JoinPath(folder, name), "is not a regular file");
    }
    for (const std::string& name : listing.links) {
      Problem(platform::JoinPath(folder, name), "is a symbolic link; it is not followed");
    }
    CheckLeftovers(folder, listing);
    for (const std::string& name : listing.files) {
      const std::string path = platform::JoinPath(folder, name);
      CheckDocument(path, name, bareNameAllowed);
      // Source documents are not collected: only temp saves and answer documents must be named by
      // the index.
      if (kind != platform::kPathSource) documents_.push_back(path);
    }
  }

  void CheckLeftovers(const std::string& folder, const FolderListing& listing) {
    for (const std::string& name : listing.leftovers) {
      Problem(platform::JoinPath(folder, name),
              "left by an interrupted write ('quorell-store repair' removes it)");
    }
  }

  // The folder of the index: leftovers of its writes, and damaged indexes kept beside it.
  void CheckContentsFolder() {
    const std::string folder = platform::GetDataPath(platform::kPathContents);
    // An absent contents folder is skipped quietly; here only leftovers and damaged copies are
    // looked at, not links or other entries.
    if (folder.empty() || !platform::IsDirectory(folder)) return;
    const FolderListing listing = ListFolder(folder);
    CheckLeftovers(folder, listing);
    for (const std::string& name : listing.files) {
      // Damaged copies are recognized by the prefix "contents.dat.damaged-" and are only noted,
      // not counted as problems.
      if (name.starts_with(std::string(kContentsFileName) + ".damaged-")) {
        Note(platform::JoinPath(folder, name),
             "a damaged index, kept when the index was rebuilt (safe to remove once read)");
      }
    }
  }

  // Temp saves and answer documents that the index does not name.
  void CheckUnnamed() {
    // Without an index that parsed, nothing can be said about which files it names.
    if (!indexRead_) return;
    for (const std::string& path : documents_) {
      // Paths are compared as exact strings, those written in the index against those built by
      // JoinPath.
      if (!named_.count(path)) Problem(path, "is not named by the index");
    }
  }
  void CheckDocument(const std::string& path, const std::string& name, bool bareNameAllowed) {
    // Every file examined is counted, including ones that fail to decipher or parse.
    ++files_;
    std::string text;
    if (std::string why = ReadDeciphered(path, &text); !why.empty()) return Problem(path, why);
    std::string id;
    if (std::string why = DocumentSurveyId(text, &id); !why.empty()) return Problem(path, why);
    // The viewer finds a document by its survey id, and compares the id inside without regard
    // to case.
    const bool named = EndsWith(name, kStoreFileSuffix) || bareNameAllowed;
    // Outside the answer folder a name must end in .dat, and the stem is compared without regard
    // to case. "ABC.dat" holding "abc" passes, and in the answer folder a bare "abc" passes too,
    // while "abc.xml" does not.
    if (!named || !platform::EqualsIgnoreCase(StemOf(name), id)) {
      Problem(path,
              "holds survey \"" + id + "\" but is not named " + id + std::string(kStoreFileSuffix));
    }
  }

  void CheckIndex() {
    // A missing index is reported as information, not as a problem.
    const std::string path = platform::GetDataPath(platform::kPathContents, kContentsFileName);
    if (path.empty()) return;
    if (!platform::PathExists(path)) {
      std::printf("no index: %s does not exist yet\n", path.c_str());
      return;
    }
    ++files_;
    std::string text;
    if (std::string why = ReadDeciphered(path, &text); !why.empty()) return Problem(path, why);
    CXmlDoc document;
    std::string error;
    if (!document.LoadFromText(text, &error)) return Problem(path, "does not parse: " + error);
    XmlElement* contents = document.GetElementByPath("zdl/contents");
    if (!contents) return Problem(path, "has no ZDL/contents element");
    // Set only once the contents element is found, so CheckUnnamed compares only against an index
    // that parsed.
    indexRead_ = true;
    for (XmlElement* item = document.FirstChildElement(contents, "survey"); item;
         item = document.NextSiblingElement(item, "survey")) {
      const std::string id = *document.GetAttribute(item, "survey_id");
      if (id.empty()) {
        Problem(path, "holds a survey entry without survey_id");
        continue;
      }
      std::map<std::string, std::string> files;
      // Every file attribute is recorded as named, an empty one included, and only non-empty names
      // are tested for existence.
      for (const char* kind : {"source", "temp", "answer"}) {
        const XmlElement* element = document.FirstChildElement(item, kind);
        if (!element) continue;
        const std::string file = *document.GetAttribute(element, "file");
        files[kind] = file;
        named_.insert(file);
        if (!file.empty() && !platform::PathExists(file)) {
          Problem(path, "survey " + id + ": its " + kind + " file " + file + " does not exist");
        }
      }
      // A confirmed survey needs an answer document and a submitted one needs a temp save; a kind
      // the entry lacks reads as "".
      const int status = platform::AtoI(*document.GetAttribute(item, "status"));
      if (status == kStatusConfirmed && files["answer"].empty()) {
        Problem(path, "survey " + id + ": confirmed, but the index names no answer document");
      }
      if (status == kStatusSubmitted && files["temp"].empty()) {
        Problem(path, "survey " + id + ": submitted, but the index names no temp save to send");
      }
    }
  }

  int files() const { return files_; }
  int problems() const { return problems_; }

 private:
  int files_ = 0;
  int problems_ = 0;
  bool indexRead_ = false;
  // Filled by CheckIndex and read by CheckUnnamed.
  std::set<std::string> named_;         // every file the index names
  // Filled while the temp and answer folders are checked.
  std::vector<std::string> documents_;  // temp saves and answer documents found
};

}  // namespace

// Lists the surveys of the index first, then the source documents the index does not know.
int RunList() {
  if (!InstallFolderKnown()) return kExitFailure;
  const std::string contentsPath =
      platform::GetDataPath(platform::kPathContents, kContentsFileName);
  const std::string sourceFolder = platform::GetDataPath(platform::kPathSource);
  const bool hasIndex = platform::PathExists(contentsPath);
  const FolderListing sources = ListFolder(sourceFolder);
  if (!sources.error.empty()) {
    return Fail("cannot list %s: %s", sourceFolder.c_str(), sources.error.c_str());
  }
  // The key is needed only when there is something to decipher, so an empty store lists without
  // one.
  if ((hasIndex || !sources.files.empty()) && !MachineKeyPresent()) return kExitFailure;

  // The index is read only when it exists: reading a missing one would write an empty one.
  CSvyContents store;
  std::vector<ListRow> rows;
  std::set<std::string> indexed;
  if (hasIndex) {
    // An index that exists but cannot be read stops the command, instead of listing only the
    // unindexed sources.
    if (!store.ReadContentsDat({})) {
      return Fail(
          "%s cannot be read: it does not decipher or does not parse "
          "('quorell-store check' tells more)",
          contentsPath.c_str());
    }
    for (const CSurvey& survey : store.GetAllSurveys()) {
      rows.push_back(RowOf(survey, true));
      indexed.insert(survey.GetSurveyId());
    }
  } else {
    std::printf("no index: %s does not exist\n", contentsPath.c_str());
  }

  bool anyUnindexed = false;
  for (const std::string& name : sources.files) {
    if (!EndsWith(name, kStoreFileSuffix)) continue;  // the viewer never looks for it
    const std::string id = StemOf(name);
    // Matched by exact id, so a source file whose name differs from the indexed id only in case
    // gets a row of its own.
    if (indexed.count(id)) continue;
    // The store is only used to read files here; it works even when no index was read.
    rows.push_back(
        RowOf(ReadUnindexedSource(&store, id, platform::JoinPath(sourceFolder, name)), false));
    anyUnindexed = true;
  }

  if (rows.empty()) {
    std::printf("no surveys\n");
    return kExitOk;
  }
  PrintTable(rows);
  if (anyUnindexed) {
    std::printf(
        "surveys that are not indexed enter the index when the viewer is asked to show "
        "them\n");
  }
  return kExitOk;
}

// ---- cat ----

constexpr char kStoreNames[] = "contents.dat, source/ID, temp/ID, answer/ID, schedule";

// The file of a store name (kStoreNames). Returns false when `name` is none; otherwise true, and
// either the file's path in `path` or, when the name cannot name a file, why not in `why`.
bool StoreFileOfName(const std::string& name, std::string* path, std::string* why) {
  // Store names are fixed words or a folder prefix followed by a survey id.
  if (name == kContentsFileName) {
    *path = platform::GetDataPath(platform::kPathContents, kContentsFileName);
  } else if (name == "schedule") {
    *path = platform::GetDataPath(platform::kPathSurvey, platform::kScheduleFileName);
  } else {
    struct Folder {
      std::string_view prefix;
      int kind;
    };
    constexpr Folder kFolders[] = {{"source/", platform::kPathSource},
                                   {"temp/", platform::kPathTemp},
                                   {"answer/", platform::kPathAnswer}};
    const auto folder = std::find_if(std::begin(kFolders), std::end(kFolders),
                                     [&](const Folder& f) { return name.starts_with(f.prefix); });
    if (folder == std::end(kFolders)) return false;
    // The text after the prefix is the id: "source/abc" gives "abc" and the path "abc.dat" in the
    // source folder.
    const std::string id = name.substr(folder->prefix.size());
    // Returning true with a reason lets the caller report why the id fails, not that the name is
    // unknown.
    if (std::string reason; !IsValidSurveyId(id, &reason)) {
      *why = "the survey id \"" + OneLine(id) + "\" cannot name a file: " + reason;
      return true;
    }
    *path = platform::GetDataPath(folder->kind, id + std::string(kStoreFileSuffix));
    // The check pass copies an answer document under the bare id.
    if (const std::string bare = platform::GetDataPath(folder->kind, id);
        folder->kind == platform::kPathAnswer && !platform::PathExists(*path) &&
        platform::PathExists(bare)) {
      *path = bare;
    }
  }
  // The path may still be empty when GetDataPath could not form it; RunCat handles that case.
  return true;
}

int RunCat(const std::string& file) {
  // A path that exists is read as it is; only a name that is no path names a store file.
  std::string path = file;
  // A path that exists wins, so a file named "schedule" in the working folder is read instead of
  // the store's schedule.
  if (!platform::PathExists(file)) {
    std::string why;
    if (!StoreFileOfName(file, &path, &why)) {
      return Fail("cannot read %s: no such file, nor a store name (%s)", file.c_str(), kStoreNames);
    }
    if (!why.empty()) return Fail("cannot read %s: %s", file.c_str(), why.c_str());
    // An empty path comes either from an unknown install folder, which gets its own message, or
    // from a path too long to form.
    if (path.empty()) {
      if (!InstallFolderKnown()) return kExitFailure;
      return Fail("cannot read %s: the path of its file would be too long", file.c_str());
    }
  }
  // The key is checked only once a file is found, so a wrong name fails without needing one.
  if (!platform::IsRegularFile(path)) {
    return Fail("cannot read %s: %s", path.c_str(), MissingFileReason(path));
  }
  if (!MachineKeyPresent()) return kExitFailure;
  std::string plain;
  if (std::string why = ReadDeciphered(path, &plain); !why.empty()) {
    return Fail("%s %s", path.c_str(), why.c_str());
  }
  // The plain bytes go out raw; a short write or a failed flush counts as failure.
  if (std::fwrite(plain.data(), 1, plain.size(), stdout) != plain.size() ||
      std::fflush(stdout) != 0) {
    return Fail("cannot write to standard output");
  }
  return kExitOk;
}

// Checks a plain XML survey document, then writes it enciphered as <survey_id>.dat in the source
// folder. Checks that need only the file come before those of the install folder and key.
int RunPublish(const std::string& sourcePath) {
  if (!platform::IsRegularFile(sourcePath)) {
    return Fail("cannot read %s: %s", sourcePath.c_str(), MissingFileReason(sourcePath));
  }
  std::string text;
  if (!platform::ReadFileToString(sourcePath, &text, kMaxStoreFileBytes)) {
    return Fail("cannot read %s", sourcePath.c_str());
  }
  CXmlDoc document;
  std::string error;
  if (!document.LoadFromText(text, &error)) {
    return Fail("%s is not well-formed XML: %s", sourcePath.c_str(), error.c_str());
  }
  XmlElement* root = document.GetElementByPath("survey");
  if (!root) return Fail("%s is not a survey document: its root is not survey", sourcePath.c_str());
  const std::string id = *document.GetAttribute(root, "survey_id");
  if (id.empty()) return Fail("%s has no survey_id on its root survey", sourcePath.c_str());
  // The store reads no file larger than this, enciphered.
  if (text.size() + platform::kCipherOverhead > kMaxStoreFileBytes) {
    return Fail("%s is too large: the store reads documents of at most %zu bytes",
                sourcePath.c_str(), kMaxStoreFileBytes - platform::kCipherOverhead);
  }
  if (std::string why; !IsValidSurveyId(id, &why)) {
    return Fail("the survey_id \"%s\" of %s cannot name a survey: %s", OneLine(id).c_str(),
                sourcePath.c_str(), why.c_str());
  }
  if (!InstallFolderKnown() || !MachineKeyPresent()) return kExitFailure;
  const std::string target =
      platform::GetDataPath(platform::kPathSource, id + std::string(kStoreFileSuffix));
  // An empty target means the id cannot form a file name in the source folder, or the path would
  // be too long.
  if (target.empty()) {
    return Fail(
        "the survey_id \"%s\" of %s cannot name a store file: it must be a plain file "
        "name (no \"/\", not \".\" or \"..\") of a path of at most %zu bytes",
        id.c_str(), sourcePath.c_str(), platform::kMaxDataPath);
  }

  // What the viewer would make of the document: worth a word, not a refusal.
  const std::string encoding = document.GetEncoding();
  // A document that declares no encoding draws no warning.
  if (!encoding.empty() && !document.IsUtf8()) {
    Warn("%s declares the encoding \"%s\"; the viewer reads survey documents as UTF-8",
         sourcePath.c_str(), encoding.c_str());
  }
  if (id.find('|') != std::string::npos) {
    Warn(
        "the survey_id \"%s\" holds \"|\", which separates survey ids on the viewer's command "
        "line",
        id.c_str());
  }
  XmlElement* period = document.FirstChildElement(root, "period");
  if (!period) {
    Warn("%s has no period: the viewer takes the survey as ended and reads no show or title",
         sourcePath.c_str());
  } else {
    int64_t end = 0;
    // Both bounds are parsed so each can be warned about, but only the end is kept; if it does not
    // parse, end stays 0 and the ended check is skipped.
    for (const char* bound : {"start", "end"}) {
      const std::string value = *document.GetAttribute(period, bound);
      int64_t time = 0;
      if (!ParseSurveyTime(value, &time)) {
        Warn("the period %s \"%s\" does not parse (local time, YYYY-MM-DD hh:mm:ss.fff)", bound,
             value.c_str());
      } else if (std::string_view(bound) == "end") {
        end = time;
      }
    }
    if (end != 0 && end <= GetCorrectedNow()) {
      Warn("the period ended at %s: the viewer deletes the survey at its next expiry sweep",
           FormatLocalTime(end).c_str());
    }
    for (const char* name : {"show", "title"}) {
      // show and title are looked for only as siblings after period, where the viewer reads them.
      if (!document.NextSiblingElement(period, name)) {
        Warn("%s has no %s after its period: the viewer does not read one before it",
             sourcePath.c_str(), name);
      }
    }
  }

  // Taken before writing, for the message only.
  const bool replacing = platform::PathExists(target);
  CSvyContents store;
  if (!store.WriteStoreFile(target, 1, text)) {
    return Fail("could not write %s; a file that was there is unchanged", target.c_str());
  }
  std::printf("published %s to %s%s\n", id.c_str(), target.c_str(),
              replacing ? " (replacing the document that was there)" : "");
  return kExitOk;
}

// The folder passes come first, and CheckIndex must run before CheckUnnamed.
int RunCheck() {
  if (!InstallFolderKnown() || !MachineKeyPresent()) return kExitFailure;
  Checker checker;
  checker.CheckDocumentFolder(platform::kPathSource, false);
  checker.CheckDocumentFolder(platform::kPathTemp, false);
  checker.CheckDocumentFolder(platform::kPathAnswer, true);  // answers may be named <id>
  checker.CheckContentsFolder();
  checker.CheckIndex();
  checker.CheckUnnamed();
  // Only problems fail the command; notes do not count.
  if (checker.problems() > 0) {
    std::printf("%d problem%s in the store (%d files)\n", checker.problems(),
                checker.problems() == 1 ? "" : "s", checker.files());
    return kExitFailure;
  }
  std::printf("store OK (%d files)\n", checker.files());
  return kExitOk;
}

// Leftovers are removed before the rebuild; a negative count means another process holds the
// store, and nothing was rebuilt.
int RunRepair() {
  if (!InstallFolderKnown() || !MachineKeyPresent()) return kExitFailure;
  CSvyContents store;
  const int removed = store.RemoveWriteLeftovers();
  if (removed < 0) return Fail("the store is being written by another process; try again");
  std::string kept;
  // kept receives the path of the old index when one was set aside.
  if (!store.RepairContentsDat(&kept)) {
    return Fail("could not rebuild the index (the agent's log tells why); nothing was changed");
  }
  // A second store reads the rebuilt index from disk, so the count reflects what was written.
  CSvyContents rebuilt;
  rebuilt.ReadContentsDat({});
  std::printf("rebuilt the index from the store's files: %zu surveys\n",
              rebuilt.GetAllSurveys().size());
  if (!kept.empty()) std::printf("the old index is kept as %s\n", kept.c_str());
  if (removed > 0) std::printf("removed %d leftovers of interrupted writes\n", removed);
  return kExitOk;
}

// A name ending in .xml is read as a plain file without deciphering; anything else is a survey id
// looked up in the store. Either way the end time feeds the remaining days written into the
// document.
int RunRender(const std::string& survey, const std::string& outPath, int32_t svyType) {
  std::string document;
  int64_t end = 0;
  std::string from;
  if (EndsWithIgnoreCase(survey, ".xml")) {
    if (!platform::IsRegularFile(survey)) {
      return Fail("cannot read %s: %s", survey.c_str(), MissingFileReason(survey));
    }
    if (!platform::ReadFileToString(survey, &document, kMaxStoreFileBytes)) {
      return Fail("cannot read %s", survey.c_str());
    }
    CSvyContents store;
    // The store serves only to read the period; no index is read or written.
    end = PeriodEnd(&store, document);
    from = survey;
  } else {
    if (!InstallFolderKnown() || !MachineKeyPresent()) return kExitFailure;
    if (std::string why = StoreDocument(survey, &document, &end, &from); !why.empty()) {
      return Fail("%s", why.c_str());
    }
  }
  CSvyAnswer::SetRemainDayToXml(&document, GetCorrectedNow(), end);

  // The converter of the install folder, loaded and checked as the viewer loads it.
  if (!InstallFolderKnown()) return kExitFailure;
  const std::string folder = platform::GetDataPath(platform::kPathInstall);
  const std::string libraryPath =
      platform::GetDataPath(platform::kPathInstall, kContentsConverterLibrary);
  std::string error;
  const std::unique_ptr<platform::LoadedLibrary> library =
      platform::LoadCheckedLibrary(libraryPath, folder, &error);
  if (!library) {
    return Fail("cannot load the contents converter %s: %s", libraryPath.c_str(), error.c_str());
  }
  auto* convert = library->Find<SvyContentsDataToHtmlFunc>(kSvyContentsDataToHtmlSymbol);
  if (!convert) {
    return Fail("%s does not export %s", libraryPath.c_str(), kSvyContentsDataToHtmlSymbol);
  }
  // The converter takes a 32-bit length.
  if (document.size() > UINT32_MAX) return Fail("%s is too large to render", from.c_str());

  std::error_code absoluteError;
  // The page path is made absolute and normalized before it is passed on and printed, so
  // "out/../p.html" becomes "<working folder>/p.html".
  const std::string page = std::filesystem::absolute(outPath, absoluteError).lexically_normal();
  if (absoluteError)
    return Fail("cannot place %s: %s", outPath.c_str(), absoluteError.message().c_str());
  if (!convert(document.data(), static_cast<uint32_t>(document.size()), 0, page.c_str(), 0, 1,
               svyType)) {
    return Fail(
        "the contents converter wrote no page from %s to %s: the document is not a survey or "
        "the file cannot be written (the agent's log tells which)",
        from.c_str(), page.c_str());
  }
  std::printf("%s\n", page.c_str());
  return kExitOk;
}

// Never replaces an existing key, since every store file is enciphered under it.
int RunKeygen() {
  const std::string path = platform::MachineKeyFilePath();
  if (platform::PathExists(path)) {
    return Fail(
        "a machine key already exists at %s; it is kept (the store's files are "
        "enciphered under it)",
        path.c_str());
  }
  const std::string folder = platform::DirName(path);
  // The folder only holds the key, whose own mode keeps it from others; every user's viewer must
  // reach it, whatever this command's umask.
  const mode_t umaskBefore = ::umask(0022);
  const bool madeFolder = platform::CreateDirectoryTree(folder, 0755);
  ::umask(umaskBefore);
  if (!madeFolder) return Fail("cannot create %s", folder.c_str());
  std::string error;
  if (!platform::CreateMachineKey(path, &error)) return Fail("%s", error.c_str());
  std::printf("created the machine key %s\n", path.c_str());
  return kExitOk;
}

}  // namespace quorell_store
