// Buffer methods on Uint8 lmr_bytes: comparison, search, fill, copy, byte
// swapping, string writes, concatenation and the number readers and writers.
// Argument checks run in Node's order and throw Node's coded errors; a failed
// check leaves the buffer unchanged.
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/core/lmr_arr.h"
#include "runtime/core/lmr_buffer.h"
#include "runtime/core/lmr_byteorder.h"
#include "runtime/core/lmr_bytes.h"
#include "runtime/core/lmr_exception.h"
#include "runtime/core/lmr_number_text.h"
#include "runtime/core/lmr_str.h"
#include "runtime/core/lmr_utf8.h"

namespace {

// The largest integer up to which doubles stay exact, 2^53 - 1. It serves as the limit for values
// that may lie past the buffer; the methods then clamp them or see an empty range.
constexpr double kMaxSafe = 9007199254740991.0;

inline unsigned char* data(lmr_bytes* b) { return static_cast<unsigned char*>(b->data); }
inline double len(lmr_bytes* b) { return static_cast<double>(b->length); }

// Holds the text by value, so a temporary such as numText(maximum).text stays valid until the
// whole throwing call that uses it has finished. Do not keep the pointer beyond that statement.
struct NumText {
  char text[LMR_NUM_RECEIVED_BUF];
};
NumText numText(double x) {
  NumText t;
  lmr_f64_to_str(t.text, x);
  return t;
}
NumText received(double x) {
  NumText t;
  lmr_num_received(t.text, x);
  return t;
}

// Formats into a fixed stack buffer and passes an explicit length on, so overlong messages are cut
// to 159 bytes rather than overrun.
void throwFormatted(int32_t cls, const char* code, const char* format, va_list ap) {
  char msg[160];
  int n = vsnprintf(msg, sizeof msg, format, ap);
  // vsnprintf returns the length the full text would have had, which can exceed the buffer, or a
  // negative value on failure; both must be mapped to a length that was really written.
  size_t length = n < 0 ? 0 : static_cast<size_t>(n) < sizeof msg ? static_cast<size_t>(n) : sizeof msg - 1;
  lmr_throw_error_msg_code(cls, msg, length, code);
}

// The attribute lets the compiler check the arguments against the format string. It stands on a
// separate declaration because GCC rejects it after the parameter list of a definition.
void throwCoded(int32_t cls, const char* code, const char* format, ...) __attribute__((format(printf, 3, 4)));
void throwCoded(int32_t cls, const char* code, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  throwFormatted(cls, code, format, ap);
  va_end(ap);
}

// The ERR_OUT_OF_RANGE RangeError.
void throwRange(const char* format, ...) __attribute__((format(printf, 1, 2)));
void throwRange(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  throwFormatted(LMR_ERROR_CLASS_RANGE, "ERR_OUT_OF_RANGE", format, ap);
  va_end(ap);
}

// Width in bytes. The 32-bit integers and Float share the default, as does any unknown type, so
// callers still get a usable width for their bounds check.
int typeSize(int32_t type) {
  switch (type) {
    case LMR_BUF_UINT8:
    case LMR_BUF_INT8:
      return 1;
    case LMR_BUF_UINT16:
    case LMR_BUF_INT16:
      return 2;
    case LMR_BUF_DOUBLE:
      return 8;
    default:
      return 4;
  }
}

using lmr_byteorder::load;
using lmr_byteorder::store;

// The low 64 bits of a truncated integer value (NaN and infinities give 0);
// used for values already checked to lie within 48 bits.
uint64_t lowBits(double v) {
  if (!isfinite(v)) return 0;
  double t = trunc(v);
  // Negative values go through int64_t because converting a negative double straight to an
  // unsigned type is undefined. -2 becomes 0xFFFFFFFFFFFFFFFE, whose low n bytes are the two's
  // complement form for any width.
  return t < 0 ? static_cast<uint64_t>(static_cast<int64_t>(t)) : static_cast<uint64_t>(t);
}

// The offset of an access of n bytes, or false after the bounds error.
bool readOffset(lmr_bytes* b, double offset, int n, uint64_t* out) {
  // Highest valid start: 6 for 4 bytes in a buffer of 10. It is negative when the buffer is
  // shorter than the access, which rejects every offset and selects the out-of-bounds error.
  const double maximum = len(b) - n;
  // Written as !(offset >= 0) so that NaN fails too. The cast below is only defined once this
  // check has passed.
  if (!(offset >= 0) || offset != floor(offset) || offset > maximum) {
    lmr_bytes_bounds_error(nullptr, offset, maximum);
    return false;
  }
  *out = static_cast<uint64_t>(offset);
  return true;
}

lmr_bytes* retained(lmr_bytes* b) { return static_cast<lmr_bytes*>(lmr_bytes_retain_v(b)); }

// The zero test comes first because an empty buffer may have a null data pointer, which memcmp
// must not be given even for length 0.
bool rangeEquals(const unsigned char* a, const unsigned char* b, uint64_t n) { return n == 0 || memcmp(a, b, n) == 0; }

}  // namespace

