// The survey window on a real display: a page that speaks the survey protocol is opened in the
// dialog, answered through its own DOM (the page's real form post runs), and the dialog hands
// back what was posted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "app/survey_flow.h"
#include "platform/file_util.h"
#include "platform/paths.h"
#include "store/survey.h"
#include "store/svy_answer.h"
#include "tests/gui_util.h"
#include "tests/test_util.h"
#include "ui/html_view_dlg.h"
#include "ui/html_view_ex.h"

namespace {

// How long a rendered page may take to post what its test script makes it post; seconds on an
// idle machine, far more under load.
constexpr unsigned kShowDeadlineSeconds = 90;

using std::chrono::milliseconds;

// The protocol as the survey page speaks it: a form that posts into a hidden frame of our
// scheme, with a remark before its answer and the action in "hidden_action".
constexpr char kPage[] = R"(<!DOCTYPE html>
<html lang="ko"><head><meta charset="utf-8"><title>t</title></head>
<body style="font-family: 'Noto Sans CJK KR', sans-serif">
<h1>개인정보 보호 설문</h1>
<form id="f" method="post" action="quorell-post://survey/submit" target="quorell-post-sink"
      accept-charset="UTF-8">
  <input type="hidden" name="hidden_action" id="action" value="">
  <input type="hidden" name="1_remarks" id="r1" value="">
  <fieldset><legend>1. 비밀번호를 정기적으로 바꿉니까?</legend>
    <label><input type="radio" name="1" value="네, 매달">네, 매달</label>
    <label><input type="radio" name="1" value="아니요">아니요</label>
    <textarea id="t1"></textarea>
  </fieldset>
  <a id="link" href="#" onclick="window.external.GoURL('https://intranet.example.com/policy'); return false;">policy</a>
</form>
<iframe name="quorell-post-sink" hidden></iframe>
<script>
function post(value) {
  document.getElementById('r1').value = document.getElementById('t1').value;
  document.getElementById('action').value = value;
  document.getElementById('f').submit();
}
</script>
</body></html>)";

class SurveyDialogGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.Join("survey.html");
    testutil::WriteFile(path_, kPage);
  }
  // Runs `script` in the page of `dialog` once it has loaded.
  static void WhenLoaded(CHtmlViewDlg* dialog, std::string script, milliseconds delay = {}) {
    guitest::After(milliseconds(50), [dialog, script, delay] {
      CHtmlViewEx* view = dialog->GetView();
      if (!view || !view->loaded()) {
        WhenLoaded(dialog, script, delay);
        return;
      }
      guitest::After(delay, [view, script] {
        webkit_web_view_evaluate_javascript(view->webView(), script.c_str(), -1, nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
      });
    });
  }
  testutil::TempDir dir_;
  std::string path_;
};

// The page starts loading before the window is on the screen; the window reports the survey
// shown once, when both the page has loaded and the window has been drawn.
TEST_F(SurveyDialogGuiTest, ThePageIsReportedShownOnceLoadedAndOnTheScreen) {
  CHtmlViewDlg dialog;
  dialog.m_strHtmlPath = path_;
  dialog.m_strTitle = "t";
  int reports = 0;
  bool loadedThen = false, mappedThen = false;
  dialog.m_fnPageShown = [&] {
    ++reports;
    loadedThen = dialog.GetView() && dialog.GetView()->loaded();
    mappedThen = gtk_widget_get_mapped(GTK_WIDGET(dialog.GetWindow()));
  };
  WhenLoaded(&dialog, "post('1');", milliseconds(500));
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_EQ(reports, 1);
  EXPECT_TRUE(loadedThen);
  EXPECT_TRUE(mappedThen);
}

