/*
 * Implements the program's exported entries as a test double: no sound engine, but real handles,
 * argument checks, event queues and simple, predictable output. Each entry opens an EntryScope,
 * adds a record to a shared log and, if it takes a handle, other than for the input view, resolves
 * it through slotOf. Runtime init must come first, then create; pushed events wait in the slot
 * until a successful process call consumes them. The orvane_double_ functions at the end set the
 * faults and render modes held in gScripts, and read back the log, the overlap count and the
 * number of live instances.
 */
#include "tests/program_double/program_double.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "plugin/program_interface.h"

namespace {

// The create entry writes this number again as the literal 32.0 when it builds a handle, so the
// two must change together or slotOf will decode the wrong slot.
constexpr uint32_t kSlots = 32;
// Both the largest block that create accepts and the distance between the two channels in a slot's
// output. The right channel starts at index 128 even when an instance has a smaller block.
constexpr uint32_t kFrames = 128;
constexpr uint32_t kQueue = 64;
constexpr uint32_t kLogCapacity = 1u << 18;

// An accepted event. The entry's argument a is not kept here because no render mode needs it;
// tests can read it from the call log.
struct QueuedEvent {
    uint32_t kind;
    uint32_t frame;
    double value;
};

// One instance. The generation outlives destroy, so the next create in the same slot gives a
// different handle and the old one stops resolving.
struct Slot {
    bool live = false;
    uint32_t generation = 0;
    uint32_t maxBlock = 0;
    uint32_t queued = 0;
    double rate = 0.0;
    uint64_t rendered = 0;  // frames rendered since create
    QueuedEvent queue[kQueue];
    float output[2 * kFrames];
};

// Faults and render settings chosen by a test. All zero must mean normal behaviour, because
// orvane_double_reset restores the defaults by assigning an empty value.
struct Scripts {
    double refusedRates[8];
    int refusedRateCount;
    bool refuseAllCreates;
    uint32_t refusedKind;
    double refusedKindStatus;
    uint32_t refusedParam;
    double refusedParamStatus;
    int refusedParamTimes;  // 0: off, < 0: always
    bool refuseFrame;
    uint32_t refusedFrame;
    double refusedFrameStatus;
    int failProcessTimes;
    double failProcessStatus;
    int outputViewFault;
    bool nullInputView;
    bool silence;
    int renderMode;  // kRenderPattern, kRenderSine or kRenderImpulses
    double sineFrequency;
    double sineAmplitude;
};

// The pattern has to stay at 0, since a cleared Scripts selects it.
enum { kRenderPattern = 0, kRenderSine = 1, kRenderImpulses = 2 };

// Static storage keeps each output buffer at a fixed address, so a view fetched once can be read
// again after later process calls.
Slot gSlots[kSlots];
bool gInitialised = false;
lmpr_orvane_9d51c8e3f217_panic_sink gSink = nullptr;
void* gSinkContext = nullptr;
Scripts gScripts{};
orvane_double_call gLog[kLogCapacity];
std::atomic<uint32_t> gLogCount{0};
uint32_t gProcessCalls = 0;
// Gives views with a count of 0 a pointer that is not null, so that a null pointer appears only
// when a test asks for one.
float gEmptyView[1] = {0.0f};
std::atomic<int> gInside{0};
std::atomic<uint32_t> gOverlaps{0};
std::atomic<std::thread::id> gThreads[16];
std::atomic<uint32_t> gThreadCount{0};

// Gives each calling thread a small number from 1 to 16, in order of first appearance, and 0 to
// threads that come after the table is full. Nothing clears the table, so a thread keeps its
// number across orvane_double_reset.
uint32_t threadTag() {
    const std::thread::id self = std::this_thread::get_id();
    const uint32_t n = gThreadCount.load();
    for (uint32_t i = 0; i < n && i < 16; ++i) {
        if (gThreads[i].load() == self) return i + 1;
    }
    const uint32_t i = gThreadCount.fetch_add(1);
    if (i >= 16) return 0;
    gThreads[i].store(self);
    return i + 1;
}

// Marks the span of one entry: detects two threads inside the program at once.
struct EntryScope {
    bool overlapped;
    // The value before the increment is nonzero when another entry is still open. Only the later
    // arrival is marked as overlapped; the call that was already inside keeps a 0 in its record.
    EntryScope() : overlapped(gInside.fetch_add(1) != 0) {
        if (overlapped) gOverlaps.fetch_add(1);
        // Widen the window a little so unserialised callers really collide.
        for (int i = 0; i < 200; ++i) asm volatile("" ::: "memory");
    }
    ~EntryScope() { gInside.fetch_sub(1); }
};

// Appends a cleared record and returns it for the entry to fill in, or returns null once the log
// is full, which is why callers test the pointer. The count moves on before the entry stores its
// arguments and result, so a record is complete only after that call has returned.
orvane_double_call* logCall(uint32_t entry, bool overlapped) {
    const uint32_t i = gLogCount.load(std::memory_order_relaxed);
    if (i >= kLogCapacity) return nullptr;
    orvane_double_call* c = &gLog[i];
    std::memset(c, 0, sizeof *c);
    c->entry = entry;
    c->thread = threadTag();
    c->overlap = overlapped ? 1 : 0;
    gLogCount.store(i + 1, std::memory_order_relaxed);
    return c;
}

// Undoes the numbering made by create. Handle 36 gives 35 % 32 = slot 3 and 35 / 32 + 1 =
// generation 2. Returns null before runtime init, for handle 0, for a destroyed instance and for a
// handle from an earlier generation of the slot.
Slot* slotOf(uint32_t handle) {
    if (!gInitialised || handle == 0) return nullptr;
    Slot& s = gSlots[(handle - 1) % kSlots];
    if (!s.live || s.generation != (handle - 1) / kSlots + 1) return nullptr;
    return &s;
}

}  // namespace

