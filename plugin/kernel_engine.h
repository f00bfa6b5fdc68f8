// KernelEngine: the kernel host. Owns one instance of the compiled instrument
// program, keeps the 25 parameter values and a queue of timed events, and
// renders each host block in chunks of at most 128 frames, delivering every
// event at its frame. Embedded by value in HalvoProcessor.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "plugin/params.h"
#include "plugin/program_interface.h"
#include "plugin/runtime_diagnostics.h"

namespace halvo {

struct StagedBank;
struct SamplerPadOverrides;
struct StateChunk;
enum class RuntimeBankOutcome : uint8_t;

// One queued event.
struct KernelEvent {
    uint32_t kind;         // kKernelEvent*
    int32_t sampleOffset;  // frame within the host block
    uint32_t index;        // parameter ID or controller number, else 0
    double value;          // plain value, velocity or controller value; 0 for note off
    int32_t pitch;         // notes only
    int32_t route;         // route of the input bus; 0 for parameters
    uint32_t channel;      // MIDI channel 0..15; 0 for parameters
    uint64_t hostFrame;    // rate-converted path only
    bool stamped;          // rate-converted path only
};

enum : uint32_t {
    kKernelEventParameter = 0,
    kKernelEventNoteOn = 1,
    kKernelEventNoteOff = 2,
    kKernelEventController = 3,
};

// One MIDI message the kernel host would send to the host.
struct KernelMidiOut {
    int32_t sampleOffset;
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
    uint8_t bus;
};

enum class BankRecallOutcome : int { None = 0, Missing = 2, HashMismatch = 3 };

inline constexpr int kKernelEventCapacity = 2048;
inline constexpr int kKernelMidiOutCapacity = 2048;
inline constexpr int kKernelChunkFrames = 128;
inline constexpr int kKernelMaxBlockFrames = 16384;
inline constexpr uint64_t kKernelMaxFifoCapacity = 1048576;
inline constexpr double kKernelRate = 48000.0;
// Host formats the kernel host accepts (tools state them from here): rates up
// to this, and, per maximum block, no rate so low that one block converted to
// the kernel rate (plus the 64-frame interpolation windows) overflows the
// largest FIFO.
inline constexpr double kKernelMaxHostRate = 4000000.0;
// The instrument program takes at most this many events (notes and parameter
// changes) in one chunk; the kernel host records the rest as rejected.
inline constexpr int kKernelProgramEventsPerChunk = 64;
inline constexpr double kernelMinHostRate(int maxBlock) {
    return maxBlock * kKernelRate / static_cast<double>(kKernelMaxFifoCapacity - 64);
}
inline constexpr size_t kEventHistoryRecordBytes = 13;
inline constexpr size_t kEventHistoryReservedRecords = 4096;
inline constexpr uint32_t kVelocityRandomSeed = 0x6D2B79F5u;

class KernelEngine {
public:
    // UI thread.
    KernelEngine();
    ~KernelEngine();
    KernelEngine(const KernelEngine&) = delete;
    KernelEngine& operator=(const KernelEngine&) = delete;

    // UI thread: validates the format, (re)creates the program instance.
    bool setup(double sampleRate, int maxBlockFrames);

    // Audio thread: renders one host block.
    void processBlock(const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                      int frames);
    void processBlock(const float* const* inputs, int numInputs, const float* const* inputs2, int numInputs2,
                      float* const* outputs, int numOutputs, int frames);

    // Audio thread: queue pushes; false when refused (the event is lost).
    bool pushParamNormalized(uint32_t id, double normalized, int32_t sampleOffset);
    bool pushNoteOn(int32_t pitch, double velocity, int32_t sampleOffset, uint32_t route, uint32_t channel);
    bool pushNoteOff(int32_t pitch, int32_t sampleOffset, uint32_t route, uint32_t channel);
    bool pushController(uint32_t controller, uint32_t value, int32_t sampleOffset, uint32_t route,
                        uint32_t channel);
    uint32_t eventRouteForInput(int32_t busIndex) const;
    static int32_t eventInputCount() { return 1; }
    static int32_t eventOutputCount() { return 0; }

    // UI thread: current plain values.
    void setParamValue(uint32_t id, double plain);
    double paramValue(uint32_t id) const;
    double paramNormalized(uint32_t id) const;

