// Buffer encodings: the Node encoding names, decoding buffers to strings and
// encoding strings to buffers in utf8, hex, base64, base64url, latin1, ascii
// and utf16le, and the byte length a string takes in each.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/core/lmr_buffer.h"
#include "runtime/core/lmr_bytes.h"
#include "runtime/core/lmr_exception.h"
#include "runtime/core/lmr_str.h"
#include "runtime/core/lmr_utf8.h"

namespace {

// The shortest name has 3 characters and the longest 9, and lmr_bytes_is_encoding rejects by those
// lengths before scanning. A longer or shorter addition needs that test widened.
const char* const kAcceptedNames[] = {"utf8", "utf-8", "ascii", "latin1", "binary", "base64",
                                      "hex", "ucs2", "ucs-2", "utf16le", "utf-16le", "base64url"};

struct NormRow {
  const char* name;
  const char* canonical;
};
// The right column holds the exact spellings encOf compares against, so a canonical name it does
// not know would decode as utf8. Several names share one target: binary becomes latin1, and ucs2
// becomes utf16le.
const NormRow kNormalize[] = {
    {"utf8", "utf8"},       {"utf-8", "utf8"},     {"hex", "hex"},         {"base64", "base64"},
    {"base64url", "base64url"}, {"latin1", "latin1"}, {"binary", "latin1"}, {"ascii", "ascii"},
    {"utf16le", "utf16le"}, {"utf-16le", "utf16le"}, {"ucs2", "utf16le"},  {"ucs-2", "utf16le"},
};

const char kStdAbc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kUrlAbc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
const char kHexDigits[] = "0123456789abcdef";

// Two output characters per 12 input bits, so the encoder takes two table
// reads per three bytes.
struct Pairs12 {
  char c[4096][2];
};
constexpr Pairs12 pairs12(const char* abc) {
  Pairs12 t{};
  for (int v = 0; v < 4096; v++) {
    // The high six bits give the first character and the low six the second. For v = 65 both are
    // 1, giving "BB".
    t.c[v][0] = abc[v >> 6];
    t.c[v][1] = abc[v & 63];
  }
  return t;
}
constexpr Pairs12 kStdPairs = pairs12(kStdAbc);
constexpr Pairs12 kUrlPairs = pairs12(kUrlAbc);

inline unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Only name is folded, so text must already be lower case. Folding covers ASCII letters alone and
// does not depend on the locale.
bool foldedEq(lmr_str* name, const char* text) {
  size_t n = strlen(text);
  if (name->len != n) return false;
  for (size_t i = 0; i < n; i++) {
    if (fold(static_cast<unsigned char>(name->bytes[i])) != static_cast<unsigned char>(text[i])) return false;
  }
  return true;
}

enum Enc { kUtf8, kHex, kBase64, kBase64Url, kLatin1, kAscii, kUtf16le };

// Matches canonical names exactly, case included. Anything else, "binary" and "HEX" among them,
// comes out as kUtf8, so names supplied by a user go through lmr_bytes_normalize_encoding first.
Enc encOf(lmr_str* e) {
  if (lmr_enc_is(e, "hex")) return kHex;
  if (lmr_enc_is(e, "base64")) return kBase64;
  if (lmr_enc_is(e, "base64url")) return kBase64Url;
  if (lmr_enc_is(e, "latin1")) return kLatin1;
  if (lmr_enc_is(e, "ascii")) return kAscii;
  if (lmr_enc_is(e, "utf16le")) return kUtf16le;
  return kUtf8;
}

// A string block the caller fills with exactly `length` bytes.
lmr_str* rawString(uint64_t length) {
  lmr_str* s = lmr_str_alloc_raw(length, length);
  // The terminator sits one past the requested capacity and is not counted in len.
  s->bytes[length] = 0;
  return s;
}

// A product that would wrap goes to lmr_arr_oom instead of yielding a block too small for the
// writes that follow. Testing a first avoids a division by zero.
uint64_t checkedMul(uint64_t a, uint64_t b) {
  if (a && b > UINT64_MAX / a) lmr_arr_oom();
  return a * b;
}

// Shared by the whole-buffer and range entry points. It does no bounds checks of its own: p must
// have n readable bytes.
lmr_str* decodeSpan(const unsigned char* p, uint64_t n, Enc enc) {
  switch (enc) {
    case kHex: {
      lmr_str* s = rawString(checkedMul(n, 2));
      for (uint64_t i = 0; i < n; i++) {
        s->bytes[2 * i] = kHexDigits[p[i] >> 4];
        s->bytes[2 * i + 1] = kHexDigits[p[i] & 15];
      }
      return s;
    }
    case kAscii: {
      lmr_str* s = rawString(n);
      // The top bit is dropped, so 0xE9 becomes 0x69, the letter i.
      for (uint64_t i = 0; i < n; i++) s->bytes[i] = static_cast<char>(p[i] & 0x7F);
      return s;
    }
    case kLatin1: {
      // A byte of 0x80 or more takes two bytes in UTF-8, so counting them first gives the exact
      // size. The bytes 41 E9 have one high byte and need 3: 41 C3 A9.
      uint64_t high = 0;
      for (uint64_t i = 0; i < n; i++) high += p[i] >> 7;
      lmr_str* s = rawString(n + high);
      unsigned char* o = reinterpret_cast<unsigned char*>(s->bytes);
      for (uint64_t i = 0; i < n; i++) o += lmr_utf8::encode(o, p[i]);
      return s;
    }
    case kBase64:
      return lmr_bytes_encode_b64(p, n, 0);
    case kBase64Url:
      return lmr_bytes_encode_b64(p, n, 1);
    case kUtf16le:
      return lmr_bytes_decode_utf16le(p, n);
    case kUtf8:
    default:
      return lmr_bytes_decode_utf8(p, n);
  }
}

// Truncated position clamped to [0, n]; NaN and negatives give 0.
uint64_t clampPos(double v, uint64_t n) {
  // Written as a negated comparison so that NaN lands here too. The upper test must also come
  // before the cast, since converting a double that does not fit uint64_t is undefined.
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(n)) return n;
  return static_cast<uint64_t>(v);
}

