// Strings: allocation and the spare block, concatenation, comparison and the
// character accessors.
#include <gtest/gtest.h>
#include <math.h>

#include "tests/runtime_core/rc_test_util.h"

namespace {

// lmr_str_spare is a global that holds one released block for later allocations. It is dropped
// around each test, since a leftover block could be handed out again and upset the checks on
// addresses and capacities.
class StrTest : public ::testing::Test {
 protected:
  void SetUp() override { dropSpare(); }
  void TearDown() override { dropSpare(); }
  static void dropSpare() {
    // The parked block no longer has an owner to count, so it goes straight to free, which accepts
    // null. lmr_str_release could park it again.
    free(lmr_str_spare);
    lmr_str_spare = nullptr;
  }
};

// Makes a string of len letters with a chosen capacity, so a test can decide whether an append has
// room. The terminator is written here because lmr_str_alloc_raw leaves the bytes to its caller.
// If a fitting spare is parked, the result keeps the spare's larger capacity.
lmr_str* ofCapacity(uint64_t len, uint64_t cap) {
  lmr_str* s = lmr_str_alloc_raw(len, cap);
  memset(s->bytes, 'c', len);
  s->bytes[len] = 0;
  return s;
}

TEST_F(StrTest, NewStringsAreNulTerminatedCopies) {
  // The length is passed separately, so the NUL inside the text counts as an ordinary byte.
  lmr_str* s = lmr_str_new("ab\0c", 4);
  EXPECT_EQ(s->rc, 1);
  EXPECT_EQ(s->len, 4u);
  EXPECT_EQ(s->cap, 4u);
  EXPECT_EQ(s->bytes[4], 0);
  EXPECT_EQ(rc::text(s), std::string("ab\0c", 4));
  lmr_str_release(s);
  static_assert(offsetof(lmr_str, bytes) == 24, "compiled code reads the bytes at offset 24");
  EXPECT_EQ(lmr_lit_fffd.len, 3u);
  EXPECT_EQ(std::string(lmr_lit_fffd.bytes), "\xEF\xBF\xBD");
  EXPECT_EQ(lmr_ascii1[0].len, 1u);
  EXPECT_EQ(lmr_ascii1['A'].bytes[0], 'A');
  // A count of -1 marks a static string, which retain and release leave alone.
  EXPECT_EQ(lmr_ascii1[127].rc, -1);
}

TEST_F(StrTest, ConcatOfStaticEmptiesMakesAnEmptyBlock) {
  lmr_str* parked = ofCapacity(0, 600);
  lmr_str_release(parked);
  ASSERT_EQ(lmr_str_spare, parked);
  lmr_str* e = LMR_STR(lmr_lit_empty);
  // Static strings are shared by the whole program, so concat cannot append to one or return it as
  // its own; it makes a new block even for an empty result.
  lmr_str* r = lmr_str_concat(e, e);
  EXPECT_NE(r, e);
  EXPECT_EQ(r->rc, 1);
  EXPECT_EQ(r->cap, 0u);
  EXPECT_EQ(lmr_str_spare, parked);  // never spent on 0 bytes
  lmr_str* same = lmr_str_concat(r, e);  // uniquely owned, room for 0 more bytes
  EXPECT_EQ(same, r);
  // The returned pointer carries a reference of its own beside the caller's, which is why two
  // releases follow.
  EXPECT_EQ(r->rc, 2);
  lmr_str_release(r);
  lmr_str_release(same);
}

TEST_F(StrTest, InPlaceAppendReturnsTheLeftOperand) {
  lmr_str* s = ofCapacity(3, 100);
  lmr_str* t = rc::str("tail");
  lmr_str* r = lmr_str_concat(s, t);
  ASSERT_EQ(r, s);
  // Appending in place still returns a new reference, so callers can release the old operand in
  // the same way whether or not the block changed.
  EXPECT_EQ(s->rc, 2);
  EXPECT_EQ(rc::text(r), "ccctail");
  EXPECT_EQ(r->bytes[7], 0);
  lmr_str_release(s);  // the caller's old reference
  EXPECT_EQ(r->rc, 1);
  lmr_str_release(r);
  lmr_str_release(t);
}

TEST_F(StrTest, ConcatWithoutAppendChoosesItsCapacity) {
  // Case by case: 10 + 5 + 16 gives 31 although 15 bytes are needed; 100 + 50 + 16 gives only 166,
  // so the total of 400 wins; a shared left operand gets exactly 15; and a shared total of 600
  // reaches 512, so half is added to make 900.
  struct Case {
    uint64_t leftLen, leftCap;
    int leftRc;  // 1 unique, 2 shared, -1 static
    uint64_t rightLen;
    uint64_t expectedCap;
  } cases[] = {
      {10, 10, 1, 5, 10 + 5 + 16},        // unique, no room: cap + cap/2 + 16
      {100, 100, 1, 300, 400},            // ... but at least the total
      {10, 10, 2, 5, 15},                 // shared: exact below 512
      {400, 400, 2, 200, 600 + 300},      // shared: total + total/2 from 512 on
  };
  for (const Case& c : cases) {
    lmr_str* l = ofCapacity(c.leftLen, c.leftCap);
    if (c.leftRc == 2) lmr_str_retain_v(l);
    lmr_str* r = ofCapacity(c.rightLen, c.rightLen);
    lmr_str* out = lmr_str_concat(l, r);
    EXPECT_NE(out, l);
    EXPECT_EQ(out->rc, 1);
    EXPECT_EQ(out->len, c.leftLen + c.rightLen);
    EXPECT_EQ(out->cap, c.expectedCap) << c.leftLen << "+" << c.rightLen;
    EXPECT_EQ(l->rc, c.leftRc);  // operands are never released
    lmr_str_release(out);
    // The 900-byte result is parked when released. Unless it is dropped, a later allocation could
    // take it and report its capacity instead of the computed one.
    dropSpare();
    if (c.leftRc == 2) lmr_str_release(l);
    lmr_str_release(l);
    lmr_str_release(r);
    dropSpare();
  }
}

TEST_F(StrTest, ConcatOfAStringWithItselfNeverAppendsInPlace) {
  lmr_str* s = ofCapacity(4, 64);
  lmr_str* r = lmr_str_concat(s, s);
  EXPECT_NE(r, s);
  EXPECT_EQ(rc::text(r), "cccccccc");
  // The 8 bytes would fit into 64, but source and target would be the same block. The new block
  // still grows by the rule for a unique left operand, giving 112.
  EXPECT_EQ(r->cap, 64u + 32 + 16);
  EXPECT_EQ(s->rc, 1);
  EXPECT_EQ(s->len, 4u);
  lmr_str_release(r);
  lmr_str_release(s);
}

TEST_F(StrTest, RepeatedAppendGrowsOneBlock) {
  lmr_str* s = lmr_str_new("", 0);
  lmr_str* piece = rc::str("0123456789");
  uint64_t blocks = 0;
  lmr_str* last = s;
  for (int i = 0; i < 1000; i++) {
    lmr_str* next = lmr_str_concat(s, piece);
    // Dropping the old reference brings the count back to 1. If it were kept, the string would
    // look shared and the next concat could not append in place.
    lmr_str_release(s);
    s = next;
    if (s != last) blocks++;
    last = s;
  }
  EXPECT_EQ(s->len, 10000u);
  EXPECT_EQ(s->rc, 1);
  // From capacity 0 the blocks run 16, 40, 76, 130 and so on; the fifteenth, at 13954, is the
  // first to hold all 10000 bytes.
  EXPECT_LT(blocks, 20u);  // growth by half plus 16, not one block per append
  lmr_str_release(s);
  lmr_str_release(piece);
}

TEST_F(StrTest, ReleaseParksLargeBlocksAsTheSpare) {
  lmr_str* small = ofCapacity(10, 511);
  lmr_str_release(small);
  EXPECT_EQ(lmr_str_spare, nullptr);
  // Capacity decides, not length: both strings hold 10 bytes, yet 511 is freed and 512 is parked.
  lmr_str* a = ofCapacity(10, 512);
  lmr_str_release(a);
  EXPECT_EQ(lmr_str_spare, a);
  lmr_str* b = ofCapacity(10, 2048);
  lmr_str_release(b);
  EXPECT_EQ(lmr_str_spare, b);  // the first parked block was freed (the leak checker sees it)
}

TEST_F(StrTest, SpareIsTakenOnlyWhenItFitsWithoutWaste) {
  lmr_str* big = ofCapacity(0, 4096);
  lmr_str_release(big);
  ASSERT_EQ(lmr_str_spare, big);
  // A request for 1000 leaves the 4096-byte spare alone, while 1024, a quarter of it, takes it.
  // This keeps small strings from tying up large blocks.
  lmr_str* a = lmr_str_alloc_raw(10, 1000);
  EXPECT_NE(a, big);
  EXPECT_EQ(a->cap, 1000u);
  EXPECT_EQ(lmr_str_spare, big);
  lmr_str* b = lmr_str_alloc_raw(10, 1024);
  EXPECT_EQ(b, big);
  EXPECT_EQ(b->cap, 4096u);  // keeps its own capacity
  EXPECT_EQ(b->rc, 1);
  EXPECT_EQ(b->len, 10u);
  EXPECT_EQ(lmr_str_spare, nullptr);
  lmr_str* c = lmr_str_new("never from the spare", 20);
  EXPECT_EQ(c->cap, 20u);
  a->bytes[0] = b->bytes[0] = 0;
  for (lmr_str* x : {a, b, c}) lmr_str_release(x);
}

TEST_F(StrTest, ConcatTakesTheSpareWhenItFits) {
  lmr_str* big = ofCapacity(0, 1024);
  lmr_str_release(big);
  lmr_str* l = ofCapacity(200, 200);
  lmr_str_retain_v(l);  // shared: no append
  lmr_str* r = ofCapacity(200, 200);
  // The shared left operand forces a new block of exactly 400 bytes, which is more than a quarter
  // of the parked 1024, so the spare is used.
  lmr_str* out = lmr_str_concat(l, r);
  EXPECT_EQ(out, big);
  EXPECT_EQ(out->cap, 1024u);
  EXPECT_EQ(out->len, 400u);
  lmr_str_release(out);
  lmr_str_release(l);
  lmr_str_release(l);
  lmr_str_release(r);
}

TEST_F(StrTest, EqualityAndByteOrder) {
  lmr_str* a = rc::str("abc");
  lmr_str* a2 = rc::str("abc");
  lmr_str* ab = rc::str("ab");
  lmr_str* abd = rc::str("abd");
  EXPECT_TRUE(lmr_str_eq(a, a));
  EXPECT_TRUE(lmr_str_eq(a, a2));
  EXPECT_FALSE(lmr_str_eq(a, ab));
  EXPECT_FALSE(lmr_str_eq(a, abd));
  EXPECT_EQ(lmr_str_cmp(a, a2), 0);
  // A prefix gives exactly -1 or 1. For a differing byte only the sign is checked.
  EXPECT_EQ(lmr_str_cmp(ab, a), -1);  // a prefix comes first
  EXPECT_EQ(lmr_str_cmp(a, ab), 1);
  EXPECT_LT(lmr_str_cmp(a, abd), 0);
  EXPECT_LT(lmr_str_cmp(LMR_STR(lmr_lit_empty), ab), 0);
  for (lmr_str* x : {a, a2, ab, abd}) lmr_str_release(x);
}

TEST_F(StrTest, CodeUnitOrderDiffersFromByteOrderAboveTheBmp) {
  lmr_str* grin = rc::str("\xF0\x9F\x98\x80");    // U+1F600
  lmr_str* halfwidth = rc::str("\xEF\xBD\xA1");   // U+FF61
  // In UTF-16 the emoji starts with D83D, which is below FF61, so it sorts first. In UTF-8 its
  // lead byte F0 is above EF, so byte order puts it last.
  EXPECT_EQ(lmr_str_cmp_u16(grin, halfwidth), -1);
  EXPECT_EQ(lmr_str_cmp_u16(halfwidth, grin), 1);
  EXPECT_GT(lmr_str_cmp(grin, halfwidth), 0);
  lmr_str* grin2 = rc::str("\xF0\x9F\x98\x81");   // same high surrogate, larger low one
  EXPECT_EQ(lmr_str_cmp_u16(grin, grin2), -1);
  EXPECT_EQ(lmr_str_cmp_u16(grin, grin), 0);
  for (lmr_str* x : {grin, halfwidth, grin2}) lmr_str_release(x);
}

TEST_F(StrTest, AccessorsAroundASurrogatePair) {
  lmr_str* s = rc::str("a\xF0\x9F\x98\x80" "b");
  EXPECT_EQ(lmr_str_utf16_len(s), 4);
  const std::string fffd = "\xEF\xBF\xBD", grin = "\xF0\x9F\x98\x80";
  // Indexes 1 and 2 are the two halves of the pair. charAt cannot give half a character as UTF-8
  // and returns U+FFFD, the code accessor returns the real unit, and the code point accessor
  // returns the whole character from either half. Indexes are truncated toward zero, so 2.9
  // becomes 2 and -0.5 becomes 0, and NaN counts as 0. Outside the string the results are empty or
  // NaN.
  struct Case {
    double index;
    const char* charAt;
    double code;
    const char* cp;
  } cases[] = {
      {0, "a", 'a', "a"},
      {1, fffd.c_str(), 0xD83D, grin.c_str()},
      {2, fffd.c_str(), 0xDE00, grin.c_str()},
      {3, "b", 'b', "b"},
      {4, "", NAN, ""},
      {NAN, "a", 'a', "a"},
      {-0.5, "a", 'a', "a"},
      {2.9, fffd.c_str(), 0xDE00, grin.c_str()},
      {-1, "", NAN, ""},
      {1e300, "", NAN, ""},
  };
  for (const Case& c : cases) {
    lmr_str* ch = lmr_str_char_at(s, c.index);
    EXPECT_EQ(rc::text(ch), c.charAt) << c.index;
    lmr_str_release(ch);
    double code = lmr_str_char_code_at(s, c.index);
    // NaN never compares equal, not even to itself, so it needs its own check.
    if (isnan(c.code)) {
      EXPECT_TRUE(isnan(code)) << c.index;
    } else {
      EXPECT_EQ(code, c.code) << c.index;
    }
    lmr_str* cp = lmr_str_cp_at(s, c.index);
    EXPECT_EQ(rc::text(cp), c.cp) << c.index;
    lmr_str_release(cp);
  }
  // Comparing addresses shows that one-character ASCII results come from the static table and cost
  // no allocation.
  EXPECT_EQ(lmr_str_char_at(s, 3), LMR_STR(lmr_ascii1['b']));
  EXPECT_EQ(lmr_str_char_at(s, 4), LMR_STR(lmr_lit_empty));
  lmr_str_release(s);
}

TEST_F(StrTest, SmallResultsAreStaticLiterals) {
  lmr_str* ascii = rc::str("xyz");
  EXPECT_EQ(lmr_str_char_at(ascii, 1), LMR_STR(lmr_ascii1['y']));
  EXPECT_EQ(lmr_str_cp_at(ascii, 2), LMR_STR(lmr_ascii1['z']));
  EXPECT_EQ(lmr_bool_to_lmrstr(true), LMR_STR(lmr_lit_true));
  EXPECT_EQ(lmr_bool_to_lmrstr(false), LMR_STR(lmr_lit_false));
  EXPECT_TRUE(lmr_str_is_well_formed(ascii));
  lmr_str* same = lmr_str_to_well_formed(ascii);
  EXPECT_EQ(same, ascii);
  // Text that is already well formed comes back as the same block with one more reference, so both
  // have to be released.
  EXPECT_EQ(ascii->rc, 2);
  lmr_str_release(same);
  lmr_str_release(ascii);
}

TEST_F(StrTest, RegrowKeepsTheTextAndForgetsTheIndex) {
  lmr_str* s = rc::str("\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(lmr_str_utf16_len(s), 3);
  // Regrow takes over the caller's reference and may move the block, so the old pointer must be
  // replaced by the result.
  s = lmr_str_regrow(s, 4096);
  EXPECT_EQ(s->cap, 4096u);
  EXPECT_EQ(rc::text(s), "\xC3\xA9t\xC3\xA9");
  for (const lmr_sidx_entry& e : lmr_sidx_cursor_tab) EXPECT_NE(e.s, s);
  EXPECT_EQ(lmr_str_utf16_len(s), 3);
  lmr_str_release(s);
}

TEST(StrTraps, OutOfMemoryIsFatal) {
  lmr_library_set_sink(rc::hexSink, nullptr);
  // Adding the 24-byte header to this size would wrap around to 20. The request has to end in the
  // out-of-memory abort instead of a tiny block. The statement runs in a child process, so the
  // abort does not end the test run.
  EXPECT_EXIT(
      {
        lmr_library_entry_symbol = nullptr;
        lmr_str_alloc_raw(0, UINT64_MAX - 3);
      },
      ::testing::KilledBySignal(SIGABRT), rc::recordRegex("\x01lumac: out of memory\n\x1fLM4017\x1f"));
  EXPECT_EXIT(
      {
        lmr_library_entry_symbol = nullptr;
        lmr_arr_oom();
      },
      ::testing::KilledBySignal(SIGABRT), rc::recordRegex("\x01lumac: out of memory\n\x1fLM4017\x1f"));
}

}  // namespace
