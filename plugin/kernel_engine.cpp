/*
 * Queues host events, feeds them with parameter values to one program instance and copies the
 * rendered chunks to the host's channels. setup() must succeed before processBlock() can give
 * sound: it turns the rate into a fraction, creates the instance and fetches its buffers. The push
 * methods fill a fixed queue that processBlock() sorts and empties. paramValues holds the current
 * values and pushedShadow what the instance last accepted; a dirty flag makes the next chunk send
 * the differences. Calls into the program here are made under ProgramLock. Render failures wait in
 * their own queue until drained into the diagnostic ring.
 */
#include "plugin/kernel_engine.h"

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "banks/staged_bank.h"
#include "plugin/pad_overrides.h"
#include "plugin/param_word.h"
#include "plugin/program_lock.h"
#include "plugin/state_document.h"

namespace halvo {

namespace {

// Process-wide state shared by every kernel host.
std::once_flag gRuntimeInitOnce;
// Set by panicSink() and not cleared again, so one trap shows in kernelTrapped() of each engine in
// the process.
std::atomic<bool> gTrapped{false};
// One sequence for all engines; it advances only while tracing, once per directly rendered block.
std::atomic<unsigned long long> gTraceBlockCounter{0};

// Receives a trap record as counted bytes. The print is bounded by a precision, so the record
// needs no terminating NUL.
void panicSink(void* /*context*/, const unsigned char* record, unsigned long length,
               unsigned long long /*site*/) {
    gTrapped.store(true, std::memory_order_relaxed);
    // The precision of %.*s is an int, so a longer length is cut to INT_MAX before the cast.
    const int n = length > static_cast<unsigned long>(INT_MAX) ? INT_MAX : static_cast<int>(length);
    std::fprintf(stderr, "halvo-plugin-shell: lumac trap: %.*s\n", n, reinterpret_cast<const char*>(record));
}

// The trace decision is taken once per process (the first kernel host's
// construction, on the UI thread) and the file is never closed.
FILE* kernelTraceFile() {
    // A function-local static is initialised once even when threads race, so later changes to the
    // environment have no effect.
    static FILE* const file = []() -> FILE* {
        const char* path = std::getenv("HALVO_KERNEL_TRACE");
        // An unset or empty variable turns tracing off. Callers test the result for null, which
        // also covers a file that could not be opened.
        if (path == nullptr || path[0] == '\0') return nullptr;
        return std::fopen(path, "a");
    }();
    return file;
}

// Plain value of a normalized one by the parameter's row. `normalized` is
// not NaN here; every integer conversion is done on a clamped value.
double plainFromNormalized(const halvo_param_desc& d, double normalized) {
    switch (d.kind) {
    case halvo_param_kind::list: {
        // Options are spread evenly over 0..1 and the nearest index is taken: with 5 options top
        // is 4, and 0.6 gives floor(2.4 + 0.5) = 2. A list of one option or none gives 0.
        const double top = d.optionCount > 1 ? static_cast<double>(d.optionCount - 1) : 0.0;
        double v = std::floor(top * normalized + 0.5);
        // Written as a negation so that NaN, as from 0 times infinity, also becomes 0.
        if (!(v >= 0.0)) v = 0.0;
        if (v > top) v = top;
        return v;
    }
    case halvo_param_kind::toggle:
        return normalized >= 0.5 ? 1.0 : 0.0;
    case halvo_param_kind::continuous:
    default: {
        double n = normalized;
        if (n < 0.0) n = 0.0;
        if (n > 1.0) n = 1.0;
        double v = d.min + n * (d.max - d.min);
        // Snaps to the nearest multiple of the step, counted from zero and not from min. With min
        // 1, max 10 and step 2, a normalized 0.5 gives 5.5 and then floor(2.75 + 0.5) * 2 = 6.
        if (d.step != 0.0) v = std::floor(v / d.step + 0.5) * d.step;
        return v;
    }
    }
}

// Euclid's algorithm. setup() passes two nonzero values, so the result is at least 1 and can be
// divided by.
uint64_t gcd64(uint64_t a, uint64_t b) {
    while (b != 0) {
        const uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// The instance handle from create's result; anything that is not a whole
// number in the handle range counts as refused.
ProgramHandle handleFromResult(double r) {
    // The negated test refuses NaN as well, and the upper bound keeps the cast within 32 bits.
    // Zero is what the engine keeps when it has no instance.
    if (!(r >= 1.0 && r <= 4294967295.0)) return 0;
    return static_cast<ProgramHandle>(r);
}

// Silences `frames` frames starting at frame `from`, so renderDirect() can blank one failed chunk
// and keep the rest of the block. Null channels are skipped.
void zeroChannels(float* const* outputs, int numOutputs, int frames, int from = 0) {
    if (numOutputs < 1 || outputs == nullptr || frames < 1) return;
    for (int c = 0; c < numOutputs; ++c) {
        if (outputs[c] != nullptr) std::memset(outputs[c] + from, 0, sizeof(float) * static_cast<size_t>(frames));
    }
}

}  // namespace

KernelEngine::KernelEngine() : diagnostics(halvo_runtime_diagnostic_ring_initial()) {
    // Values and shadow start equal, so nothing is sent until a parameter moves away from its
    // default.
    for (uint32_t i = 0; i < HALVO_PARAM_COUNT; ++i) {
        paramValues[i] = HALVO_PARAMS[i].defaultPlain;
        pushedShadow[i] = HALVO_PARAMS[i].defaultPlain;
    }
    // The velocity rows are found by key, so their place in the table may change.
    // resolveSamplerVelocity() passes velocities through untouched while one of these indices is
    // negative.
    for (uint32_t i = 0; i < HALVO_PARAM_COUNT; ++i) {
        const char* key = HALVO_PARAMS[i].key;
        if (std::strcmp(key, "velocity.mode") == 0) velocityModeIndex = static_cast<int32_t>(i);
        if (std::strcmp(key, "velocity.fixed") == 0) velocityFixedIndex = static_cast<int32_t>(i);
        if (std::strcmp(key, "velocity.variation") == 0) velocityVariationIndex = static_cast<int32_t>(i);
    }
    for (float& s : padVelocitySensitivity) s = 1.0f;
    // The full room is reserved here because appendEventsToHistory() stops at the capacity instead
    // of growing the buffer.
    eventHistory_.reserve(kEventHistoryRecordBytes * kEventHistoryReservedRecords);
    (void)kernelTraceFile();
}

KernelEngine::~KernelEngine() {
    if (programHandle != 0) {
        ProgramLock lock;
        lmpr_orvane_9d51c8e3f217_destroy(programHandle);
    }
    programHandle = 0;
    publishedBank.reset();
    secondaryBank.reset();
    // The raw pointer is cleared before its owners let go, so it does not point to a freed set.
    padOverridesCurrent.store(nullptr, std::memory_order_release);
    padOverrides.reset();
    retiredPadOverrides.clear();
}

// ------------------------------------------------------------------ set-up ---

void KernelEngine::emptyQueues() {
    // Clearing the history keeps its reserved storage, on which appendEventsToHistory() depends.
    eventCount = 0;
    midiOutCount_ = 0;
    eventHistory_.clear();
    eventHistoryFrame = 0;
}

// Replaces the instance and its buffers, so it must not overlap with processBlock(). `ready` falls
// first and rises only at the very end; after any failed return processBlock() gives silence.
bool KernelEngine::setup(double sampleRate, int maxBlock) {
    ready = false;
    lastBlockFailed = false;
    outputSilent = true;

    bool valid = std::isfinite(sampleRate) && sampleRate >= 0.000001 && sampleRate <= kKernelMaxHostRate;
    uint64_t num = 0;
    uint64_t den = 0;
    if (valid) {
        // The rate is held in whole micro-hertz to make it an exact fraction. The range test below
        // must precede the cast, which is undefined for a double outside 64 bits.
        const double scaled = std::round(sampleRate * 1000000.0);
        valid = std::isfinite(scaled) && scaled >= 1.0 && scaled <= 18446744073709551616.0 &&
                scaled < 18446744073709551615.0;
        if (valid) {
            const uint64_t micro = static_cast<uint64_t>(scaled);
            // Reduces the fraction: 44100 Hz is 44100000000 over 1000000, which becomes 44100/1,
            // while 22050.5 Hz becomes 44101/2.
            const uint64_t g = gcd64(micro, 1000000u);
            num = micro / g;
            den = 1000000u / g;
        }
    }
    if (valid) valid = maxBlock >= 1 && maxBlock <= kKernelMaxBlockFrames;
    if (!valid) {
        recordDiagnostic(HALVO_DIAG_INVALID_CONFIGURATION, HALVO_SEVERITY_ERROR, HALVO_PHASE_CONFIGURE,
                         "host processing configuration is invalid", "");
        std::fprintf(stderr, "halvo-plugin-shell: rejected host format (sampleRate=%.9g, maxBlockFrames=%d)\n",
                     sampleRate, maxBlock);
        if (maxBlock > kKernelMaxBlockFrames) {
            std::fprintf(stderr,
                         "halvo-plugin-shell: maxBlockFrames exceeds the %d-frame ceiling; render long fixtures "
                         "as a LOOP of <=%d-frame blocks rather than declaring the whole fixture as one block\n",
                         kKernelMaxBlockFrames, kKernelMaxBlockFrames);
        }
        return false;
    }

    rateNumerator = num;
    rateDenominator = den;
    // Computed back from the fraction, so that the rate given to the program agrees with the
    // numerator and denominator even when the host's value had finer digits.
    hostRate = static_cast<double>(num) / static_cast<double>(den);
    maxBlockFrames = maxBlock;

    // FIFO room for one host block converted to the kernel rate, plus the
    // interpolation windows; exact in 128-bit arithmetic.
    {
        const unsigned __int128 product =
            static_cast<unsigned __int128>(static_cast<uint64_t>(maxBlock)) * 48000u * den;
        // Adding num - 1 rounds the division up. For 512 frames at 44100 Hz, 24576000 / 44100
        // gives 558, plus 64 is 622; the floor of 3 * 512 + 8 = 1544 then wins. At 8000 Hz it is
        // 3072 + 64 = 3136, above the floor.
        const unsigned __int128 converted = (product + num - 1) / num + 64;
        const unsigned __int128 floor3 = static_cast<unsigned __int128>(3u * static_cast<uint64_t>(maxBlock) + 8u);
        const unsigned __int128 capacity = converted > floor3 ? converted : floor3;
        // Tested while still 128 bits wide, because the cast below would drop the high bits of a
        // larger value.
        if (capacity > kKernelMaxFifoCapacity) {
            recordDiagnostic(HALVO_DIAG_INVALID_CONFIGURATION, HALVO_SEVERITY_ERROR, HALVO_PHASE_CONFIGURE,
                             "host rate requires unsupported SRC FIFO capacity", "");
            return false;
        }
        fifoCapacity = static_cast<uint64_t>(capacity);
    }
    buildRateAdapter();

    resetRateAdapterState();
    rateConverted = false;
    emptyQueues();
    // Restarting from the fixed seed makes the velocity variation repeat exactly after each
    // set-up.
    velocityRandomState.store(kVelocityRandomSeed, std::memory_order_relaxed);
    // paramValues outlives the old instance. The flag makes the first rendered chunk compare it
    // with the defaults and send what differs.
    paramsDirty.store(true, std::memory_order_release);

    // Done once per process, whichever engine comes first; others in setup() wait for it. The sink
    // is installed before the runtime starts, so a trap during the start is reported too.
    std::call_once(gRuntimeInitOnce, [] {
        {
            ProgramLock lock;
            lmpr_orvane_9d51c8e3f217_set_panic_sink(&panicSink, nullptr);
        }
        ProgramLock lock;
        lmpr_orvane_9d51c8e3f217_runtime_init();
    });

    if (programHandle != 0) {
        ProgramLock lock;
        lmpr_orvane_9d51c8e3f217_destroy(programHandle);
    }
    programHandle = 0;
    // These views belonged to the instance just destroyed and must not be read again.
    inputData = nullptr;
    outputData = nullptr;
    inputCount = 0;
    outputCount = 0;

    {
        ProgramLock lock;
        // The host rate is tried first, since an instance running at that rate needs no
        // conversion.
        programHandle = handleFromResult(lmpr_orvane_9d51c8e3f217_create(kKernelChunkFrames, 0, 2, hostRate));
    }
    if (programHandle == 0) {
        ProgramLock lock;
        programHandle = handleFromResult(lmpr_orvane_9d51c8e3f217_create(kKernelChunkFrames, 0, 2, kKernelRate));
        // The second try runs at the kernel rate. The adapter is needed only when the host rate
        // differs; if they are equal, blocks still take the direct path.
        if (programHandle != 0) rateConverted = hostRate != kKernelRate;
    }

    if (FILE* trace = kernelTraceFile()) {
        std::fprintf(trace, "S this=%p rate=%.17g kernelRate=%.17g handle=%u\n", static_cast<void*>(this), hostRate,
                     hostRate, programHandle);
        std::fflush(trace);
    }

    if (programHandle == 0) {
        recordDiagnostic(HALVO_DIAG_KERNEL_CREATE_FAILED, HALVO_SEVERITY_FATAL, HALVO_PHASE_CONFIGURE,
                         "product kernel instance creation failed", "");
        failSetup();
        return false;
    }

    // A new instance holds the defaults. With the old shadow, a value that the destroyed instance
    // had accepted would look already sent and be left out.
    resetProductParameterShadow();
    {
        ProgramLock lock;
        lmpr_orvane_9d51c8e3f217_input_view(programHandle, &inputData, &inputCount);
    }
    {
        ProgramLock lock;
        lmpr_orvane_9d51c8e3f217_output_view(programHandle, &outputData, &outputCount);
    }
    // Both views must exist and the output view must hold at least 256 values; renderDirect()
    // reads the second channel kKernelChunkFrames values after the first.
    ready = inputData != nullptr && outputData != nullptr && outputCount > 255;
    if (ready) return true;
    failSetup();
    return false;
}

// Adds the general failure to the ring. When creation was refused, setup() has recorded the
// specific one just before, so two entries appear.
void KernelEngine::failSetup() {
    ready = false;
    recordDiagnostic(HALVO_DIAG_ENGINE_UNAVAILABLE, HALVO_SEVERITY_FATAL, HALVO_PHASE_CONFIGURE,
                     "kernel runtime is unavailable after setup", "");
    std::fprintf(stderr, "halvo-plugin-shell: kernel setup failed at %.9g Hz\n", hostRate);
}

bool KernelEngine::kernelTrapped() const { return gTrapped.load(std::memory_order_relaxed); }

// ----------------------------------------------------------------- queueing ---

bool KernelEngine::queueEvent(const KernelEvent& e) {
    // A full queue refuses the new event and keeps the older ones; the push methods hand this
    // false to their caller. Events are stored in arrival order until a block sorts them.
    if (eventCount >= kKernelEventCapacity) return false;
    events[eventCount++] = e;
    return true;
}

bool KernelEngine::pushParamNormalized(uint32_t id, double normalized, int32_t sampleOffset) {
    // Both tests carry weight later: plainFromNormalized() expects no NaN, and renderDirect()
    // indexes paramValues with the queued id without checking it again. The current value changes
    // only when the event is reached.
    if (id >= HALVO_PARAM_COUNT || std::isnan(normalized)) return false;
    const double plain = plainFromNormalized(HALVO_PARAMS[id], normalized);
    return queueEvent(KernelEvent{kKernelEventParameter, sampleOffset, id, plain, 0, 0, 0, 0, false});
}

bool KernelEngine::pushNoteOn(int32_t pitch, double velocity, int32_t sampleOffset, uint32_t route,
                              uint32_t channel) {
    // Checked before the velocity is resolved, because resolving may draw from the random sequence
    // and a refused note would then shift the later ones.
    if (eventCount >= kKernelEventCapacity) return false;
    // Resolved now, with the parameter values of this moment. A velocity parameter change still
    // waiting in the queue does not affect this note.
    const double v = resolveSamplerVelocity(pitch, velocity);
    return queueEvent(KernelEvent{kKernelEventNoteOn, sampleOffset, 0, v, pitch, static_cast<int32_t>(route),
                                  channel & 15u, 0, false});
}

bool KernelEngine::pushNoteOff(int32_t pitch, int32_t sampleOffset, uint32_t route, uint32_t channel) {
    return queueEvent(KernelEvent{kKernelEventNoteOff, sampleOffset, 0, 0.0, pitch, static_cast<int32_t>(route),
                                  channel & 15u, 0, false});
}

bool KernelEngine::pushController(uint32_t controller, uint32_t value, int32_t sampleOffset, uint32_t route,
                                  uint32_t channel) {
    // Values outside 0..127 are refused, not clamped.
    if (controller >= 128 || value >= 128) return false;
    return queueEvent(KernelEvent{kKernelEventController, sampleOffset, controller, static_cast<double>(value), 0,
                                  static_cast<int32_t>(route), channel & 15u, 0, false});
}

uint32_t KernelEngine::eventRouteForInput(int32_t /*busIndex*/) const { return 0; }

void KernelEngine::setParamValue(uint32_t id, double plain) {
    // The plain value is stored as given, without clamping to the row's range.
    if (id >= HALVO_PARAM_COUNT || !std::isfinite(plain)) return;
    storeParam(paramValues[id], plain);
    // Raised after the store with release order, so that whoever clears the flag with acquire
    // order also sees the new value.
    paramsDirty.store(true, std::memory_order_release);
}

double KernelEngine::paramValue(uint32_t id) const {
    return id < HALVO_PARAM_COUNT ? loadParam(paramValues[id]) : 0.0;
}

double KernelEngine::paramNormalized(uint32_t id) const {
    return id < HALVO_PARAM_COUNT ? halvo_param_normalize(&HALVO_PARAMS[id], loadParam(paramValues[id])) : 0.0;
}

// ---------------------------------------------------------------- rendering ---

bool KernelEngine::pushProductParameter(uint32_t index, uint32_t frame, double value, const char* source) {
    // Sends one value at a frame within the coming chunk. The shadow follows only values that the
    // program accepted.
    if (index >= HALVO_PARAM_COUNT) return false;
    double status;
    {
        ProgramLock lock;
        status = lmpr_orvane_9d51c8e3f217_push_event(programHandle, kProgramEventParameter, frame, index, value);
    }
    if (FILE* trace = kernelTraceFile()) {
        std::fprintf(trace, "E this=%p blk=%llu frame=%u kind=1 a=%u value=%.17g src=%s status=%g\n",
                     static_cast<void*>(this), gTraceBlockCounter.load(std::memory_order_relaxed), frame, index,
                     value, source ? source : "", status);
    }
    if (status == 0.0) {
        pushedShadow[index] = value;
        return true;
    }
    // After a refusal the shadow still differs, and the raised flag makes the next chunk try again
    // with whatever value is current by then.
    paramsDirty.store(true, std::memory_order_relaxed);
    return false;
}

void KernelEngine::publishDirtyProductParameters(const bool* skip) {
    // Cleared before the values are read: a change that arrives during the loop raises the flag
    // again and is picked up by the next chunk.
    if (!paramsDirty.exchange(false, std::memory_order_acq_rel)) return;
    for (uint32_t id = 0; id < HALVO_PARAM_COUNT; ++id) {
        if (skip != nullptr && skip[id]) continue;
        const double v = loadParam(paramValues[id]);
        // The negated comparison treats NaN as different. A refused push raises the flag again
        // while the loop carries on with the other rows.
        if (!(v == pushedShadow[id])) pushProductParameter(id, 0, v, "republish");
    }
}

// Right only when the instance has just been created or reset, since it claims that the program
// holds the defaults.
void KernelEngine::resetProductParameterShadow() {
    for (uint32_t i = 0; i < HALVO_PARAM_COUNT; ++i) pushedShadow[i] = HALVO_PARAMS[i].defaultPlain;
}

void KernelEngine::sortEventsInPlace() {
    // renderDirect() walks the queue once with a single index, which works only with ascending
    // offsets.
    sortEventsBy([](const KernelEvent& e) { return e.sampleOffset; });
}

void KernelEngine::clearOutputs(float* const* outputs, int numOutputs, int frames) {
    zeroChannels(outputs, numOutputs, frames);
}

// The queue is emptied too, so events of a failed block do not sound in a later one.
void KernelEngine::failBlock(float* const* outputs, int numOutputs, int frames, uint32_t code, uint8_t severity) {
    zeroChannels(outputs, numOutputs, frames);
    eventCount = 0;
    lastBlockFailed = true;
    outputSilent = true;
    recordRealtimeDiagnostic(code, severity, HALVO_PHASE_PROCESS);
}

void KernelEngine::processBlock(const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                int frames) {
    processBlock(inputs, numInputs, nullptr, 0, outputs, numOutputs, frames);
}

void KernelEngine::processBlock(const float* const* inputs, int numInputs, const float* const* /*inputs2*/,
                                int /*numInputs2*/, float* const* outputs, int numOutputs, int frames) {
    // The buffers and the instance may be absent here, so the block ends before anything else is
    // touched.
    if (!ready) {
        failBlock(outputs, numOutputs, frames, HALVO_DIAG_PROCESS_FAILED, HALVO_SEVERITY_FATAL);
        return;
    }
    lastBlockFailed = false;
    outputSilent = false;

    if (frames <= 0) {
        // A flush: the queued values become current, nothing reaches the program.
        sortEventsInPlace();
        // Taken in sorted order, so the latest offset wins when a parameter is queued at several.
        // Queued notes and controllers are dropped.
        for (int i = 0; i < eventCount; ++i) {
            const KernelEvent& e = events[i];
            if (e.kind == kKernelEventParameter && e.index < HALVO_PARAM_COUNT) storeParam(paramValues[e.index], e.value);
        }
        eventCount = 0;
        return;
    }
    // The FIFO capacity and the adapter were set up for maxBlockFrames, so a longer block is
    // refused, not split.
    if (numOutputs < 1 || outputs == nullptr || frames > maxBlockFrames || programHandle == 0 ||
        outputData == nullptr) {
        failBlock(outputs, numOutputs, frames, HALVO_DIAG_PROCESS_FAILED, HALVO_SEVERITY_ERROR);
        return;
    }
    if (rateConverted && hostRate != kKernelRate) {
        // The instance runs at the kernel rate behind the adapter. A failed
        // adapter stays silent until the next set-up.
        if (!rateAdapterFailed && processHandleV2RateConverted(inputs, numInputs, outputs, numOutputs, frames)) return;
        // The first failure clears the adapter and sets the flag after that, so the reset cannot
        // undo it. Later blocks skip the conversion; resetParams() lifts the flag as well.
        if (!rateAdapterFailed) {
            resetRateAdapterState();
            rateAdapterFailed = true;
        }
        failBlock(outputs, numOutputs, frames, HALVO_DIAG_RATE_ADAPTER_FAILED, HALVO_SEVERITY_ERROR);
        return;
    }
    renderDirect(outputs, numOutputs, frames);
}

void KernelEngine::renderDirect(float* const* outputs, int numOutputs, int frames) {
    sortEventsInPlace();
    // Marks parameters that have their own event at frame 0. Republishing them would first send
    // the older value from paramValues for the same frame.
    bool mask[HALVO_PARAM_COUNT] = {};
    for (int i = 0; i < eventCount; ++i) {
        const KernelEvent& e = events[i];
        if (e.kind == kKernelEventParameter && e.sampleOffset == 0 && e.index < HALVO_PARAM_COUNT) mask[e.index] = true;
    }
    FILE* const trace = kernelTraceFile();

    int next = 0;  // queue position of the first event not yet considered
    while (next < eventCount && events[next].sampleOffset < 0) ++next;

    // The program renders at most kKernelChunkFrames at a time, and the last chunk may be shorter.
    // With a chunk of 128, 300 frames would run as 128, 128 and 44.
    for (int off = 0; off < frames; off += kKernelChunkFrames) {
        const int chunk = frames - off < kKernelChunkFrames ? frames - off : kKernelChunkFrames;
        if (trace) {
            if (off == 0) gTraceBlockCounter.fetch_add(1, std::memory_order_relaxed);
            std::fprintf(trace, "B this=%p blk=%llu off=%d chunk=%d frames=%d events=%d\n", static_cast<void*>(this),
                         gTraceBlockCounter.load(std::memory_order_relaxed), off, chunk, frames, eventCount);
        }

        // Comes before the queued events, so a republished value at frame 0 cannot override one
        // from the queue. Running it per chunk lets setParamValue() take effect within a long
        // block.
        publishDirtyProductParameters(mask);

        // Takes the events that fall inside this chunk and makes their frame relative to it:
        // offset 130 in a chunk starting at 128 becomes frame 2. Events at or past the end of the
        // block are not reached and vanish when the queue is emptied.
        while (next < eventCount && events[next].sampleOffset < off + chunk) {
            const KernelEvent& e = events[next++];
            const uint32_t frame = static_cast<uint32_t>(e.sampleOffset - off);
            if (e.kind == kKernelEventParameter) {
                // Stored even if the program refuses the push; the difference from the shadow is
                // what lets the next chunk repeat it.
                storeParam(paramValues[e.index], e.value);
                pushProductParameter(e.index, frame, e.value, "queue");
                continue;
            }
            // Stays at -1 for kinds that are not sent to the program, such as controllers, and
            // keeps them from being recorded as rejected below.
            double status = -1.0;
            int traceKind = 0;
            if (e.kind == kKernelEventNoteOn) {
                traceKind = 2;
                ProgramLock lock;
                status = lmpr_orvane_9d51c8e3f217_push_event(programHandle, kProgramEventNoteOn, frame,
                                                             static_cast<uint32_t>(e.pitch), e.value);
            } else if (e.kind == kKernelEventNoteOff) {
                traceKind = 3;
                ProgramLock lock;
                status = lmpr_orvane_9d51c8e3f217_push_event(programHandle, kProgramEventNoteOff, frame,
                                                             static_cast<uint32_t>(e.pitch), 0.0);
            }
            if (trace) {
                std::fprintf(trace, "E this=%p blk=%llu frame=%u kind=%d a=%u value=%.17g src=queue status=%g\n",
                             static_cast<void*>(this), gTraceBlockCounter.load(std::memory_order_relaxed), frame,
                             traceKind, static_cast<uint32_t>(e.pitch), e.value, status);
            }
            // A refused note is recorded but not sent again, unlike a refused parameter.
            if (status != 0.0 && status != -1.0) {
                recordRealtimeDiagnostic(HALVO_DIAG_EVENT_REJECTED, HALVO_SEVERITY_ERROR, HALVO_PHASE_PROCESS);
            }
        }

        // Flushed before the program runs, so the chunk's events are on file if the call does not
        // return.
        if (trace) std::fflush(trace);
        double status;
        {
            ProgramLock lock;
            status = lmpr_orvane_9d51c8e3f217_process(programHandle, static_cast<uint32_t>(chunk));
        }
        if (status == 0.0) {
            const size_t bytes = sizeof(float) * static_cast<size_t>(chunk);
            for (int c = 0; c < numOutputs; ++c) {
                if (outputs[c] == nullptr) continue;
                // The second channel starts kKernelChunkFrames values in, even when the chunk is
                // shorter. Host channels beyond the second get a copy of the first.
                const float* from = outputData + (c == 1 ? kKernelChunkFrames : 0);
                std::memcpy(outputs[c] + off, from, bytes);
            }
        } else {
            // Only this chunk is silenced. The following chunks are still rendered, but the block
            // stays marked as failed.
            lastBlockFailed = true;
            recordRealtimeDiagnostic(HALVO_DIAG_PROCESS_FAILED, HALVO_SEVERITY_ERROR, HALVO_PHASE_PROCESS);
            zeroChannels(outputs, numOutputs, chunk, off);
        }
    }
    eventCount = 0;

    outputSilent = channelsSilent(outputs, numOutputs, frames);
}

// Silence means exact zeros: the faintest sample, or a NaN, counts as sound. Null channels are
// skipped.
bool KernelEngine::channelsSilent(float* const* outputs, int numOutputs, int frames) {
    for (int c = 0; c < numOutputs; ++c) {
        const float* ch = outputs[c];
        if (ch == nullptr) continue;
        for (int i = 0; i < frames; ++i) {
            if (ch[i] != 0.0f) return false;
        }
    }
    return true;
}

// -------------------------------------------------------------- diagnostics ---

void KernelEngine::recordDiagnostic(uint32_t code, uint8_t severity, uint8_t phase, const char* message,
                                    const char* detail) {
    halvo_runtime_diagnostic_ring_record(diagnostics, code, severity, phase, message, detail);
}

// Carries no text, unlike recordDiagnostic(). The entry reaches the ring only when
// drainRuntimeDiagnostics() is called.
void KernelEngine::recordRealtimeDiagnostic(uint32_t code, uint8_t severity, uint8_t phase) {
    realtimeDiagnostics.push(code, severity, phase);
}

void KernelEngine::drainRuntimeDiagnostics() { realtimeDiagnostics.drainInto(diagnostics); }

void KernelEngine::recordBankRecallFailure(BankRecallOutcome outcome, const char* bankId) {
    // Other outcomes leave no entry.
    if (outcome != BankRecallOutcome::Missing && outcome != BankRecallOutcome::HashMismatch) return;
    // Cut to the detail field like every recorded text.
    std::string text = "{\"bank\":\"";
    text += bankId ? bankId : "";
    text += "\",\"banks\":0}";
    // Points into `text`, which must stay unchanged until the record has been made.
    const char* detail = text.c_str();
    if (outcome == BankRecallOutcome::Missing) {
        recordDiagnostic(HALVO_DIAG_BANK_MISSING, HALVO_SEVERITY_ERROR, HALVO_PHASE_STATE,
                         "state recall named a bank this build does not contain; parameters kept, output silent, "
                         "no bank substituted",
                         detail);
    } else {
        recordDiagnostic(HALVO_DIAG_BANK_HASH_MISMATCH, HALVO_SEVERITY_ERROR, HALVO_PHASE_STATE,
                         "state recall named a bank whose manifest hash differs from the one compiled in; "
                         "parameters kept, output silent",
                         detail);
    }
}

void KernelEngine::recordRuntimeBankFailure(RuntimeBankOutcome outcome, const char* detailText, const char* source) {
    if (outcome == RuntimeBankOutcome::Ok) return;
    const char* name = runtimeBankOutcomeName(outcome);
    // Whole texts: the ring cuts them to its fields on character boundaries.
    const std::string detail =
        std::string("{\"reason\":\"") + name + "\",\"source\":\"" + (source ? source : "") + "\"}";
    const std::string message = std::string("runtime bank load refused (") + name + "): " + (detailText ? detailText : "");
    // Only a hash mismatch keeps its own code. Every other refusal is filed as a missing bank, and
    // the outcome's name in the message and detail tells them apart.
    recordDiagnostic(outcome == RuntimeBankOutcome::BankHashMismatch ? HALVO_DIAG_BANK_HASH_MISMATCH
                                                                     : HALVO_DIAG_BANK_MISSING,
                     HALVO_SEVERITY_ERROR, HALVO_PHASE_LOAD, message.c_str(), detail.c_str());
}

// ------------------------------------------------- pad overrides and banks ---

bool KernelEngine::publishSamplerPadOverrides(const SamplerPadOverrides& set) {
    // The whole set is checked before anything changes, so a refused set leaves the current one in
    // force. A set without entries passes.
    if (set.entries.size() > kPadOverrideMaxEntries) return false;
    for (const SamplerPadOverride& e : set.entries) {
        if (e.key.empty() || e.key.size() > kPadOverrideMaxKeyBytes || e.mask == 0) return false;
    }
    // A private, immutable copy: the caller may change its own set afterwards without affecting
    // readers.
    auto fresh = std::make_shared<const SamplerPadOverrides>(set);
    // The old set is kept because the audio thread may still hold its raw pointer.
    if (padOverrides) retiredPadOverrides.push_back(padOverrides);
    padOverrides = fresh;
    padOverridesCurrent.store(fresh.get(), std::memory_order_release);
    {
        // The sensitivities are rebuilt from the new set at once, so the next queued note uses
        // them.
        std::shared_ptr<const StagedBank> bank = publishedBank;
        refreshSamplerPadVelocitySensitivity(fresh.get(), bank.get(), 0);
    }
    // A replaced set stays alive only while the audio thread reports using it.
    const SamplerPadOverrides* acknowledged = padOverridesAcknowledged.load(std::memory_order_acquire);
    std::erase_if(retiredPadOverrides, [acknowledged](const std::shared_ptr<const SamplerPadOverrides>& p) {
        return p.get() != acknowledged;
    });
    uint32_t generation = padOverridesGeneration.load(std::memory_order_relaxed) + 1;
    // Zero is skipped on wrap-around: 4294967295 is followed by 1. The number is stored after the
    // pointer, so a reader that sees it with acquire order also sees the new set.
    if (generation == 0) generation = 1;
    padOverridesGeneration.store(generation, std::memory_order_release);
    return true;
}

void KernelEngine::refreshSamplerPadVelocitySensitivity(const SamplerPadOverrides* set, const StagedBank* bank,
                                                        uint32_t /*unused*/) {
    // Everything returns to 1, which leaves velocities as they are, so pads dropped from the set
    // lose their old value. Without a set or a bank it stays that way.
    for (float& s : padVelocitySensitivity) s = 1.0f;
    if (set == nullptr || set->empty() || bank == nullptr) return;
    bool marked[128] = {};
    for (const StagedZone& zone : bank->zones) {
        // Only untracked zones that cover a single key count as pads. The bound also keeps lowKey
        // inside the 128-entry tables.
        if (zone.keyTracking != 0 || zone.lowKey >= 128 || zone.lowKey != zone.highKey) continue;
        if (marked[zone.lowKey]) continue;
        const SamplerPadOverride* o = set->find(zone.id);
        if (o == nullptr) continue;
        if (o->mask & kPadVelocitySensitivity) {
            // The first zone on a key whose override carries this setting wins. A zone without it
            // leaves the key unmarked, so a later one may still supply it.
            padVelocitySensitivity[zone.lowKey] = static_cast<float>(o->velocitySensitivity);
            marked[zone.lowKey] = true;
        }
    }
}

// Turns a played velocity into the one that is queued: clamp, fixed mode, pad sensitivity, then
// random variation, in that order. Variation therefore applies to fixed velocities too.
double KernelEngine::resolveSamplerVelocity(int pitch, double velocity) {
    if (velocityModeIndex < 0 || velocityFixedIndex < 0 || velocityVariationIndex < 0) return velocity;
    auto rowValue = [this](int32_t index) {
        return index < static_cast<int32_t>(HALVO_PARAM_COUNT) ? loadParam(paramValues[index]) : 0.0;
    };
    double v = velocity;
    if (!std::isfinite(v) || v < 0.0) v = 0.0;
    if (v > 1.0) v = 1.0;
    const double mode = rowValue(velocityModeIndex);
    // The stored value is rounded to the nearest option, and option 1 replaces the played velocity
    // with the fixed one, held to 0.01..1.
    if (std::isfinite(mode) && std::floor(mode + 0.5) == 1.0) {
        double fixed = rowValue(velocityFixedIndex);
        if (!std::isfinite(fixed) || fixed < 0.01) fixed = 0.01;
        if (fixed > 1.0) fixed = 1.0;
        v = fixed;
    }
    double s = 1.0;
    if (pitch >= 0 && pitch <= 127) {
        s = padVelocitySensitivity[pitch];
        if (!std::isfinite(s) || s < 0.0) s = 0.0;
        if (s > 1.0) s = 1.0;
    }
    // Lower sensitivity pulls notes towards full velocity: 0.5 at sensitivity 0.4 gives 0.6 + 0.2
    // = 0.8, and at 0 every note becomes 1.
    double r = s == 1.0 ? v : (1.0 - s) + v * s;
    double a = rowValue(velocityVariationIndex);
    if (!std::isfinite(a) || a < 0.0) a = 0.0;
    if (a > 0.25) a = 0.25;
    if (a > 0.0) {
        // The atomic step hands concurrent callers different states, and the mixing below scatters
        // them. With variation at 0 nothing is drawn and the sequence stands still.
        uint32_t x = velocityRandomState.fetch_add(0x9E3779B9u, std::memory_order_relaxed);
        x ^= x >> 16;
        x *= 0x7FEB352Du;
        x ^= x >> 15;
        x *= 0x846CA68Bu;
        // The upper 24 bits, with the top byte folded in, give u from 0 to just below 1. With a =
        // 0.1 and u = 0.75 the factor is 1 + 0.1 * 0.5 = 1.05.
        const double u = static_cast<double>((x >> 8) ^ (x >> 24)) / 16777216.0;
        r = r * (1.0 + a * (2.0 * u - 1.0));
    }
    // The negated test also catches NaN. The floor means that a played velocity of 0 leaves here
    // as at least 0.01.
    if (!(r >= 0.01)) r = 0.01;
    if (r > 1.0) r = 1.0;
    return r;
}

bool KernelEngine::publishRuntimeBank(std::shared_ptr<const StagedBank> /*bank*/) {
    // This instrument plays no sample banks: every offer is refused.
    return false;
}

int KernelEngine::recallSampleBank(const StateChunk& state) {
    // A state that names a bank cannot be met by this instrument, so the failure is recorded and 2
    // returned. No bank, or an empty id, gives 0.
    if (state.bank.present && state.bank.id[0] != '\0') {
        recordBankRecallFailure(BankRecallOutcome::Missing, state.bank.id);
        return 2;
    }
    return 0;
}

bool KernelEngine::requestSampleBankIndex(uint32_t /*index*/) { return false; }

// Held to 0..19.
void KernelEngine::setVariation(int v) { variation_ = v < 0 ? 0 : v > 19 ? 19 : v; }

// -------------------------------------------------- sampler-only code paths ---

void KernelEngine::resetParams() {
    // Brings values, queues, random sequence and program back to their start without creating a
    // new instance. It works before setup() too, when there is no program to reset.
    for (uint32_t i = 0; i < HALVO_PARAM_COUNT; ++i) storeParam(paramValues[i], HALVO_PARAMS[i].defaultPlain);
    variation_ = 16;
    emptyQueues();
    paramsDirty.store(true, std::memory_order_release);
    velocityRandomState.store(kVelocityRandomSeed, std::memory_order_relaxed);
    rateAdapterFailed = false;
    if (programHandle != 0) {
        ProgramLock lock;
        lmpr_orvane_9d51c8e3f217_reset(programHandle);
    }
    // Matches the program, which has just been reset. Values and shadow are equal again, so the
    // raised flag leads to no pushes until something changes.
    resetProductParameterShadow();
}

void KernelEngine::flushParameterEvents() {
    // Applied in queue order without sorting, so the event pushed last wins whatever its offset.
    // The flag sends the results with the next rendered chunk, and other events are discarded.
    for (int i = 0; i < eventCount; ++i) {
        const KernelEvent& e = events[i];
        if (e.kind == kKernelEventParameter && e.index < HALVO_PARAM_COUNT) {
            storeParam(paramValues[e.index], e.value);
            paramsDirty.store(true, std::memory_order_release);
        }
    }
    eventCount = 0;
}

void KernelEngine::appendEventsToHistory(int frames) {
    // Never below 0, so the clamp of the offsets further down also works for an empty block.
    const int lastFrame = frames - 1 > 0 ? frames - 1 : 0;
    for (int i = 0; i < eventCount; ++i) {
        const KernelEvent& e = events[i];
        uint8_t type;
        uint32_t id;
        double scaled;
        if (e.kind == kKernelEventParameter) {
            type = 1;
            id = e.index;
            // Values are kept as whole numbers in steps of 0.00001: a velocity of 0.8 is recorded
            // as 80000.
            scaled = e.value * 100000.0;
            if (e.index < HALVO_PARAM_COUNT) storeParam(paramValues[e.index], e.value);
        } else if (e.kind == kKernelEventNoteOn) {
            type = 2;
            id = static_cast<uint32_t>(e.pitch);
            scaled = e.value * 100000.0;
        } else if (e.kind == kKernelEventNoteOff) {
            type = 3;
            id = static_cast<uint32_t>(e.pitch);
            scaled = 0.0;
        } else {
            continue;
        }
        // When the reserved room is used up the pass ends, because inserting more would reallocate
        // the buffer.
        if (eventHistory_.size() + kEventHistoryRecordBytes > eventHistory_.capacity()) return;
        double rounded = std::floor(scaled + 0.5);
        // Brought into the 32-bit range before the cast, which would otherwise be undefined; NaN
        // is recorded as 0.
        if (!(rounded >= -2147483648.0)) rounded = std::isnan(rounded) ? 0.0 : -2147483648.0;
        if (rounded > 2147483647.0) rounded = 2147483647.0;
        const int32_t value = static_cast<int32_t>(rounded);
        int offset = e.sampleOffset < 0 ? 0 : e.sampleOffset;
        if (offset > lastFrame) offset = lastFrame;
        // Counts from the last emptying of the queues: the block's first frame plus the offset,
        // held inside the block.
        const uint32_t frame = eventHistoryFrame + static_cast<uint32_t>(offset);
        uint8_t record[kEventHistoryRecordBytes];
        // One record is 13 bytes: the type, then frame, id and value as four bytes each, lowest
        // byte first. Frame 258 is written as 2, 1, 0, 0.
        record[0] = type;
        for (int b = 0; b < 4; ++b) record[1 + b] = static_cast<uint8_t>(frame >> (8 * b));
        for (int b = 0; b < 4; ++b) record[5 + b] = static_cast<uint8_t>(id >> (8 * b));
        // Made unsigned before shifting, so a negative value is written in two's complement: -1
        // becomes four bytes of 0xFF.
        const uint32_t uvalue = static_cast<uint32_t>(value);
        for (int b = 0; b < 4; ++b) record[9 + b] = static_cast<uint8_t>(uvalue >> (8 * b));
        eventHistory_.insert(eventHistory_.end(), record, record + kEventHistoryRecordBytes);
    }
}

void KernelEngine::renderInstrumentBlock(float* const* outputs, int numOutputs, int frames) {
    // Outputs silence and only moves the history clock on. appendEventsToHistory() must run first
    // for the same block, or its events would be dated one block late.
    zeroChannels(outputs, numOutputs, frames);
    if (frames > 0) eventHistoryFrame += static_cast<uint32_t>(frames);
}

void KernelEngine::renderChannel(const float* from, float* to, int frames) {
    // Copying a channel onto itself is skipped, because memcpy does not allow overlap; buffers
    // that overlap in part must not be passed.
    if (from == to || from == nullptr || to == nullptr || frames <= 0) return;
    std::memcpy(to, from, sizeof(float) * static_cast<size_t>(frames));
}

}  // namespace halvo
