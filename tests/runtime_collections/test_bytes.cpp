// Typed arrays: store conversions, creation limits, relative ranges, views and
// their ownership, the bulk set across kinds, and the fatal traps.
#include <cmath>

#include "tests/runtime_collections/support.h"

using namespace coltest;

namespace {

// Any NaN matches an expected NaN, whatever its payload. Other values must agree bit for bit, so
// -0 against 0 fails although == would accept it.
bool sameNumber(double got, double want) {
  if (std::isnan(want)) return std::isnan(got);
  return bitsOf(got) == bitsOf(want);
}

// Reads each element back as a double, so one vector type serves all kinds. Vectors compared with
// == treat -0 and 0 as equal and a NaN as unequal to itself; where that matters, sameNumber is
// applied element by element.
std::vector<double> elements(lmr_bytes* a) {
  std::vector<double> out;
  for (uint64_t i = 0; i < a->length; i++) out.push_back(lmr_bytes_get(a, static_cast<double>(i)));
  return out;
}

// Values pass through the kind's store conversion, so the array need not hold the numbers given:
// 300 in a Uint8 array reads back as 44. The caller owns the one reference returned.
lmr_bytes* filled(int32_t kind, const std::vector<double>& values) {
  lmr_bytes* a = lmr_bytes_new(kind, static_cast<double>(values.size()));
  for (size_t i = 0; i < values.size(); i++) lmr_bytes_set(a, static_cast<double>(i), values[i]);
  return a;
}

}  // namespace

TEST(TypedArrayStore, NarrowsLikeNodeOnSetAndFromArray) {
  auto rows = readTable("typed_store.txt");
  ASSERT_GT(rows.size(), 1000u);
  // Per kind, every value goes in through lmr_bytes_set and, as one number
  // array, through lmr_bytes_from_arr.
  for (int32_t kind = 0; kind <= 4; kind++) {
    lmr_arr* numbers = lmr_arr_new(LMR_ARR_NUMBER, 0);
    std::vector<double> want;
    // One element serves all rows of the kind; each store overwrites the previous one and is read
    // back at once.
    lmr_bytes* one = lmr_bytes_new(kind, 1);
    for (const auto& r : rows) {
      // The table mixes kinds and is scanned again for each one. Inputs and expected values are
      // appended together, so index i of the bulk check below refers to the same row in both.
      if (std::stoi(r[0]) != kind) continue;
      double x = hexNum(r[1]);
      want.push_back(hexNum(r[2]));
      lmr_arr_push_f64(numbers, x);
      // The setter hands back its argument without a new reference, so one is released a single
      // time below. lmr_bytes_fill_elem differs: its result is a counted reference.
      EXPECT_EQ(lmr_bytes_set(one, 0, x), one);
      double got = lmr_bytes_get(one, 0);
      EXPECT_TRUE(sameNumber(got, want.back()))
          << "kind " << kind << " store " << r[1] << ": got " << hexOf(got) << " want " << r[2];
    }
    lmr_bytes* all = lmr_bytes_from_arr(kind, numbers);
    ASSERT_EQ(all->length, want.size());
    for (size_t i = 0; i < want.size(); i++)
      EXPECT_TRUE(sameNumber(lmr_bytes_get(all, static_cast<double>(i)), want[i])) << "kind " << kind << " #" << i;
    lmr_bytes_release(all);
    lmr_bytes_release(one);
    lmr_arr_release(numbers);
  }
}

// A kind outside 0 to 4 still gets storage with 4-byte elements, so two elements take 8 bytes.
// Setting and filling leave those bytes at zero.
TEST(TypedArrayStore, UnknownKindStoresNothingAndReadsZero) {
  lmr_bytes* a = lmr_bytes_new(7, 2);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(lmr_bytes_byte_len(a), 8);  // element size 4
  lmr_bytes_set(a, 0, 123);
  lmr_bytes_fill_elem(a, 9, 0, 2);
  lmr_bytes_release(a);  // the reference fill returned
  // The storage is inspected directly because a getter that gives 0 for an unknown kind could hide
  // a store that did happen.
  uint32_t raw[2];
  memcpy(raw, a->data, 8);
  EXPECT_EQ(raw[0], 0u);
  EXPECT_EQ(raw[1], 0u);
  EXPECT_EQ(lmr_bytes_get(a, 1), 0);
  lmr_bytes_release(a);
}

