/*
 * Adapts the VST3 component interface to the kernel engine, which does the rendering and holds the
 * queued input. The base class stores the bus and processing settings, so it is called before
 * anything that depends on them, except on activation, where the engine must be ready first. In
 * each block parameter points are queued before notes, then one engine call renders them, and the
 * output is scanned for silent channels. Successful configuration changes also refresh the stored
 * host facts.
 */
#include "plugin/processor.h"

#include <cmath>

#include "vst3/events.h"
#include "vst3/param_changes.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace halvo {

// Class IDs. The controller's is built here when the bundle loads so every
// processor can report it from construction on.
const FUID kProcessorUid(0x4F52564Eu, 0x50524F43u, 0x9D51C8E3u, 0xF2170001u);
const FUID kControllerUid(0x4F52564Eu, 0x4354524Cu, 0x9D51C8E3u, 0xF2170002u);

HalvoProcessor::HalvoProcessor() : ccMap(defaultCcMap()), lastHostFacts(defaultHostFacts()) {
    setControllerClass(kControllerUid);
}

HalvoProcessor::~HalvoProcessor() = default;

// The cast picks one of the several FUnknown bases the class inherits; a direct conversion would
// be ambiguous. The caller takes over the new object.
FUnknown* HalvoProcessor::createInstance(void* /*context*/) {
    return static_cast<IAudioProcessor*>(new HalvoProcessor());
}

// The event bus counts come from the engine, so bus indices in note events line up with its
// routes. No audio input is declared.
tresult PLUGIN_API HalvoProcessor::initialize(FUnknown* context) {
    const tresult result = AudioEffect::initialize(context);
    if (result != kResultOk) return result;
    addAudioOutput(u"Stereo Out", SpeakerArr::kStereo, kMain, BusInfo::kDefaultActive);
    for (int32 i = 0; i < KernelEngine::eventInputCount(); ++i) {
        addEventInput(u"Event In", 1, kMain, BusInfo::kDefaultActive);
    }
    for (int32 i = 0; i < KernelEngine::eventOutputCount(); ++i) {
        addEventOutput(u"Event Out", 1, kMain, BusInfo::kDefaultActive);
    }
    return kResultOk;
}

tresult PLUGIN_API HalvoProcessor::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                      SpeakerArrangement* outputs, int32 numOuts) {
    // Accepts exactly one stereo output and no inputs. The count and null tests must precede the
    // read of the first element.
    if (numIns != 0 || numOuts != 1 || outputs == nullptr || outputs[0] != SpeakerArr::kStereo) return kResultFalse;
    const tresult result = AudioEffect::setBusArrangements(inputs, numIns, outputs, numOuts);
    if (result != kResultOk) return result;
    refreshHostFacts();
    return kResultOk;
}

