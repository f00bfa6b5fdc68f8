// Internal declarations of the compiled FM instrument: records, typed-array
// access and the functions the four modules call on each other.
//
// Every number is a double while it is computed and is narrowed only where it
// is stored into a typed array (Float32 rounds to single precision, the
// integer kinds truncate and wrap modulo 2^32). Element access is inline with
// one bounds check; an out-of-range index goes to the runtime's own accessor,
// which raises the fatal out-of-bounds trap.
#pragma once

#include <math.h>
#include <stdint.h>

#include "runtime/core/lmr_bytes.h"
#include "runtime/core/lmr_exception.h"
#include "runtime/core/lmr_library.h"
#include "runtime/core/lmr_math.h"
#include "runtime/core/lmr_str.h"
#include "runtime/core/lmr_value.h"

// ---------------------------------------------------------------------------
// Typed arrays

enum {
  LM_UINT8 = 0,
  LM_UINT32 = 1,
  LM_FLOAT32 = 2,
  LM_INT32 = 3,
  LM_FLOAT64 = 4,
};

[[noreturn]] void lm_index_trap(lmr_bytes* array, uint64_t index);

static inline void lm_check(lmr_bytes* a, uint64_t i) {
  if (__builtin_expect(i >= a->length, 0)) lm_index_trap(a, i);
}

// The store conversion of the 32-bit integer kinds: truncate, then modulo 2^32.
static inline uint32_t lm_to_u32(double v) {
  if (!(v - v == 0.0)) return 0;  // NaN and infinities
  double t = trunc(v);
  if (t >= 0.0 && t < 4294967296.0) return (uint32_t)t;
  double r = fmod(t, 4294967296.0);
  if (r < 0.0) r += 4294967296.0;
  return (uint32_t)r;
}

static inline double lm_f32(lmr_bytes* a, uint64_t i) {
  lm_check(a, i);
  return (double)((const float*)a->data)[i];
}
static inline void lm_set_f32(lmr_bytes* a, uint64_t i, double v) {
  lm_check(a, i);
  ((float*)a->data)[i] = (float)v;
}
static inline double lm_u32(lmr_bytes* a, uint64_t i) {
  lm_check(a, i);
  return (double)((const uint32_t*)a->data)[i];
}
static inline void lm_set_u32(lmr_bytes* a, uint64_t i, double v) {
  lm_check(a, i);
  ((uint32_t*)a->data)[i] = lm_to_u32(v);
}
static inline double lm_i32(lmr_bytes* a, uint64_t i) {
  lm_check(a, i);
  return (double)((const int32_t*)a->data)[i];
}
static inline void lm_set_i32(lmr_bytes* a, uint64_t i, double v) {
  lm_check(a, i);
  ((int32_t*)a->data)[i] = (int32_t)lm_to_u32(v);
}
static inline double lm_u8(lmr_bytes* a, uint64_t i) {
  lm_check(a, i);
  return (double)((const uint8_t*)a->data)[i];
}
static inline void lm_set_u8(lmr_bytes* a, uint64_t i, double v) {
  lm_check(a, i);
  ((uint8_t*)a->data)[i] = (uint8_t)(lm_to_u32(v) & 0xFFu);
}
static inline double lm_f64(lmr_bytes* a, uint64_t i) {
  lm_check(a, i);
  return ((const double*)a->data)[i];
}
static inline void lm_set_f64(lmr_bytes* a, uint64_t i, double v) {
  lm_check(a, i);
  ((double*)a->data)[i] = v;
}

// ---------------------------------------------------------------------------
// Script arithmetic that must match the runtime's Math functions exactly.

// Math.min / Math.max for operands known not to be NaN; the signed-zero rules
// are kept (min prefers -0, max prefers +0).
static inline double lm_min(double a, double b) {
  if (a != a || b != b) return NAN;
  if (a == 0.0 && b == 0.0) return (signbit(a) || signbit(b)) ? -0.0 : 0.0;
  return a < b ? a : b;
}
static inline double lm_max(double a, double b) {
  if (a != a || b != b) return NAN;
  if (a == 0.0 && b == 0.0) return (signbit(a) && signbit(b)) ? -0.0 : 0.0;
  return a > b ? a : b;
}
static inline double lm_clamp01(double x) { return lm_min(1.0, lm_max(0.0, x)); }

// ---------------------------------------------------------------------------
// Voice engine

#define ORVANE_MAX_VOICES 8
#define ORVANE_OPERATORS 4
#define ORVANE_VALUE_SCALE 100000.0
#define ORVANE_PARAM_COUNT 25
#define ORVANE_TWO_PI 6.283185307179586
#define ORVANE_EPSILON 0.0001
#define ORVANE_MIN_SEGMENT 0.001
#define ORVANE_SHORT_RELEASE 0.06
#define ORVANE_VOICE_TRIM 0.36
#define ORVANE_FEEDBACK_HARMONICS 24
#define ORVANE_FEEDBACK_SAMPLES 256

