// The FM voice engine: eight four-operator voices kept in typed arrays, the
// feedback waveform of operator 4, envelopes, voice start, release and reset,
// and the per-frame renderer.
#include <string.h>

#include "program/lm_program.h"
#include "program/orvane_kernel.h"

namespace {

// Synthesises FM sound from typed arrays in which operator op of voice v has index 4 * v + op - 1.
// Starting a note turns parameters into frequencies and envelope steps; rendering then advances
// phases, envelopes and outputs in place, through a vector kernel or the scalar loop. A release
// starts a countdown, and the renderer resets the slot when it runs out. The feedback harmonics
// and gain are derived data, to be rebuilt after the feedback parameter changes.
lmr_bytes* makeArray(int32_t kind, double length) {
  lmr_bytes* a = lmr_bytes_new(kind, length);
  return a;
}

}  // namespace

// Call it just for an index already found out of range. The builtin trap upholds noreturn should
// the runtime call come back.
[[noreturn]] void lm_index_trap(lmr_bytes* array, uint64_t index) {
  lmr_bytes_get(array, (double)index);  // raises the out-of-bounds trap
  __builtin_trap();
}

void lm_rrelease_r0(OrvaneVoice* voice) {
  if (voice == nullptr || voice->rc < 0) return;
  if (--voice->rc > 0) return;
  // Walks the struct as an array of pointers, so activeVoices must be the first field after the
  // count and all later fields must be lmr_bytes pointers. A field of another type would be
  // released as if it were an array.
  lmr_bytes** fields = &voice->activeVoices;
  const size_t count = (sizeof(OrvaneVoice) - sizeof(int64_t)) / sizeof(lmr_bytes*);
  for (size_t k = 0; k < count; ++k) lmr_bytes_release(fields[k]);
  lm_free_record(voice);
}

// Values are stored as 32-bit floats, so 0.85 reads back as about 0.85000002. The feedback table
// is left as it was; callers rebuild it afterwards.
void setOrvaneFactoryDefaults(OrvaneVoice* voice) {
  for (uint64_t i = 0; i < ORVANE_PARAM_COUNT; ++i) lm_set_f32(voice->parameters, i, 0);
  for (uint64_t i = 0; i < ORVANE_PARAM_COUNT; ++i)
    lm_set_f32(voice->parameters, i, lm_orvane_factory_values[i]);
}

void rebuildOrvaneFeedbackTable(OrvaneVoice* voice) {
  lmr_bytes* harmonics = voice->feedbackHarmonics;
  const double b = lm_clamp01(lm_f32(voice->parameters, PARAM_FEEDBACK));
  // The formula below would divide 0 by 0 here, so its limit is written directly: a plain sine,
  // with harmonic 1 at weight 1, the others at 0 and a gain of 1.
  if (b == 0) {
    lm_set_f32(harmonics, 0, 1);
    for (uint64_t n = 1; n < ORVANE_FEEDBACK_HARMONICS; ++n) lm_set_f32(harmonics, n, 0);
    lm_set_f32(voice->feedbackGain, 0, 1);
    return;
  }
  // Fourier series of a feedback-FM sine: 2 J_n(n b) / (n b) for harmonic n,
  // the Bessel function by its power series.
  for (int n = 1; n <= ORVANE_FEEDBACK_HARMONICS; ++n) {
    const double x = b * n;
    const double h = x / 2;
    double j = 1;
    // Builds h^n / n!, the first term of the series: for n = 2 and h = 0.5 it goes 0.5, then
    // 0.125. The bound of 24 matches the length of the harmonics array.
    for (int m = 1; m <= 24; ++m) {
      if (m <= n) j = h * j / m;
    }
    double t = j;
    // Each term follows from the one before it. As b is at most 1 and n at most 24, h is at most
    // 12, so the terms start shrinking within the first few steps and 80 are ample.
    for (int k = 1; k <= 80; ++k) {
      t = -(h * h) * t / ((double)(n + k) * k);
      j = j + t;
    }
    lm_set_f32(harmonics, (uint64_t)(n - 1), 2 * j / x);
  }
  // Measures the peak from the stored 32-bit harmonics, the same values the renderer sums. The
  // gain then brings that peak to 1, so a peak of 0.8 gives 1.25; a peak near zero keeps gain 1
  // rather than dividing by it.
  double peak = 0;
  for (int s = 0; s < ORVANE_FEEDBACK_SAMPLES; ++s) {
    const double theta = s * ORVANE_TWO_PI / 256;
    double v = 0;
    for (int n = 1; n <= ORVANE_FEEDBACK_HARMONICS; ++n)
      v = v + lm_f32(harmonics, (uint64_t)(n - 1)) * lmr_math_sin(n * theta);
    const double a = fabs(v);
    if (a > peak) peak = a;
  }
  lm_set_f32(voice->feedbackGain, 0, peak > ORVANE_EPSILON ? 1 / peak : 1);
}

