// HalvoController as BridgeHost: the editor bridge dispatcher, the hello
// document, the feed subscription and the editor lifecycle notices.

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "controller/factory_presets.h"
#include "controller/halvo_controller.h"
#include "plugin/json.h"
#include "plugin/parameter.h"
#include "plugin/state_document.h"

namespace halvo {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// "factory-1" .. "factory-10" -> row 0..9; -1 for anything else.
int factoryRowForId(const std::string& id) {
  for (uint32_t i = 0; i < HALVO_FACTORY_PRESET_COUNT; ++i) {
    if (id == HALVO_FACTORY_PRESETS[i].id) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

void HalvoController::setBridgeSink(BridgeSink sink) { bridgeSink = std::move(sink); }

void HalvoController::onEditorOpened() {
  // The second argument is the event's frame, as adoptTransportFact passes it; -1 goes with events
  // that have no frame.
  recordLifecycle(DiagnosticLifecycleKind::editorOpened, -1);
  publishLastLifecycle();
}

void HalvoController::onEditorClosed() {
  recordLifecycle(DiagnosticLifecycleKind::editorClosed, -1);
  publishLastLifecycle();
  // With the mask at zero adoptTransportFact sends no transport texts, and with helloSent down
  // adoptHostFacts sends no host changes until the next "halvo.ready" has been answered.
  feedMask = 0;
  feedRateHz = 0.0;
  helloSent = false;
}

void HalvoController::onEditorError(const char* reason) {
  // recordLifecycle returns the logged event by reference, so its fields must be added before
  // publishLastLifecycle sends it out.
  DiagnosticLifecycleEvent& event = recordLifecycle(DiagnosticLifecycleKind::editorError, -1);
  event.addString("reason", reason != nullptr ? reason : "unknown");
  publishLastLifecycle();
}

// Each message ends in at most one branch, so the order of the tests matters. A known type without
// its required member, such as "halvo.setParam" without a value, matches no branch and is dropped
// without a reply.
void HalvoController::handleBridgeMessage(const char* data, size_t length) {
  BridgeMessage m;
  if (!parseBridgeMessage(data, length, m)) {
    std::fprintf(stderr, "halvo-plugin-shell: malformed bridge message (%zu bytes)\n", length);
    return;
  }
  if (m.type == "halvo.ready") {
    sendHello();
    return;
  }
  if (m.diagKind == kDiagStimulus) return;
  // The rate is cleared with the mask, which puts cadenceIntervalSeconds back to its fallback of
  // 30 ticks a second.
  if (m.diagKind == kDiagUnsubscribe) {
    feedMask = 0;
    feedRateHz = 0.0;
    return;
  }
  if (m.diagKind == kDiagSubscribe) {
    subscribeFeeds(m);
    return;
  }
  if (m.type == "halvo.loadFactoryPreset" && !m.id.empty()) {
    int row = factoryRowForId(m.id);
    if (row >= 0) {
      // Spreads rows 0 to 9 evenly over the normalized range: "factory-1" is row 0 and gives 0.0,
      // "factory-4" is row 3 and gives 0.333, "factory-10" gives 1.0. The divisor must stay one
      // less than the number of rows.
      double value = row / 9.0;
      beginEdit(kProgramChangeTag);
      setParamNormalized(kProgramChangeTag, value);
      performEdit(kProgramChangeTag, value);
      endEdit(kProgramChangeTag);
    }
    return;
  }
  // The bank keeper sees what the branches above let through. False means the message is not its
  // own or lacks a needed member, and the tests below still run.
  if (bankControl->handleMessage(m)) return;

  if (m.type == "halvo.setParam" && m.hasValue) {
    if (!std::isfinite(m.value)) return;  // no plain value to convert
    const halvo_param_desc* desc = paramForKey(m.path);
    if (desc == nullptr) return;
    double n = halvo_param_normalize(desc, m.value);
    // Remembers what the page itself just set. setParamFromState compares against this pair and
    // does not tell the page about a value it already shows.
    lastEditorParam = static_cast<int32_t>(desc->id);
    lastEditorNormalized = n;
    setParamNormalized(desc->id, n);
    // There is no beginEdit or endEdit here: the page sends them as messages of their own, so a
    // drag with many values stays one host gesture.
    performEdit(desc->id, n);
    return;
  }
  if (m.type == "halvo.beginEdit") {
    if (const halvo_param_desc* desc = paramForKey(m.path)) beginEdit(desc->id);
    return;
  }
  if (m.type == "halvo.endEdit") {
    if (const halvo_param_desc* desc = paramForKey(m.path)) endEdit(desc->id);
    return;
  }
  if (m.type == "halvo.getState") {
    replyState();
    return;
  }
  if (m.type == "halvo.setCcMap" && m.hasMap) {
    adoptCcMap(m.map, true);
    return;
  }
  if (m.type == "halvo.setState" && m.hasState) {
    // The length is that of the whole message, so the recorded stateBytes include the wrapping
    // around the state.
    restoreStateFromBridge(m, length);
    return;
  }
  if (m.type == "halvo.noteOn" || m.type == "halvo.noteOff") {
    // A note that is not finite has no integer form and is dropped. Notes from the page are
    // written to stderr here and go no further.
    if (!std::isfinite(m.note)) return;
    int note = static_cast<int>(clampToInteger(m.note, INT_MIN, INT_MAX, 0));  // fraction dropped
    std::fprintf(stderr, "halvo-plugin-shell: bridge %s note=%d\n", m.type.c_str(), note);
    return;
  }
}

void HalvoController::subscribeFeeds(const BridgeMessage& m) {
  feedMask = m.feedMask;
  double hz = m.hz;
  // NaN, 45 and plus infinity all become 30. Zero and negative rates are kept as they are, and the
  // places that use the rate treat them as the default.
  if (std::isnan(hz) || hz > 30.0) {
    hz = 30.0;
  } else if (!std::isfinite(hz)) {
    hz = 0.0;  // minus infinity: the default rate
  }
  feedRateHz = hz;

  // A new subscriber first gets the logged events and the last known transport. Both must go out
  // before hasLastTransport is cleared below.
  replayLifecycle();
  if (hasLastTransport && bridgeSink && (feedMask & kFeedTransport) != 0) {
    std::string out;
    writeDiagnosticTransportJson(out, lastTransport);
    sendToUi(out);
    lastTransportSentMs = lifecycleLog.nowMs();
  }
  // Clearing hasLastTransport makes the next fact count as changed, so it is sent at once. The
  // pending flag stays up if the poll could not be made, and pollTransport then repeats the reset
  // on a later tick.
  transportResetPending = true;
  hasLastTransport = false;
  if (sendTransportPoll(true)) transportResetPending = false;
}

void HalvoController::replayLifecycle() {
  if (!bridgeSink || (feedMask & kFeedLifecycle) == 0) return;
  std::string out;
  if (writeDiagnosticLifecycleReplayJson(out, lifecycleLog)) sendToUi(out);
}

void HalvoController::replyState() {
  double plains[HALVO_PARAM_COUNT];
  for (uint32_t id = 0; id < HALVO_PARAM_COUNT; ++id) {
    plains[id] = plainOf(id, EditController::getParamNormalized(id));
  }
  std::string doc = writeStateJson(plains, -1, hasCcMap ? &ccMap : nullptr, 0, 0, nullptr,
                                   &bankControl->padOverrides(), nullptr);
  presetState.lastStateBytes = static_cast<int64_t>(doc.size());
  DiagnosticLifecycleEvent& event = recordLifecycle(DiagnosticLifecycleKind::stateSaved, -1);
  event.addNumber("stateBytes", static_cast<double>(doc.size()));
  event.addString("source", "ui");
  publishLastLifecycle();

  // The document is already JSON, so it goes in as an object and not as a quoted string.
  std::string out = "{\"type\":\"halvo.state\",\"state\":";
  out += doc;
  out += '}';
  sendToUi(out);
}

void HalvoController::restoreStateFromBridge(const BridgeMessage& m, size_t messageBytes) {
  for (uint32_t id = 0; id < HALVO_PARAM_COUNT; ++id) {
    double plain = 0.0;
    // A parameter the state does not set keeps its present value. The others are made as complete
    // host edits, because here the change comes from the page and the host has not seen it.
    if (!stateParamToApply(m.state, id, &plain)) continue;
    double n = halvo_param_normalize(&HALVO_PARAMS[id], plain);
    beginEdit(id);
    setParamNormalized(id, n);
    performEdit(id, n);
    endEdit(id);
  }
  if (m.state.hasCcMap) adoptCcMap(m.state.ccMap, true);
  // A state without pads means no overrides, not "keep the present ones".
  const SamplerPadOverrides pads = m.state.hasPads ? m.state.pads : SamplerPadOverrides{};
  // The keeper adopts the pads only when the processor took them, so the saved state does not run
  // ahead of the sound. The bank state below is sent either way and shows the pads that are in
  // force.
  if (bankBridge.applyPadOverrides(pads)) bankControl->adoptRestoredPadOverrides(pads);
  bankControl->sendBankState("restore", nullptr, nullptr);

  DiagnosticLifecycleEvent& event = recordLifecycle(DiagnosticLifecycleKind::stateRestored, -1);
  event.addNumber("stateBytes", static_cast<double>(messageBytes));
  event.addString("source", "ui");
  publishLastLifecycle();
}

void HalvoController::sendHello() {
  std::string out = "{\"type\":\"halvo.hello\",\"plugin\":{\"id\":";
  jsonAppendQuoted(out, kHalvoBundleIdentifier);
  out += ",\"name\":";
  jsonAppendQuoted(out, "Orvane");
  out += ",\"vendor\":";
  jsonAppendQuoted(out, "Halvo Music");
  out += ",\"version\":";
  jsonAppendQuoted(out, "0.1.0");
  out += "},\"params\":[";
  for (uint32_t id = 0; id < HALVO_PARAM_COUNT; ++id) {
    if (id != 0) out += ',';
    double n = EditController::getParamNormalized(id);
    out += "{\"path\":";
    jsonAppendQuoted(out, HALVO_PARAMS[id].key);
    out += ",\"value\":";
    jsonAppendNumber(out, plainOf(id, n));
    out += ",\"normalized\":";
    jsonAppendNumber(out, n);
    out += '}';
  }
  out += "],\"factoryPresets\":[";
  bool first = true;
  for (uint32_t row = 0; row < HALVO_FACTORY_PRESET_COUNT; ++row) {
    const halvo_factory_preset& preset = HALVO_FACTORY_PRESETS[row];
    // Incomplete rows are left out. The comma therefore depends on `first` and not on the row
    // number, or a skipped row 0 would leave a leading comma.
    if (preset.id == nullptr || preset.name == nullptr || preset.normalizedValues == nullptr) continue;
    if (!first) out += ',';
    first = false;
    out += "{\"id\":";
    jsonAppendQuoted(out, preset.id);
    out += ",\"name\":";
    jsonAppendQuoted(out, preset.name);
    out += ",\"values\":{";
    for (uint32_t id = 0; id < HALVO_PARAM_COUNT; ++id) {
      if (id != 0) out += ',';
      jsonAppendQuoted(out, HALVO_PARAMS[id].key);
      out += ':';
      jsonAppendNumber(out, plainOf(id, preset.normalizedValues[id]));
    }
    out += "}}";
  }
  out += ']';
  if (hasCcMap) {
    out += ",\"ccMap\":";
    writeCcMapJson(out, ccMap);
  }
  if (!runtimeReport.empty()) {
    out += ",\"runtimeHealth\":";
    // Inserted unquoted, which is possible because adoptRuntimeReport keeps nothing but strict
    // JSON.
    out += runtimeReport;
  }
  refreshPresetFacts();
  appendDiagnosticHelloBlocks(out, DiagnosticTarget::vst3, hostFacts, presetState);
  out += '}';
  sendToUi(out);
  helloSent = true;
}

}  // namespace halvo
