// The headless host driving the fixture bundle through dlopen and the ABI,
// and the host's own objects (streams, attribute lists, proxies).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <thread>

#include "tests/host/headless_host.h"

using namespace halvo::test;

namespace {

const std::string kBundles = ORVANE_FIXTURE_BUNDLES;
// Built from kBundles, so it must stay below it: globals in one file are initialised in the order
// they are written.
const std::string kFixture = kBundles + "/OrvaneFixture.vst3";

// ---------------------------------------------------------------- host objects

TEST(MemoryStream, ShortReadsSeeksAndGrowth) {
    IPtr<MemoryStream> s = IPtr<MemoryStream>::adopt(new MemoryStream(std::vector<uint8_t>(8, 7)));
    uint8_t buffer[16] = {};
    int32 n = -1;
    EXPECT_EQ(s->read(buffer, 16, &n), kResultOk);
    // A short read still reports kResultOk, so callers must look at the count: 16 bytes asked for,
    // 8 delivered.
    EXPECT_EQ(n, 8);
    EXPECT_EQ(s->read(buffer, 4, &n), kResultOk);  // at the end
    EXPECT_EQ(n, 0);

    int64 pos = 0;
    EXPECT_EQ(s->seek(100, IBStream::kIBSeekSet, &pos), kResultOk);
    EXPECT_EQ(pos, 100);
    EXPECT_EQ(s->seek(-50, IBStream::kIBSeekEnd, &pos), kResultOk);
    // The end is at 8, and 8 - 50 = -42. The seek itself accepts a negative position; reads and
    // writes deal with it later.
    EXPECT_EQ(pos, -42);
    EXPECT_EQ(s->read(buffer, 4, &n), kResultOk);  // below the start: nothing, never out of bounds
    EXPECT_EQ(n, 0);
    // Unlike a read below the start, which succeeds with 0 bytes, a write there fails.
    EXPECT_EQ(s->write(buffer, 4, &n), kResultFalse);
    EXPECT_EQ(s->tell(nullptr), kInvalidArgument);
    EXPECT_EQ(s->write(nullptr, 4, &n), kInvalidArgument);

    // Writing past the end grows the stream, zero-filling the gap.
    s->seek(10, IBStream::kIBSeekSet, nullptr);
    uint8_t tail[2] = {1, 2};
    EXPECT_EQ(s->write(tail, 2, &n), kResultOk);
    EXPECT_EQ(n, 2);
    // Position 10 plus 2 bytes gives 12. Bytes 8 and 9 are the gap, and the values 1 and 2 land at
    // 10 and 11.
    ASSERT_EQ(s->bytes().size(), 12u);
    EXPECT_EQ(s->bytes()[8], 0);
    EXPECT_EQ(s->bytes()[11], 2);
    // Storage is set aside in whole blocks of 4096, even though only 12 bytes are in use.
    EXPECT_EQ(s->capacity() % 4096, 0u);
    // 7 is none of the three seek origins.
    EXPECT_EQ(s->seek(0, 7, nullptr), kInvalidArgument);
    // Moving to 2^40 is allowed because a seek allocates nothing. The write would need over a
    // tebibyte, and its refusal must leave the 12 bytes as they were.
    s->seek(int64(1) << 40, IBStream::kIBSeekSet, nullptr);
    EXPECT_EQ(s->write(tail, 2, &n), kOutOfMemory);  // refused, not attempted
    EXPECT_EQ(s->bytes().size(), 12u);

    EXPECT_EQ(s->read(buffer, 1, nullptr), kResultOk);  // null counts are allowed
    // seek may be called without a place for the new position, whereas tell rejects a null pointer
    // because the position is its whole result.
    EXPECT_EQ(s->seek(0, IBStream::kIBSeekCur, nullptr), kResultOk);
}

TEST(WindowStream, ClampsSeeksAndRefusesWrites) {
    IPtr<WindowStream> s = IPtr<WindowStream>::adopt(new WindowStream({1, 2, 3, 4}));
    int64 pos = 0;
    s->seek(100, IBStream::kIBSeekSet, &pos);
    // Here the position is held within 0 to 4, where MemoryStream would have gone to 100.
    EXPECT_EQ(pos, 4);
    s->seek(-100, IBStream::kIBSeekCur, &pos);
    // 4 - 100 is clamped to 0, so the read below starts at the first byte and gets all four.
    EXPECT_EQ(pos, 0);
    uint8_t buffer[8];
    int32 n = 0;
    EXPECT_EQ(s->read(buffer, 8, &n), kResultOk);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(s->write(buffer, 1, &n), kNotImplemented);
}

TEST(HostAttributeList, TypedValuesAndByteSizedStrings) {
    IPtr<HostAttributeList> list = IPtr<HostAttributeList>::adopt(new HostAttributeList);
    EXPECT_EQ(list->setInt(nullptr, 1), kInvalidArgument);
    list->setInt("i", -5);
    list->setFloat("f", 0.25);
    list->setString("s", u"hello");
    const uint8_t bytes[3] = {9, 8, 7};
    list->setBinary("b", bytes, 3);

    int64 i = 0;
    double f = 0;
    EXPECT_EQ(list->getInt("i", i), kResultTrue);
    EXPECT_EQ(i, -5);
    EXPECT_EQ(list->getFloat("f", f), kResultTrue);
    EXPECT_EQ(list->getFloat("i", f), kResultFalse);  // wrong type
    EXPECT_EQ(list->getInt("missing", i), kResultFalse);

    char16_t text[8];
    // The filler makes it visible which units getString wrote and which it left alone.
    std::fill(std::begin(text), std::end(text), u'#');
    EXPECT_EQ(list->getString("s", text, sizeof text), kResultTrue);
    EXPECT_EQ(std::u16string(text), u"hello");
    std::fill(std::begin(text), std::end(text), u'#');
    EXPECT_EQ(list->getString("s", text, 6), kResultTrue);  // 6 bytes = 3 units, no terminator forced
    // The length is passed explicitly because the cut copy has no terminator. Three units hold
    // text and the fourth is still the filler.
    EXPECT_EQ(std::u16string(text, 4), u"hel#");

    const void* data = nullptr;
    uint32 size = 0;
    EXPECT_EQ(list->getBinary("b", data, size), kResultTrue);
    ASSERT_EQ(size, 3u);
    EXPECT_EQ(static_cast<const uint8_t*>(data)[2], 7);
}

TEST(HostApplication, NameAndObjectCreation) {
    IPtr<HostApplication> app = IPtr<HostApplication>::adopt(new HostApplication("Orvane Test Host", nullptr));
    String128 name;
    EXPECT_EQ(app->getName(name), kResultOk);
    EXPECT_EQ(std::u16string(name), u"Orvane Test Host");

    TUID messageId, listId, other = {};
    std::memcpy(messageId, IMessage::iid, 16);
    std::memcpy(listId, IAttributeList::iid, 16);
    void* obj = nullptr;
    ASSERT_EQ(app->createInstance(messageId, messageId, &obj), kResultTrue);
    // A new message starts with a single reference, so the one release below is enough to destroy
    // it.
    EXPECT_EQ(HostMessage::liveCount(), 1);
    static_cast<IMessage*>(obj)->release();
    EXPECT_EQ(HostMessage::liveCount(), 0);
    ASSERT_EQ(app->createInstance(listId, listId, &obj), kResultTrue);
    static_cast<IAttributeList*>(obj)->release();
    EXPECT_EQ(app->createInstance(other, other, &obj), kResultFalse);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(app->createInstance(messageId, listId, &obj), kResultFalse);  // a message is no list
    // The failed request must not leave behind a message that was made before the interface was
    // found to be missing.
    EXPECT_EQ(HostMessage::liveCount(), 0);
}

TEST(ManualRunLoop, TimersFireOnlyWhenPumped) {
    struct Ticker : HostObject<Linux::ITimerHandler> {
        void PLUGIN_API onTimer() override { ++ticks; }
        int ticks = 0;
    };
    IPtr<ManualRunLoop> loop = IPtr<ManualRunLoop>::adopt(new ManualRunLoop);
    IPtr<Ticker> fast = IPtr<Ticker>::adopt(new Ticker);
    IPtr<Ticker> slow = IPtr<Ticker>::adopt(new Ticker);
    EXPECT_EQ(loop->registerTimer(nullptr, 10), kInvalidArgument);
    loop->registerTimer(fast.get(), 10);
    loop->registerTimer(slow.get(), 25);
    // The fast timer is due at 10, 20, 30, 40 and 50, the slow one at 25 and 50. A timer due
    // exactly at the end of the span counts.
    EXPECT_EQ(loop->advance(50), 7);  // 5 fast + 2 slow
    EXPECT_EQ(fast->ticks, 5);
    EXPECT_EQ(slow->ticks, 2);
    // Fires each registered timer once whether or not it is due, which brings fast to 6 ticks.
    EXPECT_EQ(loop->fireAllTimers(), 2);
    EXPECT_EQ(loop->unregisterTimer(fast.get()), kResultTrue);
    EXPECT_EQ(loop->unregisterTimer(fast.get()), kResultFalse);
    // Only the slow timer is left, and 100 / 25 = 4. The fast count stays at 6, showing that its
    // removal took effect.
    EXPECT_EQ(loop->advance(100), 4);
    EXPECT_EQ(fast->ticks, 6);
}

// ---------------------------------------------------------------- bundle layout

TEST(BundleLayout, AcceptsTheFixtureAndNamesEachFault) {
    std::string so;
    // An empty string means the layout is accepted; otherwise the text names the fault. The
    // optional second argument receives the path of the library.
    EXPECT_EQ(checkBundleLayout(kFixture, &so), "");
    EXPECT_NE(so.find("/Contents/x86_64-linux/OrvaneFixture.so"), std::string::npos);
    EXPECT_EQ(checkBundleLayout(kFixture + "/"), "");

    struct Case {
        std::string path;
        std::string expect;
    };
    // Each entry breaks a different rule. The last one is a real folder inside the good bundle, so
    // only its suffix is at fault.
    const Case cases[] = {
        {kBundles + "/WrongStem.vst3", "library name must equal the bundle stem"},
        {kBundles + "/NoArch.vst3", "missing Contents/x86_64-linux folder"},
        {kBundles + "/Absent.vst3", "not a directory"},
        {kFixture + "/Contents", "does not end in .vst3"},
    };
    for (const Case& c : cases) {
        std::string error = checkBundleLayout(c.path);
        EXPECT_NE(error.find(c.expect), std::string::npos) << c.path << ": " << error;
        HeadlessHost host;
        EXPECT_FALSE(host.load(c.path));
        // load must report the very text that checkBundleLayout returns, so a layout fault reads
        // the same from either entry.
        EXPECT_EQ(host.lastError(), error);
    }
}

TEST(HeadlessHost, RefusesAModuleWithoutModuleExit) {
    HeadlessHost host;
    // The layout of this bundle passes, so the refusal comes from the later search for entry
    // points.
    EXPECT_FALSE(host.load(kBundles + "/FixtureNoExit.vst3"));
    EXPECT_EQ(host.lastError(), "missing entry point: ModuleExit");
    EXPECT_FALSE(host.loaded());
}

// ---------------------------------------------------------------- full lifecycle

struct FixtureHost : ::testing::Test {
    // GoogleTest builds a new fixture object for each test, so no test inherits host state from
    // the one before.
    HeadlessHost host;
    // A fatal failure in SetUp skips the test body, so the tests can take a loaded module for
    // granted.
    void SetUp() override { ASSERT_TRUE(host.load(kFixture)) << host.lastError(); }
};

TEST_F(FixtureHost, ReadsFactoryAndUnicodeClassInfos) {
    EXPECT_STREQ(host.factoryInfo().vendor, "Orvane Fixture Maker");
    EXPECT_EQ(host.factoryInfo().flags, PFactoryInfo::kUnicode);
    ASSERT_EQ(host.classes().size(), 2u);
    const ClassRecord* processor = host.findClass(kVstAudioEffectClass);
    ASSERT_NE(processor, nullptr);
    EXPECT_EQ(processor->infoVersion, 3);
    EXPECT_EQ(processor->name, "Fixture Synth");
    EXPECT_EQ(processor->vendor, "Orvane Fixture Maker");  // filled from the factory
    EXPECT_EQ(processor->subCategories, "Instrument|Synth");
    EXPECT_EQ(processor->sdkVersion, kVstVersionString);
    EXPECT_EQ(processor->classFlags, static_cast<uint32>(kDistributable));
    EXPECT_EQ(processor->cardinality, PClassInfo::kManyInstances);
    // Room for 32 hex digits and the terminator.
    char cid[33];
    processor->cid.toString(cid);
    EXPECT_STREQ(cid, "4F52564E4649585450524F4300000001");
    EXPECT_EQ(host.setHostContextResult(), kResultTrue);

    auto count = reinterpret_cast<int (*)()>(::dlsym(host.moduleHandle(), "fixtureModuleCount"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count(), 1);

    // A second host loads the same module: entries are counted, and only
    // the matching last exit ends the module.
    {
        HeadlessHost second;
        ASSERT_TRUE(second.load(kFixture)) << second.lastError();
        // dlopen returns the same handle when a library is already loaded, so both hosts share one
        // set of globals and one entry count.
        EXPECT_EQ(second.moduleHandle(), host.moduleHandle());
        EXPECT_EQ(count(), 2);
        EXPECT_EQ(second.factory(), host.factory());  // one factory per process
        // Unloaded by hand instead of by the destructor, because the exit result and release
        // counts are read afterwards.
        second.unload();
        EXPECT_TRUE(second.moduleExitResult());
        // The first host still holds its three references (factory, 2 and 3).
        EXPECT_EQ(second.finalReleases().factory, 3);
    }
    EXPECT_EQ(count(), 1);
    // The first host must still be able to create objects after the second has left.
    ASSERT_TRUE(host.createProcessor()) << host.lastError();
}

TEST_F(FixtureHost, LadderProcessAndParameterRoundTrip) {
    ASSERT_TRUE(host.createAll()) << host.lastError();
    EXPECT_EQ(host.processContextRequirements(), IProcessContextRequirements::kNeedTempo);
    // The fixture only takes one stereo output.
    EXPECT_EQ(host.setBusArrangements({}, {SpeakerArr::k51}), kResultFalse);
    ASSERT_TRUE(host.prepare(48000, 64)) << host.lastError();
    ASSERT_EQ(host.outputBusCount(), 1);
    EXPECT_EQ(host.outputChannelCount(0), 2);

    EXPECT_EQ(host.processBlock(64), kResultOk);
    EXPECT_EQ(host.output(0, 0)[10], 0.f);
    // No note has arrived, so the level is 0 and both channel bits are set: binary 11 is 3.
    EXPECT_EQ(host.outputSilenceFlags(0), 3u);

    host.queueNoteOn(60, 0.8f);
    host.queueParameter(0, 0, 0.5);
    ASSERT_EQ(host.processBlock(32), kResultOk);
    // Velocity 0.8 times gain 0.5 is 0.4. Sample 31 of the second channel is the last one written
    // in a block of 32.
    EXPECT_FLOAT_EQ(host.output(0, 1)[31], 0.4f);
    EXPECT_EQ(host.outputChanges().pointsOf(0).size(), 1u);
    // The position after two blocks: 64 + 32 = 96.
    EXPECT_EQ(host.processContext().projectTimeSamples, 96);

    // The fixture's process returns nothing but kResultOk, so this error comes from the host,
    // which was prepared for 64 samples.
    EXPECT_EQ(host.processBlock(65), kInvalidArgument);  // over the block size
    EXPECT_EQ(host.processFlush(HeadlessHost::Flush::NoBuffers), kResultOk);
    EXPECT_EQ(host.processFlush(HeadlessHost::Flush::ZeroChannels), kResultOk);

    tresult result = kResultFalse;
    auto audio = host.render(100, 30, &result);
    EXPECT_EQ(result, kResultOk);
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(audio[0].size(), 100u);
    // The note from the earlier block is still held, so the last rendered sample is at the same
    // 0.4.
    EXPECT_FLOAT_EQ(audio[0][99], 0.4f);
    host.queueNoteOff(60);
    host.processBlock(8);
    EXPECT_EQ(host.output(0, 0)[7], 0.f);
}

TEST_F(FixtureHost, StateSaveLoadAndControllerSync) {
    ASSERT_TRUE(host.createAll()) << host.lastError();
    EXPECT_DOUBLE_EQ(host.controller()->getParamNormalized(0), 0.5);
    ASSERT_TRUE(host.prepare(44100, 32));
    host.queueParameter(0, 0, 0.125);
    host.processBlock(16);

    tresult result = kResultFalse;
    std::vector<uint8_t> state = host.processorState(&result);
    ASSERT_EQ(result, kResultOk);
    // One double, as FixtureProcessor::getState writes it.
    ASSERT_EQ(state.size(), 8u);
    std::vector<uint8_t> controllerState = host.controllerState(&result);
    EXPECT_EQ(std::string(controllerState.begin(), controllerState.end()), "FXCT");

    double loaded = 0.75;
    std::vector<uint8_t> other(8);
    // Builds a processor state by hand from the raw bytes of a double, the form setState expects.
    std::memcpy(other.data(), &loaded, 8);
    EXPECT_EQ(host.loadState(other, controllerState), kResultOk);
    // The controller's own state holds no gain, so 0.75 can only have come through
    // setComponentState: loadState has to pass the processor state to both halves.
    EXPECT_DOUBLE_EQ(host.controller()->getParamNormalized(0), 0.75);
    EXPECT_EQ(host.setProcessorState({1, 2, 3}), kResultFalse);  // short state refused
    EXPECT_EQ(host.setProcessorState(state), kResultOk);
    // The saved gain was 0.125. Getting identical bytes back shows that it replaced the 0.75
    // loaded in between.
    EXPECT_EQ(host.processorState(), state);
}

TEST_F(FixtureHost, MessagesCrossTheProxiesOnlyOnTheirThread) {
    ASSERT_TRUE(host.createAll()) << host.lastError();
    int observed = 0;
    host.setMessageObserver([&](const CapturedMessage&) { ++observed; });

    IPtr<HostMessage> ping = host.newMessage("fixture.ping");
    ping->getAttributes()->setString("text", u"h\u00E9llo");
    const char blob[] = {'a', 'b', 'c'};
    ping->getAttributes()->setBinary("blob", blob, 3);
    EXPECT_EQ(host.sendToProcessor(ping.get()), kResultOk);

    auto pongs = host.messagesWithId("fixture.pong");
    // The pong can be checked at once because the processor replies from inside its notify call.
    ASSERT_EQ(pongs.size(), 1u);
    EXPECT_EQ(pongs[0].direction, CapturedMessage::Direction::ProcessorToController);
    EXPECT_EQ(pongs[0].intAttr("count"), 1);
    EXPECT_DOUBLE_EQ(pongs[0].floatAttr("gain"), 0.5);
    // The text crosses as UTF-16 and is captured as UTF-8, where the one accented letter takes two
    // bytes.
    EXPECT_EQ(pongs[0].stringAttr("echo"), "h\xC3\xA9llo");
    EXPECT_EQ(pongs[0].binaryAttr("blob"), "abc");
    EXPECT_EQ(pongs[0].result, kResultOk);
    // Only the reply is observed; the ping that the test sends itself is not counted.
    EXPECT_EQ(observed, 1);

    // The same request handled on the audio thread: the reply is dropped.
    host.runOnAudioThread([&] { host.sendToProcessor(ping.get()); });
    EXPECT_EQ(host.messagesWithId("fixture.pong").size(), 1u);
    EXPECT_EQ(host.droppedMessages(), 1);

    host.disconnect();
    host.clearMessages();
    EXPECT_EQ(host.sendToProcessor(ping.get()), kResultFalse);  // no peer any more
    EXPECT_TRUE(host.messages().empty());
    // The test's own reference has to go first, or the live counts below could not reach zero.
    ping.reset();
    host.unload();
    EXPECT_EQ(HostMessage::liveCount(), 0);
    EXPECT_EQ(HostAttributeList::liveCount(), 0);
}

TEST_F(FixtureHost, ViewTimerAndFrameResize) {
    ASSERT_TRUE(host.createAll()) << host.lastError();
    IPtr<IPlugView> view = host.createView();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
    // The window handle is a made-up number. FixtureView does no drawing, so it only needs to be
    // non-null.
    EXPECT_EQ(view->attached(reinterpret_cast<void*>(0x1234), kPlatformTypeX11EmbedWindowID), kResultOk);
    ASSERT_EQ(host.runLoop().timers().size(), 1u);  // found through the frame
    // The view registers a 16 ms timer, and 48 / 16 = 3 ticks.
    EXPECT_EQ(host.runLoop().advance(48), 3);
    ASSERT_EQ(host.plugFrame().resizes.size(), 3u);
    ViewRect size;
    view->getSize(&size);
    // 400 + 3 = 403. Had the view not taken on each new size before the next tick, all three
    // requests would have asked for 401.
    EXPECT_EQ(size.getWidth(), 403);
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_TRUE(host.runLoop().timers().empty());
    EXPECT_FALSE(host.createView("other"));
}

TEST_F(FixtureHost, TeardownReleasesEverything) {
    ASSERT_TRUE(host.createAll()) << host.lastError();
    ASSERT_TRUE(host.prepare());
    host.processBlock(16);
    auto live = reinterpret_cast<int (*)()>(::dlsym(host.moduleHandle(), "fixtureLiveObjects"));
    ASSERT_NE(live, nullptr);
    // One processor and one controller; no view was opened.
    EXPECT_EQ(live(), 2);
    // The live pointer must not be called after this, as the library it points into may no longer
    // be mapped.
    host.unload();
    EXPECT_EQ(host.finalReleases().processor, 0);
    EXPECT_EQ(host.finalReleases().controller, 0);
    EXPECT_EQ(host.finalReleases().factory, 0);
    EXPECT_TRUE(host.moduleExitResult());
    // One reference is the host's own, so a count of 1 shows that the plug-in gave back what it
    // took.
    EXPECT_EQ(host.hostApplication().refCount(), 1u);
    EXPECT_EQ(host.componentHandler().refCount(), 1u);
    EXPECT_FALSE(host.loaded());

    // A second load of the same module works from scratch.
    ASSERT_TRUE(host.load(kFixture)) << host.lastError();
    ASSERT_TRUE(host.createAll()) << host.lastError();
}

TEST_F(FixtureHost, ProgramListAndHandlerThroughTheAbi) {
    ASSERT_TRUE(host.createAll()) << host.lastError();
    // A local, so its reference is dropped before the host member is torn down at the end of the
    // test.
    auto units = host.queryController<IUnitInfo>();
    ASSERT_TRUE(units);
    ASSERT_EQ(units->getProgramListCount(), 1);
    ProgramListInfo info;
    ASSERT_EQ(units->getProgramListInfo(0, info), kResultTrue);
    EXPECT_EQ(info.programCount, 3);
    String128 name;
    // Program indices start at 0, so 2 is the third and last name.
    ASSERT_EQ(units->getProgramName(info.id, 2, name), kResultTrue);
    EXPECT_EQ(toUtf8(name), "Dark");

    // Gain comes first, followed by the parameter supplied by the program list.
    ASSERT_EQ(host.controller()->getParameterCount(), 2);
    ParameterInfo program;
    ASSERT_EQ(host.controller()->getParameterInfo(1, program), kResultTrue);
    EXPECT_EQ(program.id, static_cast<ParamID>(info.id));
    EXPECT_TRUE(program.flags & ParameterInfo::kIsProgramChange);
    // Three programs make two steps: 0.5 * 2 = 1, which is the index of Bright.
    ASSERT_EQ(host.controller()->getParamStringByValue(program.id, 0.5, name), kResultTrue);
    EXPECT_EQ(toUtf8(name), "Bright");
}

}  // namespace