// The window's icon comes at its own size and at twice that, for a taskbar on a display of
// scale 2; neither it nor the caption's buttons bring an SVG renderer into the process.
TEST_F(SurveyDialogGuiTest, IconAtTwoSizesAndNoSvgRenderer) {
  CHtmlViewDlg dialog;
  dialog.m_strHtmlPath = path_;
  dialog.m_strTitle = "t";
  std::vector<std::pair<int, int>> sizes;
  dialog.m_fnPageShown = [&] {
    GList* icons = gtk_window_get_icon_list(dialog.GetWindow());
    for (GList* icon = icons; icon; icon = icon->next) {
      sizes.emplace_back(gdk_pixbuf_get_width(GDK_PIXBUF(icon->data)),
                         gdk_pixbuf_get_height(GDK_PIXBUF(icon->data)));
    }
    g_list_free(icons);
  };
  WhenLoaded(&dialog, "post('1');", milliseconds(500));
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{64, 64}, {128, 128}}));
  EXPECT_EQ(guitest::MappedSvgRenderer(), "");
}

TEST_F(SurveyDialogGuiTest, SubmitHandsBackThePost) {
  CHtmlViewDlg dialog;
  dialog.m_strHtmlPath = path_;
  dialog.m_strTitle = "개인정보 보호 설문";
  dialog.bShowCloseButton = false;
  WhenLoaded(&dialog,
             "document.querySelector('input[value=\"네, 매달\"]').checked = true;"
             "document.getElementById('t1').value = '1+1=2 & more\\nsecond line';"
             "post('1');",
             milliseconds(1500));
  const auto start = std::chrono::steady_clock::now();
  guitest::After(milliseconds(1200), [&] {
    if (dialog.GetView()) {
      std::printf("page loaded %lld ms after the view was made\n",
                  static_cast<long long>(dialog.GetView()->loadTime().count()));
    }
    guitest::Screenshot("survey-dialog-protocol");
  });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(dialog.m_nAction, ACTION_SUBMIT);
  EXPECT_EQ(dialog.m_strPostData,
            "hidden_action=1\n1_remarks=1+1=2 & more second line\n1=네, 매달");
}

