/*
 * Supplies default processor behaviour on top of Component's bus lists. Subclasses add buses
 * through the wrappers here, and the host then queries or rearranges those same buses. Processing
 * settings arrive through setupProcessing and stay in processSetup for the subclass to read. The
 * default process does no audio work, so a useful processor overrides it.
 */
#include "vst3/helpers/audio_effect.h"

namespace Steinberg {
namespace Vst {

// These values stand until setupProcessing replaces them.
AudioEffect::AudioEffect() {
    processSetup.processMode = kRealtime;
    processSetup.symbolicSampleSize = kSample32;
    processSetup.maxSamplesPerBlock = 1024;
    processSetup.sampleRate = 44100.0;
}

// The returned pointer is borrowed: the bus list owns the bus, and removing the buses, as
// terminate does, drops the list's reference.
AudioBus* AudioEffect::addAudioInput(const TChar* name, SpeakerArrangement arr, BusType busType, int32 flags) {
    return addAudioBus(kInput, name, arr, busType, flags);
}

AudioBus* AudioEffect::addAudioOutput(const TChar* name, SpeakerArrangement arr, BusType busType, int32 flags) {
    return addAudioBus(kOutput, name, arr, busType, flags);
}

EventBus* AudioEffect::addEventInput(const TChar* name, int32 channels, BusType busType, int32 flags) {
    return addEventBus(kInput, name, channels, busType, flags);
}

EventBus* AudioEffect::addEventOutput(const TChar* name, int32 channels, BusType busType, int32 flags) {
    return addEventBus(kOutput, name, channels, busType, flags);
}

// The downcast relies on the audio lists holding only AudioBus objects, as addAudioBus ensures. A
// bad index gives null, which the cast preserves.
AudioBus* AudioEffect::getAudioInput(int32 index) { return static_cast<AudioBus*>(audioInputs.at(index)); }
AudioBus* AudioEffect::getAudioOutput(int32 index) { return static_cast<AudioBus*>(audioOutputs.at(index)); }
EventBus* AudioEffect::getEventInput(int32 index) { return static_cast<EventBus*>(eventInputs.at(index)); }
EventBus* AudioEffect::getEventOutput(int32 index) { return static_cast<EventBus*>(eventOutputs.at(index)); }

tresult PLUGIN_API AudioEffect::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                   SpeakerArrangement* outputs, int32 numOuts) {
    if (numIns < 0 || numOuts < 0) return kInvalidArgument;
    // Fewer arrangements than buses is accepted: with two inputs and numIns of 1, only the first
    // changes.
    if (numIns > audioInputs.size() || numOuts > audioOutputs.size()) return kResultFalse;
    // A null array is allowed when its count is 0. All checks come before the loops, so a rejected
    // call alters no bus.
    if ((numIns > 0 && inputs == nullptr) || (numOuts > 0 && outputs == nullptr)) return kInvalidArgument;
    for (int32 i = 0; i < numIns; ++i) getAudioInput(i)->setArrangement(inputs[i]);
    for (int32 i = 0; i < numOuts; ++i) getAudioOutput(i)->setArrangement(outputs[i]);
    return kResultTrue;
}

tresult PLUGIN_API AudioEffect::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) {
    BusList* list = getBusList(kAudio, dir);
    // Asking for the kAudio list makes this cast valid; an unknown direction or index ends as null
    // and leaves arr untouched.
    auto* bus = list != nullptr ? static_cast<AudioBus*>(list->at(index)) : nullptr;
    if (bus == nullptr) return kInvalidArgument;
    arr = bus->getArrangement();
    return kResultTrue;
}

// Accepts 32-bit samples only. setupProcessing consults this method, so a subclass that overrides
// it also changes which setups are accepted.
tresult PLUGIN_API AudioEffect::canProcessSampleSize(int32 symbolicSampleSize) {
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

uint32 PLUGIN_API AudioEffect::getLatencySamples() { return 0; }

tresult PLUGIN_API AudioEffect::setupProcessing(ProcessSetup& setup) {
    // Everything but the sample size is adopted before the size is checked.
    processSetup.maxSamplesPerBlock = setup.maxSamplesPerBlock;
    processSetup.processMode = setup.processMode;
    processSetup.sampleRate = setup.sampleRate;
    if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue) return kResultFalse;
    // Reached only for a supported size, so a refused setup keeps the previous one.
    processSetup.symbolicSampleSize = setup.symbolicSampleSize;
    return kResultOk;
}

tresult PLUGIN_API AudioEffect::setProcessing(TBool) { return kNotImplemented; }

tresult PLUGIN_API AudioEffect::process(ProcessData&) { return kNotImplemented; }

uint32 PLUGIN_API AudioEffect::getTailSamples() { return kNoTail; }

uint32 PLUGIN_API AudioEffect::getProcessContextRequirements() { return processContextRequirements; }

// The processor interfaces are tried first, then Component's chain. Any interface added to the
// class needs its own test here to be found.
tresult PLUGIN_API AudioEffect::queryInterface(const TUID iid, void** obj) {
    if (queryAs<IAudioProcessor>(this, iid, obj) || queryAs<IProcessContextRequirements>(this, iid, obj)) {
        return kResultOk;
    }
    return Component::queryInterface(iid, obj);
}

}  // namespace Vst
}  // namespace Steinberg
