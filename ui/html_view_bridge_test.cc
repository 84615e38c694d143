// The page protocol without a browser: decoding of posted bodies, the markers, and what each
// does to the dialog.
#include "ui/html_view_bridge.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/test_util.h"
#include "ui/html_view_dlg.h"
#include "ui/svy_dialog_frame.h"

namespace {

// Covers the separator, space and escape rules, the folding of line breaks in a remark, and the
// replacement of bytes that are not UTF-8; an empty body yields empty text.
TEST(PostDecodingTest, DecodesAsTheBrowserEncodes) {
  struct Case {
    const char* body;
    const char* text;
  };
  const Case cases[] = {
      {"1=Yes&hidden_action=1", "1=Yes\nhidden_action=1"},
      {"1=very+good", "1=very good"},
      {"1_remarks=1%2B1%3D2", "1_remarks=1+1=2"},                // a typed "+" stays "+"
      {"1_remarks=salt+%26+pepper", "1_remarks=salt & pepper"},  // a typed "&" stays in it
      {"1=%EB%84%A4", "1=네"},                                   // Korean, UTF-8
      {"1=%e3%81%af%E3%81%84", "1=はい"},                        // either case of hex digits
      {"1=100%&2=%4&3=%zz&4=%", "1=100%\n2=%4\n3=%zz\n4=%"},     // escapes that are not
      {"1_remarks=line+one%0D%0Aline+two%0Athree", "1_remarks=line one line two three"},
      {"1=%FF%C3", "1=\xEF\xBF\xBD\xEF\xBF\xBD"},  // not UTF-8
      {"", ""},
  };
  // The body is streamed after a mismatch, so the report names the failing case.
  for (const Case& c : cases)
    EXPECT_EQ(DecodePostBody(c.body), c.text) << c.body;
}

TEST(PostDecodingTest, MarkersInTheirOrder) {
  EXPECT_EQ(FindPostMarker("1=a\nhidden_action=0"), PostMarker::kTempSave);
  EXPECT_EQ(FindPostMarker("hidden_action=1\nhidden_action=0"), PostMarker::kTempSave);
  EXPECT_EQ(FindPostMarker("hidden_action=10"), PostMarker::kSubmit) << "found as a substring";
  EXPECT_EQ(FindPostMarker("hidden_action=2"), PostMarker::kIncomplete);
  // A digit outside 0 to 2 matches no marker.
  EXPECT_EQ(FindPostMarker("hidden_action=3\n1=a"), PostMarker::kNone);
  // A remark that holds a marker's text is an answer, not the page's action.
  EXPECT_EQ(FindPostMarker("hidden_action=1\n1_remarks=see hidden_action=0"), PostMarker::kSubmit);
  // The marker text stands inside the field, not at its start, so it is not found.
  EXPECT_EQ(FindPostMarker("1_remarks=hidden_action=2"), PostMarker::kNone);
}

// A view whose message boxes answer from a script.
class FakeView : public CHtmlViewBridge {
 public:
  // Message types in the order ShowMessage was asked for them.
  std::vector<int> shown;
  // What every message box returns; a case may set IDCANCEL.
  int answer = IDOK;
  std::vector<std::string> opened;

 protected:
  int ShowMessage(int type) override {
    shown.push_back(type);
    return answer;
  }
  bool OpenAddress(const std::string& address, uint32_t* errorCode) override {
    // Records the address instead of starting a process and reports success with error 0, which
    // the log check in OpensOnlyWebAddresses relies on.
    opened.push_back(address);
    *errorCode = 0;
    return true;
  }
};

// Holds the members that Attach points at; closes counts the requests to close.
struct Dialog {
  std::string postData;
  int action = ACTION_NONE;
  int closes = 0;
  void Attach(FakeView* view) {
    view->Attach(&postData, &action, [this] { ++closes; });
  }
};

TEST(HtmlViewBridgeTest, WhatEachPostDoes) {
  struct Case {
    const char* body;
    int answer;  // of the message box
    bool proceeds;
    int action;
    int closes;
    std::vector<int> shown;
  };
  // The fourth case has both markers and shows that only the save is acted upon. The last has no
  // marker, so the page proceeds without a close.
  const Case cases[] = {
      {"1=a&hidden_action=1", IDOK, true, ACTION_SUBMIT, 1, {}},
      {"1=a&hidden_action=0", IDOK, true, ACTION_TEMP_SAVE, 1, {5}},
      {"1=a&hidden_action=0", IDCANCEL, false, ACTION_NONE, 0, {5}},
      {"hidden_action=0&hidden_action=1", IDOK, true, ACTION_TEMP_SAVE, 1, {5}},
      {"1=a&hidden_action=2", IDOK, false, ACTION_NONE, 0, {6}},
      {"1=a", IDOK, true, ACTION_NONE, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    FakeView view;
    view.answer = c.answer;
    Dialog dialog;
    dialog.Attach(&view);
    // This first navigation carries a submit marker, yet it must not be acted upon, because the
    // bridge skips its first call.
    EXPECT_TRUE(view.OnBeforeNavigate2("hidden_action=1")) << "the page's own load";
    EXPECT_EQ(dialog.closes, 0);
    EXPECT_EQ(dialog.postData, "") << "never looked at";
    EXPECT_EQ(view.OnBeforeNavigate2(c.body), c.proceeds);
    EXPECT_EQ(dialog.action, c.action);
    EXPECT_EQ(dialog.closes, c.closes);
    EXPECT_EQ(view.shown, c.shown);
    // This also holds where the page stays, since the text is stored before the marker decides.
    EXPECT_EQ(dialog.postData, DecodePostBody(c.body)) << "the last post is kept";
  }
}

TEST(HtmlViewBridgeTest, OpensOnlyWebAddresses) {
  testutil::LogCapture log;
  FakeView view;
  // Besides the two accepted addresses, the list holds an empty address, a file address, a bare
  // path, a script address and an upper-case scheme; none of these may reach OpenAddress.
  for (const char* address :
       {"https://intranet.example.com/policy", "http://example.com/", "", "file:///etc/passwd",
        "/usr/bin/xterm", "javascript:alert(1)", "HTTPS://example.com"}) {
    view.GoURL(address);
  }
  EXPECT_EQ(view.opened, (std::vector<std::string>{"https://intranet.example.com/policy",
                                                   "http://example.com/"}));
  // The expected log line is built from FakeView's return value and its error code of 0.
  EXPECT_NE(log.Text().find("processhelper execute (https://intranet.example.com/policy) [run: 1]"
                            "[err: 0]"),
            std::string::npos);
}

}  // namespace

namespace {

// A program without a display (the check command) never blocks on a window.
TEST(DialogWithoutGtkTest, DoModalFailsAtOnce) {
  CHtmlViewDlg dialog;
  dialog.m_strHtmlPath = "/nowhere.html";
  // -1 is the result expected when the window cannot open, and the action must stay ACTION_NONE
  // since no page posted.
  EXPECT_EQ(dialog.DoModal(), -1);
  EXPECT_EQ(dialog.m_nAction, ACTION_NONE);
}

}  // namespace
