// The controller object on its own, without a host or a processor: what it
// does when nothing is connected, and the rules that are awkward to reach
// through a bundle.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "controller/factory_presets.h"
#include "controller/halvo_controller.h"
#include "platform/timer.h"
#include "plugin/params.h"
#include "tests/host/host_objects.h"

namespace {

using halvo::HalvoController;

// Holds the reference that new creates and gives it back when the scope ends. A failed ASSERT
// returns from the test early, and the destructor still runs then, so the controller is released
// on that path too.
struct Owned {
  HalvoController* c = new HalvoController();
  ~Owned() { c->release(); }
};

// The length goes along explicitly, so the terminating zero is not part of the message.
void send(HalvoController& c, const std::string& text) { c.handleBridgeMessage(text.data(), text.size()); }

TEST(FactoryPresets, TableRows) {
  // Preset 0 is the default sound. The comparison is exact, so a default changed in the parameter
  // table must be changed in the preset table to the same double.
  for (uint32_t i = 0; i < HALVO_PARAM_COUNT; ++i) {
    EXPECT_EQ(halvo_factory_preset_0_normalized_values[i], HALVO_PARAMS[i].defaultNormalized) << i;
  }
  // Ids count from one while the table counts from zero, so row 5 carries "factory-6".
  EXPECT_STREQ(HALVO_FACTORY_PRESETS[5].id, "factory-6");
  EXPECT_STREQ(HALVO_FACTORY_PRESETS[5].name, "Airy Pad");
  // Stored values are the normalizations of the designers' plain values.
  EXPECT_EQ(halvo_factory_preset_5_normalized_values[16], (6 - 0.005) / (8 - 0.005));  // op3.decay 6 s
  // An option list spreads its entries evenly over 0 to 1, so the last entry is exactly 1.0.
  EXPECT_EQ(halvo_factory_preset_7_normalized_values[17], 1.0);                       // op4.ratio "1.1 kHz"
  // The list has six entries and "Pair" is at index 4, which gives 4 / 5 = 0.8.
  EXPECT_EQ(halvo_factory_preset_2_normalized_values[0], 0.8);                        // "Pair"
}

// Rates above 30 are stored as 30, and so is a rate that is not a number. A finite negative rate
// is stored as it came, while negative infinity becomes 0.
TEST(ControllerAlone, SubscriptionRateLimits) {
  Owned o;
  struct {
    const char* hz;
    double stored;
  } cases[] = {{"120", 30}, {"30", 30}, {"12.5", 12.5}, {"0", 0}, {"-5", -5}, {"nan", 30}, {"inf", 30}, {"-inf", 0}};
  for (const auto& c : cases) {
    // The rate is spliced in without quotes, so nan and inf arrive as bare words and not as
    // strings. The unknown feed "x" adds no bit, which leaves the transport bit, 2, as the whole
    // mask.
    send(*o.c, std::string("{\"type\":\"halvo.diag.subscribe\",\"feeds\":[\"transport\",\"x\"],\"hz\":") + c.hz + "}");
    EXPECT_EQ(o.c->subscribedRateHz(), c.stored) << c.hz;
    EXPECT_EQ(o.c->subscribedFeeds(), 2u);
  }
  // Adding to the earlier mask would give 2 + 64 = 66. A message without a rate leaves the rate at
  // 0.
  send(*o.c, "{\"type\":\"halvo.diag.subscribe\",\"feeds\":[\"lifecycle\"]}");
  EXPECT_EQ(o.c->subscribedFeeds(), 64u);  // replaced, not added
  EXPECT_EQ(o.c->subscribedRateHz(), 0.0);
  o.c->onEditorClosed();
  EXPECT_EQ(o.c->subscribedFeeds(), 0u);
}

TEST(ControllerAlone, BankRequestsWithoutAProcessorAreAnsweredAtOnce) {
  Owned o;
  std::vector<std::string> out;
  // The sink runs inside handleBridgeMessage, so the answers are already in the vector when send
  // returns.
  o.c->setBridgeSink([&](const std::string& t) { out.push_back(t); });
  send(*o.c, "{\"type\":\"halvo.loadBank\",\"source\":\"user-folder\",\"bankPath\":\"/nowhere\"}");
  ASSERT_EQ(out.size(), 1u);
  // With no instrument in the request, the path itself comes back as the requested id.
  EXPECT_NE(out[0].find(",\"error\":{\"code\":\"missing\",\"requestedId\":\"/nowhere\"}}"), std::string::npos) << out[0];
  out.clear();
  send(*o.c, "{\"type\":\"halvo.pickFolder\"}");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "{\"type\":\"halvo.folderPicked\",\"ok\":false,\"error\":\"this build has no folder picker\"}");
  out.clear();
  send(*o.c, "{\"type\":\"halvo.getBankState\"}");
  ASSERT_EQ(out.size(), 1u);
  // Searching backwards from position 0 can match at the very start alone, so a result of 0 means
  // that the text begins with this prefix.
  EXPECT_EQ(out[0].rfind("{\"type\":\"halvo.bankState\",\"reason\":\"query\",\"stateVersion\":1,\"pads\":{},\"banks\":[],"
                         "\"presets\":{\"bankScoped\":false,\"items\":[{\"id\":\"factory-1\",\"name\":\"E-Piano Glass\"},",
                         0),
            0u);
  // A plain query carries no error member, even though the load before it failed.
  EXPECT_EQ(out[0].find("\"error\""), std::string::npos);
  // Requests that name a bank or preset get a bankState ending in an error. An empty path has
  // nothing to name, so the source "user-folder" stands in as the id. Requests that lack their id,
  // have an empty one or bring no pads are dropped without an answer.
  struct {
    const char* message;
    const char* error;  // null: no answer at all
  } loads[] = {
      {"{\"type\":\"halvo.loadBank\",\"source\":\"hosted\",\"url\":\"https://x/p.zip\",\"sha256\":\"ab\"}",
       ",\"error\":{\"code\":\"bank-fetch-failed\",\"requestedId\":\"https://x/p.zip\"}}"},
      {"{\"type\":\"halvo.loadBank\",\"source\":\"embedded\",\"id\":\"kit-1\"}",
       ",\"error\":{\"code\":\"bank-missing\",\"requestedId\":\"kit-1\"}}"},
      {"{\"type\":\"halvo.loadBank\",\"source\":\"user-folder\",\"bankPath\":\"\"}",
       ",\"error\":{\"code\":\"bank-missing\",\"requestedId\":\"user-folder\"}}"},
      {"{\"type\":\"halvo.loadBankPreset\",\"id\":\"p9\"}",
       ",\"error\":{\"code\":\"bank-missing\",\"requestedId\":\"p9\"}}"},
      {"{\"type\":\"halvo.loadBank\",\"source\":\"embedded\"}", nullptr},
      {"{\"type\":\"halvo.loadBankPreset\",\"id\":\"\"}", nullptr},
      {"{\"type\":\"halvo.setPadOverrides\"}", nullptr},
  };
  for (const auto& load : loads) {
    out.clear();
    // The reason stays "loadBank" for the preset request as well, so the page tells the cases
    // apart by the error at the end.
    send(*o.c, load.message);
    if (load.error == nullptr) {
      EXPECT_TRUE(out.empty()) << load.message;
      continue;
    }
    ASSERT_EQ(out.size(), 1u) << load.message;
    EXPECT_EQ(out[0].rfind("{\"type\":\"halvo.bankState\",\"reason\":\"loadBank\",", 0), 0u);
    // Compares the tail of the answer, because the error is the last member and the closing brace
    // of the whole document belongs to the expected text.
    EXPECT_EQ(out[0].substr(out[0].size() - std::strlen(load.error)), load.error) << out[0];
  }
  out.clear();
  // Pads the processor cannot take are not adopted and answer nothing.
  send(*o.c, "{\"type\":\"halvo.setPadOverrides\",\"pads\":{\"kick\":{\"gain\":0.5}}}");
  EXPECT_TRUE(out.empty());
  // The keeper must stay empty too, or later state documents would show overrides that no
  // processor plays.
  EXPECT_TRUE(o.c->bankKeeper().padOverrides().empty());
}