extern "C" {

// Drops all instances and restarts the generations, so the next create returns handle 1 again. The
// panic sink and the scripts are kept.
void lmpr_orvane_9d51c8e3f217_runtime_init(void) {
    EntryScope scope;
    logCall(ORVANE_DOUBLE_RUNTIME_INIT, scope.overlapped);
    for (Slot& s : gSlots) {
        s.live = false;
        s.generation = 0;
        s.maxBlock = 0;
        s.queued = 0;
        std::memset(s.output, 0, sizeof s.output);
    }
    gInitialised = true;
}

void lmpr_orvane_9d51c8e3f217_set_panic_sink(lmpr_orvane_9d51c8e3f217_panic_sink sink, void* context) {
    EntryScope scope;
    logCall(ORVANE_DOUBLE_SET_PANIC_SINK, scope.overlapped);
    gSink = sink;
    gSinkContext = context;
}

uint64_t lmpr_orvane_9d51c8e3f217_collect(void) {
    EntryScope scope;
    logCall(ORVANE_DOUBLE_COLLECT, scope.overlapped);
    return 0;
}

double lmpr_orvane_9d51c8e3f217_abi_version(void) {
    EntryScope scope;
    if (orvane_double_call* c = logCall(ORVANE_DOUBLE_ABI_VERSION, scope.overlapped)) c->result = 2.0;
    return 2.0;
}

double lmpr_orvane_9d51c8e3f217_create(uint32_t maxBlock, uint32_t inputChannels, uint32_t outputChannels,
                                       double sampleRate) {
    EntryScope scope;
    orvane_double_call* c = logCall(ORVANE_DOUBLE_CREATE, scope.overlapped);
    if (c) {
        c->maxBlock = maxBlock;
        c->inputs = inputChannels;
        c->outputs = outputChannels;
        c->value = sampleRate;
    }
    double result = 0.0;
    // The negated comparison also refuses NaN, which would pass a plain test for a rate at or
    // below zero.
    bool refused = !gInitialised || !(sampleRate > 0.0) || !std::isfinite(sampleRate) || maxBlock == 0 ||
                   maxBlock > kFrames || inputChannels != 0 || outputChannels != 2 || gScripts.refuseAllCreates;
    for (int i = 0; i < gScripts.refusedRateCount; ++i) {
        // Exact comparison: only the very same double is refused, not a rate close to it.
        if (gScripts.refusedRates[i] == sampleRate) refused = true;
    }
    if (!refused) {
        for (uint32_t s = 0; s < kSlots; ++s) {
            Slot& slot = gSlots[s];
            if (slot.live) continue;
            // Generation 0 is reserved for a slot not used since runtime init, so the count wraps
            // to 1.
            slot.generation = slot.generation == 0xFFFFFFFFu ? 1 : slot.generation + 1;
            slot.live = true;
            slot.maxBlock = maxBlock;
            slot.queued = 0;
            slot.rate = sampleRate;
            slot.rendered = 0;
            std::memset(slot.output, 0, sizeof slot.output);
            // Slot 3 in generation 2 gives 3 + 32 + 1 = 36. The added 1 keeps 0 free as the
            // failure result, which is also what remains when all slots are live.
            result = static_cast<double>(s) + 32.0 * static_cast<double>(slot.generation - 1) + 1.0;
            break;
        }
    }
    if (c) c->result = result;
    return result;
}

void lmpr_orvane_9d51c8e3f217_input_view(uint32_t handle, float** data, uint64_t* count) {
    EntryScope scope;
    if (orvane_double_call* c = logCall(ORVANE_DOUBLE_INPUT_VIEW, scope.overlapped)) c->handle = handle;
    *data = gScripts.nullInputView ? nullptr : gEmptyView;
    *count = 0;
}

void lmpr_orvane_9d51c8e3f217_output_view(uint32_t handle, float** data, uint64_t* count) {
    EntryScope scope;
    if (orvane_double_call* c = logCall(ORVANE_DOUBLE_OUTPUT_VIEW, scope.overlapped)) c->handle = handle;
    // The scripted faults below apply to live handles only; an unknown handle gets the empty view
    // whatever the script says.
    Slot* s = slotOf(handle);
    if (s == nullptr) {
        *data = gEmptyView;
        *count = 0;
        return;
    }
    *data = gScripts.outputViewFault == 1 ? nullptr : s->output;
    *count = gScripts.outputViewFault == 2 ? 255 : 2 * kFrames;
}

double lmpr_orvane_9d51c8e3f217_push_event(uint32_t handle, uint32_t kind, uint32_t frame, uint32_t a,
                                           double value) {
    EntryScope scope;
    orvane_double_call* c = logCall(ORVANE_DOUBLE_PUSH_EVENT, scope.overlapped);
    if (c) {
        c->handle = handle;
        c->kind = kind;
        c->frame = frame;
        c->a = a;
        c->value = value;
    }
    // The checks run in a fixed order and the first match decides the status. Scripted refusals
    // come last, so an invalid event still reports its own error and does not use up a counted
    // refusal.
    double status = 0.0;
    Slot* s = slotOf(handle);
    if (s == nullptr || frame >= s->maxBlock) {
        status = 1.0;
    } else if (!((kind == 1 && a < 25) ||
                 (kind == 2 && a <= 127 && (std::isnan(value) || (value >= 0.0 && value <= 1.0) ||
                                            (value >= 2.0 && value <= 3.0))) ||
                 (kind == 3 && a <= 127 && (std::isnan(value) || value == 0.0)) ||
                 (kind == 4 && a <= 127 && (std::isnan(value) || (value >= 0.0 && value <= 1.0))))) {
        // NaN passes the range checks above on purpose, so that it reaches the finite test below
        // and reports 3 instead of 2. An infinite value gets 3 only for kind 1, which has no
        // range; for the other kinds it fails the range and gets 2.
        status = 2.0;
    } else if (!std::isfinite(value) || s->queued >= kQueue) {
        status = 3.0;
    } else if (s->queued > 0 && frame < s->queue[s->queued - 1].frame) {
        // Frames in the queue may repeat but not go back: after an event at frame 10, another at
        // 10 is accepted and one at 9 is refused.
        status = 4.0;
    } else if (gScripts.refusedKind != 0 && kind == gScripts.refusedKind) {
        status = gScripts.refusedKindStatus;
    } else if (kind == 1 && gScripts.refusedParamTimes != 0 && a == gScripts.refusedParam) {
        status = gScripts.refusedParamStatus;
        // A positive count runs down to 0 and switches the refusal off: with 2, the third matching
        // event is queued. A negative count is left alone and so refuses for good.
        if (gScripts.refusedParamTimes > 0) --gScripts.refusedParamTimes;
    } else if (gScripts.refuseFrame && frame == gScripts.refusedFrame) {
        status = gScripts.refusedFrameStatus;
    } else {
        s->queue[s->queued++] = QueuedEvent{kind, frame, value};
    }
    if (c) c->result = status;
    return status;
}

double lmpr_orvane_9d51c8e3f217_process(uint32_t handle, uint32_t frames) {
    EntryScope scope;
    orvane_double_call* c = logCall(ORVANE_DOUBLE_PROCESS, scope.overlapped);
    if (c) {
        c->handle = handle;
        c->frame = frames;
    }
    double status = 0.0;
    Slot* s = slotOf(handle);
    if (s == nullptr || frames > s->maxBlock) {
        status = 1.0;
    } else if (gScripts.failProcessTimes != 0) {
        // A scripted failure leaves the queue, the output and the rendered count as they were, so
        // the same events are still waiting at the next call.
        status = gScripts.failProcessStatus;
        if (gScripts.failProcessTimes > 0) --gScripts.failProcessTimes;
    } else {
        // Counts successful calls over all instances, so blocks from different handles also get
        // different pattern values.
        const uint32_t n = ++gProcessCalls;
        if (gScripts.renderMode == kRenderSine) {
            // Phase from the exact frame count, so long renders stay clean.
            constexpr double kTwoPi = 6.283185307179586476925;
            for (uint32_t i = 0; i < frames; ++i) {
                // Taking the remainder by the rate removes whole cycles before the sine. At 440 Hz
                // and 48000, frame 150 gives 66000, which leaves 18000, or 0.375 of a cycle.
                const double cycles = std::fmod(static_cast<double>(s->rendered + i) * gScripts.sineFrequency, s->rate);
                const float v = static_cast<float>(gScripts.sineAmplitude * std::sin(kTwoPi * cycles / s->rate));
                s->output[i] = v;
                s->output[kFrames + i] = v;
            }
        } else if (gScripts.renderMode == kRenderImpulses) {
            // Clears both channels in full because the impulses below are added. Two events of 0.5
            // at one frame give 1.0.
            std::memset(s->output, 0, sizeof s->output);
            for (uint32_t e = 0; e < s->queued; ++e) {
                const QueuedEvent& q = s->queue[e];
                // An event at or past the end of a short block is not carried over; the queue is
                // emptied after rendering.
                if (q.kind != 2 || q.frame >= frames) continue;
                s->output[q.frame] += static_cast<float>(q.value);
                s->output[kFrames + q.frame] += static_cast<float>(q.value);
            }
        } else {
            for (uint32_t i = 0; i < frames; ++i) {
                // Marks call and frame in each sample: the first call gives 257 to 384 for 128
                // frames, the second starts at 513. The right channel is negated, so swapped
                // channels show up. Silence affects this mode only.
                const float v = gScripts.silence ? 0.0f : static_cast<float>(n * 256u + i + 1u);
                s->output[i] = v;
                s->output[kFrames + i] = -v;
            }
        }
        s->rendered += frames;
        s->queued = 0;
    }
    if (c) c->result = status;
    return status;
}

// Empties the queue and the output but keeps the rendered count, so a scripted sine continues its
// phase after a reset.
double lmpr_orvane_9d51c8e3f217_reset(uint32_t handle) {
    EntryScope scope;
    orvane_double_call* c = logCall(ORVANE_DOUBLE_RESET, scope.overlapped);
    if (c) c->handle = handle;
    Slot* s = slotOf(handle);
    double status = 1.0;
    if (s) {
        s->queued = 0;
        std::memset(s->output, 0, sizeof s->output);
        status = 0.0;
    }
    if (c) c->result = status;
    return status;
}

double lmpr_orvane_9d51c8e3f217_destroy(uint32_t handle) {
    EntryScope scope;
    orvane_double_call* c = logCall(ORVANE_DOUBLE_DESTROY, scope.overlapped);
    if (c) c->handle = handle;
    Slot* s = slotOf(handle);
    double status = 1.0;
    if (s) {
        s->live = false;
        s->maxBlock = 0;
        s->queued = 0;
        status = 0.0;
    }
    if (c) c->result = status;
    return status;
}

}  // extern "C"

