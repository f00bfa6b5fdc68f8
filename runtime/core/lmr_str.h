// Script strings: reference-counted, well-formed UTF-8 storage, while every
// length and index script code sees counts UTF-16 code units. The string
// index (lmr_sidx_*) converts between the two with small per-string caches.
//
// Lone surrogates never exist: where an operation would produce half of a
// surrogate pair as a string, that half becomes U+FFFD. Numeric results
// (lmr_str_char_code_at) still report the surrogate code units.
//
// Compiled code reads `len` and `bytes` directly; the field order and widths
// are fixed. A NUL always follows the last byte.
#pragma once

#include "runtime/core/lmr_value.h"

#ifdef __cplusplus
extern "C" {
#endif

struct lmr_str {
  int64_t rc;     // -1: static, never counted or freed
  uint64_t len;   // UTF-8 bytes
  uint64_t cap;   // bytes the block can hold; cap >= len
  char bytes[];   // len bytes, then a NUL
};

// A static string record with room for up to 7 bytes and the NUL; same layout
// as lmr_str. Use LMR_STR(x) to get the lmr_str* of one.
typedef struct lmr_str_static {
  int64_t rc;
  uint64_t len;
  uint64_t cap;
  char bytes[8];
} lmr_str_static;

#define LMR_STR(static_record) ((lmr_str*)&(static_record))

// Static literals (count -1, capacity = length, in read-only data). Operations
// that produce an empty string return lmr_lit_empty, one ASCII character the
// matching lmr_ascii1 entry; releasing these does nothing.
extern const lmr_str_static lmr_lit_empty;
extern const lmr_str_static lmr_lit_true;
extern const lmr_str_static lmr_lit_false;
extern const lmr_str_static lmr_lit_fffd;
extern const lmr_str_static lmr_ascii1[128];  // entry n holds the byte n (entry 0: one NUL)

static inline lmr_str* lmr_ascii1_str(unsigned char c) { return LMR_STR(lmr_ascii1[c & 0x7F]); }

// One parked block (null, or a dead string block of capacity >= 512).
extern lmr_str* lmr_str_spare;

enum { LMR_STR_HEADER = 24, LMR_STR_SPARE_MIN = 512 };

lmr_str* lmr_str_new(const char* bytes, uint64_t length);  // never takes the spare
lmr_str* lmr_str_alloc_raw(uint64_t length, uint64_t capacity);  // caller writes bytes + NUL
lmr_str* lmr_str_regrow(lmr_str* s, uint64_t capacity);
void lmr_str_release(lmr_str* s);
void* lmr_str_retain_v(void* s);
void lmr_str_release_v(void* s);
// left + right. When left is not right, left's count is exactly 1 and left has
// room, the bytes are appended in place and left itself is returned with its
// count raised to 2: the caller's old reference and the result are then the
// same object, and the caller must release exactly one of them (the usual
// `s = s + t` releases the old s). Because a count of 1 is taken to mean "the
// caller owns the only reference", a caller must never pass as left a string
// it merely borrows from a field, container or cell that holds its only
// reference: that holder would see the appended text. Retain such a string
// first (count 2 forces a copy). Likewise, code that kept left's bytes as a
// NUL-terminated text, or its length, across the call sees them grow.
lmr_str* lmr_str_concat(lmr_str* left, lmr_str* right);
bool lmr_str_eq(lmr_str* a, lmr_str* b);
int lmr_str_cmp(lmr_str* a, lmr_str* b);      // byte order
int lmr_str_cmp_u16(lmr_str* a, lmr_str* b);  // UTF-16 code-unit order: -1, 0, 1
double lmr_str_utf16_len(lmr_str* s);
lmr_str* lmr_str_char_at(lmr_str* s, double index);
double lmr_str_char_code_at(lmr_str* s, double index);
lmr_str* lmr_str_cp_at(lmr_str* s, double index);
bool lmr_str_is_well_formed(lmr_str* s);
lmr_str* lmr_str_to_well_formed(lmr_str* s);
lmr_str* lmr_bool_to_lmrstr(bool value);
// The shared out-of-memory trap ("lumac: out of memory\n").
LMR_NORETURN void lmr_arr_oom(void);

// ---- String index ----

typedef struct lmr_sidx_point {
  uint64_t u16;  // UTF-16 index
  uint64_t off;  // byte offset (a character start)
} lmr_sidx_point;

typedef struct lmr_sidx_entry {
  lmr_str* s;              // null: free
  int64_t u16_len;         // -1 while unknown
  uint64_t cursor_index;
  uint64_t cursor_offset;
  lmr_sidx_point* points;
  uint64_t npoints;
  uint64_t cap_points;     // 0, then 16, doubling
  uint64_t units_counted;
  uint64_t bytes_counted;  // always at a character start
  uint8_t points_disabled;
  uint8_t points_complete;
} lmr_sidx_entry;

enum {
  LMR_SIDX_TABLE = 4,
  LMR_SIDX_SPARSE_MIN = 65536,  // strings at least this long use the sparse table and checkpoints
  LMR_SIDX_CHUNK = 4096,
  LMR_SIDX_POINTS_INITIAL = 16
};

extern lmr_sidx_entry lmr_sidx_cursor_tab[LMR_SIDX_TABLE];
extern lmr_sidx_entry lmr_sidx_sparse_tab[LMR_SIDX_TABLE];
extern uint32_t lmr_sidx_cursor_clock;
extern uint32_t lmr_sidx_sparse_clock;
extern uint8_t lmr_sidx_cleanup_registered;

lmr_sidx_entry* lmr_sidx(lmr_str* s);
void lmr_sidx_purge(lmr_str* s);
void lmr_sidx_extend_one(lmr_str* s, lmr_sidx_entry* e);
void lmr_sidx_prepare_points(lmr_str* s, lmr_sidx_entry* e);
void lmr_sidx_finish(lmr_str* s, lmr_sidx_entry* e);
// Byte offset of a UTF-16 index; *inside_pair is 1 when the index addresses
// the second unit of a four-byte character. An index at or beyond the UTF-16
// length yields the byte length.
uint64_t lmr_u16_to_byte_c(lmr_str* s, lmr_sidx_entry* e, uint64_t index, uint8_t* inside_pair);
// UTF-16 index of a byte offset at a character start.
uint64_t lmr_byte_to_u16_c(lmr_str* s, lmr_sidx_entry* e, uint64_t offset);
void lmr_sidx_reset_all(void);

#ifdef __cplusplus
}  // extern "C"

// Static string literal of any length for compiled code:
//   static const lmr_str_lit<6> k = LMR_STR_LIT("hello");
template <unsigned long N>
struct lmr_str_lit {
  int64_t rc;
  uint64_t len;
  uint64_t cap;
  char bytes[N];
};
#define LMR_STR_LIT(text) {-1, sizeof(text) - 1, sizeof(text) - 1, text}
#endif
