// Library interface: the runtime side of the protocol by which a host enters a
// compiled program through exported plain functions, plus fatal traps and the
// trap record handed to the host's trap sink.
//
// Calling protocol of every compiled entry:
//   1. The set_panic_sink entry is called first (once): it runs only
//      lmr_library_callback_entry_guard and lmr_library_set_sink (no arena
//      release, no exception check). A trap before it ends the process without
//      delivering any record.
//   2. Every other entry runs lmr_library_entry(release, name) first and
//      lmr_library_check_exc() on every exit path (early returns after a throw
//      included). release is 1 for every entry except collect, which passes 0
//      and lets lmr_library_collect release the out-arena. Generated code
//      tests lmr_exc_pending() after each call that can throw and returns
//      early while it is true.
//   3. Values handed to the host (lmr_library_*_out) are handed out after the
//      exception check.
//   4. The host never calls an entry from inside a host callback or its trap
//      sink, and never from two threads at once.
//
// A fatal trap never returns: it marks the runtime poisoned, hands the trap
// record to the sink (if one is set) and calls abort(). Any entry after that
// aborts at once.
#pragma once

#include "runtime/core/lmr_value.h"

#ifdef __cplusplus
extern "C" {
#endif

// sink(context, record, length, site). The record is not NUL-terminated and is
// valid only during the call; site identifies the code that raised the trap.
// The sink must return.
typedef void (*lmr_trap_sink)(void* context, const unsigned char* record, unsigned long length,
                              unsigned long long site);
// A host callback; the compiled code casts it to its real signature.
typedef void (*lmr_host_fn)(void);
typedef void (*lmr_reset_fn)(void);

enum {
  LMR_LIBRARY_CB_SLOTS = 32,
  LMR_LIBRARY_RESET_SLOTS = 32,
  LMR_TRAP_RECORD_MAX = 2048,
  LMR_TRAP_FMT_MAX = 512,
  LMR_CHECK_EXC_MAX = 1024
};

// One object handed to the host: the arena owns one reference to it.
typedef struct lmr_library_arena_row {
  void* object;
  uint8_t is_str;  // 1 lmr_str, 0 lmr_bytes (typed array or view)
} lmr_library_arena_row;

typedef struct lmr_library_trap_kind {
  const char* prefix;
  const char* code;
} lmr_library_trap_kind;

typedef struct lmr_library_trap_overlay {
  const char* code;
  const char* message;  // replaces the message when non-null
  const char* extra;    // appended as a further field when non-null
} lmr_library_trap_overlay;

// Process-wide library state; all zero or null at load.
extern lmr_trap_sink lmr_library_sink;
extern void* lmr_library_sink_ctx;
extern lmr_host_fn lmr_library_cb_fns[LMR_LIBRARY_CB_SLOTS];
extern void* lmr_library_cb_ctxs[LMR_LIBRARY_CB_SLOTS];
extern uint64_t lmr_library_callback_depth;
extern const char* lmr_library_entry_symbol;
extern uint8_t lmr_library_poisoned;
extern lmr_library_arena_row* lmr_library_arena;
extern uint64_t lmr_library_arena_n;
extern uint64_t lmr_library_arena_cap;
extern lmr_reset_fn lmr_library_resets[LMR_LIBRARY_RESET_SLOTS];
extern uint64_t lmr_library_nresets;
extern const lmr_library_trap_overlay* lmr_library_trap_overlays;
extern uint64_t lmr_library_trap_overlays_len;
extern const lmr_library_trap_kind lmr_library_trap_kinds[8];

// Sink and host callbacks.
void lmr_library_set_sink(lmr_trap_sink sink, void* context);
// Slots are 0..31; any other slot is a fatal trap (code LM4025).
void lmr_library_cb_set(uint64_t slot, lmr_host_fn fn, void* context);
// The function in the slot; an empty slot traps with the given message.
lmr_host_fn lmr_library_cb_require(uint64_t slot, const char* message);
void* lmr_library_cb_ctx(uint64_t slot);
// Bracket every call out to a host callback.
void lmr_library_callback_begin(void);
void lmr_library_callback_end(void);

// Entry prologue and epilogue.
void lmr_library_callback_entry_guard(const char* entry_name);
LMR_NORETURN void lmr_library_callback_reentry(const char* entry_name);
void lmr_library_entry(int release_flag, const char* entry_name);
void lmr_library_check_exc(void);

// Host values into script values.
lmr_str* lmr_library_str_in(const unsigned char* bytes, uint64_t length);
lmr_bytes* lmr_library_bytes_in(const unsigned char* bytes, uint64_t length, const char* trap_message);
double lmr_library_i64_in(int64_t value, const char* trap_message);
double lmr_library_u64_in(uint64_t value, const char* trap_message);

// Script values out to the host: each takes over the caller's reference into
// the out-arena, which keeps the object alive until the next entry that
// releases the arena.
void lmr_library_str_out(lmr_str* s, const unsigned char** data, uint64_t* length);
void lmr_library_bytes_out(lmr_bytes* b, unsigned char** data, uint64_t* count);
void lmr_library_f32_out(lmr_bytes* b, float** data, uint64_t* count);

// Fatal traps; none returns.
LMR_NORETURN void lmr_trap(const char* message);
LMR_NORETURN void lmr_trap_len(const char* message, size_t length);
LMR_NORETURN void lmr_trap_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reset and collection.
void lmr_library_register_reset(lmr_reset_fn fn);
uint64_t lmr_library_reset(void);
void lmr_library_arena_reset(void);
uint64_t lmr_library_collect(void);

#ifdef __cplusplus
}  // extern "C"
#endif