TEST_F(SurveyDialogGuiTest, SaveAsksFirstAndIncompleteKeepsThePage) {
  CHtmlViewDlg dialog;
  dialog.m_strHtmlPath = path_;
  dialog.m_strTitle = "save";
  // Incomplete: the notice (type 6) comes up; Return closes it and the page stays. Then a save:
  // the confirmation (type 5) first refused with Escape, then a save confirmed with Return. Each
  // step waits for the box before it and for its end.
  int boxes = 0;
  const auto post = [&dialog](const char* script) {
    webkit_web_view_evaluate_javascript(dialog.GetView()->webView(), script, -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  };
  WhenLoaded(&dialog, "post('2');");
  guitest::WhenBoxOpens([&](GtkWindow* notice) {
    guitest::PressKeys(notice, {"Return"});
    guitest::WhenNoBoxIsOpen([&] {
      post("post('0');");
      guitest::WhenBoxOpens([&](GtkWindow* confirmation) {
        ++boxes;
        guitest::PressKeys(confirmation, {"Escape"});
        guitest::WhenNoBoxIsOpen([&] {
          post("post('0');");
          guitest::WhenBoxOpens([&](GtkWindow* again) {
            ++boxes;
            guitest::PressKeys(again, {"Return"});
          });
        });
      });
    });
  });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_EQ(boxes, 2);
  EXPECT_EQ(dialog.m_nAction, ACTION_TEMP_SAVE);
  EXPECT_NE(dialog.m_strPostData.find("hidden_action=0"), std::string::npos);
}

TEST_F(SurveyDialogGuiTest, CloseRules) {
  {
    // Without a close button only the page ends the window: the close request is ignored.
    CHtmlViewDlg dialog;
    dialog.m_strHtmlPath = path_;
    dialog.bShowCloseButton = false;
    std::atomic<bool> stillOpen = false;
    guitest::After(milliseconds(1500), [&] {
      gtk_window_close(dialog.GetWindow());  // as the window manager's close
    });
    guitest::After(milliseconds(2500), [&] {
      stillOpen = dialog.GetWindow() != nullptr;
      WhenLoaded(&dialog, "post('1');");
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(dialog.m_nAction, ACTION_SUBMIT);
  }
  {
    // The history view closes at once, without asking.
    CHtmlViewDlg dialog;
    dialog.m_strHtmlPath = path_;
    dialog.m_eSvyType = 4;
    guitest::After(milliseconds(1500), [&] { gtk_window_close(dialog.GetWindow()); });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.m_nAction, ACTION_NONE);
  }
  {
    // No page: the dialog ends at once.
    CHtmlViewDlg dialog;
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  }
}

TEST_F(SurveyDialogGuiTest, TwoWindowsFromTwoThreadsAtOnce) {
  std::atomic<int> open = 0;
  std::atomic<int> maxOpen = 0;
  int actions[2] = {-1, -1};
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    threads[i] = std::thread([&, i] {
      CHtmlViewDlg dialog;
      dialog.m_strHtmlPath = path_;
      dialog.m_strTitle = "thread " + std::to_string(i);
      ui::RunOnGtkThread([&] {
        WhenLoaded(&dialog, "post('1');", milliseconds(2000));
        guitest::After(milliseconds(100), [&] { maxOpen = std::max(maxOpen.load(), ++open); });
        return 0;
      });
      dialog.DoModal();
      --open;
      actions[i] = dialog.m_nAction;
    });
  }
  EXPECT_TRUE(guitest::RunLoopUntil([&] { return actions[0] != -1 && actions[1] != -1; },
                                    milliseconds(30000)));
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(maxOpen, 2);
  EXPECT_EQ(actions[0], ACTION_SUBMIT);
  EXPECT_EQ(actions[1], ACTION_SUBMIT);
}

TEST(SurveyDialogSizeTest, SmallScreens) {
  bool small = false;
  EXPECT_EQ(CHtmlViewDlg::DialogHeightFor(1040, &small), 811);
  EXPECT_FALSE(small);
  EXPECT_EQ(CHtmlViewDlg::DialogHeightFor(811, &small), 811);
  EXPECT_TRUE(small);
  EXPECT_EQ(CHtmlViewDlg::DialogHeightFor(740, &small), 740);
  EXPECT_TRUE(small);
}

// The real thing: a sample survey rendered by the installed converter, answered through the
// page's own controls and its Submit button; the posted text scores as the answers given.
// A sample survey's source document.
std::string Sample(const std::string& name) {
  std::string text;
  EXPECT_TRUE(platform::ReadFileToString(std::string(QUORELL_SOURCE_DIR "/samples/surveys/") + name,
                                         &text));
  return text;
}
// A survey record of a source document, as the store hands it to the window.
void FillSurvey(const std::string& text, CSurvey* survey) {
  const size_t idAt = text.find("survey_id=\"") + 11;
  survey->SetSurveyId(text.substr(idAt, text.find('"', idAt) - idAt));
  survey->SetSourceContent(text);
  int64_t end = 0;
  const size_t endAt = text.find("end=\"") + 5;
  ParseSurveyTime(text.substr(endAt, text.find('"', endAt) - endAt), &end);
  survey->SetEndTime(end);
}
class RenderedSurveyGuiTest : public SurveyDialogGuiTest {
 protected:
  void SetUp() override {
    SurveyDialogGuiTest::SetUp();
    const std::string target =
        platform::GetDataPath(platform::kPathInstall, "libquorellcontentsconverter.so");
    platform::CreateDirectoryTree(platform::DirName(target));
    // A new file, never a rewrite of one that may be loaded (a library stays mapped).
    std::filesystem::remove(target);
    std::filesystem::copy_file(QUORELL_CONVERTER_LIBRARY, target);
    chmod(target.c_str(), 0755);
  }
  // Renders a sample and shows it; `script` answers the page once it has loaded. Returns the
  // dialog's action and post, and the time from the start of DoModal to the page's load.
  struct Shown {
    int action = -1;
    std::string post;
    long long loadMs = -1;
  };
  Shown Show(const std::string& sample, const std::string& script, const std::string& shot,
             std::string* document) {
    std::string text = Sample(sample);
    *document = text;
    CSurvey survey;
    FillSurvey(text, &survey);
    CHtmlViewDlg dialog;
    EXPECT_TRUE(CUIThread::CreateSurveyHtml(&survey, &dialog.m_strHtmlPath, 1));
    dialog.m_strTitle = "survey";
    Shown shown;
    const auto start = std::chrono::steady_clock::now();
    // The polls below stop when the dialog has ended: a page that never loads leaves none behind.
    const auto open = std::make_shared<bool>(true);
    guitest::After(milliseconds(20), [&, open] {
      // Poll for the load, then answer after a screenshot.
      struct Poll {
        static void Again(std::shared_ptr<bool> open, CHtmlViewDlg* d, Shown* s,
                          std::chrono::steady_clock::time_point t0, std::string js,
                          std::string name) {
          guitest::After(milliseconds(10), [=] {
            if (!*open) return;
            if (!d->GetView() || !d->GetView()->loaded()) {
              Again(open, d, s, t0, js, name);
              return;
            }
            s->loadMs =
                std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - t0)
                    .count();
            guitest::After(milliseconds(600), [=] {
              if (!*open) return;
              if (!name.empty()) guitest::Screenshot(name);
              webkit_web_view_evaluate_javascript(d->GetView()->webView(), js.c_str(), -1, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr);
            });
          });
        }
      };
      if (*open) Poll::Again(open, &dialog, &shown, start, script, shot);
    });
    // A page that never posts fails the test instead of hanging it.
    struct Deadline {
      CHtmlViewDlg* dialog;
      bool expired = false;
    } deadline{&dialog};
    const guint timer = g_timeout_add_seconds(
        kShowDeadlineSeconds,
        [](gpointer data) -> gboolean {
          auto* d = static_cast<Deadline*>(data);
          d->expired = true;
          d->dialog->EndDialog(IDCANCEL);
          return G_SOURCE_REMOVE;
        },
        &deadline);
    dialog.DoModal();
    *open = false;
    if (!deadline.expired) g_source_remove(timer);
    EXPECT_FALSE(deadline.expired)
        << "the page of " << sample << " ended nothing within " << kShowDeadlineSeconds << " s";
    shown.action = dialog.m_nAction;
    shown.post = dialog.m_strPostData;
    return shown;
  }
};

