#include "store/svy_contents.h"

#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "store/xml_doc.h"

namespace {

constexpr char kTag[] = "Quorell";
constexpr char kContentsPath[] = "zdl/contents";

// DeleteFileW's result: 1 when the file was removed.
int DeleteIfExists(const std::string& path, const char* what) {
  if (path.empty() || !platform::PathExists(path)) return -1;
  const int removed = platform::RemoveFile(path) == 1 ? 1 : 0;
  WriteLog(kLogNormal, "CSvyContents::DeleteExpireSurveyDat", "[info] DeleteFileW %s [%s] [%d]",
           what, path.c_str(), removed);
  return removed;
}

}  // namespace

void CSvyContents::SetStorePaths() {
  contentsPath_ = platform::GetDataPath(platform::kPathContents, "contents.dat");
  tempDirectory_ = platform::GetDataPath(platform::kPathTemp);
}

int CSvyContents::ReadContentsDat(std::vector<std::string> ids) {
  std::lock_guard lock(mutex_);
  const int fromIndex = LoadContentsDatFile();
  const int fromSources = CreateNotInContentsDatList(ids);
  WriteLog(kLogNormal, "CSvyContents::ReadContentsDat",
           "[info] ContentsDatList = [%d], NotInContentsDatList = [%d]", fromIndex, fromSources);
  if (fromIndex != 1 && fromSources != 1) return 0;
  return LoadSurveyFiles();
}

int CSvyContents::LoadContentsDatFile() {
  SetStorePaths();
  if (contentsPath_.empty()) return 0;
  if (!platform::PathExists(contentsPath_)) {
    platform::CreateDirectoryTree(platform::GetDataPath(platform::kPathSurvey));
    if (!platform::PathExists(contentsPath_)) WriteContentsDat();
  }
  // The identity before and after the read tells whether the text read is the file's whole
  // content at that identity, which the merge may later rely on.
  FileSnapshot before, after;
  StatIdentity(contentsPath_, &before);
  std::string text;
  if (!ReadStoreFile(contentsPath_, 1, &text)) return 0;
  StatIdentity(contentsPath_, &after);
  if (!LoadXmlContentsDat(text)) {
    WriteLog(kLogNormal, kTag, "[%s] Load Xml Error 2", "CSvyContents::LoadXmlContentsDat");
    snapshot_.valid = false;
    return 0;
  }
  if (!SameFile(before, after))
    snapshot_.valid = false;
  else
    snapshot_ = FileSnapshot{after.valid, after.device,  after.inode,
                             after.size,  after.mtimeNs, std::move(snapshot_.serverStatus)};
  return 1;
}

int CSvyContents::LoadXmlContentsDat(const std::string& text) {
  CXmlDoc document;
  if (!document.LoadFromText(text)) return 0;
  CXmlParser parser(&document);
  parser.GetContentsWriteTime(kContentsPath, &writeTime_);
  snapshot_.serverStatus.clear();
  parser.CreateContentsSurveyList(kContentsPath, &m_mapSurvey, &snapshot_.serverStatus);
  sequenceMark_ = CSurvey::LastServerStatusSequence();
  return 1;
}

int CSvyContents::CreateNotInContentsDatList(const std::vector<std::string>& ids) {
  constexpr char kRoutine[] = "CSvyContents::CreateNotInContentsDatList";
  bool added = false;
  for (const std::string& id : ids) {
    auto found = m_mapSurvey.find(id);
    std::unique_ptr<CSurvey> created;
    CSurvey* survey;
    if (found != m_mapSurvey.end()) {
      WriteLog(kLogNormal, kTag, "[%s] Already exists Survey List = %s, Update Contents Data",
               kRoutine, id.c_str());
      survey = found->second.get();
    } else {
      created = std::make_unique<CSurvey>();
      survey = created.get();
    }
    if (survey->GetSourceFile().empty()) {
      survey->SetSourceFile(platform::GetDataPath(platform::kPathSource, id + ".dat"));
    }
    WriteLog(kLogNormal, kTag, "[%s] GetXmlSourceFilePath = %s", kRoutine,
             survey->GetSourceFile().c_str());
    survey->SetSurveyId(id);
    if (!created) continue;

    if (!platform::PathExists(survey->GetSourceFile())) {
      WriteLog(kLogNormal, kTag, "[%s] Source File Not Exists ...", kRoutine);
      continue;
    }
    std::string value;
    if (ReadSurveyHashFromSourceFile(survey->GetSourceFile(), &value)) survey->SetHash(value);
    if (ReadSurveyMasterIDFromSourceFile(survey->GetSourceFile(), &value)) {
      survey->SetSurveyMasterId(value);
    }
    m_mapSurvey.emplace(id, std::move(created));
    WriteLog(kLogNormal, kTag, "[%s] Create Survey List = %s, Add Contents Data List", kRoutine,
             id.c_str());
    added = true;
  }
  return added ? 1 : 0;
}

