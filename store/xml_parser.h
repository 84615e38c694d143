// CXmlParser: reads a survey source document into a CSurvey, and the index's elements of
// contents.dat in and out of the store's records.
//
// Every operation returns 0 at once when the parser was given no document.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/source_summary.h"
#include "store/survey.h"
#include "store/xml_doc.h"

// The store's records by survey id, in id order (the order of the index file), with a hash
// table beside the tree so that a lookup by id does not walk it: a large store looks up every
// record twice per read and write of its index.
class SurveyMap {
 public:
  using Tree = std::map<std::string, std::unique_ptr<CSurvey>>;
  using iterator = Tree::iterator;
  using const_iterator = Tree::const_iterator;

  SurveyMap() = default;
  SurveyMap(const SurveyMap&) = delete;
  SurveyMap& operator=(const SurveyMap&) = delete;

  iterator begin() { return tree_.begin(); }
  iterator end() { return tree_.end(); }
  const_iterator begin() const { return tree_.begin(); }
  const_iterator end() const { return tree_.end(); }
  size_t size() const { return tree_.size(); }
  bool empty() const { return tree_.empty(); }

  // Finds `id`, trying `hint` first: a walk over the index file in its own order finds each
  // record right after the previous one, without a lookup.
  iterator find(std::string_view id, iterator hint) {
    return hint != tree_.end() && hint->first == id ? hint : find(id);
  }
  iterator find(std::string_view id) {
    const auto found = byId_.find(id);
    return found == byId_.end() ? tree_.end() : found->second;
  }
  // Inserts unless the id is present; the bool tells which.
  std::pair<iterator, bool> emplace(std::string id, std::unique_ptr<CSurvey> survey) {
    auto [it, inserted] = tree_.emplace(std::move(id), std::move(survey));
    if (inserted) {
      byId_.emplace(it->first, it);
      inOrderValid_ = false;
    }
    return {it, inserted};
  }
  // The first entry whose id comes after `id`.
  iterator upper_bound(const std::string& id) { return tree_.upper_bound(id); }
  iterator erase(iterator it) {
    byId_.erase(it->first);
    inOrderValid_ = false;
    return tree_.erase(it);
  }

  // The entries in id order as one array, for a walk that inserts and removes nothing: it reads
  // the entries one after another instead of climbing the tree from each to the next, which
  // misses the cache at every node of a large store. Made again after an insertion or a removal;
  // valid until the next one.
  const std::vector<Tree::value_type*>& InOrder() const {
    if (!inOrderValid_) {
      inOrder_.clear();
      inOrder_.reserve(tree_.size());
      for (auto& entry : const_cast<Tree&>(tree_))
        inOrder_.push_back(&entry);
      inOrderValid_ = true;
    }
    return inOrder_;
  }

 private:
  Tree tree_;
  mutable std::vector<Tree::value_type*> inOrder_;
  mutable bool inOrderValid_ = false;
  std::unordered_map<std::string_view, iterator> byId_;  // views of the tree's keys
};
// survey_id and server_status of each `survey` element of contents.dat, in document order.
using ServerStatusList = std::vector<std::pair<std::string, int>>;

// What contents.dat keeps of one survey besides its id: the fields a change to the index is
// made of. `masterId` is read when an element carries one but never written.
struct IndexRecord {
  std::string hash;
  int status = 0;
  int serverStatus = 0;
  int sendServerShow = 0;
  int sendServerAnswer = 0;
  std::string sourceFile;
  std::string answerFile;
  std::string tempFile;
  // The id of the submission in flight: given once when the answers are submitted, carried by
  // every send of them, cleared when a new submission starts. "" for none.
  std::string dataUuid;
  bool hasMasterId = false;
  std::string masterId;

  static IndexRecord Of(const CSurvey& survey);
  // Whether the two print as the same element of contents.dat (the master id is read, not
  // written).
  bool SamePrinted(const IndexRecord& other) const;
};
// The records of contents.dat by survey id, in id order (the index's order), in one array: the
// walks over them (the merge, the comparison with the records) read memory in order, and a whole
// index is a few allocations rather than one more per record.
class IndexRecords {
 public:
  using value_type = std::pair<std::string, IndexRecord>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  IndexRecords() = default;
  // From records in any order.
  explicit IndexRecords(std::map<std::string, IndexRecord>&& records);

