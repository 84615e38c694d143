// The message box on a real display, driven by key presses as a user would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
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

// The first widget below `widget` (itself included) that `match` accepts; null when none.
GtkWidget* FindWidget(GtkWidget* widget, const std::function<bool(GtkWidget*)>& match) {
  if (match(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* child = children; child && !found; child = child->next) {
    found = FindWidget(GTK_WIDGET(child->data), match);
  }
  g_list_free(children);
  return found;
}

// A picture in device pixels, as GdkPixbuf holds it.
struct Picture {
  explicit Picture(GdkPixbuf* held = nullptr) : pixbuf(held) {}
  ~Picture() {
    if (pixbuf) g_object_unref(pixbuf);
  }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  GdkPixbuf* pixbuf;
};

// What `widget` shows on the screen, in device pixels: twice its size on a display of scale 2.
GdkPixbuf* OnScreen(GtkWidget* widget) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  GdkWindow* window = gtk_widget_get_window(toplevel);
  int x = 0, y = 0;
  if (!window || !gtk_widget_get_mapped(widget) ||
      !gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &x, &y)) {
    return nullptr;
  }
  return gdk_pixbuf_get_from_window(window, x, y, gtk_widget_get_allocated_width(widget),
                                    gtk_widget_get_allocated_height(widget));
}

// The image file drawn pixel for pixel over a fill of `background` (0xRRGGBB).
GdkPixbuf* DrawnOver(const std::string& file, unsigned background) {
  Picture image(gdk_pixbuf_new_from_file(file.c_str(), nullptr));
  if (!image.pixbuf) return nullptr;
  const int width = gdk_pixbuf_get_width(image.pixbuf);
  const int height = gdk_pixbuf_get_height(image.pixbuf);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, (background >> 16) / 255.0, ((background >> 8) & 0xff) / 255.0,
                       (background & 0xff) / 255.0);
  cairo_paint(cr);
  gdk_cairo_set_source_pixbuf(cr, image.pixbuf, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  GdkPixbuf* drawn = gdk_pixbuf_get_from_surface(surface, 0, 0, width, height);
  cairo_surface_destroy(surface);
  return drawn;
}

// The largest difference of one colour channel between two pictures; -1 when either is missing
// or their sizes differ.
int LargestDifference(GdkPixbuf* a, GdkPixbuf* b) {
  if (!a || !b || gdk_pixbuf_get_width(a) != gdk_pixbuf_get_width(b) ||
      gdk_pixbuf_get_height(a) != gdk_pixbuf_get_height(b)) {
    return -1;
  }
  int largest = 0;
  for (int y = 0; y < gdk_pixbuf_get_height(a); ++y) {
    const guchar* rowA = gdk_pixbuf_read_pixels(a) + y * gdk_pixbuf_get_rowstride(a);
    const guchar* rowB = gdk_pixbuf_read_pixels(b) + y * gdk_pixbuf_get_rowstride(b);
    for (int x = 0; x < gdk_pixbuf_get_width(a); ++x) {
      for (int channel = 0; channel < 3; ++channel) {
        largest = std::max(largest, std::abs(rowA[x * gdk_pixbuf_get_n_channels(a) + channel] -
                                             rowB[x * gdk_pixbuf_get_n_channels(b) + channel]));
      }
    }
  }
  return largest;
}

// The skin's images are drawn pixel for pixel from the images made for the display's scale: at
// scale 2 (gui_message_boxes_scale2 runs this with GDK_SCALE=2) from the 2x images, never the 1x
// ones blown up. Every kind of image shows: the icons (GtkImage) and the caption's close button
// (a CSS background). None of them brings an SVG renderer into the process.
TEST(MessageBoxGuiTest, ImagesAreDrawnForTheDisplaysScale) {
  constexpr int kLargestRoundingError = 2;
  constexpr unsigned kWhite = 0xffffff, kCaption = 0x283b59;
  const std::string images = std::string(QUORELL_RES_DIR) + "/img/";
  struct Case {
    int type;
    int icon;
  };
  const Case cases[] = {{4, 340}, {1, 341}, {5, 342}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << ", icon " << c.icon);
    CMessageBoxEx box;
    box.SetMessage(c.type, 3, "");
    guitest::After(milliseconds(50), [&] {
      GtkWidget* window = GTK_WIDGET(box.GetWindow());
      const int scale = gtk_widget_get_scale_factor(window);
      const std::string suffix = scale >= 2 ? "@2x.png" : ".png";
      GtkWidget* icon = FindWidget(window, [](GtkWidget* w) { return GTK_IS_IMAGE(w); });
      GtkWidget* close = FindWidget(window, [](GtkWidget* w) {
        gchar* tooltip = gtk_widget_get_tooltip_text(w);
        const bool found = tooltip && std::string(tooltip) == "Close";
        g_free(tooltip);
        return found;
      });
      if (!icon || !close) {
        ADD_FAILURE() << "no icon or no close button";
        guitest::PressKeys(box.GetWindow(), {"Escape"});
        return;
      }
      const Picture iconImage(DrawnOver(images + std::to_string(c.icon) + suffix, kWhite));
      int iconDifference = -1, closeDifference = -1;
      // Until both have been drawn (the close button as it is: the pointer may lie on it).
      guitest::RunLoopUntil(
          [&] {
            const bool hover = gtk_widget_get_state_flags(close) & GTK_STATE_FLAG_PRELIGHT;
            const Picture closeImage(
                DrawnOver(images + (hover ? "329" : "328") + suffix, kCaption));
            const Picture iconShown(OnScreen(icon)), closeShown(OnScreen(close));
            iconDifference = LargestDifference(iconShown.pixbuf, iconImage.pixbuf);
            closeDifference = LargestDifference(closeShown.pixbuf, closeImage.pixbuf);
            return iconDifference >= 0 && iconDifference <= kLargestRoundingError &&
                   closeDifference >= 0 && closeDifference <= kLargestRoundingError;
          },
          std::chrono::seconds(10));
      EXPECT_GE(iconDifference, 0) << "the icon is not of its image's size at scale " << scale;
      EXPECT_LE(iconDifference, kLargestRoundingError) << "the icon at scale " << scale;
      EXPECT_GE(closeDifference, 0) << "the close button is not of its image's size";
      EXPECT_LE(closeDifference, kLargestRoundingError) << "the close button at scale " << scale;
      guitest::PressKeys(box.GetWindow(), {"Escape"});
    });
    box.DoModal();
  }
  EXPECT_EQ(guitest::MappedSvgRenderer(), "");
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
