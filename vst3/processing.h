// Processor-side interfaces: the component, the audio processor and the
// records exchanged while processing.
#pragma once

#include "vst3/factory.h"
#include "vst3/stream.h"

namespace Steinberg {
namespace Vst {

using TChar = char16;
using String128 = TChar[128];
using CString = const char8*;
using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using UnitID = int32;
using ProgramListID = int32;
using ParamID = uint32;
using ParamValue = double;
using SampleRate = double;
using Sample32 = float;
using Sample64 = double;
using TSamples = int64;
using TQuarterNotes = double;
using SpeakerArrangement = uint64;
using Speaker = uint64;
using CtrlNumber = int16;
using KnobMode = int32;
using NoteExpressionTypeID = uint32;
using NoteExpressionValue = double;
using KeyswitchTypeID = uint32;

// The aliases appear in structures and calls shared with the host, so their widths are pinned
// here.
static_assert(sizeof(String128) == 256 && sizeof(ParamID) == 4 && sizeof(ParamValue) == 8);
static_assert(sizeof(TSamples) == 8 && sizeof(SpeakerArrangement) == 8 && sizeof(CtrlNumber) == 2);
static_assert(sizeof(MediaType) == 4 && sizeof(UnitID) == 4 && sizeof(NoteExpressionTypeID) == 4);

// Class categories, class flags and the interface version the classes report.
constexpr const char8* kVstAudioEffectClass = "Audio Module Class";
constexpr const char8* kVstComponentControllerClass = "Component Controller Class";
// Repeats the three numbers below as text; change them together.
constexpr const char8* kVstVersionString = "VST 3.8.1";
constexpr int32 kVstVersionMajor = 3;
constexpr int32 kVstVersionMinor = 8;
constexpr int32 kVstVersionSub = 1;

enum ComponentFlags : uint32 {
    kDistributable = 1 << 0,
    kSimpleModeSupported = 1 << 1,
};

namespace PlugType {
constexpr const char8* kInstrument = "Instrument";
// The bar separates subcategories inside one string.
constexpr const char8* kInstrumentSynth = "Instrument|Synth";
constexpr const char8* kInstrumentSampler = "Instrument|Sampler";
constexpr const char8* kInstrumentSynthSampler = "Instrument|Synth|Sampler";
constexpr const char8* kFx = "Fx";
constexpr const char8* kStereo = "Stereo";
constexpr const char8* kMono = "Mono";
}  // namespace PlugType

// kNumMediaTypes is a count for sizing and looping, not a media type.
enum MediaTypes : int32 { kAudio = 0, kEvent = 1, kNumMediaTypes = 2 };
enum BusDirections : int32 { kInput = 0, kOutput = 1 };
enum BusTypes : int32 { kMain = 0, kAux = 1 };
enum IoModes : int32 { kSimple = 0, kAdvanced = 1, kOfflineProcessing = 2 };
enum SymbolicSampleSizes : int32 { kSample32 = 0, kSample64 = 1 };
enum ProcessModes : int32 { kRealtime = 0, kPrefetch = 1, kOffline = 2 };

// Special results for getTailSamples; other values are a length in samples.
constexpr uint32 kNoTail = 0;
constexpr uint32 kInfiniteTail = 0xFFFFFFFFu;

constexpr Speaker kSpeakerL = 1ull << 0;
constexpr Speaker kSpeakerR = 1ull << 1;
constexpr Speaker kSpeakerC = 1ull << 2;
constexpr Speaker kSpeakerLfe = 1ull << 3;
constexpr Speaker kSpeakerLs = 1ull << 4;
constexpr Speaker kSpeakerRs = 1ull << 5;
// Mono has a bit of its own, so a mono arrangement is 0x80000 and is not the same as left alone,
// 0x1.
constexpr Speaker kSpeakerM = 1ull << 19;

namespace SpeakerArr {
constexpr SpeakerArrangement kEmpty = 0;
constexpr SpeakerArrangement kMono = kSpeakerM;
constexpr SpeakerArrangement kStereo = kSpeakerL | kSpeakerR;
constexpr SpeakerArrangement k51 = kSpeakerL | kSpeakerR | kSpeakerC | kSpeakerLfe | kSpeakerLs | kSpeakerRs;

// One channel per set bit.
constexpr int32 getChannelCount(SpeakerArrangement arr) {
    int32 count = 0;
    while (arr != 0) {
        // Clears the lowest set bit, so the loop runs once per speaker: stereo goes 0x3, 0x2, 0
        // and returns 2. An empty arrangement returns 0.
        arr &= arr - 1;
        ++count;
    }
    return count;
}
}  // namespace SpeakerArr

// Guards the bit positions, which are part of the values exchanged with the host.
static_assert(SpeakerArr::kMono == 0x80000 && SpeakerArr::kStereo == 0x3 && SpeakerArr::k51 == 0x3F);

// Describes one bus. The media type and direction here are the same pair that selects the bus in
// getBusInfo.
struct BusInfo {
    enum BusFlags : uint32 { kDefaultActive = 1 << 0, kIsControlVoltage = 1 << 1 };

