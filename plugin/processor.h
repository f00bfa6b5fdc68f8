// HalvoProcessor: the audio processor component. Turns host calls into
// kernel-host calls: buses at initialization, kernel set-up on
// setupProcessing and activation, and per block the queueing of parameter
// points and note events followed by one rendering call.
#pragma once

#include <cstdint>
#include <string>

#include "diagnostics/host_facts.h"
#include "diagnostics/identity.h"
#include "diagnostics/lifecycle.h"
#include "diagnostics/transport.h"
#include "plugin/cc_map.h"
#include "banks/staged_bank.h"
#include "plugin/kernel_engine.h"
#include "vst3/helpers/audio_effect.h"

namespace halvo {

// The controller class, built when the bundle loads; the factory registers the
// controller under the same ID and every processor reports it.
extern const Steinberg::FUID kControllerUid;
extern const Steinberg::FUID kProcessorUid;

inline constexpr const char* kHalvoPluginVersion = "0.1.0";

class HalvoProcessor : public Steinberg::Vst::AudioEffect {
public:
    HalvoProcessor();
    ~HalvoProcessor() override;

    static Steinberg::FUnknown* createInstance(void* context);

    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;
    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* stream) override;
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* stream) override;
    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs,
                                                     Steinberg::int32 numIns,
                                                     Steinberg::Vst::SpeakerArrangement* outputs,
                                                     Steinberg::int32 numOuts) override;
    Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 symbolicSampleSize) override;
    Steinberg::uint32 PLUGIN_API getLatencySamples() override;
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    // Audio thread.
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;

    // UI thread: messages, host facts and runtime banks (processor_messages.cpp).
    void sendRuntimeDiagnostics(bool failed);
    void captureHostFacts(HostFacts& facts) const;
    void refreshHostFacts();

    // Hooks without a caller in this product.
    void publishLifecycle(DiagnosticLifecycleKind) {}
    void captureMidiIn() {}
    void captureMidiOut() {}
    void drainInjectedMidi(int) {}
    void captureTransportFact(Steinberg::Vst::ProcessData&) {}
    void drainTransportToController() {}
    void drainSignalFeedsToController() {}
    // Audio thread: hands the kernel host's MIDI-out queue to the host.
    void drainMidiOutputEvents(Steinberg::Vst::IEventList* out);

    // Read access for tests and the messages code.
    const KernelEngine& kernel() const { return engine; }
    KernelEngine& kernel() { return engine; }
    const CcMap& currentCcMap() const { return ccMap; }
    bool hasCcMap() const { return ccMapValid; }
    const std::string& presetId() const { return lastPresetId; }
    const HostFacts& hostFacts() const { return lastHostFacts; }
    bool transportWasReported() const { return transportReported; }

private:
    uint32_t latencySamples() const;
    // Audio thread.
    void queueParameterChanges(Steinberg::Vst::IParameterChanges* changes);
    void queueNoteEvents(Steinberg::Vst::IEventList* events);
    // UI thread: sends `json` bytes under `id` to the connected peer.
    void sendJsonMessage(const char* id, const void* bytes, size_t size);
    // UI thread: answers one "halvo.loadRuntimeBank" request text.
    void handleRuntimeBankRequest(const char* text, size_t size);
    // UI thread: loads the pack at `path` and offers it to the kernel host.
    RuntimeBankOutcome loadRuntimeBankFromPath(const std::string& path, const std::string& source,
                                               const std::string& instrument, std::string& detail);

    std::string runtimeBankSource;
    std::string runtimeBankPath;
    std::string runtimeBankPin;
    std::string runtimeBankInstrument;
    std::string lastPresetId;
    KernelEngine engine;
    CcMap ccMap;
    bool ccMapValid = false;
    HostFacts lastHostFacts;
    DiagnosticTransportRing transportRing;
    uint64_t transportReadSequence = 0;
    TransportFact lastTransport;
    bool transportReported = false;
};

}  // namespace halvo
