// The edit controller as a host sees it: loaded from the test bundle by the
// headless host, connected to its processor through proxies, with a
// recording component handler; the editor bridge driven through the
// exported diagnostic-bridge functions.

#include <dlfcn.h>
#include <unistd.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controller/factory_presets.h"
#include "controller/strict_json.h"
#include "diagnostics/transport.h"
#include "plugin/json.h"
#include "plugin/params.h"
#include "tests/host/headless_host.h"

namespace {

using namespace halvo::test;
using Kind = HandlerCall::Kind;

// The id of the 26th parameter. The same number names the program list in UnitAndProgramList,
// which ties the two together for a host.
constexpr ParamID kProgramChange = 0x3F010001;

using SinkFn = void (*)(void*, const char*, size_t);
using InstallFn = int32_t (*)(FUnknown*, SinkFn, void*);
using DeliverFn = int32_t (*)(FUnknown*, const char*, size_t);
using TickFn = int32_t (*)(FUnknown*);
using AbiFn = int32_t (*)();

// The text is copied into the vector that was given as context, so entries outlive the call. The
// vector itself must outlive the installed sink.
void collect(void* context, const char* text, size_t length) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(text, length);
}

// Works only on texts that start with the type member and have no blanks before it; others give an
// empty string. For {"type":"halvo.state",...} the key is 9 characters, the closing quote is at
// 20, and the 11 characters between are the type. rfind with position 0 is a test for a prefix,
// here and in the tests below.
std::string typeOf(const std::string& json) {
  const std::string key = "{\"type\":\"";
  if (json.rfind(key, 0) != 0) return {};
  return json.substr(key.size(), json.find('"', key.size()) - key.size());
}

// Member names of a JSON object, in document order.
std::vector<std::string> topLevelKeys(const std::string& json) {
  std::vector<std::string> keys;
  halvo::Reader r(json.data(), json.size());
  // The callback steps over the member's value after noting its name, so names inside nested
  // objects are not collected.
  bool ok = halvo::readObject(r, [&](const std::string& key) {
    keys.push_back(key);
    return halvo::skipValue(r, 1);
  });
  EXPECT_TRUE(ok) << json;
  return keys;
}

// For names expected to be ASCII: a UTF-16 unit of 0x80 or more becomes one '?', so a surrogate
// pair gives two. Titles with other characters need toUtf8 or a comparison in UTF-16.
std::string utf8(const char16_t* text) {
  std::string out;
  for (; *text != 0; ++text) {
    if (*text < 0x80) {
      out += static_cast<char>(*text);
    } else {
      out += '?';
    }
  }
  return out;
}

// Gives each test a loaded bundle with its processor and controller created and the four bridge
// exports looked up. A failed ASSERT in SetUp keeps the test body from running, so the function
// pointers can be used without a check. No sink is installed here; tests that look at received
// call installSink first.
class ControllerBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.load(ORVANE_TEST_BUNDLE)) << host.lastError();
    ASSERT_TRUE(host.createAll()) << host.lastError();
    void* module = host.moduleHandle();
    // Looked up through this module's handle, so the pointers belong to this copy of the bundle,
    // which matters when a second copy is loaded in the same process.
    install = reinterpret_cast<InstallFn>(dlsym(module, "halvoInstallDiagnosticBridgeSink"));
    deliverFn = reinterpret_cast<DeliverFn>(dlsym(module, "halvoDeliverDiagnosticBridgeMessage"));
    tick = reinterpret_cast<TickFn>(dlsym(module, "halvoTickDiagnosticCadence"));
    abi = reinterpret_cast<AbiFn>(dlsym(module, "halvoDiagnosticBridgeAbiVersion"));
    ASSERT_TRUE(install && deliverFn && tick && abi);
  }

  FUnknown* controllerObject() { return host.controller(); }
  // A failed ASSERT in this helper, or in deliver below, ends only the helper; the test marks the
  // failure and goes on.
  void installSink() { ASSERT_EQ(install(controllerObject(), &collect, &received), 1); }
  // A result of 1 means the controller took the text, not that it made sense: malformed messages
  // also return 1, as StandardErrorLines shows. Earlier entries in received are kept, so a test
  // that counts replies clears them first.
  void deliver(const std::string& text) { ASSERT_EQ(deliverFn(controllerObject(), text.data(), text.size()), 1); }
  std::vector<std::string> ofType(const std::string& type) const {
    std::vector<std::string> out;
    for (const auto& text : received) {
      if (typeOf(text) == type) out.push_back(text);
    }
    return out;
  }
  std::vector<HandlerCall> calls() { return host.componentHandler().calls(); }
  // Plays the processor's side of the connection. The payload is the binary attribute "json"
  // whether it is JSON text or, as for transport facts, the raw bytes of a record.
  void sendToController(const std::string& id, const std::string& payload) {
    auto message = host.newMessage(id);
    message->getAttributes()->setBinary("json", payload.data(), static_cast<uint32>(payload.size()));
    host.sendToController(message.get());
  }

  // Declared before the host: the installed sink writes here until the
  // host's teardown terminates the controller.
  std::vector<std::string> received;
  HeadlessHost host;
  InstallFn install = nullptr;
  DeliverFn deliverFn = nullptr;
  TickFn tick = nullptr;
  AbiFn abi = nullptr;
};

// ------------------------------------------------------------ host view

TEST_F(ControllerBundle, ControllerClassRecord) {
  // A host finds the controller by the class id that the component reports, so that id has to
  // match the registered class. The cardinality 0x7FFFFFFF is the SDK's value for any number of
  // instances.
  const ClassRecord* record = host.findClass("Component Controller Class");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->name, "Orvane Test Double Controller");
  EXPECT_EQ(record->classFlags, 0u);
  EXPECT_EQ(record->cardinality, 0x7FFFFFFF);
  EXPECT_EQ(record->version, "0.1.0");
  EXPECT_EQ(record->sdkVersion, "VST 3.8.1");
  EXPECT_EQ(record->subCategories, "");
  TUID reported = {};
  ASSERT_EQ(host.component()->getControllerClassId(reported), kResultTrue);
  EXPECT_TRUE(record->cid == reported);
}

TEST_F(ControllerBundle, ParametersAsTheHostSeesThem) {
  IEditController* c = host.controller();
  // The 25 entries of HALVO_PARAMS come first in table order, then the program change at index 25.
  ASSERT_EQ(c->getParameterCount(), 26);
  for (int32 i = 0; i < 25; ++i) {
    ParameterInfo info{};
    ASSERT_EQ(c->getParameterInfo(i, info), kResultOk);
    const halvo_param_desc& d = HALVO_PARAMS[i];
    EXPECT_EQ(info.id, d.id);
    EXPECT_EQ(toUtf8(info.title), d.name);
    EXPECT_EQ(toUtf8(info.shortTitle), d.name);
    EXPECT_EQ(toUtf8(info.units), d.units);
    // A list of n options has n - 1 steps between them; a step count of 0 is how VST 3 marks a
    // continuous parameter.
    EXPECT_EQ(info.stepCount, d.kind == halvo_param_kind::list ? d.optionCount - 1 : 0);
    EXPECT_EQ(info.defaultNormalizedValue, d.defaultNormalized);
    EXPECT_EQ(info.unitId, 0);
    EXPECT_EQ(info.flags, ParameterInfo::kCanAutomate);
    EXPECT_EQ(c->getParamNormalized(d.id), d.defaultNormalized);
  }
  ParameterInfo pc{};
  ASSERT_EQ(c->getParameterInfo(25, pc), kResultOk);
  EXPECT_EQ(pc.id, kProgramChange);
  EXPECT_EQ(toUtf8(pc.title), "Factory Presets");
  // Ten presets have nine steps between them, so preset row r sits at the normalized value r / 9.
  EXPECT_EQ(pc.stepCount, 9);
  EXPECT_EQ(pc.flags, ParameterInfo::kIsList | ParameterInfo::kIsProgramChange);  // not automatable
  EXPECT_EQ(pc.unitId, 0);

  ParameterInfo vel{};
  ASSERT_EQ(c->getParameterInfo(22, vel), kResultOk);
  // Compared in UTF-16, because the arrow in this title is outside ASCII and must come through
  // whole.
  EXPECT_EQ(std::u16string(vel.title), u"Vel \u2192 Index");

  String128 text{};
  ASSERT_EQ(c->getParamStringByValue(1, 1.0, text), kResultOk);
  EXPECT_EQ(toUtf8(text), "1.1 kHz");
  std::u16string pair = u"Pair";
  // Starts outside the normalized range, so a call that reported success without writing a value
  // would be noticed.
  ParamValue v = -1;
  ASSERT_EQ(c->getParamValueByString(0, pair.data(), v), kResultOk);
  EXPECT_EQ(v, 0.8);
}