    // Audio thread: sends one parameter value to the program.
    bool pushProductParameter(uint32_t index, uint32_t frame, double value, const char* source);
    void publishDirtyProductParameters(const bool* skip);
    void resetProductParameterShadow();
    void sortEventsInPlace();
    void clearOutputs(float* const* outputs, int numOutputs, int frames);

    // Audio thread: zeroes the sample-rate adapter's fills and positions and
    // clears its failure (set-up does the same).
    void resetRateAdapterState();

    uint32_t instanceToken() const { return programHandle; }
    bool hasKernel() const { return true; }
    bool kernelTrapped() const;

    // Diagnostics. recordDiagnostic, drain and the bank records: UI thread;
    // recordRealtimeDiagnostic: audio thread.
    void recordDiagnostic(uint32_t code, uint8_t severity, uint8_t phase, const char* message,
                          const char* detail);
    void recordRealtimeDiagnostic(uint32_t code, uint8_t severity, uint8_t phase);
    void drainRuntimeDiagnostics();
    void recordBankRecallFailure(BankRecallOutcome outcome, const char* bankId);
    void recordRuntimeBankFailure(RuntimeBankOutcome outcome, const char* detailText, const char* source);
    const halvo_runtime_diagnostic_ring& diagnosticsRing() const { return diagnostics; }
    bool realtimeDiagnosticsPending() const { return realtimeDiagnostics.hasPending(); }

    // Pad overrides, banks and velocity hooks. UI thread unless noted.
    bool publishSamplerPadOverrides(const SamplerPadOverrides& set);
    std::shared_ptr<const SamplerPadOverrides> publishedPadOverrides() const { return padOverrides; }
    uint32_t padOverridesGenerationValue() const {
        return padOverridesGeneration.load(std::memory_order_acquire);
    }
    size_t retiredPadOverrideCount() const { return retiredPadOverrides.size(); }
    void refreshSamplerPadVelocitySensitivity(const SamplerPadOverrides* set, const StagedBank* bank,
                                              uint32_t unused);
    // Audio thread (from pushNoteOn).
    double resolveSamplerVelocity(int pitch, double velocity);
    bool publishRuntimeBank(std::shared_ptr<const StagedBank> bank);
    std::shared_ptr<const StagedBank> heldRuntimeBank() const { return publishedBank; }
    int recallSampleBank(const StateChunk& state);
    bool requestSampleBankIndex(uint32_t index);
    void unloadSampleBankContent() {}
    void resolveSustainEvents() {}
    void setVariation(int v);
    int variation() const { return variation_; }

    // Code kept for a sampler instrument; nothing in this product calls it.
    void resetParams();
    void flushParameterEvents();
    void appendEventsToHistory(int frames);
    void renderInstrumentBlock(float* const* outputs, int numOutputs, int frames);
    static void renderChannel(const float* from, float* to, int frames);

    // MIDI-out queue, read by the processor's drainMidiOutputEvents.
    int midiOutCount() const { return midiOutCount_; }
    const KernelMidiOut& midiOut(int i) const { return midiOut_[i]; }