  iterator begin() { return records_.begin(); }
  iterator end() { return records_.end(); }
  const_iterator begin() const { return records_.begin(); }
  const_iterator end() const { return records_.end(); }
  size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  void clear() { records_.clear(); }
  void reserve(size_t n) { records_.reserve(n); }
  const value_type& back() const { return records_.back(); }
  value_type& back() { return records_.back(); }

  // Adds the record of an id greater than every id here (a walk in id order).
  IndexRecord& Append(std::string id, IndexRecord record = {}) {
    return records_.emplace_back(std::move(id), std::move(record)).second;
  }
  const_iterator find(std::string_view id) const;

 private:
  std::vector<value_type> records_;
};

class CXmlParser {
 public:
  explicit CXmlParser(CXmlDoc* document) : document_(document) {}

  // Fills `survey` from the source document under `rootPath` ("survey"): 1 when filled; 0 when
  // the document, the root or the record is missing, or the document's survey_id is not the
  // record's (compared without regard to case; the record is then left untouched). `taken`, when
  // given, receives what the document set.
  int GetSurveyNodeData(std::string_view rootPath, CSurvey* survey, SourceSummary* taken = nullptr);

  // contents.dat: the `survey` elements under `path` into `map` (a known id updates its record).
  // 1 when at least one record was added. `fileValues`, when given, receives each element's
  // survey_id and server_status as the file holds them.
  int CreateContentsSurveyList(std::string_view path, SurveyMap* map,
                               ServerStatusList* fileValues = nullptr);
  // The store's reference time: `write_time` of the element at `path` when it parses, else now.
  int GetContentsWriteTime(std::string_view path, int64_t* writeTime);
  int SetContentsVersion(XmlElement* root);
  int SetContentsCount(XmlElement* contents, int count);
  int AddContentsSurveyNode(XmlElement* contents, const CSurvey& survey);
  // Takes the server status of each `survey` element under "zdl/contents" into the record of its
  // id, unless the record's own server status changed after `writeTime`.
  int SetUpdateContentsData(SurveyMap* map, int64_t writeTime);
  // The whole index text for `map`, exactly as a document built with SetContentsVersion,
  // SetContentsCount and AddContentsSurveyNode prints, written straight into `out` without the
  // tree (the index of a large store is written often).
  // `written`, when given, receives every record as written, under its key in `map`, in the
  // same walk.
  static void PrintContents(const SurveyMap& map, int64_t writeTime, std::string* out,
                            IndexRecords* written = nullptr);
  // The same text for records that are not the store's own (a rebuilt index).
  static void PrintContents(const IndexRecords& records, int64_t writeTime, std::string* out);

  // contents.dat's text when it is laid out exactly as PrintContents writes it (its elements and
  // attributes in that order, ids ascending, no value holding a character the printer escapes):
  // its records and its write time, as ReadContentsRecords and GetContentsWriteTime give them from
  // the document. One pass over the text and no document: building tinyxml2's tree and walking it
  // is most of what reading a large index costs. False, with `records` emptied, for any other text,
  // which the caller reads as a document.
  static bool ReadPrintedContents(std::string_view text, IndexRecords* records, int64_t* writeTime);

  // Every `survey` element under `path`, a later element of an id updating the earlier one as
  // CreateContentsSurveyList does. 0 without the element at `path`.
  int ReadContentsRecords(std::string_view path, IndexRecords* records);

  // The survey_id and server_status pairs of the `survey` elements under `path`.
  int GetContentsServerStatus(std::string_view path, ServerStatusList* list);

  // The merge of SetUpdateContentsData over pairs already read. A record also keeps its own value
  // when its server status was set after `sequenceMark` (a LastServerStatusSequence value): a
  // change made here after the reference point, however soon after it.
  static void MergeServerStatus(SurveyMap* map, int64_t writeTime, const ServerStatusList& list,
                                uint64_t sequenceMark = UINT64_MAX);

 private:
  CXmlDoc* document_;
};
