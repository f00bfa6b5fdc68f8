// The instrument processor: one ProcessorState per instance, turning the
// configuration, parameter values, notes and block requests of that instance
// into voice-engine calls. Voice choice: the first free voice, else the
// oldest is stolen; a note already held is retriggered with a short release of
// the held voice.
#include <stdlib.h>

#include "program/lm_program.h"
#include "runtime/core/lmr_cycle.h"
#include "runtime/core/lmr_exception.h"

namespace {

// Validates an instance's parameters, notes and block requests and passes them to the OrvaneVoice
// its state owns. A new state already has a voice at 48000 Hz, so parameters and notes work at
// once, but rendering is refused until prepare succeeds. Prepare swaps in a fresh voice with
// factory values, so parameters belong after it, not before. Records are counted by hand: a
// release that brings the count to zero frees the record and what it owns, and a negative count
// exempts an object from counting.
constexpr double kRetriggerRelease = 0.012;

// Infinity and NaN minus themselves give NaN, which never equals 0, so both fail. This depends on
// IEEE arithmetic; a build that assumes finite math could fold the test to true.
bool isFiniteNumber(double v) { return v - v == 0.0; }
bool isInteger(double v) { return isFiniteNumber(v) && floor(v) == v; }

bool voiceLoaded = false;
bool eventsLoaded = false;
bool processorLoaded = false;

// Closure adapters of the processor object. Nothing in this product calls
// through the object; they exist so that it is a complete value.
ProcessorState* lm_w__x25_m2_createState(lmr_closure*) { return lm_processor_createState(); }
bool lm_w__x25_m2_prepare(lmr_closure*, ProcessorState* s, PrepareConfig* c) {
  return lm_processor_prepare(s, c);
}
bool lm_w__x25_m2_setParameter(lmr_closure*, ProcessorState* s, lmr_str* key, double value) {
  return lm_processor_setParameter(s, key, value);
}
bool lm_w__x25_m2_handleEvent(lmr_closure*, ProcessorState* s, double kind, double a, double value) {
  return lm_processor_handleEvent(s, kind, a, value);
}
bool lm_w__x25_m2_process(lmr_closure*, ProcessorState* s, AudioBlock* b) {
  return lm_processor_process(s, b);
}
void lm_w__x25_m2_reset(lmr_closure*, ProcessorState* s) { lm_processor_reset(s); }

// The leading -1 is the reference count that lm_rtrace_r4 tests to skip these static closures.
lmr_closure lm_fc__x25_m2_createState = {-1, (void*)&lm_w__x25_m2_createState, 0, nullptr};
lmr_closure lm_fc__x25_m2_handleEvent = {-1, (void*)&lm_w__x25_m2_handleEvent, 0, nullptr};
lmr_closure lm_fc__x25_m2_prepare = {-1, (void*)&lm_w__x25_m2_prepare, 0, nullptr};
lmr_closure lm_fc__x25_m2_process = {-1, (void*)&lm_w__x25_m2_process, 0, nullptr};
lmr_closure lm_fc__x25_m2_reset = {-1, (void*)&lm_w__x25_m2_reset, 0, nullptr};
lmr_closure lm_fc__x25_m2_setParameter = {-1, (void*)&lm_w__x25_m2_setParameter, 0, nullptr};

}  // namespace

OrvaneProcessorObject* lm_processor_object = nullptr;

// ---------------------------------------------------------------------------
// Records

[[noreturn]] void lm_oom(void) { lmr_trap("lumac: out of memory\n"); }

// Zeroed memory matters: pointer fields start null, so a record whose setup fails halfway can go
// through its normal release. Callers do not test for null, since lm_oom does not return.
void* lm_alloc_record(size_t size) {
  void* p = calloc(1, size);
  if (p == nullptr) lm_oom();
  return lmr_obj_alloc_note(p);
}

void lm_free_record(void* record) {
  lmr_obj_free_note();
  free(record);
}

ProcessorState* lm_rretain_r1(ProcessorState* state) {
  if (state != nullptr && state->rc >= 0) ++state->rc;
  return state;
}

void lm_rrelease_r1(ProcessorState* state) {
  if (state == nullptr || state->rc < 0) return;
  if (--state->rc > 0) return;
  lm_rrelease_r0(state->voice);
  lm_free_record(state);
}

void lm_rrelease_r2(PrepareConfig* config) {
  if (config == nullptr || config->rc < 0) return;
  if (--config->rc > 0) return;
  lm_free_record(config);
}

AudioBlock* lm_rnew_r3(void) {
  AudioBlock* block = static_cast<AudioBlock*>(lm_alloc_record(sizeof(AudioBlock)));
  block->rc = 1;
  return block;
}

AudioBlock* lm_rretain_r3(AudioBlock* block) {
  if (block != nullptr && block->rc >= 0) ++block->rc;
  return block;
}

