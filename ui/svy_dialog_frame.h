// CSvyDialogFrame: the skinned, borderless window that every dialog of the program is.
//
//   +--------------------------------------------------------------+  black 1-pixel line on
//   | title                                      [_] [□] [x]        |  the four edges
//   |  caption band, 39 pixels, rgb(40, 59, 89)                     |
//   +--------------------------------------------------------------+
//   |                                                              |
//   |  client area, white                                          |
//   +--------------------------------------------------------------+
//
// Caption buttons are 25 x 26 at y 7, their left edges 28 (close), 56 (maximize) and 84
// (minimize) pixels from the right; the title sits at x 15, y 13, 16 high, half the width wide.
// Dragging the caption moves the window; unless kFrameNoResize, the outer 10 pixels of each
// edge resize it. Frame flags disable buttons and resizing.
//
// A dialog is made, set up and run modally by one thread; the window itself lives on the GTK
// thread (ui/gtk_main.h): DoModal called from another thread runs there and blocks the caller.
// Subclasses place their controls in Content() (a GtkFixed over the whole window) at pixel
// positions.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "app/survey_ui.h"
#include "ui/gtk_main.h"

class CBitmapButtonEx;
class CColorStatic;

// Frame flags.
inline constexpr int kFrameCloseDisabled = 1;
inline constexpr int kFrameMaximizeDisabled = 2;
inline constexpr int kFrameMinimizeDisabled = 4;
inline constexpr int kFrameNoResize = 8;
// The caption has the close button alone, no maximize or minimize (a message box).
inline constexpr int kFrameCloseOnly = 16;

// Modal results: IDOK, IDCANCEL (app/survey_ui.h).

inline constexpr int kCaptionHeight = 39;
inline constexpr int kResizeBorder = 10;

class CSvyDialogFrame {
 public:
  // `parent` (may be null): the dialog is kept above it and blocks it while open.
  CSvyDialogFrame(int frameFlags, CSvyDialogFrame* parent);
  virtual ~CSvyDialogFrame();
  CSvyDialogFrame(const CSvyDialogFrame&) = delete;
  CSvyDialogFrame& operator=(const CSvyDialogFrame&) = delete;

  // Makes the window, sets it up (OnInitDialog), shows it and runs until EndDialog; returns
  // EndDialog's result, or -1 when GTK is not running. From any thread.
  int DoModal();
  // Ends the modal run with `result` (GTK thread).
  void EndDialog(int result);
  // Asks the dialog to close, as the caption's close button does: OnClose runs from the main
  // loop, after the current handler (GTK thread).
  void PostClose();

  // Sets the title control and the window's title.
  void SetTitle(const std::string& title);
  const std::string& GetTitle() const { return title_; }

  int GetFrameFlags() const { return frameFlags_; }
  // Changes the frame flags and updates the caption buttons.
  void ModifyFrameFlags(int remove, int add);

  // The window while the dialog runs; null before and after. GTK thread only.
  GtkWindow* GetWindow() const { return window_; }
  // The layer that holds the controls, covering the whole window.
  GtkFixed* Content() const { return content_; }

 protected:
  // The frame's set-up: caption buttons and title control. Subclasses call it first and add
  // their own. False ends the dialog at once with IDCANCEL.
  virtual bool OnInitDialog();
  // The close button, the window manager's close, or PostClose. The frame ends the dialog with
  // IDCANCEL.
  virtual void OnClose();
  // Escape. The frame closes (OnClose).
  virtual void OnCancel();
  // A key press anywhere in the window before the focused control sees it; true swallows it.
  virtual bool OnKeyPress(const GdkEventKey& event);
  // The window's new size.
  virtual void OnSize(int width, int height);
  // The first time the window is drawn.
  virtual void OnFirstShow() {}
  // The window is about to go (GTK thread): what lives on the GTK thread goes with it, since the
  // dialog object itself may be destroyed on another thread.
  virtual void OnDestroy() {}

  // Places and sizes the window (before or while it shows) and centres it on its monitor's work
  // area (or on the parent).
  void MoveWindow(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  void CreateWindow();
  void LayoutCaption(int width);
  void UpdateCaptionButtons();
  int RunHere();
  static gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer self);
  static gboolean OnButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static gboolean OnMotion(GtkWidget* widget, GdkEventMotion* event, gpointer self);
  static gboolean OnDelete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean OnKey(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static void OnSizeAllocate(GtkWidget* widget, GdkRectangle* allocation, gpointer self);
  // The resize edge under a point, or -1 for none.
  int EdgeAt(int x, int y) const;

  int frameFlags_;
  CSvyDialogFrame* parent_;
  std::string title_;
  GtkWindow* window_ = nullptr;
  GtkFixed* content_ = nullptr;
  std::unique_ptr<CBitmapButtonEx> closeButton_;
  std::unique_ptr<CBitmapButtonEx> maximizeButton_;
  std::unique_ptr<CBitmapButtonEx> minimizeButton_;
  std::unique_ptr<CColorStatic> titleStatic_;
  ui::ModalLoop* loop_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  bool shown_ = false;
  guint closeSource_ = 0;
  guint firstShowSource_ = 0;
  guint layoutSource_ = 0;
};