enum {
  PARAM_ALGORITHM = 0,
  PARAM_OP1_RATIO = 1,
  PARAM_OP1_LEVEL = 2,
  PARAM_OP1_ATTACK = 3,
  PARAM_OP1_DECAY = 4,
  PARAM_OP1_SUSTAIN = 5,
  PARAM_OP1_RELEASE = 6,
  PARAM_OP2_RATIO = 7,
  PARAM_OP2_LEVEL = 8,
  PARAM_OP2_ATTACK = 9,
  PARAM_OP2_DECAY = 10,
  PARAM_OP2_SUSTAIN = 11,
  PARAM_OP2_RELEASE = 12,
  PARAM_OP3_RATIO = 13,
  PARAM_OP3_LEVEL = 14,
  PARAM_OP3_ATTACK = 15,
  PARAM_OP3_DECAY = 16,
  PARAM_OP4_RATIO = 17,
  PARAM_OP4_LEVEL = 18,
  PARAM_OP4_ATTACK = 19,
  PARAM_OP4_DECAY = 20,
  PARAM_FEEDBACK = 21,
  PARAM_VELOCITY_SENSITIVITY = 22,
  PARAM_BRIGHTNESS = 23,
  PARAM_MASTER_LEVEL = 24,
};

constexpr double ENV_IDLE = 0;
constexpr double ENV_ATTACK = 1;
constexpr double ENV_DECAY = 2;
constexpr double ENV_SUSTAIN = 3;
constexpr double ENV_RELEASE = 4;

// The voice record. The first 23 arrays are the engine's state; the last
// three hold, per note, values that are pure functions of fields fixed at the
// note-on (so the renderer need not recompute them every frame): the
// velocity curve v^1.35 per voice and the attack and decay end positions per
// operator (Float64, so an undefined decay end stays NaN).
struct OrvaneVoice {
  int64_t rc;
  lmr_bytes* activeVoices;        // Uint8, 8
  lmr_bytes* attackStep;          // Float32, 32
  lmr_bytes* decayFactor;         // Float32, 32
  lmr_bytes* envLevel;            // Float32, 32
  lmr_bytes* envPosition;         // Uint32, 32
  lmr_bytes* envStage;            // Uint8, 32
  lmr_bytes* feedbackGain;        // Float32, 1
  lmr_bytes* feedbackHarmonics;   // Float32, 24
  lmr_bytes* frequency;           // Float32, 32
  lmr_bytes* noteCounter;         // Uint32, 1
  lmr_bytes* opOutput;            // Float32, 32
  lmr_bytes* parameters;          // Float32, 25
  lmr_bytes* phase;               // Float32, 32
  lmr_bytes* releaseFactor;       // Float32, 32
  lmr_bytes* releaseFrames;       // Uint32, 32
  lmr_bytes* releasing;           // Uint8, 8
  lmr_bytes* sampleRate;          // Float32, 1
  lmr_bytes* sustainLevel;        // Float32, 32
  lmr_bytes* voiceAge;            // Uint32, 8
  lmr_bytes* voiceAlgorithm;      // Uint8, 8
  lmr_bytes* voiceNote;           // Int32, 8
  lmr_bytes* voiceReleaseFrames;  // Uint32, 8
  lmr_bytes* voiceVelocity;       // Float32, 8
  lmr_bytes* velocityCurve;       // Float64, 8
  lmr_bytes* attackEnd;           // Float64, 32
  lmr_bytes* decayEnd;            // Float64, 32
};

// Factory values by parameter index.
extern const double lm_orvane_factory_values[ORVANE_PARAM_COUNT];
// Frequency ratio table (indices 0..14 multiply the note frequency; 15..19
// are fixed frequencies in Hz).
extern const double lm_orvane_ratio_table[20];
// The parameter keys, as static strings; key i names parameter index i.
extern lmr_str* const lm_orvane_param_keys[ORVANE_PARAM_COUNT];

void setOrvaneFactoryDefaults(OrvaneVoice* voice);
void rebuildOrvaneFeedbackTable(OrvaneVoice* voice);
double orvaneOperatorParam(OrvaneVoice* voice, double op, double field);
OrvaneVoice* initOrvaneVoice(double sampleRate);
void resetOrvaneVoiceSlot(OrvaneVoice* voice, uint32_t v);
void releaseOrvaneVoiceSlot(OrvaneVoice* voice, uint32_t v, double seconds);
void startOrvaneVoice(OrvaneVoice* voice, uint32_t v, double note, double velocity);
double orvaneRenderFrame(OrvaneVoice* voice);
// Renders frames into out[offset .. offset + count) and the same values into
// out[stride + offset ..]; equivalent to calling orvaneRenderFrame per frame.
void orvaneRenderFrames(OrvaneVoice* voice, float* out, uint64_t offset, uint64_t count,
                        uint64_t stride);