TEST_F(ControllerBundle, UnitAndProgramList) {
  auto units = host.queryController<IUnitInfo>();
  ASSERT_TRUE(units);
  ASSERT_EQ(units->getUnitCount(), 1);
  UnitInfo unit{};
  ASSERT_EQ(units->getUnitInfo(0, unit), kResultOk);
  EXPECT_EQ(unit.id, 0);
  EXPECT_EQ(unit.parentUnitId, -1);
  EXPECT_EQ(utf8(unit.name), "Root");
  // The root unit points at the program list, and the list id equals the id of the program-change
  // parameter. A host uses these links to show the preset names for that parameter.
  EXPECT_EQ(unit.programListId, 0x3F010001);

  ASSERT_EQ(units->getProgramListCount(), 1);
  ProgramListInfo list{};
  ASSERT_EQ(units->getProgramListInfo(0, list), kResultOk);
  EXPECT_EQ(list.id, 0x3F010001);
  EXPECT_EQ(utf8(list.name), "Factory Presets");
  ASSERT_EQ(list.programCount, 10);
  for (int32 i = 0; i < 10; ++i) {
    String128 name{};
    ASSERT_EQ(units->getProgramName(list.id, i, name), kResultOk);
    EXPECT_EQ(utf8(name), HALVO_FACTORY_PRESETS[i].name);
  }
  EXPECT_TRUE(host.queryController<IMidiMapping>());
}

TEST_F(ControllerBundle, ProgramChangeAppliesAPresetAsHostEdits) {
  installSink();
  host.componentHandler().clear();
  host.clearMessages();
  ASSERT_EQ(host.controller()->setParamNormalized(kProgramChange, 0.5), kResultOk);  // 4.5 -> row 5

  const double* airy = halvo_factory_preset_5_normalized_values;
  auto c = calls();
  // Each of the 25 parameters gets a begin, perform and end call, which makes 75. The restart is
  // deferred, so it must not be among them yet.
  ASSERT_EQ(c.size(), 75u);  // the restart follows on the next turn of the run loop
  host.runLoop().fireAllTimers();
  c = calls();
  ASSERT_EQ(c.size(), 76u);
  // Parameter ids run from 0 to 24 in table order, so i is the id, the index into the preset's
  // values and, times three, the position of its edit triple.
  for (uint32 i = 0; i < 25; ++i) {
    EXPECT_EQ(c[3 * i].kind, Kind::BeginEdit);
    EXPECT_EQ(c[3 * i].id, i);
    EXPECT_EQ(c[3 * i + 1].kind, Kind::PerformEdit);
    EXPECT_EQ(c[3 * i + 1].id, i);
    EXPECT_EQ(c[3 * i + 1].value, airy[i]);
    EXPECT_EQ(c[3 * i + 2].kind, Kind::EndEdit);
    EXPECT_EQ(c[3 * i + 2].id, i);
    EXPECT_EQ(host.controller()->getParamNormalized(i), airy[i]);
  }
  // 4 is kParamValuesChanged, which tells the host to read the parameter values again.
  EXPECT_EQ(c[75].kind, Kind::RestartComponent);
  EXPECT_EQ(c[75].flags, 4);

  EXPECT_EQ(ofType("halvo.paramChanged").size(), 25u);
  EXPECT_EQ(received.front(), "{\"type\":\"halvo.paramChanged\",\"path\":\"algo.select\",\"value\":1,\"normalized\":0.2}");
  auto loaded = host.messagesWithId("halvo.diag.presetLoaded");
  ASSERT_EQ(loaded.size(), 1u);
  // The attribute must be present even though its text is empty: a factory preset sends no id
  // here, while a preset of a bank sends its own.
  EXPECT_TRUE(loaded[0].has("json"));
  EXPECT_EQ(loaded[0].binaryAttr("json"), "");

  // Rows at the ends and the rounding of the product.
  struct {
    double value;
    double firstLevel;  // op1.level of the preset applied
  } rows[] = {{0.0, 0.85}, {1.0 / 9, 0.9}, {1.0, 0.8}, {7.0, 0.8}, {-2.0, 0.85}};
  // The value is multiplied by 9, rounded and held to the table: 1/9 gives row 1, 7.0 ends at row
  // 9 as 1.0 does, and -2.0 at row 0. The last entry leaves 0.85 in op1.level, which the NaN check
  // below relies on.
  for (const auto& row : rows) {
    ASSERT_EQ(host.controller()->setParamNormalized(kProgramChange, row.value), kResultOk);
    EXPECT_EQ(host.controller()->getParamNormalized(2), row.firstLevel) << row.value;
  }
  // A NaN from the host changes nothing.
  host.componentHandler().clear();
  EXPECT_NE(host.controller()->setParamNormalized(kProgramChange, std::nan("")), kResultOk);
  EXPECT_NE(host.controller()->setParamNormalized(2, std::nan("")), kResultOk);
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(host.controller()->getParamNormalized(2), 0.85);
}

// A component handler that holds a host lock around the host's own
// setParamNormalized and takes the same lock in restartComponent, as some
// hosts do. Taking it again on the thread that holds it would block that
// thread forever; the handler counts such a call instead of hanging.
class LockingHandler : public ComponentHandlerRecorder {
 public:
  tresult PLUGIN_API restartComponent(int32 flags) override {
    // Asked before the mutex is touched, because locking a std::mutex again on the thread that
    // owns it is undefined. The refused call is not recorded, so restarts() does not count it.
    if (owner_.load() == std::this_thread::get_id()) {
      ++selfDeadlocks;
      return kResultFalse;
    }
    std::lock_guard<std::mutex> guard(lock_);
    return ComponentHandlerRecorder::restartComponent(flags);
  }
  // The owner is set after the lock is taken and cleared before it is released. A restart from
  // another thread therefore waits for the lock, and only one made inside setParamNormalized on
  // this thread counts as a self-deadlock.
  tresult setParamUnderLock(IEditController* controller, ParamID id, ParamValue value) {
    std::lock_guard<std::mutex> guard(lock_);
    owner_ = std::this_thread::get_id();
    tresult result = controller->setParamNormalized(id, value);
    owner_ = std::thread::id();
    return result;
  }
  int restarts() const {
    int n = 0;
    // Adds 1 for a restart with flag 4 only, so a restart for a changed CC map, flag 32, would not
    // be mistaken for one.
    for (const HandlerCall& call : calls()) n += call.kind == Kind::RestartComponent && call.flags == 4;
    return n;
  }
  int selfDeadlocks = 0;

 private:
  std::mutex lock_;
  std::atomic<std::thread::id> owner_{};
};

TEST_F(ControllerBundle, ProgramChangeUnderTheHostsLockRestartsOnceAfterTheCall) {
  // This handler takes the place of the host's recorder, so the calls have to be read from it and
  // not through calls() of the fixture. It is created with one reference, which adopt takes over.
  auto handler = IPtr<LockingHandler>::adopt(new LockingHandler);
  ASSERT_EQ(host.controller()->setComponentHandler(handler.get()), kResultOk);
  for (uint32 row = 0; row < HALVO_FACTORY_PRESET_COUNT; ++row) {
    handler->clear();
    // row / 9.0 is the normalized value of that row, so the loop goes through every preset.
    ASSERT_EQ(handler->setParamUnderLock(host.controller(), kProgramChange, row / 9.0), kResultOk);
    EXPECT_EQ(handler->selfDeadlocks, 0) << row;
    EXPECT_EQ(handler->calls().size(), 75u) << row;  // the edits only
    EXPECT_EQ(host.controller()->getParamNormalized(2), HALVO_FACTORY_PRESETS[row].normalizedValues[2]);
    // The cadence clock's interval is 33 ms, so moving the run loop on by 34 ms passes one tick,
    // and that tick sends the pending restart. It runs outside setParamUnderLock, when the
    // handler's lock is free.
    host.runLoop().advance(34);  // one cadence tick
    EXPECT_EQ(handler->restarts(), 1) << row;
    EXPECT_EQ(handler->calls().back().kind, Kind::RestartComponent) << row;
  }

  // Several program changes before the next turn: one restart, after the last.
  handler->clear();
  // Rows 3, 7 and 2 in turn. The edits of each are made at once, 3 * 75 = 225 calls, while the
  // three restart requests merge into one. Row 2 came last, so its values stay.
  for (double value : {3.0 / 9, 7.0 / 9, 2.0 / 9}) {
    ASSERT_EQ(handler->setParamUnderLock(host.controller(), kProgramChange, value), kResultOk);
  }
  EXPECT_EQ(handler->restarts(), 0);
  host.runLoop().advance(34);
  EXPECT_EQ(handler->restarts(), 1);
  EXPECT_EQ(handler->calls().size(), 3 * 75u + 1);
  EXPECT_EQ(host.controller()->getParamNormalized(2), HALVO_FACTORY_PRESETS[2].normalizedValues[2]);
  // About ten more ticks: a restart that has been sent must not be repeated.
  host.runLoop().advance(340);
  EXPECT_EQ(handler->restarts(), 1);
  EXPECT_EQ(handler->selfDeadlocks, 0);
}

