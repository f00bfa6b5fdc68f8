// The exact vector sine and the vectorised voice work, written once over the
// lane type `Lanes` (orvane_lanes.h) and compiled once per instruction set by
// orvane_kernel_{sse2,avx2,avx512}.cpp. Each lane performs exactly the
// operations of the scalar renderer (orvane_voice.cpp) in their order; no
// fused multiply-add, no reassociation.
//
// The sine. A lane performs the runtime sine's own operations in its own
// order (no reduction within pi/4; up to 2^19 pi/2 the reduction by pi/2 in
// one round; then the sine or cosine kernel polynomial chosen by quadrant).
// A lane whose argument would take another path of the scalar routine (zero
// or negative, below 2^-27 after reduction, near a multiple of pi/2 where a
// second reduction round is due, in the band around pi/2 that uses more bits
// of pi, huge, NaN or infinite) is reported, and the caller recomputes it
// with the scalar routine after its hot loop: such lanes are rare.
//
// The voice work. Within a run of frames the only link between operators is
// the modulation, which flows from operator 4 down to operator 1, and the
// only link between voices is the output sum. So the run is rendered one
// operator at a time over all its frames: a pass steps the envelopes and the
// phases of all voices frame by frame (the phases form a cheap recurrence
// once the modulators' outputs of every frame are known), then all the
// operator's sines of the run, one per voice and frame, go through the sine
// densely packed, then the outputs. The mix adds the voices in voice order.
#pragma once

#include <string.h>

#include "program/orvane_kernel.h"