tresult PLUGIN_API HalvoProcessor::canProcessSampleSize(int32 symbolicSampleSize) {
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

uint32 PLUGIN_API HalvoProcessor::getLatencySamples() { return latencySamples(); }

uint32 HalvoProcessor::latencySamples() const {
    // Only the sample-rate adapter delays the output: 16 host frames of
    // look-ahead plus 20 kernel frames, rounded up.
    if (!engine.isRateConverted() || engine.rate() == kKernelRate) return 0;
    // Adding 0.999999 before truncation rounds up while leaving whole results alone. At 44100 Hz,
    // 18.375 + 16 = 34.375 reports 35; at 96000 Hz, 40 + 16 reports 56.
    const double latency = engine.rate() * 20.0 / 48000.0 + 16.0 + 0.999999;
    // Written as a negation so that a NaN is caught too. This and the next test keep the cast
    // within range, since converting an unrepresentable double is undefined.
    if (!(latency >= 0.0)) return 0;
    if (latency >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32>(latency);
}

tresult PLUGIN_API HalvoProcessor::setupProcessing(ProcessSetup& setup) {
    const tresult result = AudioEffect::setupProcessing(setup);
    if (result != kResultOk) return result;
    // The base call above has already recorded the setup, which activation reads again later.
    if (!engine.setup(setup.sampleRate, setup.maxSamplesPerBlock)) {
        sendRuntimeDiagnostics(true);
        return kResultFalse;
    }
    refreshHostFacts();
    return kResultOk;
}

tresult PLUGIN_API HalvoProcessor::setActive(TBool state) {
    // The engine is prepared before the base class is told, so a failed set-up never marks the
    // component active. Deactivation skips this step.
    if (state && !engine.setup(processSetup.sampleRate, processSetup.maxSamplesPerBlock)) {
        sendRuntimeDiagnostics(true);
        return kResultFalse;
    }
    const tresult result = AudioEffect::setActive(state);
    if (result != kResultOk) return result;
    refreshHostFacts();
    if (state) transportReadSequence = 0;
    transportReported = false;
    return kResultOk;
}

// Hands over each point with its sample offset, one queue after another, so points of different
// parameters are not merged into time order here. IDs outside the table are dropped.
void HalvoProcessor::queueParameterChanges(IParameterChanges* changes) {
    if (changes == nullptr) return;
    const int32 queues = changes->getParameterCount();
    for (int32 q = 0; q < queues; ++q) {
        IParamValueQueue* queue = changes->getParameterData(q);
        if (queue == nullptr) continue;
        const ParamID id = queue->getParameterId();
        const int32 points = queue->getPointCount();
        for (int32 p = 0; p < points; ++p) {
            int32 offset = 0;
            ParamValue value = 0.0;
            if (queue->getPoint(p, offset, value) != kResultOk) continue;
            if (id < HALVO_PARAM_COUNT) engine.pushParamNormalized(id, value, offset);
        }
    }
}

void HalvoProcessor::queueNoteEvents(IEventList* events) {
    if (events == nullptr) return;
    const int32 count = events->getEventCount();
    for (int32 i = 0; i < count; ++i) {
        Event e{};
        if (events->getEvent(i, e) != kResultOk) continue;
        const uint32 route = engine.eventRouteForInput(e.busIndex < 0 ? 0 : e.busIndex);
        if (e.type == Event::kNoteOffEvent) {
            engine.pushNoteOff(e.noteOff.pitch, e.sampleOffset, route, static_cast<uint32>(e.noteOff.channel));
        } else if (e.type == Event::kNoteOnEvent) {
            // A note-on with zero velocity is a release by MIDI convention.
            if (e.noteOn.velocity > 0.0f) {
                engine.pushNoteOn(e.noteOn.pitch, static_cast<double>(e.noteOn.velocity), e.sampleOffset, route,
                                  static_cast<uint32>(e.noteOn.channel));
            } else {
                engine.pushNoteOff(e.noteOn.pitch, e.sampleOffset, route, static_cast<uint32>(e.noteOn.channel));
            }
        }
    }
}

tresult PLUGIN_API HalvoProcessor::process(ProcessData& data) {
    if (data.symbolicSampleSize != kSample32) return kResultFalse;
    queueParameterChanges(data.inputParameterChanges);
    queueNoteEvents(data.inputEvents);

    // A host may call with no samples just to deliver parameter changes. Only those points are
    // queued a second time; note events are not.
    if (data.numSamples <= 0) {
        engine.processBlock(nullptr, 0, nullptr, 0, 0);
        // The same points wait for the next rendered block.
        queueParameterChanges(data.inputParameterChanges);
        return kResultOk;
    }
    if (data.numOutputs < 1 || data.outputs == nullptr || data.outputs[0].channelBuffers32 == nullptr ||
        data.outputs[0].numChannels < 1) {
        return kResultFalse;
    }
    const float* const* inputs = nullptr;
    int32 numInputs = 0;
    if (data.numInputs >= 1 && data.inputs != nullptr) {
        inputs = data.inputs[0].channelBuffers32;
        numInputs = inputs != nullptr ? data.inputs[0].numChannels : 0;
    }
    AudioBusBuffers& out = data.outputs[0];
    engine.processBlock(inputs, numInputs, out.channelBuffers32, out.numChannels, data.numSamples);

    out.silenceFlags = 0;
    // Each channel owns one bit, so a stereo block with only the left silent gives 1 and a fully
    // silent one gives 3. The cap keeps the shift below the 64-bit width.
    const int32 flagged = out.numChannels < 63 ? out.numChannels : 63;
    for (int32 c = 0; c < flagged; ++c) {
        const float* ch = out.channelBuffers32[c];
        // A channel without a buffer keeps this value and is flagged silent.
        bool silent = true;
        if (ch != nullptr) {
            for (int32 i = 0; i < data.numSamples; ++i) {
                if (ch[i] != 0.0f) {
                    silent = false;
                    break;
                }
            }
        }
        if (silent) out.silenceFlags |= uint64{1} << c;
    }
    return engine.blockFailed() ? kResultFalse : kResultOk;
}

// Translates raw MIDI bytes to host events in queue order. The queue is only read, not emptied,
// here.
void HalvoProcessor::drainMidiOutputEvents(IEventList* out) {
    if (out == nullptr) return;
    for (int i = 0; i < engine.midiOutCount(); ++i) {
        const KernelMidiOut& m = engine.midiOut(i);
        Event e{};
        e.busIndex = m.bus;
        e.sampleOffset = m.sampleOffset;
        e.flags = Event::kIsLive;
        // The high nibble is the message type and the low one the channel: 0x93 is a note-on for
        // channel 3, counted from 0.
        const uint8 kind = m.status & 0xF0;
        const int16 channel = static_cast<int16>(m.status & 0x0F);
        if (kind == 0xB0) {
            e.type = Event::kLegacyMIDICCOutEvent;
            e.midiCCOut.controlNumber = m.data1;
            e.midiCCOut.channel = static_cast<int8>(channel);
            e.midiCCOut.value = static_cast<int8>(m.data2);
            e.midiCCOut.value2 = 0;
        } else if (kind == 0x90 && m.data2 > 0) {
            e.type = Event::kNoteOnEvent;
            e.noteOn.channel = channel;
            e.noteOn.pitch = m.data1;
            e.noteOn.tuning = 0.0f;
            e.noteOn.velocity = static_cast<float>(m.data2) / 127.0f;
            e.noteOn.length = 0;
            e.noteOn.noteId = -1;
        } else if (kind == 0x90 || kind == 0x80) {
            e.type = Event::kNoteOffEvent;
            e.noteOff.channel = channel;
            e.noteOff.pitch = m.data1;
            e.noteOff.velocity = kind == 0x80 ? static_cast<float>(m.data2) / 127.0f : 0.0f;
            e.noteOff.noteId = -1;
            e.noteOff.tuning = 0.0f;
        } else {
            continue;
        }
        // The first refusal ends the loop, so later messages are not offered to this list.
        if (out->addEvent(e) != kResultOk) return;
    }
}

}  // namespace halvo
