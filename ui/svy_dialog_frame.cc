/*
 * Implements the borderless, self-drawn dialog frame. CreateWindow builds an undecorated GTK
 * window with a GtkFixed content layer and wires static signal handlers that cast their user data
 * back to the frame. DoModal hops to the GTK thread, where RunHere creates the window, calls the
 * virtual OnInitDialog, shows it and spins a ModalLoop until EndDialog quits it. Size changes, the
 * first draw and posted closes are deferred to idle callbacks whose source ids are kept in fields,
 * so RunHere can cancel them before tearing the window down. Subclasses hook in through the
 * virtual On* methods.
 */
#include "ui/svy_dialog_frame.h"

#include <algorithm>

#include "platform/lang_resource.h"
#include "ui/bitmap_button_ex.h"
#include "ui/color_static.h"
#include "ui/theme_helper.h"

namespace {

// The caption buttons' images: normal, hover, pressed, disabled.
constexpr int kCloseImages[4] = {328, 329, 330, 331};
constexpr int kMaximizeImages[4] = {332, 333, 334, 335};
constexpr int kMinimizeImages[4] = {336, 337, 338, 339};
constexpr int kCaptionButtonWidth = 25;
constexpr int kCaptionButtonHeight = 26;
constexpr int kCaptionButtonTop = 7;
// Offsets from the window's right edge to each button's left edge. LayoutCaption subtracts them
// from the current width, so at width 600 the close, maximize and minimize buttons sit at x 572,
// 544 and 516.
constexpr int kCloseFromRight = 28;
constexpr int kMaximizeFromRight = 56;
constexpr int kMinimizeFromRight = 84;
// Fixed title position; LayoutCaption sets the title's width to half the window width.
constexpr int kTitleLeft = 15;
constexpr int kTitleTop = 13;
constexpr int kTitleHeight = 16;

}  // namespace

CSvyDialogFrame::CSvyDialogFrame(int frameFlags, CSvyDialogFrame* parent)
    : frameFlags_(frameFlags), parent_(parent) {}

CSvyDialogFrame::~CSvyDialogFrame() = default;

int CSvyDialogFrame::DoModal() {
  // RunHere runs on the GTK thread, and its return value comes back as DoModal's result.
  return ui::RunOnGtkThread([this] { return RunHere(); });
}

int CSvyDialogFrame::RunHere() {
  // The loop lives on this stack frame, and loop_ points at it only during the run, so EndDialog
  // outside a run does nothing.
  ui::ModalLoop loop;
  loop_ = &loop;
  CreateWindow();
  // If OnInitDialog returns false, the window is never shown and the result stays IDCANCEL.
  int result = IDCANCEL;
  if (OnInitDialog()) {
    gtk_widget_show(GTK_WIDGET(window_));
    result = loop.Run();
  }
  loop_ = nullptr;
  // Nothing scheduled for this window may run after it.
  for (guint* source : {&closeSource_, &firstShowSource_, &layoutSource_}) {
    // Each pending idle callback holds this pointer, so it is removed and its id zeroed before the
    // window and controls go; a late callback would otherwise reach a torn-down frame.
    if (*source) g_source_remove(*source);
    *source = 0;
  }
  // OnDestroy runs while window_ and the controls still exist, so subclasses can release their
  // GTK-side objects first.
  OnDestroy();
  // window_ and content_ are cleared before destruction, so anything running during
  // gtk_widget_destroy sees GetWindow return null.
  GtkWindow* window = window_;
  window_ = nullptr;
  content_ = nullptr;
  gtk_widget_destroy(GTK_WIDGET(window));
  // The button and title wrappers are released only after their widgets went with the window.
  closeButton_.reset();
  maximizeButton_.reset();
  minimizeButton_.reset();
  titleStatic_.reset();
  return result;
}

void CSvyDialogFrame::EndDialog(int result) {
  // Works only during a run; the loop's Run then returns result to RunHere.
  if (loop_) loop_->Quit(result);
}

void CSvyDialogFrame::PostClose() {
  // Ignored when no window exists or a close is already queued, so repeated requests yield one
  // OnClose.
  if (!window_ || closeSource_) return;
  closeSource_ = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<CSvyDialogFrame*>(data);
        // The id is cleared before OnClose, so OnClose can queue another close if it keeps the
        // dialog open.
        self->closeSource_ = 0;
        self->OnClose();
        return G_SOURCE_REMOVE;
      },
      this);
}

