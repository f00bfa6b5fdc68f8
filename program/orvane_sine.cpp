// Batched sine for the renderer: the runtime's sine, lane by lane, in two-,
// four- or eight-wide vector form (SSE2, AVX2, AVX-512), the form chosen once
// by a CPU check.
//
// A vector form performs the runtime sine's own operations in its own order
// (no reduction within pi/4; up to 2^19 pi/2 the reduction by pi/2 in one
// round; then the sine or cosine kernel polynomial chosen by quadrant); no
// fused multiply-add is ever emitted. A lane whose argument would take
// another path of the scalar routine (zero or negative, below 2^-27 after
// reduction, near a multiple of pi/2 where a second reduction round is due,
// in the band around pi/2 that uses more bits of pi, huge, NaN or infinite)
// is recomputed with the scalar routine itself, so every lane is
// bit-identical to lmr_math_sin.
// GCC 12's AVX-512 headers start some conversions from an undefined
// register, which its own -Wmaybe-uninitialized then reports once inlined.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include <emmintrin.h>
#include <immintrin.h>
#include <string.h>

#include "program/lm_program.h"

namespace {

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
constexpr int32_t kHiPio4 = 0x3fe921fb;
constexpr int32_t kHi3Pio4 = 0x4002d97c;
constexpr int32_t kHiMediumMax = 0x413921fb;
constexpr int32_t kHiNearPio2 = 0x3ff921fb;
constexpr int32_t kHiTiny = 0x3e400000;
constexpr int32_t kHiCosSmall = 0x3FD33333;
constexpr int32_t kHiCosLarge = 0x3fe90000;

// ---------------------------------------------------------------------------
// SSE2, two lanes

// A double whose high word is `hi` and whose low word is 0.
constexpr double hiDouble(uint32_t hi) { return __builtin_bit_cast(double, (uint64_t)hi << 32); }

inline __m128d set2(double v) { return _mm_set1_pd(v); }

inline __m128d select2(__m128d mask, __m128d a, __m128d b) {
  return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
}

// Computes two sines; returns a 2-bit mask of the lanes that must be
// recomputed with the scalar routine. The high-word tests of the scalar
// routine are comparisons of doubles (for a positive x, hx >= H exactly when
// x >= the double with high word H and low word 0).
inline int sin2(__m128d x, __m128d* out) {
  // Reduced lanes: pi/4 < x <= 2^19 pi/2 (below 3pi/4 the medium reduction
  // with n = 1 is the scalar routine's n = 1 case; the band with the high
  // word of pi/2 goes to the scalar routine). Direct lanes: 0 < x <= pi/4.
  const __m128d nearPio2 = _mm_and_pd(_mm_cmpge_pd(x, set2(hiDouble(kHiNearPio2))),
                                      _mm_cmplt_pd(x, set2(hiDouble(kHiNearPio2 + 1))));
  const __m128d reduced = _mm_andnot_pd(
      nearPio2, _mm_and_pd(_mm_cmpge_pd(x, set2(hiDouble(kHiPio4 + 1))),
                           _mm_cmplt_pd(x, set2(hiDouble(kHiMediumMax + 1)))));
  const __m128d direct = _mm_and_pd(_mm_cmpgt_pd(x, _mm_setzero_pd()),
                                    _mm_cmplt_pd(x, set2(hiDouble(kHiPio4 + 1))));

  const __m128i n32 = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(x, set2(kInvPio2)), set2(0.5)));
  const __m128d fn = _mm_cvtepi32_pd(n32);
  // n widened to 64-bit lanes (zero-extended; only reduced lanes keep it).
  const __m128i n = _mm_and_si128(_mm_castpd_si128(reduced), _mm_unpacklo_epi32(n32, _mm_setzero_si128()));
  const __m128d r = _mm_sub_pd(x, _mm_mul_pd(fn, set2(kPio2_1)));
  const __m128d w = _mm_mul_pd(fn, set2(kPio2_1t));
  const __m128d y0 = select2(direct, x, _mm_sub_pd(r, w));
  const __m128d y1 = _mm_andnot_pd(direct, _mm_sub_pd(_mm_sub_pd(r, y0), w));

  const __m128d ay = _mm_and_pd(y0, _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL)));
  const __m128d xPow2 = _mm_and_pd(x, _mm_castsi128_pd(_mm_set1_epi64x(0x7ff0000000000000LL)));
  const __m128d needsMore = _mm_and_pd(reduced, _mm_cmplt_pd(ay, _mm_mul_pd(xPow2, set2(0x1p-16))));
  const __m128d tiny = _mm_cmplt_pd(ay, set2(hiDouble(kHiTiny)));
  const __m128d good = _mm_andnot_pd(_mm_or_pd(needsMore, tiny), _mm_or_pd(reduced, direct));

  const __m128d z = _mm_mul_pd(y0, y0);
  const __m128d v = _mm_mul_pd(z, y0);
  const __m128d rs = _mm_add_pd(
      set2(S2),
      _mm_mul_pd(z, _mm_add_pd(set2(S3),
                               _mm_mul_pd(z, _mm_add_pd(set2(S4),
                                                        _mm_mul_pd(z, _mm_add_pd(set2(S5), _mm_mul_pd(z, set2(S6)))))))));
  // y0 - ((z*(0.5*y1 - v*rs) - y1) - v*S1)
  const __m128d ks = _mm_sub_pd(
      y0, _mm_sub_pd(_mm_sub_pd(_mm_mul_pd(z, _mm_sub_pd(_mm_mul_pd(set2(0.5), y1), _mm_mul_pd(v, rs))), y1),
                     _mm_mul_pd(v, set2(S1))));
  // x + v*(S1 + z*rs): the kernel's form for an unreduced argument.
  const __m128d ks0 = _mm_add_pd(y0, _mm_mul_pd(v, _mm_add_pd(set2(S1), _mm_mul_pd(z, rs))));
  const __m128d rc = _mm_mul_pd(
      z, _mm_add_pd(
             set2(C1),
             _mm_mul_pd(z, _mm_add_pd(set2(C2),
                                      _mm_mul_pd(z, _mm_add_pd(set2(C3),
                                                               _mm_mul_pd(z, _mm_add_pd(set2(C4),
                                                                                        _mm_mul_pd(z, _mm_add_pd(set2(C5), _mm_mul_pd(z, set2(C6))))))))))));
  // qx: 0 below 0.3 (a = 1 and hz = z/2 exactly: the small form), 0.28125
  // above 0.78125, else |y0| with its low word cleared, divided by 4 (the
  // high word less 0x00200000).
  const __m128d small = _mm_cmplt_pd(ay, set2(hiDouble(kHiCosSmall)));
  const __m128d large = _mm_cmpge_pd(ay, set2(hiDouble(kHiCosLarge + 1)));
  __m128d qx = _mm_mul_pd(
      _mm_and_pd(ay, _mm_castsi128_pd(_mm_set1_epi64x((long long)0xffffffff00000000ULL))), set2(0.25));
  qx = select2(large, set2(0.28125), qx);
  qx = _mm_andnot_pd(small, qx);
  const __m128d hz = _mm_sub_pd(_mm_mul_pd(set2(0.5), z), qx);
  const __m128d a = _mm_sub_pd(set2(1.0), qx);
  const __m128d kc = _mm_sub_pd(a, _mm_sub_pd(hz, _mm_sub_pd(_mm_mul_pd(z, rc), _mm_mul_pd(y0, y1))));

  // Quadrant: bit 0 picks the cosine kernel, bit 1 negates (n is 0 for the
  // unreduced lanes).
  const __m128d odd = _mm_castsi128_pd(_mm_sub_epi64(_mm_setzero_si128(), _mm_and_si128(n, _mm_set1_epi64x(1))));
  const __m128d negate = _mm_castsi128_pd(_mm_slli_epi64(_mm_srli_epi64(n, 1), 63));
  *out = select2(direct, ks0, _mm_xor_pd(select2(odd, kc, ks), negate));
  return (~_mm_movemask_pd(good)) & 3;
}