int CSvyContents::LoadSurveyFiles() {
  for (auto& [id, survey] : m_mapSurvey) {
    std::string content;
    if (platform::PathExists(survey->GetSourceFile())) {
      if (ReadStoreFile(survey->GetSourceFile(), 1, &content)) {
        survey->SetSourceContent(content);
        LoadXmlSurveySocure(content, survey.get());
      }
    } else {
      survey->SetSourceFile("");
      survey->SetLoaded(0);
    }
    if (platform::PathExists(survey->GetTempFile())) {
      if (ReadStoreFile(survey->GetTempFile(), 1, &content)) survey->SetTempContent(content);
    } else {
      survey->SetTempFile("");
    }
    if (platform::PathExists(survey->GetAnswerFile())) {
      if (ReadStoreFile(survey->GetAnswerFile(), 1, &content)) survey->SetAnswerContent(content);
    } else {
      survey->SetAnswerFile("");
    }
  }
  return 1;
}

int CSvyContents::WriteContentsDat() {
  constexpr char kRoutine[] = "CSvyContents::WriteContentsDat";
  std::lock_guard lock(mutex_);
  WriteLog(kLogNormal, kTag, "[%s] Write Contents Data...", kRoutine);
  if (contentsPath_.empty()) SetStorePaths();
  int result = 0;
  FileSnapshot identity;
  ServerStatusList written;
  // The merge reads the index and the write replaces it under one hold of the store mutex, so
  // another process's write cannot fall between them and be lost.
  if (std::unique_ptr<platform::NamedMutexGuard> guard =
          contentsPath_.empty() ? nullptr : TakeStoreMutex(contentsPath_)) {
    UpdateContentsData();
    std::string text;
    written.reserve(m_mapSurvey.size());
    CXmlParser::PrintContents(m_mapSurvey, CurrentTime(), &text, &written);
    result = WriteStoreFileLocked(contentsPath_, 1, text, &identity);
  }
  if (result) {
    sequenceMark_ = CSurvey::LastServerStatusSequence();
    snapshot_ = std::move(identity);
    snapshot_.serverStatus = std::move(written);
  } else {
    WriteLog(kLogNormal, kTag, "[%s] Error Write Contents Data...", kRoutine);
  }
  WriteAnswerList();
  return result;
}

int CSvyContents::UpdateContentsData() {
  constexpr char kRoutine[] = "CSvyContents::UpdateContentsData";
  // A file that is still the one this store last read or wrote holds the values remembered from
  // then: merge those without reading and parsing it again.
  FileSnapshot current;
  if (snapshot_.valid && StatIdentity(contentsPath_, &current) && SameFile(current, snapshot_)) {
    CXmlParser::MergeServerStatus(&m_mapSurvey, writeTime_, snapshot_.serverStatus, sequenceMark_);
    WriteLog(kLogNormal, kTag, "[%s] Update Contents.dat [%d]", kRoutine, 1);
    return 1;
  }
  std::string text;
  if (!ReadStoreFile(contentsPath_, 1, &text)) return 0;
  CXmlDoc document;
  if (!document.LoadFromText(text)) {
    WriteLog(kLogNormal, kTag, "[%s] Load Xml Error", kRoutine);
    return 0;
  }
  ServerStatusList list;
  const int result = CXmlParser(&document).GetContentsServerStatus(kContentsPath, &list);
  if (result) CXmlParser::MergeServerStatus(&m_mapSurvey, writeTime_, list, sequenceMark_);
  WriteLog(kLogNormal, kTag, "[%s] Update Contents.dat [%d]", kRoutine, result);
  return result;
}

int CSvyContents::WriteXmlTempContent(const std::string& surveyId) {
  constexpr char kRoutine[] = "CSvyContents::WriteXmlTempContent";
  std::lock_guard lock(mutex_);
  WriteLog(kLogNormal, kTag, "[%s] Write Temp Contents Data...", kRoutine);
  CSurvey* survey = FindSurvey(surveyId);
  if (!survey) return 0;
  if (survey->GetTempFile().empty()) {
    survey->SetTempFile(platform::GetDataPath(platform::kPathTemp, surveyId + ".dat"));
  }
  const int result = WriteStoreFile(survey->GetTempFile(), 1, survey->GetTempContent());
  if (!result) WriteLog(kLogNormal, kTag, "[%s] Error Write Temp Contents Data...", kRoutine);
  return result;
}

