// HalvoController: controller state, processor messages, adopted facts, the
// cadence tick and the BankBridge.

#include <cmath>
#include <cstring>

#include "banks/hosted_bank.h"
#include "banks/runtime_bank_text.h"
#include "controller/halvo_controller.h"
#include "controller/strict_json.h"
#include "plugin/json.h"
#include "plugin/parameter.h"
#include "plugin/state_document.h"

namespace halvo {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// A longer report is dropped whole, and the one kept before stays in place.
constexpr size_t kRuntimeReportMaxBytes = 65536;

// Reads the stream into one text in pieces of 4096 bytes; a short piece
// ends the text.
std::string readWholeStream(IBStream* stream) {
  std::string text;
  char piece[4096];
  for (;;) {
    int32 got = 0;
    // A failed or empty read ends the text and keeps what came before. A state of 5000 bytes
    // arrives as 4096 and 904; one of exactly 4096 needs a second read that returns nothing.
    if (stream->read(piece, sizeof piece, &got) != kResultOk || got < 1) break;
    // Holds the reported count to the buffer, so that append does not read past the end of
    // `piece`.
    if (got > static_cast<int32>(sizeof piece)) got = sizeof piece;
    text.append(piece, static_cast<size_t>(got));
    if (got < static_cast<int32>(sizeof piece)) break;
  }
  return text;
}

// The "json" byte block of a message: false without attributes or block.
bool messagePayload(IMessage* message, const void*& data, uint32& size) {
  IAttributeList* attributes = message->getAttributes();
  if (attributes == nullptr) return false;
  data = nullptr;
  size = 0;
  if (attributes->getBinary("json", data, size) != kResultOk) return false;
  // A null pointer passes only with size 0, so callers that read the bytes test for null again.
  // The bytes belong to the message's attribute list and must be copied if they are to outlive the
  // message.
  return data != nullptr || size == 0;
}

}  // namespace

// --------------------------------------------------------------- state

tresult PLUGIN_API HalvoController::setComponentState(IBStream* state) {
  if (state == nullptr) return kResultFalse;
  std::string text = readWholeStream(state);
  StateChunk chunk;
  // Nothing has been changed up to here, so a text that does not parse leaves parameters, map and
  // pads as they were.
  if (!parseStateJson(text.data(), text.size(), chunk)) return kResultFalse;
  presetState.lastStateBytes = static_cast<int64_t>(text.size());

  for (uint32_t id = 0; id < HALVO_PARAM_COUNT; ++id) {
    double plain = 0.0;
    if (!stateParamToApply(chunk, id, &plain)) continue;
    setParamFromState(id, halvo_param_normalize(&HALVO_PARAMS[id], plain));
  }
  if (chunk.hasCcMap) adoptCcMap(chunk.ccMap, true);
  // Only the controller's copy is set. This stream is the processor's own state, so the pads are
  // not sent back to it as restoreStateFromBridge does.
  bankControl->adoptRestoredPadOverrides(chunk.hasPads ? chunk.pads : SamplerPadOverrides{});
  bankControl->sendBankState("restore", nullptr, nullptr);

  DiagnosticLifecycleEvent& event = recordLifecycle(DiagnosticLifecycleKind::stateRestored, -1);
  event.addNumber("stateBytes", static_cast<double>(text.size()));
  event.addString("source", "component");
  publishLastLifecycle();
  return kResultOk;
}

void HalvoController::setParamFromState(uint32_t id, double normalized) {
  // The host delivered this state itself: it is not told of the change.
  if (EditController::setParamNormalized(id, normalized) != kResultOk) return;
  // The comparison is exact and the note is spent once. If the page set parameter 3 to 0.5, the
  // first state that brings 0.5 for it is not echoed, while a second one is. The value -1 matches
  // no id, and the cast keeps a large unsigned id from wrapping to it.
  if (static_cast<int64_t>(id) == lastEditorParam && normalized == lastEditorNormalized) {
    lastEditorParam = -1;
  } else {
    // The value is read back, so the page is told what the controller stored.
    sendParamChanged(id, EditController::getParamNormalized(id));
  }
}

