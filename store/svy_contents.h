// CSvyContents: the local survey store and its index, contents.dat.
//
// The store keeps one CSurvey per known survey, keyed by survey id, and knows where every file of
// a survey lies (paths by kind from platform/paths.h). All store files are enciphered; every
// write replaces a file whole (temporary file, fsync, rename) under the machine-wide mutex
// "MUTEX_KRTSVYCONTENTSDAT" (1 s), and a writer that cannot take it writes nothing.
//
// Every change to the index is a transaction: under the store mutex the writer reads contents.dat
// as it is now, applies the changes this store made since it last read or wrote it (the records
// it added or removed, and each field it changed), writes the result and takes the other
// processes' changes into its own records. No writer puts back a stale copy of the whole index.
// An index that does not decipher or parse is kept beside (contents.dat.damaged-<time>) and
// rebuilt from the store's files.
//
// Thread safety: the main thread, the pipe thread and the UI threads share one store. Every
// operation runs under the store's lock. Records handed out by FindSurvey are borrowed: they stay
// valid for the store's life (an expired record leaves the index but is kept until the store
// goes), and a caller that changes a record while other threads use the store holds Lock().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/named_mutex.h"
#include "store/xml_parser.h"

class CSvyContents : public CSurvey {
 public:
  CSvyContents() = default;
  ~CSvyContents() override = default;
  CSvyContents(const CSvyContents&) = delete;
  CSvyContents& operator=(const CSvyContents&) = delete;

  // Loads contents.dat (writing an empty one first when there is none), adds records for the
  // source documents of `ids` that the index does not know, then loads every record's files.
  // 1 when anything was loaded.
  int ReadContentsDat(std::vector<std::string> ids);
  // Writes this store's changes into contents.dat as one transaction (see the top of this file),
  // then the answer and retake lists. 1 when contents.dat was written.
  int WriteContentsDat();
  // Reads contents.dat again and takes what other processes changed since into the records
  // (fields changed here keep their values), reloading the temp and answer content of records
  // whose files changed. Writes nothing. 1 when the index was read.
  int RefreshContentsDat();
  // Replaces contents.dat by an index rebuilt from the store's files (source, temp and answer
  // documents), keeping the old file beside it; `keptAs` receives its new path ("" when there
  // was none). 1 on success.
  int RepairContentsDat(std::string* keptAs);
  // Removes the files that interrupted writes left in the store's folders; only files that no
  // writer can still be working on (the store mutex is held meanwhile). The number removed, or -1
  // when the mutex could not be had.
  int RemoveWriteLeftovers();
  // Temp saves that the index does not name: a process died between writing one and naming it
  // (a save for later, a submit), or between confirming a survey and removing its temp file.
  // The first kind is named in the index (its survey indexed when its source is there), the
  // second removed, and the index written. Call with the index read. The number handled.
  int AdoptTempSaves();
  // Answer documents that the index does not name while their survey is confirmed with another
  // one (a confirmation killed after its copy, then confirmed by a check run): removed. The
  // number removed.
  int RemoveStaleAnswerDocuments();
  // Whether the last read of contents.dat found a machine key that opens none of the store's
  // files: the store is then left as it is, and every write of the index is refused.
  bool KeyRefused() const { return keyRefused_; }
  // Writes a record's temp content to its temp file (named after the id in the temp folder when
  // it has none). 1 on success.
  int WriteXmlTempContent(const std::string& surveyId);
  // Deletes the files of every expired survey, takes it out of the index and hands out a copy.
  int DeleteExpireSurveyDat(std::vector<CSurvey>* expired);
  // Appends the ids of loaded records in index order; 1 when the list is not empty.
  int GetLoadedSurveyIds(std::vector<std::string>* ids);
  // The loaded record of `surveyId`, else null. Borrowed; see the top of this file.
  CSurvey* FindSurvey(const std::string& surveyId);
  // A copy of the loaded record of `surveyId`, taken under the store's lock; nullopt when there is
  // none.
  std::optional<CSurvey> GetSurvey(const std::string& surveyId);
  // Runs `change` on the loaded record of `surveyId` under the store's lock. False (nothing run)
  // when there is none. `change` must not call back into the store.
  bool Update(const std::string& surveyId, const std::function<void(CSurvey&)>& change);
  // Writes the ids of submitted or confirmed surveys, and of those among them that may be
  // retaken, into the export settings ("ExportInfo"/"SurveyAnswer", "SurveyRetake").
  int WriteAnswerList();

