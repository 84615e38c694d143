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
// Thread safety: the main thread, the pipe thread and the UI threads share one store, and every
// public function may be called from any of them. Records are never lent out: GetSurvey and
// GetAllSurveys hand out copies, and a record is changed only through Update, which runs the
// change under the lock of the records. Two in-process locks guard the store (lock order: the
// first before the second, never the other way):
//   - txMutex_ serialises this process's transactions on the store's files (reading, merging and
//     writing the index, the answer lists, a temp save, repairs). It is held across the wait for
//     the machine-wide store mutex and across the fsync of the file written, so only threads that
//     write the store wait on it; nothing that only reads records takes it.
//   - mutex_ guards the records (m_mapSurvey) and what the index's merge compares them with
//     (base_, removedHere_). It is held only for steps in memory: taking what a write will put
//     in the file, merging a file read back into the records, taking in a record's documents
//     read without it, a record's copy or change (and the expiry sweep's unlinks, which wait for
//     nothing). A change made while the file is being written is not lost: base_ becomes the
//     records as written, so the change still differs from it, and the next transaction writes
//     it. Update's change runs under it: it must be quick and must not call the store.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_util.h"
#include "platform/mutex.h"
#include "platform/named_mutex.h"
#include "platform/thread_annotations.h"
#include "store/source_summary.h"
#include "store/xml_parser.h"

class CSvyContents {
 public:
  CSvyContents() = default;
  ~CSvyContents() = default;
  CSvyContents(const CSvyContents&) = delete;
  CSvyContents& operator=(const CSvyContents&) = delete;

  // Loads contents.dat (writing an empty one first when there is none), adds records for the
  // source documents of `ids` that the index does not know, then loads every record's files.
  // 1 when anything was loaded.
  int ReadContentsDat(std::vector<std::string> ids) EXCLUDES(txMutex_, mutex_);
  // Writes this store's changes into contents.dat as one transaction (see the top of this file),
  // then the answer and retake lists. 1 when contents.dat was written, or when it needed no
  // write: it is still the file this store last read or wrote and the records hold nothing it
  // lacks (a pass that writes after every survey costs nothing for those it did not change).
  // kAlways writes it in any case: a caller that must know the store can take a write before it
  // does something that cannot be undone (sending answers) asks so.
  enum class WriteWhen { kChanged, kAlways };
  int WriteContentsDat(WriteWhen when = WriteWhen::kChanged) EXCLUDES(txMutex_, mutex_);
  // Reads contents.dat again and takes what other processes changed since into the records
  // (fields changed here keep their values), reloading the temp and answer content of records
  // whose files changed. Writes nothing. 1 when the index was read.
  int RefreshContentsDat() EXCLUDES(txMutex_, mutex_);
  // Replaces contents.dat by an index rebuilt from the store's files (source, temp and answer
  // documents), keeping the old file beside it; `keptAs` receives its new path ("" when there
  // was none). 1 on success.
  int RepairContentsDat(std::string* keptAs) EXCLUDES(txMutex_, mutex_);
  // Removes the files that interrupted writes left in the store's folders; only files that no
  // writer can still be working on (the store mutex is held meanwhile). The number removed, or -1
  // when the mutex could not be had.
  int RemoveWriteLeftovers() EXCLUDES(txMutex_, mutex_);
  // Temp saves that the index does not name: a process died between writing one and naming it
  // (a save for later, a submit), or between confirming a survey and removing its temp file.
  // The first kind is named in the index (its survey indexed when its source is there), the
  // second removed, and the index written. Call with the index read. The number handled.
  int AdoptTempSaves() EXCLUDES(txMutex_, mutex_);
  // Answer documents that the index does not name while their survey is confirmed with another
  // one (a confirmation killed after its copy, then confirmed by a check run): removed. The
  // number removed.
  int RemoveStaleAnswerDocuments() EXCLUDES(txMutex_, mutex_);
  // What a load takes from each survey's source document. kWhole keeps the document's text in
  // the record (GetSourceContent), as the survey's window needs it. kSummary keeps only what the
  // document sets in the record (its period, window switches and title), taken from the store's
  // cache of them while the document is unchanged: a pass over every survey that shows none (the
  // check command's) need not read and parse every document again. Set before ReadContentsDat.
  enum class SourceLoad { kWhole, kSummary };
  void SetSourceLoad(SourceLoad how) EXCLUDES(txMutex_);
  // Whether the last read of contents.dat found a machine key that opens none of the store's
  // files: the store is then left as it is, and every write of the index is refused.
  bool KeyRefused() const { return keyRefused_; }
  // Writes a loaded record's temp content to its temp file (named after the id in the temp
  // folder when it has none). 1 on success.
  int WriteXmlTempContent(const std::string& surveyId) EXCLUDES(txMutex_, mutex_);
  // Sets a loaded record's temp content to `content` and writes it as above, in one step: no
  // reload of the store's files (which reads the temp file back into the record) falls between
  // the two. 1 on success; 0 when there is no such loaded record (nothing set) or the write
  // failed (the content stays set, as with Update and the form above).
  int WriteXmlTempContent(const std::string& surveyId, std::string content)
      EXCLUDES(txMutex_, mutex_);
  // Deletes the files of every expired survey, takes it out of the index and hands out a copy.
  int DeleteExpireSurveyDat(std::vector<CSurvey>* expired) EXCLUDES(mutex_);
  // Appends the ids of loaded records in index order; 1 when the list is not empty.
  int GetLoadedSurveyIds(std::vector<std::string>* ids) EXCLUDES(mutex_);
  // A copy of the loaded record of `surveyId`, taken under the records' lock; nullopt when there
  // is none.
  std::optional<CSurvey> GetSurvey(const std::string& surveyId) EXCLUDES(mutex_);
  // Runs `look` on the loaded record of `surveyId` under the records' lock, for a caller that
  // needs a few of its fields and no copy (a pass over every survey). False (nothing run) when
  // there is none. `look` must be quick and must not call the store.
  bool View(const std::string& surveyId, const std::function<void(const CSurvey&)>& look)
      EXCLUDES(mutex_);
  // Runs `change` on the loaded record of `surveyId` under the records' lock. False (nothing run)
  // when there is none. `change` must not call back into the store; it should only change the
  // record (no file or network work: every reader of the store waits for it).
  bool Update(const std::string& surveyId, const std::function<void(CSurvey&)>& change)
      EXCLUDES(mutex_);
  // Copies of every record of the index, loaded or not, in index order (tools and tests).
  std::vector<CSurvey> GetAllSurveys() EXCLUDES(mutex_);
  // Writes the ids of submitted or confirmed surveys, and of those among them that may be
  // retaken, into the export settings ("ExportInfo"/"SurveyAnswer", "SurveyRetake").
  int WriteAnswerList() EXCLUDES(txMutex_, mutex_);

