// Reads any text as a survey source document into a survey record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "store/xml_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CXmlDoc document;
  if (!document.LoadFromText(std::string_view(reinterpret_cast<const char*>(data), size))) {
    return 0;
  }
  CSurvey survey;
  // The record takes the document's own id, so the whole reader runs, not only the id check.
  survey.SetSurveyId(
      document.GetAttributeOrDefault(document.GetElementByPath("survey"), "survey_id", ""));
  CXmlParser(&document).GetSurveyNodeData("survey", &survey);
  survey.IsExpireSurveyAt(0);
  return 0;
}
