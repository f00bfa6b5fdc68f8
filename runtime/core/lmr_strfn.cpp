// String methods and URI functions. Searches compare UTF-8 bytes (a match of
// a well-formed needle always lies on character boundaries) and convert
// positions through the string index only at the ends.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/core/lmr_arr.h"
#include "runtime/core/lmr_bytes.h"
#include "runtime/core/lmr_exception.h"
#include "runtime/core/lmr_library.h"
#include "runtime/core/lmr_number_text.h"
#include "runtime/core/lmr_str.h"
#include "runtime/core/lmr_strfn.h"
#include "runtime/core/lmr_utf8.h"

namespace {

// Backs the script string methods, the URI encoders and decoder, and String.fromCharCode. A method
// that takes positions clamps the incoming doubles to the UTF-16 length, maps them to byte offsets
// through the string index and copies the bytes between; a search turns its hit back into a UTF-16
// index. A result that is one plain run of source bytes goes through piece, while assembled
// results are measured first, allocated raw, filled, and closed with a NUL. Arguments are only
// read, or retained when the result is the argument itself.
const char kFffd[] = "\xEF\xBF\xBD";
const char kUpperHex[] = "0123456789ABCDEF";

inline const unsigned char* ubytes(const lmr_str* s) { return reinterpret_cast<const unsigned char*>(s->bytes); }

uint64_t u16Len(lmr_str* s) { return static_cast<uint64_t>(lmr_str_utf16_len(s)); }

// NaN as 0, truncated, clamped to [0, n].
uint64_t clampIndex(double v, uint64_t n) {
  // The negated test also catches NaN, which fails every comparison, so NaN leaves here with zero
  // and the negatives.
  if (!(v > 0)) return 0;
  double t = trunc(v);
  // The comparison happens on doubles before the cast, because converting infinity or an oversized
  // double to uint64_t is undefined.
  return t >= static_cast<double>(n) ? n : static_cast<uint64_t>(t);
}

// A copy of the bytes: the empty and one-ASCII-byte results are literals.
lmr_str* piece(const char* p, uint64_t n) {
  if (n == 0) return LMR_STR(lmr_lit_empty);
  if (n == 1 && static_cast<unsigned char>(p[0]) < 0x80) return lmr_ascii1_str(static_cast<unsigned char>(p[0]));
  return lmr_str_new(p, n);
}

// First byte offset >= from where the needle's bytes match, or -1.
int64_t findBytes(lmr_str* s, lmr_str* needle, uint64_t from) {
  const uint64_t n = needle->len;
  // The needle length is checked first so that s->len - n cannot wrap. With 5 bytes and a 2-byte
  // needle the last possible start is 3, so from = 4 already returns -1.
  if (n > s->len || from > s->len - n) return -1;
  const void* hit = memmem(s->bytes + from, s->len - from, needle->bytes, n);
  return hit ? static_cast<const char*>(hit) - s->bytes : -1;
}

// White space and line terminators as the trim methods see them. U+0085 and U+200B are not
// members, so trimming stops at them.
bool isWhite(uint32_t c) {
  if (c >= 0x09 && c <= 0x0D) return true;
  switch (c) {
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Narrows the byte range [a, b) from the wanted ends, one whole character at a time, so the cut
// never lands inside a character. An all-white string ends with a == b and yields the empty
// literal.
lmr_str* trimmed(lmr_str* s, bool start, bool end) {
  const unsigned char* p = ubytes(s);
  uint64_t a = 0, b = s->len;
  if (start) {
    while (a < b) {
      int size;
      uint32_t c = lmr_utf8::decode(p + a, &size);
      if (!isWhite(c)) break;
      a += size;
    }
  }
  if (end) {
    while (b > a) {
      // Steps back from the end to the lead byte of the last character. If U+3000 occupies bytes 2
      // to 4 and b is 5, k goes 4, 3, 2, and b then becomes 2.
      uint64_t k = b - 1;
      while (k > a && lmr_utf8::isContinuation(p[k])) k--;
      int size;
      uint32_t c = lmr_utf8::decode(p + k, &size);
      if (!isWhite(c)) break;
      b = k;
    }
  }
  return piece(s->bytes + a, b - a);
}

bool keptByte(unsigned char c, bool keepReserved) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // strchr also matches the terminating NUL of the set, so a zero byte needs the extra test on c;
  // without it a NUL would pass through unescaped.
  if (strchr("-_.!~*'()", c) && c) return true;
  return keepReserved && c && strchr(";/?:&=+$,#@", c);
}

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte of the escape "%XY" at i, or -1.
int escapeAt(lmr_str* s, uint64_t i) {
  // An escape needs the bytes i to i + 2. In a 3-byte string only i = 0 passes, which keeps both
  // digit reads inside the text.
  if (i + 2 >= s->len) return -1;
  if (s->bytes[i] != '%') return -1;
  int h = hexValue(static_cast<unsigned char>(s->bytes[i + 1]));
  int l = hexValue(static_cast<unsigned char>(s->bytes[i + 2]));
  return h < 0 || l < 0 ? -1 : h * 16 + l;
}

}  // namespace

extern "C" {

double lmr_str_index_of(lmr_str* s, lmr_str* needle, double position) {
  const uint64_t L = u16Len(s);
  const uint64_t pos = clampIndex(position, L);
  // An empty needle matches at the clamped position itself, so a position past the end returns the
  // length.
  if (needle->len == 0) return static_cast<double>(pos);
  lmr_sidx_entry* e = lmr_sidx(s);
  uint8_t inside = 0;
  uint64_t off = lmr_u16_to_byte_c(s, e, pos, &inside);
  // The index falls on the second half of a four-byte character, and the offset is that
  // character's start. No match can begin there, so the search moves past it: with such a
  // character followed by "a", position 1 gives offset 0, then 4, and "a" is reported at index 2.
  if (inside) off += 4;
  int64_t hit = findBytes(s, needle, off);
  if (hit < 0) return -1;
  return static_cast<double>(lmr_byte_to_u16_c(s, lmr_sidx(s), static_cast<uint64_t>(hit)));
}

double lmr_str_last_index_of(lmr_str* s, lmr_str* needle) {
  if (needle->len == 0) return static_cast<double>(u16Len(s));
  if (needle->len > s->len) return -1;
  // The decrement sits in the test so that an unsigned offset can reach 0 without wrapping. For 5
  // bytes and a 2-byte needle it starts at 4 and tests 3, 2, 1, 0. The length check above keeps
  // the starting value from underflowing.
  for (uint64_t off = s->len - needle->len + 1; off-- > 0;) {
    if (memcmp(s->bytes + off, needle->bytes, needle->len) == 0)
      return static_cast<double>(lmr_byte_to_u16_c(s, lmr_sidx(s), off));
  }
  return -1;
}

bool lmr_str_includes(lmr_str* s, lmr_str* needle) { return needle->len == 0 || findBytes(s, needle, 0) >= 0; }

bool lmr_str_starts_with(lmr_str* s, lmr_str* affix) {
  // The length test must come first: it keeps memcmp within the bytes of s.
  return affix->len <= s->len && memcmp(s->bytes, affix->bytes, affix->len) == 0;
}

bool lmr_str_ends_with(lmr_str* s, lmr_str* affix) {
  return affix->len <= s->len && memcmp(s->bytes + s->len - affix->len, affix->bytes, affix->len) == 0;
}

lmr_str* lmr_str_slice(lmr_str* s, double start, double end) {
  const uint64_t L = u16Len(s);
  // Resolves one end: NaN counts as 0, a negative value counts back from the end, and the result
  // is held to [0, L]. With L = 5, -2 becomes 3 and -9 becomes 0; the infinities end up at 0 and
  // L.
  auto rel = [L](double v) -> uint64_t {
    double t = isnan(v) ? 0.0 : trunc(v);
    if (t < 0) t += static_cast<double>(L);
    if (t < 0) return 0;
    return t > static_cast<double>(L) ? L : static_cast<uint64_t>(t);
  };
  const uint64_t a = rel(start), b = rel(end);
  if (b <= a) return LMR_STR(lmr_lit_empty);
  lmr_sidx_entry* e = lmr_sidx(s);
  uint8_t inA = 0, inB = 0;
  uint64_t offA = lmr_u16_to_byte_c(s, e, a, &inA);
  uint64_t offB = lmr_u16_to_byte_c(s, e, b, &inB);
  // A start inside a pair skips the whole four-byte character, whose second half is written as
  // U+FFFD instead. An end inside a pair needs no shift, as offB already stops before its
  // character.
  if (inA) offA += 4;
  if (!inA && !inB) return piece(s->bytes + offA, offB - offA);
  // Zero when no whole character lies between the ends. For a single four-byte character, slice(1,
  // 2) has offA = offB = 4 and slice(0, 1) has both at 0; each gives just the three bytes of
  // U+FFFD.
  const uint64_t mid = offB > offA ? offB - offA : 0;
  const uint64_t len = mid + (inA ? 3 : 0) + (inB ? 3 : 0);
  lmr_str* r = lmr_str_alloc_raw(len, len);
  char* o = r->bytes;
  if (inA) o = static_cast<char*>(memcpy(o, kFffd, 3)) + 3;
  if (mid) o = static_cast<char*>(memcpy(o, s->bytes + offA, mid)) + mid;
  if (inB) memcpy(o, kFffd, 3);
  r->bytes[len] = 0;
  return r;
}

lmr_str* lmr_str_substring(lmr_str* s, double start, double end) {
  const uint64_t L = u16Len(s);
  uint64_t a = clampIndex(start, L), b = clampIndex(end, L);
  // Reversed ends are swapped, so substring(4, 1) equals slice(1, 4). Clamping has already removed
  // negatives, which slice would otherwise count from the end.
  if (a > b) {
    uint64_t t = a;
    a = b;
    b = t;
  }
  return lmr_str_slice(s, static_cast<double>(a), static_cast<double>(b));
}

lmr_str* lmr_str_repeat(lmr_str* s, double count) {
  double c = isnan(count) ? 0.0 : trunc(count);
  if (c < 0 || c == INFINITY) lmr_trap("lumac: RangeError: Invalid count value\n");
  // Tested before the size limits, so an empty string with a huge finite count gives the empty
  // literal instead of the out-of-memory trap. A count of -0.5 truncates to negative zero and also
  // ends here.
  if (c == 0 || s->len == 0) return LMR_STR(lmr_lit_empty);
  // 2^64 and above would not even convert to an integer count.
  if (c >= 18446744073709551616.0) lmr_arr_oom();
  const uint64_t n = static_cast<uint64_t>(c);
  // Dividing instead of multiplying keeps the check itself from overflowing. The 25 leaves space
  // for the 24-byte header and the NUL.
  if (n > (UINT64_MAX - 25) / s->len) lmr_arr_oom();
  if (n == 1) return piece(s->bytes, s->len);
  const uint64_t total = s->len * n;
  lmr_str* r = lmr_str_alloc_raw(total, total);
  memcpy(r->bytes, s->bytes, s->len);
  uint64_t filled = s->len;
  // Doubles the filled prefix by copying it onto its own end. For "abc" five times, filled goes 3,
  // 6, 12, 15. A step is never longer than the prefix, so source and target do not overlap as
  // memcpy requires.
  while (filled < total) {
    uint64_t step = filled < total - filled ? filled : total - filled;
    memcpy(r->bytes + filled, r->bytes, step);
    filled += step;
  }
  r->bytes[total] = 0;
  return r;
}

lmr_str* lmr_str_trim(lmr_str* s) { return trimmed(s, true, true); }
lmr_str* lmr_str_trim_start(lmr_str* s) { return trimmed(s, true, false); }
lmr_str* lmr_str_trim_end(lmr_str* s) { return trimmed(s, false, true); }

lmr_arr* lmr_str_split_limit(lmr_str* s, lmr_str* separator, double limit) {
  lmr_arr* out = lmr_arr_new(LMR_ARR_STRING, 0);
  const uint64_t lim = lmr_to_uint32(limit);
  // Zero has to leave early: the later tests compare the count with lim only after a push, so they
  // would never match 0.
  if (lim == 0) return out;
  uint64_t pieces = 0;
  // An empty separator gives one element per UTF-16 unit, so a four-byte character becomes two
  // U+FFFD strings, with the limit checked between them. An empty s gives an empty array here,
  // whereas with a non-empty separator it gives one empty string.
  if (separator->len == 0) {
    const unsigned char* p = ubytes(s);
    for (uint64_t i = 0; i < s->len;) {
      const int size = lmr_utf8::charSize(p[i]);
      if (size == 4) {
        lmr_arr_push_ref(out, LMR_STR(lmr_lit_fffd));
        if (++pieces == lim) return out;
        lmr_arr_push_ref(out, LMR_STR(lmr_lit_fffd));
      } else {
        lmr_arr_push_ref(out, piece(s->bytes + i, static_cast<uint64_t>(size)));
      }
      if (++pieces == lim) return out;
      i += size;
    }
    return out;
  }
  uint64_t from = 0;
  for (;;) {
    int64_t hit = findBytes(s, separator, from);
    if (hit < 0) break;
    lmr_arr_push_ref(out, piece(s->bytes + from, static_cast<uint64_t>(hit) - from));
    if (++pieces == lim) return out;
    from = static_cast<uint64_t>(hit) + separator->len;
  }
  // The rest after the last hit is pushed even when empty: "a,b," split at "," gives "a", "b" and
  // "". Without any hit this is the whole string.
  lmr_arr_push_ref(out, piece(s->bytes + from, s->len - from));
  return out;
}

// 4294967295 is the largest 32-bit unsigned value, so it serves as no limit.
lmr_arr* lmr_str_split(lmr_str* s, lmr_str* separator) { return lmr_str_split_limit(s, separator, 4294967295.0); }

lmr_str* lmr_pad_impl(lmr_str* s, lmr_str* filler, int at_start, double target_length) {
  const uint64_t L = u16Len(s);
  double t = isnan(target_length) ? 0.0 : trunc(target_length);
  if (t <= static_cast<double>(L) || filler->len == 0) return static_cast<lmr_str*>(lmr_str_retain_v(s));
  // Stops infinity and targets above 2^62 before the cast to an integer.
  if (t > 4611686018427387904.0) lmr_arr_oom();
  const uint64_t need = static_cast<uint64_t>(t) - L;
  // Not zero, because an empty filler has already returned; the division and remainder below
  // depend on that.
  const uint64_t F = u16Len(filler);
  const uint64_t copies = need / F, r = need % F;

  // The partial filler: whole characters while their units fit in r.
  const unsigned char* fp = ubytes(filler);
  uint64_t partBytes = 0, units = 0;
  bool halfPair = false;
  // Stops at r units or at a pair that no longer fits. With a single four-byte filler and 3 units
  // needed, copies is 1 and r is 1: the pair takes 2 units, so halfPair is set and U+FFFD fills
  // the last unit.
  while (units < r) {
    const int size = lmr_utf8::charSize(fp[partBytes]);
    const uint64_t u = size == 4 ? 2 : 1;
    if (units + u > r) {
      halfPair = true;
      break;
    }
    units += u;
    partBytes += size;
  }
  const uint64_t partLen = partBytes + (halfPair ? 3 : 0);
  // Both checks run before the multiplication and the sum they guard. Testing copies first avoids
  // dividing by zero when the padding is shorter than one filler.
  if (copies && filler->len > (UINT64_MAX / 2) / copies) lmr_arr_oom();
  const uint64_t fill = filler->len * copies;
  if (fill > UINT64_MAX / 2 - partLen - s->len) lmr_arr_oom();
  const uint64_t total = fill + partLen + s->len;
  lmr_str* out = lmr_str_alloc_raw(total, total);
  char* o = out->bytes;
  if (!at_start) o = static_cast<char*>(memcpy(o, s->bytes, s->len)) + s->len;
  for (uint64_t i = 0; i < copies; i++) o = static_cast<char*>(memcpy(o, filler->bytes, filler->len)) + filler->len;
  if (partBytes) o = static_cast<char*>(memcpy(o, filler->bytes, partBytes)) + partBytes;
  if (halfPair) o = static_cast<char*>(memcpy(o, kFffd, 3)) + 3;
  if (at_start) memcpy(o, s->bytes, s->len);
  out->bytes[total] = 0;
  return out;
}

lmr_str* lmr_str_pad_start(lmr_str* s, lmr_str* filler, double target_length) {
  return lmr_pad_impl(s, filler, 1, target_length);
}

lmr_str* lmr_str_pad_end(lmr_str* s, lmr_str* filler, double target_length) {
  return lmr_pad_impl(s, filler, 0, target_length);
}

lmr_str* lmr_encode_uri_impl(lmr_str* s, int keep_reserved) {
  const unsigned char* p = ubytes(s);
  const bool keep = keep_reserved != 0;
  uint64_t size = 0;
  // Measures first: a kept byte takes one place and an escaped byte three. The size equals the
  // input length only if no byte needs escaping.
  for (uint64_t i = 0; i < s->len; i++) size += keptByte(p[i], keep) ? 1 : 3;
  if (size == s->len) return static_cast<lmr_str*>(lmr_str_retain_v(s));
  lmr_str* out = lmr_str_alloc_raw(size, size);
  char* o = out->bytes;
  // This pass must apply the same keptByte test as the measuring pass, or the writes would not
  // match the allocated size. Escaping works per byte, so the two bytes C3 A9 become "%C3%A9".
  for (uint64_t i = 0; i < s->len; i++) {
    if (keptByte(p[i], keep)) {
      *o++ = static_cast<char>(p[i]);
    } else {
      *o++ = '%';
      *o++ = kUpperHex[p[i] >> 4];
      *o++ = kUpperHex[p[i] & 15];
    }
  }
  out->bytes[size] = 0;
  return out;
}

// encodeURI leaves the reserved URI characters alone; the component forms escape them too.
lmr_str* lmr_encode_uri(lmr_str* s) { return lmr_encode_uri_impl(s, 1); }
lmr_str* lmr_encode_uri_component(lmr_str* s) { return lmr_encode_uri_impl(s, 0); }
lmr_str* lmr_str_encode_uri_component(lmr_str* s) { return lmr_encode_uri_impl(s, 0); }

lmr_str* lmr_str_decode_uri_component_try(lmr_str* s) {
  // The input length is enough capacity, since three input bytes shrink to one and other bytes are
  // copied one to one. The real length is set at the end.
  lmr_str* out = lmr_str_alloc_raw(0, s->len);
  unsigned char* o = reinterpret_cast<unsigned char*>(out->bytes);
  uint64_t w = 0;
  for (uint64_t i = 0; i < s->len;) {
    if (s->bytes[i] != '%') {
      o[w++] = static_cast<unsigned char>(s->bytes[i++]);
      continue;
    }
    int lead = escapeAt(s, i);
    if (lead < 0) goto malformed;
    i += 3;
    // A decoded byte goes straight to the output and is not scanned again, so "%2541" gives "%41"
    // and not "A".
    if (lead < 0x80) {
      o[w++] = static_cast<unsigned char>(lead);
      continue;
    }
    {
      unsigned lower, upper;
      const int more = lmr_utf8::leadInfo(static_cast<unsigned char>(lead), &lower, &upper);
      if (more < 0) goto malformed;
      o[w++] = static_cast<unsigned char>(lead);
      for (int k = 0; k < more; k++) {
        // Each further byte of the character must be an escape as well; a raw byte or the end of
        // the text makes the whole input malformed.
        int c = escapeAt(s, i);
        if (c < 0) goto malformed;
        // Only the first byte after the lead has a narrowed range, which rules out overlong forms
        // and surrogates: after E0 it must be at least A0, so "%E0%80%80" fails.
        const unsigned lo = k == 0 ? lower : 0x80, hi = k == 0 ? upper : 0xBF;
        if (static_cast<unsigned>(c) < lo || static_cast<unsigned>(c) > hi) goto malformed;
        o[w++] = static_cast<unsigned char>(c);
        i += 3;
      }
    }
  }
  out->len = w;
  out->bytes[w] = 0;
  return out;
malformed:
  // Length and NUL are set first so that the block is a complete string when it is released.
  out->len = w;
  out->bytes[w] = 0;
  lmr_str_release(out);
  return nullptr;
}

lmr_str* lmr_str_decode_uri_component(lmr_str* s) {
  lmr_str* r = lmr_str_decode_uri_component_try(s);
  if (!r) lmr_throw_error_named(lmr_str_new("URIError", 8), lmr_str_new("URI malformed", 13));
  return r;
}

// Joins surrogate pairs while turning units into UTF-8. A unit after an unpaired high surrogate is
// asked for twice, once as a look-ahead and once in its own turn, so the callback must return the
// same value for the same i.
lmr_str* lmr_str_from_units(uint64_t count, lmr_unit_fn unit, void* context) {
  if (count > (UINT64_MAX - 1) / 3) lmr_arr_oom();
  // Three bytes is the most a single unit can need. The extra byte keeps the request above zero
  // when count is 0, so a null result does mean failure.
  unsigned char* buf = static_cast<unsigned char*>(malloc(3 * count + 1));
  if (!buf) lmr_arr_oom();
  uint64_t w = 0;
  for (uint64_t i = 0; i < count; i++) {
    uint32_t u = unit(context, i);
    // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and both units are
    // consumed. The bound on i + 1 keeps a high surrogate in last place from reading past the
    // list.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
      uint32_t next = unit(context, i + 1);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // Two units give one four-byte character: within 3 bytes per unit.
        w += lmr_utf8::encode(buf + w, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
        i++;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    w += lmr_utf8::encode(buf + w, u);
  }
  lmr_str* s = lmr_str_new(reinterpret_cast<const char*>(buf), w);
  free(buf);
  return s;
}

uint32_t lmr_fcc_arr_unit(void* numbers, uint64_t i) {
  // Keeps the low 16 bits, as a code unit has no more: 65601 becomes 65, the letter A.
  return lmr_to_uint32(lmr_arr_get_f64(static_cast<lmr_arr*>(numbers), static_cast<double>(i))) & 0xFFFF;
}

uint32_t lmr_fcc_bytes_unit(void* elements, uint64_t i) {
  return lmr_to_uint32(lmr_bytes_get(static_cast<lmr_bytes*>(elements), static_cast<double>(i))) & 0xFFFF;
}

lmr_str* lmr_str_from_char_code(lmr_arr* numbers) { return lmr_str_from_units(numbers->len, lmr_fcc_arr_unit, numbers); }

lmr_str* lmr_str_from_char_code_bytes(lmr_bytes* elements) {
  return lmr_str_from_units(elements->length, lmr_fcc_bytes_unit, elements);
}

}  // extern "C"