tresult PLUGIN_API HalvoController::setState(IBStream* state) {
  if (state == nullptr) return kResultFalse;
  std::string text = readWholeStream(state);
  // An empty stream counts as "nothing saved" and succeeds, leaving the present map and pads
  // alone.
  if (text.empty()) return kResultOk;
  StateChunk chunk;
  if (!parseStateJson(text.data(), text.size(), chunk)) return kResultFalse;
  // Only the map and the pads are taken from the controller's own state; parameter values are
  // restored by setComponentState.
  if (chunk.hasCcMap) adoptCcMap(chunk.ccMap, true);
  bankControl->adoptRestoredPadOverrides(chunk.hasPads ? chunk.pads : SamplerPadOverrides{});
  bankControl->sendBankState("restore", nullptr, nullptr);
  return kResultOk;
}

tresult PLUGIN_API HalvoController::getState(IBStream* state) {
  if (state == nullptr) return kResultFalse;
  // Both parts are optional, so with neither the text is "{}". The comma before "sampler" is
  // written only when a map precedes it.
  std::string doc = "{";
  if (hasCcMap) {
    doc += "\"ccMap\":";
    writeCcMapJson(doc, ccMap);
  }
  const SamplerPadOverrides& pads = bankControl->padOverrides();
  if (!pads.empty()) {
    if (hasCcMap) doc += ',';
    doc += "\"sampler\":{\"v\":1,\"pads\":";
    writeSamplerPadOverridesJson(doc, pads);
    doc += '}';
  }
  doc += '}';
  int32 written = 0;
  return state->write(doc.data(), static_cast<int32>(doc.size()), &written);
}

// ------------------------------------------------------ processor messages

bool HalvoController::sendBytesMessage(const char* id, const void* data, size_t size) {
  // allocateMessage hands over a reference, which the single release at the end gives back whether
  // or not the message was sent.
  IMessage* message = allocateMessage();
  if (message == nullptr) return false;
  message->setMessageID(id);
  bool sent = false;
  if (IAttributeList* attributes = message->getAttributes()) {
    // An empty payload may come with a null pointer; the empty text gives setBinary a valid
    // address with size 0.
    attributes->setBinary("json", data != nullptr ? data : "", static_cast<uint32>(size));
    // True needs kResultOk from sendMessage. applyPadOverrides and requestRuntimeBank base their
    // answer on it.
    sent = sendMessage(message) == kResultOk;
  }
  message->release();
  return sent;
}

bool HalvoController::sendTransportPoll(bool reset) {
  // The result tells whether a message could be made, not whether the processor answered.
  // Transport facts come back separately, through notify as "halvo.diag.transport".
  IMessage* message = allocateMessage();
  if (message == nullptr) return false;
  message->setMessageID("halvo.diag.transportPoll");
  if (IAttributeList* attributes = message->getAttributes()) attributes->setInt("reset", reset ? 1 : 0);
  sendMessage(message);
  message->release();
  return true;
}

// Known ids are answered with kResultOk even when their payload is missing or unreadable. Null
// messages, messages without an id and unknown ids go to the base class.
tresult PLUGIN_API HalvoController::notify(IMessage* message) {
  if (message == nullptr) return EditControllerEx1::notify(message);
  const char* id = message->getMessageID();
  if (id == nullptr) return EditControllerEx1::notify(message);
  const void* data = nullptr;
  uint32 size = 0;

  if (std::strcmp(id, "halvo.runtimeBankResult") == 0) {
    if (messagePayload(message, data, size) && data != nullptr) {
      // The bytes carry no terminator, so the text is built from pointer and size.
      bankControl->adoptRuntimeBankReply(std::string(static_cast<const char*>(data), size));
    }
    return kResultOk;
  }
  if (std::strcmp(id, "halvo.diag.lifecycle") == 0) {
    if (messagePayload(message, data, size) && data != nullptr && size >= 1 && size <= 63) {
      std::string name(static_cast<const char*>(data), size);
      DiagnosticLifecycleKind kind;
      // The lookup takes a C string, which ends at the first zero byte: without this test "ab", a
      // zero and "c" would be looked up as "ab".
      if (name.find('\0') == std::string::npos && diagnosticLifecycleKindFromName(name.c_str(), kind)) {
        recordLifecycle(kind, -1);
        publishLastLifecycle();
      }
    }
    return kResultOk;
  }
  if (std::strcmp(id, "halvo.diag.transport") == 0) {
    TransportFact fact;
    if (messagePayload(message, data, size) && data != nullptr && transportFactFromBytes(data, size, fact)) {
      adoptTransportFact(fact);
    }
    return kResultOk;
  }
  if (std::strcmp(id, "halvo.diag.signal") == 0) {
    messagePayload(message, data, size);
    return kResultOk;
  }
  if (std::strcmp(id, "halvo.diag.hostFacts") == 0) {
    HostFacts facts;
    if (messagePayload(message, data, size) && data != nullptr && hostFactsFromBytes(data, size, facts)) {
      adoptHostFacts(facts);
    }
    return kResultOk;
  }
  if (std::strcmp(id, "halvo.runtimeDiagnostics") == 0) {
    if (messagePayload(message, data, size) && data != nullptr) {
      adoptRuntimeReport(static_cast<const char*>(data), size);
    }
    return kResultOk;
  }
  return EditControllerEx1::notify(message);
}

