// Script arrays: layout, growth, element access with its bounds traps, the
// mutating operations, searching, copying, join, Math.max/min over numbers
// and the template literal's raw join.
#include "runtime/core/lmr_arr.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/core/lmr_bytes.h"
#include "runtime/core/lmr_cycle.h"
#include "runtime/core/lmr_library.h"
#include "runtime/core/lmr_number_text.h"
#include "runtime/core/lmr_str.h"

namespace {

// Implements a reference-counted array of one-word slots whose kind decides how a slot is read,
// retained and released. Stores and removals move a reference between caller and array, while
// reads and copies retain a new one. Growth goes through ensure, which may move the items, and
// indexed access goes through checkIndex, which traps on a bad index. Arrays with a hook are
// allocated and freed through the cycle collector and report their count changes to it. The text
// functions collect bytes in a growing buffer and turn it into a string at the end.
constexpr uint64_t kMaxSlots = uint64_t{1} << 60;

// A count of -1 marks a static array, which retain and release leave untouched.
inline bool isStatic(const lmr_arr* a) { return a->rc == -1; }
// The hook chosen at creation also decides which allocator owns the header, so it must not change
// during the array's life.
inline bool isManaged(const lmr_arr* a) { return a->kind == LMR_ARR_REF && a->hook != nullptr; }

// Capacity for m slots, growing from cur (4 when it is 0) by doubling.
uint64_t grownCapacity(uint64_t cur, uint64_t m) {
  // For example, cur = 4 and m = 9 goes 4, 8, 16. The limit is tested before doubling, which keeps
  // both c and the later byte count from overflowing.
  uint64_t c = cur ? cur : 4;
  while (c < m) {
    if (c >= kMaxSlots) lmr_arr_oom();
    c *= 2;
  }
  if (c > kMaxSlots) lmr_arr_oom();
  return c;
}

// May move the items, so a pointer into them must not be kept across this call. It changes the
// capacity only; len is left to the caller.
void ensure(lmr_arr* a, uint64_t m) {
  if (a->cap >= m) return;
  uint64_t c = grownCapacity(a->cap, m);
  lmr_word* items = static_cast<lmr_word*>(realloc(a->items, c * sizeof(lmr_word)));
  // a->items is replaced only after this check, because realloc leaves the old block in place when
  // it fails.
  if (!items) lmr_arr_oom();
  a->items = items;
  a->cap = c;
}

// A new array shaped like `like` (same kind and element functions), sized
// for n elements by the growth rule.
lmr_arr* newLike(const lmr_arr* like, uint64_t n) {
  if (like->kind == LMR_ARR_REF) return lmr_arr_new_ref(like->retain, like->release, like->hook, n);
  return lmr_arr_new(like->kind, n);
}

// Returns the pointer to store, which callers must use in place of v. The three built-in kinds
// skip null; a retain callback receives v as it is, null included.
void* retainElem(const lmr_arr* a, void* v) {
  switch (a->kind) {
    case LMR_ARR_STRING: return v ? lmr_str_retain_v(v) : v;
    case LMR_ARR_ARRAY: return v ? lmr_arr_retain_v(v) : v;
    case LMR_ARR_BYTES: return v ? lmr_bytes_retain_v(v) : v;
    case LMR_ARR_REF: return a->retain ? a->retain(v) : v;
    default: return v;
  }
}

// Counterpart of retainElem. A missing callback means the elements are not counted.
void releaseElem(const lmr_arr* a, void* v) {
  switch (a->kind) {
    case LMR_ARR_STRING: lmr_str_release(static_cast<lmr_str*>(v)); break;
    case LMR_ARR_ARRAY: lmr_arr_release(static_cast<lmr_arr*>(v)); break;
    case LMR_ARR_BYTES: lmr_bytes_release(static_cast<lmr_bytes*>(v)); break;
    case LMR_ARR_REF:
      if (a->release) a->release(v);
      break;
    default: break;
  }
}

// Relies on the order of the kind constants: those from LMR_ARR_STRING upwards hold references,
// those below hold plain values.
inline bool holdsRefs(const lmr_arr* a) { return a->kind >= LMR_ARR_STRING; }

// A slot copied out of `a` with the reference (if any) retained.
inline lmr_word retainedSlot(const lmr_arr* a, lmr_word w) {
  if (holdsRefs(a)) w.ref = retainElem(a, w.ref);
  return w;
}

[[noreturn]] void indexTrap(const lmr_arr* a, double index) {
  char text[LMR_F64_TEXT_BUF];
  lmr_f64_to_str(text, index);
  lmr_trap_fmt("lumac: RangeError: array index %s out of bounds (length %zu)\n", text,
               static_cast<size_t>(a->len));
}

// An integer index below `limit` (the length, or length + 1 for stores).
inline uint64_t checkIndex(const lmr_arr* a, double index, uint64_t limit) {
  // Written as negated comparisons so that NaN fails the first one. 1.5 fails the second and
  // infinity the third, while -0 passes as 0. The conversion to an integer happens only once the
  // value is known to fit.
  if (!(index >= 0) || index != trunc(index) || !(index < static_cast<double>(limit))) indexTrap(a, index);
  return static_cast<uint64_t>(index);
}

// Text being built for join and the raw join: starts at 64 bytes, doubles.
struct TextBuf {
  char* p = nullptr;
  size_t len = 0;
  size_t cap = 0;

