// HalvoController: construction, initialization, parameters, factory
// presets, the editor echo, the MIDI mapping and the interface answers.

#include "controller/halvo_controller.h"

#include "plugin/cc_map.h"

#include <cmath>
#include <cstring>
#include <unistd.h>

#include "controller/factory_presets.h"
#include "controller/strict_json.h"
#include "editor/web_view_plug_view.h"
#include "platform/timer.h"
#include "plugin/json.h"
#include "plugin/parameter.h"
#include "vst3/helpers/ustring.h"
#include "vst3/runloop.h"

extern "C" {
// These repeat the signatures of the bridge's definitions by hand. C linkage leaves parameter
// types out of the symbol name, so the linker will not notice if the two drift apart.
int32_t halvoDiagnosticBridgeAbiVersion();
int32_t halvoInstallDiagnosticBridgeSink(Steinberg::FUnknown*, void (*)(void*, const char*, size_t), void*);
int32_t halvoDeliverDiagnosticBridgeMessage(Steinberg::FUnknown*, const char*, size_t);
int32_t halvoTickDiagnosticCadence(Steinberg::FUnknown*);
void* halvoStartCadenceClock(void (*)(void*), void*, double);
void halvoStopCadenceClock(void*);
}

namespace {

// The exported bridge functions have no caller inside the bundle; this
// reference makes every bundle that links the controller carry them.
__attribute__((used)) const void* const kExportedBridgeFunctions[] = {
    reinterpret_cast<const void*>(&halvoDiagnosticBridgeAbiVersion),
    reinterpret_cast<const void*>(&halvoInstallDiagnosticBridgeSink),
    reinterpret_cast<const void*>(&halvoDeliverDiagnosticBridgeMessage),
    reinterpret_cast<const void*>(&halvoTickDiagnosticCadence),
    reinterpret_cast<const void*>(&halvoStartCadenceClock),
    reinterpret_cast<const void*>(&halvoStopCadenceClock),
};

}  // namespace

namespace halvo {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The input must be a non-null, null-terminated string. Callers hold the result in a local
// variable because they pass on its c_str(), which dies with the string.
std::u16string utf16(const char* utf8) { return StringConvert::convert(std::string_view(utf8)); }

}  // namespace

// The bridge's findController queries for this ID before it casts, so an object from another copy
// of the module does not match and is not treated as this class.
const TUID& IHalvoControllerIdentity::moduleIid() {
  // Two copies of the module have their statics at different addresses, and
  // load at different times; mixing both gives each its own ID.
  struct Storage {
    TUID bytes;
    Storage() {
      uint64_t seed = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)) ^
                      static_cast<uint64_t>(lifecycleMonotonicNs()) ^ (static_cast<uint64_t>(getpid()) << 32);
      // Each round writes 8 bytes, so a 16-byte ID takes two. The seed advances between rounds,
      // which makes the halves differ.
      for (size_t i = 0; i < sizeof bytes; i += 8) {
        seed += 0x9E3779B97F4A7C15ull;  // splitmix64
        uint64_t z = seed;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        std::memcpy(bytes + i, &z, 8);
      }
      bytes[0] = static_cast<char>(bytes[0] | 0x01);  // never all zero
    }
  };
  // Built once, on the first call, with initialization that C++ makes thread-safe. Later calls
  // return the same bytes, so the ID holds for as long as the module stays loaded.
  static const Storage storage;
  return storage.bytes;
}

// bankControl is made from bankBridge, so the class has to declare bankBridge first: members are
// initialized in declaration order, whatever this list says.
HalvoController::HalvoController() : bankBridge(this), bankControl(makeBankControl(bankBridge)) {
  presetState.lastStateBytes = -1;
  describeCompiledBank(0, presetState.bank);
}

HalvoController::~HalvoController() {
  // A host that destroys the controller without terminate must not leave a
  // timer calling into freed memory.
  stopCadenceClock();
  // Non-null here means terminate did not run after the run loop was obtained. The timer goes
  // first because it was started on this loop.
  if (hostRunLoop != nullptr) {
    hostRunLoop->release();
    hostRunLoop = nullptr;
  }
}

FUnknown* HalvoController::createInstance(void*) {
  auto* controller = new HalvoController();
  // FUnknown is reachable through several base interfaces, so the cast names the one to go
  // through.
  return static_cast<IEditController*>(controller);
}

tresult PLUGIN_API HalvoController::queryInterface(const TUID iid, void** obj) {
  if (obj == nullptr) return kInvalidArgument;
  if (queryAs<IMidiMapping>(this, iid, obj) || queryAs<IUnitInfo>(this, iid, obj)) return kResultOk;
  if (iidEqual(iid, IHalvoControllerIdentity::moduleIid())) {
    // A successful query hands out a reference, which findController gives back with release.
    addRef();
    *obj = static_cast<IHalvoControllerIdentity*>(this);
    return kResultOk;
  }
  return EditControllerEx1::queryInterface(iid, obj);
}

