#include "store/svy_contents.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <span>
#include <system_error>

#include "platform/cipher.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "store/xml_doc.h"

namespace {

constexpr char kTag[] = "Quorell";
constexpr char kContentsPath[] = "zdl/contents";
// The largest store file the store reads (see svy_contents_files.cc).
constexpr size_t kMaxStoreFileBytes = 256u << 20;

// DeleteFileW's result: 1 when the file was removed.
int DeleteIfExists(const std::string& path, const char* what) {
  if (path.empty() || !platform::PathExists(path)) return -1;
  const int removed = platform::RemoveFile(path) == 1 ? 1 : 0;
  WriteLog(kLogNormal, "CSvyContents::DeleteExpireSurveyDat", "[info] DeleteFileW %s [%s] [%d]",
           what, path.c_str(), removed);
  return removed;
}

}  // namespace

void CSvyContents::SetStorePaths() {
  contentsPath_ = platform::GetDataPath(platform::kPathContents, "contents.dat");
}

int CSvyContents::ReadContentsDat(std::vector<std::string> ids) {
  platform::MutexLock transaction(&txMutex_);
  const LogBatch batch;  // a line per record
  // A load that takes the sources' summaries reads their cache beside the index.
  std::future<SourceSummaryCache> sourceCache;
  if (sourceLoad_ == SourceLoad::kSummary) {
    try {
      sourceCache = std::async(std::launch::async, [this] { return ReadSourceCache(); });
    } catch (const std::system_error&) {
      // No thread to be had: read when it is needed.
    }
  }
  const int fromIndex = LoadContentsDatFile();
  // A key that opens none of the store's files: nothing of the store can be trusted or kept.
  if (keyRefused_) return 0;
  const int fromSources = CreateNotInContentsDatList(ids);
  WriteLog(kLogNormal, "CSvyContents::ReadContentsDat",
           "[info] ContentsDatList = [%d], NotInContentsDatList = [%d]", fromIndex, fromSources);
  if (fromIndex != 1 && fromSources != 1) return 0;
  return LoadSurveyFiles(&sourceCache);
}

int CSvyContents::LoadContentsDatFile() {
  SetStorePaths();
  if (contentsPath_.empty()) return 0;
  IndexRecords records;
  FileSnapshot identity;
  IndexRead read = ReadIndexFile(&records, &identity);
  bool rebuilt = false;
  if (read == IndexRead::kMissing) {
    platform::CreateDirectoryTree(platform::GetDataPath(platform::kPathSurvey));
  }
  if (read == IndexRead::kMissing || read == IndexRead::kDamaged) {
    // Made (or mended) under the store mutex, from the files the store holds and the records
    // this store has: none of them is lost with the index.
    std::unique_ptr<platform::NamedMutexGuard> guard = TakeStoreMutex(contentsPath_);
    if (!guard) return 0;
    records.clear();
    read = ReadIndexForChange(&records, &rebuilt);
    if (read != IndexRead::kRead) return 0;
    if (rebuilt) {
      {
        platform::MutexLock lock(&mutex_);
        MergeIndex(std::move(records), true, nullptr, true);
      }
      return WriteIndexLocked() ? 1 : 0;
    }
    StatIdentity(contentsPath_, &identity);
  }
  if (read != IndexRead::kRead) return 0;
  SetSnapshot(identity);
  platform::MutexLock lock(&mutex_);
  MergeIndex(std::move(records), false, nullptr, true);
  return 1;
}

CSvyContents::IndexRead CSvyContents::ReadIndexFile(IndexRecords* records, FileSnapshot* identity) {
  records->clear();
  keyRefused_ = false;
  if (!platform::PathExists(contentsPath_)) return IndexRead::kMissing;
  // The identity before and after the read tells whether the text read is the file's whole
  // content at that identity.
  FileSnapshot before;
  StatIdentity(contentsPath_, &before);
  std::string text;
  if (!ReadStoreFile(contentsPath_, 1, &text)) {
    if (!platform::PathExists(contentsPath_)) return IndexRead::kMissing;
    if (MachineKeyRefusesStore()) {
      keyRefused_ = true;
      WriteLog(kLogNormal, kTag,
               "[%s] the machine key opens none of the store's files; the store is left as it is",
               "CSvyContents::LoadContentsDatFile");
      return IndexRead::kKeyRefused;
    }
    return IndexRead::kDamaged;
  }
  StatIdentity(contentsPath_, identity);
  if (!SameFile(before, *identity)) identity->valid = false;
  int64_t writeTime = 0;
  // An index this program wrote is read straight from its text; any other as a document.
  if (!CXmlParser::ReadPrintedContents(text, records, &writeTime)) {
    CXmlDoc document;
    CXmlParser parser(&document);
    if (!document.LoadFromText(text) || !parser.GetContentsWriteTime(kContentsPath, &writeTime) ||
        !parser.ReadContentsRecords(kContentsPath, records)) {
      WriteLog(kLogNormal, kTag, "[%s] Load Xml Error 2", "CSvyContents::LoadXmlContentsDat");
      return IndexRead::kDamaged;
    }
  }
  platform::MutexLock lock(&mutex_);
  writeTime_ = writeTime;
  return IndexRead::kRead;
}

bool CSvyContents::MachineKeyRefusesStore() {
  int tried = 0;
  for (int kind : {platform::kPathSource, platform::kPathTemp, platform::kPathAnswer}) {
    const std::string folder = platform::GetDataPath(kind);
    std::error_code error;
    if (folder.empty() || !platform::IsDirectory(folder)) continue;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
      std::error_code typeError;
      if (!it->is_regular_file(typeError) || it->is_symlink(typeError)) continue;
      std::string bytes, plain;
      if (!platform::ReadFileToString(it->path().string(), &bytes, kMaxStoreFileBytes)) continue;
      if (platform::Decipher(bytes, &plain)) return false;
      if (++tried == 3) return true;
    }
  }
  // One damaged file alone does not tell a foreign key from damage.
  return tried >= 2;
}

