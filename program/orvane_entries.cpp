// The program's exported interface: the table of 32 instance slots with their
// generations, maximum blocks, processor states, block descriptions, event
// queues and output regions, and the eleven entries a host calls.
//
// Every entry but set_panic_sink opens with the runtime's library entry and
// (all but collect) closes with its exception check, on every return path.
//
// Threads: the program is one process-wide unit entered by one thread at a
// time. The plug-in makes its set-up calls (set_panic_sink, runtime_init,
// create, the views, destroy) on the UI thread and push_event and process on
// the audio thread; those two allocate nothing.
#include <string.h>

#include "plugin/program_interface.h"
#include "program/lm_program.h"
#include "runtime/core/lmr_arr.h"
#include "runtime/core/lmr_exception.h"

// Turns host calls into work on one of 32 instance slots. Creating claims a free slot, prepares a
// processor state and an output block for it, and returns a handle that the other instance entries
// resolve through slotFor. Pushed events wait in the slot's queue until process renders the block
// piece by piece between them, writing into the slot's part of one shared output array, which the
// output view exposes. All of this lives in the single module record M, so runtime_init must run
// before create can succeed, and running it again drops every instance.
#define LM_ENTRY(name) "lmpr_orvane_9d51c8e3f217_" #name

namespace {

constexpr uint32_t MAX_INSTANCES = 32;
constexpr uint32_t MAX_FRAMES = 128;
constexpr uint32_t OUT_CHANNELS = 2;
constexpr uint32_t MAX_EVENTS = 64;
constexpr uint32_t PARAMETER_COUNT = 25;
// The note kinds equal the processor's own event numbers (2 on, 3 off), because process passes a
// queued kind to lm_processor_handleEvent unchanged. Kind 1 goes through applyParameter instead.
constexpr uint32_t EVENT_PARAMETER = 1;
constexpr uint32_t EVENT_NOTE_ON = 2;
constexpr uint32_t EVENT_NOTE_OFF = 3;
constexpr uint32_t EVENT_CONTROL_CHANGE = 4;
// 128 frames x 2 channels = 256 floats per slot, planar: the first channel at 0..127 and the
// second at 128..255, whatever the actual block size.
constexpr uint64_t SLOT_FLOATS = MAX_FRAMES * OUT_CHANNELS;

// Module state of the entry module; everything is made by runtime_init.
struct EntryModule {
  bool loaded;
  lmr_bytes* emptyView;
  lmr_bytes* input;
  lmr_bytes* output;             // Float32, 32 x 256
  lmr_bytes* active;             // Uint8, 32
  lmr_bytes* generations;        // Uint32, 32
  lmr_bytes* maximumBlockSizes;  // Uint32, 32
  lmr_bytes* eventFrames;        // Uint32, 32 x 64
  lmr_bytes* eventParameters;    // Uint32, 32 x 64
  lmr_bytes* eventKinds;         // Uint32, 32 x 64
  lmr_bytes* eventA;             // Int32, 32 x 64
  lmr_bytes* eventValues;        // Float32, 32 x 64
  lmr_bytes* eventCounts;        // Uint32, 32
  lmr_arr* states;               // ProcessorState references, one per slot ever prepared
  lmr_arr* blocks;               // AudioBlock references, likewise
};

EntryModule M;

// Handed out as the empty view before the first runtime_init.
float emptyStorage[1];

// An infinity minus itself and NaN minus itself are both NaN, which equals nothing, so only finite
// values pass. This relies on strict IEEE arithmetic; a fast-math build could fold it to true.
bool isFiniteNumber(double v) { return v - v == 0.0; }

// The twelve typed arrays of the module, in the order they are made.
lmr_bytes** const kTypedArrays[] = {
    &M.emptyView,   &M.input,           &M.output,      &M.active,
    &M.generations, &M.maximumBlockSizes, &M.eventFrames, &M.eventParameters,
    &M.eventKinds,  &M.eventA,          &M.eventValues, &M.eventCounts,
};

// Borrowed element of an array of references; an index past the end is the
// runtime's out-of-range trap.
void* refAt(lmr_arr* a, uint32_t slot) {
  if (slot >= a->len) lmr_trap_fmt("lumac: RangeError: array index %u out of bounds (length %llu)\n",
                                   slot, (unsigned long long)a->len);
  return a->items[slot].ref;
}

ProcessorState* stateAt(uint32_t slot) { return static_cast<ProcessorState*>(refAt(M.states, slot)); }
AudioBlock* blockAt(uint32_t slot) { return static_cast<AudioBlock*>(refAt(M.blocks, slot)); }

// Stores a reference (taken over) at slot, growing the array by one when the
// slot is new; the previous element is released by the array.
void storeRef(lmr_arr* a, uint32_t slot, void* value) {
  // A slot is never more than one past the end: create takes the lowest inactive slot, so every
  // slot below it is active and has been stored already.
  if (slot == a->len) {
    lmr_arr_push_ref(a, value);
  } else {
    lmr_arr_set_ref(a, slot, value);
  }
}

// --------------------------------------------------------------------------

double slotFor(double handle) {
  // Returns the slot as a double, or -1. The negated test also rejects NaN. Handle 36 gives idx
  // 35, slot 35 mod 32 = 3 and generation floor(35 / 32) + 1 = 2; it is accepted only while slot 3
  // is active and in its second generation.
  if (!(handle >= 1 && handle <= 4294967295.0) || floor(handle) != handle) return -1;
  const double idx = handle - 1;
  const double slot = fmod(idx, MAX_INSTANCES);
  // Before the first runtime_init there is no table, so each handle is simply unknown.
  if (M.active == nullptr) return -1;
  if (lm_u8(M.active, (uint64_t)slot) != 1) return -1;
  // A destroyed slot may be in use again by a newer instance; the generation keeps the old handle
  // from reaching it.
  if (lm_u32(M.generations, (uint64_t)slot) != floor(idx / MAX_INSTANCES) + 1) return -1;
  return slot;
}

bool applyParameter(ProcessorState* state, double index, double value) {
  // The index selects an entry of the key table, so it must be a whole number from 0 to 24 before
  // the cast.
  if (!(index >= 0 && index < PARAMETER_COUNT) || floor(index) != index) return false;
  return lm_processor_setParameter(state, lm_orvane_param_keys[(int)index], value);
}

void zeroOutput(uint32_t slot) {
  for (uint64_t k = 0; k < SLOT_FLOATS; ++k) lm_set_f32(M.output, SLOT_FLOATS * slot + k, 0);
}

// Also runs at the first runtime_init, when M is still all zero. Clearing M at the end resets
// `loaded`, without which initModule would return at once.
void releaseModule() {
  lm_processor_module_unload();
  // M.input and M.emptyView are the same array, but each field holds its own reference, so
  // releasing both is balanced. A typed array added to M must also be listed in kTypedArrays, or
  // the memset loses its last pointer.
  for (lmr_bytes** field : kTypedArrays) lmr_bytes_release(*field);
  lmr_arr_release(M.states);
  lmr_arr_release(M.blocks);
  memset(&M, 0, sizeof M);
}

// Makes one zero-filled typed array; false (after releasing it) when making
// it left an exception pending.
bool makeArray(lmr_bytes** field, int32_t kind, double length) {
  *field = lmr_bytes_new(kind, length);
  if (lmr_exc_pending()) {
    lmr_bytes_release(*field);
    *field = nullptr;
    return false;
  }
  return true;
}

void initModule() {
  if (M.loaded) return;
  // Set before anything is made, so a failed initialisation is not resumed; only another
  // runtime_init starts over.
  M.loaded = true;
  lm_processor_module_init();
  lm_sin_batch_init();
  // Any failure returns early and leaves the later fields null. The states and blocks arrays come
  // last, so their being non-null, which create checks, means that all the typed arrays exist.
  if (!makeArray(&M.emptyView, LM_FLOAT32, 0)) return;
  M.input = static_cast<lmr_bytes*>(lmr_bytes_retain_v(M.emptyView));
  if (!makeArray(&M.output, LM_FLOAT32, MAX_INSTANCES * SLOT_FLOATS)) return;
  if (!makeArray(&M.active, LM_UINT8, MAX_INSTANCES)) return;
  if (!makeArray(&M.generations, LM_UINT32, MAX_INSTANCES)) return;
  if (!makeArray(&M.maximumBlockSizes, LM_UINT32, MAX_INSTANCES)) return;
  if (!makeArray(&M.eventFrames, LM_UINT32, MAX_INSTANCES * MAX_EVENTS)) return;
  if (!makeArray(&M.eventParameters, LM_UINT32, MAX_INSTANCES * MAX_EVENTS)) return;
  if (!makeArray(&M.eventKinds, LM_UINT32, MAX_INSTANCES * MAX_EVENTS)) return;
  if (!makeArray(&M.eventA, LM_INT32, MAX_INSTANCES * MAX_EVENTS)) return;
  if (!makeArray(&M.eventValues, LM_FLOAT32, MAX_INSTANCES * MAX_EVENTS)) return;
  if (!makeArray(&M.eventCounts, LM_UINT32, MAX_INSTANCES)) return;
  M.states = lmr_arr_new_ref(reinterpret_cast<lmr_retain_fn>(lm_rretain_r1),
                             reinterpret_cast<lmr_release_fn>(lm_rrelease_r1), nullptr, 0);
  M.blocks = lmr_arr_new_ref(reinterpret_cast<lmr_retain_fn>(lm_rretain_r3),
                             reinterpret_cast<lmr_release_fn>(lm_rrelease_r3), nullptr, 0);
}

void writeEmptyView(float** data, uint64_t* count) {
  if (M.emptyView == nullptr) {
    *data = emptyStorage;
    *count = 0;
    return;
  }
  // lmr_library_f32_out takes over a reference, so the extra retain keeps the module's own one
  // intact.
  lmr_library_f32_out(static_cast<lmr_bytes*>(lmr_bytes_retain_v(M.emptyView)), data, count);
}

// Renders [cursor, to) of the slot's block.
bool renderSegment(ProcessorState* state, AudioBlock* block, double cursor, double to) {
  // The block record is reused for each segment; only these two fields change. Offsets count from
  // the start of the slot's own region, since block->output is already a subarray of M.output.
  block->frameOffset = cursor;
  block->frameCount = to - cursor;
  return lm_processor_process(state, block);
}

}  // namespace