// A peer that refuses every message: a bank request it did not take must be
// answered at once, or the page would wait for a reply that never comes.
class RefusingPeer final : public Steinberg::Vst::IConnectionPoint {
 public:
  Steinberg::tresult PLUGIN_API connect(IConnectionPoint*) override { return Steinberg::kResultOk; }
  Steinberg::tresult PLUGIN_API disconnect(IConnectionPoint*) override { return Steinberg::kResultOk; }
  Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override {
    // The id is noted before the answer is given, so refused messages are listed as well.
    ids.emplace_back(message->getMessageID());
    return answer;
  }
  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override {
    *obj = nullptr;
    return Steinberg::kNoInterface;
  }
  // The peer lives on the test's stack. Fixed counts that never reach zero keep reference counting
  // from having a say in its lifetime.
  Steinberg::uint32 PLUGIN_API addRef() override { return 2; }
  Steinberg::uint32 PLUGIN_API release() override { return 1; }
  std::vector<std::string> ids;
  // The test changes this between requests, so one connection shows both the refused and the
  // accepted case.
  Steinberg::tresult answer = Steinberg::kResultFalse;
};

// The order of the locals matters: the timers and the peer are declared outside the inner scope,
// so they outlive the controller that uses them.
TEST(ControllerAlone, RefusedBankRequestIsAnsweredAtOnce) {
  halvo::platform::ManualTimerBackend timers;
  // Must be in place before initialize, which starts the cadence clock on the current backend.
  halvo::platform::setTimerBackendForTesting(&timers);
  auto* app = new halvo::test::HostApplication("unit host", nullptr);
  RefusingPeer peer;
  {
    Owned o;
    ASSERT_EQ(o.c->initialize(static_cast<Steinberg::Vst::IHostApplication*>(app)), Steinberg::kResultOk);
    ASSERT_EQ(o.c->connect(&peer), Steinberg::kResultOk);
    std::vector<std::string> out;
    o.c->setBridgeSink([&](const std::string& t) { out.push_back(t); });
    send(*o.c, "{\"type\":\"halvo.loadBank\",\"source\":\"user-folder\",\"bankPath\":\"/packs/a\",\"instrument\":\"kit\"}");
    ASSERT_FALSE(peer.ids.empty());
    // Looks at the last id, so messages sent earlier, such as on connecting, do not disturb the
    // check.
    EXPECT_EQ(peer.ids.back(), "halvo.loadRuntimeBank");
    ASSERT_EQ(out.size(), 1u);
    // The request names an instrument this time, and that id is reported in place of the path.
    EXPECT_NE(out[0].find(",\"error\":{\"code\":\"missing\",\"requestedId\":\"kit\"}}"), std::string::npos) << out[0];

    // A peer that takes the request answers it itself, later.
    peer.answer = Steinberg::kResultOk;
    out.clear();
    send(*o.c, "{\"type\":\"halvo.loadBank\",\"source\":\"user-folder\",\"bankPath\":\"/packs/a\"}");
    EXPECT_TRUE(out.empty());
    // Ends the controller's work while the peer, the host object and the manual timers still
    // exist.
    o.c->terminate();
  }
  app->release();
  halvo::platform::setTimerBackendForTesting(nullptr);
}