  // Source documents.
  int LoadXmlSurveySocure(const std::string& xmlText, CSurvey* survey);
  int ReadSurveyHashFromSourceFile(const std::string& path, std::string* hash);
  int ReadSurveyMasterIDFromSourceFile(const std::string& path, std::string* masterId);

  // A store file whole: deciphered (decrypt 1) and trimmed of surrounding white space. 0 when the
  // path is empty, the file is missing or empty, or it does not decipher (logged, naming it).
  int ReadStoreFile(const std::string& path, int decrypt, std::string* out);
  // Replaces a store file (enciphered when encrypt is 1), creating its folder. 0 when the store
  // mutex could not be had within 1 s (nothing written) or a step failed.
  int WriteStoreFile(const std::string& path, int encrypt, std::string_view text);

  // The machine-wide lock of the sends of one survey's answers ("MUTEX_KRTSVYSEND_<id>"), waited
  // for up to `wait`: null when another process keeps it (a send of that survey is in flight).
  static std::unique_ptr<platform::NamedMutexGuard> TakeSendLock(const std::string& surveyId,
                                                                 std::chrono::milliseconds wait);

  // The store's lock, for callers that change a borrowed record while other threads use the store.
  std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock(mutex_); }

  // Every record of the index, loaded or not (tools and tests).
  std::vector<const CSurvey*> AllSurveys();
  int64_t GetWriteTime() const { return writeTime_; }
  const std::string& GetContentsPath() const { return contentsPath_; }

 private:
  // The identity of contents.dat when this store last read or wrote it: while the file keeps it,
  // its records are base_, and a transaction need not read, decipher and parse it again.
  struct FileSnapshot {
    bool valid = false;
    uint64_t device = 0, inode = 0, size = 0;
    int64_t mtimeNs = 0;
  };
  enum class IndexRead { kRead, kMissing, kDamaged, kKeyRefused };

  // The machine-wide store mutex, waited for up to 1 s; null (logged) when another writer keeps it.
  static std::unique_ptr<platform::NamedMutexGuard> TakeStoreMutex(const std::string& path);
  // WriteStoreFile for a caller that holds the store mutex; gives the identity of the file written.
  int WriteStoreFileLocked(const std::string& path, int encrypt, std::string_view text,
                           FileSnapshot* written);
  static bool StatIdentity(const std::string& path, FileSnapshot* identity);
  static bool SameFile(const FileSnapshot& a, const FileSnapshot& b);
  void SetStorePaths();
  int LoadContentsDatFile();
  // contents.dat as it is now into `records`, with the file's identity.
  IndexRead ReadIndexFile(IndexRecords* records, FileSnapshot* identity);
  // True when some store file exists and none of the few tried deciphers.
  bool MachineKeyRefusesStore();
  // The index that the store's files make. Caller holds the store mutex.
  IndexRecords RebuildFromFiles();
  // Moves a damaged contents.dat aside; its new path, "" on failure.
  std::string KeepDamagedIndex();
  // Reads the index under the store mutex, repairing it when it is missing or damaged.
  IndexRead ReadIndexForChange(IndexRecords* records, bool* rebuilt);
  // Takes `file` into the records (see RefreshContentsDat); `rebuilt` when it was made from the
  // files, whose values then give way to every record this store holds. Sets base_. True when a
  // record was added.
  bool MergeIndex(IndexRecords file, bool rebuilt, std::vector<CSurvey*>* filesChanged,
                  bool logEach = false);
  void LoadRecordFiles(CSurvey* survey);
  int CreateNotInContentsDatList(const std::vector<std::string>& ids);
  int LoadSurveyFiles();
  int UpdateContentsData();
  void Retire(SurveyMap::iterator it);

  std::recursive_mutex mutex_;
  SurveyMap m_mapSurvey;
  std::vector<std::unique_ptr<CSurvey>> retired_;  // expired records, kept for borrowers
  int64_t writeTime_ = 0;
  std::string contentsPath_;
  std::string tempDirectory_;
  FileSnapshot snapshot_;
  // contents.dat as this store last read or wrote it: a record's field that differs from it was
  // changed here; a record it lacks was added here.
  IndexRecords base_;
  // Records this store took out of the index (expired) and has not written yet.
  std::set<std::string> removedHere_;
  bool keyRefused_ = false;
};