void sinBatchSse2(const double* x, double* out, int n) {
  int k = 0;
  for (; k + 2 <= n; k += 2) {
    __m128d r;
    int redo = sin2(_mm_loadu_pd(x + k), &r);
    _mm_storeu_pd(out + k, r);
    while (redo) {
      const int lane = __builtin_ctz(redo);
      redo &= redo - 1;
      out[k + lane] = lmr_math_sin(x[k + lane]);
    }
  }
  for (; k < n; ++k) out[k] = lmr_math_sin(x[k]);
}

// ---------------------------------------------------------------------------
// AVX2, four lanes: the same operations on 256-bit vectors.

#define LM_AVX2 __attribute__((target("avx2")))

LM_AVX2 inline __m256d set4(double v) { return _mm256_set1_pd(v); }

// The high-word tests of the scalar routine as comparisons of doubles (for a
// positive x, hx >= H exactly when x >= the double with high word H and low
// word 0), so that no lane ever leaves the double domain.
LM_AVX2 __attribute__((always_inline)) inline int sin4(__m256d x, __m256d* out) {
  // Reduced lanes: pi/4 < x <= 2^19 pi/2 (below 3pi/4 the medium reduction
  // with n = 1 is the scalar routine's n = 1 case; the band with the high
  // word of pi/2 goes to the scalar routine). Direct lanes: 0 < x <= pi/4.
  const __m256d nearPio2 = _mm256_and_pd(_mm256_cmp_pd(x, set4(hiDouble(kHiNearPio2)), _CMP_GE_OQ),
                                         _mm256_cmp_pd(x, set4(hiDouble(kHiNearPio2 + 1)), _CMP_LT_OQ));
  const __m256d reduced = _mm256_andnot_pd(
      nearPio2, _mm256_and_pd(_mm256_cmp_pd(x, set4(hiDouble(kHiPio4 + 1)), _CMP_GE_OQ),
                              _mm256_cmp_pd(x, set4(hiDouble(kHiMediumMax + 1)), _CMP_LT_OQ)));
  const __m256d direct = _mm256_and_pd(_mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_GT_OQ),
                                       _mm256_cmp_pd(x, set4(hiDouble(kHiPio4 + 1)), _CMP_LT_OQ));

  const __m256d t = _mm256_add_pd(_mm256_mul_pd(x, set4(kInvPio2)), set4(0.5));
  const __m256d fn = _mm256_round_pd(t, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m256i n = _mm256_castpd_si256(
      _mm256_and_pd(reduced, _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm256_cvttpd_epi32(t)))));
  const __m256d r = _mm256_sub_pd(x, _mm256_mul_pd(fn, set4(kPio2_1)));
  const __m256d w = _mm256_mul_pd(fn, set4(kPio2_1t));
  const __m256d y0 = _mm256_blendv_pd(_mm256_sub_pd(r, w), x, direct);
  const __m256d y1 = _mm256_andnot_pd(direct, _mm256_sub_pd(_mm256_sub_pd(r, y0), w));

  const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  const __m256d ay = _mm256_and_pd(y0, absMask);
  const __m256d xPow2 = _mm256_and_pd(x, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7ff0000000000000LL)));
  const __m256d needsMore =
      _mm256_and_pd(reduced, _mm256_cmp_pd(ay, _mm256_mul_pd(xPow2, set4(0x1p-16)), _CMP_LT_OQ));
  const __m256d tiny = _mm256_cmp_pd(ay, set4(hiDouble(kHiTiny)), _CMP_LT_OQ);
  const __m256d good = _mm256_andnot_pd(_mm256_or_pd(needsMore, tiny), _mm256_or_pd(reduced, direct));

  const __m256d z = _mm256_mul_pd(y0, y0);
  const __m256d v = _mm256_mul_pd(z, y0);
  const __m256d rs = _mm256_add_pd(
      set4(S2),
      _mm256_mul_pd(z, _mm256_add_pd(set4(S3),
                                     _mm256_mul_pd(z, _mm256_add_pd(set4(S4),
                                                                    _mm256_mul_pd(z, _mm256_add_pd(set4(S5), _mm256_mul_pd(z, set4(S6)))))))));
  const __m256d ks = _mm256_sub_pd(
      y0, _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(z, _mm256_sub_pd(_mm256_mul_pd(set4(0.5), y1), _mm256_mul_pd(v, rs))), y1),
                        _mm256_mul_pd(v, set4(S1))));
  const __m256d ks0 = _mm256_add_pd(y0, _mm256_mul_pd(v, _mm256_add_pd(set4(S1), _mm256_mul_pd(z, rs))));
  const __m256d rc = _mm256_mul_pd(
      z, _mm256_add_pd(
             set4(C1),
             _mm256_mul_pd(z, _mm256_add_pd(set4(C2),
                                            _mm256_mul_pd(z, _mm256_add_pd(set4(C3),
                                                                           _mm256_mul_pd(z, _mm256_add_pd(set4(C4),
                                                                                                          _mm256_mul_pd(z, _mm256_add_pd(set4(C5), _mm256_mul_pd(z, set4(C6))))))))))));
  // qx: 0 below 0.3 (a = 1 and hz = z/2 exactly: the small form), 0.28125
  // above 0.78125, else |y0| with its low word cleared, divided by 4 (the
  // high word less 0x00200000).
  const __m256d small = _mm256_cmp_pd(ay, set4(hiDouble(kHiCosSmall)), _CMP_LT_OQ);
  const __m256d large = _mm256_cmp_pd(ay, set4(hiDouble(kHiCosLarge + 1)), _CMP_GE_OQ);
  __m256d qx = _mm256_mul_pd(
      _mm256_and_pd(ay, _mm256_castsi256_pd(_mm256_set1_epi64x((long long)0xffffffff00000000ULL))), set4(0.25));
  qx = _mm256_blendv_pd(qx, set4(0.28125), large);
  qx = _mm256_andnot_pd(small, qx);
  const __m256d hz = _mm256_sub_pd(_mm256_mul_pd(set4(0.5), z), qx);
  const __m256d a = _mm256_sub_pd(set4(1.0), qx);
  const __m256d kc =
      _mm256_sub_pd(a, _mm256_sub_pd(hz, _mm256_sub_pd(_mm256_mul_pd(z, rc), _mm256_mul_pd(y0, y1))));

  // Quadrant: bit 0 picks the cosine kernel, bit 1 negates (n is 0 for the
  // unreduced lanes).
  const __m256d odd = _mm256_castsi256_pd(_mm256_slli_epi64(n, 63));
  const __m256d negate = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_srli_epi64(n, 1), 63));
  *out = _mm256_blendv_pd(_mm256_xor_pd(_mm256_blendv_pd(ks, kc, odd), negate), ks0, direct);
  return (~_mm256_movemask_pd(good)) & 15;
}

