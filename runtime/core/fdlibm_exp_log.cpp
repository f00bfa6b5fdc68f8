// exp, expm1, log, log1p, log2, log10 and scalbn. Algorithms and constants
// are fdlibm 5.3's (Sun Microsystems, freely distributable); log2 uses the
// split k_log1p kernel of fdlibm's BSD derivative, expm1 scales by a power of
// two as that derivative does, and exp returns e itself for 1.
#include "runtime/core/fdlibm.h"

#include <cmath>
#include <limits>

namespace lmr_fdlibm {
namespace {

using bits::hi;
using bits::lo;
using bits::make;
using bits::with_hi;
using bits::with_lo;

constexpr double kInf = std::numeric_limits<double>::infinity();
// Sums and products with this value overflow on purpose or set the inexact flag; none of them
// changes a normal result.
constexpr double kHuge = 1.0e+300;
constexpr double kTwo54 = 1.80143985094819840000e+16;
constexpr double o_threshold = 7.09782712893383973096e+02;
constexpr double u_threshold = -7.45133219101941108420e+02;
// ln2 is split so that ln2_hi ends in zero bits. A product k * ln2_hi is then exact for every
// exponent k used here, and ln2_lo supplies the rest. Merging the two would lose the low bits of
// each reduction.
constexpr double ln2_hi = 6.93147180369123816490e-01;
constexpr double ln2_lo = 1.90821492927058770002e-10;
constexpr double invln2 = 1.44269504088896338700e+00;
constexpr double twom1000 = 9.33263618503218878990e-302;  // 2^-1000
constexpr double two1023 = 8.98846567431157953865e+307;   // 2^1023

// Coefficients of R in log(1 + f) = f - f*f/2 + s * (f*f/2 + R), where s = f / (2 + f). k_log1p,
// log and log1p share them.
constexpr double Lg1 = 6.666666666666735130e-01;
constexpr double Lg2 = 3.999999999940941908e-01;
constexpr double Lg3 = 2.857142874366239149e-01;
constexpr double Lg4 = 2.222219843214978396e-01;
constexpr double Lg5 = 1.818357216161805012e-01;
constexpr double Lg6 = 1.531383769920937332e-01;
constexpr double Lg7 = 1.479819860511658591e-01;

// 2^k for a normal result, -1022 <= k <= 1023.
inline double two_to(int32_t k) { return make(0x3ff00000u + (static_cast<uint32_t>(k) << 20), 0); }

// log(1 + f) - f + f*f/2 for 1 + f in [sqrt(2)/2, sqrt(2)]: the part of the
// logarithm that log2 and log10 add in ordinary precision.
inline double k_log1p(double f) {
  const double s = f / (2.0 + f);
  const double z = s * s;
  const double w = z * z;
  // Even and odd terms are summed separately in powers of w. The grouping fixes the rounding, so
  // reordering it can change result bits.
  const double t1 = w * (Lg2 + w * (Lg4 + w * Lg6));
  const double t2 = z * (Lg1 + w * (Lg3 + w * (Lg5 + w * Lg7)));
  const double R = t2 + t1;
  const double hfsq = 0.5 * f * f;
  return s * (hfsq + R);
}

// log2's reduction: x = 2^k (1 + f) with
// sqrt(2)/2 < 1 + f < sqrt(2). Returns false with *special set for zero,
// negative, NaN, infinite and unit arguments.
bool log_reduce(double x, int32_t* k_out, double* f_out, double* special) {
  int32_t hx = hi(x);
  const uint32_t lx = lo(x);
  int32_t k = 0;
  // The comparison is signed, so besides zero and subnormals it catches every argument with the
  // sign bit set.
  if (hx < 0x00100000) {  // x < 2^-1022
    if ((static_cast<uint32_t>(hx & 0x7fffffff) | lx) == 0) {
      *special = -kInf;
      return false;
    }
    if (hx < 0) {
      *special = (x - x) / 0.0;
      return false;
    }
    // Pays back the scaling by 2^54 on the next line, keeping 2^k (1 + f) equal to the original
    // argument.
    k -= 54;
    x *= kTwo54;  // scale a subnormal up
    hx = hi(x);
  }
  if (hx >= 0x7ff00000) {
    *special = x + x;
    return false;
  }
  if (hx == 0x3ff00000 && lx == 0) {
    *special = 0.0;
    return false;
  }
  k += (hx >> 20) - 1023;
  hx &= 0x000fffff;
  // i becomes 0x100000 once the mantissa field reaches 0x6a09c, close to sqrt(2). The exponent is
  // then set for x/2 and k goes up by one. For x = 3, k starts at 1 and the field is 0x80000, so x
  // becomes 0.75, k becomes 2 and f is -0.25.
  const int32_t i = (hx + 0x95f64) & 0x100000;
  x = with_hi(x, static_cast<uint32_t>(hx | (i ^ 0x3ff00000)));  // x or x/2
  k += i >> 20;
  *k_out = k;
  *f_out = x - 1.0;
  return true;
}

}  // namespace

double scalbn(double x, int n) {
  constexpr double twom54 = 5.55111512312578270212e-17;
  constexpr double tiny = 1.0e-300;
  int32_t hx = hi(x);
  const uint32_t lx = lo(x);
  int32_t k = (hx & 0x7ff00000) >> 20;
  if (k == 0) {  // 0 or subnormal
    if ((lx | static_cast<uint32_t>(hx & 0x7fffffff)) == 0) return x;
    x *= kTwo54;
    hx = hi(x);
    k = ((hx & 0x7ff00000) >> 20) - 54;
    if (n < -50000) return tiny * x;
  }
  if (k == 0x7ff) return x + x;  // NaN or Inf
  // Testing n > 50000 first keeps k + n from overflowing an int. The product overflows to an
  // infinity with the sign of x.
  if (n > 50000 || k + n > 0x7fe) return kHuge * std::copysign(kHuge, x);
  if (n < -50000) return tiny * std::copysign(tiny, x);
  k = k + n;
  if (k > 0) return with_hi(x, (static_cast<uint32_t>(hx) & 0x800fffffu) | (static_cast<uint32_t>(k) << 20));
  if (k <= -54) return tiny * std::copysign(tiny, x);
  // Here k is -53 to 0, which has no normal encoding. Adding 54 makes the exponent field valid,
  // and the final multiplication by 2^-54 does the single rounding. For scalbn(1.0, -1074), k is
  // -51, then 3, giving 2^-1020 * 2^-54 = 2^-1074.
  k += 54;  // subnormal result
  x = with_hi(x, (static_cast<uint32_t>(hx) & 0x800fffffu) | (static_cast<uint32_t>(k) << 20));
  return x * twom54;
}

// Writes x as k * ln2 + r with r small, approximates exp(r) by a rational form built on a
// polynomial in r*r, then multiplies by 2^k.
double exp(double x) {
  constexpr double halF[2] = {0.5, -0.5};
  constexpr double ln2HI[2] = {ln2_hi, -ln2_hi};
  constexpr double ln2LO[2] = {ln2_lo, -ln2_lo};
  constexpr double P1 = 1.66666666666666019037e-01;
  constexpr double P2 = -2.77777777770155933842e-03;
  constexpr double P3 = 6.61375632143793436117e-05;
  constexpr double P4 = -1.65339022054652515390e-06;
  constexpr double P5 = 4.13813679705723846039e-08;
  constexpr double kE = 2.718281828459045;

  uint32_t hx = static_cast<uint32_t>(hi(x));
  const int xsb = static_cast<int>((hx >> 31) & 1);
  hx &= 0x7fffffff;

  // The high word is only a coarse filter. Finite values that pass it are compared with the exact
  // thresholds, and those between them go on to the normal path.
  if (hx >= 0x40862E42) {  // |x| >= 709.78...
    if (hx >= 0x7ff00000) {
      if (((hx & 0xfffff) | lo(x)) != 0) return x + x;  // NaN
      return xsb == 0 ? x : 0.0;
    }
    if (x > o_threshold) return kInf;
    if (x < u_threshold) return 0.0;
  }

  double hi_part = 0.0, lo_part = 0.0;
  int32_t k = 0;
  if (hx > 0x3fd62e42) {      // |x| > 0.5 ln2
    if (hx < 0x3FF0A2B2) {    // |x| < 1.5 ln2
      // The reduction below is one ulp off at 1; the script language wants e.
      if (x == 1.0) return kE;
      hi_part = x - ln2HI[xsb];
      lo_part = ln2LO[xsb];
      k = 1 - xsb - xsb;
    } else {
      // Adding a half with the sign of x before truncation rounds to the nearest integer. For x =
      // 10, 14.43 + 0.5 truncates to 14; for x = -10 the result is -14.
      k = static_cast<int32_t>(invln2 * x + halF[xsb]);
      const double t = k;
      hi_part = x - t * ln2HI[0];  // exact
      lo_part = t * ln2LO[0];
    }
    x = hi_part - lo_part;
  } else if (hx < 0x3e300000) {  // |x| < 2^-28
    // The condition holds for every x that gets here; the addition serves to raise the inexact
    // flag.
    if (kHuge + x > 1.0) return 1.0 + x;
  }

  const double t = x * x;
  const double c = x - t * (P1 + t * (P2 + t * (P3 + t * (P4 + t * P5))));
  if (k == 0) return 1.0 - ((x * c) / (c - 2.0) - x);
  // Uses hi_part and lo_part separately instead of the rounded x, so the rounding error of the
  // reduction does not reach the result.
  const double y = 1.0 - ((lo_part - (x * c) / (2.0 - c)) - hi_part);
  // two_to cannot encode 2^1024 or exponents below -1022, so both ends scale in two steps. At x =
  // -745, k is -1075: y is multiplied by 2^-75, then by 2^-1000, and only that last step rounds
  // into the subnormal range.
  if (k >= -1021) {
    if (k == 1024) return y * 2.0 * two1023;
    return y * two_to(k);
  }
  return y * two_to(k + 1000) * twom1000;
}

// Reduces like exp but carries the 1 separately, since computing exp(x) - 1 directly would cancel
// most digits for small x.
double expm1(double x) {
  constexpr double Q1 = -3.33333333333331316428e-02;
  constexpr double Q2 = 1.58730158725481460165e-03;
  constexpr double Q3 = -7.93650757867487942473e-05;
  constexpr double Q4 = 4.00821782732936239552e-06;
  constexpr double Q5 = -2.01099218183624371326e-07;

  uint32_t hx = static_cast<uint32_t>(hi(x));
  const uint32_t xsb = hx & 0x80000000u;
  hx &= 0x7fffffff;

  if (hx >= 0x4043687A) {    // |x| >= 56 ln2
    if (hx >= 0x40862E42) {  // |x| >= 709.78...
      if (hx >= 0x7ff00000) {
        if (((hx & 0xfffff) | lo(x)) != 0) return x + x;  // NaN
        return xsb == 0 ? x : -1.0;
      }
      if (x > o_threshold) return kInf;
    }
    if (xsb != 0) return -1.0;  // x < -56 ln2
  }

  double hi_part, lo_part, c = 0.0;
  int32_t k = 0;
  if (hx > 0x3fd62e42) {    // |x| > 0.5 ln2
    if (hx < 0x3FF0A2B2) {  // |x| < 1.5 ln2
      if (xsb == 0) {
        hi_part = x - ln2_hi;
        lo_part = ln2_lo;
        k = 1;
      } else {
        hi_part = x + ln2_hi;
        lo_part = -ln2_lo;
        k = -1;
      }
    } else {
      k = static_cast<int32_t>(invln2 * x + (xsb == 0 ? 0.5 : -0.5));
      const double t = k;
      hi_part = x - t * ln2_hi;  // exact
      lo_part = t * ln2_lo;
    }
    x = hi_part - lo_part;
    // Recovers what rounding lost when x was formed. The correction enters e below; with k == 0
    // there was no reduction and c stays 0.
    c = (hi_part - x) - lo_part;
  } else if (hx < 0x3c900000) {  // |x| < 2^-54
    const double t = kHuge + x;
    return x - (t - (kHuge + x));
  }

  const double hfx = 0.5 * x;
  const double hxs = x * hfx;
  const double r1 = 1.0 + hxs * (Q1 + hxs * (Q2 + hxs * (Q3 + hxs * (Q4 + hxs * Q5))));
  double t = 3.0 - r1 * hfx;
  double e = hxs * ((r1 - t) / (6.0 - x * t));
  if (k == 0) return x - (x * e - hxs);

  // For k = 1024 this yields the bit pattern of infinity, which is why that case below multiplies
  // by 2 and two1023 instead.
  const double twopk = two_to(k);
  e = (x * (e - c) - c);
  e -= hxs;
  if (k == -1) return 0.5 * (x - e) - 0.5;
  if (k == 1) {
    if (x < -0.25) return -2.0 * (e - (x + 0.5));
    return 1.0 + 2.0 * (x - e);
  }
  double y;
  if (k <= -2 || k > 56) {  // exp(x) - 1 suffices
    y = 1.0 - (e - x);
    if (k == 1024) {
      y = y * 2.0 * two1023;
    } else {
      y = y * twopk;
    }
    return y - 1.0;
  }
  // For k from 2 to 19 the 1 is subtracted before scaling, as 2^-k inside the bracket. With k = 2
  // the high word is 0x3fe80000, so t = 0.75.
  if (k < 20) {
    t = make(0x3ff00000u - (0x200000u >> k), 0);  // 1 - 2^-k
    y = t - (e - x);
    y = y * twopk;
  } else {
    // For k from 20 to 56, 2^-k is small, so it is combined with e first and the 1.0 is added
    // last.
    t = make(static_cast<uint32_t>((0x3ff - k) << 20), 0);  // 2^-k
    y = x - (e + t);
    y += 1.0;
    y = y * twopk;
  }
  return y;
}

double log(double x) {
  int32_t hx = hi(x);
  const uint32_t lx = lo(x);
  int32_t k = 0;
  if (hx < 0x00100000) {  // x < 2^-1022
    if ((static_cast<uint32_t>(hx & 0x7fffffff) | lx) == 0) return -kInf;
    if (hx < 0) return (x - x) / 0.0;
    k -= 54;
    x *= kTwo54;  // scale a subnormal up
    hx = hi(x);
  }
  if (hx >= 0x7ff00000) return x + x;
  k += (hx >> 20) - 1023;
  hx &= 0x000fffff;
  int32_t i = (hx + 0x95f64) & 0x100000;
  x = with_hi(x, static_cast<uint32_t>(hx | (i ^ 0x3ff00000)));  // x or x/2
  k += i >> 20;
  const double f = x - 1.0;
  double dk;
  // Adding 2 wraps fields 0xffffe and 0xfffff round to 0 and 1, so one test finds values just
  // below and just above a power of two. An exact power, such as 8, gives f = 0 and k = 3, and the
  // result is 3 * ln2.
  if ((0x000fffff & (2 + hx)) < 3) {  // |f| < 2^-20
    if (f == 0.0) {
      if (k == 0) return 0.0;
      dk = static_cast<double>(k);
      return dk * ln2_hi + dk * ln2_lo;
    }
    const double R = f * f * (0.5 - 0.33333333333333333 * f);
    if (k == 0) return f - R;
    dk = static_cast<double>(k);
    return dk * ln2_hi - ((R - dk * ln2_lo) - f);
  }
  const double s = f / (2.0 + f);
  dk = static_cast<double>(k);
  const double z = s * s;
  i = hx - 0x6147a;
  const double w = z * z;
  const int32_t j = 0x6b851 - hx;
  const double t1 = w * (Lg2 + w * (Lg4 + w * Lg6));
  const double t2 = z * (Lg1 + w * (Lg3 + w * (Lg5 + w * Lg7)));
  i |= j;
  const double R = t2 + t1;
  // i | j is positive only if neither difference is negative, that is for a mantissa field from
  // 0x6147a to 0x6b851. There f*f/2 is subtracted explicitly; the shorter form below is
  // algebraically equal.
  if (i > 0) {
    const double hfsq = 0.5 * f * f;
    if (k == 0) return f - (hfsq - s * (hfsq + R));
    return dk * ln2_hi - ((hfsq - (s * (hfsq + R) + dk * ln2_lo)) - f);
  }
  if (k == 0) return f - s * (f - R);
  return dk * ln2_hi - ((s * (f - R) - dk * ln2_lo) - f);
}

double log1p(double x) {
  constexpr double Lp1 = Lg1, Lp2 = Lg2, Lp3 = Lg3, Lp4 = Lg4, Lp5 = Lg5, Lp6 = Lg6, Lp7 = Lg7;
  const int32_t hx = hi(x);
  const int32_t ax = hx & 0x7fffffff;
  double f = 0.0, c = 0.0, u;
  int32_t k = 1, hu = 0;
  if (hx < 0x3FDA827A) {      // 1 + x < sqrt(2)+
    if (ax >= 0x3ff00000) {   // x <= -1
      if (x == -1.0) return -kInf;
      return (x - x) / (x - x);
    }
    if (ax < 0x3e200000) {  // |x| < 2^-29
      if (kTwo54 + x > 0.0 && ax < 0x3c900000) return x;  // |x| < 2^-54
      return x - x * x * 0.5;
    }
    // For negative x, a smaller signed high word means a smaller magnitude, so the second test
    // accepts x down to about -0.2929. No reduction is needed then, and hu = 1 merely keeps the hu
    // == 0 branch below from being taken.
    if (hx > 0 || hx <= static_cast<int32_t>(0xbfd2bec4u)) {  // sqrt(2)/2- <= 1 + x < sqrt(2)+
      k = 0;
      f = x;
      hu = 1;
    }
  }
  if (hx >= 0x7ff00000) return x + x;
  if (k != 0) {
    if (hx < 0x43400000) {
      u = 1.0 + x;
      hu = hi(u);
      k = (hu >> 20) - 1023;
      // c is the part of 1 + x lost in rounding u. Dividing it by u gives the first-order change
      // in log(u), which is later added with k * ln2_lo.
      c = (k > 0) ? 1.0 - (u - x) : x - (u - 1.0);  // correction term
      c /= u;
    } else {
      u = x;
      hu = hi(u);
      k = (hu >> 20) - 1023;
      c = 0;
    }
    hu &= 0x000fffff;
    if (hu < 0x6a09e) {
      u = with_hi(u, static_cast<uint32_t>(hu | 0x3ff00000));  // u
    } else {
      k += 1;
      u = with_hi(u, static_cast<uint32_t>(hu | 0x3fe00000));  // u/2
      // Measures the distance below the next power of two, so hu == 0 also identifies u/2 just
      // under 1.
      hu = (0x00100000 - hu) >> 2;
    }
    f = u - 1.0;
  }
  const double hfsq = 0.5 * f * f;
  if (hu == 0) {  // |f| < 2^-20
    if (f == 0.0) {
      if (k == 0) return 0.0;
      c += k * ln2_lo;
      return k * ln2_hi + c;
    }
    const double R = hfsq * (1.0 - 0.66666666666666666 * f);
    if (k == 0) return f - R;
    return k * ln2_hi - ((R - (k * ln2_lo + c)) - f);
  }
  const double s = f / (2.0 + f);
  const double z = s * s;
  const double R = z * (Lp1 + z * (Lp2 + z * (Lp3 + z * (Lp4 + z * (Lp5 + z * (Lp6 + z * Lp7))))));
  if (k == 0) return f - (hfsq - s * (hfsq + R));
  return k * ln2_hi - ((hfsq - (s * (hfsq + R) + (k * ln2_lo + c))) - f);
}

double log2(double x) {
  constexpr double ivln2hi = 1.44269504072144627571e+00;
  constexpr double ivln2lo = 1.67517131648865118353e-10;
  int32_t k;
  double f, special;
  if (!log_reduce(x, &k, &f, &special)) return special;
  const double y = static_cast<double>(k);
  const double hfsq = 0.5 * f * f;
  const double r = k_log1p(f);
  // f - hfsq in extra precision (hi has its low word cleared), then y added
  // with a compensated sum: near sqrt(2) the cancellation is severe.
  const double hi_part = with_lo(f - hfsq, 0);
  // Collects the bits cleared from hi_part together with r. The short hi_part makes its product
  // with ivln2hi exact.
  const double lo_part = (f - hi_part) - hfsq + r;
  double val_hi = hi_part * ivln2hi;
  double val_lo = (lo_part + hi_part) * ivln2lo + lo_part * ivln2hi;
  const double w = y + val_hi;
  // Adds back the rounding error of w. This works because y is either 0 or larger in magnitude
  // than val_hi.
  val_lo += (y - w) + val_hi;
  val_hi = w;
  return val_lo + val_hi;
}

double log10(double x) {
  // x = 2^n * m with m in [1, 2) for n >= 0 and in [0.5, 1) for n < 0, so
  // that log10 of an exact power of ten comes out exact.
  constexpr double ivln10 = 4.34294481903251816668e-01;
  constexpr double log10_2hi = 3.01029995663611771306e-01;
  constexpr double log10_2lo = 3.69423907715893078616e-13;
  int32_t hx = hi(x);
  const uint32_t lx = lo(x);
  int32_t k = 0;
  if (hx < 0x00100000) {  // x < 2^-1022
    if ((static_cast<uint32_t>(hx & 0x7fffffff) | lx) == 0) return -kInf;
    if (hx < 0) return (x - x) / 0.0;
    k -= 54;
    x *= kTwo54;  // scale a subnormal up
    hx = hi(x);
  }
  if (hx >= 0x7ff00000) return x + x;
  k += (hx >> 20) - 1023;
  // i is 1 for negative k, which moves the mantissa into [0.5, 1) and raises y by one. For x =
  // 0.25, k = -2 gives y = -1 and m = 0.5.
  const int32_t i = static_cast<int32_t>((static_cast<uint32_t>(k) & 0x80000000u) >> 31);
  hx = (hx & 0x000fffff) | ((0x3ff - i) << 20);
  const double y = static_cast<double>(k + i);
  x = with_hi(x, static_cast<uint32_t>(hx));
  // The small terms are summed first and the large y * log10_2hi last, to limit rounding error.
  const double z = y * log10_2lo + ivln10 * log(x);
  return z + y * log10_2hi;
}

}  // namespace lmr_fdlibm
