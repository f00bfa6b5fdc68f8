// The exception cell, caught records, error objects and the throw operations.
#include "runtime/core/lmr_exception.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/core/lmr_cycle.h"
#include "runtime/core/lmr_library.h"
#include "runtime/core/lmr_number_text.h"
#include "runtime/core/lmr_str.h"

extern "C" {

lmr_exc_cell lmr_main_exc;
// Not null at any time: lmr_exc_swap_cell puts the main cell in place of a null argument, and the
// code below dereferences this without a check.
lmr_exc_cell* lmr_cur = &lmr_main_exc;
// Indexed by error class. The first two columns are a class id and the last id beneath it: row 0
// spans 0 to 4, which makes every row here an Error for range tests. Row 4 has its own release
// function because it may hold a cause.
lmr_class_row lmr_error_vts[5] = {
    {0, 4, lmr_error_reld}, {1, 1, lmr_error_reld}, {2, 2, lmr_error_reld},
    {3, 3, lmr_error_reld}, {4, 4, lmr_domex_reld},
};
// Parallel to lmr_error_vts. Entry 4 is a placeholder that lmr_throw_domex_str replaces with the
// specific name.
const char* const lmr_error_names[5] = {"Error", "TypeError", "RangeError", "SyntaxError", "Error"};
// Decides whether error blocks carry a collector header. Allocation, retain, release and freeing
// all consult it, so it must be set before the first error is created; a plain block has no header
// in front to read or free.
uint8_t lmr_error_traced;
lmr_domex_cause_drop_fn lmr_domex_cause_drop;
int64_t lmr_exit_code_hint;
// Legacy numeric codes by name, searched by lmr_domex_code_of. Names not listed have code 0.
const lmr_domex_code_row lmr_domex_codes[25] = {
    {"IndexSizeError", 1},          {"DOMStringSizeError", 2},   {"HierarchyRequestError", 3},
    {"WrongDocumentError", 4},      {"InvalidCharacterError", 5}, {"NoDataAllowedError", 6},
    {"NoModificationAllowedError", 7}, {"NotFoundError", 8},     {"NotSupportedError", 9},
    {"InUseAttributeError", 10},    {"InvalidStateError", 11},   {"SyntaxError", 12},
    {"InvalidModificationError", 13}, {"NamespaceError", 14},    {"InvalidAccessError", 15},
    {"ValidationError", 16},        {"TypeMismatchError", 17},   {"SecurityError", 18},
    {"NetworkError", 19},           {"AbortError", 20},          {"URLMismatchError", 21},
    {"QuotaExceededError", 22},     {"TimeoutError", 23},        {"InvalidNodeTypeError", 24},
    {"DataCloneError", 25},
};

}  // extern "C"

