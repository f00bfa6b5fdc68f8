// ComponentBase, Component, AudioEffect, EditController(Ex1), CPluginView,
// the factory and the module lifetime, driven directly.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/host/host_objects.h"
#include "vst3/helpers/audio_effect.h"
#include "vst3/helpers/edit_controller.h"
#include "vst3/helpers/module_entry.h"
#include "vst3/helpers/plugin_factory.h"
#include "vst3/helpers/plugin_view.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using halvo::test::ComponentHandlerRecorder;
using halvo::test::HandlerCall;
using halvo::test::HostApplication;
using halvo::test::HostMessage;

namespace {

// Drives the plug-in helper classes by direct calls, as a host would make them, without loading a
// bundle. Two small recorders stand at the ends of a connection: one keeps the text a component
// decodes from a message, the other keeps what a component sends to its peer. Ownership is checked
// through reference counts: a new object's single reference is taken over by adopt, so a count of
// 2 means the code under test holds one, and a return to 1 means it let go. The fixture supplies a
// fresh host per test, while the knob mode, the shared factory slot and the message count belong
// to the whole process.
class TextReceiver : public AudioEffect {
public:
    // Assigning to the std::string copies the text, so it can be checked after the message is
    // gone. The pointer must not be null.
    tresult receiveText(const char8* text) override {
        received = text;
        return kResultOk;
    }
    std::string received;
};

// A peer that records what it is told.
class RecordingPeer : public halvo::test::HostObject<IConnectionPoint> {
public:
    // Accepts without keeping the pointer, so connecting creates no reference cycle from this
    // side.
    tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
    // The pointer is kept for an identity check only. No reference is added, so it must not be
    // called through later.
    tresult PLUGIN_API disconnect(IConnectionPoint* other) override {
        disconnectedBy = other;
        return kResultOk;
    }
    tresult PLUGIN_API notify(IMessage* message) override {
        // The ID is recorded before the text is looked for, so a message without text still leaves
        // an entry in ids but none in texts.
        ids.push_back(message->getMessageID());
        TChar text[256] = {};
        // The size passed is in bytes, not characters: 256 two-byte units make 512.
        if (message->getAttributes()->getString("Text", text, sizeof text) == kResultTrue) {
            texts.push_back(halvo::test::toUtf8(text));
        }
        return kResultOk;
    }
    IConnectionPoint* disconnectedBy = nullptr;
    std::vector<std::string> ids;
    std::vector<std::string> texts;
};

// GoogleTest constructs the fixture anew for each test, so the host's count starts at 1 every time
// and no reference leaks from one test into the next.
struct HostFixture : ::testing::Test {
    IPtr<HostApplication> host = IPtr<HostApplication>::adopt(new HostApplication("Test", nullptr));
    // Returns a borrowed pointer. It adds no reference, which the exact host counts in the tests
    // rely on.
    FUnknown* context() { return host->unknown(); }
};

using ComponentBaseTest = HostFixture;

TEST_F(ComponentBaseTest, InitializeOnceAndConnectionRules) {
    IPtr<TextReceiver> c = IPtr<TextReceiver>::adopt(new TextReceiver);
    EXPECT_EQ(c->initialize(context()), kResultOk);
    // The refused second call must not take another reference either; the count of 2 on the next
    // line covers both calls.
    EXPECT_EQ(c->initialize(context()), kResultFalse);
    EXPECT_EQ(host->refCount(), 2u);  // the component holds the context

    IPtr<RecordingPeer> peer = IPtr<RecordingPeer>::adopt(new RecordingPeer);
    IPtr<RecordingPeer> other = IPtr<RecordingPeer>::adopt(new RecordingPeer);
    EXPECT_EQ(c->connect(nullptr), kInvalidArgument);
    EXPECT_EQ(c->connect(peer.get()), kResultOk);
    // A component has one peer at a time. A second connect is refused rather than replacing the
    // first.
    EXPECT_EQ(c->connect(other.get()), kResultFalse);
    // Only the current peer can be disconnected. The peer's count of 2 below shows that this
    // refusal left the connection in place.
    EXPECT_EQ(c->disconnect(other.get()), kResultFalse);
    EXPECT_EQ(peer->refCount(), 2u);

    // terminate drops the context and tells the peer.
    EXPECT_EQ(c->terminate(), kResultOk);
    EXPECT_EQ(host->refCount(), 1u);
    EXPECT_EQ(peer->disconnectedBy, static_cast<IConnectionPoint*>(c.get()));
    EXPECT_EQ(peer->refCount(), 1u);
    EXPECT_EQ(c->initialize(context()), kResultOk);  // usable again after terminate
    c->terminate();
}

TEST_F(ComponentBaseTest, MessagesNeedHostAndPeer) {
    IPtr<TextReceiver> c = IPtr<TextReceiver>::adopt(new TextReceiver);
    // Messages are created by the host, so without a context there is nobody to ask.
    EXPECT_EQ(c->allocateMessage(), nullptr);  // no host yet
    EXPECT_EQ(c->sendTextMessage("hi"), kResultFalse);
    c->initialize(context());
    EXPECT_EQ(c->sendMessageID("x"), kResultFalse);  // no peer

    IPtr<RecordingPeer> peer = IPtr<RecordingPeer>::adopt(new RecordingPeer);
    c->connect(peer.get());
    EXPECT_EQ(c->sendMessageID("ping"), kResultOk);
    // Longer than the peer's 256-unit buffer on purpose, to exercise the cut.
    EXPECT_EQ(c->sendTextMessage(std::string(300, 'a').c_str()), kResultOk);
    ASSERT_EQ(peer->ids.size(), 2u);
    EXPECT_EQ(peer->ids[0], "ping");
    EXPECT_EQ(peer->ids[1], "TextMessage");
    // Two messages arrived but only one carried text: "ping" has an ID and no "Text" attribute.
    ASSERT_EQ(peer->texts.size(), 1u);
    // One of the 256 units holds the terminator, so at most 255 of the 300 letters can come out.
    EXPECT_EQ(peer->texts[0].size(), 255u);
    EXPECT_EQ(c->sendMessage(nullptr), kResultFalse);
    c->terminate();
    // The count covers all host messages in the process, so zero shows that both sends released
    // the message they allocated.
    EXPECT_EQ(HostMessage::liveCount(), 0);
}

// No initialize or connect is needed here: notify works from the message it is given.
TEST_F(ComponentBaseTest, NotifyUnderstandsOnlyTextMessages) {
    IPtr<TextReceiver> c = IPtr<TextReceiver>::adopt(new TextReceiver);
    EXPECT_EQ(c->notify(nullptr), kInvalidArgument);
    IPtr<HostMessage> text = IPtr<HostMessage>::adopt(new HostMessage);
    text->setMessageID("TextMessage");
    // One UTF-16 unit here becomes the two bytes C3 A9 in the received text, because receiveText
    // is handed UTF-8.
    text->getAttributes()->setString("Text", u"caf\u00E9");
    EXPECT_EQ(c->notify(text.get()), kResultOk);
    EXPECT_EQ(c->received, "caf\xC3\xA9");

    IPtr<HostMessage> other = IPtr<HostMessage>::adopt(new HostMessage);
    other->setMessageID("Other");
    // kResultFalse means the message was not understood, unlike kInvalidArgument for a null one.
    // The same answer comes back when the ID is right but the text is missing.
    EXPECT_EQ(c->notify(other.get()), kResultFalse);
    IPtr<HostMessage> noText = IPtr<HostMessage>::adopt(new HostMessage);
    noText->setMessageID("TextMessage");
    EXPECT_EQ(c->notify(noText.get()), kResultFalse);
}

TEST(Component, BusesInfoActivationAndTerminate) {
    IPtr<AudioEffect> fx = IPtr<AudioEffect>::adopt(new AudioEffect);
    TUID cid = {};
    // Refused until a controller class has been set.
    EXPECT_EQ(fx->getControllerClassId(cid), kResultFalse);
    FUID controller(1, 2, 3, 4);
    fx->setControllerClass(controller);
    EXPECT_EQ(fx->getControllerClassId(cid), kResultTrue);
    EXPECT_EQ(FUID(cid), controller);
    EXPECT_EQ(fx->setIoMode(kSimple), kNotImplemented);

    fx->addAudioOutput(u"Out", SpeakerArr::kStereo);
    fx->addEventInput(u"MIDI", 4);
    EXPECT_EQ(fx->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(fx->getBusCount(kEvent, kInput), 1);
    // An unknown media type counts as having no buses; it is not reported as an error.
    EXPECT_EQ(fx->getBusCount(7, kInput), 0);

    BusInfo info;
    // Fills the record with nonzero bytes so that a field getBusInfo fails to write cannot pass by
    // being zero already.
    std::memset(&info, 0x55, sizeof info);
    ASSERT_EQ(fx->getBusInfo(kAudio, kOutput, 0, info), kResultTrue);
    EXPECT_EQ(info.mediaType, kAudio);
    EXPECT_EQ(info.direction, kOutput);
    // Derived from the stereo arrangement. The event bus further down instead reports the 4
    // channels it was added with.
    EXPECT_EQ(info.channelCount, 2);
    EXPECT_EQ(std::u16string(info.name), u"Out");
    EXPECT_EQ(info.name[127], 0);  // name field zeroed before the copy
    EXPECT_EQ(info.busType, kMain);
    EXPECT_EQ(info.flags, BusInfo::kDefaultActive);
    ASSERT_EQ(fx->getBusInfo(kEvent, kInput, 0, info), kResultTrue);
    EXPECT_EQ(info.channelCount, 4);

    struct Bad {
        int32 type, dir, index;
    };
    // In turn: one past the last index, a negative index, a direction that has no bus, and an
    // unknown media type. Query and activation must refuse the same cases.
    for (Bad b : {Bad{kAudio, kOutput, 1}, Bad{kAudio, kOutput, -1}, Bad{kAudio, kInput, 0}, Bad{9, kOutput, 0}}) {
        EXPECT_EQ(fx->getBusInfo(b.type, b.dir, b.index, info), kInvalidArgument);
        EXPECT_EQ(fx->activateBus(b.type, b.dir, b.index, 1), kInvalidArgument);
    }
    EXPECT_FALSE(fx->getAudioOutput(0)->isActive());  // inactive whatever the flags say
    EXPECT_EQ(fx->activateBus(kAudio, kOutput, 0, 1), kResultTrue);
    EXPECT_TRUE(fx->getAudioOutput(0)->isActive());

    // Removes the buses of both media types, so a component has to add them again before its next
    // use.
    fx->terminate();
    EXPECT_EQ(fx->getBusCount(kAudio, kOutput), 0);
    EXPECT_EQ(fx->getBusCount(kEvent, kInput), 0);
}

TEST(AudioEffect, SetupProcessingAdoptsFieldsBeforeCheckingSampleSize) {
    // Opens up the protected setup. It returns a copy, so each check calls it again to see the
    // current values.
    class Probe : public AudioEffect {
    public:
        ProcessSetup setup() const { return processSetup; }
    };
    IPtr<Probe> fx = IPtr<Probe>::adopt(new Probe);
    // Usable defaults are in place before any setup call.
    EXPECT_EQ(fx->setup().maxSamplesPerBlock, 1024);
    EXPECT_DOUBLE_EQ(fx->setup().sampleRate, 44100.0);
    EXPECT_EQ(fx->setup().processMode, kRealtime);

    ProcessSetup wide{kOffline, kSample64, 256, 96000.0};
    // A false result does not mean nothing changed: only the sample size is held back, so a caller
    // cannot treat the refusal as a rollback.
    EXPECT_EQ(fx->setupProcessing(wide), kResultFalse);
    EXPECT_EQ(fx->setup().symbolicSampleSize, kSample32);  // old size kept
    EXPECT_EQ(fx->setup().maxSamplesPerBlock, 256);        // but the rest adopted
    EXPECT_DOUBLE_EQ(fx->setup().sampleRate, 96000.0);
    EXPECT_EQ(fx->setup().processMode, kOffline);

    ProcessSetup ok{kRealtime, kSample32, 64, 48000.0};
    EXPECT_EQ(fx->setupProcessing(ok), kResultOk);
    EXPECT_EQ(fx->canProcessSampleSize(kSample64), kResultFalse);
    // The base class leaves this and process to the derived effect. Tail, latency and context
    // requirements do have working defaults.
    EXPECT_EQ(fx->setProcessing(1), kNotImplemented);
    ProcessData data{};
    EXPECT_EQ(fx->process(data), kNotImplemented);
    EXPECT_EQ(fx->getTailSamples(), kNoTail);
    EXPECT_EQ(fx->getLatencySamples(), 0u);
    EXPECT_EQ(fx->getProcessContextRequirements(), 0u);
}

TEST(AudioEffect, DefaultBusArrangementRules) {
    IPtr<AudioEffect> fx = IPtr<AudioEffect>::adopt(new AudioEffect);
    fx->addAudioOutput(u"Out", SpeakerArr::kStereo);
    SpeakerArrangement surround = SpeakerArr::k51;
    SpeakerArrangement two[2] = {SpeakerArr::kStereo, SpeakerArr::kStereo};
    // A negative count is refused as a bad argument before the one valid output is considered,
    // whereas counts above the number of buses merely return false.
    EXPECT_EQ(fx->setBusArrangements(nullptr, -1, &surround, 1), kInvalidArgument);
    EXPECT_EQ(fx->setBusArrangements(nullptr, 0, two, 2), kResultFalse);     // more than exist
    // This effect has no input bus, so even a single input arrangement is one too many.
    EXPECT_EQ(fx->setBusArrangements(&surround, 1, nullptr, 0), kResultFalse);
    EXPECT_EQ(fx->setBusArrangements(nullptr, 0, &surround, 1), kResultTrue);  // adopted as given
    // Starts at zero so that the value compared below can only come from the call.
    SpeakerArrangement arr = 0;
    EXPECT_EQ(fx->getBusArrangement(kOutput, 0, arr), kResultTrue);
    EXPECT_EQ(arr, SpeakerArr::k51);
    EXPECT_EQ(fx->getBusArrangement(kOutput, 1, arr), kInvalidArgument);
    EXPECT_EQ(fx->getBusArrangement(kInput, 0, arr), kInvalidArgument);
    BusInfo info;
    fx->getBusInfo(kAudio, kOutput, 0, info);
    // The bus was added as stereo, so 6 shows that the channel count is worked out from the
    // current arrangement and not fixed when the bus is added.
    EXPECT_EQ(info.channelCount, 6);  // info follows the arrangement
}

TEST(AudioEffect, QueryInterfaceHandsOutTheRightSubobjects) {
    IPtr<AudioEffect> fx = IPtr<AudioEffect>::adopt(new AudioEffect);
    const char* iids[] = {FUnknown::iid, IPluginBase::iid, IComponent::iid, IAudioProcessor::iid,
                          IProcessContextRequirements::iid, IConnectionPoint::iid};
    for (const char* iid : iids) {
        void* obj = nullptr;
        ASSERT_EQ(fx->queryInterface(iid, &obj), kResultOk);
        ASSERT_NE(obj, nullptr);
        // Calling through the handed-out pointer must reach this object.
        EXPECT_EQ(static_cast<FUnknown*>(obj)->release(), 1u);
        // No out-pointer: refused, and no reference is added.
        EXPECT_EQ(fx->queryInterface(iid, nullptr), kInvalidArgument);
    }
    // A non-null marker that is never dereferenced. It shows that a failed query overwrites the
    // out-pointer with null.
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(fx->queryInterface(IEditController::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    void* asComponent = nullptr;
    fx->queryInterface(IComponent::iid, &asComponent);
    // With several interface bases, each has its own address inside the object. Handing out
    // another base's address would make calls go through the wrong vtable.
    EXPECT_EQ(asComponent, static_cast<IComponent*>(fx.get()));
    // Balances the reference that the query added.
    static_cast<IComponent*>(asComponent)->release();
    // Gets back to the object from an interface at a different address, and adds no reference, as
    // the final count of 1 confirms.
    EXPECT_EQ(FObject::fromUnknown(static_cast<IAudioProcessor*>(fx.get())), static_cast<FObject*>(fx.get()));
    EXPECT_EQ(fx->getRefCount(), 1);
}

using EditControllerTest = HostFixture;

TEST_F(EditControllerTest, ParameterAccessAndUnknownIds) {
    // Exposes the protected container by reference, so the test fills the very container that the
    // controller reads.
    class WithParams : public EditController {
    public:
        ParameterContainer& params() { return parameters; }
    };
    IPtr<WithParams> ec = IPtr<WithParams>::adopt(new WithParams);
    ec->initialize(context());
    ParameterContainer& params = ec->params();
    // Range 0 to 100 with default 25, so normalized is plain / 100: 0.5 shows as 50, "75" parses
    // to 0.75, and the starting value is 0.25.
    params.addParameter(new RangeParameter(u"Cutoff", 3, u"Hz", 0, 100, 25));

    EXPECT_EQ(ec->getParameterCount(), 1);
    ParameterInfo info;
    // The first argument here is a position, not an ID: position 0 holds parameter 3. The value
    // methods below take the ID.
    EXPECT_EQ(ec->getParameterInfo(0, info), kResultTrue);
    EXPECT_EQ(info.id, 3u);
    EXPECT_EQ(ec->getParameterInfo(1, info), kResultFalse);

    String128 text;
    EXPECT_EQ(ec->getParamStringByValue(3, 0.5, text), kResultTrue);
    // Four decimals and no unit: "Hz" is not part of the text.
    EXPECT_EQ(std::u16string(text), u"50.0000");
    EXPECT_EQ(ec->getParamStringByValue(99, 0.5, text), kResultFalse);
    ParamValue value = 0;
    // A writable array, because the method takes a non-const pointer, to which a literal does not
    // convert.
    TChar input[] = u"75";
    EXPECT_EQ(ec->getParamValueByString(3, input, value), kResultTrue);
    EXPECT_DOUBLE_EQ(value, 0.75);
    TChar junk[] = u"junk";
    EXPECT_EQ(ec->getParamValueByString(3, junk, value), kResultFalse);
    EXPECT_EQ(ec->getParamValueByString(99, input, value), kResultFalse);

    EXPECT_DOUBLE_EQ(ec->normalizedParamToPlain(3, 0.5), 50.0);
    EXPECT_DOUBLE_EQ(ec->normalizedParamToPlain(99, 0.3), 0.3);  // unknown: unchanged
    EXPECT_DOUBLE_EQ(ec->plainParamToNormalized(99, 42.0), 42.0);
    EXPECT_DOUBLE_EQ(ec->getParamNormalized(3), 0.25);
    EXPECT_DOUBLE_EQ(ec->getParamNormalized(99), 0.0);
    // Out-of-range values are accepted and clamped: 2.0 is stored as 1.0.
    EXPECT_EQ(ec->setParamNormalized(3, 2.0), kResultTrue);
    EXPECT_DOUBLE_EQ(ec->getParamNormalized(3), 1.0);
    EXPECT_EQ(ec->setParamNormalized(99, 0.5), kResultFalse);
    // NaN fails every ordered comparison, so a range clamp cannot be relied on to catch it. It is
    // refused, and the stored 1.0 stays.
    EXPECT_EQ(ec->setParamNormalized(3, std::nan("")), kInvalidArgument);
    EXPECT_DOUBLE_EQ(ec->getParamNormalized(3), 1.0);

    EXPECT_EQ(ec->setComponentState(nullptr), kNotImplemented);
    EXPECT_EQ(ec->createView("editor"), nullptr);
    EXPECT_EQ(ec->setKnobMode(kLinearMode), kResultTrue);
    // Read through the class and not the object: the knob mode is shared by all controllers and
    // outlives this one.
    EXPECT_EQ(EditController::getHostKnobMode(), kLinearMode);
    EXPECT_EQ(ec->openHelp(0), kResultFalse);

    ec->terminate();
    EXPECT_EQ(ec->getParameterCount(), 0);
}

TEST_F(EditControllerTest, HandlerForwarding) {
    IPtr<EditController> ec = IPtr<EditController>::adopt(new EditController);
    EXPECT_EQ(ec->beginEdit(1), kResultFalse);
    // A different code from beginEdit, because setDirty belongs to the optional
    // IComponentHandler2.
    EXPECT_EQ(ec->setDirty(1), kNotImplemented);

    IPtr<ComponentHandlerRecorder> handler = IPtr<ComponentHandlerRecorder>::adopt(new ComponentHandlerRecorder);
    // Set before the handler is handed over, so the refusal holds at whatever moment the
    // controller asks for the second interface.
    handler->answerHandler2 = false;
    EXPECT_EQ(ec->setComponentHandler(handler.get()), kResultTrue);
    // Setting the same handler again must not add a second reference; the count below stays at 2.
    EXPECT_EQ(ec->setComponentHandler(handler.get()), kResultTrue);
    EXPECT_EQ(handler->refCount(), 2u);
    EXPECT_EQ(ec->beginEdit(1), kResultTrue);
    EXPECT_EQ(ec->performEdit(1, 0.25), kResultTrue);
    EXPECT_EQ(ec->endEdit(1), kResultTrue);
    EXPECT_EQ(ec->startGroupEdit(), kNotImplemented);  // handler without IComponentHandler2

    IPtr<ComponentHandlerRecorder> handler2 = IPtr<ComponentHandlerRecorder>::adopt(new ComponentHandlerRecorder);
    ec->setComponentHandler(handler2.get());
    // Replacing the handler releases the old one at once.
    EXPECT_EQ(handler->refCount(), 1u);
    EXPECT_EQ(ec->setDirty(1), kResultTrue);
    EXPECT_EQ(ec->requestOpenEditor(), kResultTrue);
    auto calls = handler2->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].text, "editor");
    // The first recorder is still alive through the test's own reference. It holds begin, perform
    // and end only; the group edit never reached it.
    auto first = handler->calls();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[1].kind, HandlerCall::Kind::PerformEdit);
    EXPECT_DOUBLE_EQ(first[1].value, 0.25);

    ec->terminate();  // drops the handler
    EXPECT_EQ(handler2->refCount(), 1u);
}

TEST_F(EditControllerTest, UnitsProgramListsAndChangeNotification) {
    IPtr<EditControllerEx1> ec = IPtr<EditControllerEx1>::adopt(new EditControllerEx1);
    ec->initialize(context());
    IPtr<ComponentHandlerRecorder> handler = IPtr<ComponentHandlerRecorder>::adopt(new ComponentHandlerRecorder);
    ec->setComponentHandler(handler.get());

    // The raw pointer is kept to edit the list later. It is used only up to terminate, which
    // empties the controller's lists.
    auto* list = new ProgramListWithPitchNames(u"Presets", 7, kRootUnitId);
    list->addProgram(u"A");
    list->addProgram(u"B");
    ASSERT_TRUE(ec->addProgramList(list));
    EXPECT_FALSE(ec->addProgramList(new ProgramList(u"Again", 7, 0)));  // duplicate list ID
    // The last argument ties the unit to the program list by its ID, 7.
    ec->addUnit(new Unit(u"Root", kRootUnitId, kNoParentUnitId, 7));

    EXPECT_EQ(ec->getUnitCount(), 1);
    UnitInfo unit;
    EXPECT_EQ(ec->getUnitInfo(0, unit), kResultTrue);
    EXPECT_EQ(unit.programListId, 7);
    EXPECT_EQ(ec->getUnitInfo(1, unit), kResultFalse);
    ProgramListInfo listInfo;
    EXPECT_EQ(ec->getProgramListInfo(0, listInfo), kResultTrue);
    EXPECT_EQ(listInfo.programCount, 2);
    EXPECT_EQ(ec->getProgramListInfo(-1, listInfo), kResultFalse);

    String128 name;
    // The first argument is the list's ID and the second a position within the list, so program 1
    // is "B".
    EXPECT_EQ(ec->getProgramName(7, 1, name), kResultTrue);
    EXPECT_EQ(std::u16string(name), u"B");
    EXPECT_EQ(ec->getProgramName(7, 2, name), kResultFalse);
    EXPECT_EQ(ec->getProgramName(0, 0, name), kResultFalse);  // lists are found by ID, not index
    EXPECT_EQ(ec->getProgramInfo(7, 0, "MusicalCharacter", name), kResultFalse);
    list->setProgramInfo(0, "MusicalCharacter", u"Soft");
    EXPECT_EQ(ec->getProgramInfo(7, 0, "MusicalCharacter", name), kResultTrue);
    // False while no pitch is named. One name, for pitch 60, turns it true, yet pitch 61 still has
    // none.
    EXPECT_EQ(ec->hasProgramPitchNames(7, 0), kResultFalse);
    list->setPitchName(0, 60, u"Kick");
    EXPECT_EQ(ec->hasProgramPitchNames(7, 0), kResultTrue);
    EXPECT_EQ(ec->getProgramPitchName(7, 0, 60, name), kResultTrue);
    EXPECT_EQ(std::u16string(name), u"Kick");
    EXPECT_EQ(ec->getProgramPitchName(7, 0, 61, name), kResultFalse);

    // The ID is stored without being looked up: the root unit is the only one added, yet 3 is
    // accepted and returned.
    EXPECT_EQ(ec->selectUnit(3), kResultTrue);
    EXPECT_EQ(ec->getSelectedUnit(), 3);
    UnitID byBus = 0;
    EXPECT_EQ(ec->getUnitByBus(kEvent, kInput, 0, 0, byBus), kResultFalse);

    // Forgets earlier calls, so the single call counted below must come from the rename.
    handler->clear();
    list->setProgramName(1, u"Renamed");
    auto calls = handler->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, HandlerCall::Kind::NotifyProgramListChange);
    EXPECT_EQ(calls[0].id, 7u);
    // The rename of program 1 is announced for the whole list, not for that one position.
    EXPECT_EQ(calls[0].flags, kAllProgramInvalid);

