// CSvyContents: the local survey store and its index, contents.dat.
//
// The store keeps one CSurvey per known survey, keyed by survey id, and knows where every file of
// a survey lies (paths by kind from platform/paths.h). All store files are enciphered; every
// write replaces a file whole (temporary file, fsync, rename) under the machine-wide mutex
// "MUTEX_KRTSVYCONTENTSDAT" (1 s), and a writer that cannot take it writes nothing.
//
// Thread safety: the main thread, the pipe thread and the UI threads share one store. Every
// operation runs under the store's lock. Records handed out by FindSurvey are borrowed: they stay
// valid for the store's life (an expired record leaves the index but is kept until the store
// goes), and a caller that changes a record while other threads use the store holds Lock().
#pragma once

#include <cstdint>
#include <mutex>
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
  // Merges the server status that other writers stored since the load, writes contents.dat and
  // the answer and retake lists. 1 when contents.dat was written.
  int WriteContentsDat();
  // Writes a record's temp content to its temp file (named after the id in the temp folder when
  // it has none). 1 on success.
  int WriteXmlTempContent(const std::string& surveyId);
  // Deletes the files of every expired survey, takes it out of the index and hands out a copy.
  int DeleteExpireSurveyDat(std::vector<CSurvey>* expired);
  // Appends the ids of loaded records in index order; 1 when the list is not empty.
  int GetLoadedSurveyIds(std::vector<std::string>* ids);
  // The loaded record of `surveyId`, else null. Borrowed; see the top of this file.
  CSurvey* FindSurvey(const std::string& surveyId);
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

  // The store's lock, for callers that change a borrowed record while other threads use the store.
  std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock(mutex_); }

  // Every record of the index, loaded or not (tools and tests).
  std::vector<const CSurvey*> AllSurveys();
  int64_t GetWriteTime() const { return writeTime_; }
  const std::string& GetContentsPath() const { return contentsPath_; }

 private:
  // What contents.dat held when this store last read or wrote it: a merge against an unchanged
  // file takes the values from here instead of reading, deciphering and parsing it again.
  struct FileSnapshot {
    bool valid = false;
    uint64_t device = 0, inode = 0, size = 0;
    int64_t mtimeNs = 0;
    std::vector<std::pair<std::string, int>> serverStatus;  // survey_id, server_status
  };

  // The machine-wide store mutex, waited for up to 1 s; null (logged) when another writer keeps it.
  static std::unique_ptr<platform::NamedMutexGuard> TakeStoreMutex(const std::string& path);
  // WriteStoreFile for a caller that holds the store mutex; gives the identity of the file written.
  int WriteStoreFileLocked(const std::string& path, int encrypt, std::string_view text,
                           FileSnapshot* written);
  static bool StatIdentity(const std::string& path, FileSnapshot* identity);
  static bool SameFile(const FileSnapshot& a, const FileSnapshot& b);
  void SetStorePaths();
  int LoadContentsDatFile();
  int LoadXmlContentsDat(const std::string& text);
  int CreateNotInContentsDatList(const std::vector<std::string>& ids);
  int LoadSurveyFiles();
  int UpdateContentsData();

  std::recursive_mutex mutex_;
  SurveyMap m_mapSurvey;
  std::vector<std::unique_ptr<CSurvey>> retired_;  // expired records, kept for borrowers
  int64_t writeTime_ = 0;
  std::string contentsPath_;
  std::string tempDirectory_;
  FileSnapshot snapshot_;
  // LastServerStatusSequence() when the index was last read or written: records whose server
  // status was set after it were changed here and keep their value in the merge.
  uint64_t sequenceMark_ = 0;
};
