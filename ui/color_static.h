// CColorStatic: a text in a set colour and font on the dialog's background.
//
// GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

class CColorStatic {
 public:
  CColorStatic();
  ~CColorStatic();
  CColorStatic(const CColorStatic&) = delete;
  CColorStatic& operator=(const CColorStatic&) = delete;

  // Makes the label, `width` x `height` pixels: the text wraps within the width and the label
  // grows downwards as the text needs (Korean between words only); a single-line control ends
  // in an ellipsis instead.
  GtkWidget* Create(const std::string& text, int width, int height, bool singleLine);
  void SetText(const std::string& text);
  std::string GetText() const;
  // CSS colour ("#000000"), font family (may be empty for the theme's), size in pixels, weight.
  void SetStyle(const char* color, const std::string& family, int pixels, bool bold);
  GtkWidget* widget() const { return label_; }
  // The height the text needs at the control's width, in its font, and its lines there (without
  // the line breaks of the text itself).
  int TextHeight() const;
  std::vector<std::string> WrappedLines() const;

 private:
  // The text laid out at the control's width, as the control breaks it; the caller unrefs it.
  PangoLayout* WrappedLayout() const;
  // Shows the text (a multi-line control: broken into its lines) and asks for its room.
  void Relayout();

  GtkWidget* label_ = nullptr;
  GtkCssProvider* css_ = nullptr;
  PangoFontDescription* font_ = nullptr;  // what SetStyle set, for laying the text out
  std::string name_;
  std::string text_;
  int width_ = 0;
  int height_ = 0;
  bool singleLine_ = true;
};