// Fields are 0 ratio, 1 level, 2 attack, 3 decay, 4 sustain and 5 release, so operator 2 with
// field 4 reads index 11. Operators 3 and 4 have just the first four; a higher field would return
// their decay, so callers must not ask for it.
double orvaneOperatorParam(OrvaneVoice* voice, double op, double field) {
  double index;
  if (op == 1) {
    index = 1 + field;
  } else if (op == 2) {
    index = 7 + field;
  } else if (op == 3) {
    index = field == 0 ? 13 : field == 1 ? 14 : field == 2 ? 15 : 16;
  } else {
    index = field == 0 ? 17 : field == 1 ? 18 : field == 2 ? 19 : 20;
  }
  return lm_f32(voice->parameters, (uint64_t)index);
}

// Returns a voice with one reference owned by the caller, or null with a runtime exception pending
// when an array cannot be made.
OrvaneVoice* initOrvaneVoice(double sampleRate) {
  lmr_bytes* rate = makeArray(LM_FLOAT32, 1);
  if (lmr_exc_pending()) {
    lmr_bytes_release(rate);
    return nullptr;
  }
  lm_set_f32(rate, 0, sampleRate);

  OrvaneVoice* voice = static_cast<OrvaneVoice*>(lm_alloc_record(sizeof(OrvaneVoice)));
  voice->rc = 1;
  voice->sampleRate = rate;
  struct FieldShape {
    lmr_bytes** field;
    int32_t kind;
    double length;
  };
  const FieldShape shapes[] = {
      {&voice->activeVoices, LM_UINT8, 8},       {&voice->attackStep, LM_FLOAT32, 32},
      {&voice->decayFactor, LM_FLOAT32, 32},     {&voice->envLevel, LM_FLOAT32, 32},
      {&voice->envPosition, LM_UINT32, 32},      {&voice->envStage, LM_UINT8, 32},
      {&voice->feedbackGain, LM_FLOAT32, 1},     {&voice->feedbackHarmonics, LM_FLOAT32, 24},
      {&voice->frequency, LM_FLOAT32, 32},       {&voice->noteCounter, LM_UINT32, 1},
      {&voice->opOutput, LM_FLOAT32, 32},        {&voice->parameters, LM_FLOAT32, 25},
      {&voice->phase, LM_FLOAT32, 32},           {&voice->releaseFactor, LM_FLOAT32, 32},
      {&voice->releaseFrames, LM_UINT32, 32},    {&voice->releasing, LM_UINT8, 8},
      {&voice->sampleRate, LM_FLOAT32, 0},       {&voice->sustainLevel, LM_FLOAT32, 32},
      {&voice->voiceAge, LM_UINT32, 8},          {&voice->voiceAlgorithm, LM_UINT8, 8},
      {&voice->voiceNote, LM_INT32, 8},          {&voice->voiceReleaseFrames, LM_UINT32, 8},
      {&voice->voiceVelocity, LM_FLOAT32, 8},    {&voice->velocityCurve, LM_FLOAT64, 8},
      {&voice->attackEnd, LM_FLOAT64, 32},       {&voice->decayEnd, LM_FLOAT64, 32},
  };
  for (const FieldShape& s : shapes) {
    // Making it again would overwrite the pointer and leak the array that already holds the rate.
    if (s.field == &voice->sampleRate) continue;  // made first
    *s.field = makeArray(s.kind, s.length);
    if (lmr_exc_pending()) {
      lm_rrelease_r0(voice);  // releases whatever was made, the rate included
      return nullptr;
    }
  }

  setOrvaneFactoryDefaults(voice);
  for (uint32_t v = 0; v < ORVANE_MAX_VOICES; ++v) resetOrvaneVoiceSlot(voice, v);
  lm_set_u32(voice->noteCounter, 0, 1);
  rebuildOrvaneFeedbackTable(voice);
  return voice;
}

