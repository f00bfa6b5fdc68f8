/*
 * Drives the plugin bundle through a headless host and compares what the host sees with what the
 * program double behind the kernel host recorded. A test usually prepares the host, resets the
 * double's log, queues parameters and notes, renders a block, and then reads return codes, samples
 * and silence flags on one side and the logged calls on the other; messages from the processor
 * collect in sent. HandBlock and the Broken classes supply process calls the headless host would
 * not make. The last two tests stand apart: one connects the real controller, the other runs
 * processors on several threads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <atomic>
#include <thread>

#include "diagnostics/host_facts.h"
#include "tests/plugin/bundle_fixture.h"

namespace halvo::test {
namespace {

// A process call built by hand, for shapes the headless host does not make.
struct HandBlock {
    // Samples start at 5, so zeros found after a call were written by the processor.
    std::vector<std::vector<float>> channels;
    // These point into channels, bus points at this array and data at bus, so a HandBlock has to
    // stay where it was built: a copy would still refer to the original. Tests null single entries
    // to imitate missing channels.
    std::vector<float*> pointers;
    AudioBusBuffers bus{};
    ProcessData data{};
    HandBlock(int numChannels, int frames) : channels(static_cast<size_t>(numChannels), std::vector<float>(frames, 5.f)) {
        for (auto& c : channels) pointers.push_back(c.data());
        bus.numChannels = numChannels;
        bus.channelBuffers32 = pointers.data();
        data.symbolicSampleSize = kSample32;
        data.numSamples = frames;
        // Only one output bus is described; a test that wants events or parameter changes hangs
        // its own objects on data.
        data.numOutputs = 1;
        data.outputs = &bus;
    }
};

// ------------------------------------------------------------ the factory ---

TEST_F(BundleTest, FactoryAndProcessorClassRecords) {
    EXPECT_STREQ(host.factoryInfo().vendor, "Halvo Music");
    EXPECT_EQ(host.factoryInfo().flags, PFactoryInfo::kUnicode);
    const ClassRecord* processor = host.findClass("Audio Module Class");
    ASSERT_NE(processor, nullptr);
    EXPECT_EQ(processor->name, "Orvane Test Double");
    EXPECT_EQ(processor->subCategories, "Instrument|Synth");
    EXPECT_EQ(processor->version, "0.1.0");
    EXPECT_EQ(processor->sdkVersion, "VST 3.8.1");
    EXPECT_EQ(processor->vendor, "Halvo Music");
    EXPECT_EQ(processor->classFlags, 1u);
    EXPECT_EQ(processor->cardinality, PClassInfo::kManyInstances);
    EXPECT_TRUE(processor->cid.isValid());
    // The processor class comes first; a controller class, when registered,
    // carries the ID every processor reports.
    ASSERT_FALSE(host.classes().empty());
    EXPECT_EQ(host.classes()[0].category, "Audio Module Class");
    TUID reported{};
    ASSERT_EQ(host.component()->getControllerClassId(reported), kResultTrue);
    EXPECT_TRUE(FUID(reported).isValid());
    EXPECT_NE(FUID(reported), processor->cid);
    // The controller class is optional here, but if it is registered its ID must be the one the
    // processor reports, or a host could not pair the two.
    if (const ClassRecord* controller = host.findClass("Component Controller Class")) {
        EXPECT_EQ(controller->cid, FUID(reported));
        EXPECT_EQ(controller->name, "Orvane Test Double Controller");
    }
}

TEST_F(BundleTest, ControllerClassIsKnownBeforeInitialize) {
    // This instance comes straight from the factory and initialize is never called on it, so the
    // ID cannot depend on initialization.
    void* obj = nullptr;
    ASSERT_EQ(host.factory()->createInstance(host.findClass("Audio Module Class")->cid.data(), IComponent::iid, &obj),
              kResultOk);
    auto component = IPtr<IComponent>::adopt(static_cast<IComponent*>(obj));
    TUID before{};
    TUID after{};
    ASSERT_EQ(component->getControllerClassId(before), kResultTrue);
    ASSERT_EQ(host.component()->getControllerClassId(after), kResultTrue);
    EXPECT_EQ(FUID(before), FUID(after));
}

TEST_F(BundleTest, GetPluginFactoryTwiceGivesTheSameFactoryWithOneMoreReference) {
    auto get = reinterpret_cast<IPluginFactory* (*)()>(dlsym(host.moduleHandle(), "GetPluginFactory"));
    ASSERT_NE(get, nullptr);
    IPluginFactory* factory = host.factory();
    // addRef returns the new count, so one less is the count before the call; the release that
    // follows undoes the probe.
    const uint32 before = factory->addRef() - 1;
    factory->release();
    IPluginFactory* again = get();
    EXPECT_EQ(again, factory);
    const uint32 after = factory->addRef() - 1;
    factory->release();
    EXPECT_EQ(after, before + 1);
    // Gives back the reference that the second call handed out.
    again->release();
}

TEST_F(BundleTest, ProcessorAnswersContextRequirementsAndHasItsBuses) {
    auto requirements = host.queryProcessor<IProcessContextRequirements>();
    ASSERT_TRUE(requirements);
    EXPECT_EQ(requirements->getProcessContextRequirements(), 0u);
    IComponent* c = host.component();
    EXPECT_EQ(c->getBusCount(kAudio, kInput), 0);
    EXPECT_EQ(c->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(c->getBusCount(kEvent, kInput), 1);
    EXPECT_EQ(c->getBusCount(kEvent, kOutput), 0);
    BusInfo info{};
    ASSERT_EQ(c->getBusInfo(kAudio, kOutput, 0, info), kResultTrue);
    EXPECT_EQ(toUtf8(info.name), "Stereo Out");
    EXPECT_EQ(info.channelCount, 2);
    EXPECT_EQ(info.busType, kMain);
    EXPECT_EQ(info.flags, BusInfo::kDefaultActive);
    ASSERT_EQ(c->getBusInfo(kEvent, kInput, 0, info), kResultTrue);
    EXPECT_EQ(toUtf8(info.name), "Event In");
    EXPECT_EQ(info.channelCount, 1);
}

// ------------------------------------------------------- formats and set-up ---

TEST_F(BundleTest, OnlyStereoOutputWithoutInputsIsAccepted) {
    // Refused arrangements must leave the current one in place and send no host facts. The one
    // accepted at the end sends them exactly once, even though it asks for the layout already in
    // use.
    IAudioProcessor* p = host.audioProcessor();
    SpeakerArrangement stereo = SpeakerArr::kStereo;
    SpeakerArrangement mono = SpeakerArr::kMono;
    SpeakerArrangement two[2] = {SpeakerArr::kStereo, SpeakerArr::kStereo};
    struct Case {
        const char* name;
        SpeakerArrangement* ins;
        int32 numIns;
        SpeakerArrangement* outs;
        int32 numOuts;
    } cases[] = {{"mono output", nullptr, 0, &mono, 1},   {"stereo input", &stereo, 1, &stereo, 1},
                 {"two outputs", nullptr, 0, two, 2},     {"no outputs", nullptr, 0, nullptr, 0},
                 {"null outputs", nullptr, 0, nullptr, 1}, {"negative inputs", nullptr, -1, &stereo, 1}};
    for (const Case& c : cases) {
        sent.clear();
        EXPECT_EQ(p->setBusArrangements(c.ins, c.numIns, c.outs, c.numOuts), kResultFalse) << c.name;
        EXPECT_TRUE(sentWithId("halvo.diag.hostFacts").empty()) << c.name;
    }
    SpeakerArrangement arr = 0;
    ASSERT_EQ(p->getBusArrangement(kOutput, 0, arr), kResultTrue);
    EXPECT_EQ(arr, SpeakerArr::kStereo);
    EXPECT_EQ(p->setBusArrangements(nullptr, 0, &stereo, 1), kResultOk);
    EXPECT_EQ(sentWithId("halvo.diag.hostFacts").size(), 1u);
}

TEST_F(BundleTest, OnlyThirtyTwoBitSamples) {
    IAudioProcessor* p = host.audioProcessor();
    EXPECT_EQ(p->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(p->canProcessSampleSize(kSample64), kResultFalse);
    EXPECT_EQ(p->canProcessSampleSize(7), kResultFalse);
    EXPECT_EQ(host.setupProcessing(48000.0, 512, kRealtime, kSample64), kResultFalse);
    // The sample size is checked before the kernel host is touched, so neither an instance nor a
    // message results.
    EXPECT_EQ(dbl.countOf(ORVANE_DOUBLE_CREATE), 0u);  // never reached the kernel host
    EXPECT_TRUE(sent.empty());
}

TEST_F(BundleTest, HostFactsFollowSetupActivationAndArrangement) {
    ASSERT_EQ(host.setupProcessing(44100.0, 256, kOffline), kResultOk);
    ASSERT_EQ(host.setActive(true), kResultOk);
    ASSERT_EQ(host.setActive(false), kResultOk);
    const auto facts = sentWithId("halvo.diag.hostFacts");
    // One message each for set-up, activation and deactivation.
    ASSERT_EQ(facts.size(), 3u);
    for (const auto& m : facts) {
        const std::string bytes = m.binaryAttr("json");
        // Although the attribute is named json, it carries the raw bytes of a HostFacts struct, so
        // the size must match before it is copied out.
        ASSERT_EQ(bytes.size(), sizeof(HostFacts));
        HostFacts f;
        std::memcpy(&f, bytes.data(), sizeof f);
        EXPECT_EQ(f.sampleRate, 44100.0);
        EXPECT_EQ(f.maxBlockFrames, 256);
        EXPECT_EQ(f.processMode, kHostProcessOffline);
        EXPECT_EQ(f.sampleSize, 32);
        EXPECT_EQ(f.latencySamples, 0);
        // No block has been processed yet, which is shown as -1 and not as 0.
        EXPECT_EQ(f.lastBlockFrames, -1);
        ASSERT_EQ(f.busCount, 1u);
        EXPECT_STREQ(f.buses[0].id, "out0");
        EXPECT_EQ(f.buses[0].isInput, 0);
        EXPECT_EQ(f.buses[0].channels, 2);
        EXPECT_STREQ(f.buses[0].layout, "stereo");
        EXPECT_EQ(f.hostName[0], 0);
    }
    // Activating sets the kernel host up again: a new instance each time.
    EXPECT_EQ(dbl.countOf(ORVANE_DOUBLE_CREATE), 2u);
    // Set-up creates the first instance, activation creates a second and destroys the first, and
    // deactivation leaves the second alive.
    EXPECT_EQ(dbl.countOf(ORVANE_DOUBLE_DESTROY), 1u);
}

TEST_F(BundleTest, SetupFailuresReportDiagnosticsAndRenderSilence) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(host.setupProcessing(0.0, 512), kResultFalse);
    // Activation repeats the set-up with the stored format, so the refusal is printed and reported
    // a second time.
    EXPECT_EQ(host.setActive(true), kResultFalse);  // the stored rate is still refused
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "halvo-plugin-shell: rejected host format (sampleRate=0, maxBlockFrames=512)\n"
              "halvo-plugin-shell: rejected host format (sampleRate=0, maxBlockFrames=512)\n");
    const auto reports = sentWithId("halvo.runtimeDiagnostics");
    ASSERT_EQ(reports.size(), 2u);
    // The second report belongs to the activation.
    const std::string json = reports[1].binaryAttr("json");
    EXPECT_NE(json.find("\"lifecycle\":\"failed\""), std::string::npos) << json;
    EXPECT_NE(json.find("runtime.invalid-configuration"), std::string::npos) << json;
    EXPECT_TRUE(sentWithId("halvo.diag.hostFacts").empty());

    // Creation failures: both diagnostics and the engine line.
    sent.clear();
    dbl.refuseAllCreates(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(host.setupProcessing(48000.0, 512), kResultFalse);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "halvo-plugin-shell: kernel setup failed at 48000 Hz\n");
    // Both diagnostics of the failed creation travel in one message.
    ASSERT_EQ(sentWithId("halvo.runtimeDiagnostics").size(), 1u);
    const std::string second = sentWithId("halvo.runtimeDiagnostics")[0].binaryAttr("json");
    EXPECT_NE(second.find("runtime.kernel-create-failed"), std::string::npos);
    EXPECT_NE(second.find("runtime.engine-unavailable"), std::string::npos);
}

TEST_F(BundleTest, NotReadyProcessorRendersSilenceAndFails) {
    dbl.refuseAllCreates(1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(host.prepare(48000.0, 256));
    testing::internal::GetCapturedStderr();
    HandBlock block(2, 64);
    EXPECT_EQ(host.audioProcessor()->process(block.data), kResultFalse);
    for (const auto& channel : block.channels)
        for (float s : channel) ASSERT_EQ(s, 0.0f);
    // One bit for each channel: bits 0 and 1 make 3.
    EXPECT_EQ(block.bus.silenceFlags, 3u);
    block.data.numSamples = 0;
    EXPECT_EQ(host.audioProcessor()->process(block.data), kResultOk);  // a flush is never a failure
}

TEST_F(BundleTest, LatencyIsReportedOnlyBehindTheAdapter) {
    ASSERT_TRUE(host.prepare(44100.0, 256));
    EXPECT_EQ(host.audioProcessor()->getLatencySamples(), 0u);
    // Makes the double turn down the host's rate. Set-up still succeeds, with an instance at the
    // kernel rate behind the adapter, and the adapter's delay of 56 samples appears both in
    // getLatencySamples and in the host facts.
    dbl.refuseRate(96000.0);
    ASSERT_EQ(host.setActive(false), kResultOk);
    ASSERT_EQ(host.setupProcessing(96000.0, 256), kResultOk);
    EXPECT_EQ(host.audioProcessor()->getLatencySamples(), 56u);
    const auto facts = sentWithId("halvo.diag.hostFacts");
    // The newest message is the one to read, since the earlier ones describe the 44100 Hz set-up.
    HostFacts f;
    std::memcpy(&f, facts.back().binaryAttr("json").data(), sizeof f);
    EXPECT_EQ(f.latencySamples, 56);
    ASSERT_EQ(host.setActive(true), kResultOk);
    // The adapter renders the kernel-rate instance: 24 kernel frames for the
    // first 64 host frames.
    dbl.reset();
    host.queueNoteOn(60, 1.0f);
    EXPECT_EQ(host.processBlock(64), kResultOk);
    EXPECT_EQ(dbl.countOf(ORVANE_DOUBLE_PROCESS), 1u);
    // 48000 itself needs no adapter even when the instance was made at the kernel rate.
    dbl.refuseRate(48000.0);
    ASSERT_EQ(host.setActive(false), kResultOk);
    testing::internal::CaptureStderr();
    // With 48000 refused there is no other rate to fall back to, so set-up fails, and the latency
    // of the earlier adapter must not linger.
    EXPECT_EQ(host.setupProcessing(48000.0, 256), kResultFalse);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(host.audioProcessor()->getLatencySamples(), 0u);
}

// ------------------------------------------------------------- processing ---

TEST_F(BundleTest, BlocksRenderTheProgramOutputWithEventsAtTheirFrames) {
    ASSERT_TRUE(host.prepare(48000.0, 512));
    dbl.reset();
    host.queueParameter(3, 10, 1.0);     // op1.attack, normalized 1 -> 3 s
    host.queueParameter(25, 0, 0.5);     // not a parameter of the table
    host.queueParameter(1000, 0, 0.5);
    host.queueNoteOn(60, 0.5f, 200, 2);
    host.queueNoteOn(61, 0.0f, 250);     // velocity 0 is a note off
    host.queueNoteOff(62, 0.3f, 299);
    ASSERT_EQ(host.processBlock(300), kResultOk);
    const auto pushes = dbl.calls(ORVANE_DOUBLE_PUSH_EVENT);
    // Six entries were queued, and IDs 25 and 1000 are dropped because the table ends at 24.
    ASSERT_EQ(pushes.size(), 4u);
    EXPECT_EQ(pushes[0].kind, 1u);
    EXPECT_EQ(pushes[0].a, 3u);
    EXPECT_EQ(pushes[0].frame, 10u);
    EXPECT_EQ(pushes[0].value, 3.0);
    EXPECT_EQ(pushes[1].kind, 2u);
    // The block is rendered in chunks of 128, 128 and 44 frames, and the program gets frames
    // counted from the start of the chunk. Frame 200 lies in the second one: 200 - 128 = 72.
    EXPECT_EQ(pushes[1].frame, 72u);
    EXPECT_EQ(pushes[1].value, 0.5);
    EXPECT_EQ(pushes[2].kind, 3u);
    EXPECT_EQ(pushes[2].a, 61u);
    EXPECT_EQ(pushes[2].frame, 250u - 128u);
    EXPECT_EQ(pushes[3].kind, 3u);
    EXPECT_EQ(pushes[3].frame, 299u - 256u);
    const auto processes = dbl.calls(ORVANE_DOUBLE_PROCESS);
    ASSERT_EQ(processes.size(), 3u);
    EXPECT_EQ(processes[2].frame, 44u);
    EXPECT_EQ(host.output(0, 0)[0], 1.0f * 256 + 1);
    // The double renders call * 256 + frame + 1 and the right channel is its negative. Frame 299
    // is frame 43 of the third call, so the sample is -(768 + 43 + 1) = -812.
    EXPECT_EQ(host.output(0, 1)[299], -(3.0f * 256 + 43 + 1));
    EXPECT_EQ(host.outputSilenceFlags(0), 0u);

    dbl.renderSilence(1);
    ASSERT_EQ(host.processBlock(64), kResultOk);
    EXPECT_EQ(host.outputSilenceFlags(0), 3u);
}

TEST_F(BundleTest, ZeroSampleFlushKeepsTheParameterPointsForTheNextBlock) {
    ASSERT_TRUE(host.prepare(48000.0, 512));
    ASSERT_EQ(host.processBlock(16), kResultOk);  // the first block after set-up republishes
    // Clears the log of the first block, so the pushes counted below belong to the flushed point
    // alone.
    dbl.reset();
    host.queueParameter(2, 5, 0.25);
    host.queueNoteOn(60, 1.0f, 0);
    EXPECT_EQ(host.processFlush(HeadlessHost::Flush::NoBuffers), kResultOk);
    // A flush updates the processor's own values without calling the program.
    EXPECT_EQ(dbl.callCount(), 0u);
    // The value is current already (the state shows it) ...
    EXPECT_NE(state().find("\"op1.level\":0.25"), std::string::npos) << state();
    // ... and the same point still reaches the program at its offset; the note is gone.
    ASSERT_EQ(host.processBlock(64), kResultOk);
    const auto pushes = dbl.calls(ORVANE_DOUBLE_PUSH_EVENT);
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].kind, 1u);
    EXPECT_EQ(pushes[0].a, 2u);
    EXPECT_EQ(pushes[0].frame, 5u);
    EXPECT_EQ(pushes[0].value, 0.25);
    EXPECT_EQ(host.processFlush(HeadlessHost::Flush::ZeroChannels), kResultOk);
}

TEST_F(BundleTest, SilenceFlagsCoverAtMostSixtyThreeChannels) {
    ASSERT_TRUE(host.prepare(48000.0, 512));
    dbl.renderSilence(1);
    // More channels than silenceFlags has bits, so the test can tell a channel that is cleared
    // from one that is also flagged.
    HandBlock block(70, 64);
    // A channel without a buffer is skipped when writing and counts as silent.
    block.pointers[5] = nullptr;
    ASSERT_EQ(host.audioProcessor()->process(block.data), kResultOk);
    // Bits 0 to 62 are set. Channels 63 and 69 are zeroed like the others, as the loop below
    // shows, but have no flag.
    EXPECT_EQ(block.bus.silenceFlags, (uint64{1} << 63) - 1);
    for (int c : {0, 62, 63, 69}) EXPECT_EQ(block.channels[c][10], 0.0f) << c;
    dbl.renderSilence(0);
    ASSERT_EQ(host.audioProcessor()->process(block.data), kResultOk);
    EXPECT_EQ(block.bus.silenceFlags, uint64{1} << 5);  // only the null channel
    // Extra channels are not left empty: channel 2 repeats the left signal.
    EXPECT_EQ(block.channels[2][0], block.channels[0][0]);
    EXPECT_EQ(block.channels[1][0], -block.channels[0][0]);
}

// Parameter changes whose queues misbehave.
class BrokenQueue : public HostObject<IParamValueQueue> {
public:
    explicit BrokenQueue(ParamID id) : id_(id) {}
    ParamID PLUGIN_API getParameterId() override { return id_; }
    // Promises three points, of which only the middle one can be read, so a reader has to check
    // the result of getPoint and go on after a failure.
    int32 PLUGIN_API getPointCount() override { return 3; }
    tresult PLUGIN_API getPoint(int32 index, int32& offset, ParamValue& value) override {
        if (index != 1) return kResultFalse;
        offset = 4;
        value = 1.0;
        return kResultOk;
    }
    tresult PLUGIN_API addPoint(int32, ParamValue, int32&) override { return kResultFalse; }

private:
    ParamID id_;
};

// Claims three queues but returns null for the first and the last. The middle one is for parameter
// 24 and is lent out without an extra reference; this object keeps it alive.
class BrokenChanges : public HostObject<IParameterChanges> {
public:
    BrokenChanges() : queue_(IPtr<BrokenQueue>::adopt(new BrokenQueue(24))) {}
    int32 PLUGIN_API getParameterCount() override { return 3; }
    IParamValueQueue* PLUGIN_API getParameterData(int32 index) override {
        return index == 1 ? queue_.get() : nullptr;
    }
    IParamValueQueue* PLUGIN_API addParameterData(const ParamID&, int32&) override { return nullptr; }

private:
    IPtr<BrokenQueue> queue_;
};

// Event 0 cannot be read. Event 1 is a note on at pitch -5 on bus 7, event 2 has the same pitch
// with a NaN velocity on bus -3, and event 3 is a note on at pitch 200 on bus -3. Each sits at the
// frame equal to its index.
class BrokenEvents : public HostObject<IEventList> {
public:
    int32 PLUGIN_API getEventCount() override { return 4; }
    tresult PLUGIN_API getEvent(int32 index, Event& e) override {
        if (index == 0) return kResultFalse;
        e = Event{};
        e.type = Event::kNoteOnEvent;
        e.sampleOffset = index;
        e.busIndex = index == 1 ? 7 : -3;
        e.noteOn.pitch = index == 3 ? 200 : -5;
        e.noteOn.velocity = index == 2 ? std::numeric_limits<float>::quiet_NaN() : 0.5f;
        return kResultOk;
    }
    tresult PLUGIN_API addEvent(Event&) override { return kResultFalse; }
};

TEST_F(BundleTest, BadProcessInputIsRefusedOrIgnoredWithoutHarm) {
    ASSERT_TRUE(host.prepare(48000.0, 512));
    IAudioProcessor* p = host.audioProcessor();
    dbl.reset();
    {
        // Unreadable queue points and null queues are skipped; readable ones count.
        HandBlock block(2, 32);
        auto changes = IPtr<BrokenChanges>::adopt(new BrokenChanges);
        auto events = IPtr<BrokenEvents>::adopt(new BrokenEvents);
        block.data.inputParameterChanges = changes.get();
        block.data.inputEvents = events.get();
        // Events the program refuses do not make the block fail.
        EXPECT_EQ(p->process(block.data), kResultOk);
        const auto pushes = dbl.calls(ORVANE_DOUBLE_PUSH_EVENT);
        // Three notes at frames 1 to 3 and the single readable parameter point at frame 4, in that
        // order.
        ASSERT_EQ(pushes.size(), 4u);
        // Bus 7 and bus -3 both route to the one event input; the program
        // refuses the out-of-range pitches.
        EXPECT_EQ(pushes[0].kind, 2u);
        // The pitch is passed on unchecked as an unsigned number, so -5 arrives as 4294967291 and
        // it is the program that refuses it.
        EXPECT_EQ(pushes[0].a, static_cast<uint32>(-5));
        EXPECT_EQ(pushes[0].frame, 1u);
        EXPECT_EQ(pushes[0].result, 2.0);
        EXPECT_EQ(pushes[1].kind, 3u);  // NaN velocity is not above 0: a note off
        EXPECT_EQ(pushes[1].frame, 2u);
        EXPECT_EQ(pushes[1].result, 2.0);
        EXPECT_EQ(pushes[2].kind, 2u);
        EXPECT_EQ(pushes[2].a, 200u);
        EXPECT_EQ(pushes[2].result, 2.0);
        EXPECT_EQ(pushes[3].kind, 1u);
        EXPECT_EQ(pushes[3].a, 24u);
        EXPECT_EQ(pushes[3].frame, 4u);
        EXPECT_EQ(pushes[3].value, 1.0);
    }
    struct Case {
        const char* name;
        void (*shape)(HandBlock&);
        tresult expected;
    } cases[] = {
        {"null output array", [](HandBlock& b) { b.data.outputs = nullptr; }, kResultFalse},
        {"no output buses", [](HandBlock& b) { b.data.numOutputs = 0; }, kResultFalse},
        {"negative bus count", [](HandBlock& b) { b.data.numOutputs = -2; }, kResultFalse},
        {"null channel array", [](HandBlock& b) { b.bus.channelBuffers32 = nullptr; }, kResultFalse},
        {"zero channels", [](HandBlock& b) { b.bus.numChannels = 0; }, kResultFalse},
        {"negative samples", [](HandBlock& b) { b.data.numSamples = -100; }, kResultOk},
        {"64-bit samples", [](HandBlock& b) { b.data.symbolicSampleSize = kSample64; }, kResultFalse},
        {"inputs claimed but null", [](HandBlock& b) { b.data.numInputs = 3; }, kResultOk},
        {"all channels null", [](HandBlock& b) { std::fill(b.pointers.begin(), b.pointers.end(), nullptr); }, kResultOk},
        {"block above the maximum", [](HandBlock& b) { b.data.numSamples = 600; }, kResultFalse},
    };
    for (const Case& c : cases) {
        // The buffers hold 600 frames, so the case above the prepared maximum of 512 has real
        // memory behind it. The length is set to 64 first, and a shape may then override it.
        HandBlock block(2, 600);
        block.data.numSamples = 64;
        c.shape(block);
        EXPECT_EQ(p->process(block.data), c.expected) << c.name;
    }
    // The processor still renders normally afterwards.
    EXPECT_EQ(host.processBlock(64), kResultOk);
}

TEST_F(BundleTest, EventsOfABlockWithoutOutputWaitForTheNextBlock) {
    ASSERT_TRUE(host.prepare(48000.0, 512));
    dbl.reset();
    HandBlock block(2, 64);
    // The note is taken from the event list although there is no bus to render to. The call fails
    // without reaching the program, and the note is delivered with the next block at its own
    // offset, 20. A zero-sample flush differs: it drops its notes.
    block.data.numOutputs = 0;
    auto events = IPtr<EventList>::adopt(new EventList);
    Event e{};
    e.type = Event::kNoteOnEvent;
    e.sampleOffset = 20;
    e.noteOn.pitch = 64;
    e.noteOn.velocity = 0.5f;
    events->addEvent(e);
    block.data.inputEvents = events.get();
    EXPECT_EQ(host.audioProcessor()->process(block.data), kResultFalse);
    EXPECT_EQ(dbl.callCount(), 0u);
    ASSERT_EQ(host.processBlock(64), kResultOk);
    const auto pushes = dbl.calls(ORVANE_DOUBLE_PUSH_EVENT);
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].a, 64u);
    EXPECT_EQ(pushes[0].frame, 20u);
}

TEST_F(BundleTest, FailedChunkMakesProcessFail) {
    ASSERT_TRUE(host.prepare(48000.0, 512));
    // Only the next process call of the double fails, so the second block shows that the processor
    // recovers without a new set-up.
    dbl.failProcess(1, 2.0);
    EXPECT_EQ(host.processBlock(64), kResultFalse);
    EXPECT_EQ(host.processBlock(64), kResultOk);
}

}  // namespace
}  // namespace halvo::test

namespace halvo::test {
namespace {

// With the real controller on the other side of the host's own proxies.
TEST(ConnectedPair, HostFactsReachTheController) {
    // Uses a host of its own instead of the fixture, because here the messages have to travel to
    // the real controller.
    HeadlessHost host;
    ASSERT_TRUE(host.load(ORVANE_TEST_BUNDLE)) << host.lastError();
    if (host.findClass("Component Controller Class") == nullptr) GTEST_SKIP() << "no controller class registered";
    ASSERT_TRUE(host.createAll()) << host.lastError();
    // Drops whatever was exchanged while the pair was created, so the count below covers prepare
    // alone.
    host.clearMessages();
    ASSERT_TRUE(host.prepare(48000.0, 256)) << host.lastError();
    int facts = 0;
    for (const auto& m : host.messagesWithId("halvo.diag.hostFacts")) {
        EXPECT_EQ(m.direction, CapturedMessage::Direction::ProcessorToController);
        // The size of HostFacts written as a plain number, so a change in the struct's size is
        // noticed here.
        EXPECT_EQ(m.binaryAttr("json").size(), 1312u);
        ++facts;
    }
    EXPECT_EQ(facts, 3);  // arrangement, set-up, activation
    host.unload();
}

}  // namespace
}  // namespace halvo::test

namespace halvo::test {
namespace {

// Two processors rendering on two threads while a third sets one up again:
// the program is never entered twice at once.
TEST_F(BundleTest, ConcurrentProcessorsNeverOverlapInTheProgram) {
    // Looked up in the loaded module so that the counter read is the one belonging to the double
    // the bundle calls.
    auto overlaps = reinterpret_cast<uint32_t (*)()>(dlsym(host.moduleHandle(), "orvane_double_overlaps"));
    ASSERT_NE(overlaps, nullptr);
    ASSERT_TRUE(host.prepare(48000.0, 256));
    IPtr<IComponent> second = freshProcessor();
    ASSERT_TRUE(second);
    auto secondProcessor = IPtr<IAudioProcessor>::adopt(queryInterfaceOf<IAudioProcessor>(second.get()));
    ProcessSetup setup{kRealtime, kSample32, 256, 44100.0};
    ASSERT_EQ(secondProcessor->setupProcessing(setup), kResultOk);
    ASSERT_EQ(second->setActive(true), kResultOk);
    // Only the growth of the counter during this test matters.
    const uint32_t before = overlaps();
    // A starting gate for exactly three callers, the two render threads and this one. Each takes
    // one off and spins until the count is zero; with fewer callers the wait would never end.
    std::atomic<int> waiting{3};
    auto startTogether = [&waiting] {
        waiting.fetch_sub(1);
        while (waiting.load() > 0) {
        }
    };
    auto render = [&startTogether](IAudioProcessor* p) {
        // Each thread renders into a block of its own, so the program behind the processors is
        // what they share.
        HandBlock block(2, 256);
        startTogether();
        for (int i = 0; i < 2000; ++i) EXPECT_EQ(p->process(block.data), kResultOk);
    };
    std::thread a(render, host.audioProcessor());
    std::thread b(render, secondProcessor.get());
    IPtr<IComponent> third = freshProcessor();
    auto thirdProcessor = IPtr<IAudioProcessor>::adopt(queryInterfaceOf<IAudioProcessor>(third.get()));
    // The main thread enters the gate last in the code, after the third processor exists, so its
    // repeated set-ups run alongside the rendering.
    startTogether();
    for (int i = 0; i < 200; ++i) ASSERT_EQ(thirdProcessor->setupProcessing(setup), kResultOk);
    // The threads hold plain pointers to the processors, so both must have finished before the
    // counter is read and the components are shut down.
    a.join();
    b.join();
    EXPECT_EQ(overlaps(), before);
    // Deactivated before it is terminated; the third processor was only set up, never activated,
    // and needs no such step.
    second->setActive(false);
    second->terminate();
    third->terminate();
}

}  // namespace
}  // namespace halvo::test