void HalvoController::adoptRuntimeReport(const char* data, size_t size) {
  if (size < 1 || size > kRuntimeReportMaxBytes) return;
  // The report is inserted into page messages as it stands: anything but one
  // strict JSON value is dropped.
  if (!isStrictJsonValue(data, size)) return;
  // Kept even when no page is connected, because sendHello adds the last report to the hello
  // document.
  runtimeReport.assign(data, size);
  DiagnosticLifecycleEvent& event = recordLifecycle(DiagnosticLifecycleKind::runtimeDiagnostic, -1);
  event.addNumber("reportBytes", static_cast<double>(size));
  publishLastLifecycle();
  if (bridgeSink) {
    std::string out = "{\"type\":\"halvo.runtimeDiagnostics\",\"report\":";
    out += runtimeReport;
    out += '}';
    sendToUi(out);
  }
}

void HalvoController::adoptCcMap(const CcMap& map, bool notifyEditor) {
  // The new map must be in place before restartComponent, since the host may ask for the
  // controller assignments again during that call.
  ccMap = map;
  hasCcMap = true;
  if (componentHandler) componentHandler->restartComponent(kMidiCCAssignmentChanged);
  // The processor gets the whole map each time, not the difference from the last one.
  sendCcMapToProcessor();
  DiagnosticLifecycleEvent& event = recordLifecycle(DiagnosticLifecycleKind::ccMapChanged, -1);
  event.addNumber("bindings", ccMap.count);
  publishLastLifecycle();
  if (notifyEditor && bridgeSink) {
    std::string out;
    writeCcMapChangedJson(out, ccMap);
    sendToUi(out);
  }
}

void HalvoController::sendCcMapToProcessor() {
  std::string doc;
  writeCcMapJson(doc, ccMap);
  sendBytesMessage("halvo.ccMap", doc.data(), doc.size());
}

void HalvoController::adoptHostFacts(const HostFacts& incoming) {
  // The controller's own view of the host identity wins over the processor's.
  HostFacts next = incoming;
  copyDiagnosticText(next.hostName, sizeof next.hostName, hostFacts.hostName);
  copyDiagnosticText(next.hostVersion, sizeof next.hostVersion, hostFacts.hostVersion);
  copyDiagnosticText(next.hostPath, sizeof next.hostPath, hostFacts.hostPath);
  next.validatorHost = hostFacts.validatorHost;
  // Both the lifecycle event and the page text compare old with new, so the old facts are copied
  // before they are overwritten.
  const HostFacts old = hostFacts;
  hostFacts = next;

  DiagnosticLifecycleKind kind;
  // One name comes back for the whole set of facts, so at most one lifecycle event is logged here
  // even when several values changed together.
  const char* kindName = diagnosticHostChangeKind(old, next);
  if (kindName != nullptr && diagnosticLifecycleKindFromName(kindName, kind)) {
    DiagnosticLifecycleEvent& event = recordLifecycle(kind, -1);
    switch (kind) {
      case DiagnosticLifecycleKind::latencyChanged:
        event.addNumber("latencySamples", next.latencySamples);
        event.addNumber("previous", old.latencySamples);
        event.addBool("reported", true);
        break;
      case DiagnosticLifecycleKind::sampleRateChanged:
        event.addNumber("sampleRate", next.sampleRate);
        event.addNumber("previous", old.sampleRate);
        break;
      case DiagnosticLifecycleKind::blockSizeChanged:
        event.addNumber("maxBlockFrames", next.maxBlockFrames);
        event.addNumber("previous", old.maxBlockFrames);
        break;
      case DiagnosticLifecycleKind::busLayoutChanged: {
        // One byte longer than the field and filled with zeros, so the text is terminated even
        // when the layout fills its field.
        char layout[sizeof next.buses[0].layout + 1] = {};
        // The count comes from message bytes and is held to the size of the bus array.
        uint32_t buses = next.busCount > kHostFactsMaxBuses ? kHostFactsMaxBuses : next.busCount;
        if (buses > 0) std::memcpy(layout, next.buses[0].layout, sizeof next.buses[0].layout);
        event.addNumber("buses", buses);
        event.addString("layout", layout);
        break;
      }
      case DiagnosticLifecycleKind::processModeChanged:
        event.addNumber("processMode", next.processMode);
        break;
      case DiagnosticLifecycleKind::bypassChanged:
        event.addNumber("bypassed", next.bypassed);
        break;
      default:
        break;
    }
    publishLastLifecycle();
  }

  // Before the hello the page needs no change notice, because the hello document carries the
  // current host facts.
  if (helloSent && bridgeSink) {
    // The number is raised first because the text contains it, and taken back when no text was
    // written. After 4, a failed write leaves 4, and the next text sent is 5.
    ++hostChangeSeq;
    std::string out;
    if (!writeDiagnosticHostChangedJson(out, old, next, hostChangeSeq, 0.0)) {
      --hostChangeSeq;
    } else {
      sendToUi(out);
    }
  }
}