// Clears what rendering advances and frees the slot for the next note. Frequency, note, age and
// envelope steps stay behind, which is harmless because startOrvaneVoice overwrites them.
void resetOrvaneVoiceSlot(OrvaneVoice* voice, uint32_t v) {
  lm_set_u8(voice->activeVoices, v, 0);
  lm_set_u8(voice->releasing, v, 0);
  lm_set_u32(voice->voiceReleaseFrames, v, 0);
  for (uint32_t op = 1; op <= ORVANE_OPERATORS; ++op) {
    const uint64_t i = 4 * v + op - 1;
    lm_set_f32(voice->phase, i, 0);
    lm_set_f32(voice->envLevel, i, 0);
    lm_set_u8(voice->envStage, i, ENV_IDLE);
    lm_set_u32(voice->envPosition, i, 0);
    lm_set_f32(voice->opOutput, i, 0);
  }
}

// Fades the voice from its current levels. A positive seconds applies to all four operators;
// otherwise each uses the length stored at note start. Inactive or already releasing voices are
// left alone.
void releaseOrvaneVoiceSlot(OrvaneVoice* voice, uint32_t v, double seconds) {
  if (lm_u8(voice->activeVoices, v) != 1 || lm_u8(voice->releasing, v) == 1) return;
  lm_set_u8(voice->releasing, v, 1);
  const double sr = lm_f32(voice->sampleRate, 0);
  double longest = 1;
  for (uint32_t op = 1; op <= ORVANE_OPERATORS; ++op) {
    const uint64_t i = 4 * v + op - 1;
    double frames;
    if (seconds > 0) {
      frames = lm_max(1, lmr_math_round(seconds * sr));
    } else {
      frames = lm_max(1, lmr_math_round(lm_u32(voice->releaseFrames, i) / sr * sr));
    }
    lm_set_u32(voice->releaseFrames, i, frames);
    // Chosen so that the current level times factor^frames equals ORVANE_EPSILON: a ratio of
    // 0.0001 over 4 frames gives 0.1 per frame. A level at or below ORVANE_EPSILON gives a factor
    // of 1, and stepEnvelope sets the level to 0 at the end.
    lm_set_f32(voice->releaseFactor, i,
               lmr_math_pow(ORVANE_EPSILON / lm_max(ORVANE_EPSILON, lm_f32(voice->envLevel, i)),
                            1 / frames));
    lm_set_u8(voice->envStage, i, ENV_RELEASE);
    lm_set_u32(voice->envPosition, i, 0);
    if (frames > longest) longest = frames;
  }
  // The slot must outlive its slowest operator. Releases of 24000 and 14400 frames keep it for
  // 24000; the shorter operator goes idle on its own.
  lm_set_u32(voice->voiceReleaseFrames, v, longest);
}

