// Typed arrays: one record type for every binary value of the runtime (typed
// arrays of five element kinds, byte buffers, views sharing another array's
// storage, and the buffers handed to the host).
//
// Ownership: an owner (owner == null) allocated its zero-filled storage of
// max(length, 1) elements and frees it when its count reaches zero. A view
// holds one reference to its root owner (never to another view), so storage
// lives as long as any view of it; a view never frees storage.
//
// Compiled code reads `length` and `data` directly and writes elements inline
// after its own bounds check; the field order and widths are fixed.
//
// Numbers (lengths, indexes, positions, values) are doubles; arguments are
// borrowed; results marked "new" are owned by the caller (count 1).
// Process-wide heap values, used from one thread at a time.
#pragma once

#include "runtime/core/lmr_value.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  LMR_BYTES_UINT8 = 0,
  LMR_BYTES_UINT32 = 1,
  LMR_BYTES_FLOAT32 = 2,
  LMR_BYTES_INT32 = 3,
  LMR_BYTES_FLOAT64 = 4
};

struct lmr_bytes {
  int64_t rc;         // -1: static array
  uint64_t length;    // elements (byte buffers and DataViews: bytes)
  int32_t kind;       // LMR_BYTES_*
  void* data;         // first element; never null, even for length 0
  lmr_bytes* owner;   // null: owns its storage; else the root owner
};

// 1 for Uint8, 8 for Float64, 4 for every other value (also outside 0..4).
size_t lmr_bytes_elem_size(int32_t kind);

// New zero-filled owner. A length (NaN as 0, truncated) below 0 or above
// 2^53 - 1 throws RangeError "Invalid typed array length: <n>" and returns null.
lmr_bytes* lmr_bytes_new(int32_t kind, double length);
// New Uint8 owner holding a copy of a native span; a null pointer with a
// nonzero count is a fatal trap.
lmr_bytes* lmr_bytes_from_data(const void* data, uint64_t count);
// New owner of the array's length (a number array, element kind 0), each
// number converted by the store rules.
lmr_bytes* lmr_bytes_from_arr(int32_t kind, lmr_arr* numbers);
// New owner: same kind and length, elements copied.
lmr_bytes* lmr_bytes_copy(lmr_bytes* a);
// Copies every element; a different kind or length is a fatal trap.
void lmr_bytes_copy_contents(lmr_bytes* dst, lmr_bytes* src);

void lmr_bytes_release(lmr_bytes* a);  // null and static untouched
void lmr_bytes_release_v(void* a);
void* lmr_bytes_retain_v(void* a);     // count + 1 unless static; returns a

double lmr_bytes_len(lmr_bytes* a);
double lmr_bytes_byte_len(lmr_bytes* a);
// Bytes from the root owner's first element to this view's first element.
double lmr_bytes_byte_offset(lmr_bytes* a);
// The array that owns the storage: the owner field, or a itself.
lmr_bytes* lmr_bytes_root(lmr_bytes* a);
bool lmr_bytes_same_buffer(lmr_bytes* a, lmr_bytes* b);

// Element access. An index that is not an integer in [0, length) is the fatal
// trap "lumac: RangeError: typed array index <i> out of bounds (length <n>)".
double lmr_bytes_get(lmr_bytes* a, double index);
lmr_bytes* lmr_bytes_set(lmr_bytes* a, double index, double value);  // returns a, no new reference

// Store conversion of one value into the element at p (used by every store).
void lmr_bytes_store(int32_t kind, void* p, double value);
// Load of the element at p as a number (0 for an unknown kind).
double lmr_bytes_load(int32_t kind, const void* p);

// Ranges are relative: NaN is 0, truncated, negative counts from the end,
// clamped to [0, length]; empty when end <= start.
lmr_bytes* lmr_bytes_slice(lmr_bytes* a, double start, double end);      // new owner, copy
lmr_bytes* lmr_bytes_subarray(lmr_bytes* a, double start, double end);   // new view
// Stores value at each index of the range; returns a with one more reference.
lmr_bytes* lmr_bytes_fill_elem(lmr_bytes* a, double value, double start, double end);
// Copies source into target from element `offset`. Out of bounds throws
// RangeError "offset is out of bounds" and copies nothing. The copy is
// overlap-safe; a source of another kind is converted element by element.
void lmr_bytes_set_from(lmr_bytes* target, lmr_bytes* source, double offset);

#ifdef __cplusplus
}  // extern "C"
#endif
