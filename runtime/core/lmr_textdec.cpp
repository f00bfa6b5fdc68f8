// DataViews over buffer storage, the replacing UTF-8 decoder behind
// TextDecoder and Buffer toString, and the streaming string decoder whose
// pending bytes travel in a plain number between calls.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/core/lmr_buffer.h"
#include "runtime/core/lmr_byteorder.h"
#include "runtime/core/lmr_bytes.h"
#include "runtime/core/lmr_exception.h"
#include "runtime/core/lmr_library.h"
#include "runtime/core/lmr_number_text.h"
#include "runtime/core/lmr_str.h"
#include "runtime/core/lmr_utf8.h"

namespace {

// Serves three jobs: bounds-checked DataView access, UTF-8 decoding that replaces ill-formed
// input, and decoding of text that arrives in chunks. A DataView is a byte record pointing into
// the storage of a root buffer that it retains. The chunk decoder holds no state of its own: for
// each chunk the caller asks lmr_strdec_write for the text and lmr_strdec_next for the new state,
// both with the same old state, and finishes with lmr_strdec_end. Every chunk goes through
// lmr_strdec_step, which joins pending bytes to new ones where the encoding needs it and holds
// back an incomplete tail.
constexpr double kMaxIndex = 9007199254740991.0;  // 2^53 - 1

void throwRangeWithNumber(const char* before, double value, const char* after) {
  char text[LMR_F64_TEXT_BUF];
  size_t tl = lmr_f64_to_str(text, value);
  char msg[128];
  // The number is printed with an explicit length, so the text from lmr_f64_to_str need not end in
  // a NUL.
  int ml = snprintf(msg, sizeof msg, "%s%.*s%s", before, static_cast<int>(tl), text, after);
  lmr_throw_error_msg(LMR_ERROR_CLASS_RANGE, msg, static_cast<size_t>(ml));
}

int dvSize(int32_t type) {
  switch (type) {
    case LMR_DV_UINT8:
    case LMR_DV_INT8:
      return 1;
    case LMR_DV_UINT16:
    case LMR_DV_INT16:
      return 2;
    case LMR_DV_UINT32:
    case LMR_DV_INT32:
    case LMR_DV_FLOAT32:
      return 4;
    // Types not listed above, such as FLOAT64 and the 64-bit integers, take 8 bytes.
    default:
      return 8;
  }
}

// The view offset for an access of n bytes, or false after throwing.
bool dvOffset(lmr_bytes* view, double offset, int n, uint64_t* out) {
  double o = isnan(offset) ? 0.0 : trunc(offset);
  // The sum is formed in doubles, where it cannot wrap. In an 8-byte view a 4-byte access at
  // offset 4 passes (8 > 8 is false), while offset 5 throws.
  if (!(o >= 0 && o <= kMaxIndex) || o + n > static_cast<double>(view->length)) {
    lmr_throw_error_msg(LMR_ERROR_CLASS_RANGE, "Offset is outside the bounds of the DataView", 44);
    return false;
  }
  *out = static_cast<uint64_t>(o);
  return true;
}

using lmr_byteorder::load;
using lmr_byteorder::store;

// Length of the longest prefix that is well-formed UTF-8 and ends on a
// character boundary.
uint64_t validPrefix(const unsigned char* p, uint64_t n) {
  uint64_t i = 0;
  while (i < n) {
    // Skips ASCII eight bytes at a time: the mask picks the top bit of each byte, so the result
    // does not depend on byte order. memcpy permits the load at an unaligned address.
    while (i + 8 <= n) {
      uint64_t w;
      memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = p[i];
    if (c < 0x80) {
      i++;
      continue;
    }
    unsigned lower, upper;
    const int need = lmr_utf8::leadInfo(c, &lower, &upper);
    if (need < 0) return i;
    // A sequence cut off by the end of the input is not part of the prefix: for the two bytes E2
    // 82, need is 2 and 0 + 2 >= 2 returns 0. The check also keeps the reads below in bounds.
    if (i + need >= n) return i;
    // The first byte after the lead has its own range, which excludes overlong forms, surrogates
    // and values above U+10FFFF; later bytes only have to be continuations.
    if (p[i + 1] < lower || p[i + 1] > upper) return i;
    for (int k = 2; k <= need; k++) {
      if (!lmr_utf8::isContinuation(p[i + k])) return i;
    }
    i += need + 1;
  }
  return n;
}

// The pending bytes of a decoder state.
struct Pending {
  // Three bytes are the most any encoding leaves over: a four-byte UTF-8 character lacking its
  // last byte, or a UTF-16 high surrogate plus an odd byte.
  unsigned char bytes[3];
  unsigned count;
};

// Reverses pack: the lowest byte is the count and the next three are the pending bytes in order. A
// state of 0 means nothing is pending. The count is capped at 3 so that it never exceeds the
// array.
Pending unpack(double state) {
  Pending p{};
  uint32_t v = lmr_to_uint32(state);
  p.count = v & 0xFF;
  if (p.count > 3) p.count = 3;
  for (unsigned i = 0; i < 3; i++) p.bytes[i] = static_cast<unsigned char>(v >> (8 * (i + 1)));
  return p;
}

// Builds the state as count + 256 * b0 + 65536 * b1 + 2^24 * b2. Pending E2 82 gives 2 + 57856 +
// 8519680 = 8577538. With at most three bytes the value stays below 2^32, which a double holds
// exactly.
double pack(const unsigned char* bytes, unsigned count) {
  double v = count;
  double scale = 256;
  for (unsigned i = 0; i < count; i++, scale *= 256) v += scale * bytes[i];
  return v;
}

lmr_str* emptyText() { return lmr_str_new("", 0); }

}  // namespace

extern "C" {

lmr_bytes* lmr_dataview_new(lmr_bytes* buffer, int length_given, double byte_offset, double byte_length) {
  // Bounds and data pointer both refer to the root, so byte_offset counts from the start of the
  // root's storage even when the argument is itself a view.
  lmr_bytes* root = lmr_bytes_root(buffer);
  const double total = lmr_bytes_byte_len(root);
  double offset = isnan(byte_offset) ? 0.0 : trunc(byte_offset);
  // An offset equal to the total is allowed and gives a view of length 0 when no length is passed.
  if (!(offset >= 0 && offset <= kMaxIndex) || offset > total) {
    throwRangeWithNumber("Start offset ", offset, " is outside the bounds of the buffer");
    return nullptr;
  }
  double length;
  if (length_given) {
    length = isnan(byte_length) ? 0.0 : trunc(byte_length);
    if (!(length >= 0 && length <= kMaxIndex) || offset + length > total) {
      throwRangeWithNumber("Invalid DataView length ", length, "");
      return nullptr;
    }
  } else {
    length = total - offset;
  }
  lmr_bytes* v = static_cast<lmr_bytes*>(malloc(sizeof(lmr_bytes)));
  if (!v) lmr_arr_oom();
  // The view holds a reference to the root, which keeps the storage behind its data pointer alive.
  // It is taken only after the range checks, so the throwing paths have nothing to give back.
  lmr_bytes_retain_v(root);
  v->rc = 1;
  v->length = static_cast<uint64_t>(length);
  v->kind = LMR_BYTES_UINT8;
  v->data = static_cast<unsigned char*>(root->data) + static_cast<uint64_t>(offset);
  v->owner = root;
  return v;
}

double lmr_dataview_get(lmr_bytes* view, int32_t type, int little_endian, double byte_offset) {
  const int n = dvSize(type);
  uint64_t off;
  // The 0 returned after a throw looks like a stored zero; only the pending exception tells them
  // apart.
  if (!dvOffset(view, byte_offset, n, &off)) return 0;
  const uint64_t v = load(static_cast<const unsigned char*>(view->data) + off, n, little_endian != 0);
  return lmr_byteorder::numberOf(type, v);
}

void lmr_dataview_set(lmr_bytes* view, int32_t type, int little_endian, double byte_offset, double value) {
  const int n = dvSize(type);
  uint64_t off;
  if (!dvOffset(view, byte_offset, n, &off)) return;
  unsigned char* p = static_cast<unsigned char*>(view->data) + off;
  const bool little = little_endian != 0;
  // Relies on the 8- to 32-bit integer types being numbered consecutively. Signed and unsigned
  // share one path because their low bytes are the same: -1 written as INT8 stores FF.
  if (type >= LMR_DV_UINT8 && type <= LMR_DV_INT32) {
    store(p, n, little, lmr_to_uint32(value));
  } else if (type == LMR_DV_FLOAT32) {
    store(p, 4, little, lmr_byteorder::floatBits(value));
  } else if (type == LMR_DV_FLOAT64) {
    store(p, 8, little, lmr_byteorder::doubleBits(value));
  }
  // The 64-bit integer types would take a BigInt, which this call cannot
  // carry: the offset is checked and nothing is written.
}

// Copies well-formed input in one go; otherwise it keeps the valid prefix and decodes the rest
// byte by byte, writing U+FFFD for each broken sequence.
lmr_str* lmr_bytes_decode_utf8(const unsigned char* p, uint64_t count) {
  if (!p && count > 0) lmr_trap("lumac: native callback passed a NULL span with nonzero length\n");
  if (count > (UINT64_MAX - 1) / 3) lmr_arr_oom();
  const uint64_t valid = validPrefix(p, count);
  if (valid == count) return lmr_str_new(reinterpret_cast<const char*>(p), count);

  // Past the valid prefix an input byte produces at most three output bytes, the size of U+FFFD.
  // The overflow check above covers this sum.
  const uint64_t cap = valid + 3 * (count - valid) + 1;
  unsigned char* out = static_cast<unsigned char*>(malloc(cap));
  if (!out) lmr_arr_oom();
  memcpy(out, p, valid);
  uint64_t w = valid;
  // State of the open character: need is the number of bytes after its lead, seen how many have
  // arrived, cp the bits so far, and lower to upper the range allowed for the next byte. need == 0
  // means no character is open.
  unsigned need = 0, seen = 0;
  uint32_t cp = 0;
  unsigned lower = 0x80, upper = 0xBF;
  for (uint64_t i = valid; i < count;) {
    const unsigned char c = p[i];
    if (need == 0) {
      i++;
      const int more = lmr_utf8::leadInfo(c, &lower, &upper);
      if (more == 0) {
        out[w++] = c;
      } else if (more < 0) {
        w += lmr_utf8::encode(out + w, 0xFFFD);
      } else {
        need = static_cast<unsigned>(more);
        // Keeps the payload bits of the lead: the mask is 1F, 0F or 07 for one, two or three
        // further bytes. For E2 82 AC, cp goes 2, 0x82, 0x20AC.
        cp = c & (0x7Fu >> (more + 1));
      }
      continue;
    }
    // E2 82 41 gives one U+FFFD for the two broken bytes and then "A". The loop still advances,
    // because the retried byte meets need == 0, where it is always consumed.
    if (c < lower || c > upper) {
      // The byte is not consumed: it starts over after the replacement.
      need = seen = 0;
      cp = 0;
      lower = 0x80;
      upper = 0xBF;
      w += lmr_utf8::encode(out + w, 0xFFFD);
      continue;
    }
    i++;
    // The narrowed range applies only to the first byte after the lead, so the full continuation
    // range is restored here.
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (c & 0x3F);
    if (++seen == need) {
      w += lmr_utf8::encode(out + w, cp);
      need = seen = 0;
      cp = 0;
    }
  }
  // Input that ends inside a character gets a single U+FFFD for the whole unfinished part.
  if (need) w += lmr_utf8::encode(out + w, 0xFFFD);
  lmr_str* s = lmr_str_new(reinterpret_cast<const char*>(out), w);
  free(out);
  return s;
}

lmr_str* lmr_str_from_utf8_lossy(const unsigned char* bytes, uint64_t count) {
  return lmr_bytes_decode_utf8(bytes, count);
}

lmr_str* lmr_text_decode(lmr_bytes* buffer) {
  const unsigned char* p = static_cast<const unsigned char*>(buffer->data);
  uint64_t n = buffer->length;
  // Drops one UTF-8 byte order mark at the very start; a second one, or one further in, is decoded
  // as text.
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
    p += 3;
    n -= 3;
  }
  return lmr_bytes_decode_utf8(p, n);
}

// Returns the pending bytes followed by the chunk in a new block that the caller must free. The
// extra byte keeps the request above zero when both are empty, so null means failure.
unsigned char* lmr_strdec_combined(lmr_bytes* buffer, uint64_t* out_length, double state) {
  const Pending pend = unpack(state);
  const uint64_t n = buffer->length;
  if (n > UINT64_MAX - 4) lmr_arr_oom();
  unsigned char* block = static_cast<unsigned char*>(malloc(pend.count + n + 1));
  if (!block) lmr_arr_oom();
  memcpy(block, pend.bytes, pend.count);
  if (n) memcpy(block + pend.count, buffer->data, n);
  *out_length = pend.count + n;
  return block;
}

// Counts the bytes at the end that begin a UTF-8 character but do not complete it. It walks back
// over at most three continuation bytes to a lead and compares the bytes present with what the
// lead calls for: E2 82 returns 2, the complete E2 82 AC returns 0.
uint64_t lmr_strdec_tail(const unsigned char* p, uint64_t count) {
  if (count == 0) return 0;
  uint64_t back = 0;
  while (back < 3 && back < count && lmr_utf8::isContinuation(p[count - 1 - back])) back++;
  // No lead within reach means the continuation bytes belong to no character that could still be
  // completed, so nothing is held back.
  if (back == count || lmr_utf8::isContinuation(p[count - 1 - back])) return 0;
  const unsigned char lead = p[count - 1 - back];
  const uint64_t a = back + 1;
  if (lead >= 0xC0 && lead <= 0xDF) return a == 1 ? a : 0;
  if (lead >= 0xE0 && lead <= 0xEF) return a <= 2 ? a : 0;
  if (lead >= 0xF0 && lead <= 0xF7) return a <= 3 ? a : 0;
  return 0;
}

lmr_str* lmr_strdec_b64(lmr_bytes* buffer, int url, int text_wanted, double* out_state, double state) {
  uint64_t n;
  unsigned char* all = lmr_strdec_combined(buffer, &n, state);
  // Base64 turns three bytes into four characters, so only whole groups are encoded and no padding
  // appears between chunks. Two pending bytes plus a chunk of 5 make 7: six are encoded as 8
  // characters and one waits.
  const uint64_t keep = n % 3;
  *out_state = pack(all + n - keep, static_cast<unsigned>(keep));
  lmr_str* text = text_wanted ? lmr_bytes_encode_b64(all, n - keep, url) : nullptr;
  free(all);
  return text;
}

lmr_str* lmr_strdec_step(lmr_str* encoding, lmr_bytes* buffer, int text_wanted, double* out_state, double state) {
  // These encodings treat each byte by itself, so nothing is ever pending and the incoming state
  // is ignored.
  if (lmr_enc_is(encoding, "hex") || lmr_enc_is(encoding, "ascii") || lmr_enc_is(encoding, "latin1")) {
    *out_state = 0;
    return text_wanted ? lmr_bytes_to_str(buffer, encoding) : nullptr;
  }
  if (lmr_enc_is(encoding, "base64")) return lmr_strdec_b64(buffer, 0, text_wanted, out_state, state);
  if (lmr_enc_is(encoding, "base64url")) return lmr_strdec_b64(buffer, 1, text_wanted, out_state, state);

  if (lmr_enc_is(encoding, "utf16le")) {
    // An odd last byte waits for its partner, and a high surrogate at the end
    // of the complete units waits for its low half, also when an odd byte
    // follows it: a runtime string cannot carry half a pair from one chunk's
    // text to the next, so a pair is never split between two texts.
    uint64_t n;
    unsigned char* all = lmr_strdec_combined(buffer, &n, state);
    uint64_t keep = n % 2;
    uint64_t body = n - keep;
    // In little-endian order the second byte of a unit is its high byte, and D8 to DB marks a high
    // surrogate. For 3D D8 00, keep goes from 1 to 3 and body from 2 to 0, which just fits the
    // three pending bytes.
    if (body >= 2 && all[body - 1] >= 0xD8 && all[body - 1] <= 0xDB) {
      keep += 2;
      body -= 2;
    }
    *out_state = pack(all + body, static_cast<unsigned>(keep));
    lmr_str* text = text_wanted ? lmr_bytes_decode_utf16le(all, body) : nullptr;
    free(all);
    return text;
  }

  // Any encoding name not matched above is decoded as UTF-8.
  uint64_t n;
  unsigned char* all = lmr_strdec_combined(buffer, &n, state);
  const uint64_t keep = lmr_strdec_tail(all, n);
  *out_state = pack(all + n - keep, static_cast<unsigned>(keep));
  lmr_str* text = text_wanted ? lmr_bytes_decode_utf8(all, n - keep) : nullptr;
  free(all);
  return text;
}

lmr_str* lmr_strdec_write(lmr_str* encoding, lmr_bytes* buffer, double state) {
  double next;
  // The new state is dropped here; the caller has to get it from lmr_strdec_next with the same
  // chunk and the same old state.
  return lmr_strdec_step(encoding, buffer, 1, &next, state);
}

double lmr_strdec_next(lmr_str* encoding, lmr_bytes* buffer, double state) {
  double next = 0;
  // With text_wanted 0 the step returns null, so there is no string to release.
  lmr_strdec_step(encoding, buffer, 0, &next, state);
  return next;
}

lmr_str* lmr_strdec_end(lmr_str* encoding, double state) {
  if (lmr_enc_is(encoding, "hex") || lmr_enc_is(encoding, "ascii") || lmr_enc_is(encoding, "latin1"))
    return emptyText();
  const Pending pend = unpack(state);
  // The one or two bytes left from the last incomplete group are encoded now, since no further
  // chunk will fill it up.
  if (lmr_enc_is(encoding, "base64")) return lmr_bytes_encode_b64(pend.bytes, pend.count, 0);
  if (lmr_enc_is(encoding, "base64url")) return lmr_bytes_encode_b64(pend.bytes, pend.count, 1);
  if (lmr_enc_is(encoding, "utf16le")) {
    // A lone trailing byte is dropped; a high surrogate without its partner
    // decodes to U+FFFD.
    return lmr_bytes_decode_utf16le(pend.bytes, pend.count);
  }
  // Pending bytes here start a character that was never completed, so they come out as U+FFFD;
  // with none pending the text is empty.
  return lmr_bytes_decode_utf8(pend.bytes, pend.count);
}

}  // extern "C"
