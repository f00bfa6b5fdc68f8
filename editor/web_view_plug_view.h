#pragma once
// WebViewPlugView: the editor view the controller hands to hosts. Attached
// to a host window it shows the bundle's page in a bridged web view and runs
// a 30 Hz timer that drives the controller's cadence tick. UI thread only.

#include <string>

#include "platform/web_view.h"
#include "vst3/helpers/plugin_view.h"

namespace halvo {

class HalvoController;
struct BridgedWebView;
namespace platform {
class Timer;
}

inline constexpr Steinberg::int32 kEditorWidth = 960;
inline constexpr Steinberg::int32 kEditorHeight = 820;
inline constexpr Steinberg::int32 kEditorMinWidth = 600;
inline constexpr Steinberg::int32 kEditorMaxWidth = 1500;
inline constexpr Steinberg::int32 kEditorMinHeight = 520;
inline constexpr Steinberg::int32 kEditorMaxHeight = 1300;

class WebViewPlugView : public Steinberg::CPluginView {
 public:
  // Holds a reference to the controller for as long as the view lives: a
  // host may release the controller before the view.
  WebViewPlugView(HalvoController* controller, std::string uiRoot);
  ~WebViewPlugView() override;

  Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override;
  Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
  Steinberg::tresult PLUGIN_API removed() override;
  Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
  Steinberg::tresult PLUGIN_API canResize() override;
  Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) override;

  const std::string& uiFolder() const { return uiRoot; }
  bool hasWebView() const { return webView != nullptr; }
  bool timerRunning() const { return cadenceTimer != nullptr; }

 private:
  static void onTimer(void* context);
  void stopTimer();
  void detachWebView();
  Steinberg::Linux::IRunLoop* runLoop() const;

  HalvoController* controller;
  std::string uiRoot;
  BridgedWebView* webView = nullptr;
  platform::Timer* cadenceTimer = nullptr;
};

// The UI folder of the plug-in's own bundle, "" when there is none.
std::string pluginUiRoot();

// The editor view for `controller` serving `uiRoot` (the plug-in's own UI
// folder when null), or null when there is no UI folder.
Steinberg::IPlugView* createWebViewEditor(HalvoController* controller, const char* uiRoot);

}  // namespace halvo