void CSvyDialogFrame::SetTitle(const std::string& title) {
  title_ = title;
  // Also works before the window exists: title_ is stored, and CreateWindow and OnInitDialog pick
  // it up.
  if (titleStatic_) titleStatic_->SetText(title);
  if (window_) gtk_window_set_title(window_, title.c_str());
}

void CSvyDialogFrame::ModifyFrameFlags(int remove, int add) {
  // Clears the removed bits, then sets the added ones. For example, flags 9 (close disabled, no
  // resize) with remove 1 and add 2 gives 10.
  frameFlags_ = (frameFlags_ & ~remove) | add;
  UpdateCaptionButtons();
  // EdgeAt reads the same kFrameNoResize bit, so the custom resize edges change at once as well.
  if (window_) gtk_window_set_resizable(window_, !(frameFlags_ & kFrameNoResize));
}

void CSvyDialogFrame::CreateWindow() {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // Without window-manager decoration, the caption, border, moving and resizing are all done by
  // this class's handlers.
  gtk_window_set_decorated(window_, FALSE);
  // App-paintable lets OnDraw paint the window background itself.
  gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
  gtk_window_set_title(window_, title_.c_str());
  gtk_window_set_resizable(window_, !(frameFlags_ & kFrameNoResize));
  // With a running parent, the dialog is modal and transient for it and centred on it; otherwise
  // it is centred on the screen.
  if (parent_ && parent_->GetWindow()) {
    gtk_window_set_transient_for(window_, parent_->GetWindow());
    gtk_window_set_modal(window_, TRUE);
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER_ON_PARENT);
  } else {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  }
  // These masks let the button, motion and key signals below reach the undecorated window.
  gtk_widget_add_events(GTK_WIDGET(window_),
                        GDK_BUTTON_PRESS_MASK | GDK_POINTER_MOTION_MASK | GDK_KEY_PRESS_MASK);
  g_signal_connect(window_, "draw", G_CALLBACK(OnDraw), this);
  g_signal_connect(window_, "button-press-event", G_CALLBACK(OnButtonPress), this);
  g_signal_connect(window_, "motion-notify-event", G_CALLBACK(OnMotion), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKey), this);
  g_signal_connect(window_, "size-allocate", G_CALLBACK(OnSizeAllocate), this);

  // The GtkFixed fills the whole window, caption included, so controls are placed in window
  // coordinates.
  content_ = GTK_FIXED(gtk_fixed_new());
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(content_));
  gtk_widget_show(GTK_WIDGET(content_));
  // Reset on each run, so OnDraw queues OnFirstShow once per new window.
  shown_ = false;
}

bool CSvyDialogFrame::OnInitDialog() {
  const CThemeHelper& theme = CThemeHelper::Instance();
  titleStatic_ = std::make_unique<CColorStatic>();
  // Created 200 wide; LayoutCaption later sets it to half the window width.
  GtkWidget* title = titleStatic_->Create(title_, 200, kTitleHeight, /*singleLine=*/true);
  titleStatic_->SetStyle("#ffffff", theme.GetFontFamily(), 13, /*bold=*/true);
  gtk_fixed_put(content_, title, kTitleLeft, kTitleTop);
  gtk_widget_show(title);

  // Builds one caption button, wires its click to the given action on this frame and parks it at x
  // 0. LayoutCaption moves it into place from the right edge once the size is known.
  const auto makeButton = [this](std::unique_ptr<CBitmapButtonEx>* button, const int(&images)[4],
                                 const char* name, void (*action)(CSvyDialogFrame*)) {
    *button = std::make_unique<CBitmapButtonEx>();
    GtkWidget* widget = (*button)->Create("", kCaptionButtonWidth, kCaptionButtonHeight);
    (*button)->LoadBitmaps(images[0], images[1], images[2], images[3]);
    (*button)->SetAccessibleName(name);
    (*button)->SetClickHandler([this, action] { action(this); });
    gtk_fixed_put(content_, widget, 0, kCaptionButtonTop);
    gtk_widget_show(widget);
  };
  makeButton(&closeButton_, kCloseImages, "Close", [](CSvyDialogFrame* self) { self->OnClose(); });
  // A close-only frame stops here and leaves the maximize and minimize pointers null;
  // UpdateCaptionButtons and LayoutCaption skip null buttons.
  if (frameFlags_ & kFrameCloseOnly) {
    UpdateCaptionButtons();
    return true;
  }
  makeButton(&maximizeButton_, kMaximizeImages, "Maximize", [](CSvyDialogFrame* self) {
    // Each click toggles between maximized and restored.
    if (gtk_window_is_maximized(self->window_)) {
      gtk_window_unmaximize(self->window_);
    } else {
      gtk_window_maximize(self->window_);
    }
  });
  makeButton(&minimizeButton_, kMinimizeImages, "Minimize",
             [](CSvyDialogFrame* self) { gtk_window_iconify(self->window_); });
  UpdateCaptionButtons();
  return true;
}

