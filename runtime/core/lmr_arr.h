// Script arrays: growable vectors of 8-byte slots whose element kind the
// compiler fixes at creation.
//
// Ownership: for reference kinds (string, array, typed array, reference) the
// array owns one reference per element. Storing operations (set, push,
// unshift) take over the caller's reference; get returns a new reference;
// pop, shift and splice hand the array's reference to the caller or the
// result array.
//
// Element indexes are doubles and must be integers (-0 counts as 0) in
// [0, length) ([0, length] for set, where index == length appends); anything
// else is the fatal trap
//   "lumac: RangeError: array index <i> out of bounds (length <n>)".
// No operation here throws a script exception; every failure is a fatal trap.
#pragma once

#include "runtime/core/lmr_value.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  LMR_ARR_NUMBER = 0,
  LMR_ARR_BOOL = 1,
  LMR_ARR_STRING = 2,  // lmr_str
  LMR_ARR_ARRAY = 3,   // lmr_arr
  LMR_ARR_BYTES = 4,   // lmr_bytes
  LMR_ARR_REF = 5      // references with their own element functions
};

struct lmr_arr {
  int64_t rc;              // -1: static
  uint64_t len;
  uint64_t cap;            // slots allocated
  int32_t kind;            // LMR_ARR_*
  lmr_retain_fn retain;    // kind 5
  lmr_release_fn release;  // kind 5
  void* hook;              // kind 5; non-null: collector-managed, elements traced
  lmr_word* items;         // cap slots; null while cap is 0
};

// Creation and lifetime.
lmr_arr* lmr_arr_new(int32_t kind, uint64_t n);  // kinds 0..4
lmr_arr* lmr_arr_new_ref(lmr_retain_fn retain, lmr_release_fn release, void* hook, uint64_t n);
void lmr_arr_release(lmr_arr* a);
void* lmr_arr_retain_v(void* a);
void lmr_arr_release_v(void* a);
void lmr_arr_trace_v(void* a, lmr_visit_fn visitor, void* context);
void lmr_arr_gc_free(void* a);
double lmr_arr_len(lmr_arr* a);
// Relative position of splice and slice (and of the typed-array ranges): NaN
// is 0, truncated toward zero, a negative value counts from the end, and the
// result is clamped to [0, n].
uint64_t lmr_arr_rel_pos(double v, uint64_t n);

// Element access.
double lmr_arr_get_f64(lmr_arr* a, double index);
bool lmr_arr_get_bool(lmr_arr* a, double index);
void* lmr_arr_get_ref(lmr_arr* a, double index);  // new reference
void lmr_arr_set_slot(lmr_arr* a, double index, lmr_word value);
void lmr_arr_set_f64(lmr_arr* a, double index, double value);
void lmr_arr_set_bool(lmr_arr* a, double index, bool value);
void lmr_arr_set_ref(lmr_arr* a, double index, void* value);  // takes over the reference

// Adding and removing; lengths come back as doubles.
double lmr_arr_push_f64(lmr_arr* a, double value);
double lmr_arr_push_bool(lmr_arr* a, bool value);
double lmr_arr_push_ref(lmr_arr* a, void* value);
double lmr_arr_unshift_slot(lmr_arr* a, lmr_word value);
double lmr_arr_unshift_f64(lmr_arr* a, double value);
double lmr_arr_unshift_bool(lmr_arr* a, bool value);
double lmr_arr_unshift_ref(lmr_arr* a, void* value);
// Prepends every source element (retained); a source that is the target
// prepends a copy of what it held before the call.
double lmr_arr_unshift_spread(lmr_arr* target, lmr_arr* source);
double lmr_arr_pop_f64(lmr_arr* a);
bool lmr_arr_pop_bool(lmr_arr* a);
void* lmr_arr_pop_ref(lmr_arr* a);
double lmr_arr_shift_f64(lmr_arr* a);
bool lmr_arr_shift_bool(lmr_arr* a);
void* lmr_arr_shift_ref(lmr_arr* a);
// Removes up to `count` elements from `start` and returns them as a new array
// of the same kind; inserting is left to the compiled code.
lmr_arr* lmr_arr_splice(lmr_arr* a, double start, double count);
lmr_arr* lmr_arr_reverse(lmr_arr* a);  // in place; returns a with one more reference

// Searching and copying.
double lmr_arr_index_of_f64(lmr_arr* a, double value);   // IEEE equality
double lmr_arr_index_of_bool(lmr_arr* a, bool value);
double lmr_arr_index_of_ref(lmr_arr* a, void* value);    // strings by bytes, others by identity
bool lmr_arr_includes_f64(lmr_arr* a, double value);     // also finds NaN
bool lmr_arr_includes_bool(lmr_arr* a, bool value);
bool lmr_arr_includes_ref(lmr_arr* a, void* value);
lmr_arr* lmr_arr_slice(lmr_arr* a, double start, double end);
lmr_str* lmr_arr_join(lmr_arr* a, lmr_str* separator);
double lmr_math_max_arr(lmr_arr* numbers);
double lmr_math_min_arr(lmr_arr* numbers);
// The template literal's raw join of strings and substitutions.
lmr_str* lmr_str_raw(lmr_arr* strings, lmr_arr* substitutions);

#ifdef __cplusplus
}  // extern "C"
#endif
