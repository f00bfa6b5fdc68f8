// Exceptions and error objects. Compiled code has no unwinding: a thrown
// value sits in one process-wide exception cell; generated code tests
// lmr_exc_pending() after every call that can throw and returns early while it
// is true. A catch block moves the value into a caught record (lmr_exc_take).
// An exception still pending when an exported entry returns becomes a fatal
// trap (lmr_library_check_exc).
#pragma once

#include "runtime/core/lmr_value.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  LMR_EXC_NONE = 0,
  LMR_EXC_NUMBER = 1,
  LMR_EXC_BOOL = 2,
  LMR_EXC_STRING = 3,
  LMR_EXC_REF = 4,     // reference value with its own functions
  LMR_EXC_OBJECT = 5,  // an Error or class instance with its functions
  LMR_EXC_EMPTY = 6    // a thrown value that carries no payload
};

enum {
  LMR_ERROR_CLASS_ERROR = 0,
  LMR_ERROR_CLASS_TYPE = 1,
  LMR_ERROR_CLASS_RANGE = 2,
  LMR_ERROR_CLASS_SYNTAX = 3,
  LMR_ERROR_CLASS_DOMEX = 4
};

typedef struct lmr_exc_cell {
  uint32_t kind;
  double num;        // kind 1
  uint8_t boolean;   // kind 2
  void* ref;         // kinds 3, 4, 5; the cell owns one reference
  lmr_retain_fn retain;    // kinds 4 and 5
  lmr_release_fn release;  // kinds 4 and 5
  lmr_trace_fn trace;      // kinds 4 and 5; may be null
} lmr_exc_cell;

// A caught exception: its own count (starts at 1, never static), then the
// cell's fields; it owns the payload reference it took from the cell.
typedef struct lmr_caught {
  uint64_t rc;
  lmr_exc_cell value;
} lmr_caught;

struct lmr_error {
  int64_t rc;
  lmr_class_row* row;
  lmr_str* name;
  lmr_str* message;  // never null once constructed
  lmr_str* code;     // null or a Node-style code / errno name
};

typedef struct lmr_domex {
  lmr_error error;
  double legacy_code;
  uint8_t has_cause;
  void* cause;  // released through the cause-drop hook
} lmr_domex;

typedef struct lmr_domex_code_row {
  const char* name;
  double code;
} lmr_domex_code_row;

typedef void (*lmr_domex_cause_drop_fn)(lmr_domex* ex);

extern lmr_exc_cell lmr_main_exc;
extern lmr_exc_cell* lmr_cur;
// Indexed by class number; the program's initialisation writes the ids.
extern lmr_class_row lmr_error_vts[5];
extern const char* const lmr_error_names[5];
extern uint8_t lmr_error_traced;
extern lmr_domex_cause_drop_fn lmr_domex_cause_drop;
extern int64_t lmr_exit_code_hint;
extern const lmr_domex_code_row lmr_domex_codes[25];

// Exception cell.
lmr_exc_cell* lmr_exc_swap_cell(lmr_exc_cell* cell);  // null: the main cell
lmr_exc_cell* lmr_exc_current_cell(void);
bool lmr_exc_pending(void);
void lmr_exc_clear(void);
void lmr_exc_reset(void);
lmr_caught* lmr_exc_take(void);
lmr_caught* lmr_caught_retain(lmr_caught* caught);
void lmr_caught_release(lmr_caught* caught);
void lmr_rethrow(lmr_caught* caught);

// Throwing replaces whatever the cell holds (the old payload is released).
void lmr_throw_f64(double value);
void lmr_throw_bool(bool value);
void lmr_throw_str(lmr_str* value);  // takes over the reference
void lmr_throw_ref(void* value, lmr_retain_fn retain, lmr_release_fn release, lmr_trace_fn trace);
void lmr_throw_obj(void* object, lmr_retain_fn retain, lmr_release_fn release, lmr_trace_fn trace);

// Caught values.
bool lmr_caught_instanceof(lmr_caught* caught, int64_t first_id, int64_t last_id);
void* lmr_caught_check_obj(lmr_caught* caught, int64_t first_id, int64_t last_id, const char* class_name);
lmr_str* lmr_caught_to_string(lmr_caught* caught);

// Error objects.
lmr_error* lmr_error_new(int32_t cls, lmr_str* message);
void lmr_error_init(void* error, int32_t cls, lmr_str* message);
bool lmr_error_is(void* object);
lmr_str* lmr_error_to_string(lmr_error* error);
void lmr_error_set_code(lmr_error* error, const char* code);
lmr_str* lmr_error_code(lmr_error* error);
void* lmr_error_retain(void* error);
void* lmr_error_retain_v(void* error);
void lmr_error_release(void* error);
void lmr_error_release_v(void* error);
void lmr_error_reld(void* error);
void lmr_domex_reld(void* domex);
void lmr_error_gcfree(void* error);
void lmr_domex_gcfree(void* domex);
void lmr_error_trace(void* error, lmr_visit_fn visitor, void* context);
lmr_trace_fn lmr_error_trace_arg(void);
void lmr_error_set_traced(void);
void lmr_domex_install_cause_drop(lmr_domex_cause_drop_fn hook);

// Throw operations.
void lmr_throw_error(int32_t cls, lmr_str* message);  // message taken over
void lmr_throw_error_msg(int32_t cls, const char* bytes, size_t length);
void lmr_throw_error_msg_code(int32_t cls, const char* bytes, size_t length, const char* code);
void lmr_throw_node_coded(lmr_str* code, lmr_str* message, double cls);  // both borrowed
void lmr_throw_error_named(lmr_str* name, lmr_str* message);            // both taken over
void lmr_undef_global_read(lmr_str* name);                               // borrowed
void lmr_throw_domex_str(const char* name, lmr_str* message);           // message taken over
void lmr_throw_domex(const char* name, const char* message);

// DOMException accessors.
lmr_domex* lmr_domex_alloc(void);
double lmr_domex_code_of(lmr_str* name);
double lmr_domex_code(lmr_domex* domex);
bool lmr_domex_has_cause(lmr_domex* domex);

// Process-level operations.
void lmr_exc_print_uncaught(void);
void lmr_exit_code_note(int64_t code);
int64_t lmr_exit_code_hint_get(void);
void lmr_note_abandoned_fibers(void);

#ifdef __cplusplus
}  // extern "C"
#endif
