// The contents converter making the survey page of a survey of 20 to 1,000 questions (four
// examples each, a remark box on every other one, as an answer document saved for later), beside
// its floor: tinyxml2 parsing the same document. A third run adds the page's atomic write.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <tinyxml2.h>

#include <filesystem>
#include <string>

#include "converter/converter.h"
#include "platform/lang_resource.h"
#include "platform/log.h"
#include "platform/ui_language.h"

namespace {

std::string SurveyDocument(int questions) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
      "<survey survey_id=\"3f6c2a91-8d4e-4b7a-9c15-2e7d0b6a4f83\" hash=\"9b2e4f7a\" "
      "survey_master_id=\"sa-2027\">\n"
      "\t<period start=\"2026-12-01 09:00:00.000\" end=\"2027-06-30 18:00:00.000\" "
      "remain=\"3 day(s)\" />\n"
      "\t<show close_btn=\"1\" popup_survey=\"1\" topmost=\"0\" show_score=\"1\" "
      "retake_survey=\"0\" />\n"
      "\t<title>Annual Security Awareness Check 2027</title>\n"
      "\t<description>Short questions on the security rules every employee follows &amp; "
      "keeps.</description>\n"
      "\t<links>\n\t\t<link href=\"https://intranet.example.com/policy\">Policy</link>\n"
      "\t</links>\n\t<question_list>\n";
  for (int i = 1; i <= questions; ++i) {
    const std::string id = std::to_string(i);
    const bool remarks = i % 2 == 0;
    text += "\t\t<question_item question_id=\"" + id + "\" score=\"5\" answer=\"2\"" +
            (remarks ? " remarks_no=\"2\"" : "") + ">\n";
    text +=
        "\t\t\t<question>An e-mail from \"IT Support\" asks you to confirm your password "
        "through a link (case " +
        id + "). What do you do?</question>\n";
    text += "\t\t\t<description>Look at what the message asks for.</description>\n";
    text += "\t\t\t<example no=\"1\" right=\"0\">Click the link &amp; confirm</example>\n";
    text += "\t\t\t<example no=\"2\" right=\"1\">Report it and delete it</example>\n";
    text += "\t\t\t<example no=\"3\" right=\"0\">Forward it to colleagues</example>\n";
    text += "\t\t\t<example no=\"4\" right=\"0\">Reply &lt;and ask&gt; the sender</example>\n";
    if (remarks) text += "\t\t\t<remarks>Reported on Monday</remarks>\n";
    text += "\t\t</question_item>\n";
  }
  return text + "\t</question_list>\n</survey>";
}

const converter::PageTexts& Texts() {
  // No tables: the built-in English texts, as fast to read as any.
  static const converter::PageTexts texts =
      converter::PageTexts::Load(platform::CLangResource("/nonexistent", platform::kLangEnglish));
  return texts;
}

void BM_ContentsToHtml(benchmark::State& state) {
  const std::string document = SurveyDocument(static_cast<int>(state.range(0)));
  std::string html;
  for (auto _ : state) {
    converter::ContentsToHtml(document, 1, Texts(), &html);
    benchmark::DoNotOptimize(html.data());
  }
  state.SetLabel(std::to_string(document.size() / 1024) + " KiB in, " +
                 std::to_string(html.size() / 1024) + " KiB out");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(document.size()));
}

void BM_ContentsToHtmlFloor(benchmark::State& state) {
  const std::string document = SurveyDocument(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    tinyxml2::XMLDocument xml(true, tinyxml2::PRESERVE_WHITESPACE);
    xml.Parse(document.data(), document.size());
    benchmark::DoNotOptimize(xml.RootElement());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(document.size()));
}

// As the viewer calls it: converted and written whole (temporary file, fsync, rename).
void BM_WriteContentsHtml(benchmark::State& state) {
  const std::string document = SurveyDocument(static_cast<int>(state.range(0)));
  std::string folder = "/tmp/quorell-converter-bench-XXXXXX";
  if (!mkdtemp(folder.data())) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  // The library logs each page it writes; so does the benchmark, into its own folder.
  InitializeSLog("", folder + "/log");
  const std::string page = folder + "/S.html";
  for (auto _ : state) {
    converter::WriteContentsHtml(document.data(), static_cast<uint32_t>(document.size()),
                                 page.c_str(), 1);
  }
  ShutdownSLog();
  std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(BM_ContentsToHtml)->Arg(20)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ContentsToHtmlFloor)->Arg(20)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteContentsHtml)->Arg(200)->Unit(benchmark::kMicrosecond);
