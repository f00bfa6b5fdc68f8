// The exception cell, caught records, error objects and their texts.
#include <math.h>

#include <gtest/gtest.h>

#include "tests/runtime_core/rc_test_util.h"

namespace {

class ExceptionTest : public ::testing::Test {
 protected:
  // Every test has to leave the cell empty. The check comes before the clear, so a leftover is
  // reported here and does not spill into the next test.
  void TearDown() override {
    EXPECT_FALSE(lmr_exc_pending());
    lmr_exc_clear();
  }
};

// Valid only for a record that holds an error object, since the cast is unchecked. The pointer is
// borrowed: the record still owns the error.
lmr_error* caughtError(lmr_caught* c) { return static_cast<lmr_error*>(c->value.ref); }

TEST_F(ExceptionTest, TakeOfAnEmptyCellAndItsRethrow) {
  // Taking from an empty cell yields a real record of kind NONE, not null, so it needs its release
  // like any other. Rethrowing it leaves the cell empty.
  lmr_caught* c = lmr_exc_take();
  EXPECT_EQ(c->rc, 1u);
  EXPECT_EQ(c->value.kind, uint32_t(LMR_EXC_NONE));
  lmr_rethrow(c);
  EXPECT_FALSE(lmr_exc_pending());
  lmr_caught_release(c);
}

TEST_F(ExceptionTest, ThrowReplacesAndReleasesThePendingValue) {
  lmr_str* s = rc::str("thrown");
  // The extra reference keeps the string alive after the cell lets go of it, so its count can
  // still be read.
  lmr_str_retain_v(s);
  lmr_throw_str(s);  // the cell takes one reference
  EXPECT_EQ(s->rc, 2);
  lmr_throw_f64(7);
  EXPECT_EQ(s->rc, 1);
  EXPECT_EQ(lmr_exc_current_cell()->kind, uint32_t(LMR_EXC_NUMBER));
  // A number carries no reference; a stale string pointer here would be released a second time by
  // the next clear.
  EXPECT_EQ(lmr_exc_current_cell()->ref, nullptr);
  EXPECT_EQ(lmr_exc_current_cell()->num, 7);
  lmr_exc_clear();
  lmr_str_release(s);
}

TEST_F(ExceptionTest, TakeMovesOwnershipAndRethrowSharesIt) {
  lmr_str* s = rc::str("moved");
  // Hands over the test's only reference, so from here on the count shows just what the cell and
  // the record hold.
  lmr_throw_str(s);
  lmr_caught* c = lmr_exc_take();
  EXPECT_FALSE(lmr_exc_pending());
  EXPECT_EQ(s->rc, 1);  // the record owns it now
  lmr_rethrow(c);
  // One reference belongs to the record and one to the cell, so either can be dropped first.
  EXPECT_EQ(s->rc, 2);
  // The cell gives up one reference and takes another to the same string, so the count must end
  // where it began.
  lmr_rethrow(c);  // rethrowing what the cell already holds is safe
  EXPECT_EQ(s->rc, 2);
  lmr_caught* again = lmr_caught_retain(c);
  lmr_caught_release(again);
  lmr_caught_release(c);
  // With the record gone, the cell holds the last reference, which the clear below releases.
  EXPECT_EQ(s->rc, 1);
  lmr_exc_clear();
}

TEST_F(ExceptionTest, SwapCellRedirectsThrows) {
  // A zeroed cell counts as empty, so it can be swapped in without further setup.
  lmr_exc_cell side = {};
  lmr_exc_cell* prev = lmr_exc_swap_cell(&side);
  EXPECT_EQ(prev, &lmr_main_exc);
  lmr_throw_bool(true);
  EXPECT_EQ(side.kind, uint32_t(LMR_EXC_BOOL));
  // Null ends the redirection and hands back the side cell. The throw never reached the main cell,
  // so nothing is pending there, and a boolean in the side cell needs no release.
  EXPECT_EQ(lmr_exc_swap_cell(nullptr), &side);
  EXPECT_FALSE(lmr_exc_pending());
}

TEST_F(ExceptionTest, ErrorTextForms) {
  // An "ERR_" code such as ERR_OUT_OF_RANGE appears in brackets, and then the colon and space stay
  // even without a message. ENOENT and plain ERR are left out of the text. An empty name yields
  // the message alone, and an empty message without a bracketed code yields the name alone.
  struct Case {
    int32_t cls;
    const char* name;  // null: the class's default name
    const char* message;
    const char* code;
    const char* text;
  } cases[] = {
      {LMR_ERROR_CLASS_TYPE, nullptr, "", nullptr, "TypeError"},
      {LMR_ERROR_CLASS_TYPE, nullptr, "x is bad", nullptr, "TypeError: x is bad"},
      {LMR_ERROR_CLASS_RANGE, nullptr, "", "ERR_OUT_OF_RANGE", "RangeError [ERR_OUT_OF_RANGE]: "},
      {LMR_ERROR_CLASS_RANGE, nullptr, "too far", "ERR_OUT_OF_RANGE", "RangeError [ERR_OUT_OF_RANGE]: too far"},
      {LMR_ERROR_CLASS_ERROR, nullptr, "no such file", "ENOENT", "Error: no such file"},
      {LMR_ERROR_CLASS_ERROR, nullptr, "short code", "ERR", "Error: short code"},
      {LMR_ERROR_CLASS_ERROR, "", "only the message", nullptr, "only the message"},
      {LMR_ERROR_CLASS_DOMEX, nullptr, "aborted", nullptr, "Error: aborted"},
  };
  for (const Case& c : cases) {
    lmr_str* msg = rc::str(c.message);
    lmr_error* e = lmr_error_new(c.cls, msg);
    // The error keeps its own reference to the message, so the test can drop its one at once.
    lmr_str_release(msg);
    if (c.name) {
      // The error owns its name, so the default has to be released before the field is
      // overwritten.
      lmr_str_release(e->name);
      e->name = rc::str(c.name);
    }
    if (c.code) lmr_error_set_code(e, c.code);
    lmr_str* t = lmr_error_to_string(e);
    EXPECT_EQ(rc::text(t), c.text) << c.text;
    lmr_str_release(t);
    lmr_error_release(e);
  }
}

TEST_F(ExceptionTest, ErrorTextReusesTheNameOrMessageObject) {
  lmr_error* e = lmr_error_new(LMR_ERROR_CLASS_TYPE, nullptr);
  // A null message is stored as the shared empty literal.
  EXPECT_EQ(e->message, LMR_STR(lmr_lit_empty));
  lmr_str* t = lmr_error_to_string(e);
  EXPECT_EQ(t, e->name);
  // With no message the text is the name object itself: one reference for the error and one for
  // the caller, who must release it as usual.
  EXPECT_EQ(e->name->rc, 2);
  lmr_str_release(t);
  lmr_str_release(e->name);
  // A static literal is not counted, so it can be stored without a retain.
  e->name = LMR_STR(lmr_lit_empty);
  lmr_str* m = rc::str("message only");
  e->message = m;  // the error owns it now
  t = lmr_error_to_string(e);
  EXPECT_EQ(t, m);
  lmr_str_release(t);
  // Detached before the release that frees the string, so the error does not release it again. It
  // also shows that a null message is treated as empty.
  e->message = nullptr;
  lmr_str_release(m);
  t = lmr_error_to_string(e);
  EXPECT_EQ(t->len, 0u);
  lmr_str_release(t);
  lmr_error_release(e);
}

TEST_F(ExceptionTest, CodesAreSetReplacedAndRead) {
  lmr_error* e = lmr_error_new(LMR_ERROR_CLASS_ERROR, nullptr);
  EXPECT_EQ(lmr_error_code(e), nullptr);
  lmr_error_set_code(e, "EPERM");
  // The second code replaces the first.
  lmr_error_set_code(e, "ENOENT");
  lmr_str* c = lmr_error_code(e);
  EXPECT_EQ(rc::text(c), "ENOENT");
  // lmr_error_code hands the caller a reference of its own, or null when no code is set.
  lmr_str_release(c);
  lmr_error_release(e);
}

TEST_F(ExceptionTest, InstanceofFollowsClassIdRanges) {
  struct Case {
    int32_t cls;
    bool isError, isType, isRange, isDomex;
  } cases[] = {
      {LMR_ERROR_CLASS_ERROR, true, false, false, false},
      {LMR_ERROR_CLASS_TYPE, true, true, false, false},
      {LMR_ERROR_CLASS_RANGE, true, false, true, false},
      {LMR_ERROR_CLASS_DOMEX, true, false, false, true},
  };
  for (const Case& c : cases) {
    lmr_throw_error_msg(c.cls, "m", 1);
    lmr_caught* k = lmr_exc_take();
    // The two numbers are the first and last class id accepted, both included. Ids 0 to 4 span all
    // the error classes, while 1 to 1 matches TypeError only.
    EXPECT_EQ(lmr_caught_instanceof(k, 0, 4), c.isError);
    EXPECT_EQ(lmr_caught_instanceof(k, 1, 1), c.isType);
    EXPECT_EQ(lmr_caught_instanceof(k, 2, 2), c.isRange);
    EXPECT_EQ(lmr_caught_instanceof(k, 4, 4), c.isDomex);
    lmr_caught_release(k);
  }
  // A thrown number has no class, so even the widest range must not match it.
  lmr_throw_f64(1);
  lmr_caught* n = lmr_exc_take();
  EXPECT_FALSE(lmr_caught_instanceof(n, 0, 4));
  lmr_caught_release(n);
}

TEST_F(ExceptionTest, UndefinedGlobalIsANamedPlainError) {
  lmr_str* y = rc::str("y");
  lmr_undef_global_read(y);
  // The test still owns y after the call, so the message has to be a string of its own.
  lmr_str_release(y);
  lmr_caught* c = lmr_exc_take();
  EXPECT_TRUE(lmr_caught_instanceof(c, 0, 4));
  // There is no separate class for this error: it is a base class error whose name field reads
  // ReferenceError, so a TypeError check must fail.
  EXPECT_FALSE(lmr_caught_instanceof(c, 1, 1));
  EXPECT_EQ(rc::text(caughtError(c)->name), "ReferenceError");
  EXPECT_EQ(rc::text(caughtError(c)->message), "y is not defined");
  lmr_str* t = lmr_caught_to_string(c);
  EXPECT_EQ(rc::text(t), "ReferenceError: y is not defined");
  lmr_str_release(t);
  lmr_caught_release(c);
}

TEST_F(ExceptionTest, NamedErrorsChooseTheirClassByName) {
  // The whole name has to match: TypeErrors does not count as TypeError. Names without a class of
  // their own, such as EvalError, use class 0 but keep the given name.
  struct Case {
    const char* name;
    int64_t id;
  } cases[] = {{"SyntaxError", 3}, {"RangeError", 2}, {"TypeError", 1}, {"TypeErrors", 0}, {"EvalError", 0}};
  for (const Case& c : cases) {
    lmr_throw_error_named(rc::str(c.name), rc::str("m"));
    lmr_caught* k = lmr_exc_take();
    EXPECT_EQ(caughtError(k)->row->id, c.id) << c.name;
    EXPECT_EQ(rc::text(caughtError(k)->name), c.name);
    lmr_caught_release(k);
  }
}

TEST_F(ExceptionTest, NodeCodedErrorsSetTheCodeOnlyWhenGiven) {
  lmr_str* code = rc::str("ERR_INVALID_ARG_VALUE");
  lmr_str* msg = rc::str("bad");
  // The class number 2.9 is cut to 2, which is RangeError.
  lmr_throw_node_coded(code, msg, 2.9);
  lmr_caught* k = lmr_exc_take();
  EXPECT_EQ(caughtError(k)->row->id, 2);
  // Compares pointers: the error shares the caller's string and makes no copy.
  EXPECT_EQ(caughtError(k)->code, code);
  lmr_caught_release(k);
  // An empty code string means no code, so the field stays null and not an empty text.
  lmr_throw_node_coded(LMR_STR(lmr_lit_empty), msg, 1);
  k = lmr_exc_take();
  EXPECT_EQ(caughtError(k)->code, nullptr);
  lmr_caught_release(k);
  // The class number is truncated before it is range-checked.
  struct ClassCase {
    double cls;
    // 4.5 becomes 4 and is accepted, although it would fail a check against 4 made before
    // truncation. 5 and NaN fall outside the range and use class 0.
    int64_t id;
  } classes[] = {{4.5, 4}, {-0.5, 0}, {5, 0}, {NAN, 0}};
  for (const ClassCase& c : classes) {
    lmr_throw_node_coded(LMR_STR(lmr_lit_empty), msg, c.cls);
    k = lmr_exc_take();
    EXPECT_EQ(caughtError(k)->row->id, c.id) << c.cls;
    lmr_caught_release(k);
  }
  // Each throw took references of its own and each record gave them back, so only the test's
  // remain.
  EXPECT_EQ(code->rc, 1);
  EXPECT_EQ(msg->rc, 1);
  lmr_str_release(code);
  lmr_str_release(msg);
  // The 10 is the byte length of the message. ESRCH is stored as the code but does not show in the
  // text, since it lacks the "ERR_" form.
  lmr_throw_error_msg_code(LMR_ERROR_CLASS_ERROR, "kill ESRCH", 10, "ESRCH");
  k = lmr_exc_take();
  lmr_str* t = lmr_caught_to_string(k);
  EXPECT_EQ(rc::text(t), "Error: kill ESRCH");
  EXPECT_EQ(rc::text(caughtError(k)->code), "ESRCH");
  lmr_str_release(t);
  lmr_caught_release(k);
}

TEST_F(ExceptionTest, DomExceptionsCarryTheirLegacyCode) {
  struct Case {
    const char* name;
    // A name without a legacy code gives 0.
    double code;
  } cases[] = {{"IndexSizeError", 1}, {"SyntaxError", 12}, {"DataCloneError", 25}, {"NoSuchError", 0}};
  for (const Case& c : cases) {
    lmr_str* n = rc::str(c.name);
    EXPECT_EQ(lmr_domex_code_of(n), c.code) << c.name;
    lmr_str_release(n);
    lmr_throw_domex(c.name, "went wrong");
    lmr_caught* k = lmr_exc_take();
    // The cast relies on lmr_throw_domex having stored a lmr_domex, which the class check on the
    // next line confirms.
    lmr_domex* d = static_cast<lmr_domex*>(k->value.ref);
    EXPECT_TRUE(lmr_caught_instanceof(k, 4, 4));
    EXPECT_EQ(lmr_domex_code(d), c.code);
    EXPECT_FALSE(lmr_domex_has_cause(d));
    EXPECT_EQ(rc::text(d->error.name), c.name);
    lmr_caught_release(k);
  }
}

int g_dropped;
// Stands in for the code that releases a real cause; it only counts its calls and clears the
// pointer.
void countDrop(lmr_domex* d) {
  g_dropped++;
  d->cause = nullptr;
}

TEST_F(ExceptionTest, DomExceptionCauseIsDroppedOnlyAtTheLastRelease) {
  g_dropped = 0;
  lmr_domex_install_cause_drop(countDrop);
  lmr_domex* d = lmr_domex_alloc();
  lmr_error_init(d, LMR_ERROR_CLASS_DOMEX, nullptr);
  // The flag alone makes the release call the installed function; no real cause is needed.
  d->has_cause = 1;
  // The count goes to 2 and back to 1, and a release that leaves a holder must not touch the
  // cause.
  lmr_error_retain(d);
  lmr_error_release(d);
  EXPECT_EQ(g_dropped, 0);
  lmr_error_release_v(d);
  EXPECT_EQ(g_dropped, 1);
  // The hook is process-wide, so it is removed to keep later tests from calling countDrop.
  lmr_domex_install_cause_drop(nullptr);
}

TEST_F(ExceptionTest, CheckedCastOfAWrongValueThrowsTypeError) {
  lmr_throw_str(rc::str("not an object"));
  lmr_caught* k = lmr_exc_take();
  // A failed cast returns null and leaves a TypeError pending. The record k is not consumed, so it
  // can be cast again below.
  EXPECT_EQ(lmr_caught_check_obj(k, 5, 9, "Voice"), nullptr);
  lmr_caught* err = lmr_exc_take();
  EXPECT_TRUE(lmr_caught_instanceof(err, 1, 1));
  EXPECT_EQ(rc::text(caughtError(err)->message), "caught value is not an instance of Voice (checked cast)");
  lmr_caught_release(err);
  // The message is cut at 159 bytes.
  const std::string longName(300, 'N');
  // The full message would be 35 + 300 + 15 = 350 bytes, far above the limit, so the end of the
  // name and the closing words are lost.
  EXPECT_EQ(lmr_caught_check_obj(k, 5, 9, longName.c_str()), nullptr);
  err = lmr_exc_take();
  EXPECT_EQ(caughtError(err)->message->len, 159u);
  lmr_caught_release(err);
  lmr_caught_release(k);

  lmr_throw_error_msg(LMR_ERROR_CLASS_RANGE, "r", 1);
  k = lmr_exc_take();
  void* obj = lmr_caught_check_obj(k, 0, 4, "Error");
  EXPECT_EQ(obj, k->value.ref);
  // A successful cast returns the caught object itself with an extra reference: one for the
  // record, one for the caller to release.
  EXPECT_EQ(caughtError(k)->rc, 2);
  lmr_error_release(obj);
  lmr_caught_release(k);
}

TEST_F(ExceptionTest, CaughtValuesAsText) {
  // Static because the throwers are plain function pointers: a lambda converts to one only without
  // captures, and it can still name a static object.
  static int64_t plainObject[2] = {-1, 0};
  struct Case {
    void (*thrower)();
    const char* text;
  } cases[] = {
      {[] { lmr_throw_f64(0.1 + 0.2); }, "0.30000000000000004"},
      {[] { lmr_throw_bool(false); }, "false"},
      {[] { lmr_throw_str(rc::str("s")); }, "s"},
      {[] { lmr_throw_error_msg(LMR_ERROR_CLASS_SYNTAX, "oops", 4); }, "SyntaxError: oops"},
      {[] { lmr_throw_obj(plainObject, nullptr, nullptr, nullptr); }, "[object Object]"},
      {[] { lmr_throw_ref(plainObject, nullptr, nullptr, nullptr); }, "[object Object]"},
      {[] { lmr_exc_current_cell()->kind = LMR_EXC_EMPTY; }, ""},
  };
  for (const Case& c : cases) {
    c.thrower();
    lmr_caught* k = lmr_exc_take();
    lmr_str* t = lmr_caught_to_string(k);
    EXPECT_EQ(rc::text(t), c.text);
    lmr_str_release(t);
    lmr_caught_release(k);
  }
  lmr_throw_bool(true);
  lmr_caught* k = lmr_exc_take();
  // Booleans come back as the shared static literal, so there is nothing to release.
  EXPECT_EQ(lmr_caught_to_string(k), LMR_STR(lmr_lit_true));
  lmr_caught_release(k);
}

TEST_F(ExceptionTest, PrintUncaughtWritesTheValueAndClearsTheCell) {
  static int64_t plainObject[2] = {-1, 0};
  // An object prints here as "[object]", not "[object Object]" as in the caught text. An empty
  // cell still prints a line, and the number uses script notation, so -1e21 becomes "-1e+21".
  struct Case {
    void (*thrower)();
    const char* line;
  } cases[] = {
      {[] { lmr_throw_f64(-1e21); }, "Uncaught -1e+21\n"},
      {[] { lmr_throw_str(rc::str("text")); }, "Uncaught text\n"},
      {[] { lmr_throw_error_msg(LMR_ERROR_CLASS_TYPE, "t", 1); }, "Uncaught TypeError: t\n"},
      {[] { lmr_throw_obj(plainObject, nullptr, nullptr, nullptr); }, "Uncaught [object]\n"},
      {[] {}, "Uncaught (no exception)\n"},
  };
  for (const Case& c : cases) {
    c.thrower();
    ::testing::internal::CaptureStderr();
    lmr_exc_print_uncaught();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    EXPECT_FALSE(lmr_exc_pending());
  }
  // The hint is 1 after uncaught values were printed, until a noted code takes its place.
  EXPECT_EQ(lmr_exit_code_hint_get(), 1);
  lmr_exit_code_note(3);
  EXPECT_EQ(lmr_exit_code_hint_get(), 3);
  // Puts the process-wide hint back, so the 3 does not carry over to other tests.
  lmr_exit_code_note(0);
}

// The child colours the error purple by hand to see the retain turn it black. The next release
// leaves one holder and so must buffer the error as a possible root; the last one must bring the
// live count back to its start.
TEST(ExceptionTraced, TracedErrorsAreCollectorManaged) {
  // Tracing stays on for the rest of a process: look at it in a child.
  EXPECT_EXIT(
      {
        lmr_error_set_traced();
        const uint64_t live = lmr_cyc_live;
        lmr_error* e = lmr_error_new(LMR_ERROR_CLASS_TYPE, nullptr);
        if (lmr_cyc_live != live + 1 || lmr_error_trace_arg() != lmr_error_trace) exit(2);
        lmr_gc_hdr(e)->colour = LMR_PURPLE;
        lmr_error_retain(e);
        if (lmr_gc_hdr(e)->colour != LMR_BLACK) exit(3);
        lmr_error_release(e);
        if (!lmr_gc_hdr(e)->buffered) exit(4);
        lmr_error_release(e);
        if (lmr_cyc_live != live) exit(5);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // In the parent tracing was never switched on, so there is still no trace function to pass
  // along.
  EXPECT_EQ(lmr_error_trace_arg(), nullptr);
}

}  // namespace
