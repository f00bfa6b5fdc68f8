#pragma once
// The web view the editor shows its page in, as the plug-in's code sees it.
// Which web view that is, and where it runs, is decided here: on Linux a
// helper process of the bundle runs it and embeds itself into the host's
// X11 window (platform/web_view_linux.cpp). Everything is called on the
// host's UI thread, and every callback arrives there.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Steinberg::Linux {
class IRunLoop;
}

namespace halvo::platform {

// The window type the editor embeds into on this platform.
#if defined(__APPLE__)
inline constexpr const char* kEditorPlatformType = "NSView";
#else
inline constexpr const char* kEditorPlatformType = "X11EmbedWindowID";
#endif

struct WebViewFrame {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// Receives one page message (the string the page posted), as UTF-8 bytes.
using PageMessageHandler = std::function<void(const char* data, size_t length)>;
// Told once when the web view stops working on its own (its process ended,
// stopped answering, or could not make the view), with a short reason.
using WebViewFailureHandler = std::function<void(const char* reason)>;

struct WebViewConfig {
  std::string uiRoot;            // folder served under the "halvo-ui" scheme
  std::string pageUrl;           // first page to load
  std::string pageObjectScript;  // injected at document start, main frame only
  WebViewFrame frame;
  void* parent = nullptr;        // the host's window (an X11 window ID on Linux)
  Steinberg::Linux::IRunLoop* runLoop = nullptr;  // the host's, when it offers one
};

class WebView {
 public:
  virtual ~WebView() = default;
  // Runs script in the page; no result comes back.
  virtual void evaluateScript(const std::string& script) = 0;
  // Replaces the page-message receiver; an empty function drops messages.
  virtual void setPageMessageHandler(PageMessageHandler handler) = 0;
  virtual void setFailureHandler(WebViewFailureHandler handler) = 0;
  virtual void resize(int32_t width, int32_t height) = 0;
};

class WebViewBackend {
 public:
  virtual ~WebViewBackend() = default;
  // A web view showing config.pageUrl inside config.parent, or null when
  // none could be made (a line on standard error says why).
  virtual std::unique_ptr<WebView> create(const WebViewConfig& config) = 0;
};

// The web view for this platform; null when none could be made.
std::unique_ptr<WebView> createWebView(const WebViewConfig& config);

// Tests: route every new web view to `backend` (null restores the platform's).
void setWebViewBackendForTesting(WebViewBackend* backend);

// Linux: the editor helper executable that runs the web view; by default
// "orvane-editor" beside the plug-in's own shared object. Tests may point it
// elsewhere (an empty path restores the default).
std::string editorHelperPath();
void setEditorHelperPathForTesting(const std::string& path);

}  // namespace halvo::platform