IndexRecords CSvyContents::RebuildFromFiles() {
  std::map<std::string, IndexRecord> records;  // the folders list their files in any order
  auto files = [](int kind) {
    std::vector<std::string> names;
    const std::string folder = platform::GetDataPath(kind);
    std::error_code error;
    if (folder.empty() || !platform::IsDirectory(folder)) return names;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
      std::error_code typeError;
      if (it->is_symlink(typeError) || !it->is_regular_file(typeError)) continue;
      names.push_back(it->path().filename().string());
    }
    return names;
  };
  auto stem = [](const std::string& name, bool bareAllowed, std::string* id) {
    constexpr std::string_view kSuffix = ".dat";
    if (name.size() > kSuffix.size() && name.ends_with(kSuffix)) {
      *id = name.substr(0, name.size() - kSuffix.size());
    } else if (bareAllowed && name.find(".tmp") == std::string::npos) {
      *id = name;
    } else {
      return false;
    }
    return IsValidSurveyId(*id);
  };
  std::string id;
  for (const std::string& name : files(platform::kPathSource)) {
    if (!stem(name, false, &id)) continue;
    IndexRecord& record = records[id];
    record.sourceFile = platform::GetDataPath(platform::kPathSource, name);
    std::string value;
    if (ReadSurveyHashFromSourceFile(record.sourceFile, &value)) record.hash = value;
    if (ReadSurveyMasterIDFromSourceFile(record.sourceFile, &value)) {
      record.hasMasterId = true;
      record.masterId = value;
    }
  }
  for (const std::string& name : files(platform::kPathTemp)) {
    if (stem(name, false, &id))
      records[id].tempFile = platform::GetDataPath(platform::kPathTemp, name);
  }
  for (const std::string& name : files(platform::kPathAnswer)) {
    if (!stem(name, true, &id)) continue;
    IndexRecord& record = records[id];
    record.answerFile = platform::GetDataPath(platform::kPathAnswer, name);
    // An answer document is there only once the server took the answers.
    record.status = kStatusConfirmed;
    record.serverStatus = kServerStatusReported;
    record.sendServerAnswer = 1;
  }
  return IndexRecords(std::move(records));
}

std::string CSvyContents::KeepDamagedIndex() {
  const int64_t now = CurrentTime();
  time_t seconds = static_cast<time_t>(now);
  tm fields{};
  localtime_r(&seconds, &fields);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &fields);
  std::string kept = contentsPath_ + ".damaged-" + stamp;
  for (int n = 2; platform::PathExists(kept); ++n) {
    kept = contentsPath_ + ".damaged-" + stamp + "-" + std::to_string(n);
  }
  if (::rename(contentsPath_.c_str(), kept.c_str()) != 0) {
    WriteLog(kLogNormal, kTag, "[%s] cannot keep the damaged index %s as %s: %s",
             "CSvyContents::LoadContentsDatFile", contentsPath_.c_str(), kept.c_str(),
             std::strerror(errno));
    return "";
  }
  return kept;
}

CSvyContents::IndexRead CSvyContents::ReadIndexForChange(IndexRecords* records, bool* rebuilt) {
  FileSnapshot identity;
  *rebuilt = false;
  const IndexRead read = ReadIndexFile(records, &identity);
  if (read == IndexRead::kRead || read == IndexRead::kKeyRefused) return read;
  // No index: the store's records stand as they are.
  *rebuilt = true;
  if (read == IndexRead::kMissing) return IndexRead::kRead;
  // Damaged: kept beside and rebuilt from the store's files.
  const std::string kept = KeepDamagedIndex();
  if (kept.empty()) return read;
  *records = RebuildFromFiles();
  WriteLog(kLogNormal, kTag,
           "[%s] %s does not decipher or parse: kept as %s, the index is rebuilt from the "
           "store's files (%d surveys)",
           "CSvyContents::LoadContentsDatFile", contentsPath_.c_str(), kept.c_str(),
           static_cast<int>(records->size()));
  return IndexRead::kRead;
}