namespace {

inline lmr_str* retainStr(lmr_str* s) { return static_cast<lmr_str*>(lmr_str_retain_v(s)); }
inline lmr_str* emptyStr() { return LMR_STR(lmr_lit_empty); }

lmr_str* newText(const char* text) { return lmr_str_new(text, strlen(text)); }

// Numbers and booleans own nothing. A reference without a release function is treated as borrowed
// and left alone.
void releasePayload(const lmr_exc_cell& c) {
  switch (c.kind) {
    case LMR_EXC_STRING: lmr_str_release(static_cast<lmr_str*>(c.ref)); break;
    case LMR_EXC_REF:
    case LMR_EXC_OBJECT:
      if (c.release) c.release(c.ref);
      break;
    default: break;
  }
}

// Leaves num and boolean as they were, since kind decides which member is meaningful. It releases
// nothing, so the payload must have been copied or moved first.
void clearCell(lmr_exc_cell* c) {
  c->kind = LMR_EXC_NONE;
  c->ref = nullptr;
  c->retain = nullptr;
  c->release = nullptr;
  c->trace = nullptr;
}

// Releases what the current cell holds and leaves it cleared.
void dropCurrent() {
  // The cell is emptied before the payload is released, so a release callback that looks at the
  // current cell finds no exception and cannot release the same payload again.
  lmr_exc_cell old = *lmr_cur;
  clearCell(lmr_cur);
  releasePayload(old);
}

// Relies on the object layout: the class row is the second pointer-sized slot. Anything thrown as
// LMR_EXC_OBJECT must follow it, because lmr_caught_instanceof reads the row without knowing the
// type.
inline lmr_class_row* rowOf(void* object) { return static_cast<lmr_class_row**>(object)[1]; }

// Error objects are plain blocks unless errors are traced by the collector.
void* allocError(size_t size, bool domex) {
  void* p;
  if (lmr_error_traced) {
    p = lmr_cyc_alloc(size, lmr_error_trace, domex ? lmr_domex_gcfree : lmr_error_gcfree);
  } else {
    p = calloc(1, size);
    if (!p) lmr_trap("lumac: out of memory\n");
  }
  return p;
}

void freeError(void* p) {
  if (lmr_error_traced) {
    lmr_cyc_free(p);
  } else {
    free(p);
  }
}

void releaseFields(lmr_error* e) {
  lmr_str_release(e->name);
  lmr_str_release(e->message);
  lmr_str_release(e->code);
}

// Concatenates byte pieces into one new string.
lmr_str* joinPieces(const char* const* parts, const size_t* lens, int n) {
  uint64_t total = 0;
  for (int i = 0; i < n; i++) total += lens[i];
  lmr_str* s = lmr_str_alloc_raw(total, total);
  uint64_t at = 0;
  for (int i = 0; i < n; i++) {
    if (lens[i]) memcpy(s->bytes + at, parts[i], lens[i]);
    at += lens[i];
  }
  s->bytes[total] = 0;
  return s;
}

// Gives the caller's reference to the cell; the caller must not release the error afterwards.
void throwError(lmr_error* e) {
  lmr_throw_obj(e, lmr_error_retain_v, lmr_error_release_v, lmr_error_trace_arg());
}

int32_t clampClass(int32_t cls) { return cls >= 0 && cls <= 4 ? cls : 0; }

bool bytesEq(lmr_str* s, const char* text) {
  size_t n = strlen(text);
  return s->len == n && memcmp(s->bytes, text, n) == 0;
}

}  // namespace

