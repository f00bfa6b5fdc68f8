// Boxes, closures, class objects, tagged unions and the allocation notes.
#include "runtime/core/lmr_value.h"

#include <string.h>

#include "runtime/core/lmr_arr.h"
#include "runtime/core/lmr_cycle.h"
#include "runtime/core/lmr_exception.h"
#include "runtime/core/lmr_library.h"
#include "runtime/core/lmr_str.h"

namespace {

// Implements reference counting and collector support for boxes, closures, class objects and
// tagged unions. Values from the constructors start with one reference; retain adds one, and
// release either reports the drop to the cycle collector or takes the value apart and frees it.
// Boxes, closures and unions can also die through the collector, which uses their trace and gcfree
// pair: trace visits the children the collector manages, gcfree releases the others. The two must
// stay exact complements, or a child is released twice or leaks. The static test reads the count
// as the first eight bytes, so it works on every kind of heap value.
inline bool isStatic(const void* v) { return *static_cast<const int64_t*>(v) == -1; }

// Drops the reference a box holds, by the box's kind.
void releaseBoxPayload(lmr_box* b) {
  void* p = b->payload.ref;
  if (!p) return;
  // The slot is read as a reference even in a scalar box, where a number such as 1.5 leaves
  // non-null bits. The kind therefore decides, and scalar kinds must keep falling through to
  // default.
  switch (b->kind) {
    case LMR_BOX_STRING: lmr_str_release(static_cast<lmr_str*>(p)); break;
    case LMR_BOX_ARRAY: lmr_arr_release(static_cast<lmr_arr*>(p)); break;
    case LMR_BOX_CLOSURE: lmr_closure_release(static_cast<lmr_closure*>(p)); break;
    case LMR_BOX_OBJECT:
      if (b->release) b->release(p);
      break;
    default: break;
  }
}

}  // namespace

