// orvane-editor: the process that shows the editor page on Linux. The
// plug-in starts it with the host's X11 window and one end of a socket pair
// (descriptor 3); it embeds a GTK 3 window holding a WebKitGTK web view into
// the host's window, serves the bundle's UI folder under "halvo-ui", passes
// the page's messages to the plug-in and evaluates the scripts the plug-in
// sends. It never opens a window of its own, and it ends as soon as the
// plug-in closes the socket or goes away.

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>
#include <X11/Xlib.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "editor/ui_files.h"
#include "platform/editor_channel.h"

namespace {

using halvo::platform::EditorFrameKind;

struct Helper {
  int socketFd = -1;
  unsigned long parent = 0;
  int width = 960;
  int height = 820;
  std::string root;
  std::string url;
  std::string pageHost;  // "bundle-<hash>": the only host the page may navigate to
  GtkWidget* plug = nullptr;
  WebKitWebView* view = nullptr;
  halvo::platform::EditorFrameReader reader;
};

Helper gHelper;

// Anything that cannot go on ends the process at once: there is nothing to
// save, and WebKit's own teardown could take a while.
[[noreturn]] void quit(int code) {
  std::fflush(stderr);
  _exit(code);
}

void logLine(const char* text) { std::fprintf(stderr, "halvo-plugin-shell: orvane-editor: %s\n", text); }

void sendFrame(EditorFrameKind kind, const std::string& payload) {
  std::string frame;
  if (!halvo::platform::appendEditorFrame(frame, kind, payload)) return;  // too large: dropped
  size_t sent = 0;
  while (sent < frame.size()) {
    ssize_t n = ::send(gHelper.socketFd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      quit(0);  // the plug-in is gone
    }
  }
}

[[noreturn]] void failStart(const char* detail) {
  logLine(detail);
  if (gHelper.socketFd >= 0) sendFrame(EditorFrameKind::failure, "webview allocation failed");
  quit(2);
}

void resizeTo(int width, int height) {
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return;
  if (width == gHelper.width && height == gHelper.height) return;
  gHelper.width = width;
  gHelper.height = height;
  gtk_window_set_default_size(GTK_WINDOW(gHelper.plug), width, height);
  gtk_window_resize(GTK_WINDOW(gHelper.plug), width, height);
  // A plain host window does not manage its child: size the plug's own X
  // window, which GTK then follows. An XEmbed embedder does the same itself.
  if (GdkWindow* window = gtk_widget_get_window(gHelper.plug)) {
    Display* x = gdk_x11_display_get_xdisplay(gtk_widget_get_display(gHelper.plug));
    XResizeWindow(x, gdk_x11_window_get_xid(window), static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(x);
  }
}

gboolean onSocket(gint fd, GIOCondition, gpointer) {
  char piece[65536];
  ssize_t n = ::recv(fd, piece, sizeof piece, MSG_DONTWAIT);
  if (n == 0) quit(0);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return G_SOURCE_CONTINUE;
    quit(0);
  }
  gHelper.reader.feed(piece, static_cast<size_t>(n));
  char kind;
  std::string payload;
  for (;;) {
    auto status = gHelper.reader.next(kind, payload);
    if (status == halvo::platform::EditorFrameReader::ReadResult::needMore) break;
    if (status == halvo::platform::EditorFrameReader::ReadResult::error) {
      logLine("broken frame from the plug-in");
      quit(3);
    }
    if (kind == static_cast<char>(EditorFrameKind::script)) {
      if (!halvo::isValidUtf8(payload)) continue;
      webkit_web_view_evaluate_javascript(gHelper.view, payload.data(), static_cast<gssize>(payload.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    } else if (kind == static_cast<char>(EditorFrameKind::size)) {
      int32_t w, h;
      if (halvo::platform::decodeEditorSize(payload, w, h)) resizeTo(w, h);
    }
  }
  return G_SOURCE_CONTINUE;
}

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (value == nullptr || !jsc_value_is_string(value)) return;  // the page object posts strings only
  char* text = jsc_value_to_string(value);
  if (text != nullptr) {
    sendFrame(EditorFrameKind::pageMessage, text);
    g_free(text);
  }
}

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  halvo::UiFileResult file = halvo::serveUiFile(gHelper.root, path != nullptr ? path : "");
  if (!file.ok) {
    GError* error = g_error_new_literal(g_quark_from_static_string("halvo-ui"), file.errorCode, "not served");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  gsize length = file.bytes.size();
  gpointer copy = g_memdup2(file.bytes.data(), length);
  GInputStream* stream = g_memory_input_stream_new_from_data(copy, static_cast<gssize>(length), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  webkit_uri_scheme_response_set_content_type(response, file.mimeType);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  std::string type = std::string(file.mimeType) + "; charset=" + file.textEncoding;
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  // Everything the page loads comes from the bundle; it has no network.
  soup_message_headers_append(headers, "Content-Security-Policy",
                              "default-src halvo-ui:; script-src halvo-ui:; style-src halvo-ui: 'unsafe-inline'; "
                              "img-src halvo-ui: data:; connect-src 'none'; frame-src 'none'; object-src 'none'");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Only pages of this bundle's folder: another scheme, another host or a new
// window is refused.
bool allowedUri(const char* uri) {
  if (uri == nullptr) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  bool ok = scheme != nullptr && std::strcmp(scheme, halvo::kUiScheme) == 0 && host != nullptr &&
            gHelper.pageHost == host;
  g_uri_unref(parsed);
  return ok;
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (!allowedUri(webkit_uri_request_get_uri(request))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Follows the host's window, and ends with it.
gboolean followParent(gpointer) {
  GdkDisplay* display = gtk_widget_get_display(gHelper.plug);
  Display* x = gdk_x11_display_get_xdisplay(display);
  Window rootWindow;
  int px, py;
  unsigned int w = 0, h = 0, border, depth;
  gdk_x11_display_error_trap_push(display);
  Status got = XGetGeometry(x, gHelper.parent, &rootWindow, &px, &py, &w, &h, &border, &depth);
  int error = gdk_x11_display_error_trap_pop(display);
  if (got == 0 || error != 0) quit(0);
  resizeTo(static_cast<int>(w), static_cast<int>(h));
  if (getppid() == 1) quit(0);
  return G_SOURCE_CONTINUE;
}

bool parseArgs(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--socket-fd") {
      gHelper.socketFd = std::atoi(value);
    } else if (key == "--parent") {
      gHelper.parent = std::strtoul(value, nullptr, 10);
    } else if (key == "--width") {
      gHelper.width = std::atoi(value);
    } else if (key == "--height") {
      gHelper.height = std::atoi(value);
    } else if (key == "--root") {
      gHelper.root = value;
    } else if (key == "--url") {
      gHelper.url = value;
    } else {
      return false;
    }
  }
  return gHelper.socketFd >= 0 && gHelper.parent != 0 && !gHelper.root.empty() && !gHelper.url.empty();
}

}  // namespace

int main(int argc, char** argv) {
  // Ends with the plug-in's process, whatever happens to the socket.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() == 1) quit(0);
  if (!parseArgs(argc, argv)) {
    logLine("usage: orvane-editor --socket-fd N --parent XID --root DIR --url URL [--width W --height H]");
    quit(64);
  }
  if (gHelper.width <= 0 || gHelper.height <= 0) {
    gHelper.width = 960;
    gHelper.height = 820;
  }
  {
    const char* start = gHelper.url.c_str() + std::strlen("halvo-ui://");
    if (gHelper.url.rfind("halvo-ui://", 0) != 0) failStart("page URL outside halvo-ui");
    const char* end = std::strchr(start, '/');
    gHelper.pageHost.assign(start, end != nullptr ? static_cast<size_t>(end - start) : std::strlen(start));
  }

  // The host's window is an X11 window whatever the desktop runs.
  g_setenv("GDK_BACKEND", "x11", TRUE);
  if (!gtk_init_check(&argc, &argv)) failStart("cannot open the X display");

  // A plug whose host window does not exist would become a top-level
  // window of its own: refuse before making one.
  {
    GdkDisplay* display = gdk_display_get_default();
    Window rootWindow;
    int px, py;
    unsigned int w = 0, h = 0, border, depth;
    gdk_x11_display_error_trap_push(display);
    Status got = XGetGeometry(gdk_x11_display_get_xdisplay(display), gHelper.parent, &rootWindow, &px, &py, &w, &h,
                              &border, &depth);
    if (gdk_x11_display_error_trap_pop(display) != 0 || got == 0) failStart("the host window does not exist");
  }
  GtkWidget* plug = gtk_plug_new(static_cast<Window>(gHelper.parent));
  if (plug == nullptr || !gtk_plug_get_embedded(GTK_PLUG(plug))) failStart("cannot embed into the host window");
  gHelper.plug = plug;
  gtk_window_set_default_size(GTK_WINDOW(plug), gHelper.width, gHelper.height);

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, halvo::kUiScheme, onSchemeRequest, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, halvo::kUiScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, halvo::kUiScheme);
  // Any http(s) load that slips past the page's policy goes nowhere.
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new("http://127.0.0.1:9", nullptr);
  webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                         WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  webkit_network_proxy_settings_free(proxy);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string pageObject = halvo::pageObjectScript();
  WebKitUserScript* script =
      webkit_user_script_new(pageObject.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-received::halvo", G_CALLBACK(onScriptMessage), nullptr);
  if (!webkit_user_content_manager_register_script_message_handler(content, "halvo")) {
    failStart("cannot register the page's message handler");
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  if (view == nullptr) failStart("cannot create the web view");
  gHelper.view = WEBKIT_WEB_VIEW(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(onCreate), nullptr);
  gtk_container_add(GTK_CONTAINER(plug), view);

  // A host window that speaks XEmbed maps the plug itself; a plain X11
  // window does not, so the helper maps its window into it.
  gtk_widget_show_all(plug);
  GdkWindow* window = gtk_widget_get_window(plug);
  if (window == nullptr) failStart("cannot embed into the host window");
  Display* x = gdk_x11_display_get_xdisplay(gtk_widget_get_display(plug));
  XMapWindow(x, gdk_x11_window_get_xid(window));
  XFlush(x);

  g_unix_fd_add(gHelper.socketFd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onSocket, nullptr);
  g_timeout_add(100, followParent, nullptr);
  webkit_web_view_load_uri(gHelper.view, gHelper.url.c_str());
  gtk_main();
  quit(0);
}