bool CSvyContents::MergeIndex(IndexRecords file, bool rebuilt,
                              std::vector<std::string>* filesChanged, bool logEach) {
  constexpr char kRoutine[] = "CXmlParser::CreateContentsSurveyList";
  bool added = false;
  const IndexRecord none;
  // The records, the file and base_ are all in id order: one walk goes over the three side by
  // side, in ascending id, instead of looking each id up, which keeps a pass over a large store
  // linear and its memory reads in order.
  // Moves `at` in `last` up to `id`; whether `last` holds it.
  auto reach = [](IndexRecords& last, IndexRecords::iterator* at, const std::string& id) {
    while (*at != last.end() && (*at)->first < id)
      ++*at;
    return *at != last.end() && (*at)->first == id;
  };
  auto inBase = base_.begin();
  auto mine = m_mapSurvey.begin();
  // Records of this store that the file lacks, before `id` (all of them when null): a record that
  // base_ has was taken out of the index by another process, and leaves it here too; one that
  // base_ lacks was added here and stays. The containers come as arguments, taken under the
  // records' lock that this function holds.
  auto passRecordsBefore = [&](SurveyMap& records, IndexRecords& last, const std::string* id) {
    while (mine != records.end() && (!id || mine->first < *id)) {
      if (!rebuilt && reach(last, &inBase, mine->first)) {
        mine = records.erase(mine);
      } else {
        ++mine;
      }
    }
  };
  for (const auto& [id, theirs] : file) {
    passRecordsBefore(m_mapSurvey, base_, &id);
    if (!removedHere_.empty() && removedHere_.count(id)) {
      if (mine != m_mapSurvey.end() && mine->first == id) ++mine;
      continue;
    }
    if (mine == m_mapSurvey.end() || mine->first != id) {
      auto survey = std::make_unique<CSurvey>();
      survey->SetSurveyId(id);
      survey->SetHash(theirs.hash);
      survey->SetStatus(theirs.status);
      survey->SetServerStatus(theirs.serverStatus);
      survey->SetSendServerShow(theirs.sendServerShow);
      survey->SetSendServerAnswer(theirs.sendServerAnswer);
      survey->SetSourceFile(theirs.sourceFile);
      survey->SetAnswerFile(theirs.answerFile);
      survey->SetTempFile(theirs.tempFile);
      survey->SetDataUuid(theirs.dataUuid);
      if (theirs.hasMasterId) survey->SetSurveyMasterId(theirs.masterId);
      if (filesChanged) filesChanged->push_back(id);
      // Goes in before `mine`, whose id is greater: the walk goes on from `mine`.
      m_mapSurvey.emplace(id, std::move(survey));
      WriteLog(kLogNormal, kTag, "[%s] Create Survey List = %s, Add Contents Data List", kRoutine,
               id.c_str());
      added = true;
      continue;
    }
    if (logEach) {
      WriteLog(kLogNormal, kTag, "[%s] Already exists Survey from Contents Data List = %s",
               kRoutine, id.c_str());
    }
    CSurvey* survey = mine->second.get();
    ++mine;
    if (rebuilt) continue;  // the store's own values stand
    const IndexRecord& base = reach(base_, &inBase, id) ? inBase->second : none;
    if (theirs.hasMasterId) survey->SetSurveyMasterId(theirs.masterId);
    // The file has the record as this store last read or wrote it: nothing to take.
    if (theirs.SamePrinted(base)) continue;
    // A field changed here keeps its value; any other takes the file's.
    auto take = [](const auto& now, const auto& was, const auto& theirsNow) {
      return now == was && theirsNow != was;
    };
    if (take(survey->GetHash(), base.hash, theirs.hash)) survey->SetHash(theirs.hash);
    if (take(survey->GetStatus(), base.status, theirs.status)) survey->SetStatus(theirs.status);
    if (take(survey->GetServerStatus(), base.serverStatus, theirs.serverStatus)) {
      WriteLog(kLogNormal, kTag, "[%s] [SUCCESS] survey_id = %s / GetServerStatus = [%d -> %d]",
               "CXmlParser::SetUpdateContentsData", id.c_str(), survey->GetServerStatus(),
               theirs.serverStatus);
      survey->SetServerStatus(theirs.serverStatus);
    }
    if (take(survey->GetSendServerShow(), base.sendServerShow, theirs.sendServerShow)) {
      survey->SetSendServerShow(theirs.sendServerShow);
    }
    if (take(survey->GetSendServerAnswer(), base.sendServerAnswer, theirs.sendServerAnswer)) {
      survey->SetSendServerAnswer(theirs.sendServerAnswer);
    }
    if (take(survey->GetDataUuid(), base.dataUuid, theirs.dataUuid)) {
      survey->SetDataUuid(theirs.dataUuid);
    }
    bool files = false;
    if (take(survey->GetSourceFile(), base.sourceFile, theirs.sourceFile)) {
      survey->SetSourceFile(theirs.sourceFile);
      files = true;
    }
    if (take(survey->GetAnswerFile(), base.answerFile, theirs.answerFile)) {
      survey->SetAnswerFile(theirs.answerFile);
      files = true;
    }
    if (take(survey->GetTempFile(), base.tempFile, theirs.tempFile)) {
      survey->SetTempFile(theirs.tempFile);
      files = true;
    }
    if (files && filesChanged) filesChanged->push_back(id);
  }
  passRecordsBefore(m_mapSurvey, base_, nullptr);
  base_ = std::move(file);
  NoteChange();
  return added;
}

int CSvyContents::CreateNotInContentsDatList(const std::vector<std::string>& ids) {
  constexpr char kRoutine[] = "CSvyContents::CreateNotInContentsDatList";
  bool added = false;
  for (const std::string& id : ids) {
    std::string why;
    if (!IsValidSurveyId(id, &why)) {
      WriteLog(kLogNormal, kTag, "[%s] a survey id is refused: %s", kRoutine, why.c_str());
      continue;
    }
    {
      platform::MutexLock lock(&mutex_);
      auto found = m_mapSurvey.find(id);
      if (found != m_mapSurvey.end()) {
        WriteLog(kLogNormal, kTag, "[%s] Already exists Survey List = %s, Update Contents Data",
                 kRoutine, id.c_str());
        CSurvey* survey = found->second.get();
        if (survey->GetSourceFile().empty()) {
          survey->SetSourceFile(platform::GetDataPath(platform::kPathSource, id + ".dat"));
          NoteChange();
        }
        WriteLog(kLogNormal, kTag, "[%s] GetXmlSourceFilePath = %s", kRoutine,
                 survey->GetSourceFile().c_str());
        survey->SetSurveyId(id);
        continue;
      }
    }
    // A new record is made without the records' lock: no other thread sees it before it joins
    // them, and none adds a record meanwhile (that takes txMutex_, which this thread holds).
    auto created = std::make_unique<CSurvey>();
    created->SetSourceFile(platform::GetDataPath(platform::kPathSource, id + ".dat"));
    WriteLog(kLogNormal, kTag, "[%s] GetXmlSourceFilePath = %s", kRoutine,
             created->GetSourceFile().c_str());
    created->SetSurveyId(id);
    if (!platform::PathExists(created->GetSourceFile())) {
      WriteLog(kLogNormal, kTag, "[%s] Source File Not Exists ...", kRoutine);
      continue;
    }
    std::string value;
    if (ReadSurveyHashFromSourceFile(created->GetSourceFile(), &value)) created->SetHash(value);
    if (ReadSurveyMasterIDFromSourceFile(created->GetSourceFile(), &value)) {
      created->SetSurveyMasterId(value);
    }
    {
      platform::MutexLock lock(&mutex_);
      m_mapSurvey.emplace(id, std::move(created));
      NoteChange();
    }
    WriteLog(kLogNormal, kTag, "[%s] Create Survey List = %s, Add Contents Data List", kRoutine,
             id.c_str());
    added = true;
  }
  return added ? 1 : 0;
}