void lm_entries_set_generation(uint32_t slot, double generation) {
  // The value is stored modulo 2^32. Setting 4294967295 makes the next create in this slot wrap; a
  // live handle of the slot stops matching once the number differs.
  if (M.generations != nullptr) lm_set_u32(M.generations, slot, generation);
}

extern "C" {

void lmpr_orvane_9d51c8e3f217_set_panic_sink(lmpr_orvane_9d51c8e3f217_panic_sink sink, void* context) {
  lmr_library_callback_entry_guard(LM_ENTRY(set_panic_sink));
  lmr_library_set_sink(sink, context);
}

void lmpr_orvane_9d51c8e3f217_runtime_init(void) {
  lmr_library_entry(1, LM_ENTRY(runtime_init));
  // The old module is let go before the library state is reset, and the error classes are filled
  // in before initModule, which can already raise.
  releaseModule();
  lmr_library_reset();
  // Error classes of this program: Error spans all five rows.
  const int64_t ids[5][2] = {{0, 4}, {1, 1}, {2, 2}, {3, 3}, {4, 4}};
  for (int k = 0; k < 5; ++k) {
    lmr_error_vts[k].id = ids[k][0];
    lmr_error_vts[k].last = ids[k][1];
  }
  initModule();
  lmr_library_check_exc();
}

uint64_t lmpr_orvane_9d51c8e3f217_collect(void) {
  lmr_library_entry(0, LM_ENTRY(collect));
  return lmr_library_collect();
}

double lmpr_orvane_9d51c8e3f217_abi_version(void) {
  lmr_library_entry(1, LM_ENTRY(abi_version));
  lmr_library_check_exc();
  return 2;
}

// Returns 0 on every failure; the smallest real handle is 1 (slot 0, generation 1). The slot
// becomes active only as the last step, so a failure on the way leaves it free for the next call.
double lmpr_orvane_9d51c8e3f217_create(uint32_t maxBlock, uint32_t inputChannels,
                                       uint32_t outputChannels, double sampleRate) {
  lmr_library_entry(1, LM_ENTRY(create));
  double result = 0;
  do {
    if (!(sampleRate > 0 && isFiniteNumber(sampleRate))) break;
    if (maxBlock == 0) break;
    if (maxBlock > MAX_FRAMES || inputChannels != 0) break;
    if (outputChannels != OUT_CHANNELS) break;
    if (!M.loaded || M.active == nullptr || M.states == nullptr || M.blocks == nullptr) break;
    int slot = -1;
    for (uint32_t s = 0; s < MAX_INSTANCES; ++s) {
      if (lm_u8(M.active, s) == 0) {
        slot = (int)s;
        break;
      }
    }
    if (slot < 0) break;
    const uint32_t s = (uint32_t)slot;
    // The generation is advanced even if a later step fails, which only skips a number. 4294967295
    // + 1 is stored as 0 and replaced by 1, because slotFor never computes a generation below 1.
    double generation = lm_u32(M.generations, s) + 1;
    lm_set_u32(M.generations, s, generation);
    if (lm_u32(M.generations, s) == 0) lm_set_u32(M.generations, s, 1);

    ProcessorState* state = lm_processor_createState();
    if (lmr_exc_pending() || state == nullptr) break;
    PrepareConfig* config = static_cast<PrepareConfig*>(lm_alloc_record(sizeof(PrepareConfig)));
    config->rc = 1;
    config->inputChannels = 0;
    config->maximumBlockSize = maxBlock;
    config->outputChannels = OUT_CHANNELS;
    // Rounded to single precision first, the precision in which the voice engine keeps its sample
    // rate.
    config->sampleRate = (double)(float)sampleRate;
    const bool prepared = lm_processor_prepare(state, config);
    lm_rrelease_r2(config);
    if (lmr_exc_pending() || !prepared) {
      // The state is not in the array yet, so it must be released here. After storeRef the array
      // owns it, and the later failure path leaves it there until the slot is reused or the module
      // released.
      lm_rrelease_r1(state);
      break;
    }
    storeRef(M.states, s, state);
    lm_set_u32(M.maximumBlockSizes, s, maxBlock);
    lm_set_u32(M.eventCounts, s, 0);

    AudioBlock* block = lm_rnew_r3();
    block->channelStride = MAX_FRAMES;
    block->frameCount = 0;
    block->frameOffset = 0;
    block->input = static_cast<lmr_bytes*>(lmr_bytes_retain_v(M.emptyView));
    block->inputChannels = 0;
    // Slot 2, for example, gets floats 512..767 of the shared output, so instances never write
    // into each other's region.
    block->output = lmr_bytes_subarray(M.output, SLOT_FLOATS * s, SLOT_FLOATS * s + SLOT_FLOATS);
    block->outputChannels = OUT_CHANNELS;
    storeRef(M.blocks, s, block);

    bool applied = true;
    for (uint32_t i = 0; i < PARAMETER_COUNT && applied; ++i)
      applied = applyParameter(state, i, lm_orvane_factory_values[i]);
    if (!applied) {
      lm_set_u32(M.maximumBlockSizes, s, 0);
      break;
    }
    lm_set_u8(M.active, s, 1);
    zeroOutput(s);
    // The inverse of slotFor: slot 3 in generation 2 gives 3 + 32 * 1 + 1 = 36.
    result = s + 32 * (lm_u32(M.generations, s) - 1) + 1;
  } while (false);
  lmr_library_check_exc();
  return result;
}

// The instrument has no input channels, so live and unknown handles alike get the empty view.
void lmpr_orvane_9d51c8e3f217_input_view(uint32_t handle, float** data, uint64_t* count) {
  lmr_library_entry(1, LM_ENTRY(input_view));
  (void)slotFor(handle);
  lmr_library_check_exc();
  writeEmptyView(data, count);
}

void lmpr_orvane_9d51c8e3f217_output_view(uint32_t handle, float** data, uint64_t* count) {
  lmr_library_entry(1, LM_ENTRY(output_view));
  const double slot = slotFor(handle);
  lmr_bytes* view = nullptr;
  // An unknown handle yields the empty view rather than an error. The fresh subarray's reference
  // passes to lmr_library_f32_out.
  if (slot >= 0)
    view = lmr_bytes_subarray(M.output, SLOT_FLOATS * slot, SLOT_FLOATS * slot + SLOT_FLOATS);
  lmr_library_check_exc();
  if (view == nullptr) {
    writeEmptyView(data, count);
    return;
  }
  lmr_library_f32_out(view, data, count);
}

// Returns 0 when queued, 1 for an unknown handle or a frame outside the maximum block, 2 for bad
// arguments, 3 for a non-finite value or a full queue, and 4 for a frame earlier than the last
// queued one. The checks run in that order and a refused event changes nothing.
double lmpr_orvane_9d51c8e3f217_push_event(uint32_t handle, uint32_t kind, uint32_t frame,
                                           uint32_t a, double value) {
  lmr_library_entry(1, LM_ENTRY(push_event));
  double status = 0;
  do {
    const double slotNumber = slotFor(handle);
    if (slotNumber < 0) {
      status = 1;
      break;
    }
    const uint32_t slot = (uint32_t)slotNumber;
    // The limit is the size given to create, not that of the coming block, which may be shorter.
    if (frame >= lm_u32(M.maximumBlockSizes, slot)) {
      status = 1;
      break;
    }
    bool argumentsOk;
    switch (kind) {
      case EVENT_PARAMETER:
        argumentsOk = a < PARAMETER_COUNT;
        break;
      case EVENT_NOTE_ON:
        // Accepts values in 0..1 and in 2..3; 1.5 is refused. The negated range lets NaN through
        // here, so it ends as status 3 below, while an infinity already fails as status 2.
        argumentsOk = a <= 127 && (!(value < 0 || value > 1) || (value >= 2 && value <= 3));
        break;
      case EVENT_NOTE_OFF:
        argumentsOk = a <= 127 && value == 0;
        break;
      case EVENT_CONTROL_CHANGE:
        argumentsOk = a <= 127 && !(value < 0 || value > 1);
        break;
      default:
        argumentsOk = false;
        break;
    }
    if (!argumentsOk) {
      status = 2;
      break;
    }
    const double queued = lm_u32(M.eventCounts, slot);
    if (!isFiniteNumber(value) || queued >= MAX_EVENTS) {
      status = 3;
      break;
    }
    const uint64_t base = (uint64_t)MAX_EVENTS * slot;
    // Equal frames are allowed, earlier ones are not: after 10, 10 a frame of 5 gives status 4.
    // process depends on this order to stop at the first late event and to find groups as
    // neighbours.
    if (queued > 0 && frame < lm_u32(M.eventFrames, base + (uint64_t)queued - 1)) {
      status = 4;
      break;
    }
    const uint64_t at = base + (uint64_t)queued;
    lm_set_u32(M.eventFrames, at, frame);
    lm_set_u32(M.eventKinds, at, kind);
    // The number goes to one of two arrays by kind and the other gets 0, so nothing stale from an
    // earlier block remains in the entry.
    lm_set_u32(M.eventParameters, at, kind == EVENT_PARAMETER ? a : 0);
    lm_set_i32(M.eventA, at, kind == EVENT_PARAMETER ? 0 : a);
    lm_set_f32(M.eventValues, at, value);
    lm_set_u32(M.eventCounts, slot, queued + 1);
  } while (false);
  lmr_library_check_exc();
  return status;
}

double lmpr_orvane_9d51c8e3f217_process(uint32_t handle, uint32_t frames) {
  lmr_library_entry(1, LM_ENTRY(process));
  double status = 0;
  do {
    const double slotNumber = slotFor(handle);
    if (slotNumber < 0 || frames > lm_u32(M.maximumBlockSizes, (uint64_t)slotNumber)) {
      status = 1;
      break;
    }
    const uint32_t slot = (uint32_t)slotNumber;
    const uint64_t base = (uint64_t)MAX_EVENTS * slot;
    const double n = lm_u32(M.eventCounts, slot);
    AudioBlock* block = blockAt(slot);
    ProcessorState* state = stateAt(slot);
    double cursor = 0;
    bool failed = false;
    for (double i = 0; i < n && i < MAX_EVENTS && !failed; ++i) {
      const double f = lm_u32(M.eventFrames, base + (uint64_t)i);
      // The queue is sorted, so all later events lie beyond this block as well. They are not
      // carried over, since a successful call empties the whole queue.
      if (f >= frames) break;
      // Sound up to f must be rendered before the events at f change the state.
      if (cursor < f) {
        if (!renderSegment(state, block, cursor, f)) {
          failed = true;
          break;
        }
        cursor = f;
      }
      // Only the first event of a frame handles its group; the loop then passes over the others,
      // which would otherwise be applied twice.
      if (i == 0 || lm_u32(M.eventFrames, base + (uint64_t)i - 1) != f) {
        // A group of events at frame f: parameters first, then the others,
        // each in queue order.
        double end = i;
        while (end < n && end < MAX_EVENTS && lm_u32(M.eventFrames, base + (uint64_t)end) == f)
          ++end;
        // Parameters go first so that a note starting at the same frame already uses the new
        // values, even if it was queued before them.
        for (double j = i; j < end && !failed; ++j) {
          const uint64_t at = base + (uint64_t)j;
          if (lm_u32(M.eventKinds, at) != EVENT_PARAMETER) continue;
          if (!applyParameter(state, lm_u32(M.eventParameters, at), lm_f32(M.eventValues, at)))
            failed = true;
        }
        for (double j = i; j < end && !failed; ++j) {
          const uint64_t at = base + (uint64_t)j;
          if (lm_u32(M.eventKinds, at) == EVENT_PARAMETER) continue;
          if (!lm_processor_handleEvent(state, lm_u32(M.eventKinds, at), lm_i32(M.eventA, at),
                                        lm_f32(M.eventValues, at)))
            failed = true;
        }
      }
    }
    if (failed) {
      status = 2;
      break;
    }
    // Renders what is left after the last event, or the whole block when there was none. With 0
    // frames nothing is rendered.
    if (cursor < frames && !renderSegment(state, block, cursor, frames)) {
      status = 2;
      break;
    }
    // Reached only on success; a failed call leaves the count as it was.
    lm_set_u32(M.eventCounts, slot, 0);
  } while (false);
  lmr_library_check_exc();
  return status;
}

// Keeps the handle and the maximum block size, but returns all 25 parameters to their factory
// values, so a host must send its own settings again. The queue and the output are cleared only
// once every parameter has been accepted.
double lmpr_orvane_9d51c8e3f217_reset(uint32_t handle) {
  lmr_library_entry(1, LM_ENTRY(reset));
  double status = 0;
  do {
    const double slotNumber = slotFor(handle);
    if (slotNumber < 0) {
      status = 1;
      break;
    }
    const uint32_t slot = (uint32_t)slotNumber;
    ProcessorState* state = stateAt(slot);
    lm_processor_reset(state);
    bool applied = true;
    for (uint32_t i = 0; i < PARAMETER_COUNT && applied; ++i)
      applied = applyParameter(state, i, lm_orvane_factory_values[i]);
    if (!applied) {
      status = 2;
      break;
    }
    lm_set_u32(M.eventCounts, slot, 0);
    zeroOutput(slot);
  } while (false);
  lmr_library_check_exc();
  return status;
}

double lmpr_orvane_9d51c8e3f217_destroy(uint32_t handle) {
  lmr_library_entry(1, LM_ENTRY(destroy));
  double status = 0;
  const double slotNumber = slotFor(handle);
  if (slotNumber < 0) {
    status = 1;
  } else {
    const uint32_t slot = (uint32_t)slotNumber;
    // Only marks the slot free. Its processor state and block stay referenced until a later create
    // replaces them or runtime_init releases the module. The generation is kept for the next
    // create to advance, and destroying the same handle twice gives status 1.
    lm_set_u8(M.active, slot, 0);
    lm_set_u32(M.maximumBlockSizes, slot, 0);
    lm_set_u32(M.eventCounts, slot, 0);
  }
  lmr_library_check_exc();
  return status;
}

}  // extern "C"