// Assigning a new sink destroys the callable that is executing. The controller therefore has to
// keep that callable alive until the call returns, and the second message must go to the new sink.
TEST(ControllerAlone, SinkMayReplaceItselfWhileDelivering) {
  Owned o;
  int calls = 0;
  std::vector<std::string> later;
  o.c->setBridgeSink([&](const std::string&) {
    // Counted before the replacement, because the captures of this lambda may be gone once the
    // next statement has run.
    ++calls;
    o.c->setBridgeSink([&](const std::string& t) { later.push_back(t); });  // destroys the running sink
  });
  send(*o.c, "{\"type\":\"halvo.ready\"}");
  send(*o.c, "{\"type\":\"halvo.ready\"}");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(later.size(), 1u);
}

// Covers both ways a controller can end: released while still initialized, and terminated first.
// Neither may leave a timer behind that would call into a dead object.
TEST(ControllerAlone, DestructionStopsTheCadenceClock) {
  halvo::platform::ManualTimerBackend backend;
  halvo::platform::setTimerBackendForTesting(&backend);
  {
    Owned o;
    ASSERT_EQ(o.c->initialize(nullptr), Steinberg::kResultOk);
    EXPECT_TRUE(o.c->cadenceClockRunning());
    EXPECT_EQ(backend.runningCount(), 1u);
    // One thirtieth of a second, which matches the highest subscription rate of 30 per second.
    EXPECT_DOUBLE_EQ(backend.running()[0]->seconds(), 0.03333333333333333);
    backend.fireAll();  // no peer: the tick sends nothing and must not fail
    // Released without terminate.
  }
  // Leaving the scope released the last reference, so the destructor alone had to stop the timer.
  EXPECT_EQ(backend.runningCount(), 0u);
  {
    Owned o;
    ASSERT_EQ(o.c->initialize(nullptr), Steinberg::kResultOk);
    ASSERT_EQ(o.c->terminate(), Steinberg::kResultOk);
    EXPECT_FALSE(o.c->cadenceClockRunning());
    EXPECT_EQ(backend.runningCount(), 0u);
    // Position 0 is the oldest event, so count - 1 is the newest. The log can still be read after
    // terminate because the object lives until its release.
    EXPECT_EQ(o.c->lifecycle().at(o.c->lifecycle().count() - 1).kind, halvo::DiagnosticLifecycleKind::destroyed);
  }
  // Detaches the local backend before it goes out of scope, so that later tests do not reach a
  // dead object.
  halvo::platform::setTimerBackendForTesting(nullptr);
}