extern "C" {

// ---- Boxes ----

lmr_box* lmr_box_new(int32_t kind) {
  lmr_box* b = static_cast<lmr_box*>(lmr_cyc_alloc(sizeof(lmr_box), lmr_box_trace, lmr_box_gcfree));
  b->rc = 1;
  b->kind = kind;
  return b;
}

// The hooks stay with the box for its whole life. A null trace marks the object as purely
// reference counted, which makes lmr_box_gcfree responsible for releasing it.
lmr_box* lmr_box_new_obj(lmr_retain_fn retain, lmr_release_fn release, lmr_trace_fn trace) {
  lmr_box* b = lmr_box_new(LMR_BOX_OBJECT);
  b->retain = retain;
  b->release = release;
  b->trace = trace;
  return b;
}

double lmr_box_get_f64(lmr_box* box) { return box->payload.f64; }
bool lmr_box_get_bool(lmr_box* box) { return box->payload.word != 0; }

void* lmr_box_get_ref(lmr_box* box) {
  void* p = box->payload.ref;
  switch (box->kind) {
    case LMR_BOX_STRING: return lmr_str_retain_v(p);
    case LMR_BOX_ARRAY: return lmr_arr_retain_v(p);
    case LMR_BOX_CLOSURE: return lmr_closure_retain_v(p);
    case LMR_BOX_OBJECT: return box->retain(p);
    default: lmr_trap("lumac: internal error: box_get_ref on a scalar box\n");
  }
}

void lmr_box_set_f64(lmr_box* box, double value) { box->payload.f64 = value; }
void lmr_box_set_bool(lmr_box* box, bool value) { box->payload.word = value ? 1 : 0; }

void lmr_box_set_ref(lmr_box* box, void* value) {
  // The copy keeps the old payload together with the kind and release hook needed to drop it. The
  // new value is stored first, so code run by that release never finds the dying reference in the
  // box. Storing the same reference again also works, as one count comes in and one goes out.
  lmr_box old = *box;
  box->payload.ref = value;
  releaseBoxPayload(&old);
}

void* lmr_box_retain_v(void* box) {
  lmr_box* b = static_cast<lmr_box*>(box);
  if (!isStatic(b)) {
    b->rc++;
    lmr_gc_mark_black(b);
  }
  return b;
}

void lmr_box_release(lmr_box* box) {
  if (!box || isStatic(box)) return;
  if (--box->rc > 0) {
    lmr_cyc_on_release(box);
    return;
  }
  // The collector is told of the death before the payload is released, and the memory goes last
  // because the payload, kind and hook are still read from it.
  lmr_cyc_on_dead(box);
  releaseBoxPayload(box);
  lmr_cyc_free(box);
}

void lmr_box_release_v(void* box) { lmr_box_release(static_cast<lmr_box*>(box)); }

void lmr_box_trace(void* box, lmr_visit_fn visitor, void* context) {
  lmr_box* b = static_cast<lmr_box*>(box);
  if (!b->payload.ref) return;
  // Strings, arrays and untraced objects are not visited; lmr_box_gcfree releases exactly those.
  if (b->kind == LMR_BOX_CLOSURE || (b->kind == LMR_BOX_OBJECT && b->trace)) {
    visitor(b->payload.ref, context);
  }
}

void lmr_box_gcfree(void* box) {
  lmr_box* b = static_cast<lmr_box*>(box);
  // Closures and traced objects belong to the collector.
  if (b->payload.ref) {
    if (b->kind == LMR_BOX_STRING || b->kind == LMR_BOX_ARRAY ||
        (b->kind == LMR_BOX_OBJECT && !b->trace)) {
      releaseBoxPayload(b);
    }
  }
  lmr_cyc_free(b);
}

// ---- Closures ----

lmr_closure* lmr_closure_new(void* code, uint64_t n) {
  // Guards the size computed below: a huge n would wrap the multiplication and give a block too
  // small for its cells.
  if (n > (SIZE_MAX - sizeof(lmr_closure)) / sizeof(lmr_box*)) lmr_trap("lumac: out of memory\n");
  lmr_closure* c = static_cast<lmr_closure*>(
      lmr_cyc_alloc(sizeof(lmr_closure) + n * sizeof(lmr_box*), lmr_closure_trace, lmr_closure_gcfree));
  c->rc = 1;
  c->code = code;
  c->n = n;
  return c;
}

void* lmr_closure_retain_v(void* closure) {
  lmr_closure* c = static_cast<lmr_closure*>(closure);
  // The test must come first: a static closure has no collector header for lmr_gc_mark_black to
  // work on, and raising its count from -1 would end its immortality.
  if (!isStatic(c)) {
    c->rc++;
    lmr_gc_mark_black(c);
  }
  return c;
}

void lmr_closure_release(lmr_closure* closure) {
  if (!closure || isStatic(closure)) return;
  if (--closure->rc > 0) {
    lmr_cyc_on_release(closure);
    return;
  }
  lmr_cyc_on_dead(closure);
  // On an ordinary death the closure gives up its reference to each cell and to extra. A null
  // extra is fine, since lmr_box_release ignores null.
  for (uint64_t i = 0; i < closure->n; i++) lmr_box_release(closure->cells[i]);
  lmr_box_release(closure->extra);
  lmr_cyc_free(closure);
}

void lmr_closure_release_v(void* closure) { lmr_closure_release(static_cast<lmr_closure*>(closure)); }

void lmr_closure_trace(void* closure, lmr_visit_fn visitor, void* context) {
  lmr_closure* c = static_cast<lmr_closure*>(closure);
  for (uint64_t i = 0; i < c->n; i++) visitor(c->cells[i], context);
}

void lmr_closure_trace_v(void* closure, lmr_visit_fn visitor, void* context) {
  lmr_closure_trace(closure, visitor, context);
}

void lmr_closure_gcfree(void* closure) {
  lmr_closure* c = static_cast<lmr_closure*>(closure);
  // The cells are left alone because trace reported them to the collector. Only extra, which trace
  // skips, still holds a reference to drop.
  lmr_box_release(c->extra);
  lmr_cyc_free(c);
}

// ---- Class objects and records ----

void* lmr_classobj_retain_v(void* classobj) {
  lmr_classobj* c = static_cast<lmr_classobj*>(classobj);
  if (!isStatic(c)) c->rc++;
  return c;
}

void lmr_classobj_release_v(void*) {}

lmr_str* lmr_classobj_name(void* classobj) {
  lmr_str* name = static_cast<lmr_classobj*>(classobj)->name;
  return static_cast<lmr_str*>(lmr_str_retain_v(name));
}

void lmr_record_key_miss(lmr_str* name) {
  static const char kPrefix[] = "Cannot add property '";
  static const char kSuffix[] = "' to a fixed-shape object";
  // Subtracting 1 leaves out the terminating zero of each literal. A one-letter name gives 21 + 1
  // + 25 = 47 bytes.
  const uint64_t p = sizeof(kPrefix) - 1, q = sizeof(kSuffix) - 1;
  lmr_str* msg = lmr_str_alloc_raw(p + name->len + q, p + name->len + q);
  memcpy(msg->bytes, kPrefix, p);
  memcpy(msg->bytes + p, name->bytes, name->len);
  memcpy(msg->bytes + p + name->len, kSuffix, q);
  msg->bytes[msg->len] = 0;
  lmr_throw_error(LMR_ERROR_CLASS_TYPE, msg);
}

// ---- Notes ----

void* lmr_obj_alloc_note(void* object) { return object; }
void lmr_obj_free_note(void) {}

// ---- Tagged unions ----

namespace {
// Sets no hooks. Scalar unions leave them that way, and release, trace and gcfree test them for
// null, so this relies on lmr_cyc_alloc returning cleared memory.
lmr_union* newUnion(int32_t tag) {
  lmr_union* u = static_cast<lmr_union*>(lmr_cyc_alloc(sizeof(lmr_union), lmr_union_trace, lmr_union_gcfree));
  u->rc = 1;
  u->tag = tag;
  return u;
}
}  // namespace

lmr_union* lmr_union_new_f64(int32_t tag, double value) {
  lmr_union* u = newUnion(tag);
  u->payload.f64 = value;
  return u;
}

lmr_union* lmr_union_new_bool(int32_t tag, bool value) {
  lmr_union* u = newUnion(tag);
  u->payload.word = value ? 1 : 0;
  return u;
}

// The value is stored without a retain, yet the union's death calls release on it, so the caller
// must hand over a reference of its own.
lmr_union* lmr_union_new_ref(int32_t tag, void* value, lmr_retain_fn retain, lmr_release_fn release,
                             lmr_trace_fn trace) {
  lmr_union* u = newUnion(tag);
  u->payload.ref = value;
  u->retain = retain;
  u->release = release;
  u->trace = trace;
  return u;
}

double lmr_union_get_f64(lmr_union* u) { return u->payload.f64; }
bool lmr_union_get_bool(lmr_union* u) { return u->payload.word != 0; }

void* lmr_union_retain_v(void* u) {
  lmr_union* x = static_cast<lmr_union*>(u);
  if (!isStatic(x)) {
    x->rc++;
    lmr_gc_mark_black(x);
  }
  return x;
}

void lmr_union_release(lmr_union* u) {
  if (!u || isStatic(u)) return;
  if (--u->rc > 0) {
    lmr_cyc_on_release(u);
    return;
  }
  lmr_cyc_on_dead(u);
  if (u->release) u->release(u->payload.ref);
  lmr_cyc_free(u);
}

void lmr_union_release_v(void* u) { lmr_union_release(static_cast<lmr_union*>(u)); }

void lmr_union_trace(void* u, lmr_visit_fn visitor, void* context) {
  lmr_union* x = static_cast<lmr_union*>(u);
  if (x->trace) visitor(x->payload.ref, context);
}

void lmr_union_trace_v(void* u, lmr_visit_fn visitor, void* context) { lmr_union_trace(u, visitor, context); }

void lmr_union_gcfree(void* u) {
  lmr_union* x = static_cast<lmr_union*>(u);
  // With a trace hook the payload belongs to the collector, and releasing it here would count it
  // down twice.
  if (x->release && !x->trace) x->release(x->payload.ref);
  lmr_cyc_free(x);
}

}  // extern "C"
