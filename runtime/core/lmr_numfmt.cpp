// Number predicates, toExponential, toFixed (exact, by big-integer scaling),
// the en-US default number format and the 32-bit bit operators.
#include "runtime/core/lmr_numfmt.h"

#include <locale.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

#include "runtime/core/lmr_exception.h"
#include "runtime/core/lmr_number_text.h"
#include "runtime/core/lmr_str.h"

namespace {

constexpr double kMaxSafe = 9007199254740991.0;

lmr_str* textResult(const char* p, size_t n) {
  if (n == 0) return LMR_STR(lmr_lit_empty);
  if (n == 1 && static_cast<unsigned char>(p[0]) < 0x80) return lmr_ascii1_str(static_cast<unsigned char>(p[0]));
  return lmr_str_new(p, n);
}

lmr_str* numberText(double x) {
  char buf[LMR_F64_TEXT_BUF];
  size_t n = lmr_f64_to_str(buf, x);
  return textResult(buf, n);
}

// An unsigned big integer of 32-bit limbs, least significant first. toFixed
// only scales numbers below 1e21 by at most 10^100, which stays far below
// the fixed room.
struct BigInt {
  static constexpr int kLimbs = 48;
  uint32_t limb[kLimbs];
  int used;

  explicit BigInt(uint64_t v) : limb{}, used(0) {
    limb[0] = static_cast<uint32_t>(v);
    limb[1] = static_cast<uint32_t>(v >> 32);
    used = limb[1] ? 2 : limb[0] ? 1 : 0;
  }