void CSvyDialogFrame::UpdateCaptionButtons() {
  // Each button is enabled unless its disable flag is set; buttons that were never made are
  // skipped.
  if (closeButton_) closeButton_->EnableWindow(!(frameFlags_ & kFrameCloseDisabled));
  if (maximizeButton_) maximizeButton_->EnableWindow(!(frameFlags_ & kFrameMaximizeDisabled));
  if (minimizeButton_) minimizeButton_->EnableWindow(!(frameFlags_ & kFrameMinimizeDisabled));
}

void CSvyDialogFrame::LayoutCaption(int width) {
  // Does nothing once the content layer has been torn down.
  if (!content_) return;
  if (closeButton_) {
    gtk_fixed_move(content_, closeButton_->widget(), width - kCloseFromRight, kCaptionButtonTop);
  }
  if (maximizeButton_) {
    gtk_fixed_move(content_, maximizeButton_->widget(), width - kMaximizeFromRight,
                   kCaptionButtonTop);
  }
  if (minimizeButton_) {
    gtk_fixed_move(content_, minimizeButton_->widget(), width - kMinimizeFromRight,
                   kCaptionButtonTop);
  }
  // The title gets half the width, e.g. 300 pixels in a 600-wide window.
  if (titleStatic_) gtk_widget_set_size_request(titleStatic_->widget(), width / 2, kTitleHeight);
}

void CSvyDialogFrame::OnClose() {
  // The frame's own close ends the run with IDCANCEL; subclasses override OnClose to decide
  // otherwise.
  EndDialog(IDCANCEL);
}

void CSvyDialogFrame::OnCancel() {
  OnClose();
}

bool CSvyDialogFrame::OnKeyPress(const GdkEventKey& event) {
  // Escape is consumed and routed through OnCancel, so overriding OnCancel or OnClose changes what
  // Escape does; other keys go on to the focused control.
  if (event.keyval == GDK_KEY_Escape) {
    OnCancel();
    return true;
  }
  return false;
}

// The frame itself does nothing here; this runs after LayoutCaption, so subclasses can lay out
// their controls here.
void CSvyDialogFrame::OnSize(int, int) {}

gboolean CSvyDialogFrame::OnDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* self = static_cast<CSvyDialogFrame*>(data);
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  // Paints the whole window white, then the caption band across the top kCaptionHeight pixels,
  // then a 1-pixel black outline. The 0.5 offsets put the stroke on pixel centres, so it covers
  // exactly the outermost pixels.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 40 / 255.0, 59 / 255.0, 89 / 255.0);
  cairo_rectangle(cr, 0, 0, width, kCaptionHeight);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, 0.5, 0.5, width - 1, height - 1);
  cairo_stroke(cr);
  // The first draw after CreateWindow queues OnFirstShow at high idle priority, so it runs after
  // this draw returns; the id is kept so RunHere can cancel it.
  if (!self->shown_) {
    self->shown_ = true;
    self->firstShowSource_ = g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer frame) -> gboolean {
          auto* me = static_cast<CSvyDialogFrame*>(frame);
          me->firstShowSource_ = 0;
          me->OnFirstShow();
          return G_SOURCE_REMOVE;
        },
        self, nullptr);
  }
  return FALSE;  // the children draw over it
}

int CSvyDialogFrame::EdgeAt(int x, int y) const {
  // With resizing off, no point counts as an edge, which also turns off the resize cursors and
  // drags.
  if (frameFlags_ & kFrameNoResize) return -1;
  // Example with width 400 and height 300: (395, 5) is right and top, giving NORTH_EAST; (200,
  // 295) is bottom only, giving SOUTH. Corners are tested before single edges.
  const bool left = x < kResizeBorder;
  const bool right = x >= width_ - kResizeBorder;
  const bool top = y < kResizeBorder;
  const bool bottom = y >= height_ - kResizeBorder;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return -1;
}