// Each row pairs a length, as hex bits, with the accepted length or an error. A rejected length
// gives a null result and a pending RangeError, and the outcome must be the same for all five
// kinds, whatever their element size.
TEST(TypedArrayNew, LengthRulesAndErrorTextsMatchNode) {
  for (const auto& r : readTable("typed_new.txt")) {
    double n = hexNum(r[0]);
    for (int32_t kind = 0; kind <= 4; kind++) {
      lmr_bytes* a = lmr_bytes_new(kind, n);
      if (r[1][0] == '!') {
        EXPECT_EQ(a, nullptr);
        Thrown t = takeRangeError();
        ASSERT_TRUE(t.pending) << r[0];
        EXPECT_TRUE(t.isClass);
        // The table writes an error as "!RangeError:" and the message in hex. The 12-character
        // prefix is cut off, and the class name is put back with the space that the thrown text
        // has.
        std::string want = "RangeError: " + hexStr(r[1].substr(strlen("!RangeError:")));
        EXPECT_EQ(t.text, want);
      } else {
        ASSERT_NE(a, nullptr) << r[0];
        EXPECT_FALSE(lmr_exc_pending());
        EXPECT_EQ(lmr_bytes_len(a), std::stod(r[1]));
        EXPECT_NE(a->data, nullptr);  // even for length 0
        // No owner means the array holds its own storage, and the count of 1 is the reference
        // released below.
        EXPECT_EQ(a->owner, nullptr);
        EXPECT_EQ(a->rc, 1);
        for (uint64_t i = 0; i < a->length; i++) EXPECT_EQ(lmr_bytes_get(a, static_cast<double>(i)), 0);
        lmr_bytes_release(a);
      }
    }
  }
}

// Kinds below 0 or above 4 fall back to 4 bytes. The byte length is count times size, so three
// Float64 elements give 24.
TEST(TypedArrayNew, ElementSizes) {
  const std::pair<int32_t, size_t> table[] = {{0, 1}, {1, 4}, {2, 4}, {3, 4}, {4, 8}, {-1, 4}, {5, 4}, {1000, 4}};
  for (auto [kind, size] : table) EXPECT_EQ(lmr_bytes_elem_size(kind), size) << kind;
  lmr_bytes* a = lmr_bytes_new(LMR_BYTES_FLOAT64, 3);
  EXPECT_EQ(lmr_bytes_byte_len(a), 24);
  EXPECT_EQ(lmr_bytes_byte_offset(a), 0);
  lmr_bytes_release(a);
}

TEST(TypedArrayNew, FromDataCopiesTheSpan) {
  const unsigned char src[] = {1, 2, 250};
  lmr_bytes* a = lmr_bytes_from_data(src, 3);
  EXPECT_EQ(a->kind, LMR_BYTES_UINT8);
  EXPECT_NE(a->data, static_cast<const void*>(src));
  EXPECT_EQ(elements(a), (std::vector<double>{1, 2, 250}));
  // A null pointer is accepted when the length is 0, and the result still has storage. With a
  // nonzero length the same call traps, as NullSpanAndShapeMismatch shows.
  lmr_bytes* empty = lmr_bytes_from_data(nullptr, 0);
  EXPECT_EQ(empty->length, 0u);
  EXPECT_NE(empty->data, nullptr);
  lmr_bytes_release(empty);
  lmr_bytes_release(a);
}

