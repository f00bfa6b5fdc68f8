// String index: the two round-robin tables, counting, checkpoints and the
// conversions between UTF-16 indexes and byte offsets.
#include <gtest/gtest.h>

#include "tests/runtime_core/rc_test_util.h"

namespace {

// The tables and clocks are globals, so each test starts and ends with a reset. Without it,
// entries left by an earlier test would change which slot the round robin hands out next.
class SidxTest : public ::testing::Test {
 protected:
  void SetUp() override { lmr_sidx_reset_all(); }
  void TearDown() override { lmr_sidx_reset_all(); }
};

// Looks in both tables without calling lmr_sidx, which would claim an entry for a string that has
// none. Only the address is compared and s is never dereferenced;
// ReleaseAndRegrowPurgeTheirEntries relies on that after the last release.
lmr_sidx_entry* findEntry(lmr_str* s) {
  for (lmr_sidx_entry* tab : {lmr_sidx_cursor_tab, lmr_sidx_sparse_tab}) {
    for (int i = 0; i < LMR_SIDX_TABLE; i++) {
      if (tab[i].s == s) return &tab[i];
    }
  }
  return nullptr;
}

TEST_F(SidxTest, ShortStringsRecycleEntriesRoundRobin) {
  lmr_str* s[5];
  for (int i = 0; i < 5; i++) s[i] = rc::str("\xC3\xA9" + std::string(i + 1, 'x'));
  // Counting claims an entry, one per string in turn. The fifth string wraps to slot 0, so the
  // next claim falls on slot 1, which s[1] holds.
  for (int i = 0; i < 5; i++) lmr_str_utf16_len(s[i]);
  EXPECT_EQ(findEntry(s[0]), nullptr);                    // the fifth took the first's entry
  EXPECT_EQ(findEntry(s[4]), &lmr_sidx_cursor_tab[0]);
  EXPECT_EQ(findEntry(s[1]), &lmr_sidx_cursor_tab[1]);
  lmr_sidx_entry* e = lmr_sidx(s[0]);                     // recycles the next entry in turn
  EXPECT_EQ(e, &lmr_sidx_cursor_tab[1]);
  EXPECT_EQ(findEntry(s[1]), nullptr);
  // lmr_sidx only claims the slot; -1 means not counted yet. The count comes with
  // lmr_str_utf16_len: "éx" is 3 bytes but 2 units.
  EXPECT_EQ(e->u16_len, -1);
  EXPECT_EQ(e->bytes_counted, 0u);
  EXPECT_EQ(lmr_str_utf16_len(s[0]), 2);
  for (lmr_str* x : s) lmr_str_release(x);
}

TEST_F(SidxTest, LongAsciiStringIsTheIdentityWithoutCheckpoints) {
  lmr_str* s = rc::str(std::string(100000, 'a'));
  EXPECT_EQ(lmr_str_utf16_len(s), 100000);
  lmr_sidx_entry* e = findEntry(s);
  ASSERT_NE(e, nullptr);
  EXPECT_GE(e - lmr_sidx_sparse_tab, 0);
  EXPECT_LT(e - lmr_sidx_sparse_tab, LMR_SIDX_TABLE);
  // In pure ASCII each index equals its byte offset, so there is nothing for a checkpoint to
  // record.
  EXPECT_EQ(e->npoints, 0u);
  EXPECT_EQ(e->points, nullptr);
  // Starts at 7 so that the check for 0 proves the call writes the flag.
  uint8_t flag = 7;
  EXPECT_EQ(lmr_u16_to_byte_c(s, e, 77777, &flag), 77777u);
  EXPECT_EQ(flag, 0);
  // An index past the end is clamped to the byte length.
  EXPECT_EQ(lmr_u16_to_byte_c(s, e, 200000, &flag), 100000u);
  EXPECT_EQ(lmr_byte_to_u16_c(s, e, 4242), 4242u);
  lmr_str_release(s);
}

TEST_F(SidxTest, CheckpointsStartAtTheFirstNonAsciiChunk) {
  std::string text(100000, 'a');
  // The two bytes of é replace two letters, so the text keeps its 100000 bytes but loses one code
  // unit.
  text.replace(90000, 2, "\xC3\xA9");
  lmr_str* s = rc::str(text);
  EXPECT_EQ(lmr_str_utf16_len(s), 99999);
  lmr_sidx_entry* e = findEntry(s);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->points_complete);
  // An assertion rather than an expectation, because points[22] is read below.
  ASSERT_GT(e->npoints, 22u);
  // {0,0}, then every multiple of 4096 of the ASCII prefix, then chunk ends.
  for (uint64_t i = 0; i <= 21; i++) {
    EXPECT_EQ(e->points[i].off, i * 4096) << i;
    EXPECT_EQ(e->points[i].u16, i * 4096) << i;
  }
  // Byte 90000 lies in the chunk from 86016 to 90112, so this is the first point where units trail
  // bytes: 90111 against 90112.
  EXPECT_EQ(e->points[22].off, 22u * 4096);
  EXPECT_EQ(e->points[22].u16, 22u * 4096 - 1);
  EXPECT_EQ(e->points[e->npoints - 1].off, 100000u);
  uint8_t flag;
  EXPECT_EQ(lmr_u16_to_byte_c(s, e, 95000, &flag), 95001u);
  EXPECT_EQ(lmr_byte_to_u16_c(s, e, 95001), 95000u);
  EXPECT_EQ(lmr_u16_to_byte_c(s, e, 1000, &flag), 1000u);
  EXPECT_EQ(lmr_sidx_cleanup_registered, 1);
  bool registered = false;
  // The flag alone would not show that the hook was stored, so the list itself is searched.
  for (uint64_t i = 0; i < lmr_library_nresets; i++) registered |= lmr_library_resets[i] == lmr_sidx_reset_all;
  EXPECT_TRUE(registered);
  lmr_str_release(s);
}