// Updates the log and the last known values for each fact, with or without a page. The feed mask
// and the rate limit further down decide only whether the page gets a text.
void HalvoController::adoptTransportFact(const TransportFact& fact) {
  // The log's frames are signed: a frame beyond their range is held at the top.
  const int64_t frame = fact.atFrame > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX
                                                                        : static_cast<int64_t>(fact.atFrame);
  if (fact.hasTempo) {
    // A change needs a tempo in the fact just before. For 120, then no tempo, then 140, no event
    // is logged, but lastTempo still moves to 140. The first fact after a new subscription logs
    // none either.
    if (hasLastTransport && lastTransport.hasTempo && fact.tempo != lastTempo) {
      DiagnosticLifecycleEvent& event = recordLifecycle(DiagnosticLifecycleKind::tempoChanged, frame);
      event.addNumber("tempo", fact.tempo);
      event.addNumber("previous", lastTempo);
      publishLastLifecycle();
    }
    lastTempo = fact.tempo;
  }
  if (fact.hasTimeSignature) {
    // A change of either half gives one event with both: 3/4 to 6/8 is logged once.
    if (hasLastTransport && lastTransport.hasTimeSignature &&
        (fact.numerator != lastNumerator || fact.denominator != lastDenominator)) {
      DiagnosticLifecycleEvent& event = recordLifecycle(DiagnosticLifecycleKind::timeSignatureChanged, frame);
      event.addNumber("numerator", fact.numerator);
      event.addNumber("denominator", fact.denominator);
      event.addNumber("previousNumerator", lastNumerator);
      event.addNumber("previousDenominator", lastDenominator);
      publishLastLifecycle();
    }
    lastNumerator = fact.numerator;
    lastDenominator = fact.denominator;
  }
  // Must be worked out before lastTransport is overwritten, or each fact would be compared with
  // itself.
  bool changed = !hasLastTransport || fact.differsFrom(lastTransport);
  lastTransport = fact;
  hasLastTransport = true;

  if (!bridgeSink || (feedMask & kFeedTransport) == 0) return;
  double now = lifecycleLog.nowMs();
  // A change is sent at once. An unchanged fact is sent only while playing and at the feed rate:
  // at 10 Hz the interval is 100 ms, so after a text at 1000 ms one at 1060 is held back and one
  // at 1100 goes out.
  if (!changed) {
    if (!fact.playing) return;
    double interval = feedRateHz > 0 ? 1000.0 / feedRateHz : 33.333333333333336;
    // A negative time stamp lets the text through without waiting.
    if (lastTransportSentMs >= 0 && now - lastTransportSentMs < interval) return;
  }
  lastTransportSentMs = now;
  std::string out;
  writeDiagnosticTransportJson(out, fact);
  sendToUi(out);
}

// ------------------------------------------------------------ cadence tick

void HalvoController::tickCadence() {
  deliverPendingRestart();
  // Polls whether or not a page has subscribed, so tempo and meter changes still reach the
  // lifecycle log.
  pollTransport();
  drainProcessorFeeds();
}