bool HalvoController::isA(const char* name) const {
  return name != nullptr && std::strcmp(name, "HalvoController") == 0;
}

// With askBaseClass set, "EditController" answers true; without it, only the exact class name
// does.
bool HalvoController::isTypeOf(const char* name, bool askBaseClass) const {
  if (name == nullptr) return false;
  if (std::strcmp(name, "HalvoController") == 0) return true;
  if (!askBaseClass) return false;
  for (const char* base : {"EditControllerEx1", "EditController", "ComponentBase", "FObject"}) {
    if (std::strcmp(name, base) == 0) return true;
  }
  return false;
}

// ------------------------------------------------------------ initialization

void HalvoController::captureHostIdentity(FUnknown* context) {
  if (context == nullptr) return;
  IHostApplication* app = queryInterfaceOf<IHostApplication>(context);
  if (app == nullptr) return;
  String128 name{};
  if (app->getName(name) == kResultOk) {
    // Bounds the scan even if the host filled the whole buffer without a terminator.
    name[127] = 0;
    // ASCII only: every other code unit becomes "?".
    char ascii[128] = {};
    size_t n = 0;
    // Stops at 127 to leave room for the terminator. "Büro" becomes "B?ro", and a character stored
    // as a surrogate pair becomes two question marks.
    for (; n < 127 && name[n] != 0; ++n) ascii[n] = name[n] < 0x80 ? static_cast<char>(name[n]) : '?';
    ascii[n] = '\0';
    copyDiagnosticText(hostFacts.hostName, sizeof hostFacts.hostName, ascii);
    std::string s(ascii);
    auto has = [&](const char* part) { return s.find(part) != std::string::npos; };
    uint8_t validator = kValidatorNone;
    // The first match wins and case counts. The clap-validator test has to stay ahead of the
    // general one, because that name also contains "validator".
    if (has("pluginval") || has("Pluginval")) {
      validator = kValidatorPluginval;
    } else if (has("auval")) {
      validator = kValidatorAuval;
    } else if (has("clap-validator") || has("clap_validator")) {
      validator = kValidatorClapValidator;
    } else if (has("Validator") || has("validator")) {
      validator = kValidatorSteinberg;
    } else if (has("Halvo") || has("halvo")) {
      validator = kValidatorHalvoProbe;
    }
    hostFacts.validatorHost = validator;
  }
  app->release();
}

void HalvoController::refreshPresetFacts() {
  presetState.factoryCount = HALVO_FACTORY_PRESET_COUNT;
  presetState.dirty = presetDirty();
  presetState.userPresetsSupported = false;
  // With no compiled banks the loop below does not run, so this call alone fills the bank facts.
  describeCompiledBank(0, presetState.bank);
  for (uint32_t i = 0; i < compiledBankCount(); ++i) {
    if (describeCompiledBank(i, presetState.bank)) break;
  }
}

tresult PLUGIN_API HalvoController::initialize(FUnknown* context) {
  // The base goes first; if it fails, nothing below has been created or started.
  tresult result = EditController::initialize(context);
  if (result != kResultOk) return result;

  captureHostIdentity(context);
  // The run loop is optional, and a null one is passed on to the timer as it is. The null check
  // keeps a repeated call from overwriting a reference still held.
  if (hostRunLoop == nullptr && context != nullptr) {
    hostRunLoop = queryInterfaceOf<Linux::IRunLoop>(context);
  }

  // Created in table order; the rest of the class uses a parameter's id directly as its index in
  // HALVO_PARAMS.
  for (uint32_t i = 0; i < HALVO_PARAM_COUNT; ++i) {
    parameters.addParameter(new HalvoParameter(HALVO_PARAMS[i]));
  }

  std::u16string root = utf16("Root");
  addUnit(new Unit(reinterpret_cast<const TChar*>(root.c_str()), kRootUnitId, kNoParentUnitId,
                   kFactoryProgramListId));
  std::u16string listName = utf16("Factory Presets");
  auto* list = new ProgramList(reinterpret_cast<const TChar*>(listName.c_str()), kFactoryProgramListId, kRootUnitId);
  for (uint32_t i = 0; i < HALVO_FACTORY_PRESET_COUNT; ++i) {
    std::u16string name = utf16(HALVO_FACTORY_PRESETS[i].name);
    list->addProgram(reinterpret_cast<const TChar*>(name.c_str()));
  }
  addProgramList(list);
  if (Parameter* programChange = list->getParameter()) {
    // Setting this parameter applies a whole preset and edits the other parameters, so the host is
    // told not to offer it for automation.
    programChange->getInfo().flags &= ~ParameterInfo::kCanAutomate;
    parameters.addParameter(programChange);
  }

  refreshPresetFacts();
  recordLifecycle(DiagnosticLifecycleKind::created, -1);
  publishLastLifecycle();
  // Started last, so a tick finds the parameters, units and program list in place.
  if (cadenceTimer == nullptr) startCadenceClock();
  return result;
}