void lm_rrelease_r3(AudioBlock* block) {
  if (block == nullptr || block->rc < 0) return;
  if (--block->rc > 0) return;
  lmr_bytes_release(block->input);
  lmr_bytes_release(block->output);
  lm_free_record(block);
}

void lm_rrelease_r4(OrvaneProcessorObject* object) {
  if (object == nullptr || object->rc < 0) return;
  if (--object->rc > 0) {
    // An object that survives a release may be held just by a cycle, so the cycle collector is
    // told.
    lmr_cyc_on_release(object);
    return;
  }
  lmr_cyc_on_dead(object);
  lmr_closure_release(object->createState);
  lmr_closure_release(object->handleEvent);
  lmr_closure_release(object->prepare);
  lmr_closure_release(object->process);
  lmr_closure_release(object->reset);
  lmr_closure_release(object->setParameter);
  lmr_obj_free_note();
  lmr_cyc_free(object);
}

void lm_rtrace_r4(void* object, lmr_visit_fn visitor, void* context) {
  OrvaneProcessorObject* o = static_cast<OrvaneProcessorObject*>(object);
  lmr_closure* fields[] = {o->createState, o->handleEvent, o->prepare,
                           o->process,     o->reset,       o->setParameter};
  for (lmr_closure* c : fields) {
    // Static closures have no collector header and are never visited.
    if (c != nullptr && c->rc >= 0) visitor(c, context);
  }
}

// The collector's own way to free the object. Unlike lm_rrelease_r4 it leaves the closures' counts
// alone.
void lm_rgcfree_r4(void* object) {
  lmr_obj_free_note();
  lmr_cyc_free(object);
}

// ---------------------------------------------------------------------------
// Module loading

void lm_processor_module_init(void) {
  // A second call would otherwise replace lm_processor_object and lose the first object's
  // reference. Unloading clears the flag, so the module can be loaded again.
  if (processorLoaded) return;
  processorLoaded = true;
  voiceLoaded = true;   // the voice engine has only constants
  eventsLoaded = true;  // PROCESSOR_EVENT_NOTE_ON / _OFF
  OrvaneProcessorObject* o = static_cast<OrvaneProcessorObject*>(
      lmr_cyc_alloc(sizeof(OrvaneProcessorObject), lm_rtrace_r4, lm_rgcfree_r4));
  lmr_obj_alloc_note(o);
  o->rc = 1;
  o->createState = &lm_fc__x25_m2_createState;
  o->handleEvent = &lm_fc__x25_m2_handleEvent;
  o->prepare = &lm_fc__x25_m2_prepare;
  o->process = &lm_fc__x25_m2_process;
  o->reset = &lm_fc__x25_m2_reset;
  o->setParameter = &lm_fc__x25_m2_setParameter;
  lm_processor_object = o;
}

void lm_processor_module_unload(void) {
  OrvaneProcessorObject* o = lm_processor_object;
  // The global is cleared before the release, so it never points at an object being freed.
  lm_processor_object = nullptr;
  lm_rrelease_r4(o);
  processorLoaded = false;
  voiceLoaded = false;
  eventsLoaded = false;
}

// ---------------------------------------------------------------------------
// Operations

ProcessorState* lm_processor_createState(void) {
  ProcessorState* state = static_cast<ProcessorState*>(lm_alloc_record(sizeof(ProcessorState)));
  state->rc = 1;
  state->prepared = 0;
  state->voice = initOrvaneVoice(48000);
  if (state->voice == nullptr) {
    // The voice field is still null here, which lm_rrelease_r0 accepts, so this frees just the
    // state.
    lm_rrelease_r1(state);
    return nullptr;
  }
  return state;
}

bool lm_processor_prepare(ProcessorState* state, PrepareConfig* config) {
  // Cleared first, so a rejected configuration leaves the state unprepared even if an earlier one
  // was accepted.
  state->prepared = 0;
  if (!(isFiniteNumber(config->sampleRate) && config->sampleRate > 0) ||
      config->maximumBlockSize != ORVANE_MAX_FRAMES || config->inputChannels != 0 ||
      config->outputChannels != 2) {
    return false;
  }
  // The new voice is made before the old one is released. If it fails, state->voice still points
  // at a usable voice for later parameter and note calls.
  OrvaneVoice* voice = initOrvaneVoice(config->sampleRate);
  if (voice == nullptr) return false;
  lm_rrelease_r0(state->voice);
  state->voice = voice;
  state->prepared = 1;
  return true;
}

bool lm_processor_setParameter(ProcessorState* state, lmr_str* key, double value) {
  int index = -1;
  for (int i = 0; i < ORVANE_PARAM_COUNT; ++i) {
    if (lmr_str_eq(key, lm_orvane_param_keys[i])) {
      index = i;
      break;
    }
  }
  if (index < 0) return false;
  if (!isFiniteNumber(value)) return false;
  OrvaneVoice* voice = state->voice;
  // Rounds to a multiple of 1 / ORVANE_VALUE_SCALE. Range limits are applied where the voice
  // engine reads the value, not here.
  lm_set_f32(voice->parameters, (uint64_t)index,
             lmr_math_round(ORVANE_VALUE_SCALE * value) / ORVANE_VALUE_SCALE);
  // The harmonics and gain are computed from this parameter and would otherwise keep describing
  // the old value.
  if (index == PARAM_FEEDBACK) rebuildOrvaneFeedbackTable(voice);
  return true;
}