int CSvyContents::DeleteExpireSurveyDat(std::vector<CSurvey>* expired) {
  constexpr char kTagDelete[] = "CSvyContents::DeleteExpireSurveyDat";
  if (!expired) {
    WriteLog(kLogNormal, kTagDelete, "[Error] pvecSurvey is NULL");
    return 0;
  }
  std::lock_guard lock(mutex_);
  const int64_t now = GetCorrectedNow();
  for (auto it = m_mapSurvey.begin(); it != m_mapSurvey.end();) {
    CSurvey* survey = it->second.get();
    if (!survey->IsExpireSurveyAt(now)) {
      ++it;
      continue;
    }
    DeleteIfExists(survey->GetSourceFile(), "XmlPathSource");
    DeleteIfExists(survey->GetTempFile(), "XmlPathTemp");
    DeleteIfExists(survey->GetAnswerFile(), "XmlPathAnswer");
    survey->SetSourceFile("");
    survey->SetTempFile("");
    survey->SetAnswerFile("");
    survey->SetLoaded(0);
    survey->SetServerStatus(kServerStatusExpired);
    expired->push_back(*survey);
    WriteLog(kLogNormal, kTagDelete, "[Info] IsExpireSurvey TRUE, Delete SurveyDat (%s)",
             survey->GetSurveyId().c_str());
    // Out of the index, but kept alive: a UI thread may still hold the record.
    retired_.push_back(std::move(it->second));
    it = m_mapSurvey.erase(it);
  }
  return 1;
}

int CSvyContents::GetLoadedSurveyIds(std::vector<std::string>* ids) {
  std::lock_guard lock(mutex_);
  for (const auto& [id, survey] : m_mapSurvey) {
    if (survey->GetLoaded() == 1) ids->push_back(id);
  }
  return ids->empty() ? 0 : 1;
}

CSurvey* CSvyContents::FindSurvey(const std::string& surveyId) {
  std::lock_guard lock(mutex_);
  auto found = m_mapSurvey.find(surveyId);
  return found != m_mapSurvey.end() && found->second->GetLoaded() == 1 ? found->second.get()
                                                                       : nullptr;
}

std::vector<const CSurvey*> CSvyContents::AllSurveys() {
  std::lock_guard lock(mutex_);
  std::vector<const CSurvey*> all;
  for (const auto& [id, survey] : m_mapSurvey)
    all.push_back(survey.get());
  return all;
}

int CSvyContents::WriteAnswerList() {
  constexpr char kRoutine[] = "CSvyContents::WriteAnswerList";
  std::lock_guard lock(mutex_);
  std::string answers, retakes;
  for (const auto& [id, survey] : m_mapSurvey) {
    if (survey->GetLoaded() != 1 || survey->GetStatus() == kStatusNotAnswered) continue;
    answers += id + "|";
    if (survey->GetRetakeSurvey() == 1) retakes += id + "|";
  }
  CIniBase* exportFile = CKRTIni::GetInstance(INI_TYPE_EXPORT);
  exportFile->SetProfileString("ExportInfo", "SurveyAnswer", answers, nullptr);
  WriteLog(kLogNormal, kTag, "[%s] Write AnswerList = %s", kRoutine, answers.c_str());
  exportFile->SetProfileString("ExportInfo", "SurveyRetake", retakes, nullptr);
  WriteLog(kLogNormal, kTag, "[%s] Write RetakeList = %s", kRoutine, retakes.c_str());
  return 1;
}

int CSvyContents::LoadXmlSurveySocure(const std::string& xmlText, CSurvey* survey) {
  CXmlDoc document;
  if (!document.LoadFromText(xmlText)) {
    WriteLog(kLogNormal, kTag, "[%s] Load Xml Error 1", "CSvyContents::LoadXmlSurveySocure");
    return 0;
  }
  const int loaded = CXmlParser(&document).GetSurveyNodeData("survey", survey);
  survey->SetLoaded(loaded);
  return loaded;
}

namespace {

// The root `survey` attribute `name` of the source document at `path`.
int ReadSourceRootAttribute(CSvyContents* store, const std::string& path, const char* name,
                            const char* routine, const char* what, std::string* value) {
  std::string text;
  if (!store->ReadStoreFile(path, 1, &text)) return 0;
  CXmlDoc document;
  if (!document.LoadFromText(text)) {
    WriteLog(kLogNormal, kTag, "[%s] Load Xml(%s) Error", routine, path.c_str());
    return 0;
  }
  XmlElement* root = document.GetElementByPath("survey");
  if (!root) return 0;
  *value = *document.GetAttribute(root, name);
  WriteLog(kLogDetail, kTag, "[%s] Get Survey %s [%s][%s]", routine, what, path.c_str(),
           value->c_str());
  return 1;
}

}  // namespace

int CSvyContents::ReadSurveyHashFromSourceFile(const std::string& path, std::string* hash) {
  return ReadSourceRootAttribute(this, path, "hash", "CSvyContents::ReadSurveyHashFromSourceFile",
                                 "Hash", hash);
}

int CSvyContents::ReadSurveyMasterIDFromSourceFile(const std::string& path, std::string* masterId) {
  return ReadSourceRootAttribute(this, path, "survey_master_id",
                                 "CSvyContents::ReadSurveyMasterIDFromSourceFile", "Master ID",
                                 masterId);
}
