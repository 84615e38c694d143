// What a survey's record takes from its source document, and a cache of it per source file.
//
// A pass over every survey that needs only a record's period, window switches and title (the
// check command's) would otherwise read, decipher and parse each source document again: tens of
// megabytes for a large store, against a few for its index. The cache keeps, beside contents.dat,
// what each source document gave the last time it was parsed, with the identity of the file it
// came from (device, inode, size, modification and change times); an entry holds only while the
// file is still that one. Times were made from the document's local calendar values, so the
// whole cache holds only under the local time zone it was made in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_util.h"
#include "store/survey.h"

// The record's fields that a source document sets, each group only when the document has it.
struct SourceSummary {
  std::string documentId;  // the document's survey_id, which the record must match
  bool hasStart = false, hasEnd = false, hasShow = false, hasTitle = false;
  int64_t start = 0, end = 0;
  int closeBtn = 0, topmost = 0, showScore = 0, retakeSurvey = 0, popupSurvey = 1;
  std::string title;

  // Sets the fields the document has; leaves the others as they are.
  void ApplyTo(CSurvey* survey) const;
};

// Which file a path names, and which version of it.
struct SourceFileIdentity {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t mtimeNs = 0, ctimeNs = 0;
  bool operator==(const SourceFileIdentity&) const = default;
};

// The identity of the regular file at `path` itself (a symbolic link is not followed, and is not
// one). False when there is none.
bool ReadSourceFileIdentity(const std::string& path, SourceFileIdentity* identity);

class SourceSummaryCache {
 public:
  // Takes the entries of a cache file's text. False, and the cache left empty, when the text is
  // not one or was made under another local time zone.
  bool Parse(std::string_view text);
  // The text of the entries found or put since Parse: entries for files no longer asked about
  // are left out.
  std::string Print() const;
  // Whether the text to write differs from the one parsed (an entry was put, or one was not
  // asked about).
  bool Changed() const;

  // Opens the folder that holds the source documents: the identity of a file in it is then
  // asked relative to it, which spares the walk of the whole path for each of thousands.
  void OpenFolder(const std::string& folder);
  // The identity of the regular file at `path` (see ReadSourceFileIdentity): as IdentifyAll found
  // it for a file of the cache, else asked now.
  bool Identify(const std::string& path, SourceFileIdentity* identity);
  // Asks the identity of every entry's file at once, for a load that will ask them all. Run
  // beside the load's other work (the index's read), it takes a system call per survey out of
  // the load's path; what it finds is as current as the identity asked a few milliseconds later,
  // since a file can change right after either.
  void IdentifyAll();

  // The summary kept for `path` when the file is still `identity`; null otherwise.
  const SourceSummary* Find(const std::string& path, const SourceFileIdentity& identity);
  // Keeps `summary` for `path` as `identity`. Not kept: a text the cache's file cannot carry, and
  // the summary of a file modified in the last two seconds (see the .cc).
  void Put(const std::string& path, const SourceFileIdentity& identity, SourceSummary summary);

  // The local time zone as the C library takes it (TZ, and the file it reads), as a text: the
  // times of a cache made under another one are not used.
  static std::string LocalZone();

 private:
  struct Entry {
    // The file's name when it lies in the folder (OpenFolder), else its whole path.
    std::string key;
    SourceFileIdentity identity;
    SourceSummary summary;
    bool asked = false;
    // The file's identity as IdentifyAll found it: 1 found, -1 none there, 0 not asked.
    int8_t found = 0;
    SourceFileIdentity current;
  };
  std::string_view KeyOf(const std::string& path) const;
  // The identity of the file `name` in the folder, asked now. `name` ends the text it points into.
  bool IdentityInFolder(const char* name, SourceFileIdentity* identity) const;
  // The entry of `key`, or null. A load asks in the order of the cache (the records' id order,
  // which is that of their file names), so the entry after the last one found is tried first.
  Entry* Lookup(std::string_view key);

  std::vector<Entry> entries_;  // in key order
  std::vector<Entry> added_;    // put since Parse, for keys that entries_ lacks
  size_t next_ = 0;
  std::string folder_;  // with its trailing "/"
  platform::UniqueFd folderFd_;
  size_t asked_ = 0;
  bool put_ = false;
};
