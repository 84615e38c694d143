#include "ui/color_static.h"

#include <algorithm>
#include <atomic>

namespace {

bool IsHangul(gunichar c) {
  return (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x1100 && c <= 0x11FF) ||
         (c >= 0x3130 && c <= 0x318F);
}

// Korean wraps between words, as its spaces mark them, never inside one (CSS's "keep-all"):
// Pango would break between any two Hangul syllables. Japanese and Chinese keep their breaks
// between characters; a Japanese text in the tables breaks its lines itself.
PangoAttrList* KeepKoreanWordsWhole(const std::string& text) {
  PangoAttrList* attributes = pango_attr_list_new();
  const char* begin = text.c_str();
  const char* run = nullptr;  // the start of the current run of Hangul
  for (const char* p = begin;; p = g_utf8_next_char(p)) {
    const bool hangul = *p && IsHangul(g_utf8_get_char(p));
    if (hangul && !run) run = p;
    if (!hangul && run) {
      PangoAttribute* keep = pango_attr_allow_breaks_new(FALSE);
      keep->start_index = static_cast<guint>(run - begin);
      keep->end_index = static_cast<guint>(p - begin);
      pango_attr_list_insert(attributes, keep);
      run = nullptr;
    }
    if (!*p) break;
  }
  return attributes;
}

}  // namespace

CColorStatic::CColorStatic() {
  static std::atomic<int> next = 0;
  name_ = "color-static-" + std::to_string(++next);
}

CColorStatic::~CColorStatic() {
  if (css_) g_object_unref(css_);
  if (font_) pango_font_description_free(font_);
}

GtkWidget* CColorStatic::Create(const std::string& text, int width, int height, bool singleLine) {
  label_ = gtk_label_new(nullptr);
  width_ = width;
  height_ = height;
  singleLine_ = singleLine;
  gtk_widget_set_name(label_, name_.c_str());
  gtk_widget_set_size_request(label_, width, height);
  gtk_label_set_xalign(GTK_LABEL(label_), 0.0f);
  gtk_label_set_yalign(GTK_LABEL(label_), singleLine ? 0.5f : 0.0f);
  if (singleLine) {
    gtk_label_set_ellipsize(GTK_LABEL(label_), PANGO_ELLIPSIZE_END);
    gtk_label_set_max_width_chars(GTK_LABEL(label_), 1);  // let the size request decide
  }
  css_ = gtk_css_provider_new();
  gtk_style_context_add_provider(gtk_widget_get_style_context(label_), GTK_STYLE_PROVIDER(css_),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  SetText(text);
  return label_;
}

void CColorStatic::SetText(const std::string& text) {
  if (!label_) return;
  text_ = text;
  Relayout();
}

PangoLayout* CColorStatic::WrappedLayout() const {
  PangoLayout* layout = gtk_widget_create_pango_layout(label_, text_.c_str());
  // The style's font, which the widget's own style context takes only when it is next drawn.
  if (font_) pango_layout_set_font_description(layout, font_);
  PangoAttrList* attributes = KeepKoreanWordsWhole(text_);
  pango_layout_set_attributes(layout, attributes);
  pango_attr_list_unref(attributes);
  pango_layout_set_width(layout, width_ * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  return layout;
}

int CColorStatic::TextHeight() const {
  if (!label_) return 0;
  PangoLayout* layout = WrappedLayout();
  int width = 0;
  int height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  g_object_unref(layout);
  return height;
}

std::vector<std::string> CColorStatic::WrappedLines() const {
  std::vector<std::string> lines;
  if (!label_) return lines;
  PangoLayout* layout = WrappedLayout();
  for (GSList* line = pango_layout_get_lines_readonly(layout); line; line = line->next) {
    const auto* item = static_cast<const PangoLayoutLine*>(line->data);
    lines.push_back(
        text_.substr(static_cast<size_t>(item->start_index), static_cast<size_t>(item->length)));
  }
  g_object_unref(layout);
  return lines;
}

// A multi-line label shows its text broken where WrappedLayout breaks it, and asks for exactly
// that room: a label that wraps itself asks GTK for the height it needs at its narrowest, or for
// the width of its text on one line, and the box would grow to either.
void CColorStatic::Relayout() {
  if (singleLine_) {
    gtk_label_set_text(GTK_LABEL(label_), text_.c_str());
    return;
  }
  // A line's length leaves out the line break that ends it; the spaces where it wrapped go.
  std::string shown;
  bool first = true;
  for (const std::string& line : WrappedLines()) {
    if (!first) shown += '\n';
    first = false;
    const size_t end = line.find_last_not_of(' ');
    shown.append(line, 0, end == std::string::npos ? 0 : end + 1);
  }
  gtk_label_set_text(GTK_LABEL(label_), shown.c_str());
  gtk_widget_set_size_request(label_, width_, std::max(height_, TextHeight()));
}

std::string CColorStatic::GetText() const {
  return text_;
}

void CColorStatic::SetStyle(const char* color, const std::string& family, int pixels, bool bold) {
  if (!css_) return;
  std::string css = "#" + name_ + " { color: " + color + "; font-size: " + std::to_string(pixels) +
                    "px; font-weight: " + (bold ? "bold" : "normal") + ";";
  if (!family.empty()) css += " font-family: \"" + family + "\";";
  css += " }";
  gtk_css_provider_load_from_data(css_, css.c_str(), -1, nullptr);
  if (font_) pango_font_description_free(font_);
  font_ = pango_font_description_copy(
      pango_context_get_font_description(gtk_widget_get_pango_context(label_)));
  if (!family.empty()) pango_font_description_set_family(font_, family.c_str());
  pango_font_description_set_absolute_size(font_, pixels * PANGO_SCALE);
  pango_font_description_set_weight(font_, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  Relayout();
}
