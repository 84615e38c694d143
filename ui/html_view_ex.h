// CHtmlViewEx: the survey page in a WebKitGTK view, joined to the page protocol
// (html_view_bridge.h).
//
//   - The page's form posts to the "quorell-post:" scheme, into a hidden frame of the page: the
//     scheme's handler gets the browser's own bytes of the body and runs OnBeforeNavigate2; the
//     survey page itself stays, and the dialog closes when the post says so.
//   - window.external.GoURL(address) is defined by a script at document start and reaches GoURL
//     through a script message handler; the page gets nothing else from the program.
//   - No context menu, no right button, no new windows, and the view never navigates away from
//     the survey page.
//
// GTK thread only. Several views may live at once (one per open survey); they share the
// default web context and its scheme handler, which finds the view of each request.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>

#include "ui/html_view_bridge.h"

class CSvyDialogFrame;

class CHtmlViewEx : public CHtmlViewBridge {
 public:
  // `dialog` shows the message boxes of the protocol over itself.
  explicit CHtmlViewEx(CSvyDialogFrame* dialog);
  ~CHtmlViewEx() override;

  // Makes the view; the caller places the widget.
  GtkWidget* Create();
  // Loads the survey page from a file.
  void Navigate(const std::string& htmlPath);
  WebKitWebView* webView() const { return view_; }

  // Called once, on the GTK thread, when the page has finished loading in the window.
  void SetOnLoaded(std::function<void()> onLoaded) { onLoaded_ = std::move(onLoaded); }
  // True once the survey page has finished loading; when, measured from Navigate.
  bool loaded() const { return loaded_; }
  std::chrono::milliseconds loadTime() const { return loadTime_; }

 protected:
  int ShowMessage(int type) override;

 private:
  static void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer);
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer self);

  CSvyDialogFrame* dialog_;
  WebKitWebView* view_ = nullptr;
  std::string pageUri_;
  bool loaded_ = false;
  std::chrono::steady_clock::time_point navigateTime_;
  std::chrono::milliseconds loadTime_{0};
  std::function<void()> onLoaded_;
};
