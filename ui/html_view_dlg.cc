#include "ui/html_view_dlg.h"

#include <algorithm>

#include "platform/lang_resource.h"
#include "platform/log.h"
#include "ui/html_view_ex.h"
#include "ui/message_box_ex.h"

namespace {

constexpr int kApplicationIcon = 128;
constexpr int kHistoryDetailType = 4;

// The work area of the monitor that shows `window` (or the primary one).
GdkRectangle WorkArea(GtkWindow* window) {
  GdkRectangle area{0, 0, kSurveyDialogWidth, kSurveyDialogHeight + 1};
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return area;
  GdkMonitor* monitor = nullptr;
  GdkWindow* gdkWindow = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  if (gdkWindow) monitor = gdk_display_get_monitor_at_window(display, gdkWindow);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

// The window's icon, at its own size and at twice that: the window manager and the taskbar take
// the one that fits where they show it, a scale-2 display the larger.
void SetApplicationIcon(GtkWindow* window) {
  const platform::CLangResource& resources = platform::CLangResource::Instance();
  const std::string icon = resources.LoadBitmap(kApplicationIcon);
  if (icon.empty()) return;
  const std::string icon2x = resources.LoadBitmap(kApplicationIcon, 2);
  GList* icons = nullptr;
  const auto add = [&icons](const std::string& path) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr)) {
      icons = g_list_append(icons, pixbuf);
    }
  };
  add(icon);
  if (icon2x != icon) add(icon2x);
  if (!icons) return;
  gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace

CHtmlViewDlg::CHtmlViewDlg(CSvyDialogFrame* parent) : CSvyDialogFrame(0, parent) {}

CHtmlViewDlg::~CHtmlViewDlg() = default;

void CHtmlViewDlg::OnDestroy() {
  if (monitorsChangedHandler_) {
    g_signal_handler_disconnect(gdk_screen_get_default(), monitorsChangedHandler_);
    monitorsChangedHandler_ = 0;
  }
  // WebKit's objects belong to the GTK thread; the survey thread destroys this dialog later.
  view_.reset();
}

int CHtmlViewDlg::DialogHeightFor(int workAreaHeight, bool* smallScreen) {
  *smallScreen = workAreaHeight <= kSurveyDialogHeight;
  return *smallScreen ? workAreaHeight : kSurveyDialogHeight;
}

bool CHtmlViewDlg::OnInitDialog() {
  if (m_strHtmlPath.empty()) return false;
  if (!CSvyDialogFrame::OnInitDialog()) return false;
  SetTitle(m_strTitle);
  GtkWindow* window = GetWindow();
  // A window of its own in the taskbar, not a dialog hanging off another.
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NORMAL);
  gtk_window_set_skip_taskbar_hint(window, FALSE);

  int remove = 0;
  int add = kFrameMaximizeDisabled;
  if (!bShowCloseButton) add |= kFrameCloseDisabled;
  if (bShowTopMost) add |= kFrameMinimizeDisabled;
  ModifyFrameFlags(remove, add);
  gtk_window_set_deletable(window, bShowCloseButton);

  SetApplicationIcon(window);

  ApplySizeRule();
  monitorsChangedHandler_ = g_signal_connect(gdk_screen_get_default(), "monitors-changed",
                                             G_CALLBACK(OnMonitorsChanged), this);
  if (bShowTopMost) gtk_window_set_keep_above(window, TRUE);
  // The page starts loading now, while the window goes on the screen: the web process starts
  // and the page loads beside the window's mapping and first drawing instead of after them.
  CreateView();
  gtk_window_present(window);
  return true;
}

void CHtmlViewDlg::CreateView() {
  view_ = std::make_unique<CHtmlViewEx>(this);
  view_->Attach(&m_strPostData, &m_nAction, [this] { PostClose(); });
  view_->SetOnLoaded([this] {
    pageLoaded_ = true;
    ReportPageShownOnce();
  });
  GtkWidget* widget = view_->Create();
  // The size the window is about to get (ApplySizeRule); OnSize follows it from then on.
  gtk_widget_set_size_request(widget, kSurveyDialogWidth - 2,
                              std::max(1, dialogHeight_ - kCaptionHeight - 1));
  gtk_fixed_put(Content(), widget, 1, kCaptionHeight);
  // The keyboard goes to the page from the start: Tab walks its links, answers and buttons.
  gtk_widget_grab_focus(widget);
  view_->Navigate(m_strHtmlPath);
}

void CHtmlViewDlg::ReportPageShownOnce() {
  // A page is shown once it has loaded and the window has been drawn, in whichever order.
  if (!pageLoaded_ || !windowDrawn_ || pageShownReported_) return;
  pageShownReported_ = true;
  if (m_fnPageShown) m_fnPageShown();
}

void CHtmlViewDlg::ApplySizeRule() {
  GtkWindow* window = GetWindow();
  if (!window) return;
  const GdkRectangle area = WorkArea(window);
  dialogHeight_ = DialogHeightFor(area.height, &smallScreen_);
  GdkGeometry hints{};
  hints.min_width = kSurveyDialogWidth;
  hints.max_width = kSurveyDialogWidth;
  hints.min_height = smallScreen_ ? dialogHeight_ : kSurveyDialogHeight;
  hints.max_height = smallScreen_ ? dialogHeight_ : G_MAXSHORT;
  gtk_window_set_geometry_hints(window, nullptr, &hints,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  ModifyFrameFlags(kFrameNoResize, smallScreen_ ? kFrameNoResize : 0);
  MoveWindow(kSurveyDialogWidth, dialogHeight_);
}

void CHtmlViewDlg::OnMonitorsChanged(GdkScreen*, gpointer self) {
  static_cast<CHtmlViewDlg*>(self)->ApplySizeRule();
}

void CHtmlViewDlg::OnFirstShow() {
  windowDrawn_ = true;
  ReportPageShownOnce();
}

void CHtmlViewDlg::OnSize(int width, int height) {
  if (view_ && view_->webView()) {
    gtk_widget_set_size_request(GTK_WIDGET(view_->webView()), std::max(1, width - 2),
                                std::max(1, height - kCaptionHeight - 1));
  }
}

void CHtmlViewDlg::OnCancel() {
  // Escape does not close the survey window.
}

void CHtmlViewDlg::OnClose() {
  const bool posted = m_nAction == 1 || m_nAction == 2;
  if (!bShowCloseButton && !posted) return;  // only the page ends this window
  if (!posted && m_eSvyType != kHistoryDetailType) {
    CMessageBoxEx box(this);
    box.SetMessage(10);
    if (box.DoModal() == IDCANCEL) return;
  }
  view_.reset();
  EndDialog(IDCANCEL);
}