TEST_F(ControllerBundle, InfinitiesFromTheHostAreClampedNaNIsRefused) {
  installSink();
  ASSERT_EQ(host.controller()->getParamNormalized(2), 0.85);
  // -INFINITY is held to 0.0 and reported to the page like an ordinary change, so the page and the
  // host show the same value.
  EXPECT_EQ(host.controller()->setParamNormalized(2, -INFINITY), kResultOk);
  EXPECT_EQ(host.controller()->getParamNormalized(2), 0.0);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], "{\"type\":\"halvo.paramChanged\",\"path\":\"op1.level\",\"value\":0,\"normalized\":0}");
  EXPECT_EQ(host.controller()->setParamNormalized(2, INFINITY), kResultOk);
  EXPECT_EQ(host.controller()->getParamNormalized(2), 1.0);

  // A program change of +inf is the last preset, -inf the first.
  EXPECT_EQ(host.controller()->setParamNormalized(kProgramChange, INFINITY), kResultOk);
  // The program-change parameter reads back the clamped 1.0 and not the infinity it was given.
  EXPECT_EQ(host.controller()->getParamNormalized(kProgramChange), 1.0);
  for (uint32 i = 0; i < 25; ++i) {
    EXPECT_EQ(host.controller()->getParamNormalized(i), halvo_factory_preset_9_normalized_values[i]) << i;
  }
  EXPECT_EQ(host.controller()->setParamNormalized(kProgramChange, -INFINITY), kResultOk);
  EXPECT_EQ(host.controller()->getParamNormalized(2), halvo_factory_preset_0_normalized_values[2]);

  // The two presets applied above sent their own paramChanged messages. They are cleared so that
  // the last check sees only what the refused NaN values cause, which is nothing.
  received.clear();
  EXPECT_EQ(host.controller()->setParamNormalized(2, std::nan("")), kInvalidArgument);
  EXPECT_EQ(host.controller()->setParamNormalized(kProgramChange, std::nan("")), kInvalidArgument);
  EXPECT_EQ(host.controller()->getParamNormalized(2), halvo_factory_preset_0_normalized_values[2]);
  EXPECT_TRUE(received.empty());
}

TEST_F(ControllerBundle, MidiMappingFromTheCcMap) {
  auto mapping = host.queryController<IMidiMapping>();
  ASSERT_TRUE(mapping);
  // A value that is no parameter id here, so a stale result would not look like a real assignment.
  ParamID id = 999;
  EXPECT_EQ(mapping->getMidiControllerAssignment(0, 0, 7, id), kResultFalse);  // no map yet

  installSink();
  host.componentHandler().clear();
  host.clearMessages();
  // Covers four sorts of binding: one without a channel, one for channel 3, a disabled one, and a
  // second one for the same controller. The disabled entry must not hide the one after it: CC 2
  // resolves to fm.velSens, id 22, and not to fm.feedback.
  deliver("{\"type\":\"halvo.setCcMap\",\"map\":{\"version\":1,\"bindings\":["
          "{\"cc\":7,\"path\":\"master.level\"},"
          "{\"cc\":1,\"path\":\"op1.level\",\"channel\":3},"
          "{\"cc\":2,\"path\":\"fm.feedback\",\"enabled\":false},"
          "{\"cc\":2,\"path\":\"fm.velSens\"}]}}");
  auto c = calls();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].kind, Kind::RestartComponent);
  // 32 is kMidiCCAssignmentChanged: the host must ask for the controller assignments again. One
  // restart covers the whole map.
  EXPECT_EQ(c[0].flags, 32);
  // A new map goes two ways, to the processor as halvo.ccMap and back to the page as
  // halvo.ccMapChanged.
  auto sent = host.messagesWithId("halvo.ccMap");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].binaryAttr("json").rfind("{\"version\":1,\"bindings\":[{\"cc\":7,\"path\":\"master.level\"}", 0), 0u);
  auto changed = ofType("halvo.ccMapChanged");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].rfind("{\"type\":\"halvo.ccMapChanged\",\"map\":{\"version\":1,\"bindings\":[", 0), 0u);

  // Channels in the map count from 1 and those of the host from 0, so the binding for channel 3
  // answers for channel 2 and not for 3. CC 7 has no channel and answers on 0 as well as 15. Bus
  // 1, controllers outside 0 to 127 and controllers without a binding are refused.
  struct {
    int32 bus;
    int16 channel;
    int16 cc;
    tresult result;
    ParamID id;
  } cases[] = {
      {0, 0, 7, kResultOk, 24},  {0, 15, 7, kResultOk, 24}, {1, 0, 7, kResultFalse, 0},
      {0, 0, 128, kResultFalse, 0}, {0, 0, -1, kResultFalse, 0}, {0, 2, 1, kResultOk, 2},
      {0, 3, 1, kResultFalse, 0}, {0, 0, 1, kResultFalse, 0},  {0, 4, 2, kResultOk, 22},
      {0, 0, 3, kResultFalse, 0},
  };
  for (const auto& k : cases) {
    ParamID got = 999;
    EXPECT_EQ(mapping->getMidiControllerAssignment(k.bus, k.channel, k.cc, got), k.result)
        << k.bus << "/" << k.channel << "/" << k.cc;
    // The id is compared only on success; what a refused lookup leaves in it is not laid down
    // here.
    if (k.result == kResultOk) {
      EXPECT_EQ(got, k.id);
    }
  }
}

TEST_F(ControllerBundle, ProcessorStateReachesTheController) {
  installSink();
  const std::string doc = "{\"params\":{\"op1.level\":0.5,\"algo.select\":4},\"ccMap\":[{\"cc\":11,\"path\":\"op2.level\"}]}";
  // Loading the processor may already send messages to the controller. The records are cleared
  // after it, so the counts below belong to syncController alone.
  ASSERT_EQ(host.setProcessorState(std::vector<uint8_t>(doc.begin(), doc.end())), kResultOk);
  received.clear();
  host.componentHandler().clear();
  ASSERT_TRUE(host.syncController()) << host.lastError();

  EXPECT_EQ(host.controller()->getParamNormalized(2), 0.5);
  // algo.select 4 is 4 / 5 = 0.8 normalized; the processor's document holds plain values and the
  // controller keeps normalized ones.
  EXPECT_EQ(host.controller()->getParamNormalized(0), 0.8);
  for (const auto& call : calls()) {
    EXPECT_NE(call.kind, Kind::PerformEdit) << "the host delivered this state itself";
  }
  auto changed = ofType("halvo.paramChanged");
  EXPECT_EQ(changed.size(), 25u);  // every parameter the processor's document gave
  ParamID id = 0;
  EXPECT_EQ(host.queryController<IMidiMapping>()->getMidiControllerAssignment(0, 0, 11, id), kResultOk);
  EXPECT_EQ(id, 8u);
  EXPECT_EQ(ofType("halvo.bankState").size(), 1u);

  // A broken document and a null stream are both reported as kResultFalse.
  EXPECT_EQ(host.setControllerComponentState({'{', 'x'}), kResultFalse);
  EXPECT_EQ(host.controller()->setComponentState(nullptr), kResultFalse);
}

