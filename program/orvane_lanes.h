// Lane types for the generic kernel: a vector of N doubles (V) and a lane
// mask (M) with the few operations the exact sine and the voice work use.
// Every arithmetic operation is the IEEE double operation of its lane; none
// fuses or reorders anything. One of LM_LANES_SSE2, LM_LANES_AVX2 and
// LM_LANES_AVX512 selects the type a per-target source compiles.
#pragma once

#include <immintrin.h>
#include <stdint.h>

namespace {

#if defined(LM_LANES_SSE2)

struct Lanes {
  using V = __m128d;
  using M = __m128d;  // all bits set in a selected lane
  static constexpr int N = 2;
  static V load(const double* p) { return _mm_loadu_pd(p); }
  static void store(double* p, V v) { _mm_storeu_pd(p, v); }
  static V set(double x) { return _mm_set1_pd(x); }
  static V zero() { return _mm_setzero_pd(); }
  static V bits(uint64_t b) { return _mm_castsi128_pd(_mm_set1_epi64x((long long)b)); }
  static V add(V a, V b) { return _mm_add_pd(a, b); }
  static V sub(V a, V b) { return _mm_sub_pd(a, b); }
  static V mul(V a, V b) { return _mm_mul_pd(a, b); }
  static V div(V a, V b) { return _mm_div_pd(a, b); }
  static V band(V a, V b) { return _mm_and_pd(a, b); }
  static V bxor(V a, V b) { return _mm_xor_pd(a, b); }
  static M lt(V a, V b) { return _mm_cmplt_pd(a, b); }
  static M le(V a, V b) { return _mm_cmple_pd(a, b); }
  static M gt(V a, V b) { return _mm_cmpgt_pd(a, b); }
  static M ge(V a, V b) { return _mm_cmpge_pd(a, b); }
  static M eq(V a, V b) { return _mm_cmpeq_pd(a, b); }
  static M unord(V a, V b) { return _mm_cmpunord_pd(a, b); }
  static M mand(M a, M b) { return _mm_and_pd(a, b); }
  static M mor(M a, M b) { return _mm_or_pd(a, b); }
  static M mandNot(M a, M b) { return _mm_andnot_pd(b, a); }  // a and not b
  static int mbits(M m) { return _mm_movemask_pd(m); }
  static V select(M m, V a, V b) { return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b)); }
  // Truncation toward zero, for 0 <= t < 2^31.
  static V truncSmall(V t) { return _mm_cvtepi32_pd(_mm_cvttpd_epi32(t)); }
  // Rounds each lane to a 32-bit float and back.
  static V f32(V v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }
  // For nb = n + 2^52 (an integer n in the low mantissa bits): the lanes
  // whose n is odd, and bit 1 of n moved to the sign.
  static M oddLow(V nb) {
    return _mm_castsi128_pd(
        _mm_sub_epi64(_mm_setzero_si128(), _mm_and_si128(_mm_castpd_si128(nb), _mm_set1_epi64x(1))));
  }
  static V bit1Sign(V nb) {
    return _mm_castsi128_pd(_mm_slli_epi64(_mm_srli_epi64(_mm_castpd_si128(nb), 1), 63));
  }
};

#elif defined(LM_LANES_AVX2)

struct Lanes {
  using V = __m256d;
  using M = __m256d;  // all bits set in a selected lane
  static constexpr int N = 4;
  static V load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, V v) { _mm256_storeu_pd(p, v); }
  static V set(double x) { return _mm256_set1_pd(x); }
  static V zero() { return _mm256_setzero_pd(); }
  static V bits(uint64_t b) { return _mm256_castsi256_pd(_mm256_set1_epi64x((long long)b)); }
  static V add(V a, V b) { return _mm256_add_pd(a, b); }
  static V sub(V a, V b) { return _mm256_sub_pd(a, b); }
  static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
  static V div(V a, V b) { return _mm256_div_pd(a, b); }
  static V band(V a, V b) { return _mm256_and_pd(a, b); }
  static V bxor(V a, V b) { return _mm256_xor_pd(a, b); }
  static M lt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
  static M le(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
  static M gt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
  static M ge(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
  static M eq(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
  static M unord(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_UNORD_Q); }
  static M mand(M a, M b) { return _mm256_and_pd(a, b); }
  static M mor(M a, M b) { return _mm256_or_pd(a, b); }
  static M mandNot(M a, M b) { return _mm256_andnot_pd(b, a); }  // a and not b
  static int mbits(M m) { return _mm256_movemask_pd(m); }
  static V select(M m, V a, V b) { return _mm256_blendv_pd(b, a, m); }
  static V truncSmall(V t) { return _mm256_round_pd(t, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
  static V f32(V v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }
  static M oddLow(V nb) { return _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_castpd_si256(nb), 63)); }
  static V bit1Sign(V nb) {
    return _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_srli_epi64(_mm256_castpd_si256(nb), 1), 63));
  }
};

#elif defined(LM_LANES_AVX512)

struct Lanes {
  using V = __m512d;
  using M = __mmask8;
  static constexpr int N = 8;
  static V load(const double* p) { return _mm512_loadu_pd(p); }
  static void store(double* p, V v) { _mm512_storeu_pd(p, v); }
  static V set(double x) { return _mm512_set1_pd(x); }
  static V zero() { return _mm512_setzero_pd(); }
  static V bits(uint64_t b) { return _mm512_castsi512_pd(_mm512_set1_epi64((long long)b)); }
  static V add(V a, V b) { return _mm512_add_pd(a, b); }
  static V sub(V a, V b) { return _mm512_sub_pd(a, b); }
  static V mul(V a, V b) { return _mm512_mul_pd(a, b); }
  static V div(V a, V b) { return _mm512_div_pd(a, b); }
  static V band(V a, V b) {
    return _mm512_castsi512_pd(_mm512_and_epi64(_mm512_castpd_si512(a), _mm512_castpd_si512(b)));
  }
  static V bxor(V a, V b) {
    return _mm512_castsi512_pd(_mm512_xor_epi64(_mm512_castpd_si512(a), _mm512_castpd_si512(b)));
  }
  static M lt(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
  static M le(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
  static M gt(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
  static M ge(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
  static M eq(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
  static M unord(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_UNORD_Q); }
  static M mand(M a, M b) { return (M)(a & b); }
  static M mor(M a, M b) { return (M)(a | b); }
  static M mandNot(M a, M b) { return (M)(a & ~b); }
  static int mbits(M m) { return (int)m; }
  static V select(M m, V a, V b) { return _mm512_mask_blend_pd(m, b, a); }
  static V truncSmall(V t) { return _mm512_roundscale_pd(t, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
  static V f32(V v) { return _mm512_cvtps_pd(_mm512_cvtpd_ps(v)); }
  static M oddLow(V nb) { return _mm512_test_epi64_mask(_mm512_castpd_si512(nb), _mm512_set1_epi64(1)); }
  static V bit1Sign(V nb) {
    return _mm512_castsi512_pd(_mm512_slli_epi64(_mm512_srli_epi64(_mm512_castpd_si512(nb), 1), 63));
  }
};

#else
#error "define LM_LANES_SSE2, LM_LANES_AVX2 or LM_LANES_AVX512"
#endif

}  // namespace