void CSvyContents::SetSourceLoad(SourceLoad how) {
  platform::MutexLock transaction(&txMutex_);
  sourceLoad_ = how;
}

int CSvyContents::LoadSurveyFiles(std::future<SourceSummaryCache>* sourceCache) {
  if (sourceLoad_ == SourceLoad::kSummary) {
    sourceCache_ = sourceCache->valid() ? sourceCache->get() : ReadSourceCache();
  }
  LoadFiles(nullptr);
  if (sourceCache_) SaveSourceCache();
  return 1;
}

bool CSvyContents::LoadRecordFiles(const std::string& id) {
  const std::vector<std::string> ids{id};
  return LoadFiles(&ids) == 1;
}

// One record's files as a load finds them: the paths the record named, and what was read. A
// load uses the same few hundred again for slice after slice, so that the paths of thousands of
// records are copied into strings that already have room.
struct CSvyContents::RecordFiles {
  // Takes the paths of `survey`, and forgets what the previous record's files gave.
  void Take(const std::string& surveyId, const CSurvey& survey) {
    id = surveyId;
    sourceFile = survey.GetSourceFile();
    tempFile = survey.GetTempFile();
    answerFile = survey.GetAnswerFile();
    sourceExists = tempExists = answerExists = false;
    sourceRead = tempRead = answerRead = false;
    loaded = -1;  // `summary` is read only where a load sets it whole and `loaded` to 1
    sourceText.clear();
    temp.clear();
    answer.clear();
  }

  std::string id;
  std::string sourceFile, tempFile, answerFile;
  bool sourceExists = false, tempExists = false, answerExists = false;
  bool sourceRead = false, tempRead = false, answerRead = false;
  // What the source document sets in the record: from the cache, or parsed; `loaded` is what
  // the parse made of the record's loaded (-1: the document did not parse, which leaves it).
  int loaded = -1;
  SourceSummary summary;
  std::string sourceText, temp, answer;
};

int CSvyContents::LoadFiles(const std::vector<std::string>* only) {
  // An empty path names no file; it is not asked about.
  auto exists = [](const std::string& path) { return !path.empty() && platform::PathExists(path); };
  // The records are taken a slice at a time: the paths each names, under the records' lock; then
  // its files, read and parsed without it; then what was read, taken in under it in one walk:
  // each in the order of the log lines (source, temp, answer), and only while the record still
  // names that file (a thread that gave the record another file meanwhile has the last word).
  constexpr size_t kSlice = 256;
  std::vector<RecordFiles> slice;  // grows to the largest slice taken (one, for one record)
  size_t nextOnly = 0;             // in `only`, the next id to take
  std::string lastId;              // of the whole store, the id of the last record walked
  bool walked = false;             // whether the walk of the whole store has begun
  for (bool more = true; more;) {
    size_t count = 0;
    {
      platform::MutexLock lock(&mutex_);
      auto take = [&slice, &count](const std::string& id, CSurvey& survey) {
        if (survey.GetSourceFile().empty() && survey.GetTempFile().empty() &&
            survey.GetAnswerFile().empty()) {
          // A record that names no file has nothing to read: it is not loaded.
          survey.SetLoaded(0);
          survey.SetTempContent("");
          return;
        }
        if (count == slice.size()) slice.emplace_back();
        slice[count++].Take(id, survey);
      };
      if (only) {
        for (; count < kSlice && nextOnly < only->size(); ++nextOnly) {
          const std::string& id = (*only)[nextOnly];
          auto found = m_mapSurvey.find(id);
          if (found == m_mapSurvey.end()) continue;
          NoteChange();  // the record is loaded, or its source is gone
          take(id, *found->second);
        }
        more = nextOnly < only->size();
      } else {
        // The walk goes on after the last id it walked: records that others added or took out
        // meanwhile do not move it.
        auto it = walked ? m_mapSurvey.upper_bound(lastId) : m_mapSurvey.begin();
        walked = true;
        for (; count < kSlice && it != m_mapSurvey.end(); ++it) {
          NoteChange();
          take(it->first, *it->second);
          lastId = it->first;
        }
        more = it != m_mapSurvey.end();
      }
    }
    const auto taken = std::span(slice).first(count);
    for (RecordFiles& files : taken) {
      // A source document unchanged since its summary was kept is not read again.
      SourceFileIdentity identity;
      const bool identified = sourceCache_ && sourceCache_->Identify(files.sourceFile, &identity);
      const SourceSummary* cached =
          identified ? sourceCache_->Find(files.sourceFile, identity) : nullptr;
      if (cached && platform::EqualsIgnoreCase(cached->documentId, files.id)) {
        files.sourceExists = true;
        files.loaded = 1;
        files.summary = *cached;
      } else if ((files.sourceExists = exists(files.sourceFile)) &&
                 (files.sourceRead = ReadStoreFile(files.sourceFile, 1, &files.sourceText))) {
        CSurvey parsed;
        parsed.SetSurveyId(files.id);
        parsed.SetLoaded(-1);
        LoadXmlSurveySocure(files.sourceText, &parsed, &files.summary);
        files.loaded = parsed.GetLoaded();
        if (files.loaded == 1 && identified) {
          sourceCache_->Put(files.sourceFile, identity, files.summary);
        }
        if (sourceLoad_ != SourceLoad::kWhole) std::string().swap(files.sourceText);
      }
      files.tempRead = (files.tempExists = exists(files.tempFile)) &&
                       ReadStoreFile(files.tempFile, 1, &files.temp);
      files.answerRead = (files.answerExists = exists(files.answerFile)) &&
                         ReadStoreFile(files.answerFile, 1, &files.answer);
    }
    platform::MutexLock lock(&mutex_);
    auto hint = m_mapSurvey.begin();
    for (RecordFiles& files : taken) {
      auto found = m_mapSurvey.find(files.id, hint);
      if (found == m_mapSurvey.end()) continue;
      hint = std::next(found);
      CSurvey* survey = found->second.get();
      NoteChange();
      if (survey->GetSourceFile() == files.sourceFile) {
        if (!files.sourceExists) {
          survey->SetSourceFile("");
          survey->SetLoaded(0);
        } else if (files.loaded == 1) {
          files.summary.ApplyTo(survey);
          survey->SetLoaded(1);
        } else if (files.loaded == 0) {
          survey->SetLoaded(0);  // a document of another survey
        }
        // A document that was read is kept whether or not it is the record's.
        if (files.sourceRead && sourceLoad_ == SourceLoad::kWhole) {
          survey->SetSourceContent(std::move(files.sourceText));
        }
      }
      if (survey->GetTempFile() == files.tempFile) {
        if (!files.tempExists) {
          survey->SetTempFile("");
          survey->SetTempContent("");
        } else if (files.tempRead) {
          survey->SetTempContent(std::move(files.temp));
        }
      }
      if (survey->GetAnswerFile() == files.answerFile) {
        if (!files.answerExists) {
          survey->SetAnswerFile("");
        } else if (files.answerRead) {
          survey->SetAnswerContent(std::move(files.answer));
        }
      }
    }
  }
  if (only) {
    // Whether the record was there to load (the one of a single id).
    platform::MutexLock lock(&mutex_);
    for (const std::string& id : *only) {
      if (m_mapSurvey.find(id) == m_mapSurvey.end()) return 0;
    }
  }
  return 1;
}

