// Library interface: trap records, the entry protocol, poisoning, host
// callbacks, host value conversions, the out-arena and the reset registry.
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <signal.h>

#include <array>
#include <utility>

#include "tests/runtime_core/rc_test_util.h"

namespace {

using ::testing::HasSubstr;
using ::testing::KilledBySignal;
using ::testing::Not;

// Exercises the runtime library at its boundary: fatal messages turned into records, values passed
// in and out, and state cleared between entries. Fatal cases run in a child process, mostly
// through EXPECT_TRAP_RECORD, which installs rc::hexSink, lets the body trap and matches the
// printed hex against the bytes built by rec. The remaining tests call the library in the test
// process itself and so share its globals: callback depth and slots, the arena, the pending
// exception and the reset registry. They bring those globals to a known state first, or accept
// what an earlier test left.
const std::string kEntry = "lmpr_orvane_9d51c8e3f217_process";

// Joins the fields as 0x01, message, 0x1f, code, 0x1f, entry, which costs 3 bytes besides the
// texts. An empty message or entry keeps its separators, so a record without overlay always has
// the same shape.
std::string rec(const std::string& msg, const std::string& code, const std::string& entry) {
  return "\x01" + msg + "\x1f" + code + "\x1f" + entry;
}

// Runs `body` in a child with the hex sink installed and expects the exact
// record on standard error and the process ended by abort().
#define EXPECT_TRAP_RECORD(body, record)                                          \
  EXPECT_EXIT(                                                                    \
      {                                                                           \
        lmr_library_set_sink(rc::hexSink, nullptr);                               \
        lmr_library_entry_symbol = nullptr;                                       \
        body;                                                                     \
        fputs("RETURNED\n", stderr);                                              \
      },                                                                          \
      KilledBySignal(SIGABRT), rc::recordRegex(record))

// Here the name reaches the record through lmr_library_entry; many later cases assign
// lmr_library_entry_symbol directly, which is enough for the trap and skips the rest of the entry
// protocol.
TEST(TrapRecord, OutOfMemoryWithTheEntryName) {
  EXPECT_TRAP_RECORD(
      {
        lmr_library_entry(1, kEntry.c_str());
        lmr_trap("lumac: out of memory\n");
      },
      rec("lumac: out of memory\n", "LM4017", kEntry));
}

TEST(TrapRecord, CodeComesFromTheFirstMatchingPrefix) {
  // The last rows fall back to LM4019: a text must contain a whole prefix, so "Uncaught" without
  // its following blank does not count. The out of memory row has no newline and still matches, as
  // only the start is compared.
  struct Case {
    const char* message;
    const char* code;
  } cases[] = {
      {"Uncaught 1\n", "LM4013"},
      {"lumac: RangeError: array index 3 out of bounds (length 3)\n", "LM4014"},
      {"lumac: TypeError: x\n", "LM4015"},
      {"lumac: SyntaxError: y\n", "LM4016"},
      {"lumac: out of memory", "LM4017"},
      {"lumac: internal error: z\n", "LM4018"},
      {"lumac: library callback 3 missing\n", "LM4025"},
      {"lumac: library entry 'f' invoked from a host callback\n", "LM4026"},
      {"lumac: RangeError:", "LM4019"},  // shorter than the prefix
      {"lumac: something else\n", "LM4019"},
      {"Uncaught", "LM4019"},
  };
  // Each trap ends its own child, so the symbol set in one round never reaches the next one or the
  // parent.
  for (const Case& c : cases) {
    EXPECT_TRAP_RECORD(
        {
          lmr_library_entry_symbol = "e";
          lmr_trap(c.message);
        },
        rec(c.message, c.code, "e"))
        << c.message;
  }
}

TEST(TrapRecord, EmptyMessageAndNoEntry) {
  EXPECT_TRAP_RECORD(
      {
        lmr_library_entry_symbol = "main_entry";
        lmr_trap_len("", 0);
      },
      rec("", "LM4019", "main_entry"));
  // The macro clears the entry symbol before the body runs, so a null symbol must give an empty
  // entry field after the second separator.
  EXPECT_TRAP_RECORD(lmr_trap("lumac: out of memory\n"), rec("lumac: out of memory\n", "LM4017", ""));
}

TEST(TrapRecord, SeparatorBytesInTheMessageBecomeBlanks) {
  // The literals are split because a hex escape takes every hex digit after it: "\x01b" would be
  // one escape. The length is 23 bytes of prefix plus 6 for a, 0x01, b, 0x1f, c and the newline,
  // 29 in all.
  const std::string msg = std::string("lumac: internal error: a\x01" "b\x1f" "c\n", 29);
  EXPECT_TRAP_RECORD(
      {
        lmr_library_entry_symbol = "e";
        lmr_trap_len(msg.data(), msg.size());
      },
      rec("lumac: internal error: a b c\n", "LM4018", "e"));
}

TEST(TrapRecord, LongMessageIsCutToFillExactly2048Bytes) {
  const std::string msg = "lumac: internal error: " + std::string(3000 - 23, 'x');
  // Only the message gives way: 1 is the leading 0x01, 2 the separators, 6 the code. With the
  // 32-byte entry name, 2047 - 40 leaves 2007 message bytes.
  const size_t keep = 2048 - 1 - (2 + 6 + kEntry.size());
  EXPECT_TRAP_RECORD(
      {
        lmr_library_entry_symbol = kEntry.c_str();
        lmr_trap_len(msg.data(), msg.size());
      },
      rec(msg.substr(0, keep), "LM4018", kEntry));
  ASSERT_EQ(rec(msg.substr(0, keep), "LM4018", kEntry).size(), 2048u);
}

TEST(TrapRecord, VeryLongEntryNameIsCutAndTheRecordStaysWithin2048Bytes) {
  // With an empty message, the name may use 2048 - 1 - 2 - 6 = 2039 of its 5000 bytes.
  const std::string entry(5000, 'n');
  // No room is left for the message; the code and separators stay whole.
  EXPECT_TRAP_RECORD(
      {
        lmr_library_entry_symbol = entry.c_str();
        lmr_trap("lumac: out of memory\n");
      },
      rec("", "LM4017", entry.substr(0, 2048 - 1 - 2 - 6)));
}

TEST(TrapRecord, FormattedMessageIsCutAt511Bytes) {
  // The 23-byte prefix and 600 letters make 623 bytes, of which 511 stay: the prefix and 488
  // letters. The cut is at the end, so the prefix still selects LM4018.
  const std::string big(600, 'y');
  EXPECT_TRAP_RECORD(
      {
        lmr_library_entry_symbol = "e";
        lmr_trap_fmt("lumac: internal error: %s", big.c_str());
      },
      rec(("lumac: internal error: " + big).substr(0, 511), "LM4018", "e"));
}

TEST(TrapRecord, TextThatIsAlreadyARecordPassesThroughUnchanged) {
  const std::string ready = std::string("\x01" "lumac: x\x1f" "LM4099\x1f" "other", 21);
  // Neither the entry "e" nor a looked-up code appears in the result. A message that starts with
  // 0x01 is not wrapped a second time, so a record made elsewhere keeps its own code.
  EXPECT_TRAP_RECORD(
      {
        lmr_library_entry_symbol = "e";
        lmr_trap_len(ready.data(), ready.size());
      },
      ready);
}

TEST(TrapRecord, OverlayRowsReplaceTheMessageAndAddAField) {
  static const std::string hugeExtra(2100, 'X');
  // A null message keeps the original text and a null last field adds nothing. The first row with
  // the code wins, so the second LM4017 row must not show. The table is static so that the
  // captureless lambda below can use it and the pointer it installs stays valid.
  static const lmr_library_trap_overlay rows[] = {
      {"LM4014", nullptr, "hint"},
      {"LM4017", "lumac: out of memory (overlay)\n", "extra"},
      {"LM4017", "never reached\n", nullptr},
      {"LM4018", nullptr, hugeExtra.c_str()},
  };
  // Called only inside the children, so the overlay table never becomes active in the parent
  // process.
  auto install = [] {
    lmr_library_trap_overlays = rows;
    lmr_library_trap_overlays_len = 4;
    lmr_library_entry_symbol = "e";
  };
  // The added field follows the entry behind one more 0x1f. The code is still the one found for
  // the original message.
  EXPECT_TRAP_RECORD(
      {
        install();
        lmr_trap("lumac: out of memory\n");
      },
      rec("lumac: out of memory (overlay)\n", "LM4017", "e") + "\x1f" "extra");
  EXPECT_TRAP_RECORD(
      {
        install();
        lmr_trap("lumac: RangeError: r\n");
      },
      rec("lumac: RangeError: r\n", "LM4014", "e") + "\x1f" "hint");
  // An extra field that cannot fit is dropped; the message keeps its room.
  EXPECT_TRAP_RECORD(
      {
        install();
        lmr_trap("lumac: internal error: i\n");
      },
      rec("lumac: internal error: i\n", "LM4018", "e"));
}

// Without a sink there is nobody to take the record, but the process must still end by abort() and
// print no record of its own.
TEST(TrapRecord, NoSinkEndsTheProcessSilently) {
  EXPECT_EXIT(
      {
        lmr_library_set_sink(nullptr, nullptr);
        lmr_trap("lumac: out of memory\n");
      },
      KilledBySignal(SIGABRT), Not(HasSubstr("REC:")));
}

// A sink that calls back into the library while the trap is being reported. It prints the record
// first, so the parent can tell the first trap from anything the second entry might add.
void poisonedProbeSink(void* ctx, const unsigned char* record, unsigned long length, unsigned long long site) {
  rc::hexSink(ctx, record, length, site);
  // The flag must already be 1 while the sink runs; otherwise the entry below would start normally
  // and reach AFTER.
  fprintf(stderr, "POISONED=%d\n", lmr_library_poisoned);
  lmr_library_entry(1, "lmpr_reentered");  // must abort at once, no second record
  fputs("AFTER\n", stderr);
}

// Uses EXPECT_EXIT directly because the output must also lack certain texts. recordRegex serves
// here as a plain substring, and the hex of the second entry name must be absent, which shows that
// no record was made for it.
TEST(TrapRecord, AfterATrapEveryEntryAbortsAtOnce) {
  EXPECT_EXIT(
      {
        lmr_library_set_sink(poisonedProbeSink, nullptr);
        lmr_library_entry(1, "e");
        lmr_trap("lumac: internal error: first\n");
      },
      KilledBySignal(SIGABRT),
      ::testing::AllOf(HasSubstr("POISONED=1"), Not(HasSubstr("AFTER")),
                       HasSubstr(rc::recordRegex(rec("lumac: internal error: first\n", "LM4018", "e"))),
                       Not(HasSubstr(rc::hexOf("lmpr_reentered")))));
}

// A throw only stores the exception; lmr_library_check_exc turns it into a trap with "Uncaught "
// in front. Each case varies the kind of thrown value, and numbers use the Number-to-String form,
// hence 1.5e-7.
TEST(TrapRecord, UncaughtExceptionAtTheEndOfAnEntry) {
  EXPECT_TRAP_RECORD(
      {
        lmr_library_entry(1, kEntry.c_str());
        lmr_throw_f64(1.5e-7);
        lmr_library_check_exc();
      },
      rec("Uncaught 1.5e-7\n", "LM4013", kEntry));
  EXPECT_TRAP_RECORD(
      {
        lmr_library_entry(1, "e");
        lmr_throw_bool(false);
        lmr_library_check_exc();
      },
      rec("Uncaught false\n", "LM4013", "e"));
  EXPECT_TRAP_RECORD(
      {
        lmr_library_entry(1, "e");
        lmr_throw_error(LMR_ERROR_CLASS_RANGE, rc::str("bad length"));
        lmr_library_check_exc();
      },
      rec("Uncaught RangeError: bad length\n", "LM4013", "e"));
  static int obj[4] = {1, 0, 0, 0};  // not an error: its class row pointer is null
  EXPECT_TRAP_RECORD(
      {
        lmr_library_entry(1, "e");
        lmr_throw_ref(obj, nullptr, nullptr, nullptr);
        lmr_library_check_exc();
      },
      rec("Uncaught [object]\n", "LM4013", "e"));
  // An instance of a class outside the error classes.
  static lmr_class_row voiceRow = {7, 7, nullptr};
  // The second word holds the class row, unlike obj above where it is null. Having a row is not
  // enough to be printed as an error: the text is [object] in both cases.
  static void* instance[2] = {reinterpret_cast<void*>(-1), &voiceRow};
  EXPECT_TRAP_RECORD(
      {
        lmr_library_entry(1, "e");
        lmr_throw_obj(instance, nullptr, nullptr, nullptr);
        lmr_library_check_exc();
      },
      rec("Uncaught [object]\n", "LM4013", "e"));
  // Writing LMR_EXC_EMPTY into the cell differs from having nothing pending: the check still
  // traps, whereas CheckWithNothingPendingDoesNothing returns normally.
  EXPECT_TRAP_RECORD(
      {
        lmr_library_entry(1, "e");
        lmr_exc_current_cell()->kind = LMR_EXC_EMPTY;
        lmr_library_check_exc();
      },
      rec("Uncaught (no exception)\n", "LM4013", "e"));
  // A string with a NUL is cut there; a long one keeps 1013 bytes.
  EXPECT_TRAP_RECORD(
      {
        lmr_library_entry(1, "e");
        lmr_throw_str(lmr_str_new("ab\0cd", 5));
        lmr_library_check_exc();
      },
      rec("Uncaught ab", "LM4013", "e"));
  // 9 bytes for "Uncaught ", 1013 for the text and 1 for the newline make 1023. The newline
  // survives here, while the text with a NUL above loses it with everything after the NUL.
  const std::string longText(2000, 'k');
  EXPECT_TRAP_RECORD(
      {
        lmr_library_entry(1, "e");
        lmr_throw_str(rc::str(longText));
        lmr_library_check_exc();
      },
      rec("Uncaught " + longText.substr(0, 1013) + "\n", "LM4013", "e"));
}

TEST(TrapRecord, ThrownReadyRecordPassesThroughTheExitCheck) {
  // Stands for a trap record that travels outwards as a thrown string. It gets no "Uncaught " and
  // keeps "inner" as its entry although "outer" is the active one.
  const std::string ready = std::string("\x01" "from inside\x1f" "LM4018\x1f" "inner", 25);
  EXPECT_TRAP_RECORD(
      {
        lmr_library_entry(1, "outer");
        lmr_throw_str(rc::str(ready));
        lmr_library_check_exc();
      },
      ready);
  // The leading 0x01 alone marks a ready record, even with no separators and when it is the
  // message of an error object. Of its 1501 bytes 1024 remain, and no class name is put in front.
  const std::string big = "\x01" + std::string(1500, 'r');
  EXPECT_TRAP_RECORD(
      {
        lmr_library_entry(1, "outer");
        lmr_throw_error(LMR_ERROR_CLASS_ERROR, rc::str(big));
        lmr_library_check_exc();
      },
      big.substr(0, 1024));
}

TEST(Library, CheckWithNothingPendingDoesNothing) {
  lmr_library_entry(1, "e");
  lmr_library_check_exc();
  EXPECT_FALSE(lmr_exc_pending());
}

// While the callback depth is above 0 both the entry and the separate guard must trap. The macro
// leaves the entry symbol null, so the name in the last field comes from the refused call itself.
TEST(Library, EntryFromInsideAHostCallbackIsFatal) {
  EXPECT_TRAP_RECORD(
      {
        lmr_library_callback_begin();
        lmr_library_entry(1, "lmpr_x_process");
      },
      rec("lumac: library entry 'lmpr_x_process' invoked from a host callback\n", "LM4026", "lmpr_x_process"));
  EXPECT_TRAP_RECORD(
      {
        lmr_library_callback_begin();
        lmr_library_callback_entry_guard("lmpr_x_set_panic_sink");
      },
      rec("lumac: library entry 'lmpr_x_set_panic_sink' invoked from a host callback\n", "LM4026",
          "lmpr_x_set_panic_sink"));
}

TEST(Library, CallbackDepthNeverGoesBelowZero) {
  // An end without a begin must leave 0. If it moved the depth off 0, later begin and end pairs
  // would no longer balance and the entry guard would judge wrongly.
  lmr_library_callback_end();
  EXPECT_EQ(lmr_library_callback_depth, 0u);
  lmr_library_callback_begin();
  lmr_library_callback_begin();
  lmr_library_callback_end();
  EXPECT_EQ(lmr_library_callback_depth, 1u);
  // Brings the shared depth back to 0, which the guard below and any later entry in this process
  // need.
  lmr_library_callback_end();
  lmr_library_callback_entry_guard("fine");  // depth 0: nothing happens
}

void hostFn() {}

TEST(Library, CallbackSlots) {
  int ctx = 0;
  // 31 is the last valid slot; 32 is refused further down.
  lmr_library_cb_set(31, hostFn, &ctx);
  EXPECT_EQ(lmr_library_cb_require(31, "unused"), hostFn);
  EXPECT_EQ(lmr_library_cb_ctx(31), &ctx);
  // Empties the slot again, because the table outlives the test and ctx is a local variable.
  lmr_library_cb_set(31, nullptr, nullptr);
  EXPECT_TRAP_RECORD(
      {
        lmr_library_entry_symbol = "e";
        lmr_library_cb_require(5, "lumac: library callback 5 is not installed\n");
      },
      rec("lumac: library callback 5 is not installed\n", "LM4025", "e"));
  // A slot outside the table is refused, never written.
  for (uint64_t slot : {uint64_t(32), uint64_t(1) << 40}) {
    // The second value, 2^40, has zero low 32 bits, so a slot number shortened to 32 bits would
    // pass as slot 0. The message must also print it in full.
    EXPECT_TRAP_RECORD(
        {
          lmr_library_entry_symbol = "e";
          lmr_library_cb_set(slot, hostFn, nullptr);
        },
        rec("lumac: library callback slot " + std::to_string(slot) + " is out of range\n", "LM4025", "e"));
  }
  // Reading a context is range checked like writing a slot.
  EXPECT_TRAP_RECORD(
      {
        lmr_library_entry_symbol = "e";
        lmr_library_cb_ctx(32);
      },
      rec("lumac: library callback slot 32 is out of range\n", "LM4025", "e"));
}

TEST(Library, IntegerInputsMustBeExactDoubles) {
  // 2^53 - 1 is the limit, not 2^53: 2^53 + 1 rounds to 2^53 as a double, so a result of 2^53
  // would not tell which integer came in.
  const int64_t max = (int64_t(1) << 53) - 1;
  EXPECT_EQ(lmr_library_u64_in(uint64_t(max), "m"), 9007199254740991.0);
  EXPECT_EQ(lmr_library_i64_in(-max, "m"), -9007199254740991.0);
  EXPECT_EQ(lmr_library_i64_in(max, "m"), 9007199254740991.0);
  EXPECT_TRAP_RECORD(lmr_library_u64_in(uint64_t(1) << 53, "lumac: TypeError: too big\n"),
                     rec("lumac: TypeError: too big\n", "LM4015", ""));
  EXPECT_TRAP_RECORD(lmr_library_i64_in(-(int64_t(1) << 53), "lumac: TypeError: too small\n"),
                     rec("lumac: TypeError: too small\n", "LM4015", ""));
  // The signed limit is symmetric: max + 1 is 2^53 and fails just as -2^53 does, with the caller's
  // message deciding the code.
  EXPECT_TRAP_RECORD(lmr_library_i64_in(max + 1, "lumac: TypeError: too big\n"),
                     rec("lumac: TypeError: too big\n", "LM4015", ""));
}

TEST(Library, StringAndByteInputsAreCopies) {
  const unsigned char bytes[] = {'h', 'i', 0xC3, 0xA9};
  lmr_str* s = lmr_library_str_in(bytes, 4);
  EXPECT_EQ(rc::text(s), "hi\xC3\xA9");
  EXPECT_NE(static_cast<const void*>(s->bytes), static_cast<const void*>(bytes));
  lmr_str_release(s);
  // An empty input yields the shared empty literal instead of a new string, and a null pointer is
  // allowed when the length is 0.
  EXPECT_EQ(lmr_library_str_in(nullptr, 0), LMR_STR(lmr_lit_empty));

  lmr_bytes* b = lmr_library_bytes_in(bytes, 4, "unused");
  ASSERT_EQ(b->length, 4u);
  EXPECT_EQ(memcmp(b->data, bytes, 4), 0);
  lmr_bytes_release(b);
  // For bytes, a null pointer with a length above 0 is accepted too and gives a block of that
  // length; the last byte is checked to be zero.
  lmr_bytes* z = lmr_library_bytes_in(nullptr, 3, "unused");
  ASSERT_EQ(z->length, 3u);
  EXPECT_EQ(static_cast<unsigned char*>(z->data)[2], 0);
  lmr_bytes_release(z);
}

TEST(Library, HostStringsAreMadeWellFormed) {
  // Expected texts as a UTF-8 decoder with replacement (Node's) gives them.
  struct Case {
    // Both columns are hex. A sequence that is valid but cut off counts as one error, so e282
    // gives one efbfbd. In eda080 the second byte may not follow ed, so each of the three bytes is
    // replaced by itself.
    const char* in;
    const char* out;
  } cases[] = {
      {"ff", "efbfbd"},
      {"61e282", "61efbfbd"},
      {"eda080", "efbfbdefbfbdefbfbd"},
      {"f09f98", "efbfbd"},
      {"c080", "efbfbdefbfbd"},
      {"f4908080", "efbfbdefbfbdefbfbdefbfbd"},
      {"e0808f", "efbfbdefbfbdefbfbd"},
      {"c3a9f09f9880", "c3a9f09f9880"},
      {"61ff62", "61efbfbd62"},
  };
  for (const Case& c : cases) {
    const std::string in = rc::unhex(c.in);
    lmr_str* s = lmr_library_str_in(reinterpret_cast<const unsigned char*>(in.data()), in.size());
    EXPECT_EQ(rc::hexOf(rc::text(s)), c.out) << c.in;
    // The NUL after the text must follow the repaired length, which can exceed the input: f4908080
    // grows from 4 bytes to 12.
    EXPECT_EQ(s->bytes[s->len], 0);
    lmr_str_release(s);
  }
}

TEST(Library, UncreatableByteInputTrapsWithTheCallersMessage) {
  // The size cannot be allocated, so the null data is never read. The third argument is used only
  // on this failure, which is why other calls pass "unused".
  EXPECT_TRAP_RECORD(lmr_library_bytes_in(nullptr, uint64_t(1) << 60, "lumac: RangeError: input too large\n"),
                     rec("lumac: RangeError: input too large\n", "LM4014", ""));
}

TEST(Library, HandedOutValuesLiveUntilTheNextReleasingEntry) {
  // Flag 1 empties the arena of whatever earlier tests handed out, so the count of 2 below is
  // exact.
  lmr_library_entry(1, "first");
  lmr_str* s = rc::str("handed out");
  lmr_str_retain_v(s);  // the test's own reference, to watch the count
  const unsigned char* data;
  uint64_t len;
  // Passes the creating reference to the arena, so no release follows here. The count stays at 2,
  // one for the arena and one for the test, and falls to 1 when the arena is emptied.
  lmr_library_str_out(s, &data, &len);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), len), "handed out");
  lmr_bytes* b = lmr_bytes_new(LMR_BYTES_FLOAT32, 1);
  lmr_bytes_retain_v(b);
  float* f;
  uint64_t count;
  lmr_library_f32_out(b, &f, &count);
  EXPECT_EQ(count, 1u);
  // The host gets a pointer into the object itself, not a copy, so it is valid only as long as the
  // arena holds the object.
  EXPECT_EQ(static_cast<void*>(f), b->data);
  EXPECT_EQ(lmr_library_arena_n, 2u);

  lmr_library_entry(0, "collect_like");  // release flag 0 keeps them
  EXPECT_EQ(s->rc, 2);
  EXPECT_EQ(b->rc, 2);
  lmr_library_entry(1, "next");
  EXPECT_EQ(s->rc, 1);
  EXPECT_EQ(b->rc, 1);
  EXPECT_EQ(lmr_library_arena_n, 0u);
  lmr_str_release(s);
  lmr_bytes_release(b);
}