// Columns are the length, start and end, then the slice's elements, the subarray's byte offset and
// length, and the array's contents after the fill.
TEST(TypedArrayRanges, SliceSubarrayAndFillMatchNode) {
  auto rows = readTable("typed_ranges.txt");
  ASSERT_GT(rows.size(), 500u);
  for (const auto& r : rows) {
    double n = std::stod(r[0]), s = hexNum(r[1]), e = hexNum(r[2]);
    std::vector<double> base;
    // Each element holds its own index, so the contents of the slice show directly which positions
    // were chosen.
    for (int i = 0; i < n; i++) base.push_back(i);
    lmr_bytes* a = filled(LMR_BYTES_FLOAT64, base);
    std::string where = r[0] + " " + r[1] + " " + r[2];

    lmr_bytes* sl = lmr_bytes_slice(a, s, e);
    EXPECT_EQ(sl->owner, nullptr);
    EXPECT_NE(sl->data, nullptr);
    EXPECT_EQ(elements(sl), hexNums(r[3])) << where;

    lmr_bytes* sub = lmr_bytes_subarray(a, s, e);
    EXPECT_EQ(sub->owner, a);  // a view even when empty
    EXPECT_EQ(lmr_bytes_byte_offset(sub), std::stod(r[4])) << where;
    EXPECT_EQ(lmr_bytes_len(sub), std::stod(r[5])) << where;

    // No starting element is -1, so the filled positions stand out.
    lmr_bytes* f = lmr_bytes_fill_elem(a, -1, s, e);
    EXPECT_EQ(f, a);
    EXPECT_EQ(a->rc, 3);  // own, the view's, and the one fill returned
    EXPECT_EQ(elements(a), hexNums(r[6])) << where;
    // Releasing f and sub takes the count of a from 3 to 1, and its own release takes it to 0. The
    // slice has separate storage and plays no part in that count.
    lmr_bytes_release(f);
    lmr_bytes_release(sub);
    lmr_bytes_release(sl);
    lmr_bytes_release(a);
  }
}

TEST(TypedArrayViews, ViewsReferToTheRootAndKeepItsStorage) {
  lmr_bytes* a = filled(LMR_BYTES_INT32, {0, 1, 2, 3, 4, 5, 6, 7});
  lmr_bytes* v1 = lmr_bytes_subarray(a, 2, 8);
  // A view of a view attaches to the root and not to v1, which is why v1's count stays at 1. v2
  // starts at element 1 of v1, which is element 3 of a, so its offset is 3 * 4 = 12 bytes.
  lmr_bytes* v2 = lmr_bytes_subarray(v1, 1, 4);
  EXPECT_EQ(v2->owner, a);
  EXPECT_EQ(a->rc, 3);
  EXPECT_EQ(v1->rc, 1);
  EXPECT_EQ(lmr_bytes_byte_offset(v2), 12);
  EXPECT_EQ(elements(v2), (std::vector<double>{3, 4, 5}));
  EXPECT_TRUE(lmr_bytes_same_buffer(v2, v1));
  EXPECT_TRUE(lmr_bytes_same_buffer(a, v2));
  lmr_bytes* other = lmr_bytes_copy(a);
  EXPECT_FALSE(lmr_bytes_same_buffer(other, a));
  EXPECT_EQ(elements(other), elements(a));
  lmr_bytes_release(other);

  // The root's own reference goes first; the views still share its storage.
  lmr_bytes_release(a);
  // Element 0 of v2 and element 1 of v1 are both element 3 of the root, so a write through one
  // view shows in the other.
  lmr_bytes_set(v2, 0, -9);
  EXPECT_EQ(lmr_bytes_get(v1, 1), -9);
  // v2 holds the root itself and does not depend on v1. Its element 2 is the root's element 5.
  lmr_bytes_release(v1);
  EXPECT_EQ(lmr_bytes_get(v2, 2), 5);
  lmr_bytes_release(v2);  // frees the root and its storage (the sanitizer build checks)
}

// A count of -1 marks an array outside reference counting. Retain and release leave it at -1, even
// when a view takes the array as its owner and is later released.
TEST(TypedArrayViews, StaticArraysAreNeverCountedOrFreed) {
  static float storage[2] = {1.5f, 2.5f};
  static lmr_bytes fixed = {-1, 2, LMR_BYTES_FLOAT32, storage, nullptr};
  EXPECT_EQ(lmr_bytes_retain_v(&fixed), &fixed);
  lmr_bytes_release(&fixed);
  lmr_bytes_release(nullptr);
  EXPECT_EQ(fixed.rc, -1);
  lmr_bytes* view = lmr_bytes_subarray(&fixed, 1, 2);
  EXPECT_EQ(view->owner, &fixed);
  EXPECT_EQ(lmr_bytes_get(view, 0), 2.5);
  lmr_bytes_release(view);
  EXPECT_EQ(fixed.rc, -1);
}