int CSvyContents::WriteContentsDat(WriteWhen when) {
  platform::MutexLock transaction(&txMutex_);
  return WriteContentsDatLocked(when);
}

int CSvyContents::WriteContentsDatLocked(WriteWhen when) {
  constexpr char kRoutine[] = "CSvyContents::WriteContentsDat";
  const LogBatch batch;  // a line per record whose server status another process changed
  WriteLog(kLogNormal, kTag, "[%s] Write Contents Data...", kRoutine);
  if (contentsPath_.empty()) SetStorePaths();
  bool written = false;
  if (when == WriteWhen::kChanged && IndexHoldsRecords()) {
    WriteLog(kLogDetail, kTag, "[%s] contents.dat holds every record as it is: not rewritten",
             kRoutine);
    written = true;
  } else if (std::unique_ptr<platform::NamedMutexGuard> guard =
                 contentsPath_.empty() ? nullptr : TakeStoreMutex(contentsPath_)) {
    // The read of the index as it is now, the merge and the write make one transaction under
    // the store mutex, so no other process's change can fall between them and be lost. This
    // thread holds txMutex_ across the wait for that mutex and across the write's fsync (see
    // txMutex_); the records' lock only for the merge and for taking the text to write.
    if (UpdateContentsData() >= 0) written = WriteIndexLocked();
  }
  if (!written) {
    snapshot_.valid = false;
    WriteLog(kLogNormal, kTag, "[%s] Error Write Contents Data...", kRoutine);
  }
  WriteAnswerListLocked();
  return written ? 1 : 0;
}

bool CSvyContents::IndexHoldsRecords() {
  if (!snapshot_.valid) return false;
  bool unchanged = false;
  {
    platform::MutexLock lock(&mutex_);
    if (!removedHere_.empty()) return false;
    unchanged = heldAt_ == changes_;
  }
  // Nothing changed here since the file was last found to hold the records: it still does while
  // it is the file this store last read or wrote, which the file held open tells without a walk
  // of its path (a pass writes after every survey).
  if (unchanged) return SnapshotStillNamed();
  FileSnapshot current;
  if (!StatIdentity(contentsPath_, &current) || !SameFile(current, snapshot_)) return false;
  platform::MutexLock lock(&mutex_);
  if (m_mapSurvey.size() != base_.size()) return false;
  auto inBase = base_.begin();
  for (const auto* entry : m_mapSurvey.InOrder()) {
    const std::string& id = entry->first;
    const CSurvey& survey = *entry->second;
    if (inBase->first != id || survey.GetSurveyId() != id ||
        !IndexRecord::Of(survey).SamePrinted(inBase->second)) {
      return false;
    }
    ++inBase;
  }
  heldAt_ = changes_;
  return true;
}

bool CSvyContents::WriteIndexLocked() {
  std::string text;
  IndexRecords written;
  std::set<std::string> removed;
  uint64_t changesWritten = 0;
  {
    platform::MutexLock lock(&mutex_);
    CXmlParser::PrintContents(m_mapSurvey, CurrentTime(), &text, &written);
    removed = removedHere_;
    changesWritten = changes_;
  }
  // Written (and synced) without the records' lock: other threads read and change records
  // meanwhile. A change made now is not in `written`, so against the new base_ it is still a
  // change of this store, which the next merge keeps and the next write writes.
  FileSnapshot identity;
  if (!WriteStoreFileLocked(contentsPath_, 1, text, &identity)) {
    snapshot_.valid = false;
    return false;
  }
  SetSnapshot(identity);
  platform::MutexLock lock(&mutex_);
  base_ = std::move(written);
  // Only the removals that the file now holds are done; a record retired meanwhile is not.
  for (const std::string& id : removed)
    removedHere_.erase(id);
  // The file holds the records as they were when the text was taken; a change made since is
  // counted after that and is still to be written.
  heldAt_ = changesWritten;
  return true;
}

int CSvyContents::RefreshContentsDat() {
  platform::MutexLock transaction(&txMutex_);
  return RefreshContentsDatLocked();
}