// Recomputes with the scalar routine the lanes a vector form left to it.
inline void redoLanes(const double* x, double* out, int redo) {
  while (redo) {
    const int lane = __builtin_ctz(redo);
    redo &= redo - 1;
    out[lane] = lmr_math_sin(x[lane]);
  }
}

// A last partial vector is padded with a harmless argument; only its real
// lanes are stored.
LM_AVX2 void sinBatchAvx2(const double* x, double* out, int n) {
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    __m256d r;
    const int redo = sin4(_mm256_loadu_pd(x + k), &r);
    _mm256_storeu_pd(out + k, r);
    redoLanes(x + k, out + k, redo);
  }
  if (k + 1 == n) {
    out[k] = lmr_math_sin(x[k]);  // one lane: the scalar routine is cheaper
  } else if (k < n) {
    const int lanes = n - k;
    double in[4] = {1, 1, 1, 1};
    double res[4];
    for (int l = 0; l < lanes; ++l) in[l] = x[k + l];
    __m256d r;
    const int redo = sin4(_mm256_loadu_pd(in), &r) & ((1 << lanes) - 1);
    _mm256_storeu_pd(res, r);
    for (int l = 0; l < lanes; ++l) out[k + l] = res[l];
    redoLanes(x + k, out + k, redo);
  }
}