// Long texts are cut to their fields; a cut inside a UTF-8 character would
// make the documents built from them invalid, and the page would get none.
TEST(ControllerAlone, CutTextsKeepThePageDocumentsValid) {
  Owned o;
  std::vector<std::string> out;
  o.c->setBridgeSink([&](const std::string& t) { out.push_back(t); });
  send(*o.c, "{\"type\":\"halvo.diag.subscribe\",\"feeds\":[\"lifecycle\"]}");
  // At two bytes a character, 63 bytes hold 31 whole characters and one stray byte, so 62 remain.
  // In the same way 95 bytes shrink to 94.
  std::string wide;  // two-byte characters: the 63- and 95-byte cuts fall inside one
  for (int i = 0; i < 60; ++i) wide += "\xC3\xA9";
  out.clear();
  o.c->onEditorError(wide.c_str());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].find("\"reason\":\"" + wide.substr(0, 62) + "\"}"), std::string::npos) << out[0];

  // Calls the bridge directly, which allows a preset name of this length without a bank that
  // contains one.
  HalvoController::BankBridge bridge(o.c);
  bridge.notePresetSelected(wide, wide);
  EXPECT_EQ(std::string(o.c->presetFacts().currentName), wide.substr(0, 94));
  out.clear();
  // The hello document includes the preset facts, so a name cut in half would spoil it.
  send(*o.c, "{\"type\":\"halvo.ready\"}");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].rfind("{\"type\":\"halvo.hello\",", 0), 0u);
  out.clear();
  send(*o.c, "{\"type\":\"halvo.diag.subscribe\",\"feeds\":[\"lifecycle\"]}");
  ASSERT_EQ(out.size(), 1u);  // the replay holds both events
  EXPECT_NE(out[0].find("\"kind\":\"presetLoaded\""), std::string::npos);
}

// An event's frame is signed while the fact's frame is not. Frames above INT64_MAX are held at
// that limit; a plain cast would turn UINT64_MAX into -1, the value that marks an event without a
// frame.
TEST(ControllerAlone, TempoChangesAreRecordedAtTheFactsFrame) {
  Owned o;
  halvo::TransportFact fact;
  fact.hasTempo = 1;
  // Sets the tempo that the first case is compared with.
  o.c->adoptTransportFact(fact);
  struct {
    uint64_t atFrame;
    int64_t recorded;
  } cases[] = {{512, 512}, {0x8000000000000005ull, INT64_MAX}, {UINT64_MAX, INT64_MAX}};
  for (const auto& c : cases) {
    // The tempo must differ in each round, since a change is what gets recorded. The sequence
    // number has to rise by exactly one.
    fact.tempo += 1;
    fact.atFrame = c.atFrame;
    uint32_t before = o.c->lifecycle().sequence();
    o.c->adoptTransportFact(fact);
    ASSERT_EQ(o.c->lifecycle().sequence(), before + 1);
    const auto& event = o.c->lifecycle().at(o.c->lifecycle().count() - 1);
    EXPECT_EQ(event.kind, halvo::DiagnosticLifecycleKind::tempoChanged);
    EXPECT_EQ(event.atFrame, c.recorded) << c.atFrame;
  }
}

// isA compares with the class's own name. isTypeOf climbs to the base classes when its second
// argument is true, but it knows class names and not interface names such as "IEditController".
TEST(ControllerAlone, TypeNames) {
  Owned o;
  EXPECT_STREQ(o.c->isA(), "HalvoController");
  EXPECT_TRUE(o.c->isA("HalvoController"));
  EXPECT_FALSE(o.c->isA("EditController"));
  EXPECT_TRUE(o.c->isTypeOf("EditController", true));
  EXPECT_FALSE(o.c->isTypeOf("EditController", false));
  EXPECT_TRUE(o.c->isTypeOf("FObject", true));
  EXPECT_FALSE(o.c->isTypeOf("IEditController", true));
}

TEST(ControllerAlone, EditorNotices) {
  Owned o;
  std::vector<std::string> out;
  o.c->setBridgeSink([&](const std::string& t) { out.push_back(t); });
  o.c->onEditorOpened();  // recorded, but no subscription yet
  EXPECT_TRUE(out.empty());
  send(*o.c, "{\"type\":\"halvo.diag.subscribe\",\"feeds\":[\"lifecycle\"]}");
  out.clear();
  // A null reason is replaced by "unknown", so the detail member is still written.
  o.c->onEditorError(nullptr);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].find("\"kind\":\"editorError\",\"detail\":{\"reason\":\"unknown\"}"), std::string::npos);
  // The event has to go out before the subscription is cleared; the other way round the page would
  // never learn of the closing.
  o.c->onEditorClosed();
  ASSERT_EQ(out.size(), 2u);  // the closing event still reaches the page
  EXPECT_NE(out[1].find("\"kind\":\"editorClosed\""), std::string::npos);
  o.c->onEditorError("late");
  EXPECT_EQ(out.size(), 2u);  // the subscription ended with the editor
}

}  // namespace
