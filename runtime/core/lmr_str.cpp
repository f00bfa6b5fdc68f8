// Script strings: allocation with one parked spare block, concatenation,
// equality, the two orderings and the character accessors.
#include "runtime/core/lmr_str.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "runtime/core/lmr_library.h"
#include "runtime/core/lmr_utf8.h"

// Keeps script text as reference-counted blocks: a header with count, length and capacity, then
// UTF-8 bytes. A count of -1 marks static literals, which retain and release leave alone. Release
// parks larger dead blocks in one shared spare slot, which lmr_str_alloc_raw and lmr_str_concat
// try before malloc. The character accessors take UTF-16 indexes, read known ASCII strings
// directly and go through the lmr_sidx entries otherwise, so code that frees, moves or extends a
// block must also bring those entries up to date.
#define LMR_STATIC_STR(text) {-1, sizeof(text) - 1, sizeof(text) - 1, text}

extern "C" {

const lmr_str_static lmr_lit_empty = LMR_STATIC_STR("");
const lmr_str_static lmr_lit_true = LMR_STATIC_STR("true");
const lmr_str_static lmr_lit_false = LMR_STATIC_STR("false");
const lmr_str_static lmr_lit_fffd = LMR_STATIC_STR("\xEF\xBF\xBD");

#define LMR_A1(n) {-1, 1, 1, {static_cast<char>(n)}}
#define LMR_A4(n) LMR_A1(n), LMR_A1((n) + 1), LMR_A1((n) + 2), LMR_A1((n) + 3)
#define LMR_A16(n) LMR_A4(n), LMR_A4((n) + 4), LMR_A4((n) + 8), LMR_A4((n) + 12)
#define LMR_A64(n) LMR_A16(n), LMR_A16((n) + 16), LMR_A16((n) + 32), LMR_A16((n) + 48)
// Entry n is the one-character string of code n; the two halves fill 0 to 63 and 64 to 127.
const lmr_str_static lmr_ascii1[128] = {LMR_A64(0), LMR_A64(64)};

}  // extern "C"

namespace {

constexpr uint64_t kBlockExtra = LMR_STR_HEADER + 1;  // header words and the NUL

inline bool isStatic(const lmr_str* s) { return s->rc == -1; }

// Sets only cap, which leaves out the header and the NUL; the caller must fill in rc and len.
lmr_str* freshBlock(uint64_t capacity) {
  if (capacity > SIZE_MAX - kBlockExtra) lmr_arr_oom();
  lmr_str* s = static_cast<lmr_str*>(malloc(capacity + kBlockExtra));
  if (!s) lmr_arr_oom();
  s->cap = capacity;
  return s;
}

// The spare is taken only when it fits and would not be wasted on a string
// less than a quarter of its size.
lmr_str* takeSpare(uint64_t needed) {
  lmr_str* sp = lmr_str_spare;
  // A spare with cap 4096 serves requests from 1024 to 4096; one for 1000 goes to malloc.
  if (sp && sp->cap >= needed && needed >= sp->cap / 4) {
    lmr_str_spare = nullptr;
    return sp;
  }
  return nullptr;
}

using lmr_utf8::charSize;
using lmr_utf8::decode;

inline uint32_t firstUnit(uint32_t cp) { return cp < 0x10000 ? cp : 0xD800 + ((cp - 0x10000) >> 10); }

// Truncated index, NaN as 0; false when outside [0, byte length).
bool indexInRange(lmr_str* s, double index, uint64_t* out) {
  double t = isnan(index) ? 0.0 : trunc(index);
  // The byte length is never below the UTF-16 length, so this is only a cheap first test. In a
  // lone two-byte character index 1 passes it, and the callers' check of off against s->len
  // rejects it.
  if (t < 0 || t >= static_cast<double>(s->len)) return false;
  *out = static_cast<uint64_t>(t);
  return true;
}

// Does no counting: a string whose length is not known yet gives false and takes the slower path,
// which needs the entry handed out here.
bool knownAscii(lmr_str* s, lmr_sidx_entry** entry) {
  lmr_sidx_entry* e = lmr_sidx(s);
  *entry = e;
  return e->u16_len >= 0 && static_cast<uint64_t>(e->u16_len) == s->len;
}

}  // namespace