  // Source documents. These read files and keep no state: any thread, no lock.
  // `taken`, when given, receives what the document set in the record.
  int LoadXmlSurveySocure(const std::string& xmlText, CSurvey* survey,
                          SourceSummary* taken = nullptr);
  int ReadSurveyHashFromSourceFile(const std::string& path, std::string* hash);
  int ReadSurveyMasterIDFromSourceFile(const std::string& path, std::string* masterId);

  // A store file whole: deciphered (decrypt 1) and trimmed of surrounding white space. 0 when the
  // path is empty, the file is missing or empty, or it does not decipher (logged, naming it).
  // Keeps no state: any thread, no lock.
  int ReadStoreFile(const std::string& path, int decrypt, std::string* out);
  // Replaces a store file (enciphered when encrypt is 1), creating its folder. 0 when the store
  // mutex could not be had within 1 s (nothing written) or a step failed. Keeps no state; the
  // machine-wide mutex alone orders it with other writers.
  int WriteStoreFile(const std::string& path, int encrypt, std::string_view text);

  // The machine-wide lock of the sends of one survey's answers ("MUTEX_KRTSVYSEND_<id>"), waited
  // for up to `wait`: null when another process keeps it (a send of that survey is in flight).
  static std::unique_ptr<platform::NamedMutexGuard> TakeSendLock(const std::string& surveyId,
                                                                 std::chrono::milliseconds wait);

