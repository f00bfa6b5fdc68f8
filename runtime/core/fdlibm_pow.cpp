// pow(x, y). Algorithm and constants are fdlibm 5.3's (Sun Microsystems,
// freely distributable): log2(x) in extra precision as t1 + t2, the product
// y * log2(x) split into n + y', and 2^y' by exp's rational approximation.
// NaN arguments never get here: the script-facing entry handles them first.
#include "runtime/core/fdlibm.h"

#include <cmath>
#include <limits>

namespace lmr_fdlibm {

double pow(double x, double y) {
  constexpr double bp[] = {1.0, 1.5};
  constexpr double dp_h[] = {0.0, 5.84962487220764160156e-01};
  constexpr double dp_l[] = {0.0, 1.35003920212974897128e-08};
  constexpr double two53 = 9007199254740992.0;
  constexpr double huge = 1.0e300;
  constexpr double tiny = 1.0e-300;
  // Polynomial for (3/2) * (log(x) - 2s - 2/3 s^3).
  constexpr double L1 = 5.99999999999994648725e-01;
  constexpr double L2 = 4.28571428578550184252e-01;
  constexpr double L3 = 3.33333329818377432918e-01;
  constexpr double L4 = 2.72728123808534006489e-01;
  constexpr double L5 = 2.30660745775561754067e-01;
  constexpr double L6 = 2.06975017800338417784e-01;
  constexpr double P1 = 1.66666666666666019037e-01;
  constexpr double P2 = -2.77777777770155933842e-03;
  constexpr double P3 = 6.61375632143793436117e-05;
  constexpr double P4 = -1.65339022054652515390e-06;
  constexpr double P5 = 4.13813679705723846039e-08;
  constexpr double lg2 = 6.93147180559945286227e-01;
  constexpr double lg2_h = 6.93147182464599609375e-01;
  constexpr double lg2_l = -1.90465429995776804525e-09;
  constexpr double ovt = 8.0085662595372944372e-17;  // -(1024 - log2(ovfl + .5ulp))
  constexpr double cp = 9.61796693925975554329e-01;  // 2 / (3 ln2)
  constexpr double cp_h = 9.61796700954437255859e-01;
  constexpr double cp_l = -7.02846165095275826516e-09;
  constexpr double ivln2 = 1.44269504088896338700e+00;
  constexpr double ivln2_h = 1.44269502162933349609e+00;
  constexpr double ivln2_l = 1.92596299112661746887e-08;

  using bits::hi;
  using bits::lo;
  using bits::with_hi;
  using bits::with_lo;

  const int32_t hx = hi(x);
  const uint32_t lx = lo(x);
  const int32_t hy = hi(y);
  const uint32_t ly = lo(y);
  int32_t ix = hx & 0x7fffffff;
  const int32_t iy = hy & 0x7fffffff;

  if ((static_cast<uint32_t>(iy) | ly) == 0) return 1.0;
  if (ix > 0x7ff00000 || (ix == 0x7ff00000 && lx != 0) || iy > 0x7ff00000 ||
      (iy == 0x7ff00000 && ly != 0)) {
    return x + y;
  }

  // For negative x: yisint = 0 (y not an integer), 1 (odd) or 2 (even).
  int32_t yisint = 0;
  if (hx < 0) {
    if (iy >= 0x43400000) {
      yisint = 2;
    } else if (iy >= 0x3ff00000) {
      const int32_t k = (iy >> 20) - 0x3ff;
      if (k > 20) {
        const uint32_t j = ly >> (52 - k);
        if ((j << (52 - k)) == ly) yisint = 2 - static_cast<int32_t>(j & 1);
      } else if (ly == 0) {
        const uint32_t j = static_cast<uint32_t>(iy) >> (20 - k);
        if ((j << (20 - k)) == static_cast<uint32_t>(iy)) yisint = 2 - static_cast<int32_t>(j & 1);
      }
    }
  }

  if (ly == 0) {
    if (iy == 0x7ff00000) {  // y is +-Inf
      if ((static_cast<uint32_t>(ix - 0x3ff00000) | lx) == 0) return y - y;  // +-1 ** +-Inf
      if (ix >= 0x3ff00000) return hy >= 0 ? y : 0.0;
      return hy < 0 ? -y : 0.0;
    }
    if (iy == 0x3ff00000) return hy < 0 ? 1.0 / x : x;  // y is +-1
    if (hy == 0x40000000) return x * x;                  // y is 2
    if (hy == 0x3fe00000) {                              // y is 0.5
      if (hx >= 0) return std::sqrt(x);
    }
  }

  double ax = std::fabs(x);
  if (lx == 0) {  // x is +-0, +-Inf or +-1
    if (ix == 0x7ff00000 || ix == 0 || ix == 0x3ff00000) {
      double z = ax;
      if (hy < 0) z = 1.0 / z;
      if (hx < 0) {
        if ((static_cast<uint32_t>(ix - 0x3ff00000) | static_cast<uint32_t>(yisint)) == 0) {
          z = (z - z) / (z - z);  // (-1) ** non-integer
        } else if (yisint == 1) {
          z = -z;
        }
      }
      return z;
    }
  }

  const int32_t nsign = (hx >> 31) + 1;  // 0 for negative x
  if ((nsign | yisint) == 0) return (x - x) / (x - x);  // negative ** non-integer

  double s = 1.0;  // sign of the result
  if ((nsign | (yisint - 1)) == 0) s = -1.0;

  double t1, t2;
  if (iy > 0x41e00000) {    // |y| > 2^31
    if (iy > 0x43f00000) {  // |y| > 2^64: must overflow or underflow
      if (ix <= 0x3fefffff) return hy < 0 ? huge * huge : tiny * tiny;
      if (ix >= 0x3ff00000) return hy > 0 ? huge * huge : tiny * tiny;
    }
    if (ix < 0x3fefffff) return hy < 0 ? s * huge * huge : s * tiny * tiny;
    if (ix > 0x3ff00000) return hy > 0 ? s * huge * huge : s * tiny * tiny;
    // |1 - x| <= 2^-20: log(x) by x - x^2/2 + x^3/3 - x^4/4.
    const double t = ax - 1.0;
    const double w = (t * t) * (0.5 - t * (0.3333333333333333333333 - t * 0.25));
    const double u = ivln2_h * t;
    const double v = t * ivln2_l - w * ivln2;
    t1 = with_lo(u + v, 0);
    t2 = v - (t1 - u);
  } else {
    int32_t n = 0;
    if (ix < 0x00100000) {  // subnormal x
      ax *= two53;
      n -= 53;
      ix = hi(ax);
    }
    n += (ix >> 20) - 0x3ff;
    const int32_t j = ix & 0x000fffff;
    ix = j | 0x3ff00000;
    int32_t k;
    if (j <= 0x3988E) {
      k = 0;  // |x| < sqrt(3/2)
    } else if (j < 0xBB67A) {
      k = 1;  // |x| < sqrt(3)
    } else {
      k = 0;
      n += 1;
      ix -= 0x00100000;
    }
    ax = with_hi(ax, static_cast<uint32_t>(ix));

    // s = s_h + s_l = (x - 1) / (x + 1) or (x - 1.5) / (x + 1.5)
    double u = ax - bp[k];
    double v = 1.0 / (ax + bp[k]);
    const double ss = u * v;
    const double s_h = with_lo(ss, 0);
    double t_h = bits::make(static_cast<uint32_t>(((ix >> 1) | 0x20000000) + 0x00080000 + (k << 18)), 0);
    double t_l = ax - (t_h - bp[k]);
    const double s_l = v * ((u - s_h * t_h) - s_h * t_l);
    // log(ax)
    double s2 = ss * ss;
    double r = s2 * s2 * (L1 + s2 * (L2 + s2 * (L3 + s2 * (L4 + s2 * (L5 + s2 * L6)))));
    r += s_l * (s_h + ss);
    s2 = s_h * s_h;
    t_h = with_lo(3.0 + s2 + r, 0);
    t_l = r - ((t_h - 3.0) - s2);
    u = s_h * t_h;
    v = s_l * t_h + t_l * ss;
    // 2 / (3 log2) * (s + ...)
    const double p_h = with_lo(u + v, 0);
    const double p_l = v - (p_h - u);
    const double z_h = cp_h * p_h;
    const double z_l = cp_l * p_h + p_l * cp + dp_l[k];
    // log2(ax) = (s + ...) * 2 / (3 log2) = n + dp_h + z_h + z_l
    const double t = static_cast<double>(n);
    t1 = with_lo(((z_h + z_l) + dp_h[k]) + t, 0);
    t2 = z_l - (((t1 - t) - dp_h[k]) - z_h);
  }

  // (y1 + y2) * (t1 + t2) with y1 the high half of y.
  const double y1 = with_lo(y, 0);
  double p_l = (y - y1) * t1 + y * t2;
  double p_h = y1 * t1;
  double z = p_l + p_h;
  int32_t j = hi(z);
  const uint32_t i = lo(z);
  if (j >= 0x40900000) {  // z >= 1024
    if ((static_cast<uint32_t>(j - 0x40900000) | i) != 0) return s * huge * huge;
    if (p_l + ovt > z - p_h) return s * huge * huge;
  } else if ((j & 0x7fffffff) >= 0x4090cc00) {  // z <= -1075
    if (((static_cast<uint32_t>(j) - 0xc090cc00u) | i) != 0) return s * tiny * tiny;
    if (p_l <= z - p_h) return s * tiny * tiny;
  }

  // 2 ** (p_h + p_l)
  const int32_t ii = j & 0x7fffffff;
  int32_t k = (ii >> 20) - 0x3ff;
  int32_t n = 0;
  if (ii > 0x3fe00000) {  // |z| > 0.5: n = [z + 0.5]
    n = j + (0x00100000 >> (k + 1));
    k = ((n & 0x7fffffff) >> 20) - 0x3ff;
    const double t = bits::make(static_cast<uint32_t>(n) & ~(0x000fffffu >> k), 0);
    n = ((n & 0x000fffff) | 0x00100000) >> (20 - k);
    if (j < 0) n = -n;
    p_h -= t;
  }
  double t = with_lo(p_l + p_h, 0);
  const double u = t * lg2_h;
  const double v = (p_l - (t - p_h)) * lg2 + t * lg2_l;
  z = u + v;
  const double w = v - (z - u);
  t = z * z;
  t1 = z - t * (P1 + t * (P2 + t * (P3 + t * (P4 + t * P5))));
  // fdlibm writes (z*t1)/(t1 - 2) - (w + z*w); the engine whose results we
  // reproduce divides by the whole difference instead, and so do we.
  const double r = (z * t1) / ((t1 - 2.0) - (w + z * w));
  z = 1.0 - (r - z);
  j = hi(z);
  j = static_cast<int32_t>(static_cast<uint32_t>(j) + (static_cast<uint32_t>(n) << 20));
  if ((j >> 20) <= 0) {
    z = scalbn(z, n);  // subnormal result
  } else {
    z = with_hi(z, static_cast<uint32_t>(j));
  }
  return s * z;
}

}  // namespace lmr_fdlibm
