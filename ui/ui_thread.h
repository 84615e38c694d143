// CUIThread: the thread that shows surveys one after another.
//
// CreateSurveyHtml renders a survey to its page just before it is shown, so the page carries the
// latest saved answers and the time left at that moment: the answers saved for later when there
// are some, else the source document, through the contents converter library that the agent
// installs (loaded, checked, for each call and unloaded after it), into
// data/survey/contents/temp/html/<survey id>.html.
#pragma once

#include <string>

class CSurvey;

class CUIThread {
 public:
  // Renders `survey` for a display of `svyType`. `htmlPath` receives the page's path before the
  // converter runs. True only when the converter wrote the page. Logs nothing: the caller logs
  // the failure and skips the survey.
  static bool CreateSurveyHtml(const CSurvey* survey, std::string* htmlPath, int svyType);
};
