// sin, cos and tan with their argument reduction. Algorithms and constants
// are fdlibm 5.3's (Sun Microsystems, freely distributable): the kernels on
// [-pi/4, pi/4], the Cody-Waite reduction for medium arguments and Payne-
// Hanek style reduction through a table of 2/pi for the rest.
#include "runtime/core/fdlibm.h"

#include <cmath>

namespace lmr_fdlibm {
namespace {

using bits::hi;
using bits::lo;
using bits::with_lo;

// 24-bit chunks of 2/pi (396 hex digits).
constexpr int32_t kTwoOverPi[] = {
    0xA2F983, 0x6E4E44, 0x1529FC, 0x2757D1, 0xF534DD, 0xC0DB62, 0x95993C, 0x439041, 0xFE5163,
    0xABDEBB, 0xC561B7, 0x246E3A, 0x424DD2, 0xE00649, 0x2EEA09, 0xD1921C, 0xFE1DEB, 0x1CB129,
    0xA73EE8, 0x8235F5, 0x2EBB44, 0x84E99C, 0x7026B4, 0x5F7E41, 0x3991D6, 0x398353, 0x39F49C,
    0x845F8B, 0xBDF928, 0x3B1FF8, 0x97FFDE, 0x05980F, 0xEF2F11, 0x8B5A0A, 0x6D1F6D, 0x367ECF,
    0x27CB09, 0xB74F46, 0x3F669E, 0x5FEA2D, 0x7527BA, 0xC7EBE5, 0xF17B3D, 0x0739F7, 0x8A5292,
    0xEA6BFB, 0x5FB11F, 0x8D5D08, 0x560330, 0x46FC7B, 0x6BABF0, 0xCFBC20, 0x9AF436, 0x1DA9E3,
    0x91615E, 0xE61B08, 0x659985, 0x5F14A0, 0x68408D, 0xFFD880, 0x4D7327, 0x310606, 0x1556CA,
    0x73A8C9, 0x60E27B, 0xC08C6B,
};

// pi/2 cut into 24-bit pieces.
constexpr double kPiO2[] = {
    1.57079625129699707031e+00, 7.54978941586159635335e-08, 5.39030252995776476554e-15,
    3.28200341580791294123e-22, 1.27065575308067607349e-29, 1.22933308981111328932e-36,
    2.73370053816464559624e-44, 2.16741683877804819444e-51,
};

// Powers of two, so multiplying by one moves a value up or down by one 24-bit chunk without
// rounding it.
constexpr double kTwo24 = 1.67772160000000000000e+07;
constexpr double kTwoN24 = 5.96046447753906250000e-08;

// x[] holds the 24-bit pieces of |x| scaled by 2^-e0; returns the last
// three bits of N and writes x*2^e0 - N*pi/2 as y[0] + y[1].
int32_t kernel_rem_pio2(const double* x, double* y, int32_t e0, int32_t nx) {
  constexpr int32_t jk = 4;  // terms of 2/pi for 64-bit intermediate precision
  constexpr int32_t jp = jk;
  int32_t iq[20];
  double f[20], q[20];
  double fq[20] = {};

  const int32_t jx = nx - 1;
  // Earlier words of 2/pi add only multiples of 8 to N and are skipped. e0 = 26 gives jv = 0 and
  // q0 = 2; e0 = 27 gives jv = 1 and q0 = -21, so q0 never exceeds 2.
  int32_t jv = (e0 - 3) / 24;
  if (jv < 0) jv = 0;
  int32_t q0 = e0 - 24 * (jv + 1);

  int32_t j = jv - jx;
  const int32_t m = jx + jk;
  for (int32_t i = 0; i <= m; i++, j++) f[i] = (j < 0) ? 0.0 : static_cast<double>(kTwoOverPi[j]);

  // Each q[i] is one column of a long multiplication. With at most three products of 24-bit
  // factors, the sum stays below 2^53 and is exact.
  for (int32_t i = 0; i <= jk; i++) {
    double fw = 0.0;
    for (j = 0; j <= jx; j++) fw += x[j] * f[jx + i - j];
    q[i] = fw;
  }

  int32_t jz = jk;
  int32_t n, ih;
  double z;
  for (;;) {
    // Distill q[] into iq[], most significant last.
    int32_t i = 0;
    z = q[jz];
    for (j = jz; j > 0; i++, j--) {
      // fw is the carry into the next more significant column; what remains is this column's
      // 24-bit chunk.
      const double fw = static_cast<double>(static_cast<int32_t>(kTwoN24 * z));
      iq[i] = static_cast<int32_t>(z - kTwo24 * fw);
      z = q[j - 1] + fw;
    }

    z = scalbn(z, q0);
    z -= 8.0 * std::floor(z * 0.125);  // keep the integer part below 8
    n = static_cast<int32_t>(z);
    z -= static_cast<double>(n);
    ih = 0;
    if (q0 > 0) {  // iq[jz-1] holds bits of the integer part
      // The top q0 bits of this chunk still belong to N, so they move to n, and ih becomes the
      // next bit, worth one half. With q0 = 2 the shifts are 22 and 21.
      i = iq[jz - 1] >> (24 - q0);
      n += i;
      iq[jz - 1] -= i << (24 - q0);
      ih = iq[jz - 1] >> (23 - q0);
    } else if (q0 == 0) {
      ih = iq[jz - 1] >> 23;
    } else if (z >= 0.5) {
      // With q0 below zero the leading fraction bits are in z itself; 2 tells the code below to
      // complement z as well as the chunks.
      ih = 2;
    }

    if (ih > 0) {  // fraction >= 0.5: take 1 - fraction
      n += 1;
      int32_t carry = 0;
      // Subtracts the chunks from 1, starting at the least significant. Zeros stay zero until the
      // first nonzero chunk, which is taken from 2^24; later ones are taken from 2^24 - 1. So 0,
      // 5, 7 becomes 0, 0xfffffb, 0xfffff8.
      for (i = 0; i < jz; i++) {
        j = iq[i];
        if (carry == 0) {
          if (j != 0) {
            carry = 1;
            iq[i] = 0x1000000 - j;
          }
        } else {
          iq[i] = 0xffffff - j;
        }
      }
      if (q0 > 0) {
        // The complement set the top q0 bits again, although they were already moved into n, so
        // they are cleared.
        switch (q0) {
          case 1: iq[jz - 1] &= 0x7fffff; break;
          case 2: iq[jz - 1] &= 0x3fffff; break;
        }
      }
      if (ih == 2) {
        z = 1.0 - z;
        // The chunks borrowed one unit from z, whose lowest unit is 2^q0.
        if (carry != 0) z -= scalbn(1.0, q0);
      }
    }

    // A zero fraction may only mean we ran out of bits of 2/pi.
    if (z == 0.0) {
      // On the first pass jz equals jk, so the loop below does not run and a zero z always leads
      // to more words of 2/pi.
      j = 0;
      for (i = jz - 1; i >= jk; i--) j |= iq[i];
      if (j == 0) {
        // k ends one above the number of zero chunks met from iq[jk - 1] downwards. That many
        // columns are added, and the distillation restarts from the new last column.
        int32_t k = 1;
        while (iq[jk - k] == 0) k++;
        for (i = jz + 1; i <= jz + k; i++) {
          f[jx + i] = static_cast<double>(kTwoOverPi[jv + i]);
          double fw = 0.0;
          for (j = 0; j <= jx; j++) fw += x[j] * f[jx + i - j];
          q[i] = fw;
        }
        jz += k;
        continue;
      }
    }
    break;
  }

  // z would have been the leading chunk. Each leading zero chunk dropped lowers q0 by 24, so q0
  // keeps describing iq[jz].
  if (z == 0.0) {  // drop zero chunks
    jz -= 1;
    q0 -= 24;
    while (iq[jz] == 0) {
      jz--;
      q0 -= 24;
    }
  } else {
    // Brings z to the scale of the integer chunks. A value of 2^24 or more is too big for one
    // chunk and is split over two.
    z = scalbn(z, -q0);
    if (z >= kTwo24) {
      const double fw = static_cast<double>(static_cast<int32_t>(kTwoN24 * z));
      iq[jz] = static_cast<int32_t>(z - kTwo24 * fw);
      jz += 1;
      q0 += 24;
      iq[jz] = static_cast<int32_t>(fw);
    } else {
      iq[jz] = static_cast<int32_t>(z);
    }
  }

  double fw = scalbn(1.0, q0);
  for (int32_t i = jz; i >= 0; i--) {
    q[i] = fw * static_cast<double>(iq[i]);
    fw *= kTwoN24;
  }

  // Multiplies the fraction by pi/2 column by column, leaving the most significant column in
  // fq[0].
  for (int32_t i = jz; i >= 0; i--) {
    fw = 0.0;
    for (int32_t k = 0; k <= jp && k <= jz - i; k++) fw += kPiO2[k] * q[i + k];
    fq[jz - i] = fw;
  }

  fw = 0.0;
  // Summed from the smallest term up to limit rounding. Subtracting the sum from fq[0] and adding
  // the other terms then yields the error of y[0] as y[1]. Both are negated when the fraction was
  // complemented.
  for (int32_t i = jz; i >= 0; i--) fw += fq[i];
  y[0] = (ih == 0) ? fw : -fw;
  fw = fq[0] - fw;
  for (int32_t i = 1; i <= jz; i++) fw += fq[i];
  y[1] = (ih == 0) ? fw : -fw;
  return n & 7;
}

constexpr double S1 = -1.66666666666666324348e-01;
constexpr double S2 = 8.33333333332248946124e-03;
constexpr double S3 = -1.98412698298579493134e-04;
constexpr double S4 = 2.75573137070700676789e-06;
constexpr double S5 = -2.50507602534068634195e-08;
constexpr double S6 = 1.58969099521155010221e-10;

// sin(x + y) on [-pi/4, pi/4]; iy = 0 says y is zero.
double kernel_sin(double x, double y, int iy) {
  const int32_t ix = hi(x) & 0x7fffffff;
  if (ix < 0x3e400000) {  // |x| < 2^-27
    // The conversion gives 0 for any x this small and raises the inexact flag; the cubic term is
    // too small to change x.
    if (static_cast<int>(x) == 0) return x;
  }
  const double z = x * x;
  const double v = z * x;
  const double r = S2 + z * (S3 + z * (S4 + z * (S5 + z * S6)));
  if (iy == 0) return x + v * (S1 + z * r);
  // The tail y enters to first order as y * (1 - x^2/2), and the small terms are summed before
  // they meet x.
  return x - ((z * (0.5 * y - v * r) - y) - v * S1);
}

constexpr double C1 = 4.16666666666666019037e-02;
constexpr double C2 = -1.38888888888741095749e-03;
constexpr double C3 = 2.48015872894767294178e-05;
constexpr double C4 = -2.75573143513906633035e-07;
constexpr double C5 = 2.08757232129817482790e-09;
constexpr double C6 = -1.13596475577881948265e-11;

double kernel_cos(double x, double y) {
  const int32_t ix = hi(x) & 0x7fffffff;
  if (ix < 0x3e400000) {  // |x| < 2^-27
    if (static_cast<int>(x) == 0) return 1.0;
  }
  const double z = x * x;
  const double r = z * (C1 + z * (C2 + z * (C3 + z * (C4 + z * (C5 + z * C6)))));
  // The term x * y is the first-order effect of the tail y on the cosine.
  if (ix < 0x3FD33333) return 1.0 - (0.5 * z - (z * r - x * y));  // |x| < 0.3
  // Split off qx (about |x|/4) so that 1 - qx and x*x/2 - qx are exact.
  double qx;
  if (ix > 0x3fe90000) {  // |x| > 0.78125
    qx = 0.28125;
  } else {
    // Taking 2 from the exponent field divides by four, and the zero low word keeps qx short
    // enough for the exact subtractions.
    qx = bits::make(static_cast<uint32_t>(ix - 0x00200000), 0);
  }
  const double hz = 0.5 * z - qx;
  const double a = 1.0 - qx;
  return a - (hz - (z * r - x * y));
}

constexpr double T[] = {
    3.33333333333334091986e-01,  1.33333333333201242699e-01,  5.39682539762260521377e-02,
    2.18694882948595424599e-02,  8.86323982359930005737e-03,  3.59207910759131235356e-03,
    1.45620945432529025516e-03,  5.88041240820264096874e-04,  2.46463134818469906812e-04,
    7.81794442939557092300e-05,  7.14072491382608190305e-05,  -1.85586374855275456654e-05,
    2.59073051863633712884e-05,
};
constexpr double kPio4 = 7.85398163397448278999e-01;
constexpr double kPio4Lo = 3.06161699786838301793e-17;

// tan(x + y) when iy = 1, -1/tan(x + y) when iy = -1.
double kernel_tan(double x, double y, int iy) {
  double z, r, v, w, s;
  const int32_t hx = hi(x);
  const int32_t ix = hx & 0x7fffffff;
  if (ix < 0x3e300000) {  // |x| < 2^-28
    if (static_cast<int>(x) == 0) {
      if (((static_cast<uint32_t>(ix) | lo(x)) | static_cast<uint32_t>(iy + 1)) == 0) {
        // Reached only for iy = -1 with x = 0; gives +Inf for either sign of zero.
        return 1.0 / std::fabs(x);
      }
      if (iy == 1) return x;
      // -1/(x + y), computed carefully.
      z = w = x + y;
      z = with_lo(z, 0);
      v = y - (z - x);
      double a = -1.0 / w;
      double t = with_lo(a, 0);
      // z + v carries x + y more precisely than w does. s + t*v is then the residual 1 + t*(z +
      // v), which corrects the rough reciprocal t.
      s = 1.0 + t * z;
      return t + a * (s + t * v);
    }
  }
  // The series converges slowly near pi/4, so x is replaced by its distance from pi/4. The sign is
  // dropped here and restored from hx in the result.
  if (ix >= 0x3FE59428) {  // |x| >= 0.6744: use tan(pi/4 - x)
    if (hx < 0) {
      x = -x;
      y = -y;
    }
    z = kPio4 - x;
    w = kPio4Lo - y;
    x = z + w;
    y = 0.0;
  }
  z = x * x;
  w = z * z;
  // Even and odd terms of the series are evaluated separately in w = x^4 and joined in r + v.
  r = T[1] + w * (T[3] + w * (T[5] + w * (T[7] + w * (T[9] + w * T[11]))));
  v = z * (T[2] + w * (T[4] + w * (T[6] + w * (T[8] + w * (T[10] + w * T[12])))));
  s = z * x;
  r = y + z * (s * (r + v) + y);
  r += T[0] * s;
  w = x + r;
  if (ix >= 0x3FE59428) {
    v = static_cast<double>(iy);
    // With w = tan(pi/4 - |x|), tan |x| is (1 - w) / (1 + w), which this form equals for v = 1.
    // For v = -1 the same form gives -1/tan |x|. The leading factor is -1 for a negative argument.
    return static_cast<double>(1 - ((hx >> 30) & 2)) * (v - 2.0 * (x - (w * w / (w + v) - r)));
  }
  if (iy == 1) return w;
  // -1/(x + r), computed accurately.
  z = with_lo(w, 0);
  v = r - (z - x);
  double a = -1.0 / w;
  double t = with_lo(a, 0);
  s = 1.0 + t * z;
  return t + a * (s + t * v);
}

// Reduces x modulo pi/2: returns the quadrant count n (its low bits are what
// matter) and writes the remainder as y[0] + y[1].
int32_t rem_pio2(double x, double* y) {
  // High words of n*pi/2 for n = 1 to 32. An argument matching its entry lies close to that
  // multiple, where the subtraction cancels many bits.
  static constexpr int32_t npio2_hw[] = {
      0x3FF921FB, 0x400921FB, 0x4012D97C, 0x401921FB, 0x401F6A7A, 0x4022D97C, 0x4025FDBB,
      0x402921FB, 0x402C463A, 0x402F6A7A, 0x4031475C, 0x4032D97C, 0x40346B9C, 0x4035FDBB,
      0x40378FDB, 0x403921FB, 0x403AB41B, 0x403C463A, 0x403DD85A, 0x403F6A7A, 0x40407E4C,
      0x4041475C, 0x4042106C, 0x4042D97C, 0x4043A28C, 0x40446B9C, 0x404534AC, 0x4045FDBB,
      0x4046C6CB, 0x40478FDB, 0x404858EB, 0x404921FB,
  };
  constexpr double invpio2 = 6.36619772367581382433e-01;
  // pi/2 in successive 33-bit pieces, each with the tail that follows it. Since n stays within 20
  // bits, fn times a piece is exact.
  constexpr double pio2_1 = 1.57079632673412561417e+00;
  constexpr double pio2_1t = 6.07710050650619224932e-11;
  constexpr double pio2_2 = 6.07710050630396597660e-11;
  constexpr double pio2_2t = 2.02226624879595063154e-21;
  constexpr double pio2_3 = 2.02226624871116645580e-21;
  constexpr double pio2_3t = 8.47842766036889956997e-32;

  const int32_t hx = hi(x);
  const int32_t ix = hx & 0x7fffffff;
  if (ix <= 0x3fe921fb) {  // |x| ~<= pi/4
    y[0] = x;
    y[1] = 0;
    return 0;
  }
  if (ix < 0x4002d97c) {  // |x| < 3pi/4: n = +-1
    if (hx > 0) {
      double z = x - pio2_1;
      if (ix != 0x3ff921fb) {
        y[0] = z - pio2_1t;
        // Recovers what was rounded away when y[0] was formed; the same step closes the other
        // branches.
        y[1] = (z - y[0]) - pio2_1t;
      } else {  // near pi/2: 33+33+53 bits of pi
        z -= pio2_2;
        y[0] = z - pio2_2t;
        y[1] = (z - y[0]) - pio2_2t;
      }
      return 1;
    }
    double z = x + pio2_1;
    if (ix != 0x3ff921fb) {
      y[0] = z + pio2_1t;
      y[1] = (z - y[0]) + pio2_1t;
    } else {
      z += pio2_2;
      y[0] = z + pio2_2t;
      y[1] = (z - y[0]) + pio2_2t;
    }
    return -1;
  }
  if (ix <= 0x413921fb) {  // |x| ~<= 2^19 * pi/2
    const double t = std::fabs(x);
    // Rounds to the nearest multiple by truncation, as t is positive. For t = 10, 6.366 + 0.5
    // gives n = 6 and a remainder of about 0.575.
    const int32_t n = static_cast<int32_t>(t * invpio2 + 0.5);
    const double fn = static_cast<double>(n);
    double r = t - fn * pio2_1;
    double w = fn * pio2_1t;  // first round good to 85 bits
    // n is at least 1 here because |x| is no less than about 3pi/4, so n - 1 is a valid index.
    if (n < 32 && ix != npio2_hw[n - 1]) {
      y[0] = r - w;
    } else {
      const int32_t j = ix >> 20;
      y[0] = r - w;
      // The drop in exponent from x to y[0], which is the number of leading bits lost to
      // cancellation.
      int32_t i = j - ((hi(y[0]) >> 20) & 0x7ff);
      if (i > 16) {  // second round, good to 118 bits
        double tt = r;
        w = fn * pio2_2;
        r = tt - w;
        // The new tail also takes in the rounding error of the subtraction just made.
        w = fn * pio2_2t - ((tt - r) - w);
        y[0] = r - w;
        i = j - ((hi(y[0]) >> 20) & 0x7ff);
        if (i > 49) {  // third round, 151 bits
          tt = r;
          w = fn * pio2_3;
          r = tt - w;
          w = fn * pio2_3t - ((tt - r) - w);
          y[0] = r - w;
        }
      }
    }
    y[1] = (r - y[0]) - w;
    if (hx < 0) {
      y[0] = -y[0];
      y[1] = -y[1];
      return -n;
    }
    return n;
  }
  if (ix >= 0x7ff00000) {  // Inf or NaN
    y[0] = y[1] = x - x;
    return 0;
  }
  // Large arguments: cut |x| * 2^-e0 into three 24-bit pieces.
  const int32_t e0 = (ix >> 20) - 1046;
  double z = bits::make(static_cast<uint32_t>(ix - (e0 << 20)), lo(x));
  double tx[3];
  for (int i = 0; i < 2; i++) {
    tx[i] = static_cast<double>(static_cast<int32_t>(z));
    z = (z - tx[i]) * kTwo24;
  }
  tx[2] = z;
  // Trailing zero pieces are dropped to shorten the multiplication. The search ends at tx[0] at
  // the latest, since that is at least 2^23.
  int32_t nx = 3;
  while (tx[nx - 1] == 0.0) nx--;
  const int32_t n = kernel_rem_pio2(tx, y, e0, nx);
  if (hx < 0) {
    y[0] = -y[0];
    y[1] = -y[1];
    return -n;
  }
  return n;
}

}  // namespace

double sin(double x) {
  const int32_t ix = hi(x) & 0x7fffffff;
  if (ix <= 0x3fe921fb) return kernel_sin(x, 0.0, 0);
  if (ix >= 0x7ff00000) return x - x;
  double y[2];
  const int32_t n = rem_pio2(x, y);
  // Masking also works for a negative n: -1 & 3 is 3, and sin(y - pi/2) is -cos(y).
  switch (n & 3) {
    case 0: return kernel_sin(y[0], y[1], 1);
    case 1: return kernel_cos(y[0], y[1]);
    case 2: return -kernel_sin(y[0], y[1], 1);
    default: return -kernel_cos(y[0], y[1]);
  }
}

double cos(double x) {
  const int32_t ix = hi(x) & 0x7fffffff;
  if (ix <= 0x3fe921fb) return kernel_cos(x, 0.0);
  // Inf - Inf gives NaN, and a NaN stays NaN.
  if (ix >= 0x7ff00000) return x - x;
  double y[2];
  const int32_t n = rem_pio2(x, y);
  switch (n & 3) {
    case 0: return kernel_cos(y[0], y[1]);
    case 1: return -kernel_sin(y[0], y[1], 1);
    case 2: return -kernel_cos(y[0], y[1]);
    default: return kernel_sin(y[0], y[1], 1);
  }
}

double tan(double x) {
  const int32_t ix = hi(x) & 0x7fffffff;
  if (ix <= 0x3fe921fb) return kernel_tan(x, 0.0, 1);
  if (ix >= 0x7ff00000) return x - x;
  double y[2];
  const int32_t n = rem_pio2(x, y);
  // An even n passes 1 for tan(y), an odd n passes -1 because tan(y + pi/2) = -1/tan(y).
  return kernel_tan(y[0], y[1], 1 - ((n & 1) << 1));
}

}  // namespace lmr_fdlibm