extern "C" {

lmr_str* lmr_str_spare;

lmr_str* lmr_str_new(const char* bytes, uint64_t length) {
  lmr_str* s = freshBlock(length);
  s->rc = 1;
  s->len = length;
  if (length) memcpy(s->bytes, bytes, length);
  s->bytes[length] = 0;
  return s;
}

// The bytes and the NUL are left for the caller to write. A reused spare may have more capacity
// than requested.
lmr_str* lmr_str_alloc_raw(uint64_t length, uint64_t capacity) {
  lmr_str* s = takeSpare(capacity);
  if (!s) s = freshBlock(capacity);
  s->rc = 1;
  s->len = length;
  return s;
}

lmr_str* lmr_str_regrow(lmr_str* s, uint64_t capacity) {
  // The purge comes first because realloc may move the block, and the index finds entries by the
  // old address.
  lmr_sidx_purge(s);
  if (capacity > SIZE_MAX - kBlockExtra) lmr_arr_oom();
  lmr_str* n = static_cast<lmr_str*>(realloc(s, capacity + kBlockExtra));
  if (!n) lmr_arr_oom();
  n->cap = capacity;
  return n;
}

void lmr_str_release(lmr_str* s) {
  if (!s || isStatic(s)) return;
  if (--s->rc > 0) return;
  // Without this purge a later string placed at the same address would inherit the counts of this
  // one.
  lmr_sidx_purge(s);
  if (s->cap >= LMR_STR_SPARE_MIN) {
    lmr_str* old = lmr_str_spare;
    lmr_str_spare = s;
    free(old);
  } else {
    free(s);
  }
}

void* lmr_str_retain_v(void* s) {
  lmr_str* x = static_cast<lmr_str*>(s);
  if (!isStatic(x)) x->rc++;
  return x;
}

void lmr_str_release_v(void* s) { lmr_str_release(static_cast<lmr_str*>(s)); }

lmr_str* lmr_str_concat(lmr_str* left, lmr_str* right) {
  const uint64_t L = left->len, R = right->len;
  if (R > UINT64_MAX - L) lmr_arr_oom();
  const uint64_t T = L + R;
  if (T > UINT64_MAX - kBlockExtra) lmr_arr_oom();

  // In-place append: only a uniquely owned left with room. The result is left
  // itself with its count raised to 2, so the caller holds two references to
  // one object and drops one of them; left must really be the caller's own
  // (see the header). The index entries keep their counted prefix, which the
  // append did not change, and forget only the length.
  if (left != right && left->rc == 1 && left->cap >= T) {
    memcpy(left->bytes + L, right->bytes, R);
    left->len = T;
    left->bytes[T] = 0;
    for (lmr_sidx_entry* tab : {lmr_sidx_cursor_tab, lmr_sidx_sparse_tab}) {
      for (int i = 0; i < LMR_SIDX_TABLE; i++) {
        lmr_sidx_entry& e = tab[i];
        if (e.s != left) continue;
        // A stale length would be returned as the current one: 5 units known before appending 3
        // ASCII bytes would still read as 5, not 8.
        e.u16_len = -1;
        if (e.bytes_counted > L) e.bytes_counted = L;
      }
    }
    left->rc = 2;
    return left;
  }

  uint64_t C;
  if (left->rc == 1) {
    const uint64_t cap = left->cap;
    // Growing by half keeps repeated appends from copying each time: cap 100 becomes 166. Where
    // that sum would overflow it saturates, and the check below falls back to exactly T.
    uint64_t grown = (cap > (UINT64_MAX - 16) / 3 * 2) ? UINT64_MAX : cap + cap / 2 + 16;
    C = grown > T ? grown : T;
  } else {
    // A shared or static left gets room to grow only from 512 bytes on: T = 600 gives 900, T = 100
    // stays 100.
    C = (T >= 512 && T <= UINT64_MAX - T / 2) ? T + T / 2 : T;
  }
  if (C > SIZE_MAX - kBlockExtra) C = T;
  lmr_str* s = takeSpare(T);
  if (!s) s = freshBlock(C);
  s->rc = 1;
  s->len = T;
  memcpy(s->bytes, left->bytes, L);
  memcpy(s->bytes + L, right->bytes, R);
  s->bytes[T] = 0;
  return s;
}

bool lmr_str_eq(lmr_str* a, lmr_str* b) {
  if (a == b) return true;
  return a->len == b->len && memcmp(a->bytes, b->bytes, a->len) == 0;
}

// Bytewise order of UTF-8 equals code point order, and a prefix sorts first. Only the sign of the
// result has meaning.
int lmr_str_cmp(lmr_str* a, lmr_str* b) {
  const uint64_t n = a->len < b->len ? a->len : b->len;
  int r = n ? memcmp(a->bytes, b->bytes, n) : 0;
  if (r != 0) return r;
  if (a->len == b->len) return 0;
  return a->len < b->len ? -1 : 1;
}

// Differs from lmr_str_cmp where a surrogate pair meets U+E000 to U+FFFF: U+1F600 starts with unit
// D83D and sorts before U+FF5E here, but after it by bytes.
int lmr_str_cmp_u16(lmr_str* a, lmr_str* b) {
  const unsigned char* pa = reinterpret_cast<const unsigned char*>(a->bytes);
  const unsigned char* pb = reinterpret_cast<const unsigned char*>(b->bytes);
  uint64_t ia = 0, ib = 0;
  while (ia < a->len && ib < b->len) {
    int sa, sb;
    uint32_t ca = decode(pa + ia, &sa), cb = decode(pb + ib, &sb);
    uint32_t ua = firstUnit(ca), ub = firstUnit(cb);
    if (ua != ub) return ua < ub ? -1 : 1;
    // The high surrogates are equal here, so comparing code points decides by the low ones.
    if (sa == 4 && sb == 4 && ca != cb) return ca < cb ? -1 : 1;
    ia += sa;
    ib += sb;
  }
  if (ia >= a->len) return ib < b->len ? -1 : 0;
  return 1;
}

lmr_str* lmr_str_char_at(lmr_str* s, double index) {
  uint64_t i;
  if (!indexInRange(s, index, &i)) return LMR_STR(lmr_lit_empty);
  lmr_sidx_entry* e;
  if (knownAscii(s, &e)) return lmr_ascii1_str(static_cast<unsigned char>(s->bytes[i]));
  uint8_t inside = 0;
  uint64_t off = lmr_u16_to_byte_c(s, e, i, &inside);
  if (off >= s->len) return LMR_STR(lmr_lit_empty);
  unsigned char c = static_cast<unsigned char>(s->bytes[off]);
  int n = charSize(c);
  if (n == 1) return lmr_ascii1_str(c);
  // Either half of a surrogate pair has no UTF-8 form of its own, so both indexes give U+FFFD.
  if (n == 4) return lmr_str_new("\xEF\xBF\xBD", 3);
  return lmr_str_new(s->bytes + off, static_cast<uint64_t>(n));
}

double lmr_str_char_code_at(lmr_str* s, double index) {
  uint64_t i;
  if (!indexInRange(s, index, &i)) return NAN;
  lmr_sidx_entry* e;
  if (knownAscii(s, &e)) return static_cast<unsigned char>(s->bytes[i]);
  uint8_t inside = 0;
  uint64_t off = lmr_u16_to_byte_c(s, e, i, &inside);
  if (off >= s->len) return NAN;
  int n;
  uint32_t cp = decode(reinterpret_cast<const unsigned char*>(s->bytes) + off, &n);
  if (cp < 0x10000) return cp;
  // Subtracting 0x10000 would not change the low ten bits: U+1F600 gives DE00 here and D83D below.
  if (inside) return 0xDC00 | (cp & 0x3FF);
  return 0xD800 + ((cp - 0x10000) >> 10);
}

lmr_str* lmr_str_cp_at(lmr_str* s, double index) {
  uint64_t i;
  if (!indexInRange(s, index, &i)) return LMR_STR(lmr_lit_empty);
  lmr_sidx_entry* e;
  if (knownAscii(s, &e)) return lmr_ascii1_str(static_cast<unsigned char>(s->bytes[i]));
  uint8_t inside = 0;
  uint64_t off = lmr_u16_to_byte_c(s, e, i, &inside);
  if (off >= s->len) return LMR_STR(lmr_lit_empty);
  unsigned char c = static_cast<unsigned char>(s->bytes[off]);
  int n = charSize(c);
  if (n == 1) return lmr_ascii1_str(c);
  // An index on the second half of a pair also gives the whole character, since off is its lead
  // byte.
  return lmr_str_new(s->bytes + off, static_cast<uint64_t>(n));
}

bool lmr_str_is_well_formed(lmr_str*) { return true; }

lmr_str* lmr_str_to_well_formed(lmr_str* s) { return static_cast<lmr_str*>(lmr_str_retain_v(s)); }

lmr_str* lmr_bool_to_lmrstr(bool value) { return value ? LMR_STR(lmr_lit_true) : LMR_STR(lmr_lit_false); }

// Callers go on to use the pointer or size they just tested, so this must not return.
void lmr_arr_oom(void) { lmr_trap("lumac: out of memory\n"); }

}  // extern "C"
