#include "ui/message_box_ex.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/lang_resource.h"
#include "platform/log.h"
#include "ui/bitmap_button_ex.h"
#include "ui/color_static.h"
#include "ui/theme_helper.h"

namespace {

constexpr int kWidth = 410;
constexpr int kButtonWidth = 100;
constexpr int kButtonHeight = 29;
constexpr int kLineHeight = 15;
constexpr int kDetailRowHeight = 24;  // the row of right answers under the score
constexpr int kIconWidth = 50;
constexpr int kIconHeight = 48;

// Button images: normal, hover, pressed, disabled.
constexpr int kPrimaryImages[4] = {343, 344, 345, 346};
constexpr int kSecondaryImages[4] = {347, 348, 349, 350};
constexpr int kRetakeImages[4] = {351, 352, 353, 354};

struct TypeRow {
  int icon;
  int textId;
  bool score;        // the score line under the text
  unsigned buttons;  // bit i: button i + 1
};
// Types 1 to 12.
constexpr TypeRow kTypes[] = {
    {341, 1617, false, 1u << 2},                // 1
    {341, 1618, false, (1u << 0) | (1u << 1)},  // 2
    {340, 1622, false, 1u << 2},                // 3
    {340, 1628, false, 1u << 2},                // 4
    {342, 1623, false, (1u << 0) | (1u << 1)},  // 5
    {342, 1624, false, 1u << 2},                // 6
    {341, 1617, true, 1u << 2},                 // 7
    {341, 1617, false, (1u << 3) | (1u << 4)},  // 8
    {341, 1617, true, (1u << 3) | (1u << 4)},   // 9
    {342, 1625, false, (1u << 0) | (1u << 1)},  // 10
    {342, 1627, false, 1u << 2},                // 11: a submit that could not be stored
    {340, 1622, false, 1u << 2},                // 12: an ended survey opened by the user
};

const TypeRow& Row(int type) {
  return kTypes[std::clamp(type, 1, 12) - 1];
}

std::string Text(int id) {
  return platform::CLangResource::Instance().LoadString(id);
}

// The text of `id` in the form that goes with `count`.
std::string CountedText(int id, int count) {
  return platform::CLangResource::Instance().LoadCountedString(id, count);
}

// The icon `id` for a display of `scale`, from the image made for that scale when there is one;
// null when there is no image to read.
cairo_surface_t* IconSurface(int id, int scale) {
  const std::string path = platform::CLangResource::Instance().LoadBitmap(id, scale);
  if (path.empty()) return nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(path.c_str(), kIconWidth * scale,
                                                       kIconHeight * scale, nullptr);
  if (!pixbuf) return nullptr;
  cairo_surface_t* surface = gdk_cairo_surface_create_from_pixbuf(pixbuf, scale, nullptr);
  g_object_unref(pixbuf);
  return surface;
}

// The icon follows its widget's scale, when the box moves to a display of another one.
void OnIconScaleChanged(GObject* image, GParamSpec*, gpointer id) {
  cairo_surface_t* surface =
      IconSurface(GPOINTER_TO_INT(id), gtk_widget_get_scale_factor(GTK_WIDGET(image)));
  if (!surface) return;
  gtk_image_set_from_surface(GTK_IMAGE(image), surface);
  cairo_surface_destroy(surface);
}

}  // namespace

CMessageBoxEx::CMessageBoxEx(CSvyDialogFrame* parent)
    : CSvyDialogFrame(kFrameCloseOnly | kFrameNoResize, parent) {}

CMessageBoxEx::~CMessageBoxEx() = default;

void CMessageBoxEx::SetMessage(int type, int number, const std::string& text) {
  type_ = std::clamp(type, 1, 12);
  number_ = number;
  text_ = text;
}

int CMessageBoxEx::WindowHeight(int type, int lineCount) {
  if (type == 7 || type == 9) return 185 + kCaptionHeight;
  if (type == 3) return 146 + kLineHeight * lineCount + kCaptionHeight;
  return 146 + kCaptionHeight;
}

int CMessageBoxEx::ButtonTop(int type, int lineCount) {
  if (type == 7 || type == 9) return kCaptionHeight + 130;
  if (type == 3) return kCaptionHeight + 98 + kLineHeight * lineCount;
  return kCaptionHeight + 98;
}

std::string CMessageBoxEx::GetMessageText() const {
  return messageText_;
}

std::string CMessageBoxEx::GetScoreText() const {
  return scoreText_;
}