int CSvyContents::RefreshContentsDatLocked() {
  const LogBatch batch;  // a line per record
  if (contentsPath_.empty()) SetStorePaths();
  IndexRecords records;
  FileSnapshot identity;
  if (ReadIndexFile(&records, &identity) != IndexRead::kRead) return 0;
  SetSnapshot(identity);
  std::vector<std::string> changed;
  {
    platform::MutexLock lock(&mutex_);
    MergeIndex(std::move(records), false, &changed);
  }
  for (const std::string& id : changed)
    LoadRecordFiles(id);
  return 1;
}

int CSvyContents::RepairContentsDat(std::string* keptAs) {
  platform::MutexLock transaction(&txMutex_);
  keptAs->clear();
  SetStorePaths();
  if (contentsPath_.empty()) return 0;
  std::unique_ptr<platform::NamedMutexGuard> guard = TakeStoreMutex(contentsPath_);
  if (!guard) return 0;
  if (platform::PathExists(contentsPath_)) {
    *keptAs = KeepDamagedIndex();
    if (keptAs->empty()) return 0;
  }
  platform::CreateDirectoryTree(platform::GetDataPath(platform::kPathContents));
  const IndexRecords records = RebuildFromFiles();
  std::string text;
  CXmlParser::PrintContents(records, CurrentTime(), &text);
  FileSnapshot identity;
  if (!WriteStoreFileLocked(contentsPath_, 1, text, &identity)) return 0;
  WriteLog(kLogNormal, kTag, "[%s] the index is rebuilt from the store's files (%d surveys)",
           "CSvyContents::RepairContentsDat", static_cast<int>(records.size()));
  return 1;
}

int CSvyContents::UpdateContentsData() {
  constexpr char kRoutine[] = "CSvyContents::UpdateContentsData";
  // A file that is still the one this store last read or wrote holds base_: nothing to merge.
  FileSnapshot current;
  if (snapshot_.valid && StatIdentity(contentsPath_, &current) && SameFile(current, snapshot_)) {
    WriteLog(kLogNormal, kTag, "[%s] Update Contents.dat [%d]", kRoutine, 1);
    return 1;
  }
  IndexRecords records;
  bool rebuilt = false;
  const IndexRead read = ReadIndexForChange(&records, &rebuilt);
  if (read != IndexRead::kRead) {
    WriteLog(kLogNormal, kTag, "[%s] Update Contents.dat [%d]", kRoutine, 0);
    return -1;
  }
  {
    platform::MutexLock lock(&mutex_);
    MergeIndex(std::move(records), rebuilt, nullptr);
  }
  WriteLog(kLogNormal, kTag, "[%s] Update Contents.dat [%d]", kRoutine, 1);
  return 1;
}

int CSvyContents::AdoptTempSaves() {
  constexpr char kRoutine[] = "CSvyContents::AdoptTempSaves";
  platform::MutexLock transaction(&txMutex_);
  const std::string folder = platform::GetDataPath(platform::kPathTemp);
  if (folder.empty() || !platform::IsDirectory(folder)) return 0;
  std::set<std::string> named;
  {
    platform::MutexLock lock(&mutex_);
    for (const auto& [id, survey] : m_mapSurvey)
      named.insert(survey->GetTempFile());
  }
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code typeError;
    if (it->is_symlink(typeError) || !it->is_regular_file(typeError)) continue;
    names.push_back(it->path().filename().string());
  }
  int handled = 0;
  for (const std::string& name : names) {
    constexpr std::string_view kSuffix = ".dat";
    if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) continue;
    const std::string id = name.substr(0, name.size() - kSuffix.size());
    const std::string path = platform::GetDataPath(platform::kPathTemp, name);
    if (!IsValidSurveyId(id) || path.empty() || named.count(path)) continue;
    bool known;
    {
      platform::MutexLock lock(&mutex_);
      known = m_mapSurvey.find(id) != m_mapSurvey.end();
    }
    if (!known) {
      if (!platform::PathExists(platform::GetDataPath(platform::kPathSource, id + ".dat")))
        continue;
      CreateNotInContentsDatList({id});
      if (!LoadRecordFiles(id)) continue;
    }
    // What the record says is judged under the records' lock; the file is removed, or read,
    // without it.
    enum class Action { kNone, kRemove, kAdopt } action = Action::kNone;
    {
      platform::MutexLock lock(&mutex_);
      auto found = m_mapSurvey.find(id);
      if (found == m_mapSurvey.end()) continue;
      const CSurvey& survey = *found->second;
      if (!survey.GetTempFile().empty()) continue;  // it has another temp save
      action = survey.GetStatus() == kStatusConfirmed && survey.GetLoaded() == 1 &&
                       survey.GetRetakeSurvey() != 1
                   ? Action::kRemove
                   : Action::kAdopt;
    }
    if (action == Action::kRemove) {
      platform::RemoveFile(path);
      WriteLog(kLogNormal, kTag, "[%s] removed %s: its survey is confirmed", kRoutine,
               path.c_str());
    } else {
      std::string content;
      const bool read = ReadStoreFile(path, 1, &content);
      {
        platform::MutexLock lock(&mutex_);
        auto found = m_mapSurvey.find(id);
        if (found == m_mapSurvey.end() || !found->second->GetTempFile().empty()) continue;
        found->second->SetTempFile(path);
        if (read) found->second->SetTempContent(std::move(content));
        NoteChange();
      }
      WriteLog(kLogNormal, kTag, "[%s] %s was not named by the index; it is now", kRoutine,
               path.c_str());
    }
    ++handled;
  }
  if (handled > 0) WriteContentsDatLocked();
  return handled;
}

