// quorell_render_pages: writes the survey pages that the accessibility check (tests/axe) opens in
// a browser, made by the contents converter exactly as the viewer makes them. Not installed.
//
//   quorell_render_pages RES_FOLDER SAMPLES_FOLDER OUT_FOLDER
//
// For every SAMPLES_FOLDER/*.xml and each of the four user interface languages (the tables of
// RES_FOLDER/lang) it writes
//   <sample>.<language>.answering.html   the page for answering, with the time left as the viewer
//                                        writes it in (display 1, the agent's surveys)
//   <sample>.<language>.history.html     the read-only view (display 4) of the answer document
//                                        of a submission: some answers right, some wrong, a
//                                        remark wherever the question takes one, and one
//                                        question left unanswered
// and one long page, long-200-questions.en-US.answering.html. The answer document is made from
// a posted text by the store's own CSvyAnswer, as when the user submits.
//
// Exits 0 when every page was written, 1 when a document did not convert or a file could not be
// written, 2 for wrong arguments.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "converter/converter.h"
#include "platform/file_util.h"
#include "platform/lang_resource.h"
#include "platform/ui_language.h"
#include "store/svy_answer.h"
#include "store/xml_doc.h"

namespace {

constexpr int32_t kDisplayAnswering = 1;  // SVY_TYPE_SHOW_AGENT
constexpr int kTextDays = 1608;
constexpr int kDaysLeft = 12;

const int kLanguages[] = {platform::kLangEnglish, platform::kLangKorean, platform::kLangJapanese,
                          platform::kLangChinese};

// What the viewer writes into the period before it converts a survey for answering
// (CSvyAnswer::SetRemainDayToXml), with the time left in the page's language.
std::string WithTimeLeft(const std::string& document, const platform::CLangResource& language) {
  CXmlDoc doc;
  if (!doc.LoadFromText(document)) return document;
  XmlElement* period = doc.GetElementByPath("survey/period");
  if (!period) return document;
  doc.SetAttribute(period, "remain",
                   std::to_string(kDaysLeft) + language.LoadCountedString(kTextDays, kDaysLeft));
  std::string out;
  return doc.ToString(&out) ? out : document;
}

// The text a page posts at Submit for a user who chose the right example of every other
// question and a wrong one of the rest, typed a remark wherever the question takes one, and left
// one question of a survey of three or more unanswered. Fields in the page's order: the remark
// before the answer it goes with.
std::string PostedAnswers(const std::string& document) {
  CXmlDoc doc;
  std::string posted = "hidden_action=2\n";
  if (!doc.LoadFromText(document)) return posted;
  std::vector<XmlElement*> items;
  for (XmlElement* item =
           doc.FirstChildElement(doc.GetElementByPath("survey/question_list"), "question_item");
       item; item = doc.NextSiblingElement(item, "question_item")) {
    items.push_back(item);
  }
  // The question left unanswered: the last one without a remark box, so that every remark box
  // holds a remark.
  size_t unanswered = items.size();
  if (items.size() >= 3) {
    unanswered = items.size() - 1;
    for (size_t i = items.size(); i-- > 0;) {
      if (!doc.FirstChildElement(items[i], "remarks")) {
        unanswered = i;
        break;
      }
    }
  }
  for (size_t i = 0; i < items.size(); ++i) {
    if (i == unanswered) continue;
    XmlElement* item = items[i];
    const std::string id = *doc.GetAttribute(item, "question_id");
    const bool takesRemark = doc.FirstChildElement(item, "remarks") != nullptr;
    const std::string remark = "Checked with the help desk on " + std::to_string(10 + i) + " May.";
    std::vector<std::pair<std::string, bool>> examples;  // text, right
    for (XmlElement* example = doc.FirstChildElement(item, "example"); example;
         example = doc.NextSiblingElement(example, "example")) {
      examples.emplace_back(*doc.GetText(example), *doc.GetAttribute(example, "right") == "1");
    }
    if (examples.empty()) {
      if (takesRemark) posted += id + "_remarksOnly=" + remark + "\n";
      continue;
    }
    const bool wantRight = i % 2 == 0;
    auto chosen = std::find_if(examples.begin(), examples.end(),
                               [&](const auto& example) { return example.second == wantRight; });
    if (chosen == examples.end())
      chosen = examples.begin() + static_cast<long>(i % examples.size());
    if (takesRemark) posted += id + "_remarks=" + remark + "\n";
    posted += id + "=" + chosen->first + "\n";
  }
  return posted;
}

// The answer document of a submission of `document`, as the store keeps it.
bool AnswerDocument(const std::string& document, std::string* answer) {
  CSvyAnswer svyAnswer("/opt/tarvik/krt-agent/data/survey/contents/temp/html/page.html",
                       "/opt/tarvik/krt-agent/data/survey/contents/answer", PostedAnswers(document),
                       document);
  if (!svyAnswer.ApplyAnswers()) return false;
  *answer = svyAnswer.GetDocumentText();
  return true;
}

bool WritePage(const std::string& document, int32_t display, const converter::PageTexts& texts,
               const std::string& path) {
  std::string html;
  std::string error;
  if (!converter::ContentsToHtml(document, display, texts, &html, &error)) {
    std::fprintf(stderr, "%s: did not convert: %s\n", path.c_str(), error.c_str());
    return false;
  }
  if (!platform::WriteFileAtomic(path, html, 0644)) {
    std::fprintf(stderr, "%s: could not be written\n", path.c_str());
    return false;
  }
  return true;
}

// A survey of 200 questions, each with two examples and a remark box.
std::string LongSurvey() {
  std::string document =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<survey survey_id=\"long-200\">\n"
      "<period start=\"2026-12-01 09:00:00.000\" end=\"2027-06-30 18:00:00.000\" />\n"
      "<show close_btn=\"1\" show_score=\"1\" />\n<title>Two hundred questions</title>\n"
      "<question_list>\n";
  for (int i = 1; i <= 200; ++i) {
    const std::string id = std::to_string(i);
    document += "<question_item question_id=\"" + id + "\" score=\"1\"><question>Question " + id +
                "</question><example no=\"1\" right=\"1\">Yes</example><example no=\"2\" " +
                "right=\"0\">No</example><remarks /></question_item>\n";
  }
  return document + "</question_list>\n</survey>";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s RES_FOLDER SAMPLES_FOLDER OUT_FOLDER\n", argv[0]);
    return 2;
  }
  const std::string resFolder = argv[1];
  const std::filesystem::path samples = argv[2];
  const std::filesystem::path out = argv[3];
  std::error_code error;
  std::filesystem::create_directories(out, error);