// ------------------------------------------------------------- controls ---

void orvane_double_reset(void) {
    gScripts = Scripts{};
    gLogCount.store(0);
    gProcessCalls = 0;
}

uint32_t orvane_double_call_count(void) { return gLogCount.load(); }

// Copies the record out and returns 1, or returns 0 for an index past the log or a null target.
int orvane_double_get_call(uint32_t index, orvane_double_call* out) {
    if (index >= gLogCount.load() || out == nullptr) return 0;
    *out = gLog[index];
    return 1;
}

uint32_t orvane_double_count_of(uint32_t entry) {
    uint32_t n = 0;
    const uint32_t count = gLogCount.load();
    for (uint32_t i = 0; i < count; ++i) n += gLog[i].entry == entry ? 1 : 0;
    return n;
}

uint32_t orvane_double_overlaps(void) { return gOverlaps.load(); }

uint32_t orvane_double_live_instances(void) {
    uint32_t n = 0;
    for (const Slot& s : gSlots) n += s.live ? 1 : 0;
    return n;
}

void orvane_double_refuse_rate(double rate) {
    // Rates add up until the scripts are cleared; beyond eight, further ones are ignored.
    if (gScripts.refusedRateCount < 8) gScripts.refusedRates[gScripts.refusedRateCount++] = rate;
}