// ---------------------------------------------------------------------------
// AVX-512, eight lanes: the same operations with mask registers.

#define LM_AVX512 __attribute__((target("avx512f,avx512dq")))

LM_AVX512 inline __m512d set8(double v) { return _mm512_set1_pd(v); }

LM_AVX512 __attribute__((always_inline)) inline int sin8(__m512d x, __m512d* out) {
  // Reduced lanes: pi/4 < x <= 2^19 pi/2. Below 3pi/4 the scalar routine's
  // n = 1 case computes exactly what the medium reduction computes with
  // n = 1 (x - 1*pio2_1 and 1*pio2_1t are exact), except in the band whose
  // high word is that of pi/2, where it takes more bits of pi: those lanes
  // go to the scalar routine.
  const __mmask8 nearPio2 = _mm512_cmp_pd_mask(x, set8(hiDouble(kHiNearPio2)), _CMP_GE_OQ) &
                            _mm512_cmp_pd_mask(x, set8(hiDouble(kHiNearPio2 + 1)), _CMP_LT_OQ);
  const __mmask8 reduced = (__mmask8)(~nearPio2 &
                                      _mm512_cmp_pd_mask(x, set8(hiDouble(kHiPio4 + 1)), _CMP_GE_OQ) &
                                      _mm512_cmp_pd_mask(x, set8(hiDouble(kHiMediumMax + 1)), _CMP_LT_OQ));
  // Within pi/4 (and positive): no reduction, the one-argument sine kernel.
  const __mmask8 direct = _mm512_cmp_pd_mask(x, _mm512_setzero_pd(), _CMP_GT_OQ) &
                          _mm512_cmp_pd_mask(x, set8(hiDouble(kHiPio4 + 1)), _CMP_LT_OQ);

  // n = (int)(x * invpio2 + 0.5), as a double and as an integer.
  const __m512d t = _mm512_add_pd(_mm512_mul_pd(x, set8(kInvPio2)), set8(0.5));
  const __m512d fn = _mm512_roundscale_pd(t, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m512i n = _mm512_maskz_mov_epi64(reduced, _mm512_cvttpd_epi64(t));
  const __m512d r = _mm512_sub_pd(x, _mm512_mul_pd(fn, set8(kPio2_1)));
  const __m512d w = _mm512_mul_pd(fn, set8(kPio2_1t));
  const __m512d y0 = _mm512_mask_blend_pd(direct, _mm512_sub_pd(r, w), x);
  const __m512d y1 = _mm512_maskz_sub_pd((__mmask8)~direct, _mm512_sub_pd(r, y0), w);

  // A second reduction round is due when the exponent of y0 lies more than
  // 16 below that of x: |y0| < 2^(e(x) - 16), the power of two taken from x's
  // exponent bits. The kernels take a shortcut below 2^-27.
  const __m512d ay = _mm512_abs_pd(y0);
  const __m512d xPow2 = _mm512_castsi512_pd(
      _mm512_and_epi64(_mm512_castpd_si512(x), _mm512_set1_epi64(0x7ff0000000000000LL)));
  const __mmask8 needsMore =
      reduced & _mm512_cmp_pd_mask(ay, _mm512_mul_pd(xPow2, set8(0x1p-16)), _CMP_LT_OQ);
  const __mmask8 tiny = _mm512_cmp_pd_mask(ay, set8(hiDouble(kHiTiny)), _CMP_LT_OQ);
  const __mmask8 good = (__mmask8)((reduced | direct) & ~(needsMore | tiny));

  const __m512d z = _mm512_mul_pd(y0, y0);
  const __m512d v = _mm512_mul_pd(z, y0);
  const __m512d rs = _mm512_add_pd(
      set8(S2),
      _mm512_mul_pd(z, _mm512_add_pd(set8(S3),
                                     _mm512_mul_pd(z, _mm512_add_pd(set8(S4),
                                                                    _mm512_mul_pd(z, _mm512_add_pd(set8(S5), _mm512_mul_pd(z, set8(S6)))))))));
  const __m512d ks = _mm512_sub_pd(
      y0, _mm512_sub_pd(_mm512_sub_pd(_mm512_mul_pd(z, _mm512_sub_pd(_mm512_mul_pd(set8(0.5), y1), _mm512_mul_pd(v, rs))), y1),
                        _mm512_mul_pd(v, set8(S1))));
  // x + v*(S1 + z*rs): the kernel's form for an unreduced argument.
  const __m512d ks0 = _mm512_add_pd(y0, _mm512_mul_pd(v, _mm512_add_pd(set8(S1), _mm512_mul_pd(z, rs))));
  const __m512d rc = _mm512_mul_pd(
      z, _mm512_add_pd(
             set8(C1),
             _mm512_mul_pd(z, _mm512_add_pd(set8(C2),
                                            _mm512_mul_pd(z, _mm512_add_pd(set8(C3),
                                                                           _mm512_mul_pd(z, _mm512_add_pd(set8(C4),
                                                                                                          _mm512_mul_pd(z, _mm512_add_pd(set8(C5), _mm512_mul_pd(z, set8(C6))))))))))));
  // qx: 0 below 0.3 (a = 1 and hz = z/2 exactly: the small form), 0.28125
  // above 0.78125, else |y0| with its low word cleared, divided by 4 (the
  // high word less 0x00200000).
  const __mmask8 notSmall = _mm512_cmp_pd_mask(ay, set8(hiDouble(kHiCosSmall)), _CMP_GE_OQ);
  const __mmask8 large = _mm512_cmp_pd_mask(ay, set8(hiDouble(kHiCosLarge + 1)), _CMP_GE_OQ);
  __m512d qx = _mm512_mul_pd(
      _mm512_castsi512_pd(_mm512_and_epi64(_mm512_castpd_si512(ay), _mm512_set1_epi64((long long)0xffffffff00000000ULL))),
      set8(0.25));
  qx = _mm512_mask_blend_pd(large, qx, set8(0.28125));
  qx = _mm512_maskz_mov_pd(notSmall, qx);
  const __m512d hz = _mm512_sub_pd(_mm512_mul_pd(set8(0.5), z), qx);
  const __m512d a = _mm512_sub_pd(set8(1.0), qx);
  const __m512d kc =
      _mm512_sub_pd(a, _mm512_sub_pd(hz, _mm512_sub_pd(_mm512_mul_pd(z, rc), _mm512_mul_pd(y0, y1))));

  // Quadrant: bit 0 picks the cosine kernel, bit 1 negates (n is 0 for the
  // unreduced lanes).
  const __mmask8 odd = _mm512_test_epi64_mask(n, _mm512_set1_epi64(1));
  const __m512i negate = _mm512_slli_epi64(_mm512_srli_epi64(n, 1), 63);
  const __m512d picked = _mm512_mask_blend_pd(direct, _mm512_mask_blend_pd(odd, ks, kc), ks0);
  *out = _mm512_castsi512_pd(_mm512_xor_epi64(_mm512_castpd_si512(picked), negate));
  return (~good) & 0xff;
}

LM_AVX512 void sinBatchAvx512(const double* x, double* out, int n) {
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    __m512d r;
    const int redo = sin8(_mm512_loadu_pd(x + k), &r);
    _mm512_storeu_pd(out + k, r);
    redoLanes(x + k, out + k, redo);
  }
  if (k + 1 == n) {
    out[k] = lmr_math_sin(x[k]);  // one lane: the scalar routine is cheaper
  } else if (k < n) {
    const int lanes = n - k;
    double in[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    double res[8];
    for (int l = 0; l < lanes; ++l) in[l] = x[k + l];
    __m512d r;
    const int redo = sin8(_mm512_loadu_pd(in), &r) & ((1 << lanes) - 1);
    _mm512_storeu_pd(res, r);
    for (int l = 0; l < lanes; ++l) out[k + l] = res[l];
    redoLanes(x + k, out + k, redo);
  }
}

// ---------------------------------------------------------------------------
// The feedback series with one voice per lane: for each harmonic n the lane
// computes n * p, its sine and series + h[n-1] * sine, so every lane performs
// the same operations in the same order as the scalar series of its voice.

// The series of one voice with the scalar sine, for a lane a vector form
// could not compute exactly at some harmonic.
double scalarSeries(double p, const float* h, double gain) {
  double series = 0;
  for (int n = 1; n <= 24; ++n) series = series + (double)h[n - 1] * lmr_math_sin(n * p);
  return gain * series;
}

LM_AVX512 void seriesAvx512(const double* p, int count, const float* h, double gain, double* w) {
  double in[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  for (int k = 0; k < count; ++k) in[k] = p[k];
  const __m512d pv = _mm512_loadu_pd(in);
  const int live = (1 << count) - 1;
  __m512d series = _mm512_setzero_pd();
  for (int n = 1; n <= 24; ++n) {
    const __m512d x = _mm512_mul_pd(set8((double)n), pv);
    __m512d sv;
    int redo = sin8(x, &sv) & live;
    if (__builtin_expect(redo != 0, 0)) {
      double xs[8], ss[8];
      _mm512_storeu_pd(xs, x);
      _mm512_storeu_pd(ss, sv);
      redoLanes(xs, ss, redo);
      sv = _mm512_loadu_pd(ss);
    }
    series = _mm512_add_pd(series, _mm512_mul_pd(set8((double)h[n - 1]), sv));
  }
  double out[8];
  _mm512_storeu_pd(out, _mm512_mul_pd(set8(gain), series));
  for (int k = 0; k < count; ++k) w[k] = out[k];
}

LM_AVX2 void seriesAvx2(const double* p, int count, const float* h, double gain, double* w) {
  for (int base = 0; base < count; base += 4) {
    const int lanes = count - base < 4 ? count - base : 4;
    double in[4] = {1, 1, 1, 1};
    for (int k = 0; k < lanes; ++k) in[k] = p[base + k];
    const __m256d pv = _mm256_loadu_pd(in);
    __m256d series = _mm256_setzero_pd();
    int redo = 0;  // lanes to recompute with the scalar sine, rare
    for (int n = 1; n <= 24; ++n) {
      const __m256d x = _mm256_mul_pd(set4((double)n), pv);
      __m256d sv;
      redo |= sin4(x, &sv);
      series = _mm256_add_pd(series, _mm256_mul_pd(set4((double)h[n - 1]), sv));
    }
    double out[4];
    _mm256_storeu_pd(out, _mm256_mul_pd(set4(gain), series));
    redo &= (1 << lanes) - 1;
    for (int k = 0; k < lanes; ++k)
      w[base + k] = (redo >> k & 1) ? scalarSeries(p[base + k], h, gain) : out[k];
  }
}

void sinBatchScalar(const double* x, double* out, int n) {
  for (int k = 0; k < n; ++k) out[k] = lmr_math_sin(x[k]);
}

using BatchFn = void (*)(const double*, double*, int);

BatchFn chooseBatch() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")) return sinBatchAvx512;
  if (__builtin_cpu_supports("avx2")) return sinBatchAvx2;
  return sinBatchSse2;
}

BatchFn batchFn = nullptr;
int sineLevel = 0;  // 0 scalar, 1 SSE2, 2 AVX2, 3 AVX-512: the form batchFn uses

}  // namespace

