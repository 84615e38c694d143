// CColorStatic: a text in a set colour and font on the dialog's background.
//
// GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>

class CColorStatic {
 public:
  CColorStatic();
  ~CColorStatic();
  CColorStatic(const CColorStatic&) = delete;
  CColorStatic& operator=(const CColorStatic&) = delete;

  // Makes the label, `width` x `height` pixels (the text wraps within the width; a single-line
  // control ends in an ellipsis instead).
  GtkWidget* Create(const std::string& text, int width, int height, bool singleLine);
  void SetText(const std::string& text);
  std::string GetText() const;
  // CSS colour ("#000000"), font family (may be empty for the theme's), size in pixels, weight.
  void SetStyle(const char* color, const std::string& family, int pixels, bool bold);
  GtkWidget* widget() const { return label_; }
  // The height the text needs at the control's width, in its font.
  int TextHeight() const;

 private:
  // A wrapping label asks for the height its text needs at the control's width.
  void FitHeight();

  GtkWidget* label_ = nullptr;
  GtkCssProvider* css_ = nullptr;
  std::string name_;
  int width_ = 0;
  int height_ = 0;
  bool singleLine_ = true;
};