void orvane_double_refuse_all_creates(int on) { gScripts.refuseAllCreates = on != 0; }

// Kind 0 switches the refusal off. A matching event is left out of the queue whatever status is
// given, even 0.
void orvane_double_refuse_kind(uint32_t kind, double status) {
    gScripts.refusedKind = kind;
    gScripts.refusedKindStatus = status;
}

void orvane_double_refuse_param(uint32_t index, double status, int times) {
    gScripts.refusedParam = index;
    gScripts.refusedParamStatus = status;
    gScripts.refusedParamTimes = times;
}

void orvane_double_refuse_frame(uint32_t frame, double status) {
    gScripts.refuseFrame = true;
    gScripts.refusedFrame = frame;
    gScripts.refusedFrameStatus = status;
}

void orvane_double_fail_process(int times, double status) {
    gScripts.failProcessTimes = times;
    gScripts.failProcessStatus = status;
}

void orvane_double_output_view_fault(int fault) { gScripts.outputViewFault = fault; }
void orvane_double_null_input_view(int on) { gScripts.nullInputView = on != 0; }
void orvane_double_render_silence(int on) { gScripts.silence = on != 0; }

void orvane_double_render_sine(double frequency, double amplitude) {
    gScripts.renderMode = kRenderSine;
    gScripts.sineFrequency = frequency;
    gScripts.sineAmplitude = amplitude;
}

void orvane_double_render_impulses(int on) { gScripts.renderMode = on != 0 ? kRenderImpulses : kRenderPattern; }

// Calls the sink directly on the caller's thread, without an EntryScope or a log record, so
// entries called from inside the sink do not count as overlaps because of it. Without a sink
// nothing happens.
void orvane_double_raise_trap(const unsigned char* record, unsigned long length) {
    if (gSink) gSink(gSinkContext, record, length, 0x1234);
}
