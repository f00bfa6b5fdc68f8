// The renderer's vector kernels as the voice engine sees them: the voice
// state of one frame run as plain element pointers, and one table of entry
// points per instruction set (SSE2, AVX2, AVX-512), each built from the one
// generic source orvane_kernel_impl.h.
//
// This header is also read by the per-target sources, which are compiled
// with wider instruction sets: it declares plain data and functions only, so
// no inline function of another header is ever emitted in a wider form.
#pragma once

#include <stdint.h>

#include "runtime/core/lmr_math.h"  // the scalar sine every lane equals (C declarations)

// Operator indices (1..4) that modulate each operator, per algorithm, in the
// order their contributions are summed; 0 ends a list.
struct OrvaneAlgorithmShape {
  uint8_t modulators[5][4];  // [operator][k]
  uint8_t carrier[5];        // [operator] 1 when mixed to the output
  double sqrtN;              // the voice sum is divided by this, sqrt(N) as sqrt() gives it
};

static const OrvaneAlgorithmShape kOrvaneAlgorithms[6] = {
    // 0 Stack: 4 -> 3, 3 -> 2, 2 -> 1
    {{{0}, {2, 0}, {3, 0}, {4, 0}, {0}}, {0, 1, 0, 0, 0}, 1},
    // 1 Twin: 4 -> 3, 2 -> 1
    {{{0}, {2, 0}, {0}, {4, 0}, {0}}, {0, 1, 0, 1, 0}, 1.4142135623730951},
    // 2 Fan: 2 + 3 + 4 -> 1
    {{{0}, {2, 3, 4, 0}, {0}, {0}, {0}}, {0, 1, 0, 0, 0}, 1},
    // 3 Split: 4 -> 3, 3 -> 2, 3 -> 1
    {{{0}, {3, 0}, {3, 0}, {4, 0}, {0}}, {0, 1, 1, 0, 0}, 1.4142135623730951},
    // 4 Pair: 3 + 4 -> 2
    {{{0}, {0}, {3, 4, 0}, {0}, {0}}, {0, 1, 1, 0, 0}, 1.4142135623730951},
    // 5 Additive
    {{{0}, {0}, {0}, {0}, {0}}, {0, 1, 1, 1, 1}, 2},
};

// The voice arrays as element pointers (8 per voice, 32 per operator at
// 4 * voice + operator - 1), and what a run of frames reads of the
// parameters, the rate and the feedback table. Nothing changes the inputs
// while frames render (events apply between render calls).
struct OrvaneFrame {
  uint8_t* activeVoices;
  float* attackStep;
  float* decayFactor;
  float* envLevel;
  uint32_t* envPosition;
  uint8_t* envStage;
  float* frequency;
  float* opOutput;
  float* phase;
  float* releaseFactor;
  uint32_t* releaseFrames;
  uint8_t* releasing;
  float* sustainLevel;
  uint8_t* voiceAlgorithm;
  uint32_t* voiceReleaseFrames;
  float* voiceVelocity;
  double* velocityCurve;
  double* attackEnd;
  double* decayEnd;

  double sr;
  double s;           // velocity sensitivity, clamped
  double brightness;  // max(0, brightness)
  bool feedbackOn;
  double level[5];    // operator levels, clamped, by operator number
  double master;      // master level, clamped
  const float* harmonics;
  double gain;
};

struct OrvaneKernel {
  int lanes;
  // out[k] = lmr_math_sin(x[k]) for k < n, bit for bit.
  void (*sinBatch)(const double* x, double* out, int n);
  // w[k] = gain * sum over n = 1..24 of h[n-1] * lmr_math_sin(n * p[k]), in
  // harmonic order, for k < count.
  void (*series)(const double* p, int count, const float* h, double gain, double* w);
  // Renders `frames` frames (1..128) of all sounding voices into out, with
  // the same bits as the scalar renderer; returns the voices (bit v) whose
  // release ended in the run, for the caller to reset.
  uint32_t (*render)(const OrvaneFrame& a, int frames, double* out);
};

extern const OrvaneKernel lm_kernel_sse2;
extern const OrvaneKernel lm_kernel_avx2;
extern const OrvaneKernel lm_kernel_avx512;
