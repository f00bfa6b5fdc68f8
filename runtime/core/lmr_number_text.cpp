// Number text: shortest round-trip digits, Number-to-String, the Node-style
// "Received" text, ToUint32, parseInt, parseFloat and ToNumber of a string.
#include "runtime/core/lmr_number_text.h"

#include <charconv>
#include <locale.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

#include "runtime/core/lmr_library.h"
#include "runtime/core/lmr_str.h"

namespace {

// Copying the bytes reads the representation without breaking the aliasing rules a pointer cast
// would violate.
uint64_t bitsOf(double x) {
  uint64_t b;
  memcpy(&b, &x, 8);
  return b;
}

// White space of the script language (decoded code point).
bool isSpace(uint32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Decodes one UTF-8 sequence without checking its continuation bytes; E2 80 A8 gives 0x2028. At
// least one byte must be available. A sequence cut off by the end of the text yields its first
// byte with size 1, so nothing past avail is read and the scanning loops still advance.
uint32_t decodeAt(const unsigned char* p, size_t avail, size_t* size) {
  unsigned char c = p[0];
  if (c < 0x80 || avail < 2) {
    *size = 1;
    return c;
  }
  if (c < 0xE0) {
    *size = 2;
    return ((c & 0x1Fu) << 6) | (p[1] & 0x3Fu);
  }
  if (c < 0xF0 && avail >= 3) {
    *size = 3;
    return ((c & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
  }
  if (avail >= 4) {
    *size = 4;
    return ((c & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
  }
  *size = 1;
  return c;
}

// Returns the index of the first character that is not white space, or len if there is none.
size_t skipSpace(const unsigned char* p, size_t len, size_t i) {
  while (i < len) {
    size_t n;
    uint32_t cp = decodeAt(p + i, len - i, &n);
    if (!isSpace(cp)) break;
    i += n;
  }
  return i;
}

// End of the text once trailing white space is dropped.
size_t trimEnd(const unsigned char* p, size_t len, size_t from) {
  // Walks forward, because character boundaries are found from lead bytes, and moves end only past
  // non-space characters. For "a b  " end goes 1, 1, 3 and stays at 3. Text that is all white
  // space returns from.
  size_t end = from, i = from;
  while (i < len) {
    size_t n;
    uint32_t cp = decodeAt(p + i, len - i, &n);
    i += n;
    if (!isSpace(cp)) end = i;
  }
  return end;
}

// The 99 for a non-digit is above the highest radix, 36, so a single "less than radix" test
// rejects both foreign characters and digits too large for the radix.
int digitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

inline bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Correctly rounded decimal conversion, independent of the host's locale.
double decimalToDouble(const char* text, size_t len) {
  char stackBuf[64];
  char* buf = stackBuf;
  // The text is not terminated but strtod needs a terminator, so the stack buffer takes at most 63
  // characters and longer text goes to the heap.
  if (len >= sizeof stackBuf) {
    buf = static_cast<char*>(malloc(len + 1));
    if (!buf) lmr_trap("lumac: out of memory\n");
  }
  memcpy(buf, text, len);
  buf[len] = 0;
  // Created once, on the first call, and kept for the life of the process.
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  double v = cLocale ? strtod_l(buf, nullptr, cLocale) : strtod(buf, nullptr);
  if (buf != stackBuf) free(buf);
  return v;
}

bool isPow2Radix(int r) { return r == 2 || r == 4 || r == 8 || r == 16 || r == 32; }

// Exact conversion of a digit run that overflowed 64 bits.
double bigToDouble(uint64_t acc, const char* digits, size_t from, size_t count, int radix) {
  // Six bits per digit cover every radix up to 36, and 6/32 of a limb is 3/16. The extra 4 leave
  // room for the two limbs of acc and the rounding down.
  size_t cap = 3 * count / 16 + 4;
  uint32_t* limbs = static_cast<uint32_t*>(malloc(cap * sizeof(uint32_t)));
  if (!limbs) lmr_trap("lumac: out of memory\n");
  size_t used = 0;
  // Limbs are stored least significant first. acc holds the digits before from, and the loop
  // continues with the digit that did not fit.
  limbs[used++] = static_cast<uint32_t>(acc);
  if (acc >> 32) limbs[used++] = static_cast<uint32_t>(acc >> 32);
  for (size_t i = from; i < count; i++) {
    // The digit enters as the initial carry, so one pass computes value * radix + digit.
    uint64_t carry = static_cast<uint64_t>(digitValue(static_cast<unsigned char>(digits[i])));
    for (size_t k = 0; k < used; k++) {
      uint64_t t = static_cast<uint64_t>(limbs[k]) * static_cast<uint64_t>(radix) + carry;
      limbs[k] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    if (carry) {
      if (used == cap) {
        cap *= 2;
        uint32_t* grown = static_cast<uint32_t*>(realloc(limbs, cap * sizeof(uint32_t)));
        if (!grown) {
          free(limbs);
          lmr_trap("lumac: out of memory\n");
        }
        limbs = grown;
      }
      limbs[used++] = static_cast<uint32_t>(carry);
    }
  }
  while (used > 1 && limbs[used - 1] == 0) used--;
  // Bit length of the value. The caller gets here only when the value exceeds 64 bits, so the top
  // limb is nonzero, as clz requires, and b is at least 65, which keeps b - 54 below from going
  // negative.
  const uint64_t b = (used - 1) * 32 + (32 - static_cast<uint64_t>(__builtin_clz(limbs[used - 1])));
  auto bit = [&](uint64_t i) -> uint64_t { return (limbs[i / 32] >> (i % 32)) & 1u; };
  uint64_t m = 0;
  for (uint64_t i = 0; i < 53; i++) m = (m << 1) | bit(b - 1 - i);
  // The first bit dropped decides the rounding, and sticky tells whether anything below it is set.
  const uint64_t roundBit = bit(b - 54);
  bool sticky = false;
  for (uint64_t i = 0; i < b - 54 && !sticky; i++) sticky = bit(i) != 0;
  free(limbs);
  int64_t e = static_cast<int64_t>(b) - 53;
  // Rounds to nearest, ties to even. 18446744073709553664 is 2^64 + 2^11: the round bit is set,
  // sticky is clear and m is even, so the result stays 2^64.
  if (roundBit && (sticky || (m & 1))) {
    m++;
    // Rounding up an all-ones m carries into a 54th bit; halving m and raising e keeps the value
    // the same.
    if (m == (uint64_t(1) << 53)) {
      m = uint64_t(1) << 52;
      e++;
    }
  }
  // Keeps e within int for the cast below. Smaller exponents that are still too large become
  // infinity in ldexp.
  if (e > 2000) return INFINITY;
  return ldexp(static_cast<double>(m), static_cast<int>(e));
}

}  // namespace

extern "C" {

// Wraps modulo 2^32 after dropping the fraction: -1 gives 4294967295, while NaN and the infinities
// give 0.
uint32_t lmr_to_uint32(double x) {
  if (!isfinite(x)) return 0;
  double m = fmod(trunc(x), 4294967296.0);
  // fmod keeps the sign of its first operand, and converting a negative double to an unsigned type
  // is undefined.
  if (m < 0) m += 4294967296.0;
  return static_cast<uint32_t>(m);
}

// Splits x into significant digits without trailing zeros and a decimal point position, so that x
// is 0.digits * 10^point. 1500 gives "15", point 4, and a returned exponent of 2. x must be finite
// and not negative; lmr_f64_to_str removes the sign and handles the special values first.
lmr_f64_digits_result lmr_f64_digits(char* digits, int32_t* point, double x) {
  uint64_t sig;
  int32_t exp10 = 0;
  const uint64_t bits = bitsOf(x);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  const uint64_t frac = bits & ((uint64_t(1) << 52) - 1);
  // These exponents mean 1 <= x < 2^53, where 1075 - biased is the number of fraction bits; all of
  // them must be zero for x to be an integer. For 1500 biased is 1033, so the low 42 bits are
  // checked and then shifted out.
  if (biased >= 1023 && biased <= 1075 && (frac & ((uint64_t(1) << (1075 - biased)) - 1)) == 0) {
    // Integers below 2^53 need no digit search.
    sig = (frac | (uint64_t(1) << 52)) >> (1075 - biased);
    while (sig % 10 == 0) {
      sig /= 10;
      exp10++;
    }
  } else {
    // Shortest round-trip digits in scientific form: d[.ddd]e±XX.
    char tmp[40];
    std::to_chars_result r = std::to_chars(tmp, tmp + sizeof tmp, x, std::chars_format::scientific);
    sig = 0;
    int32_t k = 0, sciExp = 0;
    const char* p = tmp;
    for (; p < r.ptr && *p != 'e'; p++) {
      if (*p == '.') continue;
      sig = sig * 10 + static_cast<uint64_t>(*p - '0');
      k++;
    }
    if (p < r.ptr) {
      p++;
      bool neg = *p == '-';
      if (*p == '+' || *p == '-') p++;
      for (; p < r.ptr; p++) sciExp = sciExp * 10 + (*p - '0');
      if (neg) sciExp = -sciExp;
    }
    // Moves the point behind the last digit: 1.25e-07 has sig 125, k 3 and sciExp -7, so exp10 is
    // -9.
    exp10 = sciExp - (k - 1);
    // The test for zero keeps this loop from running forever when x is 0.
    while (sig % 10 == 0 && sig != 0) {
      sig /= 10;
      exp10++;
    }
  }
  char rev[20];
  int32_t k = 0;
  // Digits come out lowest first, so they are collected in reverse. Testing at the end lets zero
  // still produce one digit.
  do {
    rev[k++] = static_cast<char>('0' + sig % 10);
    sig /= 10;
  } while (sig);
  for (int32_t i = 0; i < k; i++) digits[i] = rev[k - 1 - i];
  digits[k] = 0;
  *point = k + exp10;
  return {k, exp10};
}

// Writes terminated text and returns its length without the terminator. The layout depends on the
// point position n and the digit count k.
size_t lmr_f64_to_str(char* buffer, double x) {
  char* out = buffer;
  if (isnan(x)) {
    memcpy(buffer, "NaN", 4);
    return 3;
  }
  // Also true for -0, which therefore prints without a sign.
  if (x == 0) {
    memcpy(buffer, "0", 2);
    return 1;
  }
  if (x < 0) {
    *out++ = '-';
    x = -x;
  }
  if (isinf(x)) {
    memcpy(out, "Infinity", 9);
    return static_cast<size_t>(out - buffer) + 8;
  }
  char d[LMR_F64_DIGITS_BUF];
  int32_t n;
  const int32_t k = lmr_f64_digits(d, &n, x).count;
  // Integers up to 21 digits are padded with zeros. 1e20 has n 21 and is written out in full; 1e21
  // has n 22 and falls through to the exponent form.
  if (k <= n && n <= 21) {
    memcpy(out, d, static_cast<size_t>(k));
    out += k;
    for (int32_t i = k; i < n; i++) *out++ = '0';
  } else if (0 < n && n <= 21) {
    // The point falls inside the digits: "12345" with n 3 gives 123.45.
    memcpy(out, d, static_cast<size_t>(n));
    out += n;
    *out++ = '.';
    memcpy(out, d + n, static_cast<size_t>(k - n));
    out += k - n;
  } else if (-6 < n && n <= 0) {
    *out++ = '0';
    *out++ = '.';
    // 0.000001 has n -5 and gets five zeros after the point; 1e-7 has n -6 and takes the exponent
    // form.
    for (int32_t i = 0; i < -n; i++) *out++ = '0';
    memcpy(out, d, static_cast<size_t>(k));
    out += k;
  } else {
    *out++ = d[0];
    if (k > 1) {
      *out++ = '.';
      memcpy(out, d + 1, static_cast<size_t>(k - 1));
      out += k - 1;
    }
    *out++ = 'e';
    // One digit stands before the point in this form, so the exponent is one less than n.
    int32_t e = n - 1;
    *out++ = e >= 0 ? '+' : '-';
    if (e < 0) e = -e;
    char ed[8];
    int32_t m = 0;
    do {
      ed[m++] = static_cast<char>('0' + e % 10);
      e /= 10;
    } while (e);
    while (m) *out++ = ed[--m];
  }
  *out = 0;
  return static_cast<size_t>(out - buffer);
}

lmr_str* lmr_f64_to_lmrstr(double x) {
  char buf[LMR_F64_TEXT_BUF];
  size_t n = lmr_f64_to_str(buf, x);
  return lmr_str_new(buf, n);
}

size_t lmr_num_received(char* buffer, double x) {
  size_t n = lmr_f64_to_str(buffer, x);
  // Only integers with a magnitude above 2^32 get separators.
  if (!isfinite(x) || trunc(x) != x || fabs(x) <= 4294967296.0) return n;
  const size_t start = buffer[0] == '-' ? 1 : 0;
  const size_t body = n - start;
  // 4294967297 has 10 characters, so 3 groups and a head of 1 give 4_294_967_297. Grouping counts
  // characters, not digits, so "1e+21" becomes "1e_+21".
  const size_t groups = (body - 1) / 3;  // underscores, each with a character before it
  if (groups == 0) return n;
  char tmp[LMR_NUM_RECEIVED_BUF];
  size_t w = 0;
  memcpy(tmp, buffer, start);
  w = start;
  const size_t head = body - groups * 3;
  memcpy(tmp + w, buffer + start, head);
  w += head;
  for (size_t g = 0; g < groups; g++) {
    tmp[w++] = '_';
    memcpy(tmp + w, buffer + start + head + g * 3, 3);
    w += 3;
  }
  // The longer text replaces the original in place, so the caller's buffer needs room for the
  // underscores too.
  memcpy(buffer, tmp, w);
  buffer[w] = 0;
  return w;
}

// Expects digits already checked against the radix; both callers scan them first and strip leading
// zeros.
double lmr_digits_to_double(const char* digits, size_t count, int32_t radix) {
  if (radix == 10 || isPow2Radix(radix)) {
    uint64_t acc = 0;
    const uint64_t r = static_cast<uint64_t>(radix);
    for (size_t i = 0; i < count; i++) {
      uint64_t d = static_cast<uint64_t>(digitValue(static_cast<unsigned char>(digits[i])));
      // Tests for overflow before multiplying. Digit i is not yet in acc, so bigToDouble resumes
      // at it.
      if (acc > (UINT64_MAX - d) / r) return bigToDouble(acc, digits, i, count, radix);
      acc = acc * r + d;
    }
    return static_cast<double>(acc);
  }
  // Other radices: groups whose value stays within 32 bits, one fused
  // multiply-add per group (not always correctly rounded).
  int g = 0;
  uint64_t pw = 1;
  // Finds the largest group size: 36 gets 5 digits per group, 3 gets 16.
  while (pw * static_cast<uint64_t>(radix) <= 119304647u) {
    pw *= static_cast<uint64_t>(radix);
    g++;
  }
  double result = 0;
  size_t i = 0;
  while (i < count) {
    uint64_t z = 0, mul = 1;
    int taken = 0;
    for (; taken < g && i < count; taken++, i++) {
      z = z * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digitValue(static_cast<unsigned char>(digits[i])));
      // mul follows the digits actually taken, so a short last group is scaled correctly.
      mul *= static_cast<uint64_t>(radix);
    }
    result = fma(result, static_cast<double>(mul), static_cast<double>(z));
  }
  return result;
}

double lmr_parse_int(lmr_str* s, double radix) {
  // Wraps the radix to a signed 32-bit integer, so a NaN radix becomes 0, which selects the
  // default, and a negative one fails the range check below.
  const int32_t R = static_cast<int32_t>(lmr_to_uint32(radix));
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s->bytes);
  const size_t len = s->len;
  size_t i = skipSpace(p, len, 0);
  double sign = 1;
  if (i < len && (p[i] == '-' || p[i] == '+')) {
    if (p[i] == '-') sign = -1;
    i++;
  }
  int32_t r = R == 0 ? 10 : R;
  // The prefix counts only for radix 0 or 16. With radix 10, "0x1F" stops at the x and gives 0; a
  // bare "0x" has no digits left and gives NaN.
  if ((R == 0 || R == 16) && len - i >= 2 && p[i] == '0' && (p[i + 1] == 'x' || p[i + 1] == 'X')) {
    r = 16;
    i += 2;
  } else if (r < 2 || r > 36) {
    return NAN;
  }
  size_t start = i;
  while (i < len && digitValue(p[i]) < r) i++;
  if (i == start) return NAN;
  size_t z = start;
  while (z < i && p[z] == '0') z++;
  // Multiplying by the sign keeps "-0" as -0.
  if (z == i) return sign * 0.0;
  return sign * lmr_digits_to_double(reinterpret_cast<const char*>(p + z), i - z, r);
}

// Finds the longest numeric prefix and converts just that, so strtod never sees the other forms it
// accepts, such as hex or "nan".
double lmr_parse_float(lmr_str* s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s->bytes);
  const size_t len = s->len;
  const size_t start = skipSpace(p, len, 0);
  size_t i = start;
  bool neg = false;
  if (i < len && (p[i] == '-' || p[i] == '+')) {
    neg = p[i] == '-';
    i++;
  }
  if (len - i >= 8 && memcmp(p + i, "Infinity", 8) == 0) return neg ? -INFINITY : INFINITY;
  size_t digits = 0;
  while (i < len && isDigit(p[i])) i++, digits++;
  if (i < len && p[i] == '.') {
    i++;
    while (i < len && isDigit(p[i])) i++, digits++;
  }
  if (digits == 0) return NAN;
  if (i < len && (p[i] == 'e' || p[i] == 'E')) {
    // Looks ahead with j so that an exponent without digits is left out: "1e+" gives 1.
    size_t j = i + 1;
    if (j < len && (p[j] == '-' || p[j] == '+')) j++;
    if (j < len && isDigit(p[j])) {
      while (j < len && isDigit(p[j])) j++;
      i = j;
    }
  }
  return decimalToDouble(reinterpret_cast<const char*>(p + start), i - start);
}

// Unlike lmr_parse_float, the whole trimmed text must be a number: "12px" gives NaN, and empty or
// blank text gives 0.
double lmr_string_to_number(lmr_str* s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s->bytes);
  const size_t b = skipSpace(p, s->len, 0);
  const size_t e = trimEnd(p, s->len, b);
  const size_t len = e - b;
  p += b;
  if (len == 0) return 0;
  // Radix prefixes take no sign: "-0x10" skips this branch and fails at the x in the decimal scan.
  if (len >= 2 && p[0] == '0') {
    int r = 0;
    switch (p[1]) {
      case 'x': case 'X': r = 16; break;
      case 'o': case 'O': r = 8; break;
      case 'b': case 'B': r = 2; break;
      default: break;
    }
    if (r) {
      if (len == 2) return NAN;
      for (size_t i = 2; i < len; i++) {
        if (digitValue(p[i]) >= r) return NAN;
      }
      size_t z = 2;
      while (z < len && p[z] == '0') z++;
      if (z == len) return 0;
      return lmr_digits_to_double(reinterpret_cast<const char*>(p + z), len - z, r);
    }
  }
  size_t i = 0;
  bool neg = false;
  if (p[0] == '-' || p[0] == '+') {
    neg = p[0] == '-';
    i++;
  }
  if (len - i == 8 && memcmp(p + i, "Infinity", 8) == 0) return neg ? -INFINITY : INFINITY;
  size_t digits = 0;
  while (i < len && isDigit(p[i])) i++, digits++;
  if (i < len && p[i] == '.') {
    i++;
    while (i < len && isDigit(p[i])) i++, digits++;
  }
  if (digits == 0) return NAN;
  if (i < len && (p[i] == 'e' || p[i] == 'E')) {
    i++;
    if (i < len && (p[i] == '-' || p[i] == '+')) i++;
    size_t ed = 0;
    while (i < len && isDigit(p[i])) i++, ed++;
    // An exponent marker without digits makes the whole text invalid here.
    if (ed == 0) return NAN;
  }
  if (i != len) return NAN;
  return decimalToDouble(reinterpret_cast<const char*>(p), len);
}

}  // extern "C"