TEST_F(ControllerBundle, ControllerStateRoundTrip) {
  tresult result = kResultFalse;
  // A controller with neither CC map nor pads writes an empty object, not an empty stream.
  std::vector<uint8_t> empty = host.controllerState(&result);
  ASSERT_EQ(result, kResultOk);
  EXPECT_EQ(std::string(empty.begin(), empty.end()), "{}");

  // Given as a bare array, the map is saved in its full form with version and bindings.
  deliver("{\"type\":\"halvo.setCcMap\",\"map\":[{\"cc\":74,\"path\":\"fm.brightness\",\"channel\":2}]}");
  std::vector<uint8_t> saved = host.controllerState(&result);
  ASSERT_EQ(result, kResultOk);
  EXPECT_EQ(std::string(saved.begin(), saved.end()),
            "{\"ccMap\":{\"version\":1,\"bindings\":[{\"cc\":74,\"path\":\"fm.brightness\",\"channel\":2}]}}");

  HeadlessHost second;
  ASSERT_TRUE(second.load(ORVANE_TEST_BUNDLE)) << second.lastError();
  ASSERT_TRUE(second.createAll()) << second.lastError();
  ASSERT_EQ(second.setControllerState(saved), kResultOk);
  ParamID id = 0;
  auto mapping = second.queryController<IMidiMapping>();
  // Channel 2 of the saved map is the host's channel 1, and the binding answers on that channel
  // but not on channel 0.
  EXPECT_EQ(mapping->getMidiControllerAssignment(0, 1, 74, id), kResultOk);
  EXPECT_EQ(id, 23u);
  EXPECT_EQ(mapping->getMidiControllerAssignment(0, 0, 74, id), kResultFalse);
  std::vector<uint8_t> again = second.controllerState(&result);
  EXPECT_EQ(again, saved);

  // An empty stream is accepted as a state with nothing in it, but a document that is not an
  // object is refused.
  EXPECT_EQ(second.setControllerState({}), kResultOk);
  EXPECT_EQ(second.setControllerState({'[', ']'}), kResultFalse);

  // Pads the processor took are kept in the state, after the map.
  installSink();
  deliver("{\"type\":\"halvo.setPadOverrides\",\"pads\":{\"kick\":{\"gain\":0.5,\"pan\":-0.25}}}");
  ASSERT_EQ(ofType("halvo.bankState").size(), 1u);
  EXPECT_NE(ofType("halvo.bankState")[0].find("\"reason\":\"setPadOverrides\",\"stateVersion\":1,\"pads\":"
                                              "{\"kick\":{\"gain\":0.5,\"pan\":-0.25}}"),
            std::string::npos);
  std::vector<uint8_t> both = host.controllerState(&result);
  EXPECT_EQ(std::string(both.begin(), both.end()),
            "{\"ccMap\":{\"version\":1,\"bindings\":[{\"cc\":74,\"path\":\"fm.brightness\",\"channel\":2}]},"
            "\"sampler\":{\"v\":1,\"pads\":{\"kick\":{\"gain\":0.5,\"pan\":-0.25}}}}");
  // A controller without a CC map writes the pads alone, without a comma.
  HeadlessHost third;
  ASSERT_TRUE(third.load(ORVANE_TEST_BUNDLE)) << third.lastError();
  ASSERT_TRUE(third.createAll()) << third.lastError();
  const std::string padsOnly = "{\"sampler\":{\"v\":1,\"pads\":{\"kick\":{\"gain\":0.5}}}}";
  ASSERT_EQ(third.setControllerState(std::vector<uint8_t>(padsOnly.begin(), padsOnly.end())), kResultOk);
  std::vector<uint8_t> thirdState = third.controllerState(&result);
  EXPECT_EQ(std::string(thirdState.begin(), thirdState.end()), padsOnly);
  // "{}" restores nothing but still reports the bank state.
  received.clear();
  // The kick override was set on this controller above, yet the report that follows gives empty
  // pads.
  ASSERT_EQ(host.setControllerState({'{', '}'}), kResultOk);
  auto restored = ofType("halvo.bankState");
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_NE(restored[0].find("\"reason\":\"restore\",\"stateVersion\":1,\"pads\":{}"), std::string::npos);
  EXPECT_EQ(host.controller()->getState(nullptr), kResultFalse);
  EXPECT_EQ(host.controller()->setState(nullptr), kResultFalse);
}

// ---------------------------------------------------------- bridge protocol

TEST_F(ControllerBundle, BridgeFunctionsRefuseWhatIsNotOurController) {
  EXPECT_EQ(abi(), 2);
  const char* ready = "{\"type\":\"halvo.ready\"}";
  EXPECT_EQ(install(nullptr, &collect, &received), 0);
  EXPECT_EQ(deliverFn(nullptr, ready, std::strlen(ready)), 0);
  EXPECT_EQ(tick(nullptr), 0);
  // A null text with a length is refused even for the right controller.
  EXPECT_EQ(deliverFn(controllerObject(), nullptr, 3), 0);
  // The processor is an object of the same bundle, but not the controller.
  FUnknown* processor = host.component();
  // Being a live object of the same module is not enough: each export has to tell the controller
  // from any other object before it uses it.
  EXPECT_EQ(install(processor, &collect, &received), 0);
  EXPECT_EQ(deliverFn(processor, ready, std::strlen(ready)), 0);
  EXPECT_EQ(tick(processor), 0);
  EXPECT_TRUE(received.empty());
}

// A second copy of the bundle in the same process has its own code and
// statics: the bridge functions of one copy refuse the other's controller.
TEST_F(ControllerBundle, BridgeFunctionsRefuseAnotherCopysController) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run side by side apart. A folder left by an earlier
  // process with the same id is removed first, because the copy would otherwise meet existing
  // files.
  fs::path copyRoot = fs::temp_directory_path() / ("orvane-copy-" + std::to_string(getpid()));
  fs::remove_all(copyRoot);
  fs::create_directories(copyRoot);
  fs::path source(ORVANE_TEST_BUNDLE);
  fs::copy(source, copyRoot / source.filename(), fs::copy_options::recursive);
  {
    // Lives in a block of its own, so the second host is torn down before the copied files are
    // deleted below.
    HeadlessHost other;
    ASSERT_TRUE(other.load((copyRoot / source.filename()).string())) << other.lastError();
    // Without two separate modules the refusals below would prove nothing, as the controller would
    // belong to the very copy that is asked.
    ASSERT_NE(other.moduleHandle(), host.moduleHandle());
    ASSERT_TRUE(other.createAll()) << other.lastError();
    const char* ready = "{\"type\":\"halvo.ready\"}";
    EXPECT_EQ(install(other.controller(), &collect, &received), 0);
    EXPECT_EQ(deliverFn(other.controller(), ready, std::strlen(ready)), 0);
    EXPECT_EQ(tick(other.controller()), 0);
    auto otherInstall = reinterpret_cast<InstallFn>(dlsym(other.moduleHandle(), "halvoInstallDiagnosticBridgeSink"));
    ASSERT_NE(otherInstall, nullptr);
    EXPECT_EQ(otherInstall(controllerObject(), &collect, &received), 0);
    // The counterpart of the refusals: the same function accepts the controller of its own copy.
    // The sink is null, so received stays empty.
    EXPECT_EQ(otherInstall(other.controller(), nullptr, nullptr), 1);  // each copy knows its own
  }
  EXPECT_TRUE(received.empty());
  fs::remove_all(copyRoot);
}