// Takes both alphabets at once, so base64 and base64url input share one decoder. Padding,
// whitespace and other characters give -1.
int b64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

lmr_bytes* newBuffer(uint64_t n) { return lmr_bytes_new(LMR_BYTES_UINT8, static_cast<double>(n)); }

// One byte per UTF-16 unit: its low 8 bits.
lmr_bytes* encodeUnitsLow(lmr_str* s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s->bytes);
  // The writes below are unchecked, so this count must equal the number of units the loop
  // produces: one per code point below 0x10000, two above.
  lmr_bytes* b = newBuffer(static_cast<uint64_t>(lmr_str_utf16_len(s)));
  unsigned char* o = static_cast<unsigned char*>(b->data);
  for (uint64_t i = 0; i < s->len;) {
    int size;
    uint32_t cp = lmr_utf8::decode(p + i, &size);
    i += size;
    if (cp < 0x10000) {
      *o++ = static_cast<unsigned char>(cp);
    } else {
      // Above U+FFFF the low byte of each surrogate is stored. U+1F600 gives v = 0xF600, the units
      // D83D and DE00, and so the bytes 3D 00.
      uint32_t v = cp - 0x10000;
      *o++ = static_cast<unsigned char>(0xD800 + (v >> 10));
      *o++ = static_cast<unsigned char>(0xDC00 + (v & 0x3FF));
    }
  }
  return b;
}

// Writes each unit low byte first. U+1F600 becomes the units D83D DE00 and the bytes 3D D8 00 DE.
// The buffer takes two bytes per unit, with the same dependence on the unit count as
// encodeUnitsLow.
lmr_bytes* encodeUtf16le(lmr_str* s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s->bytes);
  lmr_bytes* b = newBuffer(checkedMul(static_cast<uint64_t>(lmr_str_utf16_len(s)), 2));
  unsigned char* o = static_cast<unsigned char*>(b->data);
  auto put = [&o](uint32_t u) {
    *o++ = static_cast<unsigned char>(u);
    *o++ = static_cast<unsigned char>(u >> 8);
  };
  for (uint64_t i = 0; i < s->len;) {
    int size;
    uint32_t cp = lmr_utf8::decode(p + i, &size);
    i += size;
    if (cp < 0x10000) {
      put(cp);
    } else {
      uint32_t v = cp - 0x10000;
      put(0xD800 + (v >> 10));
      put(0xDC00 + (v & 0x3FF));
    }
  }
  return b;
}

// Counts the leading run of valid digit pairs before allocating, then converts just those. Input
// ends silently at the first bad pair or an odd last digit: "abcz12" gives the single byte AB, and
// so does "abc".
lmr_bytes* encodeHex(lmr_str* s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s->bytes);
  uint64_t pairs = 0;
  while (2 * pairs + 1 < s->len && hexValue(p[2 * pairs]) >= 0 && hexValue(p[2 * pairs + 1]) >= 0) pairs++;
  lmr_bytes* b = newBuffer(pairs);
  unsigned char* o = static_cast<unsigned char*>(b->data);
  for (uint64_t i = 0; i < pairs; i++) o[i] = static_cast<unsigned char>(hexValue(p[2 * i]) * 16 + hexValue(p[2 * i + 1]));
  return b;
}