  int64_t GetWriteTime() const EXCLUDES(mutex_);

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
  // Takes `identity` as the file this store last read or wrote, and holds that file open.
  void SetSnapshot(const FileSnapshot& identity) REQUIRES(txMutex_);
  // Whether contents.dat is still the file of the snapshot, asked of the file held open.
  bool SnapshotStillNamed() REQUIRES(txMutex_);
  static bool SameFile(const FileSnapshot& a, const FileSnapshot& b);
  void SetStorePaths() REQUIRES(txMutex_);
  int LoadContentsDatFile() REQUIRES(txMutex_) EXCLUDES(mutex_);
  // contents.dat as it is now into `records`, with the file's identity.
  IndexRead ReadIndexFile(IndexRecords* records, FileSnapshot* identity) REQUIRES(txMutex_)
      EXCLUDES(mutex_);
  // True when some store file exists and none of the few tried deciphers.
  bool MachineKeyRefusesStore();
  // The index that the store's files make. Caller holds the store mutex.
  IndexRecords RebuildFromFiles();
  // Moves a damaged contents.dat aside; its new path, "" on failure.
  std::string KeepDamagedIndex() REQUIRES(txMutex_);
  // Reads the index under the store mutex, repairing it when it is missing or damaged.
  IndexRead ReadIndexForChange(IndexRecords* records, bool* rebuilt) REQUIRES(txMutex_)
      EXCLUDES(mutex_);
  // Takes `file` into the records (see RefreshContentsDat); `rebuilt` when it was made from the
  // files, whose values then give way to every record this store holds. Sets base_. True when a
  // record was added. `filesChanged` receives the ids of records whose files are new or changed.
  bool MergeIndex(IndexRecords file, bool rebuilt, std::vector<std::string>* filesChanged,
                  bool logEach = false) REQUIRES(mutex_);
  // Whether contents.dat already holds the records: the file is still the one this store last
  // read or wrote, no record was taken out since, and every record's printed fields are those
  // of base_. Compares the records only when something changed since the last time it found
  // them equal, so a write after every survey stays linear.
  bool IndexHoldsRecords() REQUIRES(txMutex_) EXCLUDES(mutex_);
  // Counts a change of the records (or of base_): the next write compares them again.
  void NoteChange() REQUIRES(mutex_) { ++changes_; }
  // The loaded record of `surveyId`, or null (none, or one whose source did not load).
  CSurvey* FindLoaded(const std::string& surveyId) REQUIRES(mutex_);
  // Writes the records into contents.dat; the caller holds the store mutex. The records' lock is
  // held to take the text and let go for the write and its fsync; base_ then becomes the records
  // as written (not as they are after the write: a change made meanwhile stays a change).
  bool WriteIndexLocked() REQUIRES(txMutex_) EXCLUDES(mutex_);
  // Reads the source, temp and answer documents that the record of `id` names into it. The
  // files are read without the records' lock; what was read is taken in only while the record
  // still names the same files. False when there is no such record.
  bool LoadRecordFiles(const std::string& id) REQUIRES(txMutex_) EXCLUDES(mutex_);
  // The same for the records of `only` (every record when null), reading the files of a slice of
  // records at a time and taking them in with one walk over the records. 1, or 0 when one of
  // `only` is not (or no longer) in the index.
  struct RecordFiles;
  int LoadFiles(const std::vector<std::string>* only) REQUIRES(txMutex_) EXCLUDES(mutex_);
  int CreateNotInContentsDatList(const std::vector<std::string>& ids) REQUIRES(txMutex_)
      EXCLUDES(mutex_);
  // `sourceCache`, when valid, gives the cache of a kSummary load (see ReadSourceCache).
  int LoadSurveyFiles(std::future<SourceSummaryCache>* sourceCache) REQUIRES(txMutex_)
      EXCLUDES(mutex_);
  // The cache of the source documents' summaries (kSummary), read at the start of a load and
  // written at its end when it changed. It is read, and its files' identities asked, on a thread
  // of its own while the index is read; it touches nothing of the store's state. The file is
  // written under the store mutex like every store file, but only when the mutex is free at
  // once: a cache not written is only slower.
  SourceSummaryCache ReadSourceCache();
  void SaveSourceCache() REQUIRES(txMutex_);
  // The index read again and merged, for a transaction that holds the store mutex: -1 when it
  // could not be had (nothing may be written), 1 when the records hold the file's changes.
  int UpdateContentsData() REQUIRES(txMutex_) EXCLUDES(mutex_);
  int WriteContentsDatLocked(WriteWhen when = WriteWhen::kChanged) REQUIRES(txMutex_)
      EXCLUDES(mutex_);
  int RefreshContentsDatLocked() REQUIRES(txMutex_) EXCLUDES(mutex_);
  int WriteAnswerListLocked() REQUIRES(txMutex_) EXCLUDES(mutex_);
  int WriteXmlTempContentLocked(const std::string& surveyId, const std::string* content)
      REQUIRES(txMutex_) EXCLUDES(mutex_);

  // Serialises this process's transactions on the store's files, so that they wait for each
  // other here (without a time-out) rather than on the machine-wide mutex, and so that the
  // snapshot of the file and the merge's reference (base_) change together. Held across the
  // wait for the machine-wide store mutex and across the fsync: that is what it is for, and no
  // reader of records waits on it.
  platform::Mutex txMutex_ ACQUIRED_BEFORE(mutex_);
  std::string contentsPath_ GUARDED_BY(txMutex_);
  FileSnapshot snapshot_ GUARDED_BY(txMutex_);
  platform::UniqueFd snapshotFile_ GUARDED_BY(txMutex_);
  std::atomic<bool> keyRefused_ = false;
  SourceLoad sourceLoad_ GUARDED_BY(txMutex_) = SourceLoad::kWhole;
  std::optional<SourceSummaryCache> sourceCache_ GUARDED_BY(txMutex_);

  // The records and what the merge compares them with; held only for steps in memory.
  mutable platform::Mutex mutex_;
  SurveyMap m_mapSurvey GUARDED_BY(mutex_);
  int64_t writeTime_ GUARDED_BY(mutex_) = 0;
  // contents.dat as this store last read or wrote it: a record's field that differs from it was
  // changed here; a record it lacks was added here.
  IndexRecords base_ GUARDED_BY(mutex_);
  // Records this store took out of the index (expired) and has not written yet.
  std::set<std::string> removedHere_ GUARDED_BY(mutex_);
  // Changes of the records so far (NoteChange), the count at which they were last known to be
  // what contents.dat holds, and the count at which the answer lists below were last written.
  uint64_t changes_ GUARDED_BY(mutex_) = 1;
  uint64_t heldAt_ GUARDED_BY(mutex_) = 0;
  uint64_t listsAt_ GUARDED_BY(mutex_) = 0;
  // The answer and retake lists as this store last wrote them into the export settings; none
  // before the first write or after one that failed.
  std::optional<std::pair<std::string, std::string>> listsWritten_ GUARDED_BY(txMutex_);
};