TEST(Library, ArenaGrowsFrom16ByDoubling) {
  lmr_library_arena_reset();
  // The capacity may already have grown in an earlier test, so the checks below compare with it
  // and do not assume 16.
  const uint64_t start = lmr_library_arena_cap;
  for (int i = 0; i < 40; i++) {
    const unsigned char* d;
    uint64_t n;
    lmr_library_str_out(rc::str("x" + std::to_string(i)), &d, &n);
  }
  EXPECT_EQ(lmr_library_arena_n, 40u);
  const uint64_t cap = lmr_library_arena_cap;
  EXPECT_GE(cap, 40u);
  EXPECT_EQ(cap % 16, 0u);
  // A power of two shares no bit with the number below it. Growing from 16 for 40 strings gives
  // 64, and 64 / 16 = 4, where 4 & 3 is 0.
  EXPECT_EQ((cap / 16) & (cap / 16 - 1), 0u) << cap;  // 16 times a power of two
  EXPECT_GE(cap, start);
  // Collecting also empties the arena, but strings dropped that way do not count in the result,
  // which is 0 when there is no dead cycle to free.
  EXPECT_EQ(lmr_library_collect(), 0u);
  EXPECT_EQ(lmr_library_arena_n, 0u);
}

std::vector<int> g_resetCalls;
// Each N gives a function with its own address, which the registry needs to tell entries apart,
// and the logged number shows which one ran.
template <int N>
void resetFn() {
  g_resetCalls.push_back(N);
}