    handler->answerUnitHandler = false;
    EXPECT_EQ(ec->notifyProgramListChange(7), kResultFalse);
    ec->terminate();
    EXPECT_EQ(ec->getProgramListCount(), 0);
}

TEST(CPluginView, DefaultsAndFrame) {
    ViewRect initial(0, 0, 300, 200);
    IPtr<CPluginView> view = IPtr<CPluginView>::adopt(new CPluginView(&initial));
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kNotImplemented);
    EXPECT_EQ(view->getSize(nullptr), kInvalidArgument);
    ViewRect r;
    EXPECT_EQ(view->getSize(&r), kResultTrue);
    EXPECT_EQ(r.getWidth(), 300);
    ViewRect bigger(0, 0, 640, 480);
    EXPECT_EQ(view->onSize(&bigger), kResultTrue);
    // A null size is accepted and ignored; the height read afterwards is still 480.
    EXPECT_EQ(view->onSize(nullptr), kResultTrue);
    view->getSize(&r);
    EXPECT_EQ(r.getHeight(), 480);
    // The handle is not a real window. The base view only notes that it is attached and does not
    // check the platform type.
    EXPECT_EQ(view->attached(reinterpret_cast<void*>(0x42), "anything"), kResultOk);
    EXPECT_TRUE(view->isAttached());
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_FALSE(view->isAttached());
    // Defaults for the optional callbacks: false tells the host that the view did not handle the
    // event or does not support the feature.
    for (tresult result : {view->onWheel(1.f), view->onKeyDown(u'a', 0, 0), view->onKeyUp(u'a', 0, 0),
                           view->onFocus(1), view->canResize(), view->checkSizeConstraint(&r)}) {
        EXPECT_EQ(result, kResultFalse);
    }
    IPtr<halvo::test::PlugFrameRecorder> frame =
        IPtr<halvo::test::PlugFrameRecorder>::adopt(new halvo::test::PlugFrameRecorder(nullptr));
    EXPECT_EQ(view->setFrame(frame.get()), kResultTrue);
    EXPECT_EQ(frame->refCount(), 2u);
    // Dropping the last reference destroys the view, which must give back its reference to the
    // frame.
    view.reset();
    EXPECT_EQ(frame->refCount(), 1u);
}

