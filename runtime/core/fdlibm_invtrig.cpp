// asin, acos, atan and atan2. Algorithms and constants are fdlibm 5.3's
// (Sun Microsystems, freely distributable); atan2 gives +-pi/2 for
// |y/x| > 2^60 whatever the sign of x, as fdlibm's BSD derivative does.
#include "runtime/core/fdlibm.h"

#include <cmath>

namespace lmr_fdlibm {
namespace {

using bits::hi;
using bits::lo;
using bits::with_lo;

// Computes the inverse trigonometric functions in double arithmetic, choosing a path from the
// argument's high word and carrying constants as a head plus a small tail so that rounding losses
// can be put back. asin and acos share one rational approximation, used directly below 0.5 and
// through a half-angle square root above it. atan maps its argument to a small one and adds back a
// tabulated angle. atan2 settles NaN, zeros and infinities first, then passes |y/x| to atan and
// moves the result to the right quadrant.
constexpr double kHuge = 1.000e+300;
constexpr double pio2_hi = 1.57079632679489655800e+00;
constexpr double pio2_lo = 6.12323399573676603587e-17;
constexpr double pio4_hi = 7.85398163397448278999e-01;
constexpr double kPi = 3.14159265358979311600e+00;

// Rational approximation R(t) of (asin(x) - x) / x^3, t = x^2: p(t) / q(t).
constexpr double pS0 = 1.66666666666666657415e-01;
constexpr double pS1 = -3.25565818622400915405e-01;
constexpr double pS2 = 2.01212532134862925881e-01;
constexpr double pS3 = -4.00555345006794114027e-02;
constexpr double pS4 = 7.91534994289814532176e-04;
constexpr double pS5 = 3.47933107596021167570e-05;
constexpr double qS1 = -2.40339491173441421878e+00;
constexpr double qS2 = 2.02094576023350569471e+00;
constexpr double qS3 = -6.88283971605453293030e-01;
constexpr double qS4 = 7.70381505559019352791e-02;

// The leading factor t is already included, so p / q approximates (asin(x) - x) / x and callers
// multiply by x, not by x^3.
inline double asin_p(double t) { return t * (pS0 + t * (pS1 + t * (pS2 + t * (pS3 + t * (pS4 + t * pS5))))); }
inline double asin_q(double t) { return 1.0 + t * (qS1 + t * (qS2 + t * (qS3 + t * qS4))); }

// Indexed by id in atan. Each entry pairs with the atanlo entry at the same index, so the two
// tables must stay in step.
constexpr double atanhi[] = {
    4.63647609000806093515e-01,  // atan(0.5) hi
    7.85398163397448278999e-01,  // atan(1.0) hi
    9.82793723247329054082e-01,  // atan(1.5) hi
    1.57079632679489655800e+00,  // atan(inf) hi
};
constexpr double atanlo[] = {
    2.26987774529616870924e-17,
    3.06161699786838301793e-17,
    1.39033110312309984516e-17,
    6.12323399573676603587e-17,
};
constexpr double aT[] = {
    3.33333333333329318027e-01,  -1.99999999998764832476e-01, 1.42857142725034663711e-01,
    -1.11111104054623557880e-01, 9.09088713343650656196e-02,  -7.69187620504482999495e-02,
    6.66107313738753120669e-02,  -5.83357013379057348645e-02, 4.97687799461593236017e-02,
    -3.65315727442169155270e-02, 1.62858201153657823623e-02,
};

}  // namespace

double asin(double x) {
  const int32_t hx = hi(x);
  const int32_t ix = hx & 0x7fffffff;
  double t;
  if (ix >= 0x3ff00000) {  // |x| >= 1
    // Both words are zero here only when |x| is exactly 1; multiplying by x supplies the sign.
    if ((static_cast<uint32_t>(ix - 0x3ff00000) | lo(x)) == 0) return x * pio2_hi + x * pio2_lo;
    // 0/0 for a finite x, and NaN as well for an infinite or NaN x.
    return (x - x) / (x - x);
  }
  if (ix < 0x3fe00000) {  // |x| < 0.5
    if (ix < 0x3e400000) {  // |x| < 2^-27
      // True for every x this small; the addition only raises the inexact flag. The cubic term is
      // below half an ulp, so x is the answer.
      if (kHuge + x > 1.0) return x;
    }
    t = x * x;
    const double w = asin_p(t) / asin_q(t);
    return x + x * w;
  }
  // 0.5 <= |x| < 1: asin(x) = pi/2 - 2 asin(sqrt((1 - x) / 2)).
  double w = 1.0 - std::fabs(x);
  t = w * 0.5;
  double p = asin_p(t);
  double q = asin_q(t);
  const double s = std::sqrt(t);
  if (ix >= 0x3FEF3333) {  // |x| > 0.975
    // This close to 1, s is at most about 0.112, so its rounding error is negligible beside pi/2
    // and s needs no split.
    w = p / q;
    t = pio2_hi - (2.0 * (s + s * w) - pio2_lo);
  } else {
    // With its low word cleared, w squares exactly, and c = (t - w*w) / (s + w) recovers the part
    // of sqrt(t) that w lacks.
    w = with_lo(s, 0);
    const double c = (t - w * w) / (s + w);
    const double r = p / q;
    p = 2.0 * s * r - (pio2_lo - 2.0 * c);
    q = pio4_hi - 2.0 * w;
    // pi/2 is used as pi/4 + pi/4 to keep the large terms close in size. For |x| = 0.5: w = 0.5, q
    // = -0.2146, p = 0.0472, and 0.7854 - 0.2618 = 0.5236, which is pi/6.
    t = pio4_hi - (p - q);
  }
  return hx > 0 ? t : -t;
}

double acos(double x) {
  const int32_t hx = hi(x);
  const int32_t ix = hx & 0x7fffffff;
  if (ix >= 0x3ff00000) {  // |x| >= 1
    if ((static_cast<uint32_t>(ix - 0x3ff00000) | lo(x)) == 0) {
      if (hx > 0) return 0.0;
      return kPi + 2.0 * pio2_lo;
    }
    return (x - x) / (x - x);
  }
  if (ix < 0x3fe00000) {  // |x| < 0.5
    if (ix <= 0x3c600000) return pio2_hi + pio2_lo;  // |x| < 2^-57
    const double z = x * x;
    const double r = asin_p(z) / asin_q(z);
    // pi/2 - asin(x), with the small terms combined first so that the tail of pi/2 still counts.
    return pio2_hi - (x - (pio2_lo - x * r));
  }
  // Uses acos(x) = pi - 2 asin(sqrt((1 + x) / 2)). The result is at least about 2.09, so the
  // rounding error of s is relatively small and s is not split.
  if (hx < 0) {  // x < -0.5
    const double z = (1.0 + x) * 0.5;
    const double p = asin_p(z);
    const double q = asin_q(z);
    const double s = std::sqrt(z);
    const double r = p / q;
    const double w = r * s - pio2_lo;
    return kPi - 2.0 * (s + w);
  }
  // x > 0.5
  const double z = (1.0 - x) * 0.5;
  const double s = std::sqrt(z);
  // The result 2 asin(sqrt(z)) shrinks to zero as x nears 1, where an error in s would show in
  // full, so s is carried as df + c.
  const double df = with_lo(s, 0);
  const double c = (z - df * df) / (s + df);
  const double p = asin_p(z);
  const double q = asin_q(z);
  const double r = p / q;
  const double w = r * s + c;
  return 2.0 * (df + w);
}

double atan(double x) {
  const int32_t hx = hi(x);
  const int32_t ix = hx & 0x7fffffff;
  int id;
  if (ix >= 0x44100000) {  // |x| >= 2^66
    if (ix > 0x7ff00000 || (ix == 0x7ff00000 && lo(x) != 0)) return x + x;  // NaN
    if (hx > 0) return atanhi[3] + atanlo[3];
    return -atanhi[3] - atanlo[3];
  }
  if (ix < 0x3fdc0000) {  // |x| < 0.4375
    if (ix < 0x3e200000) {  // |x| < 2^-29
      if (kHuge + x > 1.0) return x;
    }
    // Marks an unreduced argument that still has its sign. The other paths work on |x| and restore
    // the sign from hx at the end.
    id = -1;
  } else {
    x = std::fabs(x);
    if (ix < 0x3ff30000) {    // |x| < 1.1875
      if (ix < 0x3fe60000) {  // 7/16 <= |x| < 11/16
        id = 0;
        // atan(x) = atan(c) + atan((x - c) / (1 + c*x)) with c = 0.5, scaled by 2. For x = 0.6
        // this gives 0.2 / 2.6 = 0.0769, and 0.4636 + 0.0768 = 0.5404.
        x = (2.0 * x - 1.0) / (2.0 + x);
      } else {  // 11/16 <= |x| < 19/16
        id = 1;
        x = (x - 1.0) / (x + 1.0);
      }
    } else {
      if (ix < 0x40038000) {  // |x| < 2.4375
        id = 2;
        x = (x - 1.5) / (1.0 + 1.5 * x);
      } else {  // 2.4375 <= |x| < 2^66
        id = 3;
        x = -1.0 / x;
      }
    }
  }
  const double z = x * x;
  const double w = z * z;
  // Odd and even halves of the series, evaluated in parallel.
  const double s1 = z * (aT[0] + w * (aT[2] + w * (aT[4] + w * (aT[6] + w * (aT[8] + w * aT[10])))));
  const double s2 = w * (aT[1] + w * (aT[3] + w * (aT[5] + w * (aT[7] + w * aT[9]))));
  if (id < 0) return x - x * (s1 + s2);
  const double r = atanhi[id] - ((x * (s1 + s2) - atanlo[id]) - x);
  return hx < 0 ? -r : r;
}

double atan2(double y, double x) {
  constexpr double tiny = 1.0e-300;
  constexpr double pi_o_4 = 7.8539816339744827900E-01;
  constexpr double pi_o_2 = 1.5707963267948965580E+00;
  constexpr double pi_lo = 1.2246467991473531772E-16;

  const int32_t hx = hi(x);
  const int32_t ix = hx & 0x7fffffff;
  const uint32_t lx = lo(x);
  const int32_t hy = hi(y);
  const int32_t iy = hy & 0x7fffffff;
  const uint32_t ly = lo(y);
  // lx | -lx has its top bit set for any nonzero lx, so the low word becomes 0 or 1. An infinity
  // gives exactly 0x7ff00000 and passes; a NaN exceeds it.
  if ((static_cast<uint32_t>(ix) | ((lx | (0u - lx)) >> 31)) > 0x7ff00000u ||
      (static_cast<uint32_t>(iy) | ((ly | (0u - ly)) >> 31)) > 0x7ff00000u) {
    return x + y;  // x or y is NaN
  }
  if (((static_cast<uint32_t>(hx) - 0x3ff00000u) | lx) == 0) return atan(y);  // x = 1
  // Sign bits are read directly, so -0 counts as negative: y = +0 with x = -0 gives m = 2 and the
  // result pi.
  const int m = ((hy >> 31) & 1) | ((hx >> 30) & 2);  // 2*sign(x) + sign(y)

  if ((static_cast<uint32_t>(iy) | ly) == 0) {  // y = 0
    switch (m) {
      case 0:
      case 1: return y;
      case 2: return kPi + tiny;
      default: return -kPi - tiny;
    }
  }
  if ((static_cast<uint32_t>(ix) | lx) == 0) return hy < 0 ? -pi_o_2 - tiny : pi_o_2 + tiny;

  if (ix == 0x7ff00000) {  // x is Inf
    if (iy == 0x7ff00000) {
      switch (m) {
        case 0: return pi_o_4 + tiny;
        case 1: return -pi_o_4 - tiny;
        case 2: return 3.0 * pi_o_4 + tiny;
        default: return -3.0 * pi_o_4 - tiny;
      }
    }
    switch (m) {
      case 0: return 0.0;
      case 1: return -0.0;
      case 2: return kPi + tiny;
      default: return -kPi - tiny;
    }
  }
  if (iy == 0x7ff00000) return hy < 0 ? -pi_o_2 - tiny : pi_o_2 + tiny;

  // Roughly log2 |y/x|, taken from the exponents so that extreme ratios are settled without
  // dividing.
  const int32_t k = (iy - ix) >> 20;
  double z;
  int quadrant = m;
  if (k > 60) {
    z = pi_o_2 + 0.5 * pi_lo;  // |y/x| > 2^60: +-pi/2 whatever the sign of x
    quadrant &= 1;
  } else if (hx < 0 && k < -60) {
    z = 0.0;  // |y|/x < -2^60
  } else {
    z = atan(std::fabs(y / x));
  }
  switch (quadrant) {
    case 0: return z;
    case 1: return -z;
    // pi_lo is the tail of pi and is joined to z before the large subtraction. For y = 1, x = -1,
    // z is pi/4 and the result 3pi/4.
    case 2: return kPi - (z - pi_lo);
    default: return (z - pi_lo) - kPi;
  }
}

}  // namespace lmr_fdlibm