// Fixes the algorithm, frequencies and envelope times for the life of the note. Levels,
// brightness, velocity sensitivity and master level are read by viewOf instead, so changing them
// also affects notes already sounding.
void startOrvaneVoice(OrvaneVoice* voice, uint32_t v, double note, double velocity) {
  const double sr = lm_f32(voice->sampleRate, 0);
  lm_set_u8(voice->activeVoices, v, 1);
  lm_set_u8(voice->releasing, v, 0);
  lm_set_i32(voice->voiceNote, v, note);
  lm_set_u32(voice->voiceAge, v, lm_u32(voice->noteCounter, 0));
  lm_set_u32(voice->noteCounter, 0, lm_u32(voice->noteCounter, 0) + 1);
  lm_set_f32(voice->voiceVelocity, v, velocity);
  const double algorithm = lmr_math_round(lm_f32(voice->parameters, PARAM_ALGORITHM));
  lm_set_u8(voice->voiceAlgorithm, v, algorithm < 0 ? 0 : algorithm > 5 ? 5 : algorithm);
  lm_set_u32(voice->voiceReleaseFrames, v, 0);
  // Computed once per note so that rendering needs no power function. A velocity of 0.5 gives
  // about 0.392.
  lm_set_f64(voice->velocityCurve, v,
             lmr_math_pow(lm_clamp01(lm_f32(voice->voiceVelocity, v)), 1.35));

  // Equal temperament around note 69 at 440 Hz: note 81 gives 880 and note 57 gives 220.
  const double f = 440 * lmr_math_pow(2, (note - 69) / 12);
  for (uint32_t op = 1; op <= ORVANE_OPERATORS; ++op) {
    const uint64_t i = 4 * v + op - 1;
    const double r = orvaneOperatorParam(voice, op, 0);
    double frequency;
    // Values outside the table behave like its end entries, which also keeps the index in bounds.
    // Inside, the value is rounded to an index: at note 69, 5 gives 880 Hz, while 17 gives 220 Hz
    // whatever the note.
    if (r < 0) {
      frequency = f * 0.5;
    } else if (r > 19) {
      frequency = 1100;
    } else {
      const int index = (int)lmr_math_round(r);
      frequency = index >= 15 ? lm_orvane_ratio_table[index] : f * lm_orvane_ratio_table[index];
    }
    lm_set_f32(voice->frequency, i, frequency);
    lm_set_f32(voice->phase, i, 0);

    const double attack = lm_max(ORVANE_MIN_SEGMENT, orvaneOperatorParam(voice, op, 2));
    const double decay = lm_max(ORVANE_MIN_SEGMENT, orvaneOperatorParam(voice, op, 3));
    double sustain, release;
    // Operators 3 and 4 have no sustain or release parameters, so they decay to silence and share
    // a fixed release.
    if (op <= 2) {
      sustain = lm_clamp01(orvaneOperatorParam(voice, op, 4));
      release = lm_max(ORVANE_MIN_SEGMENT, orvaneOperatorParam(voice, op, 5));
    } else {
      sustain = 0;
      release = ORVANE_SHORT_RELEASE;
    }
    const double attackFrames = lm_max(1, lmr_math_round(attack * sr));
    const double decayFrames = lm_max(1, lmr_math_round(decay * sr));

    lm_set_f32(voice->envLevel, i, 0);
    lm_set_u8(voice->envStage, i, ENV_ATTACK);
    lm_set_u32(voice->envPosition, i, 0);
    lm_set_f32(voice->attackStep, i, 1 / attackFrames);
    // Repeated decayFrames times, this factor takes the level from 1 to the sustain: 0.25 over 2
    // frames gives 0.5. The lower bound keeps a sustain of 0 from making the factor 0, which would
    // end the sound in one frame.
    lm_set_f32(voice->decayFactor, i,
               lmr_math_pow(lm_max(ORVANE_EPSILON, sustain), 1 / decayFrames));
    lm_set_f32(voice->sustainLevel, i, sustain);
    lm_set_u32(voice->releaseFrames, i, lm_max(1, lmr_math_round(release * sr)));
    lm_set_f32(voice->releaseFactor, i, 1);
    lm_set_f32(voice->opOutput, i, 0);

    // End positions of attack and decay, from the values just stored.
    lm_set_f64(voice->attackEnd, i,
               lm_max(1, lmr_math_round(1 / lm_f32(voice->attackStep, i))));
    // Solves the factor for its frame count: log(0.25) / log(0.5) = 2. Because the factor was
    // rounded to 32 bits, a long decay can end at a slightly different frame than decayFrames.
    lm_set_f64(voice->decayEnd, i,
               lm_max(1, lmr_math_round(
                             lmr_math_log(lm_max(ORVANE_EPSILON, lm_f32(voice->sustainLevel, i))) /
                             lmr_math_log(lm_max(ORVANE_EPSILON, lm_f32(voice->decayFactor, i))))));
  }
}