bool lm_processor_handleEvent(ProcessorState* state, double kind, double a, double value) {
  if (!isFiniteNumber(a) || !isFiniteNumber(value)) return false;
  OrvaneVoice* voice = state->voice;
  if (kind == PROCESSOR_EVENT_NOTE_ON) {
    // The range is tested before rounding: 126.6 plays as note 127, while 127.4 is refused.
    if (a < 0 || a > 127) return false;
    const double quantised = lmr_math_round(ORVANE_VALUE_SCALE * value);
    double note = lmr_math_round(a);
    note = note < 0 ? 0 : note > 127 ? 127 : note;
    int freeVoice = -1;
    int oldest = -1;
    double oldestAge = 4294967295.0;
    // The scan does not stop at the first free slot, because every active slot must still be
    // checked for the same note. Ages come from a rising counter, so the lowest is the oldest.
    for (uint32_t v = 0; v < ORVANE_MAX_VOICES; ++v) {
      if (lm_u8(voice->activeVoices, v) == 0) {
        if (freeVoice < 0) freeVoice = (int)v;
        continue;
      }
      const double age = lm_u32(voice->voiceAge, v);
      if (age < oldestAge) {
        oldestAge = age;
        oldest = (int)v;
      }
      // The held voice fades while the new note starts in another slot: 0.012 s at 48000 Hz is 576
      // frames. If no slot is free and this voice is the oldest, it is reused at once instead.
      if (lm_u8(voice->releasing, v) == 0 && lm_i32(voice->voiceNote, v) == note)
        releaseOrvaneVoiceSlot(voice, v, kRetriggerRelease);
    }
    uint32_t chosen = 0;
    if (freeVoice >= 0) {
      chosen = (uint32_t)freeVoice;
    } else if (oldest >= 0) {
      chosen = (uint32_t)oldest;
      resetOrvaneVoiceSlot(voice, chosen);
    }
    // A velocity above 1 counts as 1. A velocity of 0 still starts a voice, a silent one, and is
    // not treated as a note-off.
    const double velocity = lm_clamp01(quantised / ORVANE_VALUE_SCALE);
    startOrvaneVoice(voice, chosen, note, velocity);
    return true;
  }
  if (kind == PROCESSOR_EVENT_NOTE_OFF) {
    if (a < 0 || a > 127) return false;
    const double note = lmr_math_round(a);
    for (uint32_t v = 0; v < ORVANE_MAX_VOICES; ++v) {
      // Voices already releasing are skipped so that their fade does not restart. The 0 seconds
      // passed below selects the release lengths stored when the note started.
      if (lm_u8(voice->activeVoices, v) == 1 && lm_u8(voice->releasing, v) == 0 &&
          lm_i32(voice->voiceNote, v) == note)
        releaseOrvaneVoiceSlot(voice, v, 0);
    }
    return true;
  }
  return false;
}

bool lm_processor_process(ProcessorState* state, AudioBlock* block) {
  const double stride = block->channelStride;
  const double offset = block->frameOffset;
  const double count = block->frameCount;
  // The output holds two channels one after the other, each stride elements long. With a stride of
  // 128 it needs at least 256 elements, and offset 96 with count 64 is refused because 160 would
  // run into the second channel. The integer and sign tests must pass before the casts to uint64_t
  // below.
  if (!(state->prepared & 1) || block->inputChannels != 0 || block->outputChannels != 2 ||
      !isInteger(stride) || stride < 1 || !isInteger(offset) || offset < 0 || !isInteger(count) ||
      count < 0 || count > ORVANE_MAX_FRAMES || offset + count > ORVANE_MAX_FRAMES ||
      offset + count > stride || block->output == nullptr ||
      (double)block->output->length < 2 * stride) {
    return false;
  }
  // The data is about to be written as float, so an array of another element kind is refused.
  if (block->output->kind != LM_FLOAT32) return false;
  orvaneRenderFrames(state->voice, (float*)block->output->data, (uint64_t)offset, (uint64_t)count,
                     (uint64_t)stride);
  return true;
}

// Silences all voices and returns the parameters to factory values, but keeps the sample rate and
// the prepared flag, so rendering can go on without another prepare.
void lm_processor_reset(ProcessorState* state) {
  OrvaneVoice* voice = state->voice;
  setOrvaneFactoryDefaults(voice);
  for (uint32_t v = 0; v < ORVANE_MAX_VOICES; ++v) resetOrvaneVoiceSlot(voice, v);
  lm_set_u32(voice->noteCounter, 0, 1);
  rebuildOrvaneFeedbackTable(voice);
}