namespace {

using V = Lanes::V;
using M = Lanes::M;
constexpr int N = Lanes::N;
constexpr int G = 8 / N;  // lane groups for eight voices

constexpr double kTwoPi = 6.283185307179586;

// A double whose high word is `hi` and whose low word is 0.
constexpr double hiDouble(uint32_t hi) { return __builtin_bit_cast(double, (uint64_t)hi << 32); }

constexpr double kInvPio2 = 6.36619772367581382433e-01;
constexpr double kPio2_1 = 1.57079632673412561417e+00;
constexpr double kPio2_1t = 6.07710050650619224932e-11;
constexpr double S1 = -1.66666666666666324348e-01;
constexpr double S2 = 8.33333333332248946124e-03;
constexpr double S3 = -1.98412698298579493134e-04;
constexpr double S4 = 2.75573137070700676789e-06;
constexpr double S5 = -2.50507602534068634195e-08;
constexpr double S6 = 1.58969099521155010221e-10;
constexpr double C1 = 4.16666666666666019037e-02;
constexpr double C2 = -1.38888888888741095749e-03;
constexpr double C3 = 2.48015872894767294178e-05;
constexpr double C4 = -2.75573143513906633035e-07;
constexpr double C5 = 2.08757232129817482790e-09;
constexpr double C6 = -1.13596475577881948265e-11;

// High words of the range limits (|x| in [3pi/4, 2^19 pi/2] reduce in one
// medium round; (pi/4, 3pi/4) is the n = 1 special case).
constexpr uint32_t kHiPio4 = 0x3fe921fb;
constexpr uint32_t kHiMediumMax = 0x413921fb;
constexpr uint32_t kHiNearPio2 = 0x3ff921fb;
constexpr uint32_t kHiTiny = 0x3e400000;
constexpr uint32_t kHiCosSmall = 0x3FD33333;
constexpr uint32_t kHiCosLarge = 0x3fe90000;

inline V set(double x) { return Lanes::set(x); }

// Each step of the sine runs on K independent vectors before the next step
// starts, so that K dependency chains are in flight at once.
#define EACH(...)                                      \
  _Pragma("GCC unroll 16") for (int k = 0; k < K; ++k) { \
    __VA_ARGS__;                                       \
  }

// Sines of the lanes of x[0..K) into out; good[k] has the lanes computed
// exactly (the others go to the scalar routine). The high-word tests of the
// scalar routine are comparisons of doubles: for a positive x, hx >= H
// exactly when x >= the double with high word H and low word 0.
template <int K>
__attribute__((always_inline)) inline void sines(const V* x, V* out, M* good) {
  using L = Lanes;
  // Reduced lanes: pi/4 < x <= 2^19 pi/2. Below 3pi/4 the scalar routine's
  // n = 1 case computes exactly what the medium reduction computes with
  // n = 1, except in the band whose high word is that of pi/2, where it
  // takes more bits of pi: those lanes go to the scalar routine.
  // Direct lanes: within pi/4 (and positive), no reduction, the
  // one-argument sine kernel.
  M reduced[K], direct[K];
  EACH(const M nearPio2 = L::mand(L::ge(x[k], set(hiDouble(kHiNearPio2))), L::lt(x[k], set(hiDouble(kHiNearPio2 + 1))));
       reduced[k] = L::mandNot(L::mand(L::ge(x[k], set(hiDouble(kHiPio4 + 1))), L::lt(x[k], set(hiDouble(kHiMediumMax + 1)))),
                               nearPio2);
       direct[k] = L::mand(L::gt(x[k], L::zero()), L::lt(x[k], set(hiDouble(kHiPio4 + 1)))))

  // n = (int)(x * invpio2 + 0.5), as a double and in the low bits of
  // fn + 2^52 (exact for the reduced lanes, where fn < 2^20).
  V fn[K], nb[K], r[K], y0[K], y1[K];
  EACH(fn[k] = L::truncSmall(L::add(L::mul(x[k], set(kInvPio2)), set(0.5))))
  EACH(nb[k] = L::add(fn[k], set(0x1p52)))
  EACH(r[k] = L::sub(x[k], L::mul(fn[k], set(kPio2_1))))
  EACH(const V w = L::mul(fn[k], set(kPio2_1t)); y0[k] = L::select(direct[k], x[k], L::sub(r[k], w));
       y1[k] = L::select(direct[k], L::zero(), L::sub(L::sub(r[k], y0[k]), w)))

  // A second reduction round is due when the exponent of y0 lies more than
  // 16 below that of x: |y0| < 2^(e(x) - 16), the power of two taken from x's
  // exponent bits. The kernels take a shortcut below 2^-27.
  V ay[K];
  EACH(ay[k] = L::band(y0[k], L::bits(0x7fffffffffffffffULL)))
  EACH(const V xPow2 = L::band(x[k], L::bits(0x7ff0000000000000ULL));
       const M needsMore = L::mand(reduced[k], L::lt(ay[k], L::mul(xPow2, set(0x1p-16))));
       const M tiny = L::lt(ay[k], set(hiDouble(kHiTiny)));
       good[k] = L::mandNot(L::mor(reduced[k], direct[k]), L::mor(needsMore, tiny)))

  V z[K], v[K], rs[K], rc[K];
  EACH(z[k] = L::mul(y0[k], y0[k]))
  EACH(v[k] = L::mul(z[k], y0[k]))
  // S2 + z*(S3 + z*(S4 + z*(S5 + z*S6))) and
  // z*(C1 + z*(C2 + z*(C3 + z*(C4 + z*(C5 + z*C6))))), side by side.
  EACH(rs[k] = L::add(set(S5), L::mul(z[k], set(S6))); rc[k] = L::add(set(C5), L::mul(z[k], set(C6))))
  EACH(rs[k] = L::add(set(S4), L::mul(z[k], rs[k])); rc[k] = L::add(set(C4), L::mul(z[k], rc[k])))
  EACH(rs[k] = L::add(set(S3), L::mul(z[k], rs[k])); rc[k] = L::add(set(C3), L::mul(z[k], rc[k])))
  EACH(rs[k] = L::add(set(S2), L::mul(z[k], rs[k])); rc[k] = L::add(set(C2), L::mul(z[k], rc[k])))
  EACH(rc[k] = L::mul(z[k], L::add(set(C1), L::mul(z[k], rc[k]))))

  // ks = y0 - ((z*(0.5*y1 - v*rs) - y1) - v*S1); ks0 = x + v*(S1 + z*rs),
  // the kernel's form for an unreduced argument.
  // kc: qx is 0 below 0.3 (a = 1 and hz = z/2 exactly: the small form),
  // 0.28125 above 0.78125, else |y0| with its low word cleared, divided by 4
  // (the high word less 0x00200000); kc = a - (hz - (z*rc - y0*y1)).
  EACH(const V ks = L::sub(y0[k], L::sub(L::sub(L::mul(z[k], L::sub(L::mul(set(0.5), y1[k]), L::mul(v[k], rs[k]))), y1[k]),
                                          L::mul(v[k], set(S1))));
       const V ks0 = L::add(y0[k], L::mul(v[k], L::add(set(S1), L::mul(z[k], rs[k]))));
       const M small = L::lt(ay[k], set(hiDouble(kHiCosSmall)));
       const M large = L::ge(ay[k], set(hiDouble(kHiCosLarge + 1)));
       V qx = L::mul(L::band(ay[k], L::bits(0xffffffff00000000ULL)), set(0.25));
       qx = L::select(large, set(0.28125), qx);
       qx = L::select(small, L::zero(), qx);
       const V hz = L::sub(L::mul(set(0.5), z[k]), qx);
       const V a = L::sub(set(1.0), qx);
       const V kc = L::sub(a, L::sub(hz, L::sub(L::mul(z[k], rc[k]), L::mul(y0[k], y1[k]))));
       // Quadrant: bit 0 picks the cosine kernel, bit 1 negates.
       out[k] = L::select(direct[k], ks0, L::bxor(L::select(L::oddLow(nb[k]), kc, ks), L::bit1Sign(nb[k]))))
}

constexpr int kFull = (1 << N) - 1;

// Vectors in flight at once: enough to hide the sine's latency, few enough
// to stay mostly in registers.
constexpr int K = 4;

// Recomputes with the scalar routine the lanes (bits of redo) left to it.
void redoLanes(const double* x, double* out, uint32_t redo) {
  while (redo) {
    const int lane = __builtin_ctz(redo);
    redo &= redo - 1;
    out[lane] = lmr_math_sin(x[lane]);
  }
}

// K vectors of sines from x to out, no lane left to the scalar routine yet;
// returns the lanes that are, one bit per lane.
inline uint32_t sinesBlock(const double* x, double* out) {
  V xs[K], s[K];
  M good[K];
  EACH(xs[k] = Lanes::load(x + k * N))
  sines<K>(xs, s, good);
  uint32_t redo = 0;
  EACH(Lanes::store(out + k * N, s[k]); redo |= (uint32_t)(~Lanes::mbits(good[k]) & kFull) << (k * N))
  return redo;
}

// Blocks of K vectors run without a branch on a lane; the lanes left to the
// scalar routine are done after the hot loop, in chunks of this many blocks.
constexpr int kBlocks = 16;

void sinBatch(const double* x, double* out, int n) {
  int k = 0;
  while (k + K * N <= n) {
    uint32_t redo[kBlocks];
    const int start = k;
    int blocks = 0;
    for (; blocks < kBlocks && k + K * N <= n; ++blocks, k += K * N) redo[blocks] = sinesBlock(x + k, out + k);
    for (int j = 0; j < blocks; ++j)
      if (redo[j] != 0) redoLanes(x + start + j * K * N, out + start + j * K * N, redo[j]);
  }
  if (k + 1 == n) {
    out[k] = lmr_math_sin(x[k]);  // one lane: the scalar routine is cheaper
  } else if (k < n) {
    // A last partial block, padded with a harmless argument; only its real
    // lanes are stored.
    const int lanes = n - k;
    double in[K * N], res[K * N];
    for (int l = 0; l < K * N; ++l) in[l] = l < lanes ? x[k + l] : 1.0;
    const uint32_t redo = sinesBlock(in, res) & (uint32_t)((1ull << lanes) - 1);
    for (int l = 0; l < lanes; ++l) out[k + l] = res[l];
    redoLanes(x + k, out + k, redo);
  }
}

// The feedback series with one phase per lane: for each harmonic n the lane
// computes n * p, its sine and series + h[n-1] * sine, the scalar series'
// operations in its order. K vectors of phases at a time; the sines of all
// harmonics are kept, so that a lane the vector form left to the scalar
// routine at some harmonic (near a multiple of pi/2, about one in a
// thousand) costs one scalar sine, after the hot loop, before the sums.
void series(const double* p, int count, const float* h, double gain, double* w) {
  const V g = set(gain);
  for (int base = 0; base < count; base += K * N) {
    const int lanes = count - base < K * N ? count - base : K * N;
    const uint64_t real = lanes == 64 ? ~0ull : (1ull << lanes) - 1;
    double in[K * N];
    for (int l = 0; l < K * N; ++l) in[l] = l < lanes ? p[base + l] : 1.0;
    V pv[K];
    EACH(pv[k] = Lanes::load(in + k * N))
    alignas(64) double sn[24][K * N];
    uint64_t redo[24];
    uint64_t any = 0;
    for (int n = 1; n <= 24; ++n) {
      const V fn = set((double)n);
      V x[K], s[K];
      M good[K];
      EACH(x[k] = Lanes::mul(fn, pv[k]))
      sines<K>(x, s, good);
      uint64_t bad = 0;
      EACH(Lanes::store(sn[n - 1] + k * N, s[k]); bad |= (uint64_t)(~Lanes::mbits(good[k]) & kFull) << (k * N))
      redo[n - 1] = bad & real;
      any |= redo[n - 1];
    }
    if (__builtin_expect(any != 0, 0)) {
      for (int n = 1; n <= 24; ++n) {
        for (uint64_t bad = redo[n - 1]; bad != 0; bad &= bad - 1) {
          const int lane = __builtin_ctzll(bad);
          sn[n - 1][lane] = lmr_math_sin(n * in[lane]);
        }
      }
    }
    V sum[K];
    EACH(sum[k] = Lanes::zero())
    for (int n = 1; n <= 24; ++n) {
      const V hn = set((double)h[n - 1]);
      EACH(sum[k] = Lanes::add(sum[k], Lanes::mul(hn, Lanes::load(sn[n - 1] + k * N))))
    }
    double out[K * N];
    EACH(Lanes::store(out + k * N, Lanes::mul(g, sum[k])))
    for (int l = 0; l < lanes; ++l) w[base + l] = out[l];
  }
}

// ---------------------------------------------------------------------------
// The voice work

constexpr int kChunk = 32;             // frames per pass
constexpr int kPairs = kChunk * 8 + 8;  // voice-frame pairs, and a vector of slack

// One operator's per-lane state and constants, lanes = compacted voices.
struct OperatorLanes {
  double phase[8], level[8], position[8], stage[8];
  double attackStep[8], decayFactor[8], sustain[8], releaseFactor[8], releaseFrames[8];
  double attackEnd[8], decayEnd[8], frequency[8];
  // Modulation: per summand q (up to 3), whether the lane has it and which
  // operator it is (2, 3, else 4); whether the lane has any modulator; whether
  // the operator is a carrier of the lane's algorithm.
  double has[3][8], is2[3][8], is3[3][8];
  double modulated[8], carrier[8];
  int summands;  // largest summand count over the lanes
};

inline M flag(const double* f) { return Lanes::gt(Lanes::load(f), Lanes::zero()); }

// One envelope step of a lane group (attack, decay, release; idle and
// sustain keep their state), the scalar step's operations on each lane.
__attribute__((always_inline)) inline void stepEnvelope(V& level, V& position, V& stage, V attackStep,
                                                        V decayFactor, V sustain, V releaseFactor,
                                                        V releaseFrames, V attackEnd, V decayEnd) {
  using L = Lanes;
  const M isA = L::eq(stage, set(1)), isD = L::eq(stage, set(2)), isR = L::eq(stage, set(4));
  V next = L::add(position, set(1));
  next = L::select(L::eq(next, set(4294967296.0)), L::zero(), next);  // 32-bit counter
  // min(1, level + step), NaN propagated as the runtime's min gives it.
  const V up = L::add(level, attackStep);
  const V attack = L::f32(L::select(L::unord(up, up), L::bits(0x7ff8000000000000ULL),
                                    L::select(L::lt(set(1), up), set(1), up)));
  const V fall = L::f32(L::mul(level, L::select(isD, decayFactor, releaseFactor)));
  const M doneA = L::mand(isA, L::ge(next, attackEnd));
  const M doneD = L::mand(isD, L::ge(next, decayEnd));
  const M doneR = L::mand(isR, L::ge(next, releaseFrames));
  V l = L::select(isA, attack, L::select(L::mor(isD, isR), fall, level));
  l = L::select(doneA, set(1), L::select(doneD, sustain, L::select(doneR, L::zero(), l)));
  const V p = L::select(L::mor(L::mor(isA, isD), isR), L::select(doneA, L::zero(), next), position);
  const V s = L::select(doneA, set(2), L::select(doneD, set(3), L::select(doneR, L::zero(), stage)));
  level = l;
  position = p;
  stage = s;
}

// The phase wrap of the scalar renderer, for the lanes it leaves to floor.
double wrapPhase(double p0) { return (double)(float)(p0 - kTwoPi * __builtin_floor(p0 / kTwoPi)); }

// The recurrence of one operator: envelope and phase steps, frame by frame,
// on the first GG lane groups (all of them, or the one that holds every
// voice). Every such group runs (idle lanes are harmless), so the state stays
// in registers; one group alone keeps its chain short.
template <int GG>
void recurrence(OperatorLanes& o, int nf, int count, int stepFrames, int laneMask, const double* steps,
                double* env, double* phases) {
  using L = Lanes;
  V phase[GG], level[GG], position[GG], stage[GG];
  _Pragma("GCC unroll 8") for (int g = 0; g < GG; ++g) {
    phase[g] = L::load(o.phase + g * N);
    level[g] = L::load(o.level + g * N);
    position[g] = L::load(o.position + g * N);
    stage[g] = L::load(o.stage + g * N);
  }
  for (int f = 0; f < nf; ++f) {
    _Pragma("GCC unroll 8") for (int g = 0; g < GG; ++g) {
      const int k = g * N;
      stepEnvelope(level[g], position[g], stage[g], L::load(o.attackStep + k), L::load(o.decayFactor + k),
                   L::load(o.sustain + k), L::load(o.releaseFactor + k), L::load(o.releaseFrames + k),
                   L::load(o.attackEnd + k), L::load(o.decayEnd + k));
      L::store(env + f * 8 + k, level[g]);
      const V p0 = L::f32(L::add(phase[g], L::load(steps + (stepFrames > 1 ? f : 0) * 8 + k)));
      // For a 32-bit p0 in (0, 4pi) the quotient p0 / 2pi never rounds to
      // an integer boundary, so its floor is 0 below 2pi and 1 above; at
      // or below 2pi, p0 - 0 is p0, a 32-bit value already.
      const V p = L::select(L::gt(p0, set(kTwoPi)), L::f32(L::sub(p0, set(kTwoPi))), p0);
      const M inRange = L::mand(L::gt(p0, L::zero()), L::lt(p0, set(2 * kTwoPi)));
      const int fix = ~L::mbits(inRange) & (laneMask >> k) & kFull;
      if (__builtin_expect(fix == 0, 1)) {
        phase[g] = p;
      } else {
        double p0s[N], ps[N];
        L::store(p0s, p0);
        L::store(ps, p);
        for (int l = 0; l < N; ++l)
          if (fix >> l & 1) ps[l] = wrapPhase(p0s[l]);
        phase[g] = L::load(ps);
      }
      // Lanes past the last voice land in later frames' slots, which those
      // frames then overwrite (the array has a vector of slack).
      L::store(phases + f * count + k, phase[g]);
    }
  }
  _Pragma("GCC unroll 8") for (int g = 0; g < GG; ++g) {
    L::store(o.phase + g * N, phase[g]);
    L::store(o.level + g * N, level[g]);
    L::store(o.position + g * N, position[g]);
    L::store(o.stage + g * N, stage[g]);
  }
}

uint32_t render(const OrvaneFrame& a, int frames, double* out) {
  using L = Lanes;
  uint32_t voices[8];
  int count = 0;
  for (uint32_t v = 0; v < 8; ++v)
    if (a.activeVoices[v] == 1) voices[count++] = v;
  if (count == 0) {
    for (int f = 0; f < frames; ++f) out[f] = 0 * a.master;
    return 0;
  }
  const int groups = (count + N - 1) / N;
  const int laneMask = (1 << count) - 1;

  // Lanes: voices[k] for k < count; the rest idle (stage 0, phase 0).
  OperatorLanes ops[4];
  memset(ops, 0, sizeof ops);
  alignas(64) double depth[8] = {0}, velocity2[8] = {0}, sqrtN[8] = {0};
  int life[8];
  for (int k = 0; k < count; ++k) {
    const uint32_t v = voices[k];
    life[k] = frames;
    if (a.releasing[v] == 1) {
      const uint32_t left = a.voiceReleaseFrames[v] == 0 ? 1 : a.voiceReleaseFrames[v];
      if (left < (uint32_t)frames) life[k] = (int)left;
    }
    depth[k] = ((1 - a.s) + a.s * (0.18 + 0.82 * a.velocityCurve[v])) * a.brightness;
    const double vel = a.voiceVelocity[v];
    velocity2[k] = vel * vel;
    const OrvaneAlgorithmShape& shape = kOrvaneAlgorithms[a.voiceAlgorithm[v] % 6];
    sqrtN[k] = shape.sqrtN;
    for (int op = 1; op <= 4; ++op) {
      OperatorLanes& o = ops[op - 1];
      const uint32_t i = 4 * v + op - 1;
      o.phase[k] = a.phase[i];
      o.level[k] = a.envLevel[i];
      o.position[k] = a.envPosition[i];
      o.stage[k] = a.envStage[i];
      o.attackStep[k] = a.attackStep[i];
      o.decayFactor[k] = a.decayFactor[i];
      o.sustain[k] = a.sustainLevel[i];
      o.releaseFactor[k] = a.releaseFactor[i];
      o.releaseFrames[k] = a.releaseFrames[i];
      o.attackEnd[k] = a.attackEnd[i];
      o.decayEnd[k] = a.decayEnd[i];
      o.frequency[k] = a.frequency[i];
      o.carrier[k] = shape.carrier[op];
      int q = 0;
      for (; q < 3 && shape.modulators[op][q] != 0; ++q) {
        o.has[q][k] = 1;
        o.is2[q][k] = shape.modulators[op][q] == 2;
        o.is3[q][k] = shape.modulators[op][q] == 3;
      }
      o.modulated[k] = q > 0;
      if (q > o.summands) o.summands = q;
    }
  }
  // 12 * L^2 of each modulator, by operator number.
  double weight[5];
  for (int op = 1; op <= 4; ++op) weight[op] = 12 * (a.level[op] * a.level[op]);

  // Per pass: the phases and sines of the operator, packed pair by pair
  // (frame f, lane k at f * count + k); envelopes, outputs and carrier sums
  // at f * 8 + k.
  alignas(64) double phases[kPairs], waves[kPairs];
  alignas(64) double env[kChunk * 8], outputs[4][kChunk * 8], carrier[kChunk * 8], steps[kChunk * 8];
  // The increments read every modulator's output and pick one per lane: the
  // outputs not yet computed must hold numbers.
  memset(outputs, 0, sizeof outputs);
  memset(steps, 0, sizeof steps);  // the idle groups' increments

  for (int start = 0; start < frames; start += kChunk) {
    const int nf = frames - start < kChunk ? frames - start : kChunk;
    const int pairs = nf * count;
    for (int op = 4; op >= 1; --op) {
      OperatorLanes& o = ops[op - 1];
      // The phase increments of every frame, (f + m) * 2pi / sr: they need
      // the modulators' outputs only, so they leave the recurrence below.
      // Without modulators in any lane they are the same in every frame.
      const V sr = set(a.sr);
      const int stepFrames = o.summands > 0 ? nf : 1;
      for (int f = 0; f < stepFrames; ++f) {
        for (int g = 0; g < groups; ++g) {
          const int k = g * N;
          const V freq = L::load(o.frequency + k);
          V m = L::zero();
          if (o.summands > 0) {
            V terms = L::zero();
            for (int q = 0; q < o.summands; ++q) {
              const M is2 = flag(o.is2[q] + k), is3 = flag(o.is3[q] + k);
              const V w = L::select(is2, set(weight[2]), L::select(is3, set(weight[3]), set(weight[4])));
              const V y = L::select(is2, L::load(outputs[1] + f * 8 + k),
                                    L::select(is3, L::load(outputs[2] + f * 8 + k), L::load(outputs[3] + f * 8 + k)));
              terms = L::select(flag(o.has[q] + k), L::add(terms, L::mul(w, y)), terms);
            }
            m = L::select(flag(o.modulated + k), L::mul(L::mul(L::load(depth + k), freq), terms), L::zero());
          }
          L::store(steps + f * 8 + k, L::div(L::mul(L::add(freq, m), set(kTwoPi)), sr));
        }
      }

      if (groups == 1) {
        recurrence<1>(o, nf, count, stepFrames, laneMask, steps, env, phases);
      } else {
        recurrence<G>(o, nf, count, stepFrames, laneMask, steps, env, phases);
      }

      if (op == 4 && a.feedbackOn)
        series(phases, pairs, a.harmonics, a.gain, waves);
      else
        sinBatch(phases, waves, pairs);

      // y = w * env; the output as its array holds it; the carrier sum.
      // Lanes past the last voice read the next frame's sines (or the slack).
      for (int i = pairs; i < pairs + 8; ++i) waves[i] = 0;
      double* y32 = outputs[op - 1];
      const V lv = set(a.level[op]);
      for (int f = 0; f < nf; ++f) {
        for (int g = 0; g < G; ++g) {
          if (g >= groups) break;
          const int k = g * N;
          const V y = L::mul(L::load(waves + f * count + k), L::load(env + f * 8 + k));
          L::store(y32 + f * 8 + k, L::f32(y));
          const V sum = op == 4 ? L::zero() : L::load(carrier + f * 8 + k);
          L::store(carrier + f * 8 + k, L::select(flag(o.carrier + k), L::add(sum, L::mul(y, lv)), sum));
        }
      }
    }

    // The mix: each voice's share, added in voice order.
    for (int f = 0; f < nf; ++f) {
      double share[8];
      for (int g = 0; g < G; ++g) {
        if (g >= groups) break;
        const int k = g * N;
        const V c = L::load(carrier + f * 8 + k);
        L::store(share + k, L::div(L::mul(L::mul(c, L::load(velocity2 + k)), set(0.36)), L::load(sqrtN + k)));
      }
      double sum = 0;
      for (int k = 0; k < count; ++k)
        if (life[k] > start + f) sum = sum + share[k];
      out[start + f] = sum * a.master;
    }
    if (start + nf >= frames) {
      for (int op = 1; op <= 4; ++op)
        for (int k = 0; k < count; ++k)
          a.opOutput[4 * voices[k] + op - 1] = (float)outputs[op - 1][(nf - 1) * 8 + k];
    }
  }

  uint32_t ended = 0;
  for (int k = 0; k < count; ++k) {
    const uint32_t v = voices[k];
    for (int op = 1; op <= 4; ++op) {
      const OperatorLanes& o = ops[op - 1];
      const uint32_t i = 4 * v + op - 1;
      a.phase[i] = (float)o.phase[k];
      a.envLevel[i] = (float)o.level[k];
      a.envPosition[i] = (uint32_t)o.position[k];
      a.envStage[i] = (uint8_t)o.stage[k];
    }
    if (a.releasing[v] == 1) {
      if (a.voiceReleaseFrames[v] <= (uint32_t)frames) {  // 0 also ends after one frame
        ended |= 1u << v;
      } else {
        a.voiceReleaseFrames[v] -= (uint32_t)frames;
      }
    }
  }
  return ended;
}

}  // namespace

#define ORVANE_KERNEL(name) const OrvaneKernel name = {N, sinBatch, series, render};
