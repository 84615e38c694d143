#include "ui/ui_thread.h"

#include "app/svy_type.h"
#include "converter/contents_converter.h"
#include "platform/file_util.h"
#include "platform/library_loader.h"
#include "platform/paths.h"
#include "store/survey.h"
#include "store/svy_answer.h"

bool CUIThread::CreateSurveyHtml(const CSurvey* survey, std::string* htmlPath, int svyType) {
  if (!survey || !htmlPath) return false;
  const int64_t now = GetCorrectedNow();
  const int64_t end = survey->GetEndTime();
  std::string document =
      survey->GetTempFile().empty() ? survey->GetSourceContent() : survey->GetTempContent();

  const std::string fileName = survey->GetSurveyId() + ".html";
  const std::string path = platform::GetDataPath(platform::kPathHtml, fileName);
  // Without the install folder nothing is put in front of the name.
  if (path.size() <= fileName.size()) return false;
  *htmlPath = path;

  const std::string installFolder = platform::GetDataPath(platform::kPathInstall, "");
  std::unique_ptr<platform::LoadedLibrary> library = platform::LoadCheckedLibrary(
      platform::JoinPath(installFolder, kContentsConverterLibrary), installFolder);
  if (!library) return false;

  if (svyType != SVY_TYPE_SHOW_HIST_DETAIL) CSvyAnswer::SetRemainDayToXml(&document, now, end);
  platform::CreateDirectoryTree(platform::DirName(path));
  auto* convert = library->Find<SvyContentsDataToHtmlFunc>(kSvyContentsDataToHtmlSymbol);
  if (!convert) return false;
  return convert(document.data(), static_cast<uint32_t>(document.size()), 0, path.c_str(), 0, 1,
                 svyType) != 0;
}
