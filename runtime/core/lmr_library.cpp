// Library interface: entry prologue/epilogue, host callbacks, the out-arena,
// host value conversions, the reset registry and fatal traps.
#include "runtime/core/lmr_library.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/core/lmr_bytes.h"
#include "runtime/core/lmr_cycle.h"
#include "runtime/core/lmr_exception.h"
#include "runtime/core/lmr_number_text.h"
#include "runtime/core/lmr_str.h"
#include "runtime/system/lmr_process.h"

namespace {

// Carries calls, values and fatal errors between a host and the compiled program, using
// process-wide state without locks. An entry first records its name, refuses to run inside a host
// callback or after a trap, and may empty the arena; host values are then converted, and a pending
// exception is turned into a trap before results go out. Results are raw pointers into runtime
// objects, so the arena holds a reference to each object until a later arena reset. Every trap
// ends in one routine that builds a record in a static buffer, calls the sink and aborts.
unsigned char g_record[LMR_TRAP_RECORD_MAX];
char g_fmt[LMR_TRAP_FMT_MAX];
char g_check[LMR_CHECK_EXC_MAX];

// The first matching row in table order decides the code, and a message with no known prefix gets
// LM4019. Only the start is compared, so "lumac: out of memory\n" matches its row despite the
// trailing newline.
const char* classify(const char* m, size_t len) {
  if (len == 0) return "LM4019";
  for (const lmr_library_trap_kind& k : lmr_library_trap_kinds) {
    size_t p = strlen(k.prefix);
    if (len >= p && memcmp(m, k.prefix, p) == 0) return k.code;
  }
  return "LM4019";
}

[[noreturn]] void deliver(const char* message, size_t length, unsigned long long site) {
  // The flag is set before the sink runs, so lmr_library_entry called from the sink with no
  // callback open aborts.
  lmr_library_poisoned = 1;
  if (length > 0 && static_cast<unsigned char>(message[0]) == 0x01) {
    // Already a finished trap record (a thrown text that is one).
    if (lmr_library_sink) {
      lmr_library_sink(lmr_library_sink_ctx, reinterpret_cast<const unsigned char*>(message), length, site);
    }
    abort();
  }
  // The code comes from the original text, before an overlay can replace the message and with it
  // the prefix.
  const char* code = classify(message, length);
  const char* extra = nullptr;
  for (uint64_t i = 0; i < lmr_library_trap_overlays_len; i++) {
    const lmr_library_trap_overlay& o = lmr_library_trap_overlays[i];
    if (strcmp(o.code, code) == 0) {
      if (o.message) {
        message = o.message;
        length = strlen(o.message);
      }
      extra = o.extra;
      break;
    }
  }
  const char* entry = lmr_library_entry_symbol ? lmr_library_entry_symbol : "";
  const size_t codeLen = strlen(code);
  size_t entryLen = strlen(entry);
  // A huge entry name is cut so the fixed fields still fit the record; the
  // code and the separators always do.
  const size_t maxEntry = (LMR_TRAP_RECORD_MAX - 1) - (2 + codeLen);
  if (entryLen > maxEntry) entryLen = maxEntry;
  size_t fixed = 2 + codeLen + entryLen;
  size_t extraLen = extra ? strlen(extra) : 0;
  // The extra field is kept whole or dropped, while the message is cut to whatever remains. With a
  // 4-byte entry name and no extra, fixed is 2 + 6 + 4 = 12 and the message gets up to 2035 bytes.
  if (extra && fixed + 1 + extraLen <= LMR_TRAP_RECORD_MAX - 1) {
    fixed += 1 + extraLen;
  } else {
    extra = nullptr;
  }
  const size_t room = (LMR_TRAP_RECORD_MAX - 1) - fixed;
  const size_t n = length < room ? length : room;

  unsigned char* r = g_record;
  size_t at = 0;
  r[at++] = 0x01;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(message[i]);
    // These two bytes frame the record, so inside the message they become spaces; otherwise a
    // reader would see a field end too early.
    r[at++] = (c == 0x01 || c == 0x1F) ? 0x20 : c;
  }
  r[at++] = 0x1F;
  memcpy(r + at, code, codeLen);
  at += codeLen;
  r[at++] = 0x1F;
  memcpy(r + at, entry, entryLen);
  at += entryLen;
  if (extra) {
    r[at++] = 0x1F;
    memcpy(r + at, extra, extraLen);
    at += extraLen;
  }
  if (lmr_library_sink) lmr_library_sink(lmr_library_sink_ctx, r, at, site);
  abort();
}