double HalvoController::cadenceIntervalSeconds() const {
  // A rate of 0 or less counts as 30. A rate of 0.25 is raised to 1, so ticks are at most one
  // second apart.
  double hz = feedRateHz > 0 ? feedRateHz : 30.0;
  if (hz < 1) hz = 1;
  if (hz > 30) hz = 30;
  return 1.0 / hz;
}

void HalvoController::pollTransport() {
  // The flag falls only after a poll carrying the reset was made; otherwise the next tick asks for
  // the reset again.
  if (sendTransportPoll(transportResetPending)) transportResetPending = false;
}

void HalvoController::drainProcessorFeeds() {
  IMessage* message = allocateMessage();
  if (message == nullptr) return;
  // The id alone is the request; no attributes are set.
  message->setMessageID("halvo.diag.feedDrain");
  sendMessage(message);
  message->release();
}

void HalvoController::sendResetCounters() {
  IMessage* message = allocateMessage();
  if (message == nullptr) return;
  message->setMessageID("halvo.diag.resetCounters");
  sendMessage(message);
  message->release();
}

void HalvoController::sendPresetLoadedToProcessor(const std::string& id) {
  sendBytesMessage("halvo.diag.presetLoaded", id.data(), id.size());
}

void HalvoController::sendBankState(const char* reason, const char* error, const char* requestedId) {
  bankControl->sendBankState(reason, error, requestedId);
}

// -------------------------------------------------------------- BankBridge

void HalvoController::BankBridge::sendBankJson(const std::string& json) { owner_->sendToUi(json); }

void HalvoController::BankBridge::editParam(uint32_t index, double plain) {
  // An unknown index or a value that is not finite is ignored, before any gesture is opened with
  // the host.
  if (index >= HALVO_PARAM_COUNT || !std::isfinite(plain)) return;
  double n = halvo_param_normalize(&HALVO_PARAMS[index], plain);
  owner_->beginEdit(index);
  // Calls the base class directly, and the next line tells the page itself. The host gets the same
  // value from performEdit, inside its own beginEdit and endEdit pair.
  owner_->EditController::setParamNormalized(index, n);
  owner_->sendParamChanged(index, owner_->EditController::getParamNormalized(index));
  owner_->performEdit(index, n);
  owner_->endEdit(index);
}

double HalvoController::BankBridge::readParam(uint32_t index) const {
  if (index >= HALVO_PARAM_COUNT) return 0.0;
  return owner_->plainOf(index, owner_->EditController::getParamNormalized(index));
}

void HalvoController::BankBridge::requestRuntimeBank(const std::string& source, const std::string& path,
                                                     const std::string& sha256, const std::string& instrument) {
  std::string request = runtimeBankRequestText(source, path, sha256, instrument);
  // A request the processor did not take gets no reply from it: answer here
  // so the page never waits for one.
  if (!owner_->sendBytesMessage("halvo.loadRuntimeBank", request.data(), request.size())) {
    // The keeper takes the text up to the line break as the result code, here "missing". This runs
    // inside the keeper's own request call, so the keeper must have stored its source and path
    // before asking.
    owner_->bankControl->adoptRuntimeBankReply("missing\n" + path);
  }
}

bool HalvoController::BankBridge::applyPadOverrides(const SamplerPadOverrides& pads) {
  std::string doc;
  writeSamplerPadOverridesJson(doc, pads);
  // The full set is sent, and an empty set is sent like any other. The caller keeps the pads only
  // when this is true.
  return owner_->sendBytesMessage("halvo.padOverrides", doc.data(), doc.size());
}

bool HalvoController::BankBridge::pickFolder(std::string& path, std::string& error) {
  return pickBankFolder(path, error);
}

void HalvoController::BankBridge::notePresetSelected(const std::string& id, const std::string& name) {
  PresetStateFacts& facts = owner_->presetState;
  // The copies are limited to the size of the fixed fields, while the event and the processor
  // below are given the full id.
  copyDiagnosticText(facts.currentId, sizeof facts.currentId, id.c_str());
  copyDiagnosticText(facts.currentName, sizeof facts.currentName, name.c_str());
  DiagnosticLifecycleEvent& event = owner_->recordLifecycle(DiagnosticLifecycleKind::presetLoaded, -1);
  event.addString("id", id.c_str());
  event.addString("name", name.c_str());
  event.addString("origin", "bank");
  owner_->publishLastLifecycle();
  owner_->sendPresetLoadedToProcessor(id);
}

}  // namespace halvo
