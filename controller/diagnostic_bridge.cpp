// Functions exported for outside diagnostics tools that load the bundle and
// create its controller themselves: a sink for the controller's outgoing
// texts, delivery of bridge messages, a cadence tick, and the cadence clock.
// Callers call them on the host's UI thread.

#include <cstddef>
#include <cstdint>

#include "controller/halvo_controller.h"
#include "platform/timer.h"

namespace {

using halvo::HalvoController;

using DiagnosticSink = void (*)(void* context, const char* text, size_t length);

// Only an object that answers the controller's private identity is ours;
// anything else (another plug-in's controller included) is refused.
HalvoController* findController(Steinberg::FUnknown* object) {
  if (object == nullptr) return nullptr;
  void* face = nullptr;
  if (object->queryInterface(halvo::IHalvoControllerIdentity::moduleIid(), &face) != Steinberg::kResultOk ||
      face == nullptr) {
    return nullptr;
  }
  auto* identity = static_cast<halvo::IHalvoControllerIdentity*>(face);
  HalvoController* controller = identity->halvoController();
  identity->release();  // the caller keeps its own reference
  return controller;
}

}  // namespace

extern "C" {

ORVANE_EXPORT int32_t halvoDiagnosticBridgeAbiVersion() { return 2; }

ORVANE_EXPORT int32_t halvoInstallDiagnosticBridgeSink(Steinberg::FUnknown* controllerObject, DiagnosticSink sink,
                                                       void* context) {
  HalvoController* controller = findController(controllerObject);
  if (controller == nullptr) return 0;
  if (sink == nullptr) {
    controller->setBridgeSink({});
  } else {
    controller->setBridgeSink([sink, context](const std::string& text) { sink(context, text.data(), text.size()); });
  }
  return 1;
}

ORVANE_EXPORT int32_t halvoDeliverDiagnosticBridgeMessage(Steinberg::FUnknown* controllerObject, const char* text,
                                                          size_t length) {
  HalvoController* controller = findController(controllerObject);
  if (controller == nullptr || text == nullptr) return 0;
  controller->handleBridgeMessage(text, length);
  return 1;
}

ORVANE_EXPORT int32_t halvoTickDiagnosticCadence(Steinberg::FUnknown* controllerObject) {
  HalvoController* controller = findController(controllerObject);
  if (controller == nullptr) return 0;
  controller->tickCadence();
  return 1;
}

// A repeating timer on the calling thread's main context (1/30 s for a
// non-positive interval); null for a null callback.
ORVANE_EXPORT void* halvoStartCadenceClock(void (*callback)(void*), void* context, double seconds) {
  return halvo::platform::startRepeatingTimer(nullptr, callback, context, seconds);
}

ORVANE_EXPORT void halvoStopCadenceClock(void* timer) {
  halvo::platform::stopTimer(static_cast<halvo::platform::Timer*>(timer));
}

}  // extern "C"
