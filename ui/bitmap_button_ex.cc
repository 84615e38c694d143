/*
 * Gives each CBitmapButtonEx its own screen-wide CSS provider whose rules are all keyed by the
 * button's unique widget name, so they reach only that button and its caption label. Create makes
 * the GtkButton and the provider. Until then, the widget setters do nothing and ApplyStyle returns
 * early, but images and caption style set earlier are kept and applied when Create calls
 * ApplyStyle. LoadBitmaps and SetCaptionStyle store their values and rebuild the whole stylesheet.
 * The destructor takes the provider off the screen again.
 */
#include "ui/bitmap_button_ex.h"

#include <atomic>

#include "platform/lang_resource.h"

namespace {

// One counter shared by every call, pre-incremented, so the first name is "bitmap-button-1" and no
// two buttons in the process share one.
std::string UniqueName(const char* prefix) {
  static std::atomic<int> next = 0;
  return std::string(prefix) + std::to_string(++next);
}

// A CSS url() of a file; "" when there is no file.
std::string CssUrl(const std::string& path) {
  if (path.empty()) return "";
  // A path GLib cannot turn into a file URI gives null here, and so no image rather than a broken
  // url().
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return "";
  std::string url = std::string("url(\"") + uri + "\")";
  g_free(uri);
  return url;
}

// The CSS image of an image file with its 2x file: GTK draws the one of the widget's scale, so a
// scale-2 display gets the image drawn for it rather than the 1x one blown up.
std::string CssImage(const std::string& path, const std::string& path2x) {
  const std::string url = CssUrl(path);
  const std::string url2x = CssUrl(path2x);
  // The plain 1x url is used when either file is missing or both name the same file; only two
  // distinct files make a -gtk-scaled() pair.
  if (url.empty() || url2x.empty() || path2x == path) return url;
  return "-gtk-scaled(" + url + ", " + url2x + ")";
}

}  // namespace

CBitmapButtonEx::CBitmapButtonEx() : name_(UniqueName("bitmap-button-")) {}

CBitmapButtonEx::~CBitmapButtonEx() {
  if (!css_) return;
  // The provider was added to the screen, not the widget, so it must be removed there or its rules
  // outlive the button; the unref then drops this object's own reference.
  gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css_));
  g_object_unref(css_);
}

GtkWidget* CBitmapButtonEx::Create(const std::string& caption, int width, int height) {
  button_ = gtk_button_new_with_label(caption.c_str());
  gtk_widget_set_name(button_, name_.c_str());
  gtk_widget_set_size_request(button_, width, height);
  // A button without a caption takes no keyboard focus.
  gtk_widget_set_can_focus(button_, !caption.empty());
  // Screen-wide, so that the rules reach the caption label inside the button too; the unique
  // name keeps them to this button.
  css_ = gtk_css_provider_new();
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css_),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_signal_connect(button_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     auto* button = static_cast<CBitmapButtonEx*>(self);
                     // GTK already ignores clicks on an insensitive button; this check also drops
                     // a click that arrives while the button is disabled.
                     if (button->onClick_ && button->IsWindowEnabled()) button->onClick_();
                   }),
                   this);
  ApplyStyle();
  return button_;
}

void CBitmapButtonEx::LoadBitmaps(int normal, int hover, int pressed, int disabled) {
  const int ids[4] = {normal, hover, pressed, disabled};
  const platform::CLangResource& resources = platform::CLangResource::Instance();
  for (int i = 0; i < 4; ++i) {
    // An id of 0 leaves an empty path, which ApplyStyle reads as no image for that state.
    images_[i] = ids[i] ? resources.LoadBitmap(ids[i]) : "";
    images2x_[i] = ids[i] ? resources.LoadBitmap(ids[i], 2) : "";
  }
  ApplyStyle();
}

void CBitmapButtonEx::SetCaptionStyle(const char* color, int pixels, bool bold) {
  captionColor_ = color;
  captionPixels_ = pixels;
  captionBold_ = bold;
  ApplyStyle();
}

void CBitmapButtonEx::SetAccessibleName(const std::string& name) {
  if (!button_) return;
  gtk_widget_set_tooltip_text(button_, name.c_str());
  AtkObject* accessible = gtk_widget_get_accessible(button_);
  if (accessible) atk_object_set_name(accessible, name.c_str());
}

void CBitmapButtonEx::SetCaption(const std::string& caption) {
  if (button_) gtk_button_set_label(GTK_BUTTON(button_), caption.c_str());
}

void CBitmapButtonEx::EnableWindow(bool enable) {
  if (button_) gtk_widget_set_sensitive(button_, enable);
}

bool CBitmapButtonEx::IsWindowEnabled() const {
  return button_ && gtk_widget_get_sensitive(button_);
}

void CBitmapButtonEx::ShowWindow(bool show) {
  if (!button_) return;
  if (show) {
    gtk_widget_show(button_);
  } else {
    gtk_widget_hide(button_);
  }
}

void CBitmapButtonEx::ApplyStyle() {
  if (!css_) return;
  // Each state draws its own image over the whole button; without images a flat fill stands in.
  static constexpr const char* kStates[4] = {"", ":hover", ":active", ":disabled"};
  static constexpr const char* kFallback[4] = {"rgba(255,255,255,0.0)", "rgba(255,255,255,0.18)",
                                               "rgba(255,255,255,0.30)", "rgba(255,255,255,0.0)"};
  std::string css;
  for (int i = 0; i < 4; ++i) {
    // A state without its own image borrows the normal image. For example, hover id 0 with normal
    // id 5 draws image 5 on hover. Only when the normal image is missing too does the flat
    // fallback colour show.
    const int image = images_[i].empty() ? 0 : i;
    const std::string url = CssImage(images_[image], images2x_[image]);
    css += "#" + name_ + kStates[i] + " {";
    if (!url.empty()) {
      css += " background-image: " + url + "; background-color: transparent;";
    } else {
      css += std::string(" background-image: none; background-color: ") + kFallback[i] + ";";
    }
    css += " background-size: 100% 100%; background-repeat: no-repeat;";
    // Only the base rule strips the theme's border, padding and minimum size; the state rules
    // match the same widget and keep that.
    if (i == 0) {
      css +=
          " border: none; border-radius: 0; box-shadow: none; padding: 0; margin: 0;"
          " min-width: 0; min-height: 0; outline-offset: -3px;";
    }
    css += " }\n";
  }
  css += "#" + name_ + " label { color: " + captionColor_ +
         "; font-size: " + std::to_string(captionPixels_) +
         "px; font-weight: " + (captionBold_ ? "bold" : "normal") + "; text-shadow: none; }\n";
  css += "#" + name_ + ":disabled label { opacity: 0.6; }\n";
  css += "#" + name_ + ":focus { outline: 2px solid #f2b705; outline-offset: -3px; }\n";
  // The whole stylesheet is replaced on every call, and a parse error is not reported.
  gtk_css_provider_load_from_data(css_, css.c_str(), -1, nullptr);
}
