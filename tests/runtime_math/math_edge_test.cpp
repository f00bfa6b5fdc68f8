// The script language's special cases of the Math functions, where a plain
// C library call would give another answer (signed zeros, NaN rules of pow,
// the historical (+-1) ** Infinity, exp(1) = e), and the runtime's own
// formulas at their branch points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>

#include "runtime/core/lmr_math.h"

namespace {

// Feeds chosen arguments to the lmr_math functions and compares each result by its bit pattern.
// The table tests call the functions while their Case rows are being initialised, then hand the
// finished table to expect_cases, which turns both sides into 64-bit words through bits_of.
// from_bits goes the other way, for values with no handy literal such as a signalling NaN or the
// smallest subnormal. The random test has no fixed answers, so it checks properties that must hold
// over many draws.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Sign bit clear, exponent all ones and only the top mantissa bit set.
constexpr uint64_t kCanonicalNaN = 0x7FF8000000000000ull;

uint64_t bits_of(double x) {
  uint64_t b;
  // memcpy copies the representation as it is; reading the double through a uint64_t pointer would
  // break the aliasing rules.
  std::memcpy(&b, &x, sizeof b);
  return b;
}
double from_bits(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

struct Case {
  const char* what;
  double got;
  double want;  // NaN means the canonical NaN, compared by bits
};

// Compares by bit pattern, so -0 and +0 differ and NaN must be canonical.
void expect_cases(const Case* cases, size_t count) {
  for (size_t i = 0; i < count; i++) {
    // Only the wanted side is normalised, so a row may write kNaN freely, while a result with a
    // sign or payload of its own still fails.
    const uint64_t want = std::isnan(cases[i].want) ? kCanonicalNaN : bits_of(cases[i].want);
    EXPECT_EQ(bits_of(cases[i].got), want)
        << cases[i].what << ": got " << cases[i].got << " want " << cases[i].want;
  }
}

TEST(MathEdge, MinMaxSignedZerosAndNaN) {
  // A min or max that simply returned its NaN operand would carry the sign and the 0x123 payload
  // into the result and fail the rows below.
  const double payload = from_bits(0xFFF0000000000123ull);  // a negative signalling NaN
  const Case cases[] = {
      {"min(+0,-0)", lmr_math_min(0.0, -0.0), -0.0},
      {"min(-0,+0)", lmr_math_min(-0.0, 0.0), -0.0},
      {"min(+0,+0)", lmr_math_min(0.0, 0.0), 0.0},
      {"max(+0,-0)", lmr_math_max(0.0, -0.0), 0.0},
      {"max(-0,+0)", lmr_math_max(-0.0, 0.0), 0.0},
      {"max(-0,-0)", lmr_math_max(-0.0, -0.0), -0.0},
      {"min(NaN,1)", lmr_math_min(kNaN, 1.0), kNaN},
      {"min(1,NaN)", lmr_math_min(1.0, kNaN), kNaN},
      {"max(NaN,-Inf)", lmr_math_max(kNaN, -kInf), kNaN},
      {"max(+Inf,NaN)", lmr_math_max(kInf, kNaN), kNaN},
      {"min(payload,0)", lmr_math_min(payload, 0.0), kNaN},
      {"max(0,payload)", lmr_math_max(0.0, payload), kNaN},
      {"min(-Inf,1)", lmr_math_min(-kInf, 1.0), -kInf},
      {"max(2,3)", lmr_math_max(2.0, 3.0), 3.0},
  };
  expect_cases(cases, std::size(cases));
}

TEST(MathEdge, RoundHalvesUpAndKeepsNegativeZero) {
  // Ties go towards +Infinity, so -2.5 gives -2. A plain floor(x + 0.5) would fail here:
  // 0.49999999999999994 + 0.5 rounds to 1, and 2^52+1 plus 0.5 lands on a tie that rounds to the
  // even 2^52+2. Results between -0.5 and 0 must keep the minus sign.
  const Case cases[] = {
      {"round(2.5)", lmr_math_round(2.5), 3.0},
      {"round(-2.5)", lmr_math_round(-2.5), -2.0},
      {"round(-0.4)", lmr_math_round(-0.4), -0.0},
      {"round(-0.5)", lmr_math_round(-0.5), -0.0},
      {"round(-0.5000000000000001)", lmr_math_round(-0.5000000000000001), -1.0},
      {"round(0.49999999999999994)", lmr_math_round(0.49999999999999994), 0.0},
      {"round(-0)", lmr_math_round(-0.0), -0.0},
      {"round(1e300)", lmr_math_round(1e300), 1e300},
      {"round(2^52+1)", lmr_math_round(4503599627370497.0), 4503599627370497.0},
      {"round(4503599627370495.5)", lmr_math_round(4503599627370495.5), 4503599627370496.0},
      {"round(-Inf)", lmr_math_round(-kInf), -kInf},
      {"round(NaN)", lmr_math_round(from_bits(0xFFF8000000000000ull)), kNaN},
  };
  expect_cases(cases, std::size(cases));
}

TEST(MathEdge, PowNaNAndUnitBaseRules) {
  // C's pow returns 1 for a base of 1 with any exponent, and for -1 with an infinite one; the
  // script language wants NaN there. A zero exponent wins even over a NaN base. 2^-1074 is the
  // smallest subnormal, whose bit pattern is 1.
  const Case cases[] = {
      {"pow(NaN,0)", lmr_math_pow(kNaN, 0.0), 1.0},
      {"pow(NaN,-0)", lmr_math_pow(kNaN, -0.0), 1.0},
      {"pow(1,Inf)", lmr_math_pow(1.0, kInf), kNaN},
      {"pow(-1,-Inf)", lmr_math_pow(-1.0, -kInf), kNaN},
      {"pow(1,NaN)", lmr_math_pow(1.0, kNaN), kNaN},
      {"pow(NaN,1)", lmr_math_pow(kNaN, 1.0), kNaN},
      {"pow(-8,1/3)", lmr_math_pow(-8.0, 1.0 / 3.0), kNaN},
      {"pow(-0,-3)", lmr_math_pow(-0.0, -3.0), -kInf},
      {"pow(-0,0.5)", lmr_math_pow(-0.0, 0.5), 0.0},
      {"pow(-Inf,0.5)", lmr_math_pow(-kInf, 0.5), kInf},
      {"pow(-2,3)", lmr_math_pow(-2.0, 3.0), -8.0},
      {"pow(2,-1074)", lmr_math_pow(2.0, -1074.0), from_bits(1)},
      {"pow(10,308)", lmr_math_pow(10.0, 308.0), 1e308},
      {"pow(0.5,Inf)", lmr_math_pow(0.5, kInf), 0.0},
  };
  expect_cases(cases, std::size(cases));
}

TEST(MathEdge, ExpOfOneIsE) {
  // The expected double is 0x4005bf0a8b145769; the next argument above 1 must land two steps
  // higher, at ...6b.
  EXPECT_EQ(bits_of(lmr_math_exp(1.0)), bits_of(2.718281828459045));
  // The neighbours go through the ordinary reduction.
  EXPECT_EQ(bits_of(lmr_math_exp(std::nextafter(1.0, 2.0))), 0x4005bf0a8b14576bull);
}

TEST(MathEdge, HyperbolicAndInverseSpecials) {
  // For acosh just above 1 the expected value is sqrt(2t) with t = 2^-52. tanh(30) differs from 1
  // by about 2e-26, far less than half a step, so it must be exactly 1. For tanh(2^-29) the cubic
  // term is too small to change the argument, which must come back unaltered.
  const Case cases[] = {
      {"acosh(1)", lmr_math_acosh(1.0), 0.0},
      {"acosh(0.5)", lmr_math_acosh(0.5), kNaN},
      {"acosh(+Inf)", lmr_math_acosh(kInf), kInf},
      {"acosh(-Inf)", lmr_math_acosh(-kInf), kNaN},
      {"acosh(1+2^-52)", lmr_math_acosh(1.0000000000000002), std::sqrt(2.220446049250313e-16 * 2)},
      {"atanh(1)", lmr_math_atanh(1.0), kInf},
      {"atanh(-1)", lmr_math_atanh(-1.0), -kInf},
      {"atanh(-0)", lmr_math_atanh(-0.0), -0.0},
      {"atanh(2)", lmr_math_atanh(2.0), kNaN},
      {"atanh(-Inf)", lmr_math_atanh(-kInf), kNaN},
      {"asinh(-0)", lmr_math_asinh(-0.0), -0.0},
      {"asinh(-Inf)", lmr_math_asinh(-kInf), -kInf},
      {"asinh(NaN)", lmr_math_asinh(from_bits(0x7FF0000000000001ull)), kNaN},
      {"tanh(30)", lmr_math_tanh(30.0), 1.0},
      {"tanh(-Inf)", lmr_math_tanh(-kInf), -1.0},
      {"tanh(2^-29)", lmr_math_tanh(0x1.0p-29), 0x1.0p-29},
      {"tanh(-0)", lmr_math_tanh(-0.0), -0.0},
      {"sinh(-0)", lmr_math_sinh(-0.0), -0.0},
      {"cosh(-Inf)", lmr_math_cosh(-kInf), kInf},
      {"sin(-0)", lmr_math_sin(-0.0), -0.0},
      {"sin(Inf)", lmr_math_sin(kInf), kNaN},
      {"log(-1)", lmr_math_log(-1.0), kNaN},
      {"log(-0)", lmr_math_log(-0.0), -kInf},
      {"asin(2)", lmr_math_asin(2.0), kNaN},
      {"atan2(-0,-0)", lmr_math_atan2(-0.0, -0.0), -3.141592653589793},
  };
  expect_cases(cases, std::size(cases));
}

TEST(MathEdge, ImulWrapsThroughToUint32) {
  // Each operand is truncated, reduced modulo 2^32 and multiplied, and the low 32 bits are read as
  // signed. 65535 * 65535 = 4294836225, less 4294967296 is -131071. NaN and infinities count as 0,
  // and -0 loses its sign on the way through integers.
  const Case cases[] = {
      {"imul(4294967295,5)", lmr_math_imul(4294967295.0, 5.0), -5.0},
      {"imul(2^31,2)", lmr_math_imul(2147483648.0, 2.0), 0.0},
      {"imul(2^31-1,2^31-1)", lmr_math_imul(2147483647.0, 2147483647.0), 1.0},
      {"imul(-1,-1)", lmr_math_imul(-1.0, -1.0), 1.0},
      {"imul(0xffff,0xffff)", lmr_math_imul(65535.0, 65535.0), -131071.0},
      {"imul(2.9,-3.9)", lmr_math_imul(2.9, -3.9), -6.0},
      {"imul(NaN,5)", lmr_math_imul(kNaN, 5.0), 0.0},
      {"imul(Inf,5)", lmr_math_imul(kInf, 5.0), 0.0},
      {"imul(2^32+3,7)", lmr_math_imul(4294967299.0, 7.0), 21.0},
      {"imul(-0,5)", lmr_math_imul(-0.0, 5.0), 0.0},
  };
  expect_cases(cases, std::size(cases));
}

TEST(MathEdge, CbrtKeepsZerosInfinitiesAndSign) {
  // The smallest subnormal is 2^-1074, so its cube root is 2^-358; the biased exponent 1023 - 358
  // = 665 is 0x299, which gives the word in that row.
  const Case cases[] = {
      {"cbrt(+0)", lmr_math_cbrt(0.0), 0.0},
      {"cbrt(-0)", lmr_math_cbrt(-0.0), -0.0},
      {"cbrt(+Inf)", lmr_math_cbrt(kInf), kInf},
      {"cbrt(-Inf)", lmr_math_cbrt(-kInf), -kInf},
      {"cbrt(NaN)", lmr_math_cbrt(from_bits(0xFFF8000000000000ull)), kNaN},
      {"cbrt(-27)", lmr_math_cbrt(-27.0), -3.0},
      {"cbrt(8)", lmr_math_cbrt(8.0), 2.0},
      {"cbrt(-min subnormal)", lmr_math_cbrt(-from_bits(1)), -from_bits(0x2990000000000000ull)},
      {"cbrt(1e300)", lmr_math_cbrt(1e300), 1e100},
  };
  expect_cases(cases, std::size(cases));
}

TEST(MathEdge, RandomStaysInUnitIntervalWithFullMantissa) {
  std::set<uint64_t> seen;
  bool odd_multiple = false;  // some draw uses the lowest of the 53 bits
  bool below_half = false, above_half = false;
  for (int i = 0; i < 20000; i++) {
    const double r = lmr_math_random();
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
    // Scaling by a power of two is exact, so the product is whole just when the draw is a multiple
    // of 2^-53.
    const double scaled = r * 0x1.0p53;
    ASSERT_EQ(scaled, std::floor(scaled)) << "more than 53 bits";
    if (std::fmod(scaled, 2.0) == 1.0) odd_multiple = true;
    (r < 0.5 ? below_half : above_half) = true;
    seen.insert(bits_of(r));
  }
  EXPECT_TRUE(odd_multiple);
  EXPECT_TRUE(below_half && above_half);
  // Tolerates up to nine repeats in 20000 draws; a generator with a short cycle would give far
  // more.
  EXPECT_GT(seen.size(), 19990u) << "draws repeat";
}

}  // namespace
