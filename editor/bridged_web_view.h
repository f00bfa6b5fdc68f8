#pragma once
// The bridged web view: a platform web view showing the bundle's page, with
// the page object injected, page messages routed to a BridgeHost and the
// host's bridge sink delivering its texts into the page. UI thread only.
// These three functions are exported (with C++ linkage) for diagnostics tools.

#include <memory>
#include <string>

#include "controller/bridge_host.h"
#include "platform/web_view.h"
#include "vst3/core.h"

namespace halvo {

// What halvoCreateBridgedWebView hands out: the web view, shared with the
// sink installed on the host, which keeps it alive while it is installed.
struct BridgedWebView {
  std::shared_ptr<platform::WebView> view;
};

}  // namespace halvo

// A new bridged web view in `parent` (the host's window), or null. A null
// host or root gives null; with a host but no root the host is told
// "no ui root"; when the web view cannot be made, "webview allocation failed".
ORVANE_EXPORT halvo::BridgedWebView* halvoCreateBridgedWebView(halvo::BridgeHost* host, const char* rootPath,
                                                              const halvo::platform::WebViewFrame& frame,
                                                              void* parent,
                                                              Steinberg::Linux::IRunLoop* runLoop);

// Tells the host the editor closed, clears its sink, stops the page's
// messages and releases the web view. Either argument may be null.
ORVANE_EXPORT void halvoDetachBridgedWebView(halvo::BridgedWebView* view, halvo::BridgeHost* host);

// The "Resources/ui" folder of the bundle whose code holds `address`
// (standardized), or "" when there is none.
ORVANE_EXPORT std::string halvoUiRootForImageAddress(const void* address);