  void append(const char* s, size_t n) {
    // Returning early also keeps memcpy from being called while p is still null.
    if (n == 0) return;
    // Rules out wraparound in len + n, on which the capacity test below depends.
    if (n > SIZE_MAX - len) lmr_arr_oom();
    if (len + n > cap) {
      size_t c = cap ? cap : 64;
      while (c < len + n) {
        if (c > SIZE_MAX / 2) lmr_arr_oom();
        c *= 2;
      }
      // s must not point into this buffer, since realloc may move it before the bytes are copied.
      char* q = static_cast<char*>(realloc(p, c));
      if (!q) lmr_arr_oom();
      p = q;
      cap = c;
    }
    memcpy(p + len, s, n);
    len += n;
  }

  // The finished string; the buffer is freed.
  lmr_str* finish() {
    // Empty text and a single ASCII character go to the shared helpers; a lone byte of 0x80 or
    // above takes the general path. The buffer is left empty and could be filled again.
    lmr_str* s;
    if (len == 0)
      s = LMR_STR(lmr_lit_empty);
    else if (len == 1 && static_cast<unsigned char>(p[0]) < 0x80)
      s = lmr_ascii1_str(static_cast<unsigned char>(p[0]));
    else
      s = lmr_str_new(p, len);
    free(p);
    p = nullptr;
    len = cap = 0;
    return s;
  }
};

}  // namespace

