#include "ui/html_view_ex.h"

#include <map>

#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/trust.h"
#include "ui/message_box_ex.h"

namespace {

constexpr char kPostScheme[] = "quorell-post";
constexpr char kMessageHandler[] = "quorell";
constexpr char kTag[] = "Quorell";
// The posted body is a survey's answers: far below this.
constexpr gsize kMaxPostBytes = 4 * 1024 * 1024;

// window.external as the page knows it: one method, GoURL.
constexpr char kExternalScript[] =
    "Object.defineProperty(window, 'external', {value: Object.freeze({"
    "  GoURL: function (address) {"
    "    window.webkit.messageHandlers.quorell.postMessage(String(address));"
    "  }}), configurable: false, writable: false});";

// The views alive, by their web view: the scheme handler is shared.
std::map<WebKitWebView*, CHtmlViewEx*>& Views() {
  static std::map<WebKitWebView*, CHtmlViewEx*> views;
  return views;
}

// Prepares the shared web context once, before its first web process starts: our post scheme,
// and, in a viewer with the agent's group, WebKit's sandbox (bubblewrap), which shows the web
// process only the rendered pages' folder, read-only; the engine that renders a page never sees
// the store, the key or the log.
void PrepareContextOnce(WebKitWebContext* context, WebKitURISchemeRequestCallback callback) {
  static bool registered = false;
  if (registered) return;
  registered = true;
  if (platform::CarriesAgentGroup()) {
    const std::string pages = platform::GetDataPath(platform::kPathHtml, "");
    if (!pages.empty() && platform::CreateDirectoryTree(pages) &&
        g_file_test("/usr/bin/bwrap", G_FILE_TEST_IS_EXECUTABLE)) {
      webkit_web_context_set_sandbox_enabled(context, TRUE);
      webkit_web_context_add_path_to_sandbox(context, pages.c_str(), TRUE);
      WriteLog(kLogDetail, kTag, "[%s] the web process runs in the sandbox, seeing only %s",
               "CHtmlViewEx::Create", pages.c_str());
    } else {
      WriteLog(kLogNormal, kTag,
               "[%s] no bubblewrap: the web process runs without the sandbox, with the viewer's "
               "access",
               "CHtmlViewEx::Create");
    }
  }
  webkit_web_context_register_uri_scheme(context, kPostScheme, callback, nullptr, nullptr);
  // The page is a local file; its form may post into our scheme.
  webkit_security_manager_register_uri_scheme_as_local(
      webkit_web_context_get_security_manager(context), kPostScheme);
}

// Reads a request's body whole; false when it is larger than the limit.
bool ReadBody(WebKitURISchemeRequest* request, std::string* body) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return true;
  char buffer[16384];
  bool ok = true;
  while (true) {
    const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (body->size() + static_cast<gsize>(n) > kMaxPostBytes) {
      ok = false;
      break;
    }
    body->append(buffer, static_cast<size_t>(n));
  }
  g_object_unref(stream);
  return ok;
}

void FinishWithEmptyPage(WebKitURISchemeRequest* request) {
  static constexpr char kPage[] = "<!DOCTYPE html><title></title>";
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

}  // namespace

CHtmlViewEx::CHtmlViewEx(CSvyDialogFrame* dialog) : dialog_(dialog) {}

CHtmlViewEx::~CHtmlViewEx() {
  if (view_) {
    Views().erase(view_);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
    g_object_unref(view_);
  }
}

GtkWidget* CHtmlViewEx::Create() {
  WebKitWebContext* context = webkit_web_context_get_default();
  PrepareContextOnce(context, OnSchemeRequest);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(kExternalScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);
  g_signal_connect(content, "script-message-received::quorell", G_CALLBACK(OnScriptMessage), this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_ref_sink(view_);
  Views()[view_] = this;

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  // No context menu, and the right button does nothing.
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  g_signal_connect(view_, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer) -> gboolean {
                     return event->button == GDK_BUTTON_SECONDARY;
                   }),
                   nullptr);
  // The page opens no windows of its own.
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  gtk_widget_show(GTK_WIDGET(view_));
  return GTK_WIDGET(view_);
}

void CHtmlViewEx::Navigate(const std::string& htmlPath) {
  gchar* uri = g_filename_to_uri(htmlPath.c_str(), nullptr, nullptr);
  if (!uri) {
    WriteLog(kLogNormal, kTag, "[%s] not a path: %s", "CHtmlViewEx::Navigate", htmlPath.c_str());
    return;
  }
  pageUri_ = uri;
  g_free(uri);
  navigateTime_ = std::chrono::steady_clock::now();
  webkit_web_view_load_uri(view_, pageUri_.c_str());
}

int CHtmlViewEx::ShowMessage(int type) {
  CMessageBoxEx box(dialog_);
  box.SetMessage(type);
  return box.DoModal();
}

void CHtmlViewEx::OnSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  WebKitWebView* web = webkit_uri_scheme_request_get_web_view(request);
  const auto found = Views().find(web);
  std::string body;
  if (found == Views().end() || !ReadBody(request, &body)) {
    WriteLog(kLogNormal, kTag, "[%s] a post that no survey window takes, or too large: refused",
             "CHtmlViewEx::OnBeforeNavigate2");
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "refused");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The hidden frame gets a blank page either way; whether the window closes is the bridge's
  // call, made after this handler has answered the browser.
  FinishWithEmptyPage(request);
  found->second->OnBeforeNavigate2(body);
}

gboolean CHtmlViewEx::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<CHtmlViewEx*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(request);
  if (!self->firstNavigationDone()) {
    // The survey page's own load: let through without a look.
    self->OnBeforeNavigate2({});
    return FALSE;
  }
  // Posts into the hidden frame go on to the scheme handler; the main frame stays on the page.
  if (uri.rfind(std::string(kPostScheme) + ":", 0) == 0 || uri == self->pageUri_ ||
      uri == "about:blank") {
    return FALSE;
  }
  WriteLog(kLogNormal, kTag, "[%s] the page may not navigate to %s", "CHtmlViewEx::OnDecidePolicy",
           uri.c_str());
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void CHtmlViewEx::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<CHtmlViewEx*>(data);
  if (event != WEBKIT_LOAD_FINISHED || self->loaded_) return;
  self->loaded_ = true;
  self->loadTime_ = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - self->navigateTime_);
  WriteLog(kLogDetail, kTag, "[%s] page loaded in %lld ms", "CHtmlViewEx::OnLoadChanged",
           static_cast<long long>(self->loadTime_.count()));
  if (self->onLoaded_) self->onLoaded_();
}

void CHtmlViewEx::OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* address = jsc_value_to_string(value);
  static_cast<CHtmlViewEx*>(data)->GoURL(address ? address : "");
  g_free(address);
}
