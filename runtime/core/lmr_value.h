// Heap values of compiled script code: the header rule every heap value
// follows, the element operations containers store, and the small value kinds
// (boxes, closures, class objects, class rows, tagged unions).
//
// Every heap value starts with a signed 64-bit reference count. The count -1
// marks an immortal static value: retain and release leave it alone, it is
// never freed and never enters the cycle collector. A new value starts at 1.
//
// Calls pass numbers as doubles and booleans as 0/1; arguments are borrowed and
// results are new references owned by the caller (a static value counts as one).
//
// Nothing here is thread-safe: the runtime belongs to one thread at a time.
#pragma once

#include <stddef.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
#define LMR_NORETURN [[noreturn]]
#else
#define LMR_NORETURN _Noreturn
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Record types with their own headers (lmr_str.h, lmr_arr.h, lmr_bytes.h,
// lmr_map.h, lmr_exception.h); declared here so signatures can name them.
typedef struct lmr_str lmr_str;
typedef struct lmr_arr lmr_arr;
typedef struct lmr_bytes lmr_bytes;
typedef struct lmr_map lmr_map;
typedef struct lmr_error lmr_error;

// Element operations. retain returns the value with one more reference (the
// caller uses the returned value); release drops one (null and static values
// untouched); trace calls visitor(child, context) once per collector-managed
// child and is used only by the cycle collector.
typedef void* (*lmr_retain_fn)(void* value);
typedef void (*lmr_release_fn)(void* value);
typedef void (*lmr_visit_fn)(void* child, void* context);
typedef void (*lmr_trace_fn)(void* object, lmr_visit_fn visitor, void* context);
// Collector free function: releases the children trace does not visit, then
// calls lmr_cyc_free.
typedef void (*lmr_free_fn)(void* object);

// One 8-byte payload slot: a double, a boolean word (0 or 1) or a reference.
typedef union lmr_word {
  double f64;
  uint64_t word;
  void* ref;
} lmr_word;

// Box kinds.
enum {
  LMR_BOX_NUMBER = 0,
  LMR_BOX_BOOL = 1,
  LMR_BOX_STRING = 2,
  LMR_BOX_ARRAY = 3,
  LMR_BOX_CLOSURE = 4,
  LMR_BOX_OBJECT = 5
};

// A mutable cell captured by closures; always collector-managed.
typedef struct lmr_box {
  int64_t rc;
  int32_t kind;
  lmr_retain_fn retain;    // kind 5 only
  lmr_release_fn release;  // kind 5 only
  lmr_trace_fn trace;      // kind 5 only; null: the object is not collector-managed
  lmr_word payload;
} lmr_box;

// A function value; collector-managed (static closures: count -1, no header).
// The compiled code calls `code` with the closure as its first argument.
typedef struct lmr_closure {
  int64_t rc;
  void* code;
  uint64_t n;       // captured cells
  lmr_box* extra;   // owned, not traced
  lmr_box* cells[]; // traced
} lmr_closure;

// A class object: never freed. The three middle words belong to the
// compiler's class layout; the runtime reads only the count and the name.
typedef struct lmr_classobj {
  int64_t rc;
  uint64_t class_data[3];
  lmr_str* name;
} lmr_classobj;

// Run-time class of an object value. Classes are numbered in pre-order, so an
// object is an instance of a class when its class id lies in [id, last].
// Every throwable object keeps a pointer to its row right after its count.
typedef struct lmr_class_row {
  int64_t id;
  int64_t last;
  lmr_release_fn release;
} lmr_class_row;

// A tagged value; always collector-managed. The tag belongs to the compiled
// code. A non-null trace function means the payload is a collector-managed
// reference.
typedef struct lmr_union {
  int64_t rc;
  int32_t tag;
  lmr_retain_fn retain;
  lmr_release_fn release;
  lmr_trace_fn trace;
  lmr_word payload;
} lmr_union;

// Boxes.
lmr_box* lmr_box_new(int32_t kind);
lmr_box* lmr_box_new_obj(lmr_retain_fn retain, lmr_release_fn release, lmr_trace_fn trace);
double lmr_box_get_f64(lmr_box* box);
bool lmr_box_get_bool(lmr_box* box);
void* lmr_box_get_ref(lmr_box* box);  // retained for the caller; traps on a scalar box
void lmr_box_set_f64(lmr_box* box, double value);
void lmr_box_set_bool(lmr_box* box, bool value);
void lmr_box_set_ref(lmr_box* box, void* value);  // takes over the reference
void* lmr_box_retain_v(void* box);
void lmr_box_release(lmr_box* box);
void lmr_box_release_v(void* box);
void lmr_box_trace(void* box, lmr_visit_fn visitor, void* context);
void lmr_box_gcfree(void* box);

// Closures.
lmr_closure* lmr_closure_new(void* code, uint64_t n);
void* lmr_closure_retain_v(void* closure);
void lmr_closure_release(lmr_closure* closure);
void lmr_closure_release_v(void* closure);
void lmr_closure_trace(void* closure, lmr_visit_fn visitor, void* context);
void lmr_closure_trace_v(void* closure, lmr_visit_fn visitor, void* context);
void lmr_closure_gcfree(void* closure);

// Class objects and records.
void* lmr_classobj_retain_v(void* classobj);
void lmr_classobj_release_v(void* classobj);  // does nothing: class objects live forever
lmr_str* lmr_classobj_name(void* classobj);
// Throws TypeError "Cannot add property '<name>' to a fixed-shape object";
// the name is borrowed. Returns; the caller sees the pending exception.
void lmr_record_key_miss(lmr_str* name);

// Allocation accounting hook points; they never fail.
void* lmr_obj_alloc_note(void* object);
void lmr_obj_free_note(void);

// Tagged unions.
lmr_union* lmr_union_new_f64(int32_t tag, double value);
lmr_union* lmr_union_new_bool(int32_t tag, bool value);
lmr_union* lmr_union_new_ref(int32_t tag, void* value, lmr_retain_fn retain,
                             lmr_release_fn release, lmr_trace_fn trace);
double lmr_union_get_f64(lmr_union* u);
bool lmr_union_get_bool(lmr_union* u);
void* lmr_union_retain_v(void* u);
void lmr_union_release(lmr_union* u);
void lmr_union_release_v(void* u);
void lmr_union_trace(void* u, lmr_visit_fn visitor, void* context);
void lmr_union_trace_v(void* u, lmr_visit_fn visitor, void* context);
void lmr_union_gcfree(void* u);

#ifdef __cplusplus
}  // extern "C"
#endif