int CSvyContents::RemoveStaleAnswerDocuments() {
  platform::MutexLock transaction(&txMutex_);
  const std::string folder = platform::GetDataPath(platform::kPathAnswer);
  if (folder.empty() || !platform::IsDirectory(folder)) return 0;
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code typeError;
    if (it->is_symlink(typeError) || !it->is_regular_file(typeError)) continue;
    names.push_back(it->path().filename().string());
  }
  // (path, the answer document its confirmed survey names) for each document the index does not
  // name; whether that one exists is asked without the records' lock.
  std::vector<std::pair<std::string, std::string>> candidates;
  {
    platform::MutexLock lock(&mutex_);
    std::set<std::string> named;
    for (const auto& [id, survey] : m_mapSurvey)
      named.insert(survey->GetAnswerFile());
    for (const std::string& name : names) {
      const std::string path = platform::GetDataPath(platform::kPathAnswer, name);
      if (path.empty() || named.count(path) || platform::IsWriteLeftover(name)) continue;
      constexpr std::string_view kSuffix = ".dat";
      const std::string id =
          name.ends_with(kSuffix) ? name.substr(0, name.size() - kSuffix.size()) : name;
      auto found = m_mapSurvey.find(id);
      if (found == m_mapSurvey.end()) continue;
      const CSurvey& survey = *found->second;
      if (survey.GetStatus() == kStatusConfirmed && !survey.GetAnswerFile().empty()) {
        candidates.emplace_back(path, survey.GetAnswerFile());
      }
    }
  }
  std::vector<std::string> stale;
  for (const auto& [path, answerFile] : candidates) {
    if (platform::PathExists(answerFile)) stale.push_back(path);
  }
  int removed = 0;
  for (const std::string& path : stale) {
    // Judged again under the survey's send lock, on the index as it is now: a viewer that copies
    // an answer document holds that lock until the index names it.
    std::string name = platform::BaseName(path);
    if (name.ends_with(".dat")) name.resize(name.size() - 4);
    std::unique_ptr<platform::NamedMutexGuard> sendLock =
        TakeSendLock(name, std::chrono::milliseconds(0));
    if (!sendLock || RefreshContentsDatLocked() != 1) continue;
    {
      platform::MutexLock lock(&mutex_);
      auto found = m_mapSurvey.find(name);
      if (found == m_mapSurvey.end() || found->second->GetStatus() != kStatusConfirmed ||
          found->second->GetAnswerFile() == path || found->second->GetAnswerFile().empty()) {
        continue;
      }
    }
    if (platform::RemoveFile(path) != 1) continue;
    WriteLog(kLogNormal, kTag, "[%s] removed %s: its survey is confirmed with another answer",
             "CSvyContents::RemoveStaleAnswerDocuments", path.c_str());
    ++removed;
  }
  return removed;
}

int CSvyContents::WriteXmlTempContent(const std::string& surveyId) {
  platform::MutexLock transaction(&txMutex_);
  return WriteXmlTempContentLocked(surveyId, nullptr);
}

int CSvyContents::WriteXmlTempContent(const std::string& surveyId, std::string content) {
  platform::MutexLock transaction(&txMutex_);
  return WriteXmlTempContentLocked(surveyId, &content);
}

int CSvyContents::WriteXmlTempContentLocked(const std::string& surveyId,
                                            const std::string* content) {
  constexpr char kRoutine[] = "CSvyContents::WriteXmlTempContent";
  WriteLog(kLogNormal, kTag, "[%s] Write Temp Contents Data...", kRoutine);
  std::string path, text;
  {
    platform::MutexLock lock(&mutex_);
    CSurvey* survey = FindLoaded(surveyId);
    if (!survey) return 0;
    if (content) survey->SetTempContent(*content);
    if (survey->GetTempFile().empty()) {
      survey->SetTempFile(platform::GetDataPath(platform::kPathTemp, surveyId + ".dat"));
      NoteChange();
    }
    path = survey->GetTempFile();
    text = survey->GetTempContent();
  }
  // Written without the records' lock. txMutex_, held across the wait for the store mutex and
  // the fsync, keeps a reload of the store's files (which would read the temp file back into
  // the record) from falling between taking the text and writing it.
  const int result = WriteStoreFile(path, 1, text);
  if (!result) WriteLog(kLogNormal, kTag, "[%s] Error Write Temp Contents Data...", kRoutine);
  return result;
}

int CSvyContents::DeleteExpireSurveyDat(std::vector<CSurvey>* expired) {
  constexpr char kTagDelete[] = "CSvyContents::DeleteExpireSurveyDat";
  if (!expired) {
    WriteLog(kLogNormal, kTagDelete, "[Error] pvecSurvey is NULL");
    return 0;
  }
  const int64_t now = GetCorrectedNow();
  // The files go under the records' lock (unlinks: no wait for another process, no fsync), so
  // that a record is never found while its files are half gone, and a read of the index that
  // looks for a source document finds either the record or no file.
  platform::MutexLock lock(&mutex_);
  for (auto it = m_mapSurvey.begin(); it != m_mapSurvey.end();) {
    CSurvey* survey = it->second.get();
    // A survey whose source could not be read has no period to judge: it is kept.
    if (survey->GetLoaded() != 1 || !survey->IsExpireSurveyAt(now)) {
      ++it;
      continue;
    }
    DeleteIfExists(survey->GetSourceFile(), "XmlPathSource");
    DeleteIfExists(survey->GetTempFile(), "XmlPathTemp");
    DeleteIfExists(survey->GetAnswerFile(), "XmlPathAnswer");
    survey->SetSourceFile("");
    survey->SetTempFile("");
    survey->SetAnswerFile("");
    survey->SetLoaded(0);
    survey->SetServerStatus(kServerStatusExpired);
    expired->push_back(*survey);
    WriteLog(kLogNormal, kTagDelete, "[Info] IsExpireSurvey TRUE, Delete SurveyDat (%s)",
             survey->GetSurveyId().c_str());
    removedHere_.insert(it->first);
    it = m_mapSurvey.erase(it);
    NoteChange();
  }
  return 1;
}

