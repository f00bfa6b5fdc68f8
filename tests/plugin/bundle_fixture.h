// A processor of the OrvaneTest bundle (the shell around the program double)
// in the headless host, its messages recorded through a connection proxy, and
// the double's controls found in the same module.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/host/headless_host.h"
#include "tests/program_double/program_double.h"

namespace halvo::test {

// Entry points of the program double, null until resolve() succeeds. They are looked up in the
// loaded module itself, so they control the same copy of the double that the processor calls, and
// they must not be used once that module is unloaded.
struct DoubleControls {
    orvane_double_reset_fn reset = nullptr;
    orvane_double_call_count_fn callCount = nullptr;
    orvane_double_get_call_fn getCall = nullptr;
    orvane_double_count_of_fn countOf = nullptr;
    orvane_double_refuse_rate_fn refuseRate = nullptr;
    orvane_double_refuse_all_creates_fn refuseAllCreates = nullptr;
    orvane_double_refuse_kind_fn refuseKind = nullptr;
    orvane_double_fail_process_fn failProcess = nullptr;
    orvane_double_render_silence_fn renderSilence = nullptr;
    orvane_double_live_instances_fn liveInstances = nullptr;

    // dlsym gives null for a missing symbol, so the result is true only when every control was
    // found. A false return can leave some pointers set.
    bool resolve(void* module) {
        auto find = [module](const char* name) { return dlsym(module, name); };
        reset = reinterpret_cast<orvane_double_reset_fn>(find("orvane_double_reset"));
        callCount = reinterpret_cast<orvane_double_call_count_fn>(find("orvane_double_call_count"));
        getCall = reinterpret_cast<orvane_double_get_call_fn>(find("orvane_double_get_call"));
        countOf = reinterpret_cast<orvane_double_count_of_fn>(find("orvane_double_count_of"));
        refuseRate = reinterpret_cast<orvane_double_refuse_rate_fn>(find("orvane_double_refuse_rate"));
        refuseAllCreates =
            reinterpret_cast<orvane_double_refuse_all_creates_fn>(find("orvane_double_refuse_all_creates"));
        refuseKind = reinterpret_cast<orvane_double_refuse_kind_fn>(find("orvane_double_refuse_kind"));
        failProcess = reinterpret_cast<orvane_double_fail_process_fn>(find("orvane_double_fail_process"));
        renderSilence = reinterpret_cast<orvane_double_render_silence_fn>(find("orvane_double_render_silence"));
        liveInstances = reinterpret_cast<orvane_double_live_instances_fn>(find("orvane_double_live_instances"));
        return reset && callCount && getCall && countOf && refuseRate && refuseAllCreates && refuseKind &&
               failProcess && renderSilence && liveInstances;
    }

    // Copies the recorded calls in index order. An entry of 0 keeps them all; another value keeps
    // the calls to that entry alone. Needs a successful resolve() first.
    std::vector<orvane_double_call> calls(uint32_t entry = 0) const {
        std::vector<orvane_double_call> out;
        const uint32_t n = callCount();
        for (uint32_t i = 0; i < n; ++i) {
            orvane_double_call c{};
            getCall(i, &c);
            if (entry == 0 || c.entry == entry) out.push_back(c);
        }
        return out;
    }
};

// The controller side of the connection: accepts every message.
class PeerPoint : public HostObject<IConnectionPoint> {
public:
    tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify(IMessage*) override { return kResultOk; }
};

// Loads the bundle, resolves the double's controls and creates a processor for each test, with the
// proxy's callback appending captured messages to sent.
class BundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT leaves SetUp at once, so the later steps can rely on the earlier ones.
        // The double is reset before the processor is created, which keeps the calls made during
        // creation in its log.
        ASSERT_TRUE(host.load(ORVANE_TEST_BUNDLE)) << host.lastError();
        ASSERT_TRUE(dbl.resolve(host.moduleHandle()));
        dbl.reset();
        ASSERT_TRUE(host.createProcessor()) << host.lastError();
        point = host.queryProcessor<IConnectionPoint>();
        ASSERT_TRUE(point);
        peer = IPtr<PeerPoint>::adopt(new PeerPoint);
        proxy = IPtr<ConnectionProxy>::adopt(new ConnectionProxy(
            point.get(), CapturedMessage::Direction::ProcessorToController,
            [this](const CapturedMessage& m) { sent.push_back(m); }));
        ASSERT_EQ(proxy->connect(peer.get()), kResultOk);
    }

    void TearDown() override {
        // gtest runs TearDown even after SetUp failed, so the control may still be null here. The
        // reset and the release of point both come before unload, because the code they call lives
        // in the module.
        if (dbl.reset) dbl.reset();
        point.reset();
        host.unload();
    }

    // Returns copies in the order the messages were captured, or an empty vector when none has
    // this id.
    std::vector<CapturedMessage> sentWithId(const std::string& id) const {
        std::vector<CapturedMessage> out;
        for (const auto& m : sent)
            if (m.id == id) out.push_back(m);
        return out;
    }

    // Sends a message with a "json" payload (or none) to the processor.
    tresult tell(const std::string& id, const std::string* json) {
        // A null json sends the message without the attribute, which differs from sending an empty
        // payload. The message goes straight to the processor's connection point, not through the
        // proxy.
        IPtr<HostMessage> m = host.newMessage(id);
        if (json) m->getAttributes()->setBinary("json", json->data(), static_cast<uint32>(json->size()));
        return point->notify(m.get());
    }
    tresult tell(const std::string& id, const std::string& json) { return tell(id, &json); }

    std::string state(IComponent* component = nullptr) {
        IPtr<MemoryStream> stream = IPtr<MemoryStream>::adopt(new MemoryStream);
        // EXPECT is used because a function that returns a value cannot contain ASSERT; after a
        // failure the bytes written so far are still returned.
        EXPECT_EQ((component ? component : host.component())->getState(stream.get()), kResultOk);
        return std::string(stream->bytes().begin(), stream->bytes().end());
    }
    // Hands back the result unchecked, so tests can also feed text that should be refused.
    tresult restore(const std::string& text, IComponent* component = nullptr) {
        IPtr<MemoryStream> stream =
            IPtr<MemoryStream>::adopt(new MemoryStream(std::vector<uint8_t>(text.begin(), text.end())));
        return (component ? component : host.component())->setState(stream.get());
    }

    // A second processor of the same class, initialized with the host context.
    IPtr<IComponent> freshProcessor() {
        // Every failure gives an empty pointer. The new object is adopted before initialize, so a
        // failed initialize still releases it on return.
        const ClassRecord* record = host.findClass("Audio Module Class");
        void* obj = nullptr;
        if (record == nullptr ||
            host.factory()->createInstance(record->cid.data(), IComponent::iid, &obj) != kResultOk)
            return {};
        auto component = IPtr<IComponent>::adopt(static_cast<IComponent*>(obj));
        if (component->initialize(static_cast<IHostApplication*>(&host.hostApplication())) != kResultOk) return {};
        return component;
    }

    // Declared first and so destroyed last, after the pointers below have let go of their objects.
    HeadlessHost host;
    DoubleControls dbl;
    IPtr<IConnectionPoint> point;
    IPtr<PeerPoint> peer;
    IPtr<ConnectionProxy> proxy;
    std::vector<CapturedMessage> sent;
};

}  // namespace halvo::test
