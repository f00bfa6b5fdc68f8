// Script Math functions: the script language's special cases around our
// fdlibm port, and the runtime's own cube root and inverse hyperbolic
// functions.
#include "runtime/core/lmr_math.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "runtime/core/fdlibm.h"
#include "runtime/core/lmr_number_text.h"

namespace {

namespace bits = lmr_fdlibm::bits;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kLn2 = 0.6931471805599453;

// fdlibm's invalid results come out of the FPU as whatever NaN it makes
// (negative on x86); the script side sees one NaN only.
inline double canonical(double r) { return r != r ? kNaN : r; }

}  // namespace

extern "C" {

double lmr_math_min(double a, double b) {
  if (a != a || b != b) return kNaN;
  if (a == 0.0 && b == 0.0) return (std::signbit(a) || std::signbit(b)) ? -0.0 : 0.0;
  return a < b ? a : b;
}

double lmr_math_max(double a, double b) {
  if (a != a || b != b) return kNaN;
  if (a == 0.0 && b == 0.0) return (std::signbit(a) && std::signbit(b)) ? -0.0 : 0.0;
  return a > b ? a : b;
}

double lmr_math_round(double x) {
  if (x != x) return kNaN;
  if (x == 0.0 || std::isinf(x)) return x;
  const double c = std::floor(x);
  const double r = (x - c >= 0.5) ? c + 1.0 : c;
  // floor(-0.4) + 1 is +0, but a negative x that rounds to zero gives -0.
  if (r == 0.0 && x < 0.0) return -0.0;
  return r;
}

double lmr_math_random(void) {
  uint64_t word;
  arc4random_buf(&word, sizeof word);
  return static_cast<double>(word >> 11) * 0x1.0p-53;
}

double lmr_math_sin(double x) { return canonical(lmr_fdlibm::sin(x)); }
double lmr_math_cos(double x) { return canonical(lmr_fdlibm::cos(x)); }
double lmr_math_tan(double x) { return canonical(lmr_fdlibm::tan(x)); }
double lmr_math_asin(double x) { return canonical(lmr_fdlibm::asin(x)); }
double lmr_math_acos(double x) { return canonical(lmr_fdlibm::acos(x)); }
double lmr_math_atan(double x) { return canonical(lmr_fdlibm::atan(x)); }
double lmr_math_atan2(double y, double x) { return canonical(lmr_fdlibm::atan2(y, x)); }
double lmr_math_sinh(double x) { return canonical(lmr_fdlibm::sinh(x)); }
double lmr_math_cosh(double x) { return canonical(lmr_fdlibm::cosh(x)); }
double lmr_math_tanh(double x) { return canonical(lmr_fdlibm::tanh(x)); }
double lmr_math_exp(double x) { return canonical(lmr_fdlibm::exp(x)); }
double lmr_math_expm1(double x) { return canonical(lmr_fdlibm::expm1(x)); }
double lmr_math_log(double x) { return canonical(lmr_fdlibm::log(x)); }
double lmr_math_log1p(double x) { return canonical(lmr_fdlibm::log1p(x)); }
double lmr_math_log2(double x) { return canonical(lmr_fdlibm::log2(x)); }
double lmr_math_log10(double x) { return canonical(lmr_fdlibm::log10(x)); }

double lmr_math_asinh(double x) {
  if (x == 0.0 || !std::isfinite(x)) return canonical(x);
  const double t = std::fabs(x);
  double r;
  if (t > 1e154) {
    r = lmr_fdlibm::log(t) + kLn2;  // t*t would overflow
  } else {
    r = lmr_fdlibm::log1p(t + t * t / (std::sqrt(t * t + 1.0) + 1.0));
  }
  return x < 0.0 ? -r : r;
}

double lmr_math_acosh(double x) {
  if (x != x || x < 1.0) return kNaN;
  if (x == kInf) return x;
  if (x == 1.0) return 0.0;
  const double c = x - 1.0;
  if (c < 1e-8) return std::sqrt(c + c);  // acosh(1 + c) ~ sqrt(2c)
  if (x > 1e154) return lmr_fdlibm::log(x) + kLn2;
  return lmr_fdlibm::log1p(c + std::sqrt(c * (x + 1.0)));
}

double lmr_math_atanh(double x) {
  if (x == 0.0 || x != x) return canonical(x);
  if (x == 1.0) return kInf;
  if (x == -1.0) return -kInf;
  const double t = std::fabs(x);
  if (t > 1.0) return kNaN;
  const double r = lmr_fdlibm::log1p((t + t) / (1.0 - t)) * 0.5;
  return x < 0.0 ? -r : r;
}

double lmr_math_cbrt(double x) {
  constexpr uint32_t B1 = 715094163;  // (1023 - 1023/3 - 0.03306235651) * 2^20
  constexpr uint32_t B2 = 696219795;  // (1023 - 1023/3 - 54/3 - 0.03306235651) * 2^20
  constexpr double P0 = 1.87595182427177;
  constexpr double P1 = -1.8849797954337717;
  constexpr double P2 = 1.6214297201053545;
  constexpr double P3 = -0.758397934778766;
  constexpr double P4 = 0.14599619288661245;

  if (!std::isfinite(x)) return canonical(x + x);
  if (x == 0.0) return x;
  const uint32_t high = static_cast<uint32_t>(bits::hi(x));
  const uint32_t sign = high & 0x80000000u;
  uint32_t h = high & 0x7fffffffu;
  // A first guess good to about 5 bits, from the exponent divided by three.
  double t;
  if (h < 0x00100000) {  // subnormal: scale by 2^54 first
    h = static_cast<uint32_t>(bits::hi(x * 0x1.0p54)) & 0x7fffffffu;
    t = bits::make(sign | (h / 3 + B2), 0);
  } else {
    t = bits::make(sign | (h / 3 + B1), 0);
  }
  // One polynomial step to about 23 bits.
  double r = (t * t) * (t / x);
  t = t * (P0 + r * (P1 + r * (P2 + r * (P3 + r * P4))));
  // Round t away from zero to 23 bits so t*t is exact, then one Newton step.
  t = bits::from((bits::of(t) & 0xFFFFFFFFC0000000ull) + 0x80000000ull);
  r = x / (t * t);
  const double w = t + t;
  return t + t * ((r - t) / (w + r));
}

double lmr_math_pow(double x, double y) {
  if (y == 0.0) return 1.0;  // even for a NaN x
  if (x != x || y != y) return kNaN;
  // The script language keeps the historical NaN for (+-1) ** (+-Infinity).
  if (std::isinf(y) && (x == 1.0 || x == -1.0)) return kNaN;
  return canonical(lmr_fdlibm::pow(x, y));
}

double lmr_math_imul(double a, double b) {
  const uint32_t product = lmr_to_uint32(a) * lmr_to_uint32(b);
  return static_cast<double>(static_cast<int32_t>(product));
}

}  // extern "C"
