#include "ui/color_static.h"

#include <algorithm>
#include <atomic>

CColorStatic::CColorStatic() {
  static std::atomic<int> next = 0;
  name_ = "color-static-" + std::to_string(++next);
}

CColorStatic::~CColorStatic() {
  if (css_) g_object_unref(css_);
}

GtkWidget* CColorStatic::Create(const std::string& text, int width, int height, bool singleLine) {
  label_ = gtk_label_new(text.c_str());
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
  } else {
    gtk_label_set_line_wrap(GTK_LABEL(label_), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label_), PANGO_WRAP_WORD_CHAR);
  }
  css_ = gtk_css_provider_new();
  gtk_style_context_add_provider(gtk_widget_get_style_context(label_), GTK_STYLE_PROVIDER(css_),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  return label_;
}

void CColorStatic::SetText(const std::string& text) {
  if (!label_) return;
  gtk_label_set_text(GTK_LABEL(label_), text.c_str());
  FitHeight();
}

int CColorStatic::TextHeight() const {
  if (!label_) return 0;
  PangoLayout* layout = gtk_widget_create_pango_layout(label_, GetText().c_str());
  pango_layout_set_width(layout, width_ * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  int width = 0;
  int height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  g_object_unref(layout);
  return height;
}

void CColorStatic::FitHeight() {
  if (label_ && !singleLine_) {
    gtk_widget_set_size_request(label_, width_, std::max(height_, TextHeight()));
  }
}

std::string CColorStatic::GetText() const {
  return label_ ? gtk_label_get_text(GTK_LABEL(label_)) : "";
}

void CColorStatic::SetStyle(const char* color, const std::string& family, int pixels, bool bold) {
  if (!css_) return;
  std::string css = "#" + name_ + " { color: " + color + "; font-size: " + std::to_string(pixels) +
                    "px; font-weight: " + (bold ? "bold" : "normal") + ";";
  if (!family.empty()) css += " font-family: \"" + family + "\";";
  css += " }";
  gtk_css_provider_load_from_data(css_, css.c_str(), -1, nullptr);
  FitHeight();
}