gboolean CSvyDialogFrame::OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<CSvyDialogFrame*>(data);
  // Only a primary single press starts a drag; double clicks and other buttons are left unhandled.
  if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) return FALSE;
  const int x = static_cast<int>(event->x);
  const int y = static_cast<int>(event->y);
  // Edges take precedence over the caption, so a press in the top 10 pixels of a resizable window
  // resizes rather than moves it.
  if (const int edge = self->EdgeAt(x, y); edge >= 0) {
    gtk_window_begin_resize_drag(self->window_, static_cast<GdkWindowEdge>(edge),
                                 static_cast<int>(event->button), static_cast<int>(event->x_root),
                                 static_cast<int>(event->y_root), event->time);
    return TRUE;
  }
  // The rest of the caption band (y below 39) drags the window; presses below it are not handled
  // here.
  if (y < kCaptionHeight) {
    gtk_window_begin_move_drag(self->window_, static_cast<int>(event->button),
                               static_cast<int>(event->x_root), static_cast<int>(event->y_root),
                               event->time);
    return TRUE;
  }
  return FALSE;
}

gboolean CSvyDialogFrame::OnMotion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  auto* self = static_cast<CSvyDialogFrame*>(data);
  // Indexed by the GdkWindowEdge value that EdgeAt returns, so the order follows that enum from
  // NORTH_WEST to SOUTH_EAST.
  static constexpr const char* kCursors[] = {"nw-resize", "n-resize",  "ne-resize", "w-resize",
                                             "e-resize",  "sw-resize", "s-resize",  "se-resize"};
  const int edge = self->EdgeAt(static_cast<int>(event->x), static_cast<int>(event->y));
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return FALSE;
  // Off the edges the cursor is null, which clears the custom cursor.
  GdkCursor* cursor = edge >= 0
                          ? gdk_cursor_new_from_name(gdk_window_get_display(window), kCursors[edge])
                          : nullptr;
  gdk_window_set_cursor(window, cursor);
  // gdk_window_set_cursor takes its own reference, so the local one is dropped on each motion.
  if (cursor) g_object_unref(cursor);
  return FALSE;
}

gboolean CSvyDialogFrame::OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<CSvyDialogFrame*>(data)->OnClose();
  // Returning TRUE keeps GTK from destroying the window; closing goes through OnClose and the
  // modal run instead.
  return TRUE;  // the dialog decides
}

gboolean CSvyDialogFrame::OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  return static_cast<CSvyDialogFrame*>(data)->OnKeyPress(*event) ? TRUE : FALSE;
}

void CSvyDialogFrame::OnSizeAllocate(GtkWidget*, GdkRectangle* allocation, gpointer data) {
  auto* self = static_cast<CSvyDialogFrame*>(data);
  // An allocation that repeats the stored size is ignored, so only real size changes reach the
  // layout.
  if (allocation->width == self->width_ && allocation->height == self->height_) return;
  self->width_ = allocation->width;
  self->height_ = allocation->height;
  // Moving children belongs after the allocation, not inside it.
  if (!self->layoutSource_) {
    // Several allocations before the idle runs share one callback, which lays out with the latest
    // width_ and height_; the caption is placed before the subclass's OnSize.
    self->layoutSource_ = g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer frame) -> gboolean {
          auto* me = static_cast<CSvyDialogFrame*>(frame);
          me->layoutSource_ = 0;
          me->LayoutCaption(me->width_);
          me->OnSize(me->width_, me->height_);
          return G_SOURCE_REMOVE;
        },
        self, nullptr);
  }
}

void CSvyDialogFrame::MoveWindow(int width, int height) {
  if (!window_) return;
  // Clears any size request so the window can shrink to the given size. The default size covers a
  // window not yet shown, and gtk_window_resize covers one already showing.
  gtk_widget_set_size_request(GTK_WIDGET(window_), -1, -1);
  gtk_window_set_default_size(window_, width, height);
  gtk_window_resize(window_, width, height);
  // Centring by hand happens only without a running parent; otherwise CENTER_ON_PARENT from
  // CreateWindow applies.
  if (!(parent_ && parent_->GetWindow())) {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    // Falls back to the first monitor when no primary is set; with no display or monitor, the
    // window is not moved.
    if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
      GdkRectangle area;
      gdk_monitor_get_workarea(monitor, &area);
      // Centres within the work area, clamped to its top-left corner when the window is larger. An
      // 800 x 600 window on a 1920 x 1040 area at (0, 0) goes to (560, 220).
      gtk_window_move(window_, area.x + std::max(0, (area.width - width) / 2),
                      area.y + std::max(0, (area.height - height) / 2));
    }
  }
}