bool CMessageBoxEx::OnInitDialog() {
  SetTitle(Text(1603));
  if (!CSvyDialogFrame::OnInitDialog()) return false;
  const TypeRow& row = Row(type_);
  const CThemeHelper& theme = CThemeHelper::Instance();
  const int textPixels = theme.PixelSize(13);

  // The message, control 1000.
  switch (type_) {
    case 2:
      messageText_ = FormatResourceText(CountedText(row.textId, number_), number_, "");
      break;
    case 4:
      messageText_ = FormatResourceText(Text(row.textId), number_, "");
      break;
    case 3:
      messageText_ = FormatResourceText(Text(row.textId) + "\n\n%s", 0, text_);
      break;
    default:
      messageText_ = Text(row.textId);
      break;
  }
  message_ = std::make_unique<CColorStatic>();
  GtkWidget* message = message_->Create(messageText_, 280, 40, /*singleLine=*/false);
  message_->SetStyle("#000000", theme.GetFontFamily(), textPixels, false);
  gtk_fixed_put(Content(), message, 82, 72);
  gtk_widget_show(message);
  // Languages whose text needs more room than the layout gives it (40 pixels, and 15 for each
  // listed line of type 3) push the rest down.
  const int room = type_ == 3 ? 40 + kLineHeight * lineCount_ : 40;
  const int extra = std::max(0, message_->TextHeight() - room);

  // The score, and below it the right answers when the box knows how many there could be: the
  // second row pushes the buttons down by its height.
  int detail = 0;
  if (row.score) {
    const bool outOf = scored_ > 0;
    scoreText_ = outOf ? FormatResourceText(CountedText(1629, maximum_), {score_, maximum_}, "")
                       : FormatResourceText("%4d", score_, "") + CountedText(1620, score_);
    AddScoreRow(&scoreLabel_, Text(1619), &scoreValue_, scoreText_, theme.PixelSize(16),
                110 + extra);
    if (outOf) {
      rightText_ = FormatResourceText(Text(1631), {right_, scored_}, "");
      AddScoreRow(&rightLabel_, Text(1630), &rightValue_, rightText_, textPixels,
                  110 + extra + kDetailRowHeight);
      detail = kDetailRowHeight;
    }
  }

  // The icon, control 1003, drawn for the display's scale.
  if (cairo_surface_t* surface =
          IconSurface(row.icon, gtk_widget_get_scale_factor(GTK_WIDGET(GetWindow())))) {
    GtkWidget* image = gtk_image_new_from_surface(surface);
    cairo_surface_destroy(surface);
    gtk_widget_set_size_request(image, kIconWidth, kIconHeight);
    g_signal_connect(image, "notify::scale-factor", G_CALLBACK(OnIconScaleChanged),
                     GINT_TO_POINTER(row.icon));
    gtk_fixed_put(Content(), image, 23, 63);
    gtk_widget_show(image);
  }

  const int top = ButtonTop(type_, lineCount_) + extra + detail;
  AddButton(0, 1014, kPrimaryImages, 103, top);
  AddButton(1, 1015, kSecondaryImages, 208, top);
  AddButton(2, 1011, kPrimaryImages, 158, top);
  AddButton(3, 1621, kRetakeImages, 103, top);
  AddButton(4, 1011, kPrimaryImages, 208, top);
  for (int i = 0; i < 5; ++i)
    buttons_[i]->ShowWindow((row.buttons >> i) & 1u);

  MoveWindow(kWidth, WindowHeight(type_, lineCount_) + extra + detail);
  WriteLog(kLogDetail, "Quorell", "[%s] type %d: %s", "CMessageBoxEx::OnInitDialog", type_,
           messageText_.c_str());
  return true;
}

void CMessageBoxEx::AddScoreRow(std::unique_ptr<CColorStatic>* label, const std::string& labelText,
                                std::unique_ptr<CColorStatic>* value, const std::string& valueText,
                                int valuePixels, int y) {
  const CThemeHelper& theme = CThemeHelper::Instance();
  *label = std::make_unique<CColorStatic>();
  GtkWidget* labelWidget = (*label)->Create(labelText, 195, 40, true);
  (*label)->SetStyle("#283b59", theme.GetFontFamily(), theme.PixelSize(13), false);
  gtk_fixed_put(Content(), labelWidget, 105, y);
  gtk_widget_show(labelWidget);
  *value = std::make_unique<CColorStatic>();
  GtkWidget* valueWidget = (*value)->Create(valueText, 195, 40, true);
  (*value)->SetStyle("#283b59", theme.GetFontFamily(), valuePixels, true);
  gtk_label_set_xalign(GTK_LABEL(valueWidget), 1.0f);
  gtk_fixed_put(Content(), valueWidget, 116, y);
  gtk_widget_show(valueWidget);
}

std::vector<std::string> CMessageBoxEx::GetMessageLines() const {
  return message_ ? message_->WrappedLines() : std::vector<std::string>();
}

void CMessageBoxEx::OnFirstShow() {
  // The first button shown takes the focus, so Enter answers it and Tab walks from it; its ring
  // shows from the start (GTK shows it only after a key press otherwise), since Enter acts on it.
  for (const auto& button : buttons_) {
    if (button && gtk_widget_get_visible(button->widget())) {
      gtk_widget_grab_focus(button->widget());
      break;
    }
  }
  gtk_window_set_focus_visible(GetWindow(), TRUE);
}

void CMessageBoxEx::AddButton(int index, int captionId, const int (&images)[4], int x, int y) {
  auto& button = buttons_[index];
  button = std::make_unique<CBitmapButtonEx>();
  GtkWidget* widget = button->Create(Text(captionId), kButtonWidth, kButtonHeight);
  button->LoadBitmaps(images[0], images[1], images[2], images[3]);
  const bool secondary = &images == &kSecondaryImages;
  button->SetCaptionStyle(secondary ? "#283b59" : "#ffffff", CThemeHelper::Instance().PixelSize(13),
                          true);
  button->SetClickHandler([this, index] { OnButton(index); });
  gtk_fixed_put(Content(), widget, x, y);
}

void CMessageBoxEx::OnButton(int index) {
  switch (index + 1) {
    case 2:
      buttonResult_ = 0;
      EndDialog(IDCANCEL);
      break;
    case 4:
      buttonResult_ = 1;
      EndDialog(IDOK);
      break;
    case 5:
      buttonResult_ = 2;
      EndDialog(IDOK);
      break;
    default:
      buttonResult_ = 0;
      EndDialog(IDOK);
      break;
  }
}