// Takes over the caller's reference. Capacity goes 16, 32, 64 and so on, and the array is grown
// before the row is written, so a failed growth traps with the arena still consistent.
void arenaPush(void* object, uint8_t isStr) {
  if (lmr_library_arena_n == lmr_library_arena_cap) {
    uint64_t cap = lmr_library_arena_cap == 0 ? 16 : lmr_library_arena_cap * 2;
    // Without this test the byte count passed to realloc could wrap and yield a block smaller than
    // cap rows.
    if (cap > SIZE_MAX / sizeof(lmr_library_arena_row)) lmr_trap("lumac: out of memory\n");
    auto* rows = static_cast<lmr_library_arena_row*>(realloc(lmr_library_arena, cap * sizeof(lmr_library_arena_row)));
    if (!rows) lmr_trap("lumac: out of memory\n");
    lmr_library_arena = rows;
    lmr_library_arena_cap = cap;
  }
  lmr_library_arena[lmr_library_arena_n++] = {object, isStr};
}

void checkSlot(uint64_t slot) {
  if (slot >= LMR_LIBRARY_CB_SLOTS) {
    lmr_trap_fmt("lumac: library callback slot %llu is out of range\n", static_cast<unsigned long long>(slot));
  }
}

// Copies at most `max` bytes of s after `at`; returns the new position.
size_t appendBytes(char* buf, size_t at, const char* bytes, size_t len, size_t max) {
  size_t n = len < max ? len : max;
  memcpy(buf + at, bytes, n);
  return at + n;
}

// Bounds of the byte after a lead byte (the rest are 0x80..0xBF), or false
// when the byte cannot start a character.
bool leadBounds(unsigned char c, int* need, unsigned char* lo, unsigned char* hi) {
  *lo = 0x80;
  *hi = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only begin overlong two-byte forms.
  if (c >= 0xC2 && c <= 0xDF) {
    *need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    *need = 2;
    // A lower second byte after 0xE0 would encode a value that fits in two bytes; the 0xF0 bound
    // below does the same for three bytes.
    if (c == 0xE0) *lo = 0xA0;
    if (c == 0xED) *hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    *need = 3;
    if (c == 0xF0) *lo = 0x90;
    // Keeps the result at or below U+10FFFF.
    if (c == 0xF4) *hi = 0x8F;
  } else {
    return false;
  }
  return true;
}

// Bytes of the well-formed characters at the start of p.
uint64_t validUtf8Prefix(const unsigned char* p, uint64_t n) {
  uint64_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      i++;
      continue;
    }
    int need;
    unsigned char lo, hi;
    // A character needs need + 1 bytes, so one cut off by the end counts as ill-formed. For E2 82
    // at the end, need is 2 and n - i is 2, and the walk stops before E2 without reading past the
    // buffer.
    if (!leadBounds(p[i], &need, &lo, &hi) || n - i <= static_cast<uint64_t>(need)) return i;
    for (int k = 1; k <= need; k++) {
      if (p[i + k] < lo || p[i + k] > hi) return i;
      // The narrowed bounds hold for the second byte only; later ones use the full continuation
      // range.
      lo = 0x80;
      hi = 0xBF;
    }
    i += static_cast<uint64_t>(need) + 1;
  }
  return n;
}

// Length of the maximal ill-formed subsequence at p (at least 1 byte).
uint64_t illFormedLength(const unsigned char* p, uint64_t n) {
  // Counts the lead byte plus the continuation bytes that still fit it. E2 82 41 gives 2, so the
  // 41 is kept as a character, while ED A0 80 gives 1 because A0 exceeds the bound after ED.
  int need;
  unsigned char lo, hi;
  if (!leadBounds(p[0], &need, &lo, &hi)) return 1;
  uint64_t k = 1;
  while (k < n && k <= static_cast<uint64_t>(need) && p[k] >= lo && p[k] <= hi) {
    lo = 0x80;
    hi = 0xBF;
    k++;
  }
  return k;
}

}  // namespace

