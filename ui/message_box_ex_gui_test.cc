// The message box on a real display, driven by key presses as a user would.
#include <gtest/gtest.h>

#include "platform/lang_resource.h"
#include "tests/gui_util.h"
#include "ui/message_box_ex.h"

namespace {

using std::chrono::milliseconds;

struct Outcome {
  int modal = -1;
  int button = -1;
};

// Shows a box of `type` and presses `keys` once it is up; takes a screenshot first when `shot`
// names one.
Outcome Drive(int type, const std::vector<std::string>& keys, const std::string& shot = "") {
  CMessageBoxEx box;
  box.SetMessage(type, 3, "• Security awareness (3)\n• Privacy (12)");
  box.SetScore(85);
  box.SetLineCount(2);
  guitest::After(milliseconds(400), [&] {
    if (!shot.empty()) guitest::Screenshot(shot);
    guitest::PressKeys(box.GetWindow(), keys);
  });
  Outcome outcome;
  outcome.modal = box.DoModal();
  outcome.button = box.GetButtonResult();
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

TEST(MessageBoxTest, LayoutHeights) {
  EXPECT_EQ(CMessageBoxEx::WindowHeight(1, 0), 185);
  EXPECT_EQ(CMessageBoxEx::WindowHeight(7, 0), 224);
  EXPECT_EQ(CMessageBoxEx::WindowHeight(3, 4), 245) << "15 pixels per listed line";
  EXPECT_EQ(CMessageBoxEx::ButtonTop(3, 4), 39 + 98 + 60);
  EXPECT_EQ(CMessageBoxEx::ButtonTop(9, 0), 169);
}

TEST(MessageBoxTest, ResourceTextsAreFilledSafely) {
  EXPECT_EQ(FormatResourceText("%d more survey(s)", 3, ""), "3 more survey(s)");
  EXPECT_EQ(FormatResourceText("%4d", 85, ""), "  85");
  EXPECT_EQ(FormatResourceText("• %s (%d)", 12, "Privacy"), "• Privacy (12)");
  EXPECT_EQ(FormatResourceText("100%% %s %s %n %x", 1, "a"), "100% a %s %n %x")
      << "one argument each; anything else stays text";
}

}  // namespace