extern "C" {

// ---- Exception cell ----

lmr_exc_cell* lmr_exc_swap_cell(lmr_exc_cell* cell) {
  // Whatever is pending stays in the cell being left. The returned pointer is what the caller
  // passes back later to restore it.
  lmr_exc_cell* prev = lmr_cur;
  lmr_cur = cell ? cell : &lmr_main_exc;
  return prev;
}

lmr_exc_cell* lmr_exc_current_cell(void) { return lmr_cur; }
bool lmr_exc_pending(void) { return lmr_cur->kind != LMR_EXC_NONE; }
void lmr_exc_clear(void) { dropCurrent(); }
void lmr_exc_reset(void) { dropCurrent(); }

// Moves the pending value into a counted record. The payload's reference travels with the copy,
// which is why the cell is cleared and not dropped: dropping would release what the record now
// owns. With nothing pending, the record has kind LMR_EXC_NONE.
lmr_caught* lmr_exc_take(void) {
  lmr_caught* c = static_cast<lmr_caught*>(malloc(sizeof(lmr_caught)));
  if (!c) lmr_trap("lumac: out of memory\n");
  c->rc = 1;
  c->value = *lmr_cur;
  clearCell(lmr_cur);
  lmr_obj_alloc_note(c);
  return c;
}

lmr_caught* lmr_caught_retain(lmr_caught* caught) {
  if (caught) caught->rc++;
  return caught;
}

void lmr_caught_release(lmr_caught* caught) {
  if (!caught) return;
  if (--caught->rc > 0) return;
  releasePayload(caught->value);
  lmr_obj_free_note();
  free(caught);
}

// The record stays valid and keeps its own reference, so a string or object is retained once more
// for the cell. A record of kind LMR_EXC_NONE leaves the current cell untouched.
void lmr_rethrow(lmr_caught* caught) {
  const lmr_exc_cell& v = caught->value;
  switch (v.kind) {
    case LMR_EXC_NONE: return;
    case LMR_EXC_NUMBER: lmr_throw_f64(v.num); return;
    case LMR_EXC_BOOL: lmr_throw_bool(v.boolean != 0); return;
    case LMR_EXC_STRING: {
      lmr_str* s = retainStr(static_cast<lmr_str*>(v.ref));
      lmr_throw_str(s);
      return;
    }
    case LMR_EXC_REF:
    case LMR_EXC_OBJECT: {
      void* r = v.retain ? v.retain(v.ref) : v.ref;
      dropCurrent();
      lmr_cur->kind = v.kind;
      lmr_cur->ref = r;
      lmr_cur->retain = v.retain;
      lmr_cur->release = v.release;
      lmr_cur->trace = v.trace;
      return;
    }
    default:
      dropCurrent();
      lmr_cur->kind = v.kind;
      return;
  }
}

// ---- Throwing ----

void lmr_throw_f64(double value) {
  dropCurrent();
  lmr_cur->kind = LMR_EXC_NUMBER;
  lmr_cur->num = value;
}

void lmr_throw_bool(bool value) {
  dropCurrent();
  lmr_cur->kind = LMR_EXC_BOOL;
  lmr_cur->boolean = value ? 1 : 0;
}

// Takes over the caller's reference, with no retain; lmr_rethrow therefore retains before calling.
void lmr_throw_str(lmr_str* value) {
  dropCurrent();
  lmr_cur->kind = LMR_EXC_STRING;
  lmr_cur->ref = value;
}

void lmr_throw_ref(void* value, lmr_retain_fn retain, lmr_release_fn release, lmr_trace_fn trace) {
  dropCurrent();
  lmr_cur->kind = LMR_EXC_REF;
  lmr_cur->ref = value;
  lmr_cur->retain = retain;
  lmr_cur->release = release;
  lmr_cur->trace = trace;
}

// Same ownership as lmr_throw_ref, but this kind promises a class row, which allows instance tests
// and error formatting.
void lmr_throw_obj(void* object, lmr_retain_fn retain, lmr_release_fn release, lmr_trace_fn trace) {
  dropCurrent();
  lmr_cur->kind = LMR_EXC_OBJECT;
  lmr_cur->ref = object;
  lmr_cur->retain = retain;
  lmr_cur->release = release;
  lmr_cur->trace = trace;
}

// ---- Caught values ----

bool lmr_caught_instanceof(lmr_caught* caught, int64_t first_id, int64_t last_id) {
  if (!caught || caught->value.kind != LMR_EXC_OBJECT || !caught->value.ref) return false;
  int64_t id = rowOf(caught->value.ref)->id;
  return id >= first_id && id <= last_id;
}

// On success the caller gets its own reference and the record keeps its one. On a mismatch the
// result is null with a TypeError pending.
void* lmr_caught_check_obj(lmr_caught* caught, int64_t first_id, int64_t last_id, const char* class_name) {
  if (lmr_caught_instanceof(caught, first_id, last_id)) {
    const lmr_exc_cell& v = caught->value;
    return v.retain ? v.retain(v.ref) : v.ref;
  }
  char msg[160];
  int r = snprintf(msg, sizeof msg, "caught value is not an instance of %s (checked cast)", class_name);
  // snprintf reports the length it wanted, not what it wrote, so a long class name is cut to the
  // 159 characters that fit. A result of 300 becomes 159, and a negative one 0.
  size_t n = r < 0 ? 0 : (static_cast<size_t>(r) < sizeof msg - 1 ? static_cast<size_t>(r) : sizeof msg - 1);
  lmr_throw_error_msg(LMR_ERROR_CLASS_TYPE, msg, n);
  return nullptr;
}

// The caller releases the returned string. Error objects get their name and message; other objects
// and references share one fixed text.
lmr_str* lmr_caught_to_string(lmr_caught* caught) {
  const lmr_exc_cell& v = caught->value;
  switch (v.kind) {
    case LMR_EXC_NUMBER: return lmr_f64_to_lmrstr(v.num);
    case LMR_EXC_BOOL: return lmr_bool_to_lmrstr(v.boolean != 0);
    case LMR_EXC_STRING: return retainStr(static_cast<lmr_str*>(v.ref));
    case LMR_EXC_OBJECT:
      if (v.ref && lmr_error_is(v.ref)) return lmr_error_to_string(static_cast<lmr_error*>(v.ref));
      return newText("[object Object]");
    case LMR_EXC_REF: return newText("[object Object]");
    default: return emptyStr();
  }
}

// ---- Error objects ----

lmr_error* lmr_error_new(int32_t cls, lmr_str* message) {
  cls = clampClass(cls);
  const bool domex = cls == LMR_ERROR_CLASS_DOMEX;
  lmr_error* e = static_cast<lmr_error*>(allocError(domex ? sizeof(lmr_domex) : sizeof(lmr_error), domex));
  e->rc = 1;
  e->row = &lmr_error_vts[cls];
  lmr_obj_alloc_note(e);
  lmr_error_init(e, cls, message);
  e->code = nullptr;
  return e;
}

// Meant for a fresh object: name and message are overwritten without releasing earlier values, and
// code is not touched.
void lmr_error_init(void* error, int32_t cls, lmr_str* message) {
  lmr_error* e = static_cast<lmr_error*>(error);
  e->name = newText(lmr_error_names[clampClass(cls)]);
  e->message = message ? retainStr(message) : emptyStr();
}

// Tests against row 0, whose id range also takes in the four other classes.
bool lmr_error_is(void* object) {
  if (!object) return false;
  const lmr_class_row* row = rowOf(object);
  return row && row->id >= lmr_error_vts[0].id && row->id <= lmr_error_vts[0].last;
}

// Tries the coded form first, then "name: message", then whichever part is present. Name TypeError
// with code ERR_X and message "bad" gives "TypeError [ERR_X]: bad". Codes without the ERR_ prefix
// are not shown.
lmr_str* lmr_error_to_string(lmr_error* error) {
  lmr_str* n = error->name;
  lmr_str* m = error->message;
  lmr_str* c = error->code;
  if (n && n->len > 0) {
    const bool nodeCode = c && c->len >= 4 && memcmp(c->bytes, "ERR_", 4) == 0;
    if (nodeCode) {
      // This form keeps its "]: " even when the message is empty, unlike the plain form below.
      const char* parts[] = {n->bytes, " [", c->bytes, "]: ", m ? m->bytes : ""};
      const size_t lens[] = {n->len, 2, c->len, 3, m ? m->len : 0};
      return joinPieces(parts, lens, 5);
    }
    if (!m || m->len == 0) return retainStr(n);
    const char* parts[] = {n->bytes, ": ", m->bytes};
    const size_t lens[] = {n->len, 2, m->len};
    return joinPieces(parts, lens, 3);
  }
  if (m) return retainStr(m);
  return emptyStr();
}

void lmr_error_set_code(lmr_error* error, const char* code) {
  lmr_str* old = error->code;
  // The new string is made before the old one is released, so code may still point into the old
  // text at this moment.
  error->code = newText(code);
  lmr_str_release(old);
}

lmr_str* lmr_error_code(lmr_error* error) { return error->code ? retainStr(error->code) : nullptr; }

void* lmr_error_retain(void* error) {
  lmr_error* e = static_cast<lmr_error*>(error);
  // A count of -1 marks an object that is not counted; lmr_error_release skips it in the same way.
  if (!e || e->rc == -1) return e;
  e->rc++;
  // Cancels a possible-root mark left by an earlier release. The colour lives in the collector
  // header, hence the test for traced errors.
  if (lmr_error_traced) lmr_gc_mark_black(e);
  return e;
}

void* lmr_error_retain_v(void* error) { return lmr_error_retain(error); }

void lmr_error_release(void* error) {
  lmr_error* e = static_cast<lmr_error*>(error);
  if (!e || e->rc == -1) return;
  // Goes through the class row so that an lmr_domex drops its cause before the common part runs.
  e->row->release(e);
}

void lmr_error_release_v(void* error) { lmr_error_release(error); }

void lmr_error_reld(void* error) {
  lmr_error* e = static_cast<lmr_error*>(error);
  if (--e->rc > 0) {
    // A count that falls without reaching zero may leave a cycle behind, so the object is offered
    // as a possible root. This call can run a collection pass, so e is not used after it.
    if (lmr_error_traced) lmr_cyc_on_release(e);
    return;
  }
  // The collector must hear of the death before the fields are released and the block is freed.
  if (lmr_error_traced) lmr_cyc_on_dead(e);
  releaseFields(e);
  lmr_obj_free_note();
  freeError(e);
}

void lmr_domex_reld(void* domex) {
  lmr_domex* d = static_cast<lmr_domex*>(domex);
  // Looks for the last reference before the decrement, because lmr_error_reld both counts down and
  // frees. Dropping the cause afterwards would touch a freed block.
  if (d->error.rc == 1 && d->has_cause && lmr_domex_cause_drop) lmr_domex_cause_drop(d);
  lmr_error_reld(d);
}

// The collector's way to free an error: it neither counts down nor reports the death. It is
// registered only for traced blocks, so lmr_cyc_free applies without a test.
void lmr_error_gcfree(void* error) {
  lmr_error* e = static_cast<lmr_error*>(error);
  releaseFields(e);
  lmr_obj_free_note();
  lmr_cyc_free(e);
}

void lmr_domex_gcfree(void* domex) {
  lmr_domex* d = static_cast<lmr_domex*>(domex);
  if (d->has_cause && lmr_domex_cause_drop) lmr_domex_cause_drop(d);
  lmr_error_gcfree(d);
}

// Reports no children, so a pass treats an error as a leaf.
void lmr_error_trace(void*, lmr_visit_fn, void*) {}

// A null trace function goes with errors allocated as plain blocks, which have no collector
// header.
lmr_trace_fn lmr_error_trace_arg(void) { return lmr_error_traced ? lmr_error_trace : nullptr; }

void lmr_error_set_traced(void) { lmr_error_traced = 1; }

void lmr_domex_install_cause_drop(lmr_domex_cause_drop_fn hook) { lmr_domex_cause_drop = hook; }

// ---- Throw operations ----

void lmr_throw_error(int32_t cls, lmr_str* message) {
  lmr_error* e = lmr_error_new(cls, message);
  lmr_str_release(message);
  throwError(e);
}

void lmr_throw_error_msg(int32_t cls, const char* bytes, size_t length) {
  lmr_throw_error(cls, lmr_str_new(bytes, length));
}

void lmr_throw_error_msg_code(int32_t cls, const char* bytes, size_t length, const char* code) {
  lmr_str* msg = lmr_str_new(bytes, length);
  lmr_error* e = lmr_error_new(cls, msg);
  lmr_str_release(msg);
  lmr_error_set_code(e, code);
  throwError(e);
}

// Borrows both strings, unlike lmr_throw_error, so the caller still releases them. The class
// arrives as a double and is truncated, so 2.7 selects RangeError.
void lmr_throw_node_coded(lmr_str* code, lmr_str* message, double cls) {
  const double t = trunc(cls);  // NaN fails both tests and gives Error
  int32_t c = (t >= 0 && t <= 4) ? static_cast<int32_t>(t) : 0;
  lmr_error* e = lmr_error_new(c, message);
  if (code && code->len > 0) e->code = retainStr(code);
  throwError(e);
}

// Takes over both strings. The class is chosen from the name so that instance tests work; other
// names, such as ReferenceError, count as plain Error but still print their own name.
void lmr_throw_error_named(lmr_str* name, lmr_str* message) {
  int32_t cls = LMR_ERROR_CLASS_ERROR;
  if (bytesEq(name, "SyntaxError")) {
    cls = LMR_ERROR_CLASS_SYNTAX;
  } else if (bytesEq(name, "RangeError")) {
    cls = LMR_ERROR_CLASS_RANGE;
  } else if (bytesEq(name, "TypeError")) {
    cls = LMR_ERROR_CLASS_TYPE;
  }
  lmr_error* e = lmr_error_new(cls, message);
  lmr_str_release(message);
  // The default name set by lmr_error_new gives way to the caller's string, whose reference moves
  // into the error.
  lmr_str_release(e->name);
  e->name = name;
  throwError(e);
}

// Borrows name and builds two new strings, which the throw consumes. For x the printed text is
// "ReferenceError: x is not defined".
void lmr_undef_global_read(lmr_str* name) {
  static const char kSuffix[] = " is not defined";
  const char* parts[] = {name->bytes, kSuffix};
  const size_t lens[] = {name->len, sizeof(kSuffix) - 1};
  lmr_throw_error_named(newText("ReferenceError"), joinPieces(parts, lens, 2));
}

void lmr_throw_domex_str(const char* name, lmr_str* message) {
  // The cast is valid because class 4 allocates a full lmr_domex, whose first member is the error.
  lmr_domex* d = reinterpret_cast<lmr_domex*>(lmr_error_new(LMR_ERROR_CLASS_DOMEX, message));
  lmr_str_release(message);
  lmr_str_release(d->error.name);
  d->error.name = newText(name);
  // Looked up after the name is replaced, since the code depends on it: AbortError gives 20, an
  // unlisted name 0.
  d->legacy_code = lmr_domex_code_of(d->error.name);
  throwError(&d->error);
}

void lmr_throw_domex(const char* name, const char* message) { lmr_throw_domex_str(name, newText(message)); }

// ---- DOMException accessors ----

lmr_domex* lmr_domex_alloc(void) {
  lmr_domex* d = static_cast<lmr_domex*>(allocError(sizeof(lmr_domex), true));
  d->error.rc = 1;
  d->error.row = &lmr_error_vts[LMR_ERROR_CLASS_DOMEX];
  lmr_obj_alloc_note(d);
  return d;
}

double lmr_domex_code_of(lmr_str* name) {
  for (const lmr_domex_code_row& row : lmr_domex_codes) {
    if (bytesEq(name, row.name)) return row.code;
  }
  return 0;
}

double lmr_domex_code(lmr_domex* domex) { return domex->legacy_code; }
bool lmr_domex_has_cause(lmr_domex* domex) { return domex->has_cause != 0; }

// ---- Process-level operations ----

void lmr_exc_print_uncaught(void) {
  lmr_exit_code_hint = 1;
  // Flushing first keeps the program's earlier output ahead of this message when both streams
  // share a destination.
  fflush(stdout);
  const lmr_exc_cell& c = *lmr_cur;
  fputs("Uncaught ", stderr);
  switch (c.kind) {
    case LMR_EXC_NUMBER: {
      char num[LMR_F64_TEXT_BUF];
      size_t n = lmr_f64_to_str(num, c.num);
      fwrite(num, 1, n, stderr);
      break;
    }
    case LMR_EXC_BOOL: fputs(c.boolean ? "true" : "false", stderr); break;
    case LMR_EXC_STRING: {
      lmr_str* s = static_cast<lmr_str*>(c.ref);
      // Strings are written by length and not as C strings, so an embedded zero byte does not cut
      // the text short.
      fwrite(s->bytes, 1, s->len, stderr);
      break;
    }
    case LMR_EXC_OBJECT:
      if (c.ref && lmr_error_is(c.ref)) {
        lmr_str* s = lmr_error_to_string(static_cast<lmr_error*>(c.ref));
        fwrite(s->bytes, 1, s->len, stderr);
        lmr_str_release(s);
      } else {
        fputs("[object]", stderr);
      }
      break;
    case LMR_EXC_REF: fputs("[object]", stderr); break;
    case LMR_EXC_NONE:
    case LMR_EXC_EMPTY: fputs("(no exception)", stderr); break;
    default: break;
  }
  fputc('\n', stderr);
  // Printing uses up the exception: its payload is released and nothing is pending afterwards.
  dropCurrent();
}

void lmr_exit_code_note(int64_t code) { lmr_exit_code_hint = code; }
int64_t lmr_exit_code_hint_get(void) { return lmr_exit_code_hint; }
void lmr_note_abandoned_fibers(void) {}

}  // extern "C"
