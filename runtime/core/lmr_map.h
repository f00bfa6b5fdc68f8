// Script Map and Set: insertion order is iteration order, keys compare by
// SameValueZero (NaN equals NaN, +0 equals -0), and entries added during an
// iteration are visited by it.
//
// Entries live in an insertion-ordered array where a deleted entry stays as a
// dead slot until a compaction, which never happens while an iteration runs;
// an open-addressing index of FNV-1a hashes with linear probing finds them.
// A set is a map whose values carry nothing. String-keyed maps also serve as
// dictionaries whose keys come out in property order (lmr_map_keys_js_order).
//
// Ownership: the map owns one reference per live key of the string and
// reference kinds and per live value of the reference kind. Setters take
// over the caller's value reference; a key is retained by the map when a new
// entry is made (the caller keeps its own). Lookups of absent keys are not
// errors; iteration accessors given a bad index trap.
#pragma once

#include "runtime/core/lmr_value.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { LMR_MAP_KEY_NUMBER = 0, LMR_MAP_KEY_STRING = 1, LMR_MAP_KEY_REF = 2 };
enum { LMR_MAP_VAL_NUMBER = 0, LMR_MAP_VAL_BOOL = 1, LMR_MAP_VAL_REF = 2 };

typedef struct lmr_map_entry {
  uint64_t key;    // canonical number bits, lmr_str*, or reference
  uint64_t value;  // double bits, 0/1, or reference
  uint8_t live;    // 1 live, 0 dead
} lmr_map_entry;

struct lmr_map {
  int64_t rc;
  uint32_t key_kind;
  uint32_t value_kind;
  lmr_retain_fn value_retain;
  lmr_release_fn value_release;
  void* hook;  // non-null: collector-managed, values traced
  lmr_retain_fn key_retain;
  lmr_release_fn key_release;
  uint64_t used;  // entry slots in use, live or dead
  uint64_t live;  // size
  uint64_t cap;
  lmr_map_entry* entries;
  uint64_t nbuckets;  // 0 or a power of two
  int64_t* buckets;   // entry indexes, -1 empty
  uint64_t iterating;
};

// Creation and lifetime. lmr_map_new leaves the key functions null: a map
// with reference keys made by it borrows its keys (neither retains nor
// releases them). lmr_map_new_keyed gives such a map its key functions at
// creation, so it owns its keys like a set does.
lmr_map* lmr_map_new(uint32_t key_kind, uint32_t value_kind, lmr_retain_fn value_retain,
                     lmr_release_fn value_release, void* hook);
lmr_map* lmr_map_new_keyed(uint32_t key_kind, lmr_retain_fn key_retain, lmr_release_fn key_release,
                           uint32_t value_kind, lmr_retain_fn value_retain, lmr_release_fn value_release,
                           void* hook);
lmr_map* lmr_set_new_ref(lmr_retain_fn key_retain, lmr_release_fn key_release);
lmr_map* lmr_map_retain(lmr_map* m);
void* lmr_map_retain_v(void* m);
void lmr_map_release(lmr_map* m);
void lmr_map_release_v(void* m);
void lmr_map_trace(void* m, lmr_visit_fn visitor, void* context);
void lmr_map_trace_v(void* m, lmr_visit_fn visitor, void* context);
void lmr_map_gcfree(void* m);
double lmr_map_size(lmr_map* m);
void lmr_map_clear(lmr_map* m);

// Hashes (FNV-1a 64-bit) of the three key kinds.
uint64_t lmr_map_hash_f64(double key);
uint64_t lmr_map_hash_str(lmr_str* key);
uint64_t lmr_map_hash_ref(void* key);

// Lookup.
bool lmr_map_has_f64(lmr_map* m, double key);
bool lmr_map_has_str(lmr_map* m, lmr_str* key);
bool lmr_map_has_ref(lmr_map* m, void* key);
bool lmr_map_get_f64_f64(lmr_map* m, double key, double* out);
bool lmr_map_get_f64_bool(lmr_map* m, double key, uint8_t* out);
bool lmr_map_get_str_f64(lmr_map* m, lmr_str* key, double* out);
bool lmr_map_get_str_bool(lmr_map* m, lmr_str* key, uint8_t* out);
void* lmr_map_get_f64_ref(lmr_map* m, double key);  // retained value, or null
void* lmr_map_get_str_ref(lmr_map* m, lmr_str* key);
int64_t lmr_map_find_f64(lmr_map* m, double key);   // entry index or -1
int64_t lmr_map_find_str(lmr_map* m, lmr_str* key);
int64_t lmr_map_find_ref(lmr_map* m, void* key);

// Update. lmr_map_set is the common insert-or-replace of a hashed key word.
void lmr_map_set(lmr_map* m, uint64_t hash, uint64_t key, uint64_t value);
void lmr_map_set_f64_f64(lmr_map* m, double key, double value);
void lmr_map_set_f64_bool(lmr_map* m, double key, bool value);
void lmr_map_set_f64_ref(lmr_map* m, double key, void* value);
void lmr_map_set_str_f64(lmr_map* m, lmr_str* key, double value);
void lmr_map_set_str_bool(lmr_map* m, lmr_str* key, bool value);
void lmr_map_set_str_ref(lmr_map* m, lmr_str* key, void* value);
void lmr_map_set_ref_f64(lmr_map* m, void* key, double value);
bool lmr_map_delete_f64(lmr_map* m, double key);
bool lmr_map_delete_str(lmr_map* m, lmr_str* key);
bool lmr_map_delete_ref(lmr_map* m, void* key);

// Iteration: enter, walk indexes 0 .. lmr_map_iter_count (re-read after each
// step, since entries added meanwhile are appended), skip dead entries, exit.
lmr_map* lmr_map_iter_enter(lmr_map* m);  // no new reference
double lmr_map_iter_count(lmr_map* m);
bool lmr_map_iter_live(lmr_map* m, double index);
double lmr_map_iter_key_f64(lmr_map* m, double index);
lmr_str* lmr_map_iter_key_str(lmr_map* m, double index);  // retained
void* lmr_map_iter_key_ref(lmr_map* m, double index);     // retained
double lmr_map_iter_val_f64(lmr_map* m, double index);
bool lmr_map_iter_val_bool(lmr_map* m, double index);
void* lmr_map_iter_val_ref(lmr_map* m, double index);     // retained
void lmr_map_iter_exit(lmr_map* m);

// Bulk operations.
void lmr_set_add_all(lmr_map* set, lmr_arr* elements);
lmr_arr* lmr_set_to_arr_f64(lmr_map* set);
lmr_arr* lmr_set_to_arr_str(lmr_map* set);
lmr_arr* lmr_set_to_arr_ref(lmr_map* set);
// Live keys in property order: array-index keys ascending, then the others in
// insertion order.
lmr_arr* lmr_map_keys_js_order(lmr_map* m);

#ifdef __cplusplus
}  // extern "C"
#endif