// Columns are target kind and length, source kind and elements, the offset, and either the
// target's final elements or the expected error.
TEST(TypedArraySetFrom, AcrossKindsMatchesNode) {
  auto rows = readTable("typed_set_from.txt");
  ASSERT_GT(rows.size(), 200u);
  for (const auto& r : rows) {
    int32_t tk = std::stoi(r[0]), sk = std::stoi(r[2]);
    int tn = std::stoi(r[1]);
    std::vector<double> init;
    for (int j = 0; j < tn; j++) init.push_back(j + 100);
    lmr_bytes* t = filled(tk, init);
    std::vector<double> sv = hexNums(r[3]);
    // An owner of exactly the source's size, so reading past it is caught
    // by the sanitizer build.
    lmr_bytes* s = filled(sk, sv);
    lmr_bytes_set_from(t, s, hexNum(r[4]));
    std::string where = r[0] + " " + r[1] + " " + r[2] + " " + r[3] + " " + r[4];
    if (r[5][0] == '!') {
      Thrown e = takeRangeError();
      ASSERT_TRUE(e.pending) << where;
      EXPECT_TRUE(e.isClass);
      EXPECT_EQ(e.text, "RangeError: " + hexStr(r[5].substr(strlen("!RangeError:"))));
      EXPECT_EQ(elements(t), init) << where;  // nothing copied
    } else {
      EXPECT_FALSE(lmr_exc_pending()) << where;
      std::vector<double> got = elements(t), want = hexNums(r[5]);
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); i++) EXPECT_TRUE(sameNumber(got[i], want[i])) << where << " #" << i;
    }
    lmr_bytes_release(s);
    lmr_bytes_release(t);
  }
}

TEST(TypedArraySetFrom, OverlappingStorage) {
  // Same kind, source ahead of and behind the destination.
  lmr_bytes* a = filled(LMR_BYTES_FLOAT64, {0, 1, 2, 3, 4, 5, 6, 7});
  lmr_bytes* ahead = lmr_bytes_subarray(a, 2, 6);
  // The source is {2, 3, 4, 5}, two places ahead of where it goes. Copying from the back would
  // overwrite elements 2 and 3 before they were read and leave {4, 5, 4, 5} in front.
  lmr_bytes_set_from(a, ahead, 0);
  EXPECT_EQ(elements(a), (std::vector<double>{2, 3, 4, 5, 4, 5, 6, 7}));
  lmr_bytes* behind = lmr_bytes_subarray(a, 0, 4);
  // Now the source lies two places behind. A plain front-to-back copy would read elements 2 and 3
  // after overwriting them and give 2, 3, 2, 3 from index 2 on, where 2, 3, 4, 5 is expected.
  lmr_bytes_set_from(a, behind, 2);
  EXPECT_EQ(elements(a), (std::vector<double>{2, 3, 2, 3, 4, 5, 6, 7}));
  lmr_bytes_release(behind);
  lmr_bytes_release(ahead);
  lmr_bytes_release(a);

  // Another kind over the same bytes: a byte view of a Float64 array gets the
  // array's elements written from byte 15 on, so the first store lands on the
  // exponent byte of the second element. Every source element must be read
  // before the first store.
  lmr_bytes* f = filled(LMR_BYTES_FLOAT64, {1.5, 300, -1, 2});
  // The view is built by hand because a subarray keeps its parent's kind. Its length is 4 * 8 = 32
  // bytes, and it shares f's storage with f as owner.
  lmr_bytes* bytes = static_cast<lmr_bytes*>(malloc(sizeof(lmr_bytes)));
  *bytes = {1, 32, LMR_BYTES_UINT8, f->data, f};
  // A view holds a reference to its owner, which goes when the view is released. Without this
  // retain, releasing the view would use up the test's own reference to f.
  lmr_bytes_retain_v(f);
  lmr_bytes_set_from(bytes, f, 15);
  EXPECT_FALSE(lmr_exc_pending());
  std::vector<double> got = elements(bytes);
  // Storing as bytes gives 1.5 as 1, 300 as 300 - 256 = 44, and -1 as 255. Had 1 been stored at
  // byte 15 before 300 was read, that element would have become a tiny number and 0 would appear
  // where 44 is expected.
  EXPECT_EQ(std::vector<double>(got.begin() + 15, got.begin() + 19), (std::vector<double>{1, 44, 255, 2}));
  lmr_bytes_release(bytes);
  lmr_bytes_release(f);
}

