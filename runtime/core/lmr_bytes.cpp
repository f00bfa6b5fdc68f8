// Typed arrays: creation, ownership between views and owners, element access
// with the store conversions, copying, slicing, filling and the bulk set.
#include "runtime/core/lmr_bytes.h"

#include <math.h>
#include <stdio.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/core/lmr_arr.h"
#include "runtime/core/lmr_exception.h"
#include "runtime/core/lmr_library.h"
#include "runtime/core/lmr_number_text.h"
#include "runtime/core/lmr_str.h"

namespace {

// Compared after truncation, so it bounds whole element counts; a count that passes can still
// exceed the byte limit below, which ends in out of memory, not a RangeError.
constexpr double kMaxLength = 9007199254740991.0;  // 2^53 - 1
// No 64-bit process can map more than 2^47 bytes of user memory on the systems
// this runs on, so a larger request is out of memory without asking the
// allocator (which could otherwise reserve address space it never backs).
constexpr uint64_t kMaxStorageBytes = uint64_t{1} << 47;

inline bool isStatic(const lmr_bytes* a) { return a->rc == -1; }

// A zero-filled owner of n elements (storage for at least one element).
lmr_bytes* allocOwner(int32_t kind, uint64_t n) {
  size_t es = lmr_bytes_elem_size(kind);
  // calloc may return null for a zero-size request, which the test below would take for
  // exhaustion, so an empty array still asks for one element.
  uint64_t slots = n ? n : 1;
  // Dividing the limit keeps slots * es from overflowing: Float64 allows 2^47 / 8 = 2^44 elements.
  if (slots > kMaxStorageBytes / es) lmr_arr_oom();
  lmr_bytes* a = static_cast<lmr_bytes*>(malloc(sizeof(lmr_bytes)));
  if (!a) lmr_arr_oom();
  void* data = calloc(slots, es);
  if (!data) {
    free(a);
    lmr_arr_oom();
  }
  a->rc = 1;
  a->length = n;
  a->kind = kind;
  a->data = data;
  a->owner = nullptr;
  return a;
}

// Does no bounds check, so callers pass an index already checked or clamped; i equal to the length
// gives the end pointer that an empty subarray may hold.
inline unsigned char* at(lmr_bytes* a, uint64_t i) {
  return static_cast<unsigned char*>(a->data) + i * lmr_bytes_elem_size(a->kind);
}

// Index check shared by get and set: an integer in [0, length).
uint64_t checkIndex(lmr_bytes* a, double index) {
  // The negated comparisons make NaN fail the first test. Infinity equals its own trunc and is
  // stopped by the length test, 2.5 fails against 2, and -0 passes as index 0. Only after this is
  // the cast to uint64_t well defined.
  if (!(index >= 0) || index != trunc(index) || !(index < static_cast<double>(a->length))) {
    char text[LMR_F64_TEXT_BUF];
    lmr_f64_to_str(text, index);
    lmr_trap_fmt("lumac: RangeError: typed array index %s out of bounds (length %zu)\n", text,
                 static_cast<size_t>(a->length));
  }
  return static_cast<uint64_t>(index);
}

// The 32-bit pattern of the integer conversions (non-finite values give 0).
inline uint32_t bits32(double v) { return lmr_to_uint32(v); }

}  // namespace