    MediaType mediaType;
    BusDirection direction;
    int32 channelCount;
    String128 name;
    BusType busType;
    uint32 flags;
};

struct RoutingInfo {
    MediaType mediaType;
    int32 busIndex;
    int32 channel;
};

// Passed to setupProcessing ahead of processing. Three integers end at byte 12, so four bytes of
// padding precede the double.
struct ProcessSetup {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 maxSamplesPerBlock;
    SampleRate sampleRate;
};

struct AudioBusBuffers {
    int32 numChannels;
    // One bit per channel, with bit 0 for the first: 0x3 marks both channels of a stereo bus as
    // silent.
    uint64 silenceFlags;
    // Both pointers occupy the same storage. Which one to read follows from symbolicSampleSize:
    // kSample32 selects the first and kSample64 the second.
    union {
        Sample32** channelBuffers32;
        Sample64** channelBuffers64;
    };
};

// The rate is a whole number, so fractional rates need a flag: 30 with kPullDownRate stands for
// 29.97 frames per second.
struct FrameRate {
    enum FrameRateFlags : uint32 { kPullDownRate = 1 << 0, kDropRate = 1 << 1 };
    uint32 framesPerSecond;
    uint32 flags;
};

struct Chord {
    // The low twelve bits stand for the semitones of an octave. 0xF000 is too large for an int16,
    // hence the cast, which makes it -4096.
    enum Masks : int16 { kChordMask = 0x0FFF, kReservedMask = static_cast<int16>(0xF000) };
    uint8 keyNote;
    uint8 rootNote;
    int16 chordMask;
};

struct ProcessContext {
    // Transport states and validity bits share one word. The positions have gaps, so they cannot
    // be derived by counting.
    enum StatesAndFlags : uint32 {
        kPlaying = 1 << 1,
        kCycleActive = 1 << 2,
        kRecording = 1 << 3,
        kSystemTimeValid = 1 << 8,
        kProjectTimeMusicValid = 1 << 9,
        kTempoValid = 1 << 10,
        kBarPositionValid = 1 << 11,
        kCycleValid = 1 << 12,
        kTimeSigValid = 1 << 13,
        kSmpteValid = 1 << 14,
        kClockValid = 1 << 15,
        kContTimeValid = 1 << 17,
        kChordValid = 1 << 18,
    };

    // Test the matching validity bit before reading an optional field below. sampleRate and
    // projectTimeSamples have no such bit.
    uint32 state;
    double sampleRate;
    TSamples projectTimeSamples;
    int64 systemTime;
    TSamples continousTimeSamples;
    TQuarterNotes projectTimeMusic;
    TQuarterNotes barPositionMusic;
    // Start and end are both covered by the single bit kCycleValid.
    TQuarterNotes cycleStartMusic;
    TQuarterNotes cycleEndMusic;
    double tempo;
    int32 timeSigNumerator;
    int32 timeSigDenominator;
    Chord chord;
    int32 smpteOffsetSubframes;
    FrameRate frameRate;
    int32 samplesToNextClock;
};

// Forward declarations are enough, since ProcessData holds only pointers to these.
class IParameterChanges;
class IEventList;

// Everything for one process call. numInputs and numOutputs count the entries of the two bus
// arrays, while numSamples is the length of each channel.
struct ProcessData {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 numSamples;
    int32 numInputs;
    int32 numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    // VST3 lets the host leave this null, so test it before reading.
    ProcessContext* processContext;
};

// Buses are addressed by media type, direction and index, where the index stays below what
// getBusCount returns for the same type and direction.
class IComponent : public IPluginBase {
public:
    virtual tresult PLUGIN_API getControllerClassId(TUID classId) = 0;
    virtual tresult PLUGIN_API setIoMode(IoMode mode) = 0;
    virtual int32 PLUGIN_API getBusCount(MediaType type, BusDirection dir) = 0;
    virtual tresult PLUGIN_API getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) = 0;
    virtual tresult PLUGIN_API getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
    virtual tresult PLUGIN_API activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
    virtual tresult PLUGIN_API setActive(TBool state) = 0;
    // Reads the stream that getState wrote, so the two must agree on the format.
    virtual tresult PLUGIN_API setState(IBStream* state) = 0;
    virtual tresult PLUGIN_API getState(IBStream* state) = 0;