// Runs `script` in `view` and waits (up to 3 s) for its value as text; "" when it has none.
std::string Evaluate(WebKitWebView* view, const std::string& script) {
  std::string answer;
  bool done = false;
  struct Wait {
    std::string* answer;
    bool* done;
  } wait{&answer, &done};
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
        if (value) {
          gchar* text = jsc_value_to_string(value);
          *w->answer = text;
          g_free(text);
          g_object_unref(value);
        }
        *w->done = true;
      },
      &wait);
  guitest::RunLoopUntil([&done] { return done; }, milliseconds(3000));
  return answer;
}

// Opens the page of `text` for the display `svyType` in the survey window, runs `script` once it
// has loaded, saves a screenshot `shot` (unless empty) and closes the window; returns the
// script's value as text and what the page posted in `*post` (may be null).
std::string RunOnPage(const std::string& text, const std::string& script,
                      const std::string& shot = "", std::string* post = nullptr, int svyType = 1) {
  CSurvey survey;
  FillSurvey(text, &survey);
  CHtmlViewDlg dialog;
  dialog.m_eSvyType = svyType;
  EXPECT_TRUE(CUIThread::CreateSurveyHtml(&survey, &dialog.m_strHtmlPath, svyType));
  dialog.m_strTitle = "survey";
  std::string value;
  guitest::After(milliseconds(20), [&] {
    guitest::RunLoopUntil([&] { return dialog.GetView() && dialog.GetView()->loaded(); });
    value = Evaluate(dialog.GetView()->webView(), script);
    if (!shot.empty()) guitest::Screenshot(shot);
    dialog.EndDialog(IDCANCEL);
  });
  dialog.DoModal();
  if (post) *post = dialog.m_strPostData;
  return value;
}