void lm_rrelease_r0(OrvaneVoice* voice);

// The renderer's forms: the scalar reference (0) or the vector kernel for
// SSE2 (1), AVX2 (2) or AVX-512 (3), all with the same bits.
//
// lm_sin_batch computes out[k] = lmr_math_sin(x[k]) for k < n, bit for bit,
// in the renderer's form.
void lm_sin_batch(const double* x, double* out, int n);
// Chooses the widest form the CPU offers, once (CPU check); runtime_init
// calls it so that the audio thread never does.
void lm_sin_batch_init(void);
// w[k] = gain * sum over n = 1..24 of h[n-1] * lmr_math_sin(n * p[k]) (in
// harmonic order) for count phases, one per vector lane; false in the scalar
// form (the caller then takes the sines one by one).
bool lm_feedback_series(const double* p, int count, const float* h, double gain, double* w);
// One given vector form of it (1 SSE2, 2 AVX2, 3 AVX-512); false when the CPU
// lacks it.
bool lm_feedback_series_kind(int kind, const double* p, int count, const float* h, double gain,
                             double* w);
// Makes the renderer use at most the given form, within what the CPU offers;
// for tests and measurements.
void lm_sin_batch_select(int kind);
// The batched sine in one given form (the widest the CPU offers up to it).
void lm_sin_batch_kind(int kind, const double* x, double* out, int n);
// The renderer's kernel for its form; null for the scalar reference.
struct OrvaneKernel;
const OrvaneKernel* lm_render_kernel(void);
// Makes the renderer use the given kernel (null: scalar); for tests of a
// kernel built outside the product.
void lm_sin_batch_use(const OrvaneKernel* kernel);

// ---------------------------------------------------------------------------
// Instrument processor

#define ORVANE_MAX_FRAMES 128.0
#define PROCESSOR_EVENT_NOTE_ON 2.0
#define PROCESSOR_EVENT_NOTE_OFF 3.0

struct ProcessorState {
  int64_t rc;
  uint64_t prepared;  // boolean in the low byte
  OrvaneVoice* voice;
};

struct PrepareConfig {
  int64_t rc;
  double inputChannels;
  double maximumBlockSize;
  double outputChannels;
  double sampleRate;
};

struct AudioBlock {
  int64_t rc;
  double channelStride;
  double frameCount;
  double frameOffset;
  lmr_bytes* input;
  double inputChannels;
  lmr_bytes* output;
  double outputChannels;
};

// The processor module's published object: six closures, collector-managed.
struct OrvaneProcessorObject {
  int64_t rc;
  lmr_closure* createState;
  lmr_closure* handleEvent;
  lmr_closure* prepare;
  lmr_closure* process;
  lmr_closure* reset;
  lmr_closure* setParameter;
};

ProcessorState* lm_processor_createState(void);
bool lm_processor_prepare(ProcessorState* state, PrepareConfig* config);
bool lm_processor_setParameter(ProcessorState* state, lmr_str* key, double value);
bool lm_processor_handleEvent(ProcessorState* state, double kind, double a, double value);
bool lm_processor_process(ProcessorState* state, AudioBlock* block);
void lm_processor_reset(ProcessorState* state);

// Loads the processor module (and through it the voice engine and the event
// constants) once per runtime initialisation; unload forgets the flags and
// releases the processor object.
void lm_processor_module_init(void);
void lm_processor_module_unload(void);
extern OrvaneProcessorObject* lm_processor_object;

// Sets the creation count of an instance slot (tests reach the wrap of the
// 32-bit generation this way rather than by 2^32 creations).
void lm_entries_set_generation(uint32_t slot, double generation);

// Record functions.
ProcessorState* lm_rretain_r1(ProcessorState* state);
void lm_rrelease_r1(ProcessorState* state);
void lm_rrelease_r2(PrepareConfig* config);
AudioBlock* lm_rnew_r3(void);
AudioBlock* lm_rretain_r3(AudioBlock* block);
void lm_rrelease_r3(AudioBlock* block);
void lm_rrelease_r4(OrvaneProcessorObject* object);
void lm_rtrace_r4(void* object, lmr_visit_fn visitor, void* context);
void lm_rgcfree_r4(void* object);
[[noreturn]] void lm_oom(void);
void* lm_alloc_record(size_t size);
void lm_free_record(void* record);