extern "C" {

// n reserves room only: the array starts with len 0, and n = 5 gives a capacity of 8. With n = 0
// no slots are allocated until the first store.
lmr_arr* lmr_arr_new(int32_t kind, uint64_t n) {
  lmr_arr* a = static_cast<lmr_arr*>(calloc(1, sizeof(lmr_arr)));
  if (!a) lmr_arr_oom();
  a->rc = 1;
  a->kind = kind;
  if (n) ensure(a, n);
  return a;
}

lmr_arr* lmr_arr_new_ref(lmr_retain_fn retain, lmr_release_fn release, void* hook, uint64_t n) {
  lmr_arr* a;
  if (hook) {
    // items, len and cap are not set in this function, so lmr_cyc_alloc has to hand back zeroed
    // memory, as calloc does in the other branch.
    a = static_cast<lmr_arr*>(lmr_cyc_alloc(sizeof(lmr_arr), lmr_arr_trace_v, lmr_arr_gc_free));
  } else {
    a = static_cast<lmr_arr*>(calloc(1, sizeof(lmr_arr)));
    if (!a) lmr_arr_oom();
  }
  a->rc = 1;
  a->kind = LMR_ARR_REF;
  a->retain = retain;
  a->release = release;
  a->hook = hook;
  if (n) ensure(a, n);
  return a;
}

void lmr_arr_release(lmr_arr* a) {
  if (!a || isStatic(a)) return;
  bool managed = isManaged(a);
  if (--a->rc > 0) {
    // A managed array that survives a release may now be held only by a cycle, so the collector is
    // told.
    if (managed) lmr_cyc_on_release(a);
    return;
  }
  // The collector hears of the death before the elements are released, as those releases can run
  // further release code.
  if (managed) lmr_cyc_on_dead(a);
  if (holdsRefs(a))
    for (uint64_t i = 0; i < a->len; i++) releaseElem(a, a->items[i].ref);
  free(a->items);
  if (managed)
    lmr_cyc_free(a);
  else
    free(a);
}

// Does not accept null; retainElem checks for it first. The array comes back so that the call can
// stand in for the value.
void* lmr_arr_retain_v(void* p) {
  lmr_arr* a = static_cast<lmr_arr*>(p);
  if (isStatic(a)) return a;
  a->rc++;
  if (isManaged(a)) lmr_gc_mark_black(a);
  return a;
}

void lmr_arr_release_v(void* a) { lmr_arr_release(static_cast<lmr_arr*>(a)); }

// Shows the collector each element without changing its count. Null slots are passed on too, so
// the visitor has to cope with them.
void lmr_arr_trace_v(void* p, lmr_visit_fn visitor, void* context) {
  lmr_arr* a = static_cast<lmr_arr*>(p);
  for (uint64_t i = 0; i < a->len; i++) visitor(a->items[i].ref, context);
}

// Frees the storage without releasing the elements, unlike lmr_arr_release. It is the callback
// handed to lmr_cyc_alloc.
void lmr_arr_gc_free(void* p) {
  lmr_arr* a = static_cast<lmr_arr*>(p);
  free(a->items);
  lmr_cyc_free(a);
}

double lmr_arr_len(lmr_arr* a) { return static_cast<double>(a->len); }

// Turns a relative position into one from 0 to n. With n = 5, -2 gives 3, -9 gives 0, 7 gives 5
// and NaN gives 0. Clamping in double first makes the final conversion valid for infinities too.
uint64_t lmr_arr_rel_pos(double v, uint64_t n) {
  double t = isnan(v) ? 0.0 : trunc(v);
  double dn = static_cast<double>(n);
  if (t < 0) t += dn;
  if (t < 0) t = 0;
  if (t > dn) t = dn;
  return static_cast<uint64_t>(t);
}

double lmr_arr_get_f64(lmr_arr* a, double index) { return a->items[checkIndex(a, index, a->len)].f64; }

bool lmr_arr_get_bool(lmr_arr* a, double index) { return a->items[checkIndex(a, index, a->len)].word != 0; }

// The caller receives its own reference and has to release it.
void* lmr_arr_get_ref(lmr_arr* a, double index) {
  return retainElem(a, a->items[checkIndex(a, index, a->len)].ref);
}

// Takes over the reference in value. The limit of len + 1 lets a store at the end append: with
// length 3, index 3 appends and index 4 traps.
void lmr_arr_set_slot(lmr_arr* a, double index, lmr_word value) {
  uint64_t i = checkIndex(a, index, a->len + 1);
  if (i == a->len) {
    ensure(a, a->len + 1);
    a->items[a->len++] = value;
    return;
  }
  // The new value is in place before the old one is released, so code run by that release never
  // finds the dead element in the slot.
  lmr_word old = a->items[i];
  a->items[i] = value;
  if (holdsRefs(a)) releaseElem(a, old.ref);
}

void lmr_arr_set_f64(lmr_arr* a, double index, double value) {
  lmr_word w;
  w.f64 = value;
  lmr_arr_set_slot(a, index, w);
}

void lmr_arr_set_bool(lmr_arr* a, double index, bool value) {
  lmr_word w;
  w.word = value ? 1 : 0;
  lmr_arr_set_slot(a, index, w);
}

void lmr_arr_set_ref(lmr_arr* a, double index, void* value) {
  lmr_word w;
  w.ref = value;
  lmr_arr_set_slot(a, index, w);
}

// Takes over the reference in w, without a retain, and returns the new length.
static double pushSlot(lmr_arr* a, lmr_word w) {
  ensure(a, a->len + 1);
  a->items[a->len++] = w;
  return static_cast<double>(a->len);
}

double lmr_arr_push_f64(lmr_arr* a, double value) {
  lmr_word w;
  w.f64 = value;
  return pushSlot(a, w);
}

double lmr_arr_push_bool(lmr_arr* a, bool value) {
  lmr_word w;
  w.word = value ? 1 : 0;
  return pushSlot(a, w);
}

double lmr_arr_push_ref(lmr_arr* a, void* value) {
  lmr_word w;
  w.ref = value;
  return pushSlot(a, w);
}

// Takes over the reference like a push, but moves every slot up by one, so its cost grows with the
// length.
double lmr_arr_unshift_slot(lmr_arr* a, lmr_word value) {
  ensure(a, a->len + 1);
  if (a->len) memmove(a->items + 1, a->items, a->len * sizeof(lmr_word));
  a->items[0] = value;
  a->len++;
  return static_cast<double>(a->len);
}

double lmr_arr_unshift_f64(lmr_arr* a, double value) {
  lmr_word w;
  w.f64 = value;
  return lmr_arr_unshift_slot(a, w);
}

double lmr_arr_unshift_bool(lmr_arr* a, bool value) {
  lmr_word w;
  w.word = value ? 1 : 0;
  return lmr_arr_unshift_slot(a, w);
}

double lmr_arr_unshift_ref(lmr_arr* a, void* value) {
  lmr_word w;
  w.ref = value;
  return lmr_arr_unshift_slot(a, w);
}

double lmr_arr_unshift_spread(lmr_arr* target, lmr_arr* source) {
  uint64_t n = source->len;
  // Leaving here also avoids malloc(0), whose null result would look like a failed allocation.
  if (n == 0) return static_cast<double>(target->len);
  // Subtracting on the limit side avoids overflow in target->len + n.
  if (n > kMaxSlots - target->len) lmr_arr_oom();
  // Growing the target would move the source's items when both are the same
  // array, so the elements to prepend are taken first.
  lmr_word* copy = static_cast<lmr_word*>(malloc(n * sizeof(lmr_word)));
  if (!copy) lmr_arr_oom();
  // The source keeps its references, so each copied slot needs one of its own. Retaining follows
  // the source's kind, which the target therefore has to share.
  for (uint64_t i = 0; i < n; i++) copy[i] = retainedSlot(source, source->items[i]);
  ensure(target, target->len + n);
  if (target->len) memmove(target->items + n, target->items, target->len * sizeof(lmr_word));
  memcpy(target->items, copy, n * sizeof(lmr_word));
  target->len += n;
  free(copy);
  return static_cast<double>(target->len);
}

// The reference leaves with the slot, so it is not retained and the caller owns it. Capacity is
// kept for later pushes.
static lmr_word popSlot(lmr_arr* a) {
  if (a->len == 0) lmr_trap("lumac: RangeError: pop() on an empty array\n");
  return a->items[--a->len];
}

double lmr_arr_pop_f64(lmr_arr* a) { return popSlot(a).f64; }
bool lmr_arr_pop_bool(lmr_arr* a) { return popSlot(a).word != 0; }
void* lmr_arr_pop_ref(lmr_arr* a) { return popSlot(a).ref; }

static lmr_word shiftSlot(lmr_arr* a) {
  if (a->len == 0) lmr_trap("lumac: internal error: shift() on an empty array\n");
  // The first slot is saved before the rest move down over it; its reference passes to the caller.
  lmr_word w = a->items[0];
  a->len--;
  if (a->len) memmove(a->items, a->items + 1, a->len * sizeof(lmr_word));
  return w;
}

double lmr_arr_shift_f64(lmr_arr* a) { return shiftSlot(a).f64; }
bool lmr_arr_shift_bool(lmr_arr* a) { return shiftSlot(a).word != 0; }
void* lmr_arr_shift_ref(lmr_arr* a) { return shiftSlot(a).ref; }

// Moves the removed slots, references included, into the new array, so no counts change. With
// length 5, start 1 and count 2, slots 1 and 2 move out and slots 3 and 4 close the gap.
lmr_arr* lmr_arr_splice(lmr_arr* a, double start, double count) {
  uint64_t s = lmr_arr_rel_pos(start, a->len);
  // NaN and negative counts remove nothing, and a fraction is cut: 1.9 removes one element.
  double c = isnan(count) ? 0.0 : trunc(count);
  uint64_t n = 0;
  if (c > 0) {
    uint64_t room = a->len - s;
    // Compared as doubles before converting, so a huge or infinite count becomes room instead of
    // an invalid conversion.
    n = c >= static_cast<double>(room) ? room : static_cast<uint64_t>(c);
  }
  lmr_arr* r = newLike(a, n ? n : 1);
  if (n) {
    memcpy(r->items, a->items + s, n * sizeof(lmr_word));
    r->len = n;
    uint64_t tail = a->len - s - n;
    if (tail) memmove(a->items + s, a->items + s + n, tail * sizeof(lmr_word));
    a->len -= n;
  }
  return r;
}

lmr_arr* lmr_arr_reverse(lmr_arr* a) {
  // Guards against length 0, for which len - 1 would wrap to a huge index.
  if (a->len > 1) {
    for (uint64_t i = 0, j = a->len - 1; i < j; i++, j--) {
      lmr_word t = a->items[i];
      a->items[i] = a->items[j];
      a->items[j] = t;
    }
  }
  // The array is reversed in place and returned with an extra reference, which the caller owns.
  return static_cast<lmr_arr*>(lmr_arr_retain_v(a));
}

// Compares with ==, so NaN is never found and -0 matches 0.
double lmr_arr_index_of_f64(lmr_arr* a, double value) {
  for (uint64_t i = 0; i < a->len; i++)
    if (a->items[i].f64 == value) return static_cast<double>(i);
  return -1;
}

double lmr_arr_index_of_bool(lmr_arr* a, bool value) {
  for (uint64_t i = 0; i < a->len; i++)
    if ((a->items[i].word != 0) == value) return static_cast<double>(i);
  return -1;
}

double lmr_arr_index_of_ref(lmr_arr* a, void* value) {
  if (a->kind == LMR_ARR_STRING) {
    lmr_str* v = static_cast<lmr_str*>(value);
    for (uint64_t i = 0; i < a->len; i++) {
      lmr_str* e = static_cast<lmr_str*>(a->items[i].ref);
      // Pointer equality comes first: it is quick and also matches null with null, while a lone
      // null never reaches lmr_str_eq.
      if (e == v || (e && v && lmr_str_eq(e, v))) return static_cast<double>(i);
    }
    return -1;
  }
  // Other element kinds match by identity, so two separate arrays with equal contents differ.
  for (uint64_t i = 0; i < a->len; i++)
    if (a->items[i].ref == value) return static_cast<double>(i);
  return -1;
}

// Differs from indexOf in finding NaN, which == cannot match and which therefore needs its own
// scan.
bool lmr_arr_includes_f64(lmr_arr* a, double value) {
  if (isnan(value)) {
    for (uint64_t i = 0; i < a->len; i++)
      if (isnan(a->items[i].f64)) return true;
    return false;
  }
  return lmr_arr_index_of_f64(a, value) >= 0;
}

bool lmr_arr_includes_bool(lmr_arr* a, bool value) { return lmr_arr_index_of_bool(a, value) >= 0; }

bool lmr_arr_includes_ref(lmr_arr* a, void* value) { return lmr_arr_index_of_ref(a, value) >= 0; }

// Unlike splice, leaves the source alone and retains each copied element. An end at or before the
// start gives an empty array.
lmr_arr* lmr_arr_slice(lmr_arr* a, double start, double end) {
  uint64_t s = lmr_arr_rel_pos(start, a->len);
  uint64_t e = lmr_arr_rel_pos(end, a->len);
  uint64_t n = e > s ? e - s : 0;
  lmr_arr* r = newLike(a, n ? n : 1);
  for (uint64_t i = 0; i < n; i++) r->items[i] = retainedSlot(a, a->items[s + i]);
  r->len = n;
  return r;
}

lmr_str* lmr_arr_join(lmr_arr* a, lmr_str* separator) {
  TextBuf buf;
  for (uint64_t i = 0; i < a->len; i++) {
    // Written before every element but the first, so three elements get two separators.
    if (i) buf.append(separator->bytes, separator->len);
    lmr_word w = a->items[i];
    switch (a->kind) {
      case LMR_ARR_NUMBER: {
        char text[LMR_F64_TEXT_BUF];
        buf.append(text, lmr_f64_to_str(text, w.f64));
        break;
      }
      case LMR_ARR_BOOL:
        if (w.word)
          buf.append("true", 4);
        else
          buf.append("false", 5);
        break;
      case LMR_ARR_STRING: {
        lmr_str* s = static_cast<lmr_str*>(w.ref);
        buf.append(s->bytes, s->len);
        break;
      }
      default:
        // The buffer is plain heap memory that nothing else frees, so it goes before the trap. An
        // empty array of such a kind never gets here and joins to empty text.
        free(buf.p);
        lmr_trap("lumac: internal error: join on a ref-element array\n");
    }
  }
  return buf.finish();
}

// An empty array gives -Infinity, and the first NaN ends the search.
double lmr_math_max_arr(lmr_arr* numbers) {
  double r = -INFINITY;
  for (uint64_t i = 0; i < numbers->len; i++) {
    double x = numbers->items[i].f64;
    if (isnan(x)) return x;
    // The second test ranks +0 above -0, which < cannot tell apart: for -0 then +0 the result is
    // +0.
    if (r < x || (x == 0 && !signbit(x) && r == 0)) r = x;
  }
  return r;
}

double lmr_math_min_arr(lmr_arr* numbers) {
  double r = INFINITY;
  for (uint64_t i = 0; i < numbers->len; i++) {
    double x = numbers->items[i].f64;
    if (isnan(x)) return x;
    // Mirror of the maximum: -0 replaces +0 even though the two compare equal.
    if (r > x || (x == 0 && signbit(x) && r == 0)) r = x;
  }
  return r;
}

lmr_str* lmr_str_raw(lmr_arr* strings, lmr_arr* substitutions) {
  TextBuf buf;
  for (uint64_t i = 0; i < strings->len; i++) {
    lmr_str* s = static_cast<lmr_str*>(strings->items[i].ref);
    buf.append(s->bytes, s->len);
    // A substitution is placed only between two strings. Surplus ones are ignored and missing ones
    // skipped: strings a, b, c with the single substitution 1 give a1bc.
    if (i + 1 < strings->len && i < substitutions->len) {
      lmr_str* sub = static_cast<lmr_str*>(substitutions->items[i].ref);
      buf.append(sub->bytes, sub->len);
    }
  }
  return buf.finish();
}

}  // extern "C"