TEST_F(ControllerBundle, HelloDocument) {
  installSink();
  deliver("{\"type\":\"halvo.ready\"}");
  ASSERT_EQ(received.size(), 1u);  // before deliver returned
  const std::string hello = received[0];
  EXPECT_TRUE(halvo::isStrictJsonValue(hello));
  // Before a CC map, a runtime report and host facts exist, their members are left out altogether
  // and are not sent as null or empty.
  EXPECT_EQ(topLevelKeys(hello), (std::vector<std::string>{"type", "plugin", "params", "factoryPresets", "identity",
                                                           "diagnostics", "presetState"}));
  EXPECT_EQ(hello.rfind("{\"type\":\"halvo.hello\",\"plugin\":{\"id\":\"com.halvomusic.orvane\",\"name\":\"Orvane\","
                        "\"vendor\":\"Halvo Music\",\"version\":\"0.1.0\"},\"params\":[{\"path\":\"algo.select\","
                        "\"value\":1,\"normalized\":0.2},{\"path\":\"op1.ratio\",\"value\":2,\"normalized\":"
                        "0.10526315789473684},",
                        0),
            0u)
      << hello.substr(0, 300);
  EXPECT_NE(hello.find("{\"path\":\"master.level\",\"value\":0.8,\"normalized\":0.8}],\"factoryPresets\":[{\"id\":"
                       "\"factory-1\",\"name\":\"E-Piano Glass\",\"values\":{\"algo.select\":1,"),
            std::string::npos);
  // Ends the values object and the preset around it, so master.level is the last parameter written
  // for a preset.
  EXPECT_NE(hello.find("\"fm.brightness\":1,\"master.level\":0.8}}"), std::string::npos);
  EXPECT_NE(hello.find("{\"id\":\"factory-10\",\"name\":\"Pure Tones\",\"values\":{\"algo.select\":5,"),
            std::string::npos);
  EXPECT_NE(hello.find(",\"diagnostics\":{\"feeds\":[],\"commands\":[],\"maxFeedHz\":0},\"presetState\":"
                       "{\"factoryCount\":10,\"dirty\":false,\"userPresetsSupported\":false,\"lastStateBytes\":"),
            std::string::npos);
  // The bundle carries the editor page's manifest.
  const size_t ui = hello.find(",\"ui\":{\"buildTime\":\"");
  // Has to hold before the position is used, since substr throws for npos. The block is cut at the
  // first '}', and only its member names are checked because their values differ from build to
  // build.
  ASSERT_NE(ui, std::string::npos);
  const size_t uiEnd = hello.find('}', ui);
  const std::string uiBlock = hello.substr(ui, uiEnd - ui);
  EXPECT_NE(uiBlock.find("\",\"sourceRevision\":\""), std::string::npos) << uiBlock;
  EXPECT_NE(uiBlock.find("\",\"sha256\":\""), std::string::npos) << uiBlock;

  // With a CC map, a runtime report and host facts with a sample rate, the
  // optional members appear in their places.
  deliver("{\"type\":\"halvo.setCcMap\",\"map\":[{\"cc\":7,\"path\":\"master.level\"}]}");
  const std::string report = "{\"format\":\"halvo-runtime-health/v1\",\"status\":\"healthy\"}";
  // The controller keeps the report and puts its text unchanged into later hellos, which is why
  // the check below can search for it as it was sent.
  sendToController("halvo.runtimeDiagnostics", report);
  // Gives the controller host facts with a sample rate, which bring the "host" member into the
  // hello.
  ASSERT_TRUE(host.prepare()) << host.lastError();
  received.clear();
  deliver("{\"type\":\"halvo.ready\"}");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(topLevelKeys(received[0]),
            (std::vector<std::string>{"type", "plugin", "params", "factoryPresets", "ccMap", "runtimeHealth",
                                      "identity", "host", "diagnostics", "presetState"}));
  EXPECT_NE(received[0].find(",\"runtimeHealth\":" + report + ",\"identity\":"), std::string::npos);
  EXPECT_NE(received[0].find("\"sampleRate\":48000"), std::string::npos);
}

TEST_F(ControllerBundle, RuntimeReportsMustBeStrictJson) {
  installSink();
  sendToController("halvo.runtimeDiagnostics", "{\"status\":\"failed\"}");
  auto forwarded = ofType("halvo.runtimeDiagnostics");
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0], "{\"type\":\"halvo.runtimeDiagnostics\",\"report\":{\"status\":\"failed\"}}");
  received.clear();
  // An open object, text after the value, two values and NaN are each dropped without a message to
  // the page. The report is written into other JSON as it stands, so a text like these would spoil
  // the message around it.
  for (const char* bad : {"{\"status\":", "{}</script>", "1,2", "{\"a\":NaN}"}) sendToController("halvo.runtimeDiagnostics", bad);
  sendToController("halvo.runtimeDiagnostics", "");
  sendToController("halvo.runtimeDiagnostics", "\"" + std::string(65535, 'a') + "\"");  // 65537 bytes
  EXPECT_TRUE(received.empty());
  const std::string largest = "\"" + std::string(65534, 'a') + "\"";  // exactly 65536 bytes
  sendToController("halvo.runtimeDiagnostics", largest);
  ASSERT_EQ(received.size(), 1u);
  received.clear();
  // The hello carries the last report that was accepted; the refused ones in between did not
  // replace it.
  deliver("{\"type\":\"halvo.ready\"}");
  EXPECT_NE(received[0].find(",\"runtimeHealth\":" + largest + ",\"identity\":"), std::string::npos);
}

// A restored bank id whose two-byte character straddles the end of the
// ring's detail field: the record keeps whole characters, so the processor's
// health reports still reach the page and the hello.
TEST_F(ControllerBundle, HealthReportsSurviveACutCharacter) {
  installSink();
  // The detail is {"bank":"<id>","banks":0}: 9 bytes, then 117 ASCII letters
  // end at byte 125, and the e-acute takes bytes 126 and 127 of a field
  // that holds 127.
  const std::string id = std::string(117, 'a') + "\xC3\xA9z";
  // Restores a processor state whose only content is a bank reference. The id is set straight into
  // the JSON text, so it must hold no quote or backslash.
  auto restore = [&](const std::string& bankId, const char* source) {
    const std::string doc = "{\"params\":{},\"bank\":{\"version\":1,\"id\":\"" + bankId + "\",\"source\":\"" +
                            source + "\",\"locator\":\"/packs/x\"}}";
    return host.setProcessorState(std::vector<uint8_t>(doc.begin(), doc.end()));
  };
  // A compiled bank that is not there is recorded; the refused load of a
  // pack then sends the report with both records.
  ASSERT_EQ(restore(id, "embedded"), kResultOk);
  EXPECT_TRUE(ofType("halvo.runtimeDiagnostics").empty());
  ASSERT_EQ(restore("kit", "user-folder"), kResultOk);
  auto forwarded = ofType("halvo.runtimeDiagnostics");
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_TRUE(halvo::isStrictJsonValue(forwarded[0]));
  EXPECT_NE(forwarded[0].find("bank.missing"), std::string::npos) << forwarded[0];
  EXPECT_NE(forwarded[0].find(std::string(117, 'a') + "\""), std::string::npos) << forwarded[0];
  // 0xC3 is the first byte of the e-acute. Left without its second byte it would be invalid UTF-8,
  // so the character has to go as a whole, and the detail ends after the 117 letters.
  EXPECT_EQ(forwarded[0].find("\xC3"), std::string::npos);
  received.clear();
  deliver("{\"type\":\"halvo.ready\"}");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_NE(received[0].find(",\"runtimeHealth\":{"), std::string::npos);
}

TEST_F(ControllerBundle, SetParamIsNotEchoedButHostChangesAre) {
  installSink();
  host.componentHandler().clear();
  // 3 / 5 = 0.6 normalized. setParam gives only the PerformEdit; the begin and end calls come from
  // the page's own beginEdit and endEdit messages. The page already shows this value, so nothing
  // is sent back.
  deliver("{\"type\":\"halvo.setParam\",\"path\":\"algo.select\",\"value\":3}");
  EXPECT_EQ(host.controller()->getParamNormalized(0), 0.6);
  auto c = calls();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].kind, Kind::PerformEdit);
  EXPECT_EQ(c[0].id, 0u);
  EXPECT_EQ(c[0].value, 0.6);
  EXPECT_TRUE(received.empty());

  // The same value from the host afterwards is echoed: the suppression was used up.
  ASSERT_EQ(host.controller()->setParamNormalized(0, 0.6), kResultOk);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], "{\"type\":\"halvo.paramChanged\",\"path\":\"algo.select\",\"value\":3,\"normalized\":0.6}");

  // Unknown paths, missing or non-finite values, and begin/end brackets.
  received.clear();
  host.componentHandler().clear();
  deliver("{\"type\":\"halvo.setParam\",\"path\":\"nope\",\"value\":1}");
  deliver("{\"type\":\"halvo.setParam\",\"path\":\"op1.level\"}");
  // The bridge parser reads nan and -inf as numbers, so these messages are well formed, and it is
  // setParam that drops them. A clamped -inf, as from the host, would have set op1.level to 0.
  deliver("{\"type\":\"halvo.setParam\",\"path\":\"op1.level\",\"value\":nan}");
  deliver("{\"type\":\"halvo.setParam\",\"path\":\"op1.level\",\"value\":-inf}");
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(host.controller()->getParamNormalized(2), 0.85);
  deliver("{\"type\":\"halvo.beginEdit\",\"path\":\"op1.level\"}");
  // 7 is beyond the range and is held to 1.0. The endEdit for an unknown path reaches no handler,
  // which leaves three calls.
  deliver("{\"type\":\"halvo.setParam\",\"path\":\"op1.level\",\"value\":7}");
  deliver("{\"type\":\"halvo.endEdit\",\"path\":\"op1.level\"}");
  deliver("{\"type\":\"halvo.endEdit\",\"path\":\"bogus\"}");
  c = calls();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].kind, Kind::BeginEdit);
  EXPECT_EQ(c[1].kind, Kind::PerformEdit);
  EXPECT_EQ(c[1].value, 1.0);
  EXPECT_EQ(c[2].kind, Kind::EndEdit);
  EXPECT_TRUE(received.empty());
}

