// A tiny instrument built from the helper classes, used only to exercise
// the headless host through dlopen: one stereo output, one event input, a
// gain parameter, a program list, messages, state and a view with a timer.
#include <atomic>
#include <cstring>

#include "vst3/helpers/audio_effect.h"
#include "vst3/helpers/edit_controller.h"
#include "vst3/helpers/module_entry.h"
#include "vst3/helpers/plugin_factory.h"
#include "vst3/helpers/plugin_view.h"
#include "vst3/helpers/ustring.h"
#include "vst3/runloop.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The processor id is compared with a 32-digit hex string in host_test.cpp, so changing any of
// these words also means changing that string.
const FUID kProcessorUid(0x4F52564E, 0x46495854, 0x50524F43, 0x00000001);
const FUID kControllerUid(0x4F52564E, 0x46495854, 0x4354524C, 0x00000002);
constexpr ParamID kGainId = 0;
// This number does double duty: the program parameter that the list supplies carries the same id,
// so it must differ from kGainId.
constexpr ProgramListID kProgramListId = 1;

// The constructors and destructors of the processor, view and controller keep this count, so a
// leaked reference shows up as a number above zero after teardown. It is atomic so that changes
// from different threads are not lost.
std::atomic<int> gLiveObjects{0};

// Produces a constant signal instead of a waveform: every sample in a block equals gain_ times
// level_. Both values carry over from one block to the next, so a held note goes on sounding with
// no new events.
class FixtureProcessor : public AudioEffect {
public:
    FixtureProcessor() {
        ++gLiveObjects;
        // Must be the id under which buildFactory registers FixtureController, since this is how
        // the host learns which controller belongs to the processor.
        setControllerClass(kControllerUid);
        processContextRequirements = IProcessContextRequirements::kNeedTempo;
    }
    ~FixtureProcessor() override { --gLiveObjects; }

    static FUnknown* create(void*) { return static_cast<IAudioProcessor*>(new FixtureProcessor); }

    tresult PLUGIN_API initialize(FUnknown* context) override {
        tresult result = AudioEffect::initialize(context);
        if (result != kResultOk) return result;
        addAudioOutput(u"Stereo Out", SpeakerArr::kStereo);
        addEventInput(u"Events", 16);
        return kResultOk;
    }

    tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                          int32 numOuts) override {
        // The counts are tested first, so outputs[0] is read only when exactly one output is
        // described. A request for 5.1 gets kResultFalse and the base class is not called.
        if (numIns != 0 || numOuts != 1 || outputs[0] != SpeakerArr::kStereo) return kResultFalse;
        return AudioEffect::setBusArrangements(inputs, numIns, outputs, numOuts);
    }

    tresult PLUGIN_API setProcessing(TBool) override { return kResultOk; }

    // Works in a fixed order: parameters, then events, then audio. The block is therefore rendered
    // with the newest gain and level, and a call without audio still updates both.
    tresult PLUGIN_API process(ProcessData& data) override {
        if (data.inputParameterChanges != nullptr) {
            for (int32 i = 0; i < data.inputParameterChanges->getParameterCount(); ++i) {
                IParamValueQueue* queue = data.inputParameterChanges->getParameterData(i);
                if (queue == nullptr || queue->getParameterId() != kGainId) continue;
                int32 offset = 0;
                ParamValue value = 0;
                int32 points = queue->getPointCount();
                // Just the last point counts and its offset is ignored, because one value serves
                // the whole block. An empty queue or a failed read leaves gain_ as it was.
                if (points > 0 && queue->getPoint(points - 1, offset, value) == kResultTrue) gain_ = value;
                if (data.outputParameterChanges != nullptr) {
                    int32 index = 0;
                    ParamID id = kGainId;
                    if (IParamValueQueue* out = data.outputParameterChanges->addParameterData(id, index)) {
                        // Echoes the gain now in force at offset 0, so the host can check the
                        // round trip. Here index is only a place for addPoint to store its result.
                        out->addPoint(0, gain_, index);
                    }
                }
            }
        }
        if (data.inputEvents != nullptr) {
            Event e{};
            for (int32 i = 0; i < data.inputEvents->getEventCount(); ++i) {
                if (data.inputEvents->getEvent(i, e) != kResultTrue) continue;
                // Pitch and sample offset are not looked at. The latest note-on sets the level,
                // and a note-off of any pitch clears it, so the last event in the list decides the
                // block.
                if (e.type == Event::kNoteOnEvent) level_ = e.noteOn.velocity;
                if (e.type == Event::kNoteOffEvent) level_ = 0;
            }
        }
        // Placed after the parameter and event loops so that a flush without samples or buffers
        // still takes effect.
        if (data.numSamples == 0 || data.numOutputs == 0 || data.outputs == nullptr) return kResultOk;
        AudioBusBuffers& out = data.outputs[0];
        float sample = static_cast<float>(gain_ * level_);
        for (int32 c = 0; c < out.numChannels; ++c) {
            for (int32 s = 0; s < data.numSamples; ++s) out.channelBuffers32[c][s] = sample;
        }
        // One bit per channel: for silent stereo, (1 << 2) - 1 = 3. With no channels the mask
        // comes to 0.
        out.silenceFlags = sample == 0.f ? (1ull << out.numChannels) - 1 : 0;
        return kResultOk;
    }

    tresult PLUGIN_API getState(IBStream* state) override {
        if (state == nullptr) return kInvalidArgument;
        // The state is the raw bytes of one double, 8 in all. FixtureController::setComponentState
        // reads the same layout, so the two must change together.
        double value = gain_;
        int32 written = 0;
        state->write(&value, sizeof value, &written);
        return written == sizeof value ? kResultOk : kResultFalse;
    }

    tresult PLUGIN_API setState(IBStream* state) override {
        if (state == nullptr) return kInvalidArgument;
        double value = 0;
        int32 read = 0;
        state->read(&value, sizeof value, &read);
        // The value is read into a local first, so a short state, such as 3 bytes, is refused
        // without disturbing gain_.
        if (read != sizeof value) return kResultFalse;
        gain_ = value;
        return kResultOk;
    }

    // Answers a ping synchronously: the pong is built and sent before this call returns, and the
    // result of sending becomes the result of the ping.
    tresult PLUGIN_API notify(IMessage* message) override {
        if (message == nullptr) return kInvalidArgument;
        if (std::strcmp(message->getMessageID(), "fixture.ping") != 0) return AudioEffect::notify(message);
        IPtr<IMessage> reply = IPtr<IMessage>::adopt(allocateMessage());
        if (!reply) return kResultFalse;
        reply->setMessageID("fixture.pong");
        IAttributeList* in = message->getAttributes();
        IAttributeList* out = reply->getAttributes();
        out->setInt("count", ++pings_);
        out->setFloat("gain", gain_);
        TChar text[64] = {};
        // The size is given in bytes, not characters: 64 two-byte units make 128.
        if (in->getString("text", text, sizeof text) == kResultTrue) out->setString("echo", text);
        const void* blob = nullptr;
        uint32 size = 0;
        if (in->getBinary("blob", blob, size) == kResultTrue) out->setBinary("blob", blob, size);
        return sendMessage(reply.get());
    }

private:
    // Equals the default of the Gain parameter in FixtureController, so both halves agree before
    // any state is loaded.
    double gain_ = 0.5;
    double level_ = 0;
    int64 pings_ = 0;
};

class FixtureView : public CPluginView, public Linux::ITimerHandler {
public:
    FixtureView() : CPluginView(nullptr) {
        ++gLiveObjects;
        rect = ViewRect(0, 0, 400, 300);
    }
    ~FixtureView() override { --gLiveObjects; }

    tresult PLUGIN_API isPlatformTypeSupported(FIDString type) override {
        return type != nullptr && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
    }
    void attachedToParent() override {
        // The run loop is asked of the frame, so the frame has to be set before the view is
        // attached. If none is found, the view simply has no timer.
        runLoop_ = IPtr<Linux::IRunLoop>::adopt(queryInterfaceOf<Linux::IRunLoop>(plugFrame.get()));
        if (runLoop_) runLoop_->registerTimer(this, 16);
    }
    void removedFromParent() override {
        // The timer is taken off before the reference is dropped, otherwise the loop could go on
        // calling a detached view.
        if (runLoop_) runLoop_->unregisterTimer(this);
        runLoop_.reset();
    }
    void PLUGIN_API onTimer() override {
        // Grows by one pixel per tick through the host frame.
        ViewRect wanted(0, 0, rect.getWidth() + 1, rect.getHeight());
        // rect is not changed here. The next tick asks for a wider view only if the resize has
        // updated rect in the meantime.
        if (plugFrame) plugFrame->resizeView(this, &wanted);
    }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (queryAs<Linux::ITimerHandler>(this, iid, obj)) return kResultOk;
        return CPluginView::queryInterface(iid, obj);
    }
    ORVANE_REFCOUNT_METHODS(CPluginView)