    // State read by the processor and by tests.
    double rate() const { return hostRate; }
    int maxBlock() const { return maxBlockFrames; }
    bool isReady() const { return ready; }
    bool blockFailed() const { return lastBlockFailed; }
    bool silent() const { return outputSilent; }
    bool adapterFailed() const { return rateAdapterFailed; }
    bool isRateConverted() const { return rateConverted; }
    uint64_t numerator() const { return rateNumerator; }
    uint64_t denominator() const { return rateDenominator; }
    uint64_t fifoCapacityFrames() const { return fifoCapacity; }
    // Sample-rate adapter positions since set-up.
    uint64_t kernelFramesRendered() const { return kernelRendered; }
    uint64_t hostFramesReceived() const { return hostInputFrames; }
    uint64_t hostFramesProduced() const { return hostOutputFrames; }
    int queuedEventCount() const { return eventCount; }
    const KernelEvent& queuedEvent(int i) const { return events[i]; }
    const std::vector<uint8_t>& eventHistory() const { return eventHistory_; }
    const float* padVelocitySensitivityTable() const { return padVelocitySensitivity; }

private:
    bool queueEvent(const KernelEvent& e);
    void failBlock(float* const* outputs, int numOutputs, int frames, uint32_t code, uint8_t severity);
    // Stable insertion sort of the queue by `key(event)`: events with equal
    // keys keep their push order. No allocation.
    template <class Key>
    void sortEventsBy(Key key) {
        for (int i = 1; i < eventCount; ++i) {
            const KernelEvent e = events[i];
            int j = i;
            while (j > 0 && key(events[j - 1]) > key(e)) {
                events[j] = events[j - 1];
                --j;
            }
            events[j] = e;
        }
    }
    void renderDirect(float* const* outputs, int numOutputs, int frames);
    static bool channelsSilent(float* const* outputs, int numOutputs, int frames);
    void failSetup();
    void emptyQueues();
    // Sample-rate adapter (kernel_rate_adapter.cpp).
    void buildRateAdapter();
    bool processHandleV2RateConverted(const float* const* inputs, int numInputs, float* const* outputs,
                                      int numOutputs, int frames);
    void trimRateAdapterInput();
    void trimRateAdapterOutput();
    uint64_t kernelFrameOf(const KernelEvent& e) const;
    // Tests set up adapter states no host can reach (a full FIFO, a
    // zero-sum table) through this.
    friend struct KernelEngineTestProbe;

    double hostRate = kKernelRate;
    int32_t maxBlockFrames = 0;
    bool ready = false;
    bool lastBlockFailed = false;
    bool outputSilent = false;
    bool rateAdapterFailed = false;
    bool rateConverted = false;
    halvo_runtime_diagnostic_ring diagnostics;
    RealtimeDiagnosticQueue realtimeDiagnostics;
    // Sample-rate adapter: FIFOs of two channels (channel 0 in the first
    // half, channel 1 in the second), the two tap tables with the sum of each
    // phase, and absolute frame positions. Sized at set-up, never on the
    // audio thread.
    std::vector<float> inputFifo;
    std::vector<float> outputFifo;
    std::vector<float> kernelInput;
    std::vector<float> hostToKernelTaps;
    std::vector<float> kernelToHostTaps;
    std::vector<double> hostToKernelSums;
    std::vector<double> kernelToHostSums;
    uint64_t fifoCapacity = 0;  // frames per channel of each FIFO
    uint64_t inputFill = 0;
    uint64_t outputFill = 0;
    uint64_t kernelNext = 0;
    uint64_t inputBase = 0;
    uint64_t outputBase = 0;
    uint64_t hostOutputFrames = 0;
    uint64_t hostInputFrames = 0;
    uint64_t kernelRendered = 0;
    uint64_t inputLoudEnd = 0;  // one past the last non-zero host input frame held
    uint64_t rateNumerator = 48000;
    uint64_t rateDenominator = 1;
    KernelEvent events[kKernelEventCapacity] = {};
    int32_t eventCount = 0;
    KernelMidiOut midiOut_[kKernelMidiOutCapacity] = {};
    int32_t midiOutCount_ = 0;
    double paramValues[HALVO_PARAM_COUNT];
    std::atomic<bool> paramsDirty{true};
    int32_t variation_ = 16;
    std::vector<uint8_t> eventHistory_;
    uint32_t eventHistoryFrame = 0;
    ProgramHandle programHandle = 0;
    double pushedShadow[HALVO_PARAM_COUNT];
    float* inputData = nullptr;
    float* outputData = nullptr;
    uint64_t inputCount = 0;
    uint64_t outputCount = 0;
    std::shared_ptr<const StagedBank> publishedBank;
    std::shared_ptr<const StagedBank> secondaryBank;
    std::atomic<const SamplerPadOverrides*> padOverridesCurrent{nullptr};
    std::atomic<const SamplerPadOverrides*> padOverridesAcknowledged{nullptr};
    std::atomic<uint32_t> padOverridesGeneration{0};
    std::shared_ptr<const SamplerPadOverrides> padOverrides;
    std::vector<std::shared_ptr<const SamplerPadOverrides>> retiredPadOverrides;
    int32_t velocityModeIndex = -1;
    int32_t velocityFixedIndex = -1;
    int32_t velocityVariationIndex = -1;
    float padVelocitySensitivity[128];
    std::atomic<uint32_t> velocityRandomState{kVelocityRandomSeed};
};

}  // namespace halvo
