// sinh, cosh and tanh over exp and expm1. Algorithms and constants are
// fdlibm 5.3's (Sun Microsystems, freely distributable).
#include "runtime/core/fdlibm.h"

#include <cmath>

namespace lmr_fdlibm {
namespace {

using bits::hi;
using bits::lo;

// |x| up to which sinh and cosh stay finite: exp(|x|/2)^2 / 2 <= DBL_MAX.
inline bool below_overflow(int32_t ix, uint32_t lx) {
  return ix < 0x408633CE || (ix == 0x408633ce && lx <= 0x8fb9f87du);
}

}  // namespace

double sinh(double x) {
  constexpr double shuge = 1.0e307;
  const int32_t jx = hi(x);
  const int32_t ix = jx & 0x7fffffff;
  if (ix >= 0x7ff00000) return x + x;  // Inf or NaN

  const double h = jx < 0 ? -0.5 : 0.5;
  if (ix < 0x40360000) {    // |x| < 22: sign(x) * 0.5 * (E + E / (E + 1))
    if (ix < 0x3e300000) {  // |x| < 2^-28
      if (shuge + x > 1.0) return x;
    }
    const double t = expm1(std::fabs(x));
    if (ix < 0x3ff00000) return h * (2.0 * t - t * t / (t + 1.0));
    return h * (t + t / (t + 1.0));
  }
  if (ix < 0x40862E42) return h * exp(std::fabs(x));  // |x| < log(DBL_MAX)
  if (below_overflow(ix, lo(x))) {
    const double w = exp(0.5 * std::fabs(x));
    const double t = h * w;
    return t * w;
  }
  return x * shuge;  // overflow
}

double cosh(double x) {
  constexpr double huge = 1.0e300;
  const int32_t ix = hi(x) & 0x7fffffff;
  if (ix >= 0x7ff00000) return x * x;  // Inf or NaN

  if (ix < 0x3fd62e43) {  // |x| < 0.5 ln2: 1 + expm1(|x|)^2 / (2 exp(|x|))
    const double t = expm1(std::fabs(x));
    const double w = 1.0 + t;
    if (ix < 0x3c800000) return w;  // cosh(tiny) = 1
    return 1.0 + (t * t) / (w + w);
  }
  if (ix < 0x40360000) {  // |x| < 22: (exp(|x|) + 1 / exp(|x|)) / 2
    const double t = exp(std::fabs(x));
    return 0.5 * t + 0.5 / t;
  }
  if (ix < 0x40862E42) return 0.5 * exp(std::fabs(x));
  if (below_overflow(ix, lo(x))) {
    const double w = exp(0.5 * std::fabs(x));
    const double t = 0.5 * w;
    return t * w;
  }
  return huge * huge;  // overflow
}

double tanh(double x) {
  constexpr double tiny = 1.0e-300;
  constexpr double huge = 1.0e300;
  const int32_t jx = hi(x);
  const int32_t ix = jx & 0x7fffffff;
  if (ix >= 0x7ff00000) {  // tanh(+-Inf) = +-1, tanh(NaN) = NaN
    return jx >= 0 ? 1.0 / x + 1.0 : 1.0 / x - 1.0;
  }
  double z;
  if (ix < 0x40360000) {    // |x| < 22
    if (ix < 0x3e300000) {  // |x| < 2^-28
      if (huge + x > 1.0) return x;
    }
    if (ix >= 0x3ff00000) {  // |x| >= 1
      const double t = expm1(2.0 * std::fabs(x));
      z = 1.0 - 2.0 / (t + 2.0);
    } else {
      const double t = expm1(-2.0 * std::fabs(x));
      z = -t / (t + 2.0);
    }
  } else {
    z = 1.0 - tiny;  // |x| >= 22: +-1
  }
  return jx >= 0 ? z : -z;
}

}  // namespace lmr_fdlibm