void lm_sin_batch_init(void) {
  if (batchFn != nullptr) return;
  batchFn = chooseBatch();
  sineLevel = batchFn == sinBatchAvx512 ? 3 : batchFn == sinBatchAvx2 ? 2 : batchFn == sinBatchSse2 ? 1 : 0;
}

void lm_sin_batch_select(int kind) {
  __builtin_cpu_init();
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  const bool avx2 = __builtin_cpu_supports("avx2");
  if (kind >= 3 && avx512) {
    batchFn = sinBatchAvx512;
    sineLevel = 3;
  } else if (kind >= 2 && avx2) {
    batchFn = sinBatchAvx2;
    sineLevel = 2;
  } else if (kind >= 1) {
    batchFn = sinBatchSse2;
    sineLevel = 1;
  } else {
    batchFn = sinBatchScalar;
    sineLevel = 0;
  }
}

bool lm_feedback_series(const double* p, int count, const float* h, double gain, double* w) {
  lm_sin_batch_init();
  if (sineLevel == 3 && count >= 5) {
    seriesAvx512(p, count, h, gain, w);
    return true;
  }
  if (sineLevel >= 2 && count >= 3) {
    seriesAvx2(p, count, h, gain, w);
    return true;
  }
  return false;
}

void lm_sin_batch(const double* x, double* out, int n) {
  if (__builtin_expect(batchFn == nullptr, 0)) lm_sin_batch_init();
  batchFn(x, out, n);
}

bool lm_feedback_series_kind(int kind, const double* p, int count, const float* h, double gain,
                             double* w) {
  __builtin_cpu_init();
  if (kind == 3 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")) {
    seriesAvx512(p, count, h, gain, w);
    return true;
  }
  if (kind == 2 && __builtin_cpu_supports("avx2")) {
    seriesAvx2(p, count, h, gain, w);
    return true;
  }
  return false;
}

void lm_sin_batch_kind(int kind, const double* x, double* out, int n) {
  switch (kind) {
    case 0: sinBatchScalar(x, out, n); break;
    case 1: sinBatchSse2(x, out, n); break;
    case 2:
      __builtin_cpu_init();
      if (__builtin_cpu_supports("avx2")) sinBatchAvx2(x, out, n);
      else sinBatchSse2(x, out, n);
      break;
    default:
      __builtin_cpu_init();
      if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq"))
        sinBatchAvx512(x, out, n);
      else
        sinBatchSse2(x, out, n);
      break;
  }
}