extern "C" {

size_t lmr_bytes_elem_size(int32_t kind) {
  if (kind == LMR_BYTES_UINT8) return 1;
  if (kind == LMR_BYTES_FLOAT64) return 8;
  return 4;
}

void lmr_bytes_store(int32_t kind, void* p, double value) {
  switch (kind) {
    case LMR_BYTES_UINT8: {
      // Keeps the low 8 bits, so values wrap instead of clamping: 300 is 0x12C and stores 0x2C,
      // which is 44.
      uint8_t v = static_cast<uint8_t>(bits32(value));
      memcpy(p, &v, 1);
      break;
    }
    // Both kinds store the same bits, and the sign is decided only on load: 0xFFFFFFFF reads back
    // as 4294967295 for Uint32 and -1 for Int32.
    case LMR_BYTES_UINT32:
    case LMR_BYTES_INT32: {
      uint32_t v = bits32(value);
      memcpy(p, &v, 4);
      break;
    }
    case LMR_BYTES_FLOAT32: {
      // Rounds to single precision, so 0.1 reads back as about 0.10000000149.
      float v = static_cast<float>(value);
      memcpy(p, &v, 4);
      break;
    }
    case LMR_BYTES_FLOAT64:
      memcpy(p, &value, 8);
      break;
    default:
      break;
  }
}

double lmr_bytes_load(int32_t kind, const void* p) {
  switch (kind) {
    case LMR_BYTES_UINT8:
      return *static_cast<const uint8_t*>(p);
    case LMR_BYTES_UINT32: {
      uint32_t v;
      memcpy(&v, p, 4);
      return v;
    }
    case LMR_BYTES_INT32: {
      int32_t v;
      memcpy(&v, p, 4);
      return v;
    }
    case LMR_BYTES_FLOAT32: {
      float v;
      memcpy(&v, p, 4);
      return v;
    }
    case LMR_BYTES_FLOAT64: {
      double v;
      memcpy(&v, p, 8);
      return v;
    }
    default:
      return 0;
  }
}

lmr_bytes* lmr_bytes_new(int32_t kind, double length) {
  // Truncating before the range test lets -0.5 become -0, which is not below 0 and gives an empty
  // array; -1.5 is rejected and reported as -1.
  double n = isnan(length) ? 0.0 : trunc(length);
  if (n < 0 || n > kMaxLength) {
    char text[LMR_F64_TEXT_BUF];
    size_t tl = lmr_f64_to_str(text, n);
    char msg[80];
    int ml = snprintf(msg, sizeof msg, "Invalid typed array length: %.*s", static_cast<int>(tl), text);
    lmr_throw_error_msg(LMR_ERROR_CLASS_RANGE, msg, static_cast<size_t>(ml));
    // Control returns to the caller after the throw, so the result has to be tested for null
    // before use.
    return nullptr;
  }
  return allocOwner(kind, static_cast<uint64_t>(n));
}

lmr_bytes* lmr_bytes_from_data(const void* data, uint64_t count) {
  if (!data && count > 0) lmr_trap("lumac: native callback passed a NULL span with nonzero length\n");
  lmr_bytes* a = allocOwner(LMR_BYTES_UINT8, count);
  // A null span of length 0 is accepted, and the copy is skipped because memcpy must not be given
  // a null pointer even for zero bytes.
  if (count) memcpy(a->data, data, count);
  return a;
}

lmr_bytes* lmr_bytes_from_arr(int32_t kind, lmr_arr* numbers) {
  uint64_t n = numbers->len;
  lmr_bytes* a = allocOwner(kind, n);
  // Reads the f64 member without checking what the item holds, so the array must contain plain
  // numbers.
  for (uint64_t i = 0; i < n; i++) lmr_bytes_store(kind, at(a, i), numbers->items[i].f64);
  return a;
}

lmr_bytes* lmr_bytes_copy(lmr_bytes* a) {
  // Copying a view yields an independent owner of just the view's elements; later writes to either
  // are not seen by the other.
  lmr_bytes* c = allocOwner(a->kind, a->length);
  if (a->length) memcpy(c->data, a->data, a->length * lmr_bytes_elem_size(a->kind));
  return c;
}

void lmr_bytes_copy_contents(lmr_bytes* dst, lmr_bytes* src) {
  if (dst->kind != src->kind || dst->length != src->length)
    lmr_trap("lumac: typed array snapshot shape changed\n");
  // Two views of one storage may overlap here, which memmove allows and memcpy does not.
  if (dst->length) memmove(dst->data, src->data, dst->length * lmr_bytes_elem_size(dst->kind));
}

void lmr_bytes_release(lmr_bytes* a) {
  while (a && !isStatic(a)) {
    if (--a->rc > 0) return;
    // The owner is read before the record is freed. When a view's last reference goes, the loop
    // then drops the one reference that view held on its root, which frees the storage if no other
    // holder is left.
    lmr_bytes* owner = a->owner;
    if (!owner) free(a->data);
    free(a);
    // A view's owner is a root, so this loops at most once more.
    a = owner;
  }
}

void lmr_bytes_release_v(void* a) { lmr_bytes_release(static_cast<lmr_bytes*>(a)); }

void* lmr_bytes_retain_v(void* a) {
  lmr_bytes* b = static_cast<lmr_bytes*>(a);
  if (!isStatic(b)) b->rc++;
  return b;
}

double lmr_bytes_len(lmr_bytes* a) { return static_cast<double>(a->length); }

double lmr_bytes_byte_len(lmr_bytes* a) {
  return static_cast<double>(a->length) * static_cast<double>(lmr_bytes_elem_size(a->kind));
}

double lmr_bytes_byte_offset(lmr_bytes* a) {
  if (!a->owner) return 0;
  // Data pointers are absolute, so nested views need no summing: on a Uint32 root, subarray from 3
  // and then from 2 starts at (3 + 2) * 4 = 20 bytes.
  return static_cast<double>(static_cast<unsigned char*>(a->data) -
                             static_cast<unsigned char*>(a->owner->data));
}

lmr_bytes* lmr_bytes_root(lmr_bytes* a) { return a->owner ? a->owner : a; }

// True for any two arrays on one root, even when their ranges do not overlap.
bool lmr_bytes_same_buffer(lmr_bytes* a, lmr_bytes* b) { return lmr_bytes_root(a) == lmr_bytes_root(b); }

double lmr_bytes_get(lmr_bytes* a, double index) {
  uint64_t i = checkIndex(a, index);
  return lmr_bytes_load(a->kind, at(a, i));
}

lmr_bytes* lmr_bytes_set(lmr_bytes* a, double index, double value) {
  uint64_t i = checkIndex(a, index);
  lmr_bytes_store(a->kind, at(a, i), value);
  return a;
}

lmr_bytes* lmr_bytes_slice(lmr_bytes* a, double start, double end) {
  uint64_t s = lmr_arr_rel_pos(start, a->length);
  uint64_t e = lmr_arr_rel_pos(end, a->length);
  // The positions are unsigned, so a reversed range must be caught before subtracting: s = 4, e =
  // 1 would wrap to a huge count instead of giving 0.
  uint64_t n = e > s ? e - s : 0;
  lmr_bytes* c = allocOwner(a->kind, n);
  if (n) memcpy(c->data, at(a, s), n * lmr_bytes_elem_size(a->kind));
  return c;
}

lmr_bytes* lmr_bytes_subarray(lmr_bytes* a, double start, double end) {
  uint64_t s = lmr_arr_rel_pos(start, a->length);
  uint64_t e = lmr_arr_rel_pos(end, a->length);
  lmr_bytes* v = static_cast<lmr_bytes*>(malloc(sizeof(lmr_bytes)));
  if (!v) lmr_arr_oom();
  // Taking the root, not a, keeps every view one step from its owner; lmr_bytes_root and the
  // release loop depend on that. The intermediate view can then be released while this one lives
  // on.
  lmr_bytes* root = lmr_bytes_root(a);
  lmr_bytes_retain_v(root);
  v->rc = 1;
  v->length = e > s ? e - s : 0;
  v->kind = a->kind;
  v->data = at(a, s);
  v->owner = root;
  return v;
}

lmr_bytes* lmr_bytes_fill_elem(lmr_bytes* a, double value, double start, double end) {
  uint64_t s = lmr_arr_rel_pos(start, a->length);
  uint64_t e = lmr_arr_rel_pos(end, a->length);
  // A reversed range simply runs no iteration, as s is already not below e.
  for (uint64_t i = s; i < e; i++) lmr_bytes_store(a->kind, at(a, i), value);
  lmr_bytes_retain_v(a);
  return a;
}

void lmr_bytes_set_from(lmr_bytes* target, lmr_bytes* source, double offset) {
  double off = isnan(offset) ? 0.0 : trunc(offset);
  double n = static_cast<double>(source->length);
  // The sum is formed in doubles, so a huge offset cannot wrap around. With target length 10 and
  // source length 4, offset 6 fits exactly and 7 throws. An empty source is checked too: offset 11
  // throws although nothing would be copied.
  if (!(off >= 0) || off + n > static_cast<double>(target->length)) {
    static const char kMsg[] = "offset is out of bounds";
    lmr_throw_error_msg(LMR_ERROR_CLASS_RANGE, kMsg, sizeof kMsg - 1);
    return;
  }
  uint64_t o = static_cast<uint64_t>(off);
  uint64_t count = source->length;
  if (count == 0) return;
  if (source->kind == target->kind) {
    memmove(at(target, o), source->data, count * lmr_bytes_elem_size(target->kind));
    return;
  }
  // Another element kind: every source element is loaded as a number and
  // stored by the target's rules. When both share storage, the source is
  // read in full before the first store, since the two element grids differ.
  if (lmr_bytes_same_buffer(target, source)) {
    if (count > SIZE_MAX / sizeof(double)) lmr_arr_oom();
    double* tmp = static_cast<double*>(malloc(count * sizeof(double)));
    if (!tmp) lmr_arr_oom();
    // For example, bytes 1, 2, 3, 4 widened into a Uint32 view at the same address: storing the
    // first element writes four bytes and would overwrite 2, 3 and 4 before they were read.
    for (uint64_t i = 0; i < count; i++) tmp[i] = lmr_bytes_load(source->kind, at(source, i));
    for (uint64_t i = 0; i < count; i++) lmr_bytes_store(target->kind, at(target, o + i), tmp[i]);
    free(tmp);
    return;
  }
  // The roots differ here, so a store cannot change a source element still to be read and no
  // temporary is needed.
  for (uint64_t i = 0; i < count; i++)
    lmr_bytes_store(target->kind, at(target, o + i), lmr_bytes_load(source->kind, at(source, i)));
}

}  // extern "C"