// ---------------------------------------------------------------- factory

int gCreated = 0;
// Converts by way of one named interface, because the effect reaches FUnknown through several
// bases and a direct conversion would be ambiguous. The object leaves with its initial reference.
FUnknown* createEffect(void*) {
    ++gCreated;
    return static_cast<IAudioProcessor*>(new AudioEffect);
}

TEST(CPluginFactory, CreateInstanceGivesExactlyOneReference) {
    IPtr<CPluginFactory> factory =
        IPtr<CPluginFactory>::adopt(new CPluginFactory(PFactoryInfo("Maker", "u", "e", PFactoryInfo::kUnicode)));
    FUID cid(0x11111111, 0x22222222, 0x33333333, 0x44444444);
    PClassInfo2 info(cid.toTUID(), PClassInfo::kManyInstances, kVstAudioEffectClass, "Synth", kDistributable,
                     "Instrument|Synth", "Maker", "1.0", kVstVersionString);
    ASSERT_TRUE(factory->registerClass(&info, &createEffect));
    EXPECT_FALSE(factory->registerClass(&info, &createEffect));  // same class ID twice

    void* obj = nullptr;
    ASSERT_EQ(factory->createInstance(cid.data(), IComponent::iid, &obj), kResultOk);
    auto* component = static_cast<IComponent*>(obj);
    // Going to 2 shows that the caller was given exactly one reference, although the factory both
    // creates the object and queries it.
    EXPECT_EQ(component->addRef(), 2u);
    EXPECT_EQ(component->release(), 1u);
    // The object is destroyed here, so the pointer must not be used afterwards.
    EXPECT_EQ(component->release(), 0u);

    obj = reinterpret_cast<void*>(1);
    int before = gCreated;
    EXPECT_EQ(factory->createInstance(cid.data(), IEditController::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(gCreated, before + 1);  // created, asked, released
    FUID unknown(9, 9, 9, 9);
    EXPECT_EQ(factory->createInstance(unknown.data(), IComponent::iid, &obj), kNoInterface);
    // An unknown class ID is turned away before the create function runs, so the count does not
    // move.
    EXPECT_EQ(gCreated, before + 1);
}

TEST(CPluginFactory, ClassInfoFormsAndHostContext) {
    IPtr<CPluginFactory> factory =
        IPtr<CPluginFactory>::adopt(new CPluginFactory(PFactoryInfo("Maker", "u", "e", PFactoryInfo::kUnicode)));
    FUID a(1, 1, 1, 1), b(2, 2, 2, 2);
    PClassInfo2 info2(a.toTUID(), PClassInfo::kManyInstances, kVstAudioEffectClass, "Caf\xC3\xA9", 1,
                      "Instrument", "", "1.0", kVstVersionString);
    PClassInfoW infoW;
    // The ID is 16 raw bytes that may contain zeros, so a string copy could stop early.
    std::memcpy(infoW.cid, b.data(), 16);
    std::strcpy(infoW.category, kVstComponentControllerClass);
    // Ten bytes: four two-byte letters and the terminator.
    std::memcpy(infoW.name, u"Wide", 10);
    factory->registerClass(&info2, &createEffect);
    factory->registerClass(&infoW, &createEffect);
    EXPECT_EQ(factory->countClasses(), 2);

    PClassInfoW w;
    ASSERT_EQ(factory->getClassInfoUnicode(0, &w), kResultOk);
    EXPECT_EQ(std::u16string(w.name), u"Caf\u00E9");  // UTF-8 converted for the UTF-16 record
    EXPECT_EQ(std::u16string(w.sdkVersion), u"VST 3.8.1");
    EXPECT_STREQ(w.subCategories, "Instrument");
    PClassInfo2 two;
    EXPECT_EQ(factory->getClassInfo2(0, &two), kResultOk);
    EXPECT_EQ(factory->getClassInfo2(1, &two), kResultFalse);  // registered in UTF-16 form only
    // The call before filled this record with a nonzero cardinality, so 0 shows that the failed
    // call cleared it.
    EXPECT_EQ(two.cardinality, 0);
    // An index past the end is a bad argument, whereas an existing class without this form only
    // gives false.
    EXPECT_EQ(factory->getClassInfo2(2, &two), kInvalidArgument);
    PClassInfo one;
    EXPECT_EQ(factory->getClassInfo(0, &one), kResultOk);
    EXPECT_STREQ(one.category, kVstAudioEffectClass);
    EXPECT_EQ(factory->getClassInfo(1, &one), kResultFalse);
    EXPECT_EQ(factory->getClassInfo(-1, &one), kInvalidArgument);

    IPtr<halvo::test::ManualRunLoop> loop = IPtr<halvo::test::ManualRunLoop>::adopt(new halvo::test::ManualRunLoop);
    int calls = 0;
    // A lambda without captures converts to a plain function pointer, so the counter is passed
    // through the data pointer and must outlive the factory's calls.
    factory->addHostContextCallback([](FUnknown*, void* data) { ++*static_cast<int*>(data); }, &calls);
    EXPECT_EQ(factory->setHostContext(loop.get()), kResultTrue);
    EXPECT_EQ(calls, 1);
    // The run loop is obtained from the context object itself; setting a null context takes it
    // away again.
    EXPECT_EQ(factory->getRunLoop(), static_cast<Linux::IRunLoop*>(loop.get()));
    factory->setHostContext(nullptr);
    EXPECT_EQ(factory->getRunLoop(), nullptr);
    // Only the test's own reference is left, so neither the context nor the run loop lookup leaked
    // one.
    EXPECT_EQ(loop->refCount(), 1u);
}

CPluginFactory* buildShared() { return new CPluginFactory(PFactoryInfo("M", "", "", 0)); }

// The first call builds the factory and the second adds a reference to it, so two releases are
// needed. The last one destroys it and empties the slot, which lets the third call build again.
TEST(CPluginFactory, SharedSlotBuildsOnceAndEmptiesOnDestruction) {
    IPluginFactory* first = sharedPluginFactory(&buildShared);
    IPluginFactory* second = sharedPluginFactory(&buildShared);
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->release(), 1u);
    EXPECT_EQ(first->release(), 0u);
    IPluginFactory* fresh = sharedPluginFactory(&buildShared);
    // Only checked for null: the new factory may reuse the old address, so comparing it with the
    // first would prove nothing.
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->release(), 0u);
}