tresult PLUGIN_API HalvoController::terminate() {
  restartPending = false;  // the handler goes with the base's terminate
  // Recorded and published while the sink and the base class are still in working order.
  recordLifecycle(DiagnosticLifecycleKind::destroyed, -1);
  publishLastLifecycle();
  stopCadenceClock();
  // Released only after the timer that used it has stopped. Clearing the pointer lets the
  // destructor go through the same steps without a second release.
  if (hostRunLoop != nullptr) {
    hostRunLoop->release();
    hostRunLoop = nullptr;
  }
  return EditControllerEx1::terminate();
}

// The context is the bare controller pointer given in startCadenceClock and holds no reference, so
// the timer must be stopped before the controller goes.
void HalvoController::onCadenceTimer(void* context) { static_cast<HalvoController*>(context)->tickCadence(); }

void HalvoController::startCadenceClock() {
  // Overwrites the old handle without stopping it, so callers check that cadenceTimer is null
  // first.
  cadenceTimer = platform::startRepeatingTimer(hostRunLoop, &HalvoController::onCadenceTimer, this, kCadenceSeconds);
}

void HalvoController::deliverPendingRestart() {
  if (!restartPending) return;
  // Cleared before the call because the host may call back into the controller during it; a
  // restart requested then would be lost if the flag were cleared afterwards.
  restartPending = false;
  if (componentHandler) componentHandler->restartComponent(kParamValuesChanged);
}

void HalvoController::stopCadenceClock() {
  if (cadenceTimer != nullptr) {
    platform::stopTimer(cadenceTimer);
    cadenceTimer = nullptr;
  }
}

IPlugView* PLUGIN_API HalvoController::createView(FIDString name) {
  if (name == nullptr || std::strcmp(name, "editor") != 0) return nullptr;
  return createWebViewEditor(this, nullptr);
}

// ---------------------------------------------------------------- parameters

const halvo_param_desc* HalvoController::paramForKey(const std::string& key) const {
  const int index = paramIndexForKey(key);
  return index >= 0 ? &HALVO_PARAMS[index] : nullptr;
}

double HalvoController::plainOf(uint32_t id, double normalized) const {
  // Does no range check: id must be below HALVO_PARAM_COUNT, which sendParamChanged tests before
  // calling.
  return halvoParamToPlain(HALVO_PARAMS[id], normalized);
}

tresult PLUGIN_API HalvoController::setParamNormalized(ParamID tag, ParamValue value) {
  // The stored value feeds list indexes and preset rows: a NaN has no place
  // in [0, 1] and is never taken. An infinity is clamped by the base like
  // any other value out of range.
  if (std::isnan(value)) return kInvalidArgument;
  tresult result = EditController::setParamNormalized(tag, value);
  if (result != kResultOk) return result;

  if (tag == kProgramChangeTag) {
    // Ten programs make nine steps, so the factor is the preset count less one. A value of 0.5
    // gives 4.5, which lround takes away from zero to row 5. The clamps work on the raw argument,
    // so an infinity ends at row 0 or 9.
    double scaled = value * 9.0;
    if (scaled < 0) scaled = 0;
    if (scaled > 9) scaled = 9;
    applyFactoryPreset(static_cast<uint32_t>(std::lround(scaled)));
    if (componentHandler) postParamValuesRestart();
    return result;
  }
  // Id and value must both match exactly. The mark is used up by one match, so a later host change
  // to the same value is echoed. Widening to 64 bits keeps tag 0xFFFFFFFF at 4294967295, distinct
  // from the -1 that means no mark.
  if (static_cast<int64_t>(tag) == lastEditorParam && value == lastEditorNormalized) {
    lastEditorParam = -1;  // the editor's own change: no echo
  } else {
    // Reads the value back so the page gets what was stored, after any clamping, rather than what
    // was asked for.
    sendParamChanged(tag, EditController::getParamNormalized(tag));
  }
  return result;
}