  void mulSmall(uint32_t f) {
    uint64_t carry = 0;
    for (int i = 0; i < used; i++) {
      uint64_t t = static_cast<uint64_t>(limb[i]) * f + carry;
      limb[i] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    if (carry) limb[used++] = static_cast<uint32_t>(carry);
  }

  void shiftLeft(int bits) {
    if (used == 0 || bits == 0) return;
    int words = bits / 32, b = bits % 32;
    int top = used + words + 1;
    for (int i = top - 1; i >= 0; i--) {
      int src = i - words;
      uint64_t hi = src >= 0 && src < used ? limb[src] : 0;
      uint64_t lo = src - 1 >= 0 && src - 1 < used ? limb[src - 1] : 0;
      limb[i] = b ? static_cast<uint32_t>((hi << b) | (lo >> (32 - b))) : static_cast<uint32_t>(hi);
    }
    used = top;
    trim();
  }

  bool bit(int index) const {
    int w = index / 32;
    return w < used && ((limb[w] >> (index % 32)) & 1);
  }

  // Right shift that rounds half up: one is added when the highest bit
  // shifted out was set.
  void shiftRightRound(int bits) {
    if (used == 0 || bits == 0) return;
    bool roundUp = bit(bits - 1);
    int words = bits / 32, b = bits % 32;
    for (int i = 0; i < used; i++) {
      int src = i + words;
      uint64_t lo = src < used ? limb[src] : 0;
      uint64_t hi = src + 1 < used ? limb[src + 1] : 0;
      limb[i] = b ? static_cast<uint32_t>((lo >> b) | (hi << (32 - b))) : static_cast<uint32_t>(lo);
    }
    trim();
    if (roundUp) addOne();
  }

  void addOne() {
    for (int i = 0; i < used; i++)
      if (++limb[i] != 0) return;
    limb[used++] = 1;
  }

  uint32_t divSmall(uint32_t d) {
    uint64_t rem = 0;
    for (int i = used - 1; i >= 0; i--) {
      uint64_t cur = (rem << 32) | limb[i];
      limb[i] = static_cast<uint32_t>(cur / d);
      rem = cur % d;
    }
    trim();
    return static_cast<uint32_t>(rem);
  }

  void trim() {
    while (used > 0 && limb[used - 1] == 0) used--;
  }
};

inline int32_t toInt32(double x) { return static_cast<int32_t>(lmr_to_uint32(x)); }

}  // namespace

extern "C" {

bool lmr_num_is_finite(double x) { return isfinite(x); }

bool lmr_num_is_nan(double x) { return isnan(x); }

bool lmr_num_is_integer(double x) { return isfinite(x) && x == trunc(x); }

bool lmr_num_is_safe_integer(double x) { return lmr_num_is_integer(x) && fabs(x) <= kMaxSafe; }

bool lmr_num_same_value(double a, double b) {
  if (isnan(a) && isnan(b)) return true;
  if (a == 0 && b == 0) return signbit(a) == signbit(b);
  return a == b;
}

lmr_str* lmr_num_to_exponential(double x) {
  if (isnan(x)) return lmr_str_new("NaN", 3);
  if (isinf(x)) return x > 0 ? lmr_str_new("Infinity", 8) : lmr_str_new("-Infinity", 9);
  if (x == 0) return lmr_str_new("0e+0", 4);
  // The fewest fraction digits whose correctly rounded text reads back. The
  // C library formats and reads in the "C" locale here: a host may have set
  // one whose decimal point is not ".".
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  locale_t prev = cLocale ? uselocale(cLocale) : static_cast<locale_t>(0);
  char buf[48];
  for (int p = 0; p <= 17; p++) {
    snprintf(buf, sizeof buf, "%.*e", p, x);
    if (strtod(buf, nullptr) == x) break;
  }
  if (cLocale) uselocale(prev);
  char* e = strchr(buf, 'e');
  char out[48];
  size_t n = static_cast<size_t>(e - buf);
  memcpy(out, buf, n);
  out[n++] = 'e';
  out[n++] = e[1];  // the sign as printed
  const char* d = e + 2;
  while (d[0] == '0' && d[1] != 0) d++;
  while (*d) out[n++] = *d++;
  return lmr_str_new(out, n);
}

lmr_str* lmr_num_to_fixed0(double x) {
  if (isnan(x)) return lmr_str_new("NaN", 3);
  if (fabs(x) >= 1e21) return numberText(x);
  double a = fabs(x);
  double r = floor(a);
  if (a - r >= 0.5) r += 1;
  char buf[LMR_F64_TEXT_BUF + 1];
  size_t n = 0;
  if (x < 0) buf[n++] = '-';
  n += lmr_f64_to_str(buf + n, r);
  return textResult(buf, n);
}

lmr_str* lmr_num_to_fixed(double x, double digits) {
  double d = isnan(digits) ? 0.0 : trunc(digits);
  if (d < 0 || d > 100) {
    static const char kMsg[] = "toFixed() digits argument must be between 0 and 100";
    lmr_throw_error_msg(LMR_ERROR_CLASS_RANGE, kMsg, sizeof kMsg - 1);
    return nullptr;
  }
  if (!isfinite(x) || fabs(x) >= 1e21) return numberText(x);
  int f = static_cast<int>(d);

  // abs(x) = m * 2^e exactly; n = round-half-up(m * 2^e * 10^f).
  uint64_t bits;
  double a = fabs(x);
  memcpy(&bits, &a, 8);
  int biased = static_cast<int>(bits >> 52);
  uint64_t m = bits & ((uint64_t{1} << 52) - 1);
  int e;
  if (biased == 0) {
    e = -1074;
  } else {
    m |= uint64_t{1} << 52;
    e = biased - 1075;
  }
  BigInt n(m);
  for (int i = 0; i < f; i++) n.mulSmall(5);
  int shift = e + f;
  if (shift >= 0)
    n.shiftLeft(shift);
  else
    n.shiftRightRound(-shift);

  // Decimal digits, by groups of nine from the least significant end.
  uint32_t groups[BigInt::kLimbs * 2];
  int ng = 0;
  do {
    groups[ng++] = n.divSmall(1000000000u);
  } while (n.used > 0);
  char digitsBuf[BigInt::kLimbs * 20];
  int len = snprintf(digitsBuf, sizeof digitsBuf, "%u", groups[ng - 1]);
  for (int i = ng - 2; i >= 0; i--) len += snprintf(digitsBuf + len, sizeof digitsBuf - len, "%09u", groups[i]);

  // Zero padding to f + 1 digits, "-" in front, the point before the last f.
  int total = len > f + 1 ? len : f + 1;
  char padded[sizeof digitsBuf + 128];
  memset(padded, '0', static_cast<size_t>(total - len));
  memcpy(padded + (total - len), digitsBuf, static_cast<size_t>(len));
  char out[sizeof padded + 2];
  size_t o = 0;
  if (x < 0) out[o++] = '-';
  memcpy(out + o, padded, static_cast<size_t>(total - f));
  o += static_cast<size_t>(total - f);
  if (f > 0) {
    out[o++] = '.';
    memcpy(out + o, padded + (total - f), static_cast<size_t>(f));
    o += static_cast<size_t>(f);
  }
  return textResult(out, o);
}

lmr_str* lmr_intl_num_format_en_us(double x) {
  if (isnan(x)) return lmr_str_new("NaN", 3);
  if (isinf(x)) return x > 0 ? lmr_str_new("\xE2\x88\x9E", 3) : lmr_str_new("-\xE2\x88\x9E", 4);
  bool neg = signbit(x);
  if (x == 0) return neg ? lmr_str_new("-0", 2) : LMR_STR(lmr_ascii1[(unsigned char)'0']);

  char dg[LMR_F64_DIGITS_BUF + 1];
  int32_t point;
  lmr_f64_digits_result r = lmr_f64_digits(dg, &point, fabs(x));
  int k = r.count, n = point;

  // Round to three fraction digits, half up on the digit string.
  if (n < -3) {
    k = 0;
  } else if (k > n + 3) {
    int cut = n + 3;  // digits kept
    bool up = dg[cut] >= '5';
    k = cut;
    if (up) {
      int i = cut - 1;
      while (i >= 0 && dg[i] == '9') {
        dg[i] = '0';
        i--;
      }
      if (i >= 0) {
        dg[i]++;
      } else {
        // A carry out of the first digit (directly so when no digit is kept).
        dg[0] = '1';
        k = 1;
        n++;
      }
    }
  }
  if (k == 0) return neg ? lmr_str_new("-0", 2) : LMR_STR(lmr_ascii1[(unsigned char)'0']);

  auto digitAt = [&](int p) -> char { return p >= 0 && p < k ? dg[p] : '0'; };
  // Integers stay below 10^309: at most 309 digits, 102 commas, sign and
  // four fraction characters.
  char out[512];
  size_t o = 0;
  if (neg) out[o++] = '-';
  if (n <= 0) {
    out[o++] = '0';
  } else {
    for (int p = 0; p < n; p++) {
      if (p > 0 && (n - p) % 3 == 0) out[o++] = ',';
      out[o++] = digitAt(p);
    }
  }
  int fracLen = 3;
  while (fracLen > 0 && digitAt(n + fracLen - 1) == '0') fracLen--;
  if (fracLen > 0) {
    out[o++] = '.';
    for (int p = 0; p < fracLen; p++) out[o++] = digitAt(n + p);
  }
  return textResult(out, o);
}

double lmr_bit_and(double a, double b) { return toInt32(a) & toInt32(b); }

double lmr_bit_or(double a, double b) { return toInt32(a) | toInt32(b); }

double lmr_bit_xor(double a, double b) { return toInt32(a) ^ toInt32(b); }

double lmr_bit_shl(double a, double b) {
  return static_cast<int32_t>(lmr_to_uint32(a) << (lmr_to_uint32(b) & 31));
}

double lmr_bit_shr(double a, double b) { return toInt32(a) >> (lmr_to_uint32(b) & 31); }

double lmr_bit_ushr(double a, double b) { return lmr_to_uint32(a) >> (lmr_to_uint32(b) & 31); }

double lmr_bit_not(double a) { return ~toInt32(a); }

}  // extern "C"