namespace {

// The voice arrays as plain element pointers for a run of frames. Every index
// the renderer uses is below 8 (voices) or 32 (operators); taking the
// pointers checks those bounds once, with the same trap an element access
// raises.
template <typename T>
inline T* elements(lmr_bytes* a, uint64_t count) {
  // Testing the last index covers the lower ones. The count must be at least 1, as 0 - 1 would
  // wrap.
  lm_check(a, count - 1);
  return (T*)a->data;
}

inline OrvaneFrame viewOf(OrvaneVoice* voice) {
  const uint64_t V = ORVANE_MAX_VOICES, O = ORVANE_MAX_VOICES * ORVANE_OPERATORS;
  // The initialiser is positional, so it must follow the field order of OrvaneFrame. The pointers
  // refer to the voice's own arrays, so rendering writes straight into them, while the numbers set
  // below are copies that hold until the next viewOf.
  OrvaneFrame a{
      elements<uint8_t>(voice->activeVoices, V),     elements<float>(voice->attackStep, O),
      elements<float>(voice->decayFactor, O),        elements<float>(voice->envLevel, O),
      elements<uint32_t>(voice->envPosition, O),     elements<uint8_t>(voice->envStage, O),
      elements<float>(voice->frequency, O),          elements<float>(voice->opOutput, O),
      elements<float>(voice->phase, O),              elements<float>(voice->releaseFactor, O),
      elements<uint32_t>(voice->releaseFrames, O),   elements<uint8_t>(voice->releasing, V),
      elements<float>(voice->sustainLevel, O),       elements<uint8_t>(voice->voiceAlgorithm, V),
      elements<uint32_t>(voice->voiceReleaseFrames, V), elements<float>(voice->voiceVelocity, V),
      elements<double>(voice->velocityCurve, V),     elements<double>(voice->attackEnd, O),
      elements<double>(voice->decayEnd, O),
      0, 0, 0, false, {0, 0, 0, 0, 0}, 0, nullptr, 0,
  };
  a.sr = lm_f32(voice->sampleRate, 0);
  a.s = lm_clamp01(lm_f32(voice->parameters, PARAM_VELOCITY_SENSITIVITY));
  a.brightness = lm_max(0, lm_f32(voice->parameters, PARAM_BRIGHTNESS));
  a.feedbackOn = lm_f32(voice->parameters, PARAM_FEEDBACK) > 0;
  // Filler, so that levels can be indexed by operator numbers 1 to 4.
  a.level[0] = 0;
  for (int op = 1; op <= 4; ++op) a.level[op] = lm_clamp01(orvaneOperatorParam(voice, op, 1));
  a.master = lm_clamp01(lm_f32(voice->parameters, PARAM_MASTER_LEVEL));
  lm_check(voice->feedbackHarmonics, ORVANE_FEEDBACK_HARMONICS - 1);
  a.harmonics = (const float*)voice->feedbackHarmonics->data;
  a.gain = lm_f32(voice->feedbackGain, 0);
  return a;
}

// One envelope step of operator i; returns the level after it. Positions are
// 32-bit counters that wrap.
inline double stepEnvelope(const OrvaneFrame& a, uint64_t i) {
  // Read once, so a frame that finishes one stage does not also step the next. Sustain and idle
  // match no branch and keep their level.
  const uint8_t stage = a.envStage[i];
  if (stage == ENV_ATTACK) {
    a.envLevel[i] = (float)lm_min(1, (double)a.envLevel[i] + (double)a.attackStep[i]);
    a.envPosition[i] = a.envPosition[i] + 1u;
    // The frame count ends the stage, not the level, because rounded steps may miss 1 slightly.
    // The level is then set exactly.
    if ((double)a.envPosition[i] >= a.attackEnd[i]) {
      a.envLevel[i] = 1.0f;
      a.envStage[i] = (uint8_t)ENV_DECAY;
      a.envPosition[i] = 0;
    }
  } else if (stage == ENV_DECAY) {
    a.envLevel[i] = (float)((double)a.envLevel[i] * (double)a.decayFactor[i]);
    a.envPosition[i] = a.envPosition[i] + 1u;
    if ((double)a.envPosition[i] >= a.decayEnd[i]) {
      a.envLevel[i] = a.sustainLevel[i];
      a.envStage[i] = (uint8_t)ENV_SUSTAIN;
    }
  } else if (stage == ENV_RELEASE) {
    a.envLevel[i] = (float)((double)a.envLevel[i] * (double)a.releaseFactor[i]);
    a.envPosition[i] = a.envPosition[i] + 1u;
    if (a.envPosition[i] >= a.releaseFrames[i]) {
      a.envLevel[i] = 0.0f;
      a.envStage[i] = (uint8_t)ENV_IDLE;
    }
  }
  return a.envLevel[i];
}

// The phase step of operator i with frequency-plus-modulation fm; returns
// the new phase.
inline double stepPhase(const OrvaneFrame& a, uint64_t i, double fm, double sr) {
  // Rounding to 32 bits after the sum and again after the wrap is part of the result; a form that
  // kept doubles would drift from this one.
  a.phase[i] = (float)((double)a.phase[i] + fm * ORVANE_TWO_PI / sr);
  const double p0 = a.phase[i];
  // For a 32-bit p0 in (0, 4pi) the quotient p0 / 2pi never rounds to an
  // integer boundary (no 32-bit float lies that close to 2pi or 4pi), so its
  // floor is 0 below 2pi and 1 above; only other phases divide.
  if (p0 > 0 && p0 < 2 * ORVANE_TWO_PI) {
    // The comparison counts as 0 or 1 turns: 7 becomes about 0.717.
    a.phase[i] = (float)(p0 - ORVANE_TWO_PI * (double)(p0 > ORVANE_TWO_PI));
  } else {
    // The floor also brings negative phases, which strong modulation can cause, back into range:
    // -1 becomes about 5.283.
    a.phase[i] = (float)(p0 - ORVANE_TWO_PI * floor(p0 / ORVANE_TWO_PI));
  }
  return a.phase[i];
}

// One frame of all sounding voices, one voice and one operator at a time
// with the scalar sine: the reference every vector form equals.
double renderFrameScalar(OrvaneVoice* voice, const OrvaneFrame& a) {
  const double* level = a.level;
  double sum = 0;
  for (uint32_t v = 0; v < ORVANE_MAX_VOICES; ++v) {
    if (a.activeVoices[v] != 1) continue;
    // Velocity controls modulation depth here, apart from its effect on loudness below.
    // Sensitivity 0 gives a factor of 1; sensitivity 1 ranges from 0.18 to 1.
    const double depth = ((1 - a.s) + a.s * (0.18 + 0.82 * a.velocityCurve[v])) * a.brightness;
    const OrvaneAlgorithmShape& shape = kOrvaneAlgorithms[a.voiceAlgorithm[v] % 6];
    double carrierSum = 0;
    // Counts down so that a higher-numbered modulator has already produced this frame's output
    // when a lower operator reads it. Reversing the order would feed in outputs one frame old.
    for (int op = 4; op >= 1; --op) {
      const uint64_t i = 4 * v + op - 1;
      const double env = stepEnvelope(a, i);
      const double freq = a.frequency[i];
      double m = 0;
      if (shape.modulators[op][0] != 0) {
        double terms = 0;
        for (int q = 0; q < 4 && shape.modulators[op][q] != 0; ++q) {
          const int mod = shape.modulators[op][q];
          const double lj = level[mod];
          // The modulator's level is squared and scaled by the target's frequency: level 0.5 at
          // full output and depth 1 shifts it by up to 3 times that frequency.
          terms = terms + 12 * (lj * lj) * (double)a.opOutput[4 * v + mod - 1];
        }
        m = depth * freq * terms;
      }
      const double p = stepPhase(a, i, freq + m, a.sr);
      double w;
      if (op == 4 && a.feedbackOn) {
        double series = 0;
        for (int n = 1; n <= ORVANE_FEEDBACK_HARMONICS; ++n)
          series = series + (double)a.harmonics[n - 1] * lmr_math_sin(n * p);
        w = a.gain * series;
      } else {
        w = lmr_math_sin(p);
      }
      const double y = w * env;
      // Stored without the operator level, because modulation applies its own squared level and
      // the carrier sum applies it once.
      a.opOutput[i] = (float)y;
      if (shape.carrier[op]) carrierSum = carrierSum + y * level[op];
    }
    const double vel = a.voiceVelocity[v];
    sum = sum + carrierSum * (vel * vel) * ORVANE_VOICE_TRIM / shape.sqrtN;
    if (a.releasing[v] == 1) {
      // The test for 0 keeps the unsigned counter from wrapping. The reset comes after the voice
      // was added to the sum, so its last frame is still heard.
      if (a.voiceReleaseFrames[v] != 0) a.voiceReleaseFrames[v] = a.voiceReleaseFrames[v] - 1u;
      if (a.voiceReleaseFrames[v] == 0) resetOrvaneVoiceSlot(voice, v);
    }
  }
  return sum * a.master;
}

// Renders `frames` frames (at most 128) into out in the renderer's form.
void renderRun(OrvaneVoice* voice, const OrvaneFrame& a, int frames, double* out) {
  const OrvaneKernel* kernel = lm_render_kernel();
  if (kernel == nullptr) {
    for (int f = 0; f < frames; ++f) out[f] = renderFrameScalar(voice, a);
    return;
  }
  // The kernel reports finished voices as a bit mask and leaves the reset to this loop: 5 resets
  // voices 0 and 2. The scalar path has already done its own resets.
  const uint32_t ended = kernel->render(a, frames, out);
  for (uint32_t v = 0; v < ORVANE_MAX_VOICES; ++v)
    if (ended >> v & 1) resetOrvaneVoiceSlot(voice, v);
}

}  // namespace

double orvaneRenderFrame(OrvaneVoice* voice) {
  double y;
  renderRun(voice, viewOf(voice), 1, &y);
  return y;
}

void orvaneRenderFrames(OrvaneVoice* voice, float* out, uint64_t offset, uint64_t count,
                        uint64_t stride) {
  // An empty request leaves both the voice and the output untouched.
  if (count == 0) return;
  const OrvaneFrame a = viewOf(voice);
  double y[128];
  for (uint64_t done = 0; done < count;) {
    // Splits the request to fit the buffer: 300 frames run as 128, 128 and 44, all with the one
    // view taken above.
    const int n = (int)(count - done < 128 ? count - done : 128);
    renderRun(voice, a, n, y);
    for (int k = 0; k < n; ++k) {
      // The same mono sample overwrites both channels. With stride 128 and offset 64, the first
      // goes to elements 64 and 192. The caller must keep offset + count within the stride, or the
      // channels would overlap.
      out[offset + done + k] = (float)y[k];
      out[stride + offset + done + k] = (float)y[k];
    }
    done += (uint64_t)n;
  }
}
