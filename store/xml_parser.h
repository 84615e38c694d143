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
#include <utility>
#include <vector>

#include "store/survey.h"
#include "store/xml_doc.h"

using SurveyMap = std::map<std::string, std::unique_ptr<CSurvey>>;
// survey_id and server_status of each `survey` element of contents.dat, in document order.
using ServerStatusList = std::vector<std::pair<std::string, int>>;

class CXmlParser : public CSurvey {
 public:
  explicit CXmlParser(CXmlDoc* document) : document_(document) {}

  // Fills `survey` from the source document under `rootPath` ("survey"): 1 when filled; 0 when
  // the document, the root or the record is missing, or the document's survey_id is not the
  // record's (compared without regard to case; the record is then left untouched).
  int GetSurveyNodeData(std::string_view rootPath, CSurvey* survey);

  // contents.dat: the `survey` elements under `path` into `map` (a known id updates its record).
  // 1 when at least one record was added.
  int CreateContentsSurveyList(std::string_view path, SurveyMap* map);
  // The store's reference time: `write_time` of the element at `path` when it parses, else now.
  int GetContentsWriteTime(std::string_view path, int64_t* writeTime);
  int SetContentsVersion(XmlElement* root);
  int SetContentsCount(XmlElement* contents, int count);
  int AddContentsSurveyNode(XmlElement* contents, const CSurvey& survey);
  // Takes the server status of each `survey` element under "zdl/contents" into the record of its
  // id, unless the record's own server status changed after `writeTime`.
  int SetUpdateContentsData(SurveyMap* map, int64_t writeTime);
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