// Works in two passes that must agree on which characters count: the first sizes the buffer, the
// second fills it. Characters outside the alphabets, '=' included, are skipped wherever they
// stand.
lmr_bytes* encodeBase64(lmr_str* s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s->bytes);
  uint64_t values = 0;
  for (uint64_t i = 0; i < s->len; i++) values += b64Value(p[i]) >= 0;
  // Four values make 3 bytes; a remainder of 3 makes 2, of 2 makes 1, and a lone value is dropped
  // for lack of bits. Seven values give 3 + 2 = 5 bytes.
  uint64_t n = values / 4 * 3 + (values % 4 == 3 ? 2 : values % 4 == 2 ? 1 : 0);
  lmr_bytes* b = newBuffer(n);
  unsigned char* o = static_cast<unsigned char*>(b->data);
  uint32_t acc = 0;
  int have = 0;
  uint64_t w = 0;
  for (uint64_t i = 0; i < s->len; i++) {
    int v = b64Value(p[i]);
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++have == 4) {
      o[w++] = static_cast<unsigned char>(acc >> 16);
      o[w++] = static_cast<unsigned char>(acc >> 8);
      o[w++] = static_cast<unsigned char>(acc);
      acc = 0;
      have = 0;
    }
  }
  // Two leftover values hold 12 bits, of which the low 4 are discarded; three hold 18 and lose 2.
  // "QUI=" leaves 16, 20, 8, so acc is 66824, and the shifts by 10 and 2 give 0x41 and 0x42, "AB".
  if (have == 2) {
    o[w++] = static_cast<unsigned char>(acc >> 4);
  } else if (have == 3) {
    o[w++] = static_cast<unsigned char>(acc >> 10);
    o[w++] = static_cast<unsigned char>(acc >> 2);
  }
  return b;
}

}  // namespace

