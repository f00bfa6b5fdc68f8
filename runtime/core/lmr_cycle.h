// Cycle collector: synchronous trial deletion over possible roots (objects
// whose count dropped without reaching zero), with a nursery and a mature
// generation. Passes run inside a release once enough possible roots piled up,
// when the host asks for a collection, and at the library reset.
//
// Process-wide and single-threaded, like the rest of the runtime.
#pragma once

#include "runtime/core/lmr_value.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  LMR_BLACK = 0,        // in use
  LMR_PURPLE = 1,       // possible root
  LMR_GREY = 2,
  LMR_WHITE = 3,
  LMR_WHITE_QUEUED = 4  // white and queued for freeing
};

// Sits immediately in front of every collector-managed object, in the same
// allocation.
typedef struct lmr_gc_header {
  lmr_trace_fn trace;
  lmr_free_fn free;
  int32_t colour;
  uint16_t buffered;
  uint16_t generation;  // 0 nursery, 1 mature
  int64_t root_index;   // position in its generation's root buffer while buffered
} lmr_gc_header;

static inline lmr_gc_header* lmr_gc_hdr(void* object) {
  return (lmr_gc_header*)object - 1;
}

// What a retain of a collector-managed value does besides counting: a pending
// possible-root colour is cancelled.
static inline void lmr_gc_mark_black(void* object) {
  lmr_gc_hdr(object)->colour = LMR_BLACK;
}

// Growable pointer array of the collector: capacity 0, then 64, doubling;
// never shrunk.
typedef struct lmr_ptr_vec {
  void** items;
  uint64_t len;
  uint64_t cap;
} lmr_ptr_vec;

// Collector state (exposed for diagnostics and tests).
extern lmr_ptr_vec lmr_roots[2];  // index = generation
extern uint64_t lmr_cyc_live;
extern uint64_t lmr_cyc_nbuffered;
extern uint64_t lmr_cyc_trigger;
extern uint8_t lmr_collecting;
extern int32_t lmr_gen_limit;
extern uint64_t lmr_cyc_live_after_full;
extern uint64_t lmr_cyc_scheduled_mature_age;
extern uint64_t lmr_cyc_nursery_threshold;  // 0: not read yet
extern lmr_ptr_vec lmr_cands, lmr_white, lmr_xgen, lmr_promote;
extern uint64_t lmr_xg_freed;

// A zeroed block of header + size bytes; header: the two functions, black,
// unbuffered, nursery. Returns the address just after the header.
// Out of memory is a fatal trap.
void* lmr_cyc_alloc(size_t size, lmr_trace_fn trace, lmr_free_fn free_fn);
void lmr_cyc_free(void* object);
// Called by a release that leaves the count above 0; may run a pass.
void lmr_cyc_on_release(void* object);
// Called when the count reaches 0, before the children are released.
void lmr_cyc_on_dead(void* object);
// One pass over generations 0..limit; 0 at once when a pass is running.
uint64_t lmr_cyc_pass(int32_t limit);
// Full passes until one frees nothing or no roots remain; returns the count
// freed by the last pass.
uint64_t lmr_collect_cycles(void);
void lmr_cyc_collect_scheduled(void);
// The LMR_CYCLE_THRESHOLD value in force (read from the environment on first
// use and cached for the process; default and fallback 256).
uint64_t lmr_cyc_threshold(void);

// Visitors handed to trace functions by a pass (context always 0).
void lmr_mg_visit(void* child, void* context);
void lmr_scan_visit(void* child, void* context);
void lmr_sb_visit(void* child, void* context);
void lmr_cw_visit(void* child, void* context);
void lmr_xg_pin_visit(void* child, void* context);
void lmr_xg_child_visit(void* child, void* context);

#ifdef __cplusplus
}  // extern "C"
#endif
