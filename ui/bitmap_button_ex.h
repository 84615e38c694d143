// CBitmapButtonEx: a button drawn with one of four images by its state (normal, hover, pressed,
// disabled), with an optional caption over the image. It is a real GtkButton, so it takes the
// keyboard focus, answers Enter and Space, and is announced by screen readers; while disabled
// it ignores the mouse and the keyboard.
//
// Images are the program's resources by id (res/img/<id>.png), with their 2x images for displays
// of scale 2. Without an image the button keeps a flat look in the given colours, so a missing
// file never leaves a hole.
//
// GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

class CBitmapButtonEx {
 public:
  CBitmapButtonEx();
  ~CBitmapButtonEx();
  CBitmapButtonEx(const CBitmapButtonEx&) = delete;
  CBitmapButtonEx& operator=(const CBitmapButtonEx&) = delete;

  // Makes the button, `width` x `height` pixels; the caller places the widget.
  GtkWidget* Create(const std::string& caption, int width, int height);
  // The four images by resource id; 0 for none.
  void LoadBitmaps(int normal, int hover, int pressed, int disabled);
  // The caption's colour and font size in pixels (the caption is centred).
  void SetCaptionStyle(const char* color, int pixels, bool bold);
  // Accessible name for a button without a caption ("Close", "Minimize").
  void SetAccessibleName(const std::string& name);
  void SetCaption(const std::string& caption);
  void SetClickHandler(std::function<void()> handler) { onClick_ = std::move(handler); }
  void EnableWindow(bool enable);
  bool IsWindowEnabled() const;
  void ShowWindow(bool show);
  GtkWidget* widget() const { return button_; }

 private:
  void ApplyStyle();

  GtkWidget* button_ = nullptr;
  GtkCssProvider* css_ = nullptr;
  std::string name_;
  std::string images_[4];
  std::string images2x_[4];  // the same for displays of scale 2 (the 1x image when none)
  std::string captionColor_ = "#ffffff";
  int captionPixels_ = 13;
  bool captionBold_ = false;
  std::function<void()> onClick_;
};