void HalvoController::applyFactoryPreset(uint32_t row) {
  if (row >= HALVO_FACTORY_PRESET_COUNT) return;
  const halvo_factory_preset& preset = HALVO_FACTORY_PRESETS[row];
  if (preset.normalizedValues == nullptr) return;

  copyDiagnosticText(presetState.currentId, sizeof presetState.currentId, preset.id);
  copyDiagnosticText(presetState.currentName, sizeof presetState.currentName, preset.name);
  // Kept as the reference for presetDirty. The copy length comes from the destination, which must
  // not be larger than the preset's 25 doubles.
  std::memcpy(factoryValues, preset.normalizedValues, sizeof factoryValues);
  factoryApplied = true;

  // The event is filled in through the reference before publishLastLifecycle turns the newest log
  // entry into JSON; fields added later would not be sent.
  DiagnosticLifecycleEvent& event = recordLifecycle(DiagnosticLifecycleKind::presetLoaded, -1);
  event.addString("id", preset.id);
  event.addString("name", preset.name);
  event.addNumber("index", row);
  event.addString("origin", "factory");
  publishLastLifecycle();

  sendBytesMessage("halvo.diag.presetLoaded", "", 0);

  for (uint32_t id = 0; id < HALVO_PARAM_COUNT; ++id) {
    double value = preset.normalizedValues[id];
    beginEdit(id);
    // Calls the base version to skip the override's echo logic; the next line sends the page its
    // update. performEdit then reports the value to the host, inside a begin and end pair for each
    // parameter.
    EditController::setParamNormalized(id, value);
    sendParamChanged(id, value);
    performEdit(id, value);
    endEdit(id);
  }
}

void HalvoController::sendParamChanged(uint32_t id, double normalized) {
  if (id >= HALVO_PARAM_COUNT || !bridgeSink) return;
  std::string out = "{\"type\":\"halvo.paramChanged\",\"path\":";
  jsonAppendQuoted(out, HALVO_PARAMS[id].key);
  out += ",\"value\":";
  jsonAppendNumber(out, plainOf(id, normalized));
  out += ",\"normalized\":";
  jsonAppendNumber(out, normalized);
  out += '}';
  sendToUi(out);
}

// Computed afresh with exact comparison, so moving a parameter back to its preset value makes the
// preset count as unchanged again. Before a factory preset is applied the answer is false.
bool HalvoController::presetDirty() {
  if (!factoryApplied) return false;
  for (uint32_t id = 0; id < HALVO_PARAM_COUNT; ++id) {
    if (EditController::getParamNormalized(id) != factoryValues[id]) return true;
  }
  return false;
}

tresult PLUGIN_API HalvoController::getMidiControllerAssignment(int32 busIndex, int16 channel,
                                                                CtrlNumber midiControllerNumber, ParamID& id) {
  // VST3 also numbers pitch bend and aftertouch as controllers, above 127; those are refused here.
  if (busIndex != 0 || midiControllerNumber < 0 || midiControllerNumber > 127) return kResultFalse;
  for (uint32_t i = 0; i < ccMap.count && i < kCcMapCapacity; ++i) {
    const CcBinding& b = ccMap.bindings[i];
    if (!b.enabled || b.cc != midiControllerNumber) continue;
    // A binding's channel counts from 1, with 0 for any channel, while the host counts from 0: a
    // binding for channel 3 matches host channel 2.
    if (b.channel != 0 && b.channel != channel + 1) continue;
    if (b.paramIndex >= HALVO_PARAM_COUNT) continue;
    id = b.paramIndex;
    return kResultOk;
  }
  return kResultFalse;
}

// ------------------------------------------------------------------ lifecycle

DiagnosticLifecycleEvent& HalvoController::recordLifecycle(DiagnosticLifecycleKind kind, int64_t frame) {
  return lifecycleLog.record(kind, frame);
}

// Publishes before returning, so fields a caller adds to the returned event miss the sent text.
// Use recordLifecycle and publishLastLifecycle separately when there are fields to add, as
// applyFactoryPreset does.
DiagnosticLifecycleEvent& HalvoController::emitLifecycle(DiagnosticLifecycleKind kind, int64_t frame) {
  DiagnosticLifecycleEvent& event = recordLifecycle(kind, frame);
  publishLastLifecycle();
  return event;
}

void HalvoController::publishLastLifecycle() {
  // An event that is not sent still stays in the log. The count check protects the index of the
  // newest entry below.
  if (!bridgeSink || (feedMask & kFeedLifecycle) == 0 || lifecycleLog.count() == 0) return;
  std::string out;
  const DiagnosticLifecycleEvent& newest = lifecycleLog.at(lifecycleLog.count() - 1);
  if (writeDiagnosticLifecycleJson(out, &newest, 1, 0)) sendToUi(out);
}

// Text that is refused, or has no sink to go to, is dropped without a sign to the caller.
void HalvoController::sendToUi(const std::string& text) {
  if (!bridgeSink) return;
  // Whatever goes to the page is evaluated as script there: only one strict
  // JSON value may pass.
  if (!isStrictJsonValue(text)) return;
  // A receiver may replace or clear the sink while it runs; call a copy.
  BridgeSink sink = bridgeSink;
  sink(text);
}

}  // namespace halvo
