// The editor view: size rules, the bridged web view's lifetime and the view's
// cadence timer.

#include "editor/web_view_plug_view.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "controller/halvo_controller.h"
#include "editor/bridged_web_view.h"
#include "platform/timer.h"
#include "vst3/runloop.h"

namespace halvo {

using namespace Steinberg;

namespace {

// Attaching builds the web view and then starts a timer whose callback ticks the controller;
// removal and destruction stop the timer before detaching the web view. Both teardown helpers
// clear their pointer, so running them again does nothing. Sizes offered by the host are clamped
// by moving only the right and bottom edges. The factory at the end picks the UI folder and gives
// no view without one.
void clampRect(ViewRect& rect) {
  // A rectangle from left 100 to right 500 is 400 wide, is raised to 600 and ends at right 700. An
  // inverted one has a negative width and also gets the minimum.
  int32 width = std::clamp(rect.right - rect.left, kEditorMinWidth, kEditorMaxWidth);
  int32 height = std::clamp(rect.bottom - rect.top, kEditorMinHeight, kEditorMaxHeight);
  rect.right = rect.left + width;
  rect.bottom = rect.top + height;
}

}  // namespace

WebViewPlugView::WebViewPlugView(HalvoController* owner, std::string root)
    : controller(owner), uiRoot(std::move(root)) {
  rect = ViewRect(0, 0, kEditorWidth, kEditorHeight);
  if (controller != nullptr) controller->addRef();
}

WebViewPlugView::~WebViewPlugView() {
  // The timer holds a raw pointer to this view, so it must stop before the view goes away.
  stopTimer();
  detachWebView();
  // Released last, because detaching still calls the controller.
  if (controller != nullptr) controller->release();
}

tresult PLUGIN_API WebViewPlugView::isPlatformTypeSupported(FIDString type) {
  if (type == nullptr) return kResultFalse;
  return std::strcmp(type, platform::kEditorPlatformType) == 0 ? kResultTrue : kResultFalse;
}

// May return null. The pointer is borrowed, and attached uses it without releasing it.
Linux::IRunLoop* WebViewPlugView::runLoop() const {
  // Hosts hand the run loop to views through their frame; the controller's
  // host context is the second place to look.
  if (plugFrame) {
    Linux::IRunLoop* loop = nullptr;
    if (plugFrame->queryInterface(Linux::IRunLoop::iid, reinterpret_cast<void**>(&loop)) == kResultOk &&
        loop != nullptr) {
      loop->release();  // the frame keeps it alive while it is ours
      return loop;
    }
  }
  return controller != nullptr ? controller->runLoopForViews() : nullptr;
}

tresult PLUGIN_API WebViewPlugView::attached(void* parent, FIDString type) {
  if (type == nullptr || parent == nullptr || std::strcmp(type, platform::kEditorPlatformType) != 0) {
    return kResultFalse;
  }
  if (controller == nullptr) return kResultFalse;
  // A host that attaches twice without removing first gets a fresh page.
  detachWebView();
  platform::WebViewFrame frame;
  frame.width = rect.getWidth();
  frame.height = rect.getHeight();
  Linux::IRunLoop* loop = runLoop();
  webView = halvoCreateBridgedWebView(controller, uiRoot.c_str(), frame, parent, loop);
  if (webView == nullptr) return kResultFalse;
  // A timer left from an earlier attach must stop before its handle is overwritten; otherwise it
  // would go on firing with no way to stop it.
  stopTimer();
  cadenceTimer = platform::startRepeatingTimer(loop, &WebViewPlugView::onTimer, this, kCadenceSeconds);
  return CPluginView::attached(parent, type);
}

tresult PLUGIN_API WebViewPlugView::removed() {
  stopTimer();
  detachWebView();
  return CPluginView::removed();
}

tresult PLUGIN_API WebViewPlugView::onSize(ViewRect* newSize) {
  if (newSize == nullptr) return kResultFalse;
  // Clamps the caller's rectangle in place, so the base class, the web view and the caller all see
  // the same size.
  clampRect(*newSize);
  tresult result = CPluginView::onSize(newSize);
  if (webView != nullptr && webView->view) webView->view->resize(newSize->getWidth(), newSize->getHeight());
  return result;
}

tresult PLUGIN_API WebViewPlugView::canResize() { return kResultTrue; }

tresult PLUGIN_API WebViewPlugView::checkSizeConstraint(ViewRect* r) {
  if (r == nullptr) return kInvalidArgument;
  clampRect(*r);
  // True even when the rectangle was changed, since it now holds an allowed size.
  return kResultTrue;
}

void WebViewPlugView::onTimer(void* context) {
  auto* view = static_cast<WebViewPlugView*>(context);
  if (view->controller != nullptr) view->controller->tickCadence();
}

void WebViewPlugView::stopTimer() {
  if (cadenceTimer != nullptr) {
    platform::stopTimer(cadenceTimer);
    cadenceTimer = nullptr;
  }
}

void WebViewPlugView::detachWebView() {
  if (webView == nullptr) return;
  BridgedWebView* view = webView;
  // Cleared before detaching, so a call back into this view during the detach finds no web view
  // and cannot detach it twice.
  webView = nullptr;
  halvoDetachBridgedWebView(view, controller);
}

// Its own address lies in the module this code is linked into, so the lookup finds that module and
// not the host's executable.
std::string pluginUiRoot() { return halvoUiRootForImageAddress(reinterpret_cast<const void*>(&pluginUiRoot)); }

IPlugView* createWebViewEditor(HalvoController* controller, const char* uiRoot) {
  // Only null selects the plug-in's own folder; an empty string stays empty and takes the error
  // path.
  std::string root = uiRoot != nullptr ? std::string(uiRoot) : pluginUiRoot();
  if (root.empty()) {
    std::fputs("halvo-plugin-shell: no UI bundle found; editor disabled\n", stderr);
    if (controller != nullptr) controller->onEditorError("no ui bundle in plugin");
    return nullptr;
  }
  auto* view = new WebViewPlugView(controller, std::move(root));
  return static_cast<IPlugView*>(view);
}

}  // namespace halvo

extern "C" ORVANE_EXPORT const char* halvoPluginUiRootForDiagnostics() {
  // Keeps the text alive after the return; the pointer holds until the next call on the same
  // thread.
  thread_local std::string text;
  text = halvo::pluginUiRoot();
  return text.c_str();
}