// Walks the page of `text` with `tabs` real Tab presses in the survey window at its real size;
// after each move of the focus (and the page's own scroll) the page notes a control that lies
// under the bar of buttons or above the top of the view. Returns "reached N; hidden: ...".
std::string WalkFocus(const std::string& text, int tabs) {
  CSurvey survey;
  FillSurvey(text, &survey);
  CHtmlViewDlg dialog;
  EXPECT_TRUE(CUIThread::CreateSurveyHtml(&survey, &dialog.m_strHtmlPath, 1));
  dialog.m_strTitle = "survey";
  // Measured two frames after the focus moved (after the page's own scroll, before the next key
  // 80 ms later), and only while the control still has the focus.
  static constexpr char kRecorder[] =
      "window.focusReached = 0; window.focusHidden = [];"
      "document.addEventListener('focusin', function (event) {"
      "  const control = event.target;"
      "  requestAnimationFrame(function () { requestAnimationFrame(function () {"
      "    if (document.activeElement !== control) return;"
      "    ++window.focusReached;"
      "    const bar = document.querySelector('.actions');"
      "    if (!bar || bar.contains(control)) return;"
      "    const box = (control.closest('label') || control).getBoundingClientRect();"
      "    const limit = bar.getBoundingClientRect().top;"
      "    if (box.bottom > limit + 0.5 || box.top < -0.5)"
      "      window.focusHidden.push((control.name || control.id || control.tagName) + '@' +"
      "                              Math.round(box.top) + '-' + Math.round(box.bottom) +"
      "                              '/' + Math.round(limit));"
      "  }); });"
      "});";
  std::string report;
  guitest::After(milliseconds(20), [&] {
    guitest::RunLoopUntil([&] { return dialog.GetView() && dialog.GetView()->loaded(); });
    WebKitWebView* view = dialog.GetView()->webView();
    webkit_web_view_evaluate_javascript(view, kRecorder, -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
    guitest::PressKeys(dialog.GetWindow(), std::vector<std::string>(tabs, "Tab"));
    // xdotool presses one key each 80 ms; then the last check runs.
    guitest::After(milliseconds(80 * tabs + 1500), [&dialog, &report, view] {
      report = Evaluate(
          view, "'reached ' + window.focusReached + '; hidden: ' + window.focusHidden.join(' ')");
      dialog.EndDialog(IDCANCEL);
    });
  });
  dialog.DoModal();
  return report;
}

TEST_F(RenderedSurveyGuiTest, FocusedControlsStayClearOfTheBar) {
  // Every sample, and a long page whose every tenth question has a remark box.
  std::vector<std::pair<std::string, std::string>> pages;
  for (const char* name :
       {"en-security-awareness.xml", "ko-privacy-protection.xml", "ja-password-policy-retake.xml",
        "zh-remote-work-feedback.xml", "he-information-security.xml"}) {
    pages.emplace_back(name, Sample(name));
  }
  std::string longPage = Sample("zh-remote-work-feedback.xml");
  const size_t listBegin = longPage.find("<question_list>") + 15;
  const size_t listEnd = longPage.find("</question_list>");
  std::string items;
  for (int id = 1; id <= 200; ++id) {
    items += "<question_item question_id=\"" + std::to_string(id) +
             "\" score=\"0\"><question>Question number " + std::to_string(id) +
             "</question><example no=\"1\" right=\"0\">Yes</example>"
             "<example no=\"2\" right=\"0\">No</example>" +
             (id % 10 == 0 ? "<remarks />" : "") + "</question_item>";
  }
  longPage.replace(listBegin, listEnd - listBegin, items);
  pages.emplace_back("200 questions", longPage);

  for (const auto& [name, text] : pages) {
    SCOPED_TRACE(name);
    // Each question is one stop (its radio group) plus its remark box; a few more reach the links
    // and the buttons.
    int stops = 0;
    for (size_t at = 0; (at = text.find("<question_item", at)) != std::string::npos; ++at)
      ++stops;
    for (size_t at = 0; (at = text.find("<remarks", at)) != std::string::npos; ++at)
      ++stops;
    const std::string report = WalkFocus(text, stops + 4);
    std::printf("%s: %s\n", name.c_str(), report.c_str());
    ASSERT_TRUE(report.starts_with("reached ")) << report;
    // A control is measured only while it still has the focus; on a loaded machine a frame can
    // come after the next key, and that control goes unmeasured (never counted as hidden).
    EXPECT_GE(std::stoi(report.substr(8)), stops * 3 / 4) << report;
    EXPECT_NE(report.find("; hidden: "), std::string::npos) << report;
    EXPECT_TRUE(report.ends_with("hidden: ")) << report;
  }
}

TEST_F(RenderedSurveyGuiTest, ASecondClickRightAfterAPostIsRefusedVisibly) {
  // Save, then Submit within the second: the buttons say they take no click, Submit marks
  // nothing and posts nothing; a second later both take clicks again.
  CSurvey survey;
  FillSurvey(Sample("en-security-awareness.xml"), &survey);
  CHtmlViewDlg dialog;
  ASSERT_TRUE(CUIThread::CreateSurveyHtml(&survey, &dialog.m_strHtmlPath, 1));
  dialog.m_strTitle = "survey";
  std::string during, after;
  guitest::After(milliseconds(20), [&] {
    guitest::RunLoopUntil([&] { return dialog.GetView() && dialog.GetView()->loaded(); });
    WebKitWebView* view = dialog.GetView()->webView();
    during = Evaluate(view,
                      "document.getElementById('save-button').click();"
                      "document.getElementById('submit-button').click();"
                      "[document.getElementById('submit-button').getAttribute('aria-disabled'),"
                      " document.getElementById('save-button').getAttribute('aria-disabled'),"
                      " document.querySelectorAll('.unanswered').length].join(' ')");
    // The viewer asks whether to save; no, and the page stays.
    guitest::After(milliseconds(1500), [&, view] {
      GList* windows = gtk_window_list_toplevels();
      for (GList* w = windows; w; w = w->next) {
        if (gtk_window_get_transient_for(GTK_WINDOW(w->data))) {
          guitest::PressKeys(GTK_WINDOW(w->data), {"Escape"});
        }
      }
      g_list_free(windows);
      guitest::After(milliseconds(1500), [&, view] {
        after = Evaluate(view,
                         "String(document.getElementById('submit-button')"
                         ".getAttribute('aria-disabled'))");
        dialog.EndDialog(IDCANCEL);
      });
    });
  });
  dialog.DoModal();
  EXPECT_EQ(during, "true true 0");
  EXPECT_EQ(after, "null");
}

TEST_F(RenderedSurveyGuiTest, ASurveyWithoutQuestionsOffersNoSubmit) {
  std::string text = Sample("en-security-awareness.xml");
  const size_t listBegin = text.find("<question_list>") + 15;
  text.erase(listBegin, text.find("</question_list>") - listBegin);
  std::string post;
  const std::string shown =
      RunOnPage(text,
                "document.getElementById('submit-button').click();"
                "['submit-button', 'save-button', 'progress'].map(function (id) {"
                "  return document.getElementById(id).offsetParent ? 'shown' : 'hidden';"
                "}).join(' ') + ' ' + document.querySelector('.no-questions').textContent",
                "", &post);
  EXPECT_EQ(shown, "hidden shown hidden This survey has no questions.");
  EXPECT_TRUE(post.empty()) << post;
}

TEST_F(RenderedSurveyGuiTest, LongTitleAndLabelFonts) {
  // A title of 2,000 characters keeps the first question near the top and stays whole in its
  // tooltip; the English labels over a Korean survey are set in the Latin face, the survey's
  // text in the Korean one.
  std::string text = Sample("ko-privacy-protection.xml");
  const size_t titleBegin = text.find("<title>") + 7;
  std::string longTitle;
  while (longTitle.size() < 2000)
    longTitle += "개인정보 보호 수칙 점검 ";
  text.replace(titleBegin, text.find("</title>") - titleBegin, longTitle);
  const std::string layout = RunOnPage(
      text,
      "const h1 = document.querySelector('h1');"
      "[document.querySelector('.question').getBoundingClientRect().top < 400,"
      " h1.title.length === h1.textContent.length,"
      " getComputedStyle(document.getElementById('submit-button')).fontFamily.split(',')[0],"
      " getComputedStyle(document.querySelector('.question-text')).fontFamily.split(',')[0]"
      "].join(' | ')",
      "survey-dialog-long-title");
  EXPECT_EQ(layout, "true | true | \"Noto Sans\" | \"Noto Sans CJK KR\"");
}

TEST_F(RenderedSurveyGuiTest, RightToLeftSurveyReadsRightToLeft) {
  // A Hebrew survey in an English window: each text of the survey runs right to left and sits
  // at the right edge of its line; the window's own labels stay left to right.
  const std::string directions = RunOnPage(
      Sample("he-information-security.xml"),
      "(function () {"
      "  function side(selector) {"
      "    const element = document.querySelector(selector);"
      "    const range = document.createRange();"
      "    range.selectNodeContents(element);"
      "    const text = range.getBoundingClientRect();"
      "    const box = element.parentElement.getBoundingClientRect();"
      "    return getComputedStyle(element).direction + (box.right - text.right < 40 ? '>' : "
      "'<');"
      "  }"
      "  return ['h1', '.description', '.question-text', '.choice-text', '.question-number',"
      "          '#submit-button'].map(function (s) {"
      "    return s + ' ' + getComputedStyle(document.querySelector(s)).direction; }).join(', ')"
      "    + ' | ' + side('.description');"
      "})()",
      "survey-dialog-he");
  EXPECT_EQ(directions,
            "h1 rtl, .description rtl, .question-text rtl, .choice-text rtl, .question-number ltr, "
            "#submit-button ltr | rtl>");
}

// Picks example `choice` (1-based) of every question and types a remark where a box is.
std::string AnswerEverything(int choice, const std::string& remark) {
  return "document.querySelectorAll('fieldset').forEach(function (set) {"
         "  var radios = set.querySelectorAll('input[type=radio]');"
         "  if (radios.length >= " +
         std::to_string(choice) + ") radios[" + std::to_string(choice - 1) +
         "].click();"
         "  var box = set.querySelector('textarea');"
         "  if (box) { box.value = '" +
         remark +
         "'; box.dispatchEvent(new Event('input')); }"
         "});"
         "document.getElementById('submit-button').click();";
}

TEST_F(RenderedSurveyGuiTest, KoreanSurveyAnsweredAndScored) {
  std::string document;
  const Shown shown =
      Show("ko-privacy-protection.xml", AnswerEverything(2, ""), "survey-dialog-ko", &document);
  std::printf("open to page loaded: %lld ms\n", shown.loadMs);
  ASSERT_EQ(shown.action, ACTION_SUBMIT) << shown.post;
  EXPECT_TRUE(shown.post.starts_with("hidden_action=1\n")) << shown.post;
  CSvyAnswer answer("S.html", dir_.path(), shown.post, document);
  ASSERT_TRUE(answer.ApplyAnswers());
  // The second example is the right one of questions 1 and 4: 25 points each.
  EXPECT_EQ(answer.GetTotalScore(), 50) << shown.post;
}

// What the user is told before and after: every question is marked as needing an answer, with a
// legend; once submitted, the answers read back with the score out of the most there was, the
// right answers, and each question right or wrong with its points.
TEST_F(RenderedSurveyGuiTest, RequiredMarksAndTheExplainedScore) {
  const std::string marks =
      RunOnPage(Sample("en-security-awareness.xml"),
                "const legend = document.querySelector('.required-legend');"
                "const mark = document.querySelector('.question-text .required-mark');"
                "[legend.textContent, legend.getBoundingClientRect().height > 0,"
                " document.querySelectorAll('.required-mark').length,"
                " getComputedStyle(mark).color,"
                " document.querySelectorAll('input[type=radio]:required').length].join('|')",
                "survey-required-marks");
  EXPECT_EQ(marks, "Questions marked * need an answer.|true|5|rgb(179, 38, 30)|17");

  std::string document;
  // The second example: the right one of questions 1 and 4.
  const Shown shown = Show("en-security-awareness.xml", AnswerEverything(2, ""), "", &document);
  ASSERT_EQ(shown.action, ACTION_SUBMIT) << shown.post;
  CSvyAnswer answer("S.html", dir_.path(), shown.post, document);
  ASSERT_TRUE(answer.ApplyAnswers());
  const std::string explained =
      RunOnPage(answer.GetDocumentText(),
                "[document.querySelector('.score').textContent,"
                " document.querySelector('.right-answers').textContent]"
                ".concat(Array.from(document.querySelectorAll('.result'), function (result) {"
                "  return result.textContent; })).join('|')"
                " + (document.getElementById('q1').scrollIntoView() || '')",
                "survey-history-score", nullptr, 4);
  EXPECT_EQ(explained,
            "Your score: 40 of 100 points|Right answers: 2 of 5|✓ Right 20 of 20 points|"
            "✗ Wrong 0 of 20 points|✗ Wrong 0 of 20 points|✓ Right 20 of 20 points|"
            "✗ Wrong 0 of 20 points");
}

TEST_F(RenderedSurveyGuiTest, RemarksArriveWhole) {
  std::string document;
  const Shown shown =
      Show("zh-remote-work-feedback.xml", AnswerEverything(1, "家里网络 1+1=2 & 很好"),
           "survey-dialog-zh", &document);
  ASSERT_EQ(shown.action, ACTION_SUBMIT) << shown.post;
  EXPECT_NE(shown.post.find("_remarks=家里网络 1+1=2 & 很好\n"), std::string::npos) << shown.post;
}

TEST_F(RenderedSurveyGuiTest, InjectedMarkupDoesNotRun) {
  // Markup that got into the page by some other way than the converter: an inline handler, a
  // javascript: link that is followed, an inline script element. The page's policy lets none of
  // them run; its own script still answers and posts, and the remark says which ran.
  const std::string inject =
      "document.body.insertAdjacentHTML('beforeend',"
      "  '<img src=\"data:image/gif;base64,AAAA\" onerror=\"window.injected = 1\">'"
      "  + '<a id=\"injected-link\" href=\"javascript:window.injected = 2\">x</a>');"
      "document.getElementById('injected-link').click();"
      "var injectedScript = document.createElement('script');"
      "injectedScript.textContent = 'window.injected = 3';"
      "document.body.appendChild(injectedScript);"
      "setTimeout(function () {" +
      AnswerEverything(1, "' + (window.injected ? 'ran ' + window.injected : 'blocked') + '") +
      "}, 700);";
  std::string document;
  const Shown shown = Show("zh-remote-work-feedback.xml", inject, "", &document);
  ASSERT_EQ(shown.action, ACTION_SUBMIT) << shown.post;
  EXPECT_NE(shown.post.find("_remarks=blocked\n"), std::string::npos) << shown.post;
  EXPECT_EQ(shown.post.find("ran "), std::string::npos) << shown.post;
}

TEST_F(RenderedSurveyGuiTest, UnansweredSubmitShowsTheNotice) {
  std::string document;
  // Submit with nothing answered: the notice comes; Return closes it; then save for later,
  // confirmed with Return. Each step waits for the box before it and for its end.
  guitest::WhenBoxOpens([](GtkWindow* notice) {
    guitest::PressKeys(notice, {"Return"});
    guitest::WhenNoBoxIsOpen([] {
      WebKitWebView* view = guitest::FindSurveyWebView();
      ASSERT_NE(view, nullptr);
      // The buttons take no click for a moment after a post: the page clicks once they do.
      webkit_web_view_evaluate_javascript(
          view,
          "(function click() {"
          "  const save = document.getElementById('save-button');"
          "  if (save.getAttribute('aria-disabled')) return setTimeout(click, 50);"
          "  save.click();"
          "})();",
          -1, nullptr, nullptr, nullptr, nullptr, nullptr);
      guitest::WhenBoxOpens(
          [](GtkWindow* confirmation) { guitest::PressKeys(confirmation, {"Return"}); });
    });
  });
  const Shown shown = Show("en-security-awareness.xml",
                           "document.getElementById('submit-button').click();", "", &document);
  EXPECT_EQ(shown.action, ACTION_TEMP_SAVE) << shown.post;
}

}  // namespace