TEST_F(ControllerBundle, LoadFactoryPreset) {
  installSink();
  host.componentHandler().clear();
  deliver("{\"type\":\"halvo.loadFactoryPreset\",\"id\":\"factory-10\"}");
  auto c = calls();
  // The 75 parameter calls stand inside the edit of the program change: BeginEdit first, then the
  // triples at 1 to 75, then PerformEdit at 76 and EndEdit at 77.
  ASSERT_EQ(c.size(), 78u);
  EXPECT_EQ(c.front().kind, Kind::BeginEdit);
  EXPECT_EQ(c.front().id, kProgramChange);
  EXPECT_EQ(c[76].kind, Kind::PerformEdit);
  EXPECT_EQ(c[76].id, kProgramChange);
  // Ids count from 1 and rows from 0: factory-10 is row 9, and 9 / 9 = 1.0.
  EXPECT_EQ(c[76].value, 1.0);
  EXPECT_EQ(c[77].kind, Kind::EndEdit);
  host.runLoop().fireAllTimers();  // the restart comes after the edits
  c = calls();
  ASSERT_EQ(c.size(), 79u);
  EXPECT_EQ(c[78].kind, Kind::RestartComponent);
  EXPECT_EQ(c[78].flags, 4);
  EXPECT_EQ(ofType("halvo.paramChanged").size(), 25u);
  for (uint32 i = 0; i < 25; ++i) {
    EXPECT_EQ(host.controller()->getParamNormalized(i), halvo_factory_preset_9_normalized_values[i]);
  }
  received.clear();
  host.componentHandler().clear();
  // Ids have to match exactly: numbers outside 1 to 10, another case, a trailing blank and an
  // empty id load nothing.
  for (const char* id : {"factory-0", "factory-11", "Factory-1", "factory-1 ", ""}) {
    deliver(std::string("{\"type\":\"halvo.loadFactoryPreset\",\"id\":\"") + id + "\"}");
  }
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(received.empty());

  // The preset facts in the hello follow.
  deliver("{\"type\":\"halvo.ready\"}");
  EXPECT_NE(received[0].find("\"presetState\":{\"factoryCount\":10,\"currentId\":\"factory-10\",\"currentName\":"
                             "\"Pure Tones\",\"dirty\":false,"),
            std::string::npos);
  // One changed parameter marks the preset dirty, but its id and name stay current.
  ASSERT_EQ(host.controller()->setParamNormalized(3, 0.75), kResultOk);
  received.clear();
  deliver("{\"type\":\"halvo.ready\"}");
  EXPECT_NE(received[0].find("\"currentName\":\"Pure Tones\",\"dirty\":true,"), std::string::npos);
}

TEST_F(ControllerBundle, GetStateAndSetState) {
  installSink();
  deliver("{\"type\":\"halvo.getState\"}");
  ASSERT_EQ(received.size(), 1u);
  // Saved parameters are plain values under their paths, not the normalized ones the host works
  // with.
  EXPECT_EQ(received[0].rfind("{\"type\":\"halvo.state\",\"state\":{\"params\":{\"algo.select\":1,\"op1.ratio\":2,"
                              "\"op1.level\":0.85,\"op1.attack\":0.001,",
                              0),
            0u)
      << received[0];
  EXPECT_EQ(received[0].find("ccMap"), std::string::npos);

  received.clear();
  host.componentHandler().clear();
  host.clearMessages();
  // Names two of the 25 parameters. Just these two are edited and announced; the others get
  // neither a host call nor a message.
  const std::string restore =
      "{\"type\":\"halvo.setState\",\"state\":{\"params\":{\"op1.level\":0.25,\"fm.brightness\":2},"
      "\"ccMap\":{\"bindings\":[{\"cc\":5,\"path\":\"op1.level\"}]}}}";
  deliver(restore);
  EXPECT_EQ(host.controller()->getParamNormalized(2), 0.25);
  EXPECT_EQ(host.controller()->getParamNormalized(23), 1.0);
  auto changed = ofType("halvo.paramChanged");
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[0], "{\"type\":\"halvo.paramChanged\",\"path\":\"op1.level\",\"value\":0.25,\"normalized\":0.25}");
  EXPECT_EQ(ofType("halvo.ccMapChanged").size(), 1u);
  auto bank = ofType("halvo.bankState");
  ASSERT_EQ(bank.size(), 1u);
  EXPECT_EQ(bank[0].rfind("{\"type\":\"halvo.bankState\",\"reason\":\"restore\",\"stateVersion\":1,\"pads\":{},"
                          "\"banks\":[],\"presets\":{\"bankScoped\":false,\"items\":[{\"id\":\"factory-1\","
                          "\"name\":\"E-Piano Glass\"}",
                          0),
            0u)
      << bank[0];
  auto c = calls();
  ASSERT_EQ(c.size(), 7u);  // two edit triples and the CC restart
  EXPECT_EQ(c[0].kind, Kind::BeginEdit);
  EXPECT_EQ(c[0].id, 2u);
  // The processor is sent the pad overrides once, although this state has no pads.
  EXPECT_EQ(host.messagesWithId("halvo.padOverrides").size(), 1u);

  // The saved state now carries the map.
  received.clear();
  deliver("{\"type\":\"halvo.getState\"}");
  EXPECT_NE(received[0].find(",\"ccMap\":{\"version\":1,\"bindings\":[{\"cc\":5,\"path\":\"op1.level\"}]}}}"),
            std::string::npos);
  // A setState without a state object and a setCcMap without bindings do nothing.
  received.clear();
  // The parser skips a state that is not an object and gives no map for one without bindings, so
  // both messages arrive without content.
  deliver("{\"type\":\"halvo.setState\",\"state\":3}");
  deliver("{\"type\":\"halvo.setCcMap\",\"map\":{}}");
  EXPECT_TRUE(received.empty());
}

TEST_F(ControllerBundle, FeedSubscription) {
  installSink();
  host.clearMessages();
  deliver("{\"type\":\"halvo.diag.subscribe\",\"feeds\":[\"lifecycle\"],\"hz\":120}");
  // Subscribing answers at once with one message that replays the events recorded so far.
  // "dropped" appears only once older events have been lost.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].rfind("{\"type\":\"halvo.lifecycle\",\"events\":[{\"seq\":1,", 0), 0u);
  EXPECT_NE(received[0].find("\"kind\":\"created\""), std::string::npos);
  EXPECT_EQ(received[0].find("dropped"), std::string::npos);
  auto polls = host.messagesWithId("halvo.diag.transportPoll");
  ASSERT_EQ(polls.size(), 1u);
  // A new subscription polls the processor with reset 1; the polls of the cadence clock carry 0,
  // as SinksAndTicks checks.
  EXPECT_EQ(polls[0].intAttr("reset", -1), 1);

  // Each new event is published as it is recorded.
  received.clear();
  deliver("{\"type\":\"halvo.getState\"}");
  // getState records its stateSaved event before it answers, so a subscribed page sees the event
  // first and the state after it.
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(typeOf(received[0]), "halvo.lifecycle");
  EXPECT_NE(received[0].find("\"kind\":\"stateSaved\",\"detail\":{\"stateBytes\":"), std::string::npos);
  EXPECT_NE(received[0].find(",\"source\":\"ui\"}}]}"), std::string::npos);
  EXPECT_EQ(typeOf(received[1]), "halvo.state");

  // After an unsubscribe events are recorded but not sent.
  received.clear();
  deliver("{\"type\":\"halvo.diag.unsubscribe\"}");
  deliver("{\"type\":\"halvo.getState\"}");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(typeOf(received[0]), "halvo.state");
  received.clear();
  deliver("{\"type\":\"halvo.diag.subscribe\",\"feeds\":[\"transport\"]}");
  EXPECT_TRUE(received.empty());  // no lifecycle bit, no transport fact yet
  deliver("{\"type\":\"halvo.diag.stimulus\",\"stimulus\":{\"kind\":\"x\"}}");
  EXPECT_TRUE(received.empty());
}