// Builds a table of distinct reset functions at compile time. Numbers start at 100 so that none of
// them is resetFn<1> or resetFn<2>, which another test registers.
template <int... N>
constexpr std::array<lmr_reset_fn, sizeof...(N)> resetFns(std::integer_sequence<int, N...>) {
  return {resetFn<100 + N>...};
}

TEST(Library, ResetRunsItsStepsInOrder) {
  g_resetCalls.clear();
  lmr_library_register_reset(resetFn<1>);
  lmr_library_register_reset(resetFn<2>);
  lmr_library_register_reset(resetFn<1>);  // already there: kept once
  lmr_throw_str(rc::str("pending"));
  lmr_str* s = rc::str("out");
  lmr_str_retain_v(s);
  const unsigned char* d;
  uint64_t n;
  lmr_library_str_out(s, &d, &n);
  rc::Node* a = rc::newNode(1);
  rc::Node* b = rc::newNode(2);
  // Each node now has count 2, its own and the one from the link. The two releases below bring
  // both to 1, so plain counting frees neither and only the cycle collector can.
  rc::link(a, 0, b);
  rc::link(b, 0, a);
  rc::nodeRelease(a);
  rc::nodeRelease(b);
  // The result counts the two nodes of the cycle; the string and the pending exception are cleared
  // as well but not counted.
  EXPECT_EQ(lmr_library_reset(), 2u);
  EXPECT_FALSE(lmr_exc_pending());
  EXPECT_EQ(s->rc, 1);
  EXPECT_EQ(g_resetCalls, std::vector<int>({1, 2}));
  lmr_str_release(s);
}

TEST(Library, ThirtyThirdResetFunctionIsFatal) {
  // Forty functions suffice: from an empty registry the loop uses fns[0] to fns[31], and fns[32]
  // is the one too many. "32 OK" proves that the trap comes from that last call and not from
  // repeating fns[0].
  EXPECT_EXIT(
      {
        lmr_library_set_sink(rc::hexSink, nullptr);
        lmr_library_entry_symbol = nullptr;
        // Fill the registry to 32, whatever is already in it.
        constexpr auto fns = resetFns(std::make_integer_sequence<int, 40>());
        size_t next = 0;
        while (lmr_library_nresets < 32) lmr_library_register_reset(fns[next++]);
        lmr_library_register_reset(fns[0]);  // known: no new entry, no trap
        fputs("32 OK\n", stderr);
        lmr_library_register_reset(fns[next]);
      },
      KilledBySignal(SIGABRT),
      ::testing::AllOf(HasSubstr("32 OK"),
                       HasSubstr(rc::recordRegex(rec("lumac: internal error: library reset registry overflow\n",
                                                     "LM4018", "")))));
}

}  // namespace