extern "C" {

// Accepts only finite integers from 0 to maximum and otherwise throws, so a caller may cast the
// value afterwards. -0 passes, since it compares equal to 0.
bool lmr_bytes_validate_off(const char* name, double value, double maximum) {
  if (isfinite(value) && value == trunc(value) && value >= 0 && (maximum < 0 || value <= maximum)) return true;
  const NumText got = received(value);
  // The integer complaint takes precedence over the range one: -1.5 and Infinity are both reported
  // as not an integer.
  if (!isfinite(value) || value != trunc(value)) {
    throwRange("The value of \"%s\" is out of range. It must be an integer. Received %s", name, got.text);
  } else if (value < 0 && maximum < 0) {
    throwRange("The value of \"%s\" is out of range. It must be >= 0. Received %s", name, got.text);
  } else {
    throwRange("The value of \"%s\" is out of range. It must be >= 0 && <= %s. Received %s", name,
               numText(maximum).text, got.text);
  }
  return false;
}

// Only builds the error; the caller has already found the value bad. A null name means "offset"
// with lower bound 0, while a named value, here byteLength, has lower bound 1.
void lmr_bytes_bounds_error(const char* name, double value, double maximum) {
  const NumText got = received(value);
  // NaN differs from itself and so lands here, but Infinity equals its own floor and gets one of
  // the messages below.
  if (floor(value) != value) {
    throwRange("The value of \"%s\" is out of range. It must be an integer. Received %s", name ? name : "offset",
               got.text);
  } else if (maximum < 0) {
    throwCoded(LMR_ERROR_CLASS_RANGE, "ERR_BUFFER_OUT_OF_BOUNDS", "Attempt to access memory outside buffer bounds");
  } else {
    throwRange("The value of \"%s\" is out of range. It must be >= %d and <= %s. Received %s",
               name ? name : "offset", name ? 1 : 0, numText(maximum).text, got.text);
  }
}

// Checks an n-byte integer write, value first and then offset, so a call with both wrong reports
// the value. Callers pass n from 1 to 6, where all limits are exact doubles. For n = 2 signed, max
// is 32768 and the accepted range is -32768 to 32767.
bool lmr_bytes_check_int(lmr_bytes* buffer, uint64_t n, int is_signed, double value, double offset) {
  const double max = is_signed ? ldexp(1, static_cast<int>(8 * n - 1)) : ldexp(1, static_cast<int>(8 * n));
  const double min = is_signed ? -max : 0;
  // Both comparisons are false for NaN, so it passes and is later stored as 0 by lowBits.
  // Fractions inside the range pass as well and are truncated there; 32767.5 fails for a signed
  // 16-bit write.
  if (value > max - 1 || value < min) {
    const NumText got = received(value);
    // Up to 4 bytes the message prints the limits as plain numbers; wider ones are written as
    // powers of two, such as 2 ** 47 for a signed 6-byte value.
    if (n <= 4) {
      throwRange("The value of \"value\" is out of range. It must be >= %s and <= %s. Received %s", numText(min).text,
                 numText(max - 1).text, got.text);
    } else if (is_signed) {
      throwRange("The value of \"value\" is out of range. It must be >= -(2 ** %zu) and < 2 ** %zu. Received %s",
                 static_cast<size_t>(8 * n - 1), static_cast<size_t>(8 * n - 1), got.text);
    } else {
      throwRange("The value of \"value\" is out of range. It must be >= 0 and < 2 ** %zu. Received %s",
                 static_cast<size_t>(8 * n), got.text);
    }
    return false;
  }
  const double room = len(buffer) - static_cast<double>(n);
  if (offset != floor(offset) || !(offset >= 0) || room < 0 || offset > room) {
    lmr_bytes_bounds_error(nullptr, offset, room);
    return false;
  }
  return true;
}

bool lmr_bytes_equals(lmr_bytes* a, lmr_bytes* b) {
  return a->length == b->length && rangeEquals(data(a), data(b), a->length);
}

// Compares the chosen ranges bytewise and gives -1, 0 or 1 for source against target. A failed
// check also returns 0, the same as equality, so only the exception cell tells them apart.
double lmr_bytes_compare(lmr_bytes* source, lmr_bytes* target, int count, double target_start, double target_end,
                         double source_start, double source_end) {
  double ts = 0, te = len(target), ss = 0, se = len(source);
  if (count >= 1) {
    // Starts may lie beyond the buffer, which makes the range empty, whereas ends are held to the
    // buffer length. That keeps both ranges inside their data.
    if (!lmr_bytes_validate_off("targetStart", target_start, kMaxSafe)) return 0;
    ts = target_start;
  }
  if (count >= 2) {
    if (!lmr_bytes_validate_off("targetEnd", target_end, len(target))) return 0;
    te = target_end;
  }
  if (count >= 3) {
    if (!lmr_bytes_validate_off("sourceStart", source_start, kMaxSafe)) return 0;
    ss = source_start;
  }
  if (count >= 4) {
    if (!lmr_bytes_validate_off("sourceEnd", source_end, len(source))) return 0;
    se = source_end;
  }
  // Empty ranges are settled before any pointer is formed: two empty ranges are equal, and an
  // empty one sorts before a non-empty one.
  if (ts >= te) return ss >= se ? 0 : 1;
  if (ss >= se) return -1;
  const uint64_t a0 = static_cast<uint64_t>(fmin(ss, len(source))), a1 = static_cast<uint64_t>(se);
  const uint64_t b0 = static_cast<uint64_t>(fmin(ts, len(target))), b1 = static_cast<uint64_t>(te);
  const uint64_t na = a1 > a0 ? a1 - a0 : 0, nb = b1 > b0 ? b1 - b0 : 0;
  const uint64_t n = na < nb ? na : nb;
  int c = n ? memcmp(data(source) + a0, data(target) + b0, n) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  // The common prefix matched, so the shorter range sorts first: {1, 2} against {1, 2, 3} gives
  // -1.
  return na == nb ? 0 : na < nb ? -1 : 1;
}

// Returns the byte index of a match or -1. With width 2 only even indexes from the buffer's start
// are tried, so a match cannot straddle two UTF-16 units.
double lmr_bytes_index_of(lmr_bytes* buffer, lmr_bytes* needle, int forward, double byte_offset, int width) {
  const uint64_t step = width == 2 ? 2 : 1;
  const double L = len(buffer);
  // NaN means the whole buffer is searched: from 0 going forward, from the end going backward.
  // Negative offsets count from the end, so with length 10, -3 becomes 7, while -12 is still
  // negative and gives 0 forward or -1 backward.
  double off = isnan(byte_offset) ? (forward ? 0 : L) : trunc(byte_offset);
  if (off < 0) off += L;
  if (off < 0) {
    if (!forward) return -1;
    off = 0;
  }
  const uint64_t start = off > L ? buffer->length : static_cast<uint64_t>(off);
  const uint64_t n = needle->length;
  // An empty needle matches at the clamped start, in either direction. Returning here also keeps
  // nd[0] below from reading an empty needle.
  if (n == 0) return static_cast<double>(start);
  if (n > buffer->length) return -1;
  const unsigned char* h = data(buffer);
  const unsigned char* nd = data(needle);
  if (!forward) {
    // The last place where the needle still fits caps the start. The length test above guarantees
    // that this subtraction does not wrap.
    uint64_t i = start < buffer->length - n ? start : buffer->length - n;
    if (step == 2) i &= ~static_cast<uint64_t>(1);
    for (;;) {
      if (memcmp(h + i, nd, n) == 0) return static_cast<double>(i);
      // The index is unsigned, so the loop must stop before subtracting would take it below 0.
      if (i < step) return -1;
      i -= step;
    }
  }
  uint64_t i = start;
  // An odd start moves up to the next unit, while the backward search rounds down, so neither
  // tries an index on the wrong side of the start.
  if (step == 2 && (i & 1)) i++;
  for (; i + n <= buffer->length; i += step) {
    if (h[i] == nd[0] && memcmp(h + i, nd, n) == 0) return static_cast<double>(i);
  }
  return -1;
}

double lmr_bytes_index_of_num(lmr_bytes* buffer, int forward, double value, double byte_offset) {
  const unsigned char byte = static_cast<unsigned char>(lmr_to_uint32(value));
  // Wraps the single byte in a stack header that is valid only during this call; the search just
  // reads through it, which is why the const_cast is acceptable.
  lmr_bytes needle = {-1, 1, LMR_BYTES_UINT8, const_cast<unsigned char*>(&byte), nullptr};
  return lmr_bytes_index_of(buffer, &needle, forward, byte_offset, 1);
}

// Shared by the three fill variants. The pattern is checked before the range, so an empty one is
// refused even if nothing would be filled. Success returns the same buffer with one more
// reference, failure returns null.
lmr_bytes* lmr_bytes_fill_core(lmr_bytes* buffer, const unsigned char* pattern, uint64_t pattern_length,
                               int empty_allowed, int count, double offset, double end) {
  if (pattern_length == 0 && !empty_allowed) {
    throwCoded(LMR_ERROR_CLASS_TYPE, "ERR_INVALID_ARG_VALUE", "The argument 'value' is invalid. Received <Buffer >");
    return nullptr;
  }
  double from = 0, to = len(buffer);
  if (count >= 1) {
    if (!lmr_bytes_validate_off("offset", offset, kMaxSafe)) return nullptr;
    from = offset;
    if (count >= 2) {
      if (!lmr_bytes_validate_off("end", end, len(buffer))) return nullptr;
      to = end;
    }
  }
  if (to > from) {
    const uint64_t a = static_cast<uint64_t>(fmin(from, len(buffer))), b = static_cast<uint64_t>(to);
    unsigned char* p = data(buffer);
    // An empty pattern reaches this point only when the caller allowed it, and then fills with
    // zeros.
    if (pattern_length <= 1) {
      memset(p + a, pattern_length ? pattern[0] : 0, b - a);
    } else {
      // Copy the pattern once, then keep doubling what is already filled.
      uint64_t first = pattern_length < b - a ? pattern_length : b - a;
      memcpy(p + a, pattern, first);
      uint64_t filled = first;
      while (filled < b - a) {
        // Each chunk is at most what is already filled, so the two areas never overlap. A 3-byte
        // pattern over 10 bytes grows 3, 6, 10; copying from the start keeps the phase because
        // filled is a multiple of the pattern length until the last chunk.
        uint64_t chunk = filled < b - a - filled ? filled : b - a - filled;
        memcpy(p + a + filled, p + a, chunk);
        filled += chunk;
      }
    }
  }
  return retained(buffer);
}

lmr_bytes* lmr_bytes_fill(lmr_bytes* buffer, lmr_bytes* pattern, int count, double offset, double end) {
  return lmr_bytes_fill_core(buffer, data(pattern), pattern->length, 0, count, offset, end);
}

lmr_bytes* lmr_bytes_fill_str(lmr_bytes* buffer, lmr_str* s, lmr_str* encoding, int count, double offset, double end) {
  lmr_bytes* bytes = lmr_bytes_from_str(s, encoding);
  // Empty text is allowed here, unlike an empty buffer pattern, and zero-fills the range. The
  // temporary bytes are released whether or not the fill threw.
  lmr_bytes* r = lmr_bytes_fill_core(buffer, data(bytes), bytes->length, 1, count, offset, end);
  lmr_bytes_release(bytes);
  return r;
}

lmr_bytes* lmr_bytes_fill_num(lmr_bytes* buffer, double value, int count, double offset, double end) {
  // The cast keeps the low 8 bits, so a converted value of 257 fills with 1.
  const unsigned char byte = static_cast<unsigned char>(lmr_to_uint32(value));
  return lmr_bytes_fill_core(buffer, &byte, 1, 0, count, offset, end);
}

// Returns the number of bytes copied. Arguments are truncated before checking, so 1.9 counts as 1,
// but NaN stays NaN and throws. All three are checked before the early returns, so a bad sourceEnd
// throws even if nothing would be copied.
double lmr_bytes_copy_into(lmr_bytes* source, lmr_bytes* target, int count, double target_start,
                           double source_start, double source_end) {
  const double se = count > 2 ? trunc(source_end) : len(source);
  const double ts = count >= 1 ? trunc(target_start) : 0;
  const double ss = count >= 2 ? trunc(source_start) : 0;
  if (!lmr_bytes_validate_off("targetStart", ts, -1)) return 0;
  if (!lmr_bytes_validate_off("sourceStart", ss, len(source))) return 0;
  if (!lmr_bytes_validate_off("sourceEnd", se, -1)) return 0;
  // A target start past the end is not an error and copies nothing; sourceStart, in contrast, must
  // not exceed the source length. An oversized sourceEnd is clamped below.
  if (ts >= len(target)) return 0;
  const double end = fmin(se, len(source));
  if (ss >= end) return 0;
  const double n = fmin(len(target) - ts, end - ss);
  // memmove is needed because source and target may be views of the same memory.
  memmove(data(target) + static_cast<uint64_t>(ts), data(source) + static_cast<uint64_t>(ss), static_cast<size_t>(n));
  return n;
}

// Reverses the bytes of each size-byte unit in place. The zero test must precede the modulo, and
// an empty buffer passes as a multiple of any size.
lmr_bytes* lmr_bytes_swap(lmr_bytes* buffer, int size) {
  const uint64_t unit = static_cast<uint64_t>(size);
  if (unit == 0 || buffer->length % unit != 0) {
    throwCoded(LMR_ERROR_CLASS_RANGE, "ERR_INVALID_BUFFER_SIZE", "Buffer size must be a multiple of %zu-bits",
               static_cast<size_t>(8 * unit));
    return nullptr;
  }
  unsigned char* p = data(buffer);
  for (uint64_t i = 0; i < buffer->length; i += unit) {
    // Swaps from both ends inward: for a 4-byte unit, bytes 0 and 3, then 1 and 2.
    for (uint64_t a = i, b = i + unit - 1; a < b; a++, b--) {
      unsigned char t = p[a];
      p[a] = p[b];
      p[b] = t;
    }
  }
  return retained(buffer);
}

// Encodes the whole string first, then writes as much as fits and returns the bytes written. Both
// range checks come before the allocation, so a throw leaves nothing to release.
double lmr_bytes_write_str(lmr_bytes* buffer, lmr_str* s, lmr_str* encoding, int length_given, double offset,
                           double length) {
  if (!lmr_bytes_validate_off("offset", offset, len(buffer))) return 0;
  double room = len(buffer) - offset;
  if (length_given) {
    if (!lmr_bytes_validate_off("length", length, len(buffer))) return 0;
    // The length is checked against the whole buffer, not the space after offset. With 10 bytes,
    // offset 8 and length 5, room becomes 2.
    room = fmin(room, length);
  }
  lmr_bytes* bytes = lmr_bytes_from_str(s, encoding);
  uint64_t n = bytes->length;
  const uint64_t r = static_cast<uint64_t>(room);
  if (n > r) {
    if (lmr_enc_is(encoding, "utf16le")) {
      // Rounds down to an even count so that no UTF-16 unit is cut in half.
      n = r & ~static_cast<uint64_t>(1);
    } else if (lmr_enc_is(encoding, "hex") || lmr_enc_is(encoding, "base64") || lmr_enc_is(encoding, "base64url") ||
               lmr_enc_is(encoding, "latin1") || lmr_enc_is(encoding, "ascii")) {
      n = r;
    } else {
      // For UTF-8, backs up while the first byte left out is a continuation byte, so no character
      // is written partially. A two-byte character with room for 1 gives n = 0. Reading index n is
      // in range because n is below the encoded length here.
      n = r;
      while (n > 0 && lmr_utf8::isContinuation(data(bytes)[n])) n--;
    }
  }
  if (n) memcpy(data(buffer) + static_cast<uint64_t>(offset), data(bytes), n);
  lmr_bytes_release(bytes);
  return static_cast<double>(n);
}

// Two passes: the first sums the lengths so that the result is allocated once, the second copies.
// The elements are read as lmr_bytes without checking the list's kind, and their references stay
// with the list.
lmr_bytes* lmr_bytes_concat(lmr_arr* list) {
  uint64_t total = 0;
  for (uint64_t i = 0; i < list->len; i++) {
    const uint64_t n = static_cast<lmr_bytes*>(list->items[i].ref)->length;
    // Tests before adding, because a wrapped total would allocate too little for the copies below.
    if (n > UINT64_MAX - total) lmr_arr_oom();
    total += n;
  }
  lmr_bytes* out = lmr_bytes_new(LMR_BYTES_UINT8, static_cast<double>(total));
  if (!out) return nullptr;
  uint64_t pos = 0;
  for (uint64_t i = 0; i < list->len; i++) {
    lmr_bytes* b = static_cast<lmr_bytes*>(list->items[i].ref);
    if (b->length) memcpy(data(out) + pos, b->data, b->length);
    pos += b->length;
  }
  return out;
}

lmr_bytes* lmr_bytes_concat_len(lmr_arr* list, double total) {
  // An empty list returns an empty buffer before total is checked, so even an invalid total does
  // not throw in that case.
  if (list->len == 0) return lmr_bytes_new(LMR_BYTES_UINT8, 0);
  if (!lmr_bytes_validate_off("length", total, kMaxSafe)) return nullptr;
  lmr_bytes* out = lmr_bytes_new(LMR_BYTES_UINT8, total);
  if (!out) return nullptr;
  uint64_t pos = 0;
  for (uint64_t i = 0; i < list->len && pos < out->length; i++) {
    lmr_bytes* b = static_cast<lmr_bytes*>(list->items[i].ref);
    // The last element is cut to the space left: with total 4 and two 3-byte buffers, 3 bytes and
    // then 1 are copied. If the list runs out first, the remaining bytes stay as lmr_bytes_new
    // made them.
    const uint64_t n = b->length < out->length - pos ? b->length : out->length - pos;
    if (n) memcpy(data(out) + pos, b->data, n);
    pos += n;
  }
  return out;
}

// The offset is checked before the type, so an unknown type with a bad offset still throws. Type
// numbers 0 to 7 mean the same here as in the DataView enum.
double lmr_bytes_read_num(lmr_bytes* buffer, int32_t type, int little_endian, double offset) {
  const int n = typeSize(type);
  uint64_t off;
  if (!readOffset(buffer, offset, n, &off)) return 0;
  // Types above Double read as 0 (the shared conversion knows 8 and 9 as
  // 64-bit integers, which Buffers do not have).
  if (type > LMR_BUF_DOUBLE) return 0;
  return lmr_byteorder::numberOf(type, load(data(buffer) + off, n, little_endian != 0));
}

// Returns the offset just past the written bytes, so calls can be chained. A failed check returns
// 0.
double lmr_bytes_write_num(lmr_bytes* buffer, int32_t type, int little_endian, double value, double offset) {
  const int n = typeSize(type);
  const bool little = little_endian != 0;
  uint64_t off;
  // Floating types have no value range to check, only the offset; integers go through the combined
  // check, value first.
  if (type == LMR_BUF_FLOAT || type == LMR_BUF_DOUBLE) {
    if (!readOffset(buffer, offset, n, &off)) return 0;
    if (type == LMR_BUF_FLOAT) {
      store(data(buffer) + off, 4, little, lmr_byteorder::floatBits(value));
    } else {
      store(data(buffer) + off, 8, little, lmr_byteorder::doubleBits(value));
    }
    return offset + n;
  }
  const bool is_signed = type == LMR_BUF_INT8 || type == LMR_BUF_INT16 || type == LMR_BUF_INT32;
  if (!lmr_bytes_check_int(buffer, static_cast<uint64_t>(n), is_signed, value, offset)) return 0;
  store(data(buffer) + static_cast<uint64_t>(offset), n, little, lowBits(value));
  return offset + n;
}

// Reads an integer of 1 to 6 bytes, checking byteLength before offset. At most 48 bits are loaded,
// so the conversion to double is exact.
double lmr_bytes_read_var(lmr_bytes* buffer, int is_signed, int little_endian, double offset, double byte_length) {
  if (!(byte_length >= 1 && byte_length <= 6) || byte_length != floor(byte_length)) {
    lmr_bytes_bounds_error("byteLength", byte_length, 6);
    return 0;
  }
  const int n = static_cast<int>(byte_length);
  uint64_t off;
  if (!readOffset(buffer, offset, n, &off)) return 0;
  const uint64_t v = load(data(buffer) + off, n, little_endian != 0);
  double r = static_cast<double>(v);
  // A set top bit means a negative number, so 2^(8n) is subtracted: three bytes holding 0xFFFFFE
  // are 16777214, and taking away 16777216 gives -2.
  if (is_signed && (v >> (8 * n - 1)) & 1) r -= ldexp(1, 8 * n);
  return r;
}

double lmr_bytes_write_var(lmr_bytes* buffer, int is_signed, int little_endian, double value, double offset,
                           double byte_length) {
  // This must come first: the width feeds the shifts and limits in the integer check, and the
  // negated range test also catches NaN.
  if (!(byte_length >= 1 && byte_length <= 6) || byte_length != floor(byte_length)) {
    lmr_bytes_bounds_error("byteLength", byte_length, 6);
    return 0;
  }
  const uint64_t n = static_cast<uint64_t>(byte_length);
  if (!lmr_bytes_check_int(buffer, n, is_signed, value, offset)) return 0;
  store(data(buffer) + static_cast<uint64_t>(offset), static_cast<int>(n), little_endian != 0, lowBits(value));
  return offset + byte_length;
}

}  // extern "C"