    ORVANE_DECLARE_IID(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802)
};

// VST3 expects setupProcessing while the component is inactive, then setActive(true) on the
// component, then setProcessing(true) before the process calls.
class IAudioProcessor : public FUnknown {
public:
    virtual tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                  SpeakerArrangement* outputs, int32 numOuts) = 0;
    virtual tresult PLUGIN_API getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) = 0;
    // Takes a SymbolicSampleSizes value, asked before that size is chosen in ProcessSetup.
    virtual tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) = 0;
    virtual uint32 PLUGIN_API getLatencySamples() = 0;
    virtual tresult PLUGIN_API setupProcessing(ProcessSetup& setup) = 0;
    virtual tresult PLUGIN_API setProcessing(TBool state) = 0;
    // Normally runs on the audio thread, so implementations should avoid locks, allocation and
    // other blocking work.
    virtual tresult PLUGIN_API process(ProcessData& data) = 0;
    virtual uint32 PLUGIN_API getTailSamples() = 0;

    ORVANE_DECLARE_IID(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D)
};

class IProcessContextRequirements : public FUnknown {
public:
    // Numbered independently of ProcessContext's bits: kNeedTempo is 1 << 6 but kTempoValid is 1
    // << 10, so the two sets cannot be exchanged.
    enum Flags : uint32 {
        kNeedSystemTime = 1 << 0,
        kNeedContinousTimeSamples = 1 << 1,
        kNeedProjectTimeMusic = 1 << 2,
        kNeedBarPositionMusic = 1 << 3,
        kNeedCycleMusic = 1 << 4,
        kNeedSamplesToNextClock = 1 << 5,
        kNeedTempo = 1 << 6,
        kNeedTimeSignature = 1 << 7,
        kNeedChord = 1 << 8,
        kNeedFrameRate = 1 << 9,
        kNeedTransportState = 1 << 10,
    };
    virtual uint32 PLUGIN_API getProcessContextRequirements() = 0;

    ORVANE_DECLARE_IID(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0)
};

// Latency is reported separately for each bus and direction.
class IAudioPresentationLatency : public FUnknown {
public:
    virtual tresult PLUGIN_API setAudioPresentationLatencySamples(BusDirection dir, int32 busIndex,
                                                                  uint32 latencyInSamples) = 0;

    ORVANE_DECLARE_IID(0x309ECE78, 0xEB7D4FAE, 0x8B2225D9, 0x09FD08B6)
};

static_assert(sizeof(ProcessSetup) == 24 && alignof(ProcessSetup) == 8);
ORVANE_OFFSET_CHECK(ProcessSetup, processMode, 0);
ORVANE_OFFSET_CHECK(ProcessSetup, symbolicSampleSize, 4);
ORVANE_OFFSET_CHECK(ProcessSetup, maxSamplesPerBlock, 8);
ORVANE_OFFSET_CHECK(ProcessSetup, sampleRate, 16);

// The last two checks share offset 16 because the pointers form a union.
static_assert(sizeof(AudioBusBuffers) == 24 && alignof(AudioBusBuffers) == 8);
ORVANE_OFFSET_CHECK(AudioBusBuffers, numChannels, 0);
ORVANE_OFFSET_CHECK(AudioBusBuffers, silenceFlags, 8);
ORVANE_OFFSET_CHECK(AudioBusBuffers, channelBuffers32, 16);
ORVANE_OFFSET_CHECK(AudioBusBuffers, channelBuffers64, 16);