TEST_F(SidxTest, StringGrownPastTheThresholdMovesToTheSparseTable) {
  std::string part;
  while (part.size() < 60000) part += "\xE2\x82\xAC" "abc";  // U+20AC and ASCII
  // Room for 80000 bytes lets both appends, 60000 and then 10000 bytes, stay in this block, so the
  // string crosses the threshold at an unchanged address.
  lmr_str* s = lmr_str_alloc_raw(0, 80000);
  s->bytes[0] = 0;
  lmr_str* p = rc::str(part);
  lmr_str* r = lmr_str_concat(s, p);
  lmr_str_release(s);
  s = r;
  const double first = lmr_str_utf16_len(s);
  lmr_sidx_entry* before = findEntry(s);
  ASSERT_NE(before, nullptr);
  EXPECT_LT(before - lmr_sidx_cursor_tab, LMR_SIDX_TABLE);
  EXPECT_EQ(before->npoints, 0u);  // short strings keep no checkpoints
  lmr_str* more = rc::str(std::string(10000, 'z'));
  r = lmr_str_concat(s, more);
  ASSERT_EQ(r, s);  // appended in place
  lmr_str_release(s);
  // The append changed the text behind an entry found by address, so its cached count must be
  // dropped.
  EXPECT_EQ(before->u16_len, -1);
  EXPECT_EQ(lmr_str_utf16_len(s), first + 10000);
  lmr_sidx_entry* after = findEntry(s);
  ASSERT_NE(after, nullptr);
  EXPECT_LT(after - lmr_sidx_sparse_tab, LMR_SIDX_TABLE);
  EXPECT_GE(after - lmr_sidx_sparse_tab, 0);
  EXPECT_EQ(before->s, nullptr);
  EXPECT_TRUE(after->points_complete);
  EXPECT_EQ(after->points[0].off, 0u);
  for (uint64_t i = 1; i < after->npoints; i++) {
    EXPECT_GT(after->points[i].off, after->points[i - 1].off);
    // The 3 spare bytes are the most that a four-byte UTF-8 character can reach past a 4096-byte
    // step.
    EXPECT_LE(after->points[i].off - after->points[i - 1].off, 4096u + 3);
  }
  EXPECT_EQ(after->points[after->npoints - 1].off, s->len);
  lmr_str_release(s);
  lmr_str_release(p);
  lmr_str_release(more);
}

TEST_F(SidxTest, IndexesAroundASurrogatePair) {
  lmr_str* s = rc::str("ab\xF0\x9F\x98\x80" "c");
  lmr_sidx_entry* e = lmr_sidx(s);
  // The pair fills bytes 2 to 5 and units 2 and 3. Index 3 falls inside it, so it maps back to
  // byte 2 with the flag set, and 99 is clamped to the end, byte 7. The indexes jump back and
  // forth so that a remembered position is used in both directions.
  struct Case {
    uint64_t index, offset;
    uint8_t flag;
  } cases[] = {{3, 2, 1}, {4, 6, 0}, {2, 2, 0}, {5, 7, 0}, {99, 7, 0}, {0, 0, 0}, {3, 2, 1}};
  for (const Case& c : cases) {
    uint8_t flag = 9;
    EXPECT_EQ(lmr_u16_to_byte_c(s, e, c.index, &flag), c.offset) << c.index;
    EXPECT_EQ(flag, c.flag) << c.index;
  }
  EXPECT_EQ(lmr_byte_to_u16_c(s, e, 6), 4u);
  EXPECT_EQ(lmr_byte_to_u16_c(s, e, 2), 2u);
  lmr_str_release(s);
}

TEST_F(SidxTest, ReleaseAndRegrowPurgeTheirEntries) {
  lmr_str* s = rc::str("\xC3\xA9\xC3\xA9");
  EXPECT_EQ(lmr_str_utf16_len(s), 2);
  lmr_str_retain_v(s);
  lmr_str_release(s);
  EXPECT_NE(findEntry(s), nullptr);  // still alive
  lmr_str* dead = s;
  lmr_str_release(s);
  // A stale entry would answer for whichever string is next allocated at this address.
  EXPECT_EQ(findEntry(dead), nullptr);
  // A new string, possibly at the same address, is counted from scratch.
  lmr_str* t = rc::str("\xC3\xA9xyz");
  EXPECT_EQ(lmr_str_utf16_len(t), 4);
  lmr_str_release(t);
}

TEST_F(SidxTest, ResetClearsEverything) {
  // One string long enough for the sparse table and one short one, so both tables have something
  // to clear.
  lmr_str* a = rc::str(std::string(70000, 'q') + "\xC3\xA9");
  lmr_str* b = rc::str("\xC3\xA9");
  lmr_str_utf16_len(a);
  lmr_str_utf16_len(b);
  lmr_sidx_reset_all();
  EXPECT_EQ(findEntry(a), nullptr);
  EXPECT_EQ(findEntry(b), nullptr);
  EXPECT_EQ(lmr_sidx_cursor_clock, 0u);
  EXPECT_EQ(lmr_sidx_sparse_clock, 0u);
  EXPECT_EQ(lmr_str_utf16_len(a), 70001);
  lmr_str_release(a);
  lmr_str_release(b);
}

}  // namespace
