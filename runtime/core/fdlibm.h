// Our port of fdlibm's double-precision elementary functions (algorithms and
// constants from Sun Microsystems' freely distributable fdlibm 5.3). The few
// places where the results we must reproduce follow a later variant are
// marked where they occur: log2 after fdlibm's BSD derivative, atan2's
// rule for |y/x| > 2^60, and the division in pow's last step. Every routine
// is written so that, compiled without floating-point contraction, it gives
// the same bits on every IEEE-754 double platform. Internal to the runtime: the
// script-facing entry points with their extra special cases are lmr_math_*.
#pragma once

#include <cstdint>
#include <cstring>

namespace lmr_fdlibm {

double sin(double x);
double cos(double x);
double tan(double x);
double asin(double x);
double acos(double x);
double atan(double x);
double atan2(double y, double x);
double exp(double x);
double expm1(double x);
double log(double x);
double log1p(double x);
double log2(double x);
double log10(double x);
double pow(double x, double y);
double sinh(double x);
double cosh(double x);
double tanh(double x);

// ---- word access, as fdlibm's __HI / __LO macros ------------------------
namespace bits {

inline uint64_t of(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}
inline double from(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}
inline int32_t hi(double x) { return static_cast<int32_t>(of(x) >> 32); }
inline uint32_t lo(double x) { return static_cast<uint32_t>(of(x)); }
inline double make(uint32_t high, uint32_t low) {
  return from((static_cast<uint64_t>(high) << 32) | low);
}
inline double with_hi(double x, uint32_t high) { return make(high, lo(x)); }
inline double with_lo(double x, uint32_t low) { return make(static_cast<uint32_t>(hi(x)), low); }
// Adds n to the binary exponent by integer arithmetic on the high word.
inline double add_exponent(double x, int32_t n) {
  return with_hi(x, static_cast<uint32_t>(hi(x)) + (static_cast<uint32_t>(n) << 20));
}

}  // namespace bits

// fdlibm's scalbn: x * 2^n with one rounding (exact unless the result is
// subnormal).
double scalbn(double x, int n);

}  // namespace lmr_fdlibm