private:
    IPtr<Linux::IRunLoop> runLoop_;
};

class FixtureController : public EditControllerEx1 {
public:
    FixtureController() { ++gLiveObjects; }
    ~FixtureController() override { --gLiveObjects; }

    static FUnknown* create(void*) { return static_cast<IEditController*>(new FixtureController); }

    tresult PLUGIN_API initialize(FUnknown* context) override {
        tresult result = EditControllerEx1::initialize(context);
        if (result != kResultOk) return result;
        parameters.addParameter(u"Gain", u"", 0, 0.5, ParameterInfo::kCanAutomate, kGainId);
        auto* list = new ProgramList(u"Programs", kProgramListId, kRootUnitId);
        list->addProgram(u"Init");
        list->addProgram(u"Bright");
        list->addProgram(u"Dark");
        addProgramList(list);
        // Added after Gain, which makes it parameter index 1. Three programs spread over 0 to 1
        // put Init at 0, Bright at 0.5 and Dark at 1.
        parameters.addParameter(list->getParameter());
        addUnit(new Unit(u"Root", kRootUnitId, kNoParentUnitId, kProgramListId));
        return kResultOk;
    }

    tresult PLUGIN_API setComponentState(IBStream* state) override {
        if (state == nullptr) return kInvalidArgument;
        double value = 0;
        int32 read = 0;
        state->read(&value, sizeof value, &read);
        if (read != sizeof value) return kResultFalse;
        return setParamNormalized(kGainId, value);
    }

    tresult PLUGIN_API getState(IBStream* state) override {
        char tag[4] = {'F', 'X', 'C', 'T'};
        return state != nullptr && state->write(tag, 4, nullptr) == kResultOk ? kResultOk : kResultFalse;
    }
    // Accepts any stream without reading it, so the tag written by getState is not checked on
    // load.
    tresult PLUGIN_API setState(IBStream* state) override { return state != nullptr ? kResultOk : kInvalidArgument; }

    IPlugView* PLUGIN_API createView(FIDString name) override {
        if (name == nullptr || std::strcmp(name, ViewType::kEditor) != 0) return nullptr;
        return new FixtureView;
    }

    tresult PLUGIN_API notify(IMessage* message) override {
        // Ends the ping exchange here, giving the processor kResultOk as the result of its
        // sendMessage.
        if (message != nullptr && std::strcmp(message->getMessageID(), "fixture.pong") == 0) return kResultOk;
        return EditControllerEx1::notify(message);
    }
};

CPluginFactory* buildFactory() {
    auto* factory = new CPluginFactory(PFactoryInfo("Orvane Fixture Maker", "https://fixture.invalid",
                                                    "fixture@invalid", PFactoryInfo::kUnicode));
    // Both classes share one display name, so a host has to tell them apart by category or id.
    PClassInfo2 processor(kProcessorUid.toTUID(), PClassInfo::kManyInstances, kVstAudioEffectClass, "Fixture Synth",
                          kDistributable, PlugType::kInstrumentSynth, "", "1.2.3", kVstVersionString);
    PClassInfo2 controller(kControllerUid.toTUID(), PClassInfo::kManyInstances, kVstComponentControllerClass,
                           "Fixture Synth", 0, "", "", "1.2.3", kVstVersionString);
    factory->registerClass(&processor, &FixtureProcessor::create);
    factory->registerClass(&controller, &FixtureController::create);
    return factory;
}

}  // namespace

extern "C" {

ORVANE_EXPORT IPluginFactory* PLUGIN_API GetPluginFactory() { return sharedPluginFactory(&buildFactory); }

ORVANE_EXPORT bool ModuleEntry(void* handle) { return moduleLifetime().enter(handle, nullptr); }

#if !defined(FIXTURE_OMIT_MODULE_EXIT)
// Building with FIXTURE_OMIT_MODULE_EXIT leaves this symbol out, which gives the host a module it
// must refuse.
ORVANE_EXPORT bool ModuleExit() { return moduleLifetime().exit(nullptr); }
#endif

// Test probes.
ORVANE_EXPORT int fixtureLiveObjects() { return gLiveObjects.load(); }
// The tests find both probes with dlsym by plain name, hence the C linkage; the signature must
// match the cast used there.
ORVANE_EXPORT int fixtureModuleCount() { return moduleLifetime().count(); }

}  // extern "C"