TEST_F(ControllerBundle, TransportFeedHonoursTheRateLimit) {
  installSink();
  auto sendFact = [&](const halvo::TransportFact& fact) {
    // The fact crosses as the raw bytes of the struct, so its size is the only thing the receiver
    // can check; the end of this test covers that.
    sendToController("halvo.diag.transport", std::string(reinterpret_cast<const char*>(&fact), sizeof fact));
  };
  halvo::TransportFact fact;
  fact.playing = 1;
  fact.hasTempo = 1;

  // 1000 Hz is held to 30 Hz: a position-only change 12 ms later stays back.
  deliver("{\"type\":\"halvo.diag.subscribe\",\"feeds\":[\"transport\"],\"hz\":1000}");
  // Taken before the first send, so the time measured is never shorter than the real gap between
  // the two facts. On a slow machine the gap may pass 33 ms, and the check for the held fact is
  // then left out.
  auto start = std::chrono::steady_clock::now();
  sendFact(fact);
  ASSERT_EQ(ofType("halvo.transport").size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(12));
  fact.ppqPosition = 1.0;
  fact.atFrame = 512;
  sendFact(fact);
  if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(33)) {
    EXPECT_EQ(ofType("halvo.transport").size(), 1u);
  }
  // At 30 Hz the interval is about 33.3 ms, so 40 ms after the start the next position may go out.
  std::this_thread::sleep_until(start + std::chrono::milliseconds(40));
  fact.ppqPosition = 2.0;
  sendFact(fact);
  EXPECT_EQ(ofType("halvo.transport").size(), 2u);

  // A changed fact always goes out; an unchanged one while stopped never does.
  fact.tempo = 90;
  sendFact(fact);
  EXPECT_EQ(ofType("halvo.transport").size(), 3u);
  fact.playing = 0;
  sendFact(fact);
  EXPECT_EQ(ofType("halvo.transport").size(), 4u);
  // Longer than the interval, so it is the stopped transport and not the rate limit that holds
  // back the position change.
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  fact.ppqPosition = 3.0;
  sendFact(fact);
  EXPECT_EQ(ofType("halvo.transport").size(), 4u);

  // A NaN rate also means 30 Hz; a new subscription re-sends the last fact.
  received.clear();
  deliver("{\"type\":\"halvo.diag.subscribe\",\"feeds\":[\"transport\"],\"hz\":nan}");
  ASSERT_EQ(ofType("halvo.transport").size(), 1u);
  EXPECT_TRUE(halvo::isStrictJsonValue(received[0]));

  // Wrong sizes are ignored.
  received.clear();
  // One byte less and one byte more than 88, the size of a transport record.
  sendToController("halvo.diag.transport", std::string(87, '\0'));
  sendToController("halvo.diag.transport", std::string(89, '\0'));
  EXPECT_TRUE(received.empty());
}

TEST_F(ControllerBundle, LifecycleReplayAfter300Events) {
  installSink();
  deliver("{\"type\":\"halvo.diag.subscribe\",\"feeds\":[\"lifecycle\"]}");
  ASSERT_EQ(received.size(), 1u);
  // Events so far: count the objects of the replay.
  size_t recorded = 0;
  // Each event object starts with its seq member, so counting that text counts the events. The
  // search goes on one character after the last match.
  for (size_t at = received[0].find("{\"seq\":"); at != std::string::npos; at = received[0].find("{\"seq\":", at + 1)) {
    ++recorded;
  }
  ASSERT_GT(recorded, 0u);
  // Keeps the loop below meaningful: it has to add events to arrive at 300.
  ASSERT_LT(recorded, 300u);
  // Events are still recorded while unsubscribed but no longer sent. Each getState adds one, so
  // the loop brings the total to exactly 300.
  deliver("{\"type\":\"halvo.diag.unsubscribe\"}");
  for (size_t i = recorded; i < 300; ++i) deliver("{\"type\":\"halvo.getState\"}");
  received.clear();
  deliver("{\"type\":\"halvo.diag.subscribe\",\"feeds\":[\"lifecycle\"]}");
  ASSERT_EQ(received.size(), 1u);
  const std::string& replay = received[0];
  EXPECT_TRUE(halvo::isStrictJsonValue(replay));
  // The ring keeps 256 events: 300 - 256 = 44 are dropped, and the oldest one left is number 45.
  EXPECT_EQ(replay.rfind("{\"type\":\"halvo.lifecycle\",\"events\":[{\"seq\":45,", 0), 0u);
  // The text ],"dropped":44} is 15 characters long, hence the 15.
  EXPECT_EQ(replay.substr(replay.size() - 15), "],\"dropped\":44}");
  EXPECT_NE(replay.find("{\"seq\":300,"), std::string::npos);
  EXPECT_EQ(replay.find("{\"seq\":301,"), std::string::npos);
}

TEST_F(ControllerBundle, HostFactsAndProcessorLifecycleMessages) {
  installSink();
  deliver("{\"type\":\"halvo.diag.subscribe\",\"feeds\":[\"lifecycle\"]}");
  // Before the hello, changed host facts are recorded but not announced.
  received.clear();
  // The first sample rate the controller hears of, so the event gives 0 as the previous one.
  ASSERT_EQ(host.setupProcessing(44100, 256), kResultOk);
  EXPECT_TRUE(ofType("halvo.hostChanged").empty());
  ASSERT_FALSE(ofType("halvo.lifecycle").empty());
  EXPECT_NE(ofType("halvo.lifecycle")[0].find("\"kind\":\"sampleRateChanged\",\"detail\":{\"sampleRate\":44100,"
                                              "\"previous\":0}"),
            std::string::npos);

  deliver("{\"type\":\"halvo.ready\"}");
  received.clear();
  ASSERT_EQ(host.setupProcessing(48000, 256), kResultOk);
  auto changed = ofType("halvo.hostChanged");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].rfind("{\"type\":\"halvo.hostChanged\",\"host\":{\"sampleRate\":48000}", 0), 0u) << changed[0];
  // hostChanged counts its own announcements: this is number 1, although the rate had changed once
  // before the hello. The repeated setup below uses no number, and the larger block size gets 2.
  EXPECT_NE(changed[0].find("\"event\":{\"seq\":1,\"timeMs\":0,\"kind\":\"sampleRateChanged\"}"), std::string::npos);
  // The same facts again: nothing changes, the sequence is kept.
  received.clear();
  ASSERT_EQ(host.setupProcessing(48000, 256), kResultOk);
  EXPECT_TRUE(ofType("halvo.hostChanged").empty());
  ASSERT_EQ(host.setupProcessing(48000, 1024), kResultOk);
  changed = ofType("halvo.hostChanged");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_NE(changed[0].find("\"event\":{\"seq\":2,"), std::string::npos);

  // Records of the wrong size are ignored; so are lifecycle names of 64 bytes.
  received.clear();
  // The record is 1312 bytes, and these are one byte to each side. "activated" with 55 blanks
  // makes 64 bytes.
  sendToController("halvo.diag.hostFacts", std::string(1311, '\0'));
  sendToController("halvo.diag.hostFacts", std::string(1313, '\0'));
  sendToController("halvo.diag.lifecycle", "activated" + std::string(55, ' '));
  sendToController("halvo.diag.lifecycle", "Activated");
  // The length of 11 keeps the NUL and the x in the payload. A name is compared in full, so it
  // does not pass as "activated" by ending at the NUL.
  sendToController("halvo.diag.lifecycle", std::string("activated\0x", 11));
  EXPECT_TRUE(received.empty());
  sendToController("halvo.diag.lifecycle", "activated");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_NE(received[0].find("\"kind\":\"activated\"}"), std::string::npos);
  auto signal = host.newMessage("halvo.diag.signal");
  // A known message id is acknowledged and an unknown one is not, so the sender can tell the two
  // apart.
  EXPECT_EQ(host.sendToController(signal.get()), kResultOk);
  auto other = host.newMessage("halvo.unknown");
  EXPECT_NE(host.sendToController(other.get()), kResultOk);
}

