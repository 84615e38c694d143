// The message box on a real display, driven by key presses as a user would.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "app/survey_flow.h"
#include "platform/lang_resource.h"
#include "platform/ui_language.h"
#include "tests/gui_util.h"
#include "ui/message_box_ex.h"
#include "ui/theme_helper.h"

namespace {

using std::chrono::milliseconds;

struct Outcome {
  int modal = -1;
  int button = -1;
  std::string message;
  std::string score;
  std::string rightAnswers;
  int width = 0;  // of the box on the screen
  int height = 0;
  std::vector<std::string> lines;  // of the message, as the box wrapped it
};

// What a box shows besides its type.
struct Content {
  int number = 3;
  int score = 85;
  int maximum = 100;
  int right = 4;
  int scored = 5;
  std::string list = "• Security awareness (3)\n• Privacy (12)";
  int lines = 2;
};

// Shows a box of `type` and presses `keys` once it is up; takes a screenshot first when `shot`
// names one.
Outcome Drive(int type, const std::vector<std::string>& keys, const std::string& shot = "",
              const Content& content = {}) {
  CMessageBoxEx box;
  box.SetMessage(type, content.number, content.list);
  box.SetScore(content.score);
  box.SetScoreOutOf(content.maximum, content.right, content.scored);
  box.SetLineCount(content.lines);
  Outcome outcome;
  // A shot waits until a box that grew for its text has been drawn again.
  guitest::After(milliseconds(shot.empty() ? 400 : 1500), [&] {
    if (!shot.empty()) guitest::Screenshot(shot);
    outcome.width = gtk_widget_get_allocated_width(GTK_WIDGET(box.GetWindow()));
    outcome.height = gtk_widget_get_allocated_height(GTK_WIDGET(box.GetWindow()));
    outcome.lines = box.GetMessageLines();
    guitest::PressKeys(box.GetWindow(), keys);
  });
  outcome.modal = box.DoModal();
  outcome.button = box.GetButtonResult();
  outcome.message = box.GetMessageText();
  outcome.score = box.GetScoreText();
  outcome.rightAnswers = box.GetRightAnswersText();
  return outcome;
}

TEST(MessageBoxGuiTest, KeysGiveTheButtonsResults) {
  struct Case {
    int type;
    std::vector<std::string> keys;
    int modal;
    int button;
  };
  const Case cases[] = {
      {2, {"Return"}, IDOK, 0},             // OK has the focus
      {2, {"Tab", "Return"}, IDCANCEL, 0},  // Cancel
      {2, {"Escape"}, IDCANCEL, 0},
      {8, {"Return"}, IDOK, 1},        // Retake
      {9, {"Tab", "space"}, IDOK, 2},  // Done
      {10, {"Escape"}, IDCANCEL, 0},
      {1, {"Return"}, IDOK, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << ", " << c.keys.size() << " key(s)");
    const Outcome outcome = Drive(c.type, c.keys);
    EXPECT_EQ(outcome.modal, c.modal);
    EXPECT_EQ(outcome.button, c.button);
  }
}

TEST(MessageBoxGuiTest, Screenshots) {
  EXPECT_EQ(Drive(9, {"Return"}, "message-box-type9").button, 1);
  EXPECT_EQ(Drive(3, {"Return"}, "message-box-type3").modal, IDOK);
}

// True when a widget below `widget` has the tooltip (accessible name) `name`.
bool HasWidgetNamed(GtkWidget* widget, const char* name) {
  gchar* tooltip = gtk_widget_get_tooltip_text(widget);
  const bool found = tooltip && std::string(tooltip) == name;
  g_free(tooltip);
  if (found || !GTK_IS_CONTAINER(widget)) return found;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  bool below = false;
  for (GList* child = children; child && !below; child = child->next) {
    below = HasWidgetNamed(GTK_WIDGET(child->data), name);
  }
  g_list_free(children);
  return below;
}

TEST(MessageBoxGuiTest, CaptionHasCloseOnlyAndTheFocusShows) {
  for (int type : {2, 8, 9}) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    CMessageBoxEx box;
    box.SetMessage(type, 3, "");
    box.SetScore(85);
    guitest::After(milliseconds(400), [&] {
      GtkWindow* window = box.GetWindow();
      EXPECT_TRUE(HasWidgetNamed(GTK_WIDGET(window), "Close"));
      EXPECT_FALSE(HasWidgetNamed(GTK_WIDGET(window), "Maximize"));
      EXPECT_FALSE(HasWidgetNamed(GTK_WIDGET(window), "Minimize"));
      // The button that Enter answers shows its focus ring before any key is pressed.
      GtkWidget* focus = gtk_window_get_focus(window);
      ASSERT_TRUE(focus && GTK_IS_BUTTON(focus));
      EXPECT_TRUE(gtk_widget_has_visible_focus(focus));
      EXPECT_TRUE(gtk_style_context_get_state(gtk_widget_get_style_context(focus)) &
                  GTK_STATE_FLAG_FOCUSED);
      guitest::PressKeys(window, {"Escape"});
    });
    box.DoModal();
  }
}