extern "C" {

lmr_trap_sink lmr_library_sink;
void* lmr_library_sink_ctx;
lmr_host_fn lmr_library_cb_fns[LMR_LIBRARY_CB_SLOTS];
void* lmr_library_cb_ctxs[LMR_LIBRARY_CB_SLOTS];
uint64_t lmr_library_callback_depth;
const char* lmr_library_entry_symbol;
// Set by deliver and not cleared by lmr_library_reset, so a reset does not revive the runtime.
uint8_t lmr_library_poisoned;
lmr_library_arena_row* lmr_library_arena;
uint64_t lmr_library_arena_n;
uint64_t lmr_library_arena_cap;
lmr_reset_fn lmr_library_resets[LMR_LIBRARY_RESET_SLOTS];
uint64_t lmr_library_nresets;
const lmr_library_trap_overlay* lmr_library_trap_overlays;
uint64_t lmr_library_trap_overlays_len;
// The codes depend on the literal text of the trap messages, so rewording a message's start can
// change the code the host receives.
const lmr_library_trap_kind lmr_library_trap_kinds[8] = {
    {"Uncaught ", "LM4013"},
    {"lumac: RangeError: ", "LM4014"},
    {"lumac: TypeError: ", "LM4015"},
    {"lumac: SyntaxError: ", "LM4016"},
    {"lumac: out of memory", "LM4017"},
    {"lumac: internal error: ", "LM4018"},
    {"lumac: library callback ", "LM4025"},
    {"lumac: library entry ", "LM4026"},
};

void lmr_library_set_sink(lmr_trap_sink sink, void* context) {
  lmr_library_sink = sink;
  lmr_library_sink_ctx = context;
}

void lmr_library_cb_set(uint64_t slot, lmr_host_fn fn, void* context) {
  checkSlot(slot);
  lmr_library_cb_fns[slot] = fn;
  lmr_library_cb_ctxs[slot] = context;
}

lmr_host_fn lmr_library_cb_require(uint64_t slot, const char* message) {
  checkSlot(slot);
  lmr_host_fn fn = lmr_library_cb_fns[slot];
  if (!fn) lmr_trap(message);
  return fn;
}

void* lmr_library_cb_ctx(uint64_t slot) {
  checkSlot(slot);
  return lmr_library_cb_ctxs[slot];
}

void lmr_library_callback_begin(void) { lmr_library_callback_depth++; }

void lmr_library_callback_end(void) {
  // The count is unsigned; going below zero would wrap to a huge depth and make each later entry
  // look like a reentry.
  if (lmr_library_callback_depth > 0) lmr_library_callback_depth--;
}

void lmr_library_callback_entry_guard(const char* entry_name) {
  if (lmr_library_callback_depth > 0) lmr_library_callback_reentry(entry_name);
}

void lmr_library_callback_reentry(const char* entry_name) {
  lmr_library_entry_symbol = entry_name;
  // With the depth at zero, an entry made from the sink reaches the poisoned test and aborts
  // instead of coming back here.
  lmr_library_callback_depth = 0;
  lmr_trap_fmt("lumac: library entry '%s' invoked from a host callback\n", entry_name);
}

// Keeps the name pointer without copying it, so the text must outlive the call. The name is stored
// first so that a trap raised later carries it, and the reentry test precedes the arena reset so a
// refused nested call leaves the outer call's objects alone.
void lmr_library_entry(int release_flag, const char* entry_name) {
  lmr_library_entry_symbol = entry_name;
  if (lmr_library_callback_depth > 0) lmr_library_callback_reentry(entry_name);
  if (lmr_library_poisoned) abort();
  if (release_flag) lmr_library_arena_reset();
}

void lmr_library_check_exc(void) {
  lmr_exc_cell* cell = lmr_exc_current_cell();
  const uint32_t kind = cell->kind;
  if (kind == LMR_EXC_NONE) return;

  // A thrown text that already is a trap record passes through unchanged.
  lmr_str* text = nullptr;
  if (kind == LMR_EXC_STRING) {
    text = static_cast<lmr_str*>(cell->ref);
  } else if (kind == LMR_EXC_OBJECT && cell->ref && lmr_error_is(cell->ref)) {
    text = static_cast<lmr_error*>(cell->ref)->message;
  }
  if (text && text->len > 0 && static_cast<unsigned char>(text->bytes[0]) == 0x01) {
    size_t n = text->len < size_t(LMR_CHECK_EXC_MAX) ? text->len : size_t(LMR_CHECK_EXC_MAX);
    // The cell owns the text, so it is copied to static storage before the reset; at most 1024
    // bytes are kept.
    memcpy(g_check, text->bytes, n);
    lmr_exc_reset();
    lmr_trap_len(g_check, n);
  }

  // "Uncaught " + text + "\n" + NUL fits the buffer with 1013 text bytes.
  const size_t maxText = LMR_CHECK_EXC_MAX - 11;
  size_t at = appendBytes(g_check, 0, "Uncaught ", 9, 9);
  switch (kind) {
    case LMR_EXC_NUMBER: {
      char num[LMR_F64_TEXT_BUF];
      size_t n = lmr_f64_to_str(num, cell->num);
      at = appendBytes(g_check, at, num, n, maxText);
      break;
    }
    case LMR_EXC_BOOL:
      at = cell->boolean ? appendBytes(g_check, at, "true", 4, maxText) : appendBytes(g_check, at, "false", 5, maxText);
      break;
    case LMR_EXC_STRING:
      if (text) at = appendBytes(g_check, at, text->bytes, text->len, maxText);
      break;
    case LMR_EXC_OBJECT:
      if (cell->ref && lmr_error_is(cell->ref)) {
        lmr_str* s = lmr_error_to_string(static_cast<lmr_error*>(cell->ref));
        at = appendBytes(g_check, at, s->bytes, s->len, maxText);
        // The string made for an Error belongs to this function and is released once its bytes are
        // copied.
        lmr_str_release(s);
      } else {
        at = appendBytes(g_check, at, "[object]", 8, maxText);
      }
      break;
    case LMR_EXC_REF: at = appendBytes(g_check, at, "[object]", 8, maxText); break;
    case LMR_EXC_EMPTY: at = appendBytes(g_check, at, "(no exception)", 14, maxText); break;
    default: break;
  }
  g_check[at++] = '\n';
  // lmr_trap measures its message with strlen, so the terminator is required.
  g_check[at] = 0;
  lmr_exc_reset();
  lmr_trap(g_check);
}

lmr_str* lmr_library_str_in(const unsigned char* bytes, uint64_t length) {
  if (length == 0) return LMR_STR(lmr_lit_empty);
  // Strings hold well-formed UTF-8 only (the index walks rely on it), and
  // host bytes are not trusted to be: each maximal ill-formed subsequence
  // becomes U+FFFD, as a UTF-8 decoder with replacement does.
  const uint64_t valid = validUtf8Prefix(bytes, length);
  if (valid == length) return lmr_str_new(reinterpret_cast<const char*>(bytes), length);
  if (length > (UINT64_MAX - 25) / 3) lmr_trap("lumac: out of memory\n");
  // In the worst case each input byte is ill-formed and grows to three bytes. For 41 FF 42 nine
  // bytes are reserved and five used: 41, EF BF BD, 42; len is set at the end.
  lmr_str* s = lmr_str_alloc_raw(0, length * 3);
  uint64_t at = 0, i = 0;
  while (i < length) {
    uint64_t end = i + validUtf8Prefix(bytes + i, length - i);
    memcpy(s->bytes + at, bytes + i, end - i);
    at += end - i;
    // Leaves before illFormedLength would read a lead byte past the input.
    if (end == length) break;
    memcpy(s->bytes + at, "\xEF\xBF\xBD", 3);
    at += 3;
    i = end + illFormedLength(bytes + end, length - end);
  }
  s->len = at;
  s->bytes[at] = 0;
  return s;
}

lmr_bytes* lmr_library_bytes_in(const unsigned char* bytes, uint64_t length, const char* trap_message) {
  lmr_bytes* b = lmr_bytes_new(0, static_cast<double>(length));
  if (!b || lmr_exc_pending()) {
    // The trap reports the caller's message, so the exception raised by the failed allocation is
    // dropped first.
    lmr_exc_clear();
    lmr_trap(trap_message);
  }
  if (bytes && length) memcpy(b->data, bytes, length);
  return b;
}

double lmr_library_i64_in(int64_t value, const char* trap_message) {
  // Up to 2^53 - 1 = 9007199254740991 in magnitude, each integer has its own exact double; larger
  // values trap instead of being rounded.
  const int64_t kMax = (int64_t(1) << 53) - 1;
  if (value < -kMax || value > kMax) lmr_trap(trap_message);
  return static_cast<double>(value);
}

double lmr_library_u64_in(uint64_t value, const char* trap_message) {
  if (value >= (uint64_t(1) << 53)) lmr_trap(trap_message);
  return static_cast<double>(value);
}

void lmr_library_str_out(lmr_str* s, const unsigned char** data, uint64_t* length) {
  arenaPush(s, 1);
  *data = reinterpret_cast<const unsigned char*>(s->bytes);
  *length = s->len;
}

void lmr_library_bytes_out(lmr_bytes* b, unsigned char** data, uint64_t* count) {
  // The row is marked as not a string because arena reset uses that flag to pick the matching
  // release function.
  arenaPush(b, 0);
  *data = static_cast<unsigned char*>(b->data);
  *count = b->length;
}

void lmr_library_f32_out(lmr_bytes* b, float** data, uint64_t* count) {
  arenaPush(b, 0);
  *data = static_cast<float*>(b->data);
  *count = b->length;
}

// Must stay out of line: the return address then lies in the function that raised the trap, and it
// becomes the record's site.
__attribute__((noinline)) void lmr_trap(const char* message) {
  deliver(message, strlen(message), reinterpret_cast<unsigned long long>(__builtin_return_address(0)));
}

__attribute__((noinline)) void lmr_trap_len(const char* message, size_t length) {
  deliver(message, length, reinterpret_cast<unsigned long long>(__builtin_return_address(0)));
}

__attribute__((noinline)) void lmr_trap_fmt(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = vsnprintf(g_fmt, sizeof g_fmt, format, ap);
  va_end(ap);
  // vsnprintf returns the length the full text would have had, so a 600-byte result is clamped to
  // the 511 bytes stored; a negative result gives an empty message.
  size_t n = r < 0 ? 0 : (static_cast<size_t>(r) < sizeof g_fmt - 1 ? static_cast<size_t>(r) : sizeof g_fmt - 1);
  deliver(g_fmt, n, reinterpret_cast<unsigned long long>(__builtin_return_address(0)));
}

void lmr_library_register_reset(lmr_reset_fn fn) {
  // Registering the same function again has no effect, so it takes one slot and runs once per
  // reset.
  for (uint64_t i = 0; i < lmr_library_nresets; i++) {
    if (lmr_library_resets[i] == fn) return;
  }
  if (lmr_library_nresets == LMR_LIBRARY_RESET_SLOTS) {
    lmr_trap("lumac: internal error: library reset registry overflow\n");
  }
  lmr_library_resets[lmr_library_nresets++] = fn;
}

void lmr_library_arena_reset(void) {
  // Count first: a release must never see a half-emptied arena.
  const uint64_t n = lmr_library_arena_n;
  lmr_library_arena_n = 0;
  for (uint64_t i = 0; i < n; i++) {
    lmr_library_arena_row row = lmr_library_arena[i];
    if (row.is_str) {
      lmr_str_release(static_cast<lmr_str*>(row.object));
    } else {
      lmr_bytes_release(static_cast<lmr_bytes*>(row.object));
    }
  }
}

// Cycle collection comes last so that it sees what the earlier steps let go of; its result is
// returned. Hooks run in registration order.
uint64_t lmr_library_reset(void) {
  lmr_exc_clear();
  lmr_library_arena_reset();
  for (uint64_t i = 0; i < lmr_library_nresets; i++) lmr_library_resets[i]();
  lmr_lib_session_cleanup();
  return lmr_collect_cycles();
}

uint64_t lmr_library_collect(void) {
  lmr_library_arena_reset();
  return lmr_collect_cycles();
}

}  // extern "C"