int CSvyContents::GetLoadedSurveyIds(std::vector<std::string>* ids) {
  platform::MutexLock lock(&mutex_);
  for (const auto* entry : m_mapSurvey.InOrder()) {
    if (entry->second->GetLoaded() == 1) ids->push_back(entry->first);
  }
  return ids->empty() ? 0 : 1;
}

CSurvey* CSvyContents::FindLoaded(const std::string& surveyId) {
  auto found = m_mapSurvey.find(surveyId);
  return found == m_mapSurvey.end() || found->second->GetLoaded() != 1 ? nullptr
                                                                       : found->second.get();
}

std::optional<CSurvey> CSvyContents::GetSurvey(const std::string& surveyId) {
  platform::MutexLock lock(&mutex_);
  const CSurvey* survey = FindLoaded(surveyId);
  if (!survey) return std::nullopt;
  return *survey;
}

bool CSvyContents::View(const std::string& surveyId,
                        const std::function<void(const CSurvey&)>& look) {
  platform::MutexLock lock(&mutex_);
  const CSurvey* survey = FindLoaded(surveyId);
  if (!survey) return false;
  look(*survey);
  return true;
}

bool CSvyContents::Update(const std::string& surveyId,
                          const std::function<void(CSurvey&)>& change) {
  platform::MutexLock lock(&mutex_);
  CSurvey* survey = FindLoaded(surveyId);
  if (!survey) return false;
  change(*survey);
  NoteChange();
  return true;
}

std::vector<CSurvey> CSvyContents::GetAllSurveys() {
  platform::MutexLock lock(&mutex_);
  std::vector<CSurvey> all;
  all.reserve(m_mapSurvey.size());
  for (const auto& [id, survey] : m_mapSurvey)
    all.push_back(*survey);
  return all;
}

int64_t CSvyContents::GetWriteTime() const {
  platform::MutexLock lock(&mutex_);
  return writeTime_;
}

int CSvyContents::WriteAnswerList() {
  platform::MutexLock transaction(&txMutex_);
  return WriteAnswerListLocked();
}

int CSvyContents::WriteAnswerListLocked() {
  constexpr char kRoutine[] = "CSvyContents::WriteAnswerList";
  std::string answers, retakes;
  uint64_t changesListed = 0;
  {
    platform::MutexLock lock(&mutex_);
    // Nothing changed since the lists were last written: they are the same lists.
    if (listsAt_ == changes_) return 1;
    for (const auto* entry : m_mapSurvey.InOrder()) {
      const CSurvey& survey = *entry->second;
      if (survey.GetLoaded() != 1 || survey.GetStatus() == kStatusNotAnswered) continue;
      answers += entry->first + "|";
      if (survey.GetRetakeSurvey() == 1) retakes += entry->first + "|";
    }
    changesListed = changes_;
  }
  if (listsWritten_ && answers == listsWritten_->first && retakes == listsWritten_->second) {
    platform::MutexLock lock(&mutex_);
    listsAt_ = changesListed;
    return 1;
  }
  // The export settings file has a machine-wide lock and an fsync of its own: written without
  // the records' lock (txMutex_ keeps this process's lists in the order they were taken).
  CIniBase* exportFile = CKRTIni::GetInstance(INI_TYPE_EXPORT);
  bool answersWritten = false, retakesWritten = false;
  exportFile->SetProfileString("ExportInfo", "SurveyAnswer", answers, &answersWritten);
  WriteLog(kLogNormal, kTag, "[%s] Write AnswerList = %s", kRoutine, answers.c_str());
  exportFile->SetProfileString("ExportInfo", "SurveyRetake", retakes, &retakesWritten);
  WriteLog(kLogNormal, kTag, "[%s] Write RetakeList = %s", kRoutine, retakes.c_str());
  if (answersWritten && retakesWritten) {
    listsWritten_.emplace(std::move(answers), std::move(retakes));
    platform::MutexLock lock(&mutex_);
    listsAt_ = changesListed;
  } else {
    listsWritten_.reset();
  }
  return 1;
}

int CSvyContents::LoadXmlSurveySocure(const std::string& xmlText, CSurvey* survey,
                                      SourceSummary* taken) {
  CXmlDoc document;
  if (!document.LoadFromText(xmlText)) {
    WriteLog(kLogNormal, kTag, "[%s] Load Xml Error 1", "CSvyContents::LoadXmlSurveySocure");
    return 0;
  }
  const int loaded = CXmlParser(&document).GetSurveyNodeData("survey", survey, taken);
  survey->SetLoaded(loaded);
  return loaded;
}

namespace {

// The root `survey` attribute `name` of the source document at `path`.
int ReadSourceRootAttribute(CSvyContents* store, const std::string& path, const char* name,
                            const char* routine, const char* what, std::string* value) {
  std::string text;
  if (!store->ReadStoreFile(path, 1, &text)) return 0;
  CXmlDoc document;
  if (!document.LoadFromText(text)) {
    WriteLog(kLogNormal, kTag, "[%s] Load Xml(%s) Error", routine, path.c_str());
    return 0;
  }
  XmlElement* root = document.GetElementByPath("survey");
  if (!root) return 0;
  *value = *document.GetAttribute(root, name);
  WriteLog(kLogDetail, kTag, "[%s] Get Survey %s [%s][%s]", routine, what, path.c_str(),
           value->c_str());
  return 1;
}

}  // namespace

int CSvyContents::ReadSurveyHashFromSourceFile(const std::string& path, std::string* hash) {
  return ReadSourceRootAttribute(this, path, "hash", "CSvyContents::ReadSurveyHashFromSourceFile",
                                 "Hash", hash);
}

int CSvyContents::ReadSurveyMasterIDFromSourceFile(const std::string& path, std::string* masterId) {
  return ReadSourceRootAttribute(this, path, "survey_master_id",
                                 "CSvyContents::ReadSurveyMasterIDFromSourceFile", "Master ID",
                                 masterId);
}
