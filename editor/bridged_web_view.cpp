// Building, wiring and detaching the editor's web view, and finding the
// bundle's UI folder.

#include "editor/bridged_web_view.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>

#include "editor/ui_files.h"

using halvo::BridgedWebView;
using halvo::BridgeHost;

// Creation copies the root and frame into a config, asks the platform layer for a web view, then
// links it to the host both ways: page messages and failures go in through a raw host pointer, and
// host texts come out through a sink that shares ownership of the view. The host must therefore
// stay alive until detaching has emptied those handlers. The folder lookup is separate and yields
// the root path that the editor passes in.
BridgedWebView* halvoCreateBridgedWebView(BridgeHost* host, const char* rootPath,
                                          const halvo::platform::WebViewFrame& frame, void* parent,
                                          Steinberg::Linux::IRunLoop* runLoop) {
  if (host == nullptr) return nullptr;
  if (rootPath == nullptr) {
    host->onEditorError("no ui root");
    return nullptr;
  }
  halvo::platform::WebViewConfig config;
  config.uiRoot = rootPath;
  config.pageUrl = halvo::uiPageUrl(config.uiRoot);
  config.pageObjectScript = halvo::pageObjectScript();
  config.frame = frame;
  config.parent = parent;
  config.runLoop = runLoop;
  std::unique_ptr<halvo::platform::WebView> made = halvo::platform::createWebView(config);
  if (!made) {
    host->onEditorError("webview allocation failed");
    return nullptr;
  }
  auto* bridged = new BridgedWebView{std::shared_ptr<halvo::platform::WebView>(std::move(made))};
  bridged->view->setPageMessageHandler([host](const char* data, size_t length) {
    host->handleBridgeMessage(data, length);
  });
  bridged->view->setFailureHandler([host](const char* reason) { host->onEditorError(reason); });

  // The sink holds its own reference to the web view.
  std::shared_ptr<halvo::platform::WebView> forSink = bridged->view;
  host->setBridgeSink([forSink](const std::string& text) {
    // The text is evaluated as script: ill-formed text is not delivered.
    if (!halvo::isValidUtf8(text)) return;
    forSink->evaluateScript(halvo::deliveryScript(text));
  });
  // Comes after the sink is installed, so a text the host sends in response already has a way to
  // the page.
  host->onEditorOpened();
  return bridged;
}

void halvoDetachBridgedWebView(BridgedWebView* view, BridgeHost* host) {
  if (host != nullptr) {
    host->onEditorClosed();  // its lifecycle event can still reach the page
    host->setBridgeSink({});
  }
  if (view != nullptr) {
    if (view->view) {
      // Another owner could keep the web view alive past the delete below, and these handlers hold
      // the raw host pointer.
      view->view->setPageMessageHandler({});
      view->view->setFailureHandler({});
    }
    delete view;
  }
}

std::string halvoUiRootForImageAddress(const void* address) {
  if (address == nullptr) return {};
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') return {};
  std::string path = info.dli_fname;
  // B/Contents/<arch>-linux/X.so -> B/Contents/Resources/ui
  for (int cut = 0; cut < 2; ++cut) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    path.resize(slash);
  }
  // An image at /a/X.so is cut to /a and then to nothing, so it has no bundle folder.
  if (path.empty()) return {};
  path += "/Resources/ui";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  // A relative path is returned as it is, because standardizing would turn a/b into /a/b.
  return path[0] == '/' ? halvo::standardizeUiPath(path) : path;
}