extern "C" {

bool lmr_bytes_is_encoding(lmr_str* name) {
  if (name->len < 3 || name->len > 9) return false;
  for (const char* accepted : kAcceptedNames) {
    if (foldedEq(name, accepted)) return true;
  }
  return false;
}

// Returns a string the caller must release, or null with a TypeError pending when no row matches.
lmr_str* lmr_bytes_normalize_encoding(lmr_str* name) {
  for (const NormRow& row : kNormalize) {
    if (foldedEq(name, row.name)) return lmr_str_new(row.canonical, strlen(row.canonical));
  }
  static const char kPrefix[] = "Unknown encoding: ";
  const uint64_t pl = sizeof(kPrefix) - 1;
  if (name->len > UINT64_MAX - pl) lmr_arr_oom();
  lmr_str* msg = rawString(pl + name->len);
  memcpy(msg->bytes, kPrefix, pl);
  memcpy(msg->bytes + pl, name->bytes, name->len);
  lmr_throw_error_msg_code(LMR_ERROR_CLASS_TYPE, msg->bytes, msg->len, "ERR_UNKNOWN_ENCODING");
  // The thrown error builds its own message from these bytes, so this temporary ends here.
  lmr_str_release(msg);
  return nullptr;
}

bool lmr_enc_is(lmr_str* encoding, const char* text) {
  size_t n = strlen(text);
  return encoding->len == n && memcmp(encoding->bytes, text, n) == 0;
}

lmr_str* lmr_bytes_to_str(lmr_bytes* buffer, lmr_str* encoding) {
  return decodeSpan(static_cast<const unsigned char*>(buffer->data), buffer->length, encOf(encoding));
}

// Positions are clamped to the buffer, and an end before the start gives an empty range: with
// length 10, start 7 and end 3 become 7 and 7.
lmr_str* lmr_bytes_to_str_range(lmr_bytes* buffer, lmr_str* encoding, double start, double end) {
  uint64_t s = clampPos(start, buffer->length), e = clampPos(end, buffer->length);
  if (e < s) e = s;
  return decodeSpan(static_cast<const unsigned char*>(buffer->data) + s, e - s, encOf(encoding));
}

lmr_str* lmr_bytes_to_str_checked(lmr_bytes* buffer, lmr_str* name) {
  // An empty buffer returns before the name is examined, so an unknown encoding raises no error
  // here.
  if (buffer->length == 0) return lmr_str_new("", 0);
  lmr_str* enc = lmr_bytes_normalize_encoding(name);
  if (!enc) return nullptr;
  lmr_str* r = lmr_bytes_to_str(buffer, enc);
  lmr_str_release(enc);
  return r;
}

lmr_str* lmr_bytes_to_str_checked_range(lmr_bytes* buffer, lmr_str* name, double start, double end) {
  uint64_t s = clampPos(start, buffer->length), e = clampPos(end, buffer->length);
  // As with an empty buffer, an empty range wins over a bad encoding name, so this test must stay
  // ahead of the normalisation.
  if (!(end > 0) || s >= e) return lmr_str_new("", 0);
  lmr_str* enc = lmr_bytes_normalize_encoding(name);
  if (!enc) return nullptr;
  lmr_str* r = decodeSpan(static_cast<const unsigned char*>(buffer->data) + s, e - s, encOf(enc));
  lmr_str_release(enc);
  return r;
}

// ascii and latin1 encode alike, keeping all eight low bits, although decoding ascii clears the
// top one.
lmr_bytes* lmr_bytes_from_str(lmr_str* s, lmr_str* encoding) {
  switch (encOf(encoding)) {
    case kHex:
      return encodeHex(s);
    case kAscii:
    case kLatin1:
      return encodeUnitsLow(s);
    case kUtf16le:
      return encodeUtf16le(s);
    case kBase64:
    case kBase64Url:
      return encodeBase64(s);
    case kUtf8:
    default:
      return lmr_bytes_from_data(s->bytes, s->len);
  }
}

// Computed from lengths without validating the text, so it may exceed what lmr_bytes_from_str
// produces: "zz" as hex counts 1 here but encodes to 0 bytes.
double lmr_bytes_byte_length_str(lmr_str* s, lmr_str* encoding) {
  switch (encOf(encoding)) {
    case kHex:
      return floor(lmr_str_utf16_len(s) / 2);
    case kAscii:
    case kLatin1:
      return lmr_str_utf16_len(s);
    case kUtf16le:
      return 2 * lmr_str_utf16_len(s);
    case kBase64:
    case kBase64Url: {
      double c = lmr_str_utf16_len(s);
      // At most two trailing '=' are taken off before scaling. "QUI=" leaves 3 characters, and 9 /
      // 4 rounds down to 2 bytes.
      if (s->len > 0 && s->bytes[s->len - 1] == '=') c -= 1;
      if (c >= 2 && s->len > 1 && s->bytes[s->len - 2] == '=') c -= 1;
      return floor(3 * c / 4);
    }
    case kUtf8:
    default:
      return static_cast<double>(s->len);
  }
}

lmr_str* lmr_bytes_encode_b64(const unsigned char* p, uint64_t n, int url) {
  const char* abc = url ? kUrlAbc : kStdAbc;
  const Pairs12& pairs = url ? kUrlPairs : kStdPairs;
  const uint64_t groups = n / 3, rest = n % 3;
  uint64_t len = checkedMul(groups, 4);
  // The url form has no padding, so 1 leftover byte takes 2 characters and 2 take 3.
  if (rest) len += url ? rest + 1 : 4;
  lmr_str* s = rawString(len);
  char* o = s->bytes;
  for (uint64_t g = 0; g < groups; g++, p += 3) {
    // Three bytes form 24 bits, split into two 12-bit table indexes. 4D 61 6E gives 0x4D6 and
    // 0x16E, which read "TW" and "Fu".
    uint32_t v = (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
    memcpy(o, pairs.c[v >> 12], 2);
    memcpy(o + 2, pairs.c[v & 0xFFF], 2);
    o += 4;
  }
  if (rest) {
    // The loop has moved p to the leftover bytes. The missing ones count as zero bits: 4D alone
    // gives indexes 19 and 16, "TQ", then "==" in the standard form.
    uint32_t v = static_cast<uint32_t>(p[0]) << 16;
    if (rest == 2) v |= static_cast<uint32_t>(p[1]) << 8;
    *o++ = abc[v >> 18];
    *o++ = abc[(v >> 12) & 63];
    if (rest == 2) *o++ = abc[(v >> 6) & 63];
    if (!url) {
      if (rest == 1) *o++ = '=';
      *o++ = '=';
    }
  }
  return s;
}

lmr_str* lmr_bytes_decode_utf16le(const unsigned char* p, uint64_t count) {
  const uint64_t units = count / 2;
  // Three bytes per unit is the worst case: a single unit needs at most 3 and a surrogate pair
  // needs 4 for two units. An odd last byte is ignored, and len is set once the real size is
  // known.
  lmr_str* s = lmr_str_alloc_raw(0, checkedMul(units, 3));
  unsigned char* o = reinterpret_cast<unsigned char*>(s->bytes);
  unsigned char* const start = o;
  for (uint64_t i = 0; i < units; i++) {
    uint32_t u = p[2 * i] | (static_cast<uint32_t>(p[2 * i + 1]) << 8);
    // A high surrogate is joined only to a low one right after it, and the bound on i keeps the
    // look-ahead inside the input. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      uint32_t next = p[2 * i + 2] | (static_cast<uint32_t>(p[2 * i + 3]) << 8);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        o += lmr_utf8::encode(o, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
        i++;
        continue;
      }
    }
    // A surrogate that found no partner becomes U+FFFD, since UTF-8 cannot represent it.
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    o += lmr_utf8::encode(o, u);
  }
  s->len = static_cast<uint64_t>(o - start);
  s->bytes[s->len] = 0;
  return s;
}

}  // extern "C"