TEST_F(ControllerBundle, StandardErrorLines) {
  installSink();
  // Notes are cut toward zero, so 60.7 gives 60 and -3.9 gives -3. 1e300 is held to the largest
  // int, NaN prints no line, and an absent note counts as 0. A malformed text is reported by its
  // size alone, without its content.
  struct {
    std::string message;
    std::string line;
  } cases[] = {
      {"", "halvo-plugin-shell: malformed bridge message (0 bytes)\n"},
      {"not json", "halvo-plugin-shell: malformed bridge message (8 bytes)\n"},
      {"{\"type\":\"x\",}", "halvo-plugin-shell: malformed bridge message (13 bytes)\n"},
      {"{\"type\":\"halvo.noteOn\",\"note\":60.7}", "halvo-plugin-shell: bridge halvo.noteOn note=60\n"},
      {"{\"type\":\"halvo.noteOff\",\"note\":-3.9}", "halvo-plugin-shell: bridge halvo.noteOff note=-3\n"},
      {"{\"type\":\"halvo.noteOn\",\"note\":1e300}", "halvo-plugin-shell: bridge halvo.noteOn note=2147483647\n"},
      {"{\"type\":\"halvo.noteOn\",\"note\":nan}", ""},
      {"{\"type\":\"halvo.noteOn\"}", "halvo-plugin-shell: bridge halvo.noteOn note=0\n"},
      {"{\"type\":\"unknown.type\"}", ""},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    deliver(c.message);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.message;
  }
  EXPECT_TRUE(received.empty());  // no note is played, nothing answers
}

TEST_F(ControllerBundle, SinksAndTicks) {
  std::vector<std::string> first, second;
  ASSERT_EQ(install(controllerObject(), &collect, &first), 1);
  // A controller has one sink at a time: the second replaces the first, which gets nothing more.
  ASSERT_EQ(install(controllerObject(), &collect, &second), 1);
  deliver("{\"type\":\"halvo.ready\"}");
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(second.size(), 1u);

  // Without a sink nothing is sent, but the side effects happen.
  ASSERT_EQ(install(controllerObject(), nullptr, nullptr), 1);
  // Sent while no sink is installed. The stateSaved event must still be recorded, and the replay
  // after the next subscription shows it.
  deliver("{\"type\":\"halvo.getState\"}");
  ASSERT_EQ(install(controllerObject(), &collect, &received), 1);
  deliver("{\"type\":\"halvo.diag.subscribe\",\"feeds\":[\"lifecycle\"]}");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_NE(received[0].find("\"kind\":\"stateSaved\""), std::string::npos);

  // A tick polls the processor, the cadence clock runs on the host's run loop.
  host.clearMessages();
  ASSERT_EQ(tick(controllerObject()), 1);
  // One tick sends two messages to the processor, the transport poll before the feed drain.
  ASSERT_EQ(host.messages().size(), 2u);
  EXPECT_EQ(host.messages()[0].id, "halvo.diag.transportPoll");
  EXPECT_EQ(host.messages()[0].intAttr("reset", -1), 0);
  EXPECT_EQ(host.messages()[1].id, "halvo.diag.feedDrain");
  ASSERT_EQ(host.runLoop().timers().size(), 1u);
  // 33 ms is close to 30 ticks a second. The run-loop timer has to do the same work as the
  // exported tick above.
  EXPECT_EQ(host.runLoop().timers()[0].interval, 33u);
  host.clearMessages();
  EXPECT_EQ(host.runLoop().fireAllTimers(), 1);
  EXPECT_EQ(host.messagesWithId("halvo.diag.transportPoll").size(), 1u);
  EXPECT_EQ(host.messagesWithId("halvo.diag.feedDrain").size(), 1u);

  host.unload();
  EXPECT_TRUE(host.runLoop().timers().empty());  // terminate stopped the clock
}

// The host's name decides the validator class the diagnostics report.
TEST(ControllerHostIdentity, ValidatorClassFromTheHostName) {
  // Names match in part and without regard to case, and the more specific word wins: "auval
  // validator" is auval, while "VST3 Validator", with no other known word, is steinberg-validator.
  // A name without a known word gives no class at all.
  struct {
    const char* name;
    const char* validator;  // null: no "validatorHost" member
  } cases[] = {
      {"pluginval", "pluginval"},          {"Pluginval 1.0", "pluginval"},  {"auval", "auval"},
      {"clap-validator", "clap-validator"}, {"x clap_validator", "clap-validator"},
      {"VST3 Validator", "steinberg-validator"}, {"auval validator", "auval"}, {"Halvo Probe", "halvo-probe"},
      {"Orvane Test Host", nullptr},
  };
  for (const auto& c : cases) {
    HeadlessHost host(c.name);
    ASSERT_TRUE(host.load(ORVANE_TEST_BUNDLE)) << host.lastError();
    ASSERT_TRUE(host.createAll()) << host.lastError();
    // The hello has a "host" member only after the processor has been set up and has sent its
    // facts.
    ASSERT_TRUE(host.prepare()) << host.lastError();
    std::vector<std::string> out;
    auto install = reinterpret_cast<InstallFn>(dlsym(host.moduleHandle(), "halvoInstallDiagnosticBridgeSink"));
    auto deliver = reinterpret_cast<DeliverFn>(dlsym(host.moduleHandle(), "halvoDeliverDiagnosticBridgeMessage"));
    ASSERT_EQ(install(host.controller(), &collect, &out), 1);
    const std::string ready = "{\"type\":\"halvo.ready\"}";
    ASSERT_EQ(deliver(host.controller(), ready.data(), ready.size()), 1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0].find(std::string(",\"host\":{\"hostName\":\"") + c.name + "\""), std::string::npos) << c.name;
    if (c.validator != nullptr) {
      EXPECT_NE(out[0].find(std::string("\"validatorHost\":\"") + c.validator + "\""), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(out[0].find("\"validatorHost\""), std::string::npos) << c.name;
    }
    // out is declared after host and so is destroyed before it. Taking the sink out keeps the
    // host's teardown from writing to a vector that is gone.
    install(host.controller(), nullptr, nullptr);
  }
}

void countTick(void* context) { ++*static_cast<int*>(context); }

// The exported cadence clock runs on the calling thread's GLib main context.
TEST(CadenceClockExports, StartsTicksAndStops) {
  HeadlessHost host;
  ASSERT_TRUE(host.load(ORVANE_TEST_BUNDLE)) << host.lastError();
  using StartFn = void* (*)(void (*)(void*), void*, double);
  using StopFn = void (*)(void*);
  auto start = reinterpret_cast<StartFn>(dlsym(host.moduleHandle(), "halvoStartCadenceClock"));
  auto stop = reinterpret_cast<StopFn>(dlsym(host.moduleHandle(), "halvoStopCadenceClock"));
  ASSERT_TRUE(start && stop);
  int ticks = 0;
  // Without a callback no clock is started, and stop accepts the null handle that comes back.
  EXPECT_EQ(start(nullptr, &ticks, 0.01), nullptr);
  stop(nullptr);

  GMainContext* context = g_main_context_new();
  // A context of its own as the thread's default: the clock attaches to it, and no other source
  // can run in the loops below.
  g_main_context_push_thread_default(context);
  void* timer = start(&countTick, &ticks, 0.005);
  ASSERT_NE(timer, nullptr);
  // The limit is looked at only between iterations, and with TRUE each iteration waits for an
  // event; it ends a slow run, not a clock that never ticks.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ticks < 2 && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(context, TRUE);
  EXPECT_GE(ticks, 2);
  stop(timer);
  int after = ticks;
  // 30 ms is six intervals of 5 ms. The iterations do not wait, because after the stop there may
  // be nothing left to wake them.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
  while (std::chrono::steady_clock::now() < until) g_main_context_iteration(context, FALSE);
  EXPECT_EQ(ticks, after);
  // Popped before the last reference is given up, so the thread returns to its earlier default
  // context first.
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

}  // namespace