TEST(TypedArrayCopy, CopyContentsOfTheSameShape) {
  lmr_bytes* a = filled(LMR_BYTES_UINT32, {7, 8, 9});
  lmr_bytes* b = lmr_bytes_new(LMR_BYTES_UINT32, 3);
  lmr_bytes_copy_contents(b, a);
  EXPECT_EQ(elements(b), (std::vector<double>{7, 8, 9}));
  lmr_bytes_release(b);
  lmr_bytes_release(a);
}

// ---- fatal traps ------------------------------------------------------------

class TypedArrayTrapDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { installSink(); }
};

TEST_F(TypedArrayTrapDeathTest, OutOfRangeIndexes) {
  // The second field is the index as the message prints it, written as a regular expression, hence
  // the escaped plus sign in 1e+21. With length 3, index 3 is the first one past the end.
  const std::pair<double, const char*> cases[] = {
      {1.5, "1.5"}, {-1, "-1"}, {3, "3"}, {NAN, "NaN"}, {INFINITY, "Infinity"}, {1e21, "1e\\+21"}};
  lmr_bytes* a = lmr_bytes_new(LMR_BYTES_FLOAT32, 3);
  for (auto [index, text] : cases) {
    std::string rx = trapRegex(std::string("lumac: RangeError: typed array index ") + text +
                                   " out of bounds \\(length 3\\)\n",
                               "LM4014");
    // A death test runs its statement in a child process, so the array here stays intact and can
    // be used for the next case.
    EXPECT_DEATH(lmr_bytes_get(a, index), rx) << text;
    EXPECT_DEATH(lmr_bytes_set(a, index, 1), rx) << text;
  }
  // -0 is index 0 and the last element is in range.
  lmr_bytes_set(a, -0.0, 4);
  lmr_bytes_set(a, 2, 5);
  EXPECT_EQ(lmr_bytes_get(a, 0), 4);
  EXPECT_EQ(lmr_bytes_get(a, 2), 5);
  lmr_bytes* empty = lmr_bytes_new(LMR_BYTES_UINT8, 0);
  EXPECT_DEATH(lmr_bytes_get(empty, 0), trapRegex("lumac: RangeError: typed array index 0 out of bounds \\(length 0\\)\n", "LM4014"));
  lmr_bytes_release(empty);
  lmr_bytes_release(a);
}

// The length is 2^53 - 1, which creation accepts as valid. Eight times that is still below 2^56,
// so the Float64 byte count fits in 64 bits, and both kinds end in the out-of-memory trap with no
// RangeError.
TEST_F(TypedArrayTrapDeathTest, HugeLengthPassesTheCheckAndRunsOutOfMemory) {
  EXPECT_DEATH(lmr_bytes_new(LMR_BYTES_UINT8, 9007199254740991.0), trapRegex("lumac: out of memory\n", "LM4017"));
  EXPECT_DEATH(lmr_bytes_new(LMR_BYTES_FLOAT64, 9007199254740991.0), trapRegex("lumac: out of memory\n", "LM4017"));
}

TEST_F(TypedArrayTrapDeathTest, NullSpanAndShapeMismatch) {
  EXPECT_DEATH(lmr_bytes_from_data(nullptr, 1),
               trapRegex("lumac: native callback passed a NULL span with nonzero length\n", "LM4019"));
  lmr_bytes* a = lmr_bytes_new(LMR_BYTES_UINT32, 3);
  lmr_bytes* longer = lmr_bytes_new(LMR_BYTES_UINT32, 4);
  lmr_bytes* other = lmr_bytes_new(LMR_BYTES_INT32, 3);
  EXPECT_DEATH(lmr_bytes_copy_contents(a, longer), trapRegex("lumac: typed array snapshot shape changed\n", "LM4019"));
  // Both arrays have three 4-byte elements, 12 bytes each, so a comparison of sizes alone would
  // let this pair through. The kinds must match too.
  EXPECT_DEATH(lmr_bytes_copy_contents(a, other), trapRegex("lumac: typed array snapshot shape changed\n", "LM4019"));
  lmr_bytes_release(other);
  lmr_bytes_release(longer);
  lmr_bytes_release(a);
}