// The boxes whose texts depend on numbers and lists, in the language of this run
// (QUORELL_GUI_LANGUAGE), shot as message-box-<language>-<box>.png: the result with its score,
// the offer of one more survey, the list of surveys whose answer period has ended (a long title
// cut), and the period that ended at submission.
TEST(MessageBoxGuiTest, CountedAndListedTextsInTheUsersLanguage) {
  const int language = platform::CLangResource::Instance().languageId();
  const std::string tag = platform::LanguageTag(language);
  const std::map<std::string, std::pair<std::string, std::string>> titles = {
      {"en-US", {"Annual Security Awareness Check 2027", "Privacy"}},
      {"ko-KR", {"2027년 개인정보 보호 수칙 점검", "보안 교육"}},
      {"ja-JP", {"パスワード管理ルール理解度チェック", "情報セキュリティ"}},
      {"zh-CN", {"远程办公信息安全问卷（2027 年第一季度）", "信息安全培训"}},
  };
  const auto& [longTitle, shortTitle] = titles.at(tag);
  Content expired;
  const int limit = CThemeHelper::Instance().GetTitleLimit();
  expired.list = CUIThread::ExpiredListLine(longTitle, 2, limit) + "\n" +
                 CUIThread::ExpiredListLine(shortTitle, 1, limit) + "\n";
  Content one;
  one.number = 1;
  one.score = 1;
  one.maximum = 1;
  one.right = 1;
  one.scored = 1;
  Content unscored;  // a survey that marks no right answer
  unscored.scored = 0;
  Content oneUnscored = unscored;
  oneUnscored.score = 1;

  const Outcome result = Drive(7, {"Return"}, "message-box-" + tag + "-result");
  const Outcome offer = Drive(2, {"Return"}, "message-box-" + tag + "-offer", one);
  const Outcome list = Drive(3, {"Return"}, "message-box-" + tag + "-expired", expired);
  const Outcome ended = Drive(4, {"Return"}, "message-box-" + tag + "-ended");
  const Outcome single = Drive(7, {"Return"}, "", one);
  const Outcome total = Drive(9, {"Escape"}, "", unscored);
  const Outcome singleTotal = Drive(7, {"Return"}, "", oneUnscored);

  EXPECT_NE(list.message.find("\u2026"), std::string::npos) << "the long title is cut";
  EXPECT_EQ(list.message.find("..."), std::string::npos);
  // The heading above the list speaks of no one survey; the box of one survey says more.
  EXPECT_NE(ended.message, list.message.substr(0, list.message.find('\n')));
  EXPECT_GT(ended.message.size(), list.message.find('\n'));
  if (language == platform::kLangEnglish) {
    EXPECT_EQ(result.score, "85 of 100 points");
    EXPECT_EQ(result.rightAnswers, "4 of 5");
    EXPECT_EQ(single.score, "1 of 1 point");
    EXPECT_EQ(total.score, "  85 points");
    EXPECT_EQ(total.rightAnswers, "");
    EXPECT_EQ(offer.message, "1 more survey is waiting for you.\nDo you want to answer it now?");
    EXPECT_EQ(list.message, "The answer period has ended.\n\n• Annual Secu… (2)\n• Privacy (1)\n");
    EXPECT_EQ(ended.message,
              "The answer period of this survey has ended.\nYour answers could not be submitted.");
  } else {
    const auto unit = [](const std::string& score) {
      return score.substr(std::min(score.size(), score.find_first_not_of(" 0123456789")));
    };
    EXPECT_FALSE(unit(total.score).empty());
    EXPECT_EQ(unit(singleTotal.score), unit(total.score)) << "one form for every score";
    EXPECT_NE(result.score.find("100"), std::string::npos);
    EXPECT_NE(result.rightAnswers.find('5'), std::string::npos);
  }

  // Every box keeps its width whatever its language, and grows only by the lines its text needs
  // (at most about 20 pixels a line). Japanese, which may wrap inside words, breaks its lines
  // only where the table breaks them; Korean wraps between words.
  for (int type = 1; type <= 12; ++type) {
    SCOPED_TRACE(testing::Message() << tag << " type " << type);
    const Outcome box = Drive(type, {"Escape"}, "", expired);
    EXPECT_EQ(box.width, 410);
    const int scoreRows = type == 7 || type == 9 ? 24 : 0;  // the right answers
    EXPECT_LE(box.height, CMessageBoxEx::WindowHeight(type, expired.lines) + scoreRows +
                              20 * static_cast<int>(box.lines.size()))
        << box.lines.size() << " lines";
    size_t offset = 0;
    for (size_t i = 0; i + 1 < box.lines.size(); ++i) {
      const std::string& line = box.lines[i];
      offset += line.size();
      const bool tableBreak = offset < box.message.size() && box.message[offset] == '\n';
      if (tableBreak) ++offset;
      if (language == platform::kLangJapanese) {
        EXPECT_TRUE(tableBreak) << "wrapped after \"" << line << "\"";
      } else if (language == platform::kLangKorean) {
        EXPECT_TRUE(tableBreak || line.back() == ' ') << "wrapped after \"" << line << "\"";
      }
    }
  }
}

TEST(MessageBoxTest, LayoutHeights) {
  EXPECT_EQ(CMessageBoxEx::WindowHeight(1, 0), 185);
  EXPECT_EQ(CMessageBoxEx::WindowHeight(7, 0), 224);
  EXPECT_EQ(CMessageBoxEx::WindowHeight(3, 4), 245) << "15 pixels per listed line";
  EXPECT_EQ(CMessageBoxEx::ButtonTop(3, 4), 39 + 98 + 60);
  EXPECT_EQ(CMessageBoxEx::ButtonTop(9, 0), 169);
}

}  // namespace
