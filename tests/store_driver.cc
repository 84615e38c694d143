// Plays, without a display, the store work of one viewer process, for the store's concurrency
// and kill tests: the same code paths the viewer runs when it is asked to show surveys, and when
// its user saves a survey for later or submits it (CUIThread::ConfirmOrTempSaveSurvey, then the
// index written).
//
//   quorell_store_driver index SURVEY_ID...          against QUORELL_PLATFORM_ROOT
//   quorell_store_driver save SURVEY_ID POSTED_FORM
//   quorell_store_driver submit SURVEY_ID POSTED_FORM
//   quorell_store_driver state        one line per survey of the index: "ID STATUS TEMP ANSWER",
//                                     TEMP and ANSWER "temp"/"answer" when the index names an
//                                     existing file, else "-"
//
// Exit status: 0 done (submit: confirmed), 3 submitted but left pending for the check command,
// 1 failed.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/survey_flow.h"
#include "app/svy_type.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "store/svy_contents.h"

int main(int argc, char** argv) {
  InitializeSLog("", platform::GetDataPath(platform::kPathLog));
  if (argc < 2) return 1;
  const std::string_view command = argv[1];
  CSvyContents store;
  if (command == "state") {
    store.ReadContentsDat({});
    for (const CSurvey& survey : store.GetAllSurveys()) {
      std::printf("%s %d %s %s\n", survey.GetSurveyId().c_str(), survey.GetStatus(),
                  platform::IsRegularFile(survey.GetTempFile()) ? "temp" : "-",
                  platform::IsRegularFile(survey.GetAnswerFile()) ? "answer" : "-");
    }
    return 0;
  }
  if (argc < 3) return 1;
  if (command == "index") {
    const std::vector<std::string> ids(argv + 2, argv + argc);
    if (!store.ReadContentsDat(ids)) return 1;
    return store.WriteContentsDat() == 1 ? 0 : 1;
  }
  if ((command != "save" && command != "submit") || argc != 4) return 1;
  const std::string id = argv[2];
  if (!store.ReadContentsDat({id}) || !store.GetSurvey(id)) return 1;
  SurveyDialog dialog;
  dialog.action = command == "submit" ? ACTION_SUBMIT : ACTION_TEMP_SAVE;
  dialog.spec.htmlPath = platform::GetDataPath(platform::kPathHtml, id + ".html");
  dialog.postData = argv[3];
  CUIThread thread(nullptr, nullptr);
  thread.Attach(&store, nullptr, &id, SVY_TYPE_SHOW_USER);
  const bool stored = thread.ConfirmOrTempSaveSurvey(&dialog, &store, id);
  if (store.WriteContentsDat() != 1 || !stored) return 1;
  if (command == "save") return 0;
  const std::optional<CSurvey> survey = store.GetSurvey(id);
  return survey && survey->GetStatus() == kStatusConfirmed ? 0 : 3;
}