  std::vector<std::filesystem::path> documents;
  for (const auto& entry : std::filesystem::directory_iterator(samples, error)) {
    if (entry.path().extension() == ".xml") documents.push_back(entry.path());
  }
  std::sort(documents.begin(), documents.end());
  if (documents.empty()) {
    std::fprintf(stderr, "no survey documents in %s\n", samples.c_str());
    return 1;
  }

  int written = 0;
  bool ok = true;
  for (int languageId : kLanguages) {
    const platform::CLangResource language(resFolder, languageId);
    const converter::PageTexts texts = converter::PageTexts::Load(language);
    const std::string tag = platform::LanguageTag(languageId);
    for (const std::filesystem::path& sample : documents) {
      std::string source;
      if (!platform::ReadFileToString(sample.string(), &source)) {
        std::fprintf(stderr, "%s: cannot be read\n", sample.c_str());
        ok = false;
        continue;
      }
      const std::string base = (out / sample.stem()).string() + "." + tag;
      std::string answer;
      if (!AnswerDocument(source, &answer)) {
        std::fprintf(stderr, "%s: no answer document\n", sample.c_str());
        ok = false;
        continue;
      }
      for (const auto& [document, display, name] :
           {std::tuple{WithTimeLeft(source, language), kDisplayAnswering, ".answering.html"},
            std::tuple{answer, converter::kSvyTypeHistoryDetail, ".history.html"}}) {
        if (WritePage(document, display, texts, base + name))
          ++written;
        else
          ok = false;
      }
    }
    if (languageId == platform::kLangEnglish) {
      if (WritePage(WithTimeLeft(LongSurvey(), language), kDisplayAnswering, texts,
                    (out / "long-200-questions.en-US.answering.html").string()))
        ++written;
      else
        ok = false;
    }
  }
  std::printf("%d pages written to %s\n", written, out.c_str());
  return ok ? 0 : 1;
}