TEST(ModuleLifetime, CountsEntriesAndRefusesUnbalancedExit) {
    // Static, so that the lambdas can change them without capturing.
    static int inits = 0, deinits = 0;
    // Statics are initialized only once per process, so a repeated run of the test needs this
    // reset.
    inits = deinits = 0;
    // The comma operator counts the call and then yields true as the result.
    auto init = [] { return ++inits, true; };
    auto deinit = [] { return ++deinits, true; };
    ModuleLifetime life;
    int handle = 0;
    EXPECT_FALSE(life.exit(deinit));
    // A refused exit must not take the count below zero, or the next enter would not be seen as
    // the first.
    EXPECT_EQ(life.count(), 0);
    EXPECT_TRUE(life.enter(&handle, init));
    // A nested entry neither runs init again nor replaces the stored handle with its null.
    EXPECT_TRUE(life.enter(nullptr, init));
    EXPECT_EQ(inits, 1);
    EXPECT_EQ(life.handle(), &handle);
    // The count goes from 2 to 1, so deinit waits for the last exit, which also clears the handle.
    EXPECT_TRUE(life.exit(deinit));
    EXPECT_EQ(deinits, 0);
    EXPECT_TRUE(life.exit(deinit));
    EXPECT_EQ(deinits, 1);
    EXPECT_EQ(life.handle(), nullptr);
    EXPECT_FALSE(life.exit(deinit));

    EXPECT_FALSE(life.enter(&handle, [] { return false; }));
    EXPECT_EQ(life.count(), 0);  // a failed init leaves nothing entered
}

}  // namespace