// Five integers end at byte 20, and padding moves the first pointer to 24. Seven pointers then
// give 24 + 56 = 80, which assumes a 64-bit build.
static_assert(sizeof(ProcessData) == 80 && alignof(ProcessData) == 8);
ORVANE_OFFSET_CHECK(ProcessData, processMode, 0);
ORVANE_OFFSET_CHECK(ProcessData, symbolicSampleSize, 4);
ORVANE_OFFSET_CHECK(ProcessData, numSamples, 8);
ORVANE_OFFSET_CHECK(ProcessData, numInputs, 12);
ORVANE_OFFSET_CHECK(ProcessData, numOutputs, 16);
ORVANE_OFFSET_CHECK(ProcessData, inputs, 24);
ORVANE_OFFSET_CHECK(ProcessData, outputs, 32);
ORVANE_OFFSET_CHECK(ProcessData, inputParameterChanges, 40);
ORVANE_OFFSET_CHECK(ProcessData, outputParameterChanges, 48);
ORVANE_OFFSET_CHECK(ProcessData, inputEvents, 56);
ORVANE_OFFSET_CHECK(ProcessData, outputEvents, 64);
ORVANE_OFFSET_CHECK(ProcessData, processContext, 72);

static_assert(sizeof(FrameRate) == 8 && alignof(FrameRate) == 4);
ORVANE_OFFSET_CHECK(FrameRate, framesPerSecond, 0);
ORVANE_OFFSET_CHECK(FrameRate, flags, 4);

// The 16-bit mask sets the alignment to 2, with the two note bytes filling the space before it.
static_assert(sizeof(Chord) == 4 && alignof(Chord) == 2);
ORVANE_OFFSET_CHECK(Chord, keyNote, 0);
ORVANE_OFFSET_CHECK(Chord, rootNote, 1);
ORVANE_OFFSET_CHECK(Chord, chordMask, 2);

// samplesToNextClock ends at byte 108, and four bytes of tail padding keep the size a multiple of
// 8.
static_assert(sizeof(ProcessContext) == 112 && alignof(ProcessContext) == 8);
ORVANE_OFFSET_CHECK(ProcessContext, state, 0);
ORVANE_OFFSET_CHECK(ProcessContext, sampleRate, 8);
ORVANE_OFFSET_CHECK(ProcessContext, projectTimeSamples, 16);
ORVANE_OFFSET_CHECK(ProcessContext, systemTime, 24);
ORVANE_OFFSET_CHECK(ProcessContext, continousTimeSamples, 32);
ORVANE_OFFSET_CHECK(ProcessContext, projectTimeMusic, 40);
ORVANE_OFFSET_CHECK(ProcessContext, barPositionMusic, 48);
ORVANE_OFFSET_CHECK(ProcessContext, cycleStartMusic, 56);
ORVANE_OFFSET_CHECK(ProcessContext, cycleEndMusic, 64);
ORVANE_OFFSET_CHECK(ProcessContext, tempo, 72);
ORVANE_OFFSET_CHECK(ProcessContext, timeSigNumerator, 80);
ORVANE_OFFSET_CHECK(ProcessContext, timeSigDenominator, 84);
ORVANE_OFFSET_CHECK(ProcessContext, chord, 88);
ORVANE_OFFSET_CHECK(ProcessContext, smpteOffsetSubframes, 92);
ORVANE_OFFSET_CHECK(ProcessContext, frameRate, 96);
ORVANE_OFFSET_CHECK(ProcessContext, samplesToNextClock, 104);

// The name takes bytes 12 to 267, so busType follows at 268 without padding.
static_assert(sizeof(BusInfo) == 276 && alignof(BusInfo) == 4);
ORVANE_OFFSET_CHECK(BusInfo, mediaType, 0);
ORVANE_OFFSET_CHECK(BusInfo, direction, 4);
ORVANE_OFFSET_CHECK(BusInfo, channelCount, 8);
ORVANE_OFFSET_CHECK(BusInfo, name, 12);
ORVANE_OFFSET_CHECK(BusInfo, busType, 268);
ORVANE_OFFSET_CHECK(BusInfo, flags, 272);

static_assert(sizeof(RoutingInfo) == 12 && alignof(RoutingInfo) == 4);
ORVANE_OFFSET_CHECK(RoutingInfo, mediaType, 0);
ORVANE_OFFSET_CHECK(RoutingInfo, busIndex, 4);
ORVANE_OFFSET_CHECK(RoutingInfo, channel, 8);

}  // namespace Vst
}  // namespace Steinberg
