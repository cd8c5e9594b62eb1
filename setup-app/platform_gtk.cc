#include "platform_gtk.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "local_files.h"

namespace tarn::setup {
namespace {

constexpr const char* kBridgeWorld = "tarn-bridge";

// The handler lives in a world of its own, injected into the top frame
// only, so no embedded frame ever reaches it. The page's world gets the
// usual window.webkit.messageHandlers.<handler>.postMessage, which hands the
// body over through a DOM event that only the top frame's bridge hears.
std::string bridgeScript() {
  return R"JS(
document.addEventListener("tarn-setup-message", (event) => {
  if (typeof event.detail === "string") window.webkit.messageHandlers[")JS" +
         std::string(page::kMessageHandler) + R"JS("].postMessage(event.detail);
}, true);
)JS";
}

std::string pageShim() {
  return R"JS(
(() => {
  const handler = Object.freeze({
    postMessage(body) {
      document.dispatchEvent(new CustomEvent("tarn-setup-message", {detail: body}));
    },
  });
  Object.defineProperty(window, "webkit", {
    value: Object.freeze({messageHandlers: Object.freeze({")JS" +
         std::string(page::kMessageHandler) + R"JS(": handler})}),
  });
})();
)JS";
}

// WebKit draws its own alert, confirm and prompt boxes unless a handler
// takes them; the page gets none: alerts pass, confirm answers no, prompt
// gives null.
gboolean swallowDialog(WebKitWebView*, WebKitScriptDialog*, gpointer) { return TRUE; }

// WebKit would put its own error text in the window; a page that cannot
// load leaves it empty instead.
gboolean keepEmpty(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer) { return TRUE; }

void refuse(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

// The bundle holds the program as Contents/MacOS/<program>. Without it there
// is no page to show and no updater to run, so the app stops at once.
std::string runningBundle() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  auto bundle = exe.parent_path().parent_path().parent_path();
  if (ec || bundle.empty() || bundle == bundle.root_path()) {
    std::fprintf(stderr, "tarn-preview-setup: cannot find its bundle: %s\n", ec ? ec.message().c_str() : exe.c_str());
    std::exit(1);
  }
  return bundle.string();
}

GtkPlatform::GtkPlatform() : bundle_(runningBundle()) {}

std::string GtkPlatform::homeFolder() {
  const char* home = getenv("HOME");
  return home && *home ? home : g_get_home_dir();
}

void GtkPlatform::servePage(WebKitURISchemeRequest* request, gpointer self) {
  auto* platform = static_cast<GtkPlatform*>(self);
  auto page = readPage(platform->controller_->resources(), webkit_uri_scheme_request_get_uri(request));
  if (!page) return refuse(request);
  GBytes* data = g_bytes_new(page->bytes.data(), page->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(page->bytes.size()));
  webkit_uri_scheme_response_set_content_type(response, page->contentType);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kPageContentPolicy);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

void GtkPlatform::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self) {
  auto* platform = static_cast<GtkPlatform*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  std::optional<std::string> body;
  if (jsc_value_is_string(value)) {
    // As bytes: a NUL inside the string must not cut it short into a command.
    GBytes* text = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(text, &size));
    body = std::string(data ? data : "", size);
    g_bytes_unref(text);
  }
  const gchar* uri = webkit_web_view_get_uri(platform->web_);
  std::optional<std::string> frameURL;
  if (uri) frameURL = uri;
  platform->controller_->receiveMessage(true, frameURL, body);
}

gboolean GtkPlatform::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
  auto* platform = static_cast<GtkPlatform*>(self);
  bool allow = false;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    allow = platform->controller_->allowNavigation(uri ? std::optional<std::string>(uri) : std::nullopt);
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Messages carry no frame here, so no embedded frame may load at all.
    allow = webkit_response_policy_decision_is_main_frame_main_resource(WEBKIT_RESPONSE_POLICY_DECISION(decision));
  }
  allow ? webkit_policy_decision_use(decision) : webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean GtkPlatform::onDelete(GtkWidget*, GdkEvent*, gpointer self) {
  return static_cast<GtkPlatform*>(self)->controller_->windowShouldClose() ? FALSE : TRUE;
}

void GtkPlatform::createWebView() {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  webkit_web_context_register_uri_scheme(context, kPageScheme, servePage, this, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_in_world(content, page::kMessageHandler, kBridgeWorld);
  std::string received = std::string("script-message-received::") + page::kMessageHandler;
  g_signal_connect(content, received.c_str(), G_CALLBACK(onScriptMessage), this);
  for (WebKitUserScript* script :
       {webkit_user_script_new(pageShim().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr),
        webkit_user_script_new_for_world(bridgeScript().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr,
                                         nullptr)}) {
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  web_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_ref_sink(web_);
  g_signal_connect(web_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(web_, "script-dialog", G_CALLBACK(swallowDialog), nullptr);
  g_signal_connect(web_, "load-failed", G_CALLBACK(keepEmpty), nullptr);
  g_object_unref(content);
  g_object_unref(context);
  g_object_unref(data);
}

void GtkPlatform::showWindow(int width, int height, const std::string& title) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  gtk_widget_set_size_request(GTK_WIDGET(web_), width, height);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_));
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void GtkPlatform::setIcon(const std::string& pngPath) {
  GError* error = nullptr;
  if (!gtk_window_set_icon_from_file(GTK_WINDOW(window_), pngPath.c_str(), &error)) g_clear_error(&error);
}

void GtkPlatform::loadPage(const std::string& url) { webkit_web_view_load_uri(web_, url.c_str()); }

void GtkPlatform::runScript(const std::string& script) {
  webkit_web_view_evaluate_javascript(web_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void GtkPlatform::setClipboardText(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
  // Hand the text to a clipboard manager when the app ends.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
}

void GtkPlatform::terminate() { gtk_main_quit(); }

void GtkPlatform::startTimer(double seconds, std::function<void()> tick) {
  tick_ = std::move(tick);
  g_timeout_add(
      static_cast<guint>(seconds * 1000),
      +[](gpointer self) -> gboolean {
        static_cast<GtkPlatform*>(self)->tick_();
        return G_SOURCE_CONTINUE;
      },
      this);
}

void GtkPlatform::postToMain(std::function<void()> completion) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer fn) -> gboolean {
        (*static_cast<std::function<void()>*>(fn))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(completion)),
      +[](gpointer fn) { delete static_cast<std::function<void()>*>(fn); });
}

void GtkPlatform::runInBackground(std::function<void()> work) { std::thread(std::move(work)).detach(); }

double GtkPlatform::now() { return static_cast<double>(g_get_real_time()) / G_USEC_PER_SEC; }

double GtkPlatform::steadyNow() { return static_cast<double>(g_get_monotonic_time()) / G_USEC_PER_SEC; }

std::string GtkPlatform::newUUID() {
  gchar* uuid = g_uuid_string_random();
  std::string text(uuid);
  g_free(uuid);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

}  // namespace tarn::setup
