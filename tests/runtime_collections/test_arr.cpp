// Script arrays: the Node case table, growth, element ownership by kind,
// collector-managed arrays and the fatal traps.
#include <cmath>

#include "tests/runtime_collections/support.h"

using namespace coltest;

namespace {

// Builds a number array that the caller has to release.
lmr_arr* numbers(const std::vector<double>& v) {
  lmr_arr* a = lmr_arr_new(LMR_ARR_NUMBER, 0);
  for (double x : v) lmr_arr_push_f64(a, x);
  return a;
}

lmr_arr* strings(const std::vector<std::string>& v) {
  lmr_arr* a = lmr_arr_new(LMR_ARR_STRING, 0);
  // The push takes over the reference that mkstr returns, so there is nothing to release here.
  for (const std::string& s : v) lmr_arr_push_ref(a, mkstr(s));
  return a;
}

// Reads the number field of each slot, so it is meant for number arrays only; the array stays with
// the caller.
std::vector<double> contents(lmr_arr* a) {
  std::vector<double> out;
  for (uint64_t i = 0; i < a->len; i++) out.push_back(a->items[i].f64);
  return out;
}

// Bit-exact comparison, NaN matching any NaN.
bool sameNumbers(const std::vector<double>& got, const std::vector<double>& want) {
  if (got.size() != want.size()) return false;
  for (size_t i = 0; i < got.size(); i++) {
    // Comparing bits keeps 0 and -0 apart, which a plain == would not.
    if (std::isnan(want[i]) ? !std::isnan(got[i]) : bitsOf(got[i]) != bitsOf(want[i])) return false;
  }
  return true;
}

// Prints bits rather than decimals, so a failure message shows differences such as 0 against -0.
std::string show(const std::vector<double>& v) {
  std::string s;
  for (double x : v) s += hexOf(x) + ",";
  return s;
}

// A plain counted object for reference-kind arrays, with its element
// functions counting calls.
struct Obj {
  // The tests create objects with a count of 1, which is the reference the array takes over when
  // the object is stored.
  int64_t rc;
  int id;
};
// Shared by the whole process, so a test that reads them calls resetCounts first.
int g_retains = 0, g_releases = 0, g_frees = 0;
void* objRetain(void* p) {
  g_retains++;
  static_cast<Obj*>(p)->rc++;
  return p;
}
void objRelease(void* p) {
  // A null is ignored before it is counted, so g_releases covers real objects only.
  if (!p) return;
  g_releases++;
  Obj* o = static_cast<Obj*>(p);
  if (--o->rc == 0) {
    g_frees++;
    delete o;
  }
}
void resetCounts() { g_retains = g_releases = g_frees = 0; }

}  // namespace

// Rows of joinbool and raw come first because their fields are not number lists; they count
// themselves and continue. The other operations share an array built from the second field, which
// is released at the end of the loop.
TEST(ArrayCases, MatchNode) {
  auto rows = readTable("arrays.txt");
  ASSERT_GT(rows.size(), 500u);
  int checked = 0;
  for (const auto& r : rows) {
    const std::string& op = r[0];
    std::string line;
    for (const auto& f : r) line += f + " ";
    if (op == "joinbool") {
      lmr_arr* a = lmr_arr_new(LMR_ARR_BOOL, 0);
      if (r[1] != "-")
        for (const auto& b : split(r[1], ',')) lmr_arr_push_bool(a, b == "1");
      lmr_str* sep = mkstr(hexStr(r[2]));
      lmr_str* j = lmr_arr_join(a, sep);
      EXPECT_EQ(str(j), hexStr(r[3])) << line;
      lmr_str_release(j);
      lmr_str_release(sep);
      lmr_arr_release(a);
      checked++;
      continue;
    }
    if (op == "raw") {
      lmr_arr* s = strings(hexStrs(r[1]));
      lmr_arr* subs = strings(hexStrs(r[2]));
      lmr_str* out = lmr_str_raw(s, subs);
      EXPECT_EQ(str(out), hexStr(r[3])) << line;
      lmr_str_release(out);
      lmr_arr_release(subs);
      lmr_arr_release(s);
      checked++;
      continue;
    }
    std::vector<double> in = hexNums(r[1]);
    lmr_arr* a = numbers(in);
    if (op == "indexOf") {
      EXPECT_EQ(lmr_arr_index_of_f64(a, hexNum(r[2])), hexNum(r[3])) << line;
    } else if (op == "includes") {
      EXPECT_EQ(lmr_arr_includes_f64(a, hexNum(r[2])), r[3] == "1") << line;
    } else if (op == "slice") {
      lmr_arr* s = lmr_arr_slice(a, hexNum(r[2]), hexNum(r[3]));
      // A slice is a new array of the same kind, released apart from its source.
      EXPECT_TRUE(sameNumbers(contents(s), hexNums(r[4]))) << line << " got " << show(contents(s));
      EXPECT_EQ(s->kind, LMR_ARR_NUMBER);
      lmr_arr_release(s);
    } else if (op == "splice") {
      lmr_arr* removed = lmr_arr_splice(a, hexNum(r[2]), hexNum(r[3]));
      EXPECT_TRUE(sameNumbers(contents(removed), hexNums(r[4]))) << line << " got " << show(contents(removed));
      // Splice changes a in place, so both the removed part and what is left are checked.
      EXPECT_TRUE(sameNumbers(contents(a), hexNums(r[5]))) << line << " left " << show(contents(a));
      // Holds even when nothing was removed: the result still has room for one element.
      EXPECT_GE(removed->cap, 1u);
      lmr_arr_release(removed);
    } else if (op == "join") {
      lmr_str* sep = mkstr(hexStr(r[2]));
      lmr_str* j = lmr_arr_join(a, sep);
      EXPECT_EQ(str(j), hexStr(r[3])) << line;
      lmr_str_release(j);
      lmr_str_release(sep);
    } else if (op == "max" || op == "min") {
      double got = op == "max" ? lmr_math_max_arr(a) : lmr_math_min_arr(a);
      EXPECT_TRUE(sameNumbers({got}, {hexNum(r[2])})) << line << " got " << hexOf(got);
    } else if (op == "reverse") {
      lmr_arr* same = lmr_arr_reverse(a);
      EXPECT_EQ(same, a);
      // Reversing works in place and returns the same array with one more reference, so the result
      // needs its own release.
      EXPECT_EQ(a->rc, 2);
      lmr_arr_release(same);
      EXPECT_TRUE(sameNumbers(contents(a), hexNums(r[2]))) << line;
    } else if (op == "unshift") {
      lmr_arr* b = numbers(hexNums(r[2]));
      // Returns the new length and only reads b, which the test still has to release.
      double n = lmr_arr_unshift_spread(a, b);
      EXPECT_EQ(n, static_cast<double>(a->len));
      EXPECT_TRUE(sameNumbers(contents(a), hexNums(r[3]))) << line;
      lmr_arr_release(b);
    } else {
      ADD_FAILURE() << "unknown case " << line;
    }
    lmr_arr_release(a);
    checked++;
  }
  EXPECT_EQ(checked, static_cast<int>(rows.size()));
}

TEST(ArrayGrowth, CapacityStartsAtFourAndDoubles) {
  lmr_arr* a = lmr_arr_new(LMR_ARR_NUMBER, 0);
  EXPECT_EQ(a->cap, 0u);
  // Asking for no capacity allocates no storage until the first push.
  EXPECT_EQ(a->items, nullptr);
  // Entry n is the capacity after push n + 1: the fifth push doubles 4 to 8 and the ninth makes it
  // 16.
  const uint64_t caps[] = {4, 4, 4, 4, 8, 8, 8, 8, 16};
  for (uint64_t c : caps) {
    lmr_arr_push_f64(a, 1);
    EXPECT_EQ(a->cap, c) << "after push " << a->len;
  }
  lmr_arr_release(a);
  // A requested size is rounded up to the next step of the same series, so 5 gives 8 and 33 gives
  // 64, and never less than 4.
  const std::pair<uint64_t, uint64_t> sized[] = {{1, 4}, {4, 4}, {5, 8}, {9, 16}, {33, 64}};
  for (auto [n, cap] : sized) {
    lmr_arr* b = lmr_arr_new(LMR_ARR_BOOL, n);
    EXPECT_EQ(b->cap, cap) << n;
    EXPECT_EQ(b->len, 0u);
    lmr_arr_release(b);
  }
}

TEST(ArrayAccess, IndexRulesAndScalarKinds) {
  lmr_arr* a = numbers({10, 20, 30});
  // Negative zero counts as index 0 and is not out of bounds.
  EXPECT_EQ(lmr_arr_get_f64(a, -0.0), 10);
  lmr_arr_set_f64(a, 3, 40);  // index == length appends
  EXPECT_EQ(a->len, 4u);
  lmr_arr_set_f64(a, 1, 21);
  EXPECT_EQ(contents(a), (std::vector<double>{10, 21, 30, 40}));
  EXPECT_EQ(lmr_arr_pop_f64(a), 40);
  EXPECT_EQ(lmr_arr_shift_f64(a), 10);
  // The pop and the shift have left 21 and 30, so adding 5 in front returns the new length 3.
  EXPECT_EQ(lmr_arr_unshift_f64(a, 5), 3);
  EXPECT_EQ(contents(a), (std::vector<double>{5, 21, 30}));
  lmr_arr_release(a);

  lmr_arr* b = lmr_arr_new(LMR_ARR_BOOL, 0);
  lmr_arr_push_bool(b, true);
  // The array is now false, true; setting index 2 then appends another true.
  lmr_arr_unshift_bool(b, false);
  lmr_arr_set_bool(b, 2, true);
  EXPECT_EQ(b->items[2].word, 1u);
  EXPECT_FALSE(lmr_arr_get_bool(b, 0));
  EXPECT_EQ(lmr_arr_index_of_bool(b, true), 1);
  EXPECT_TRUE(lmr_arr_includes_bool(b, false));
  EXPECT_TRUE(lmr_arr_pop_bool(b));
  EXPECT_FALSE(lmr_arr_shift_bool(b));
  lmr_arr_release(b);
}

// The test keeps one reference to s and one to t throughout, so each count below is that one plus
// those held by arrays and by results not yet released.
TEST(ArrayOwnership, StringElements) {
  lmr_str* s = mkstr("shared text");
  lmr_str* t = mkstr("other text");
  lmr_arr* a = lmr_arr_new(LMR_ARR_STRING, 0);
  lmr_arr_push_ref(a, lmr_str_retain_v(s));  // the array takes over this reference
  EXPECT_EQ(s->rc, 2);
  lmr_str* got = static_cast<lmr_str*>(lmr_arr_get_ref(a, 0));
  EXPECT_EQ(got, s);
  // The getter returns a reference of its own: test, array and got make three.
  EXPECT_EQ(s->rc, 3);
  lmr_str_release(got);
  lmr_arr_set_ref(a, 0, lmr_str_retain_v(t));  // replacing releases the old string
  EXPECT_EQ(s->rc, 1);
  lmr_arr_push_ref(a, lmr_str_retain_v(s));
  lmr_str* probe = mkstr("shared text");  // found by bytes, not identity
  // The array now holds t, s, so the match is at index 1.
  EXPECT_EQ(lmr_arr_index_of_ref(a, probe), 1);
  EXPECT_TRUE(lmr_arr_includes_ref(a, t));
  lmr_str_release(probe);

  lmr_arr* copy = lmr_arr_slice(a, 0, 2);
  // Slicing retains each element: t is held by the test, a and copy.
  EXPECT_EQ(t->rc, 3);
  // Source and target are the same array, so the old contents have to be read correctly while they
  // move: t, s becomes t, s, t, s.
  lmr_arr_unshift_spread(copy, copy);  // the copies of the old contents come first
  ASSERT_EQ(copy->len, 4u);
  EXPECT_EQ(copy->items[0].ref, t);
  EXPECT_EQ(copy->items[1].ref, s);
  EXPECT_EQ(copy->items[2].ref, t);
  EXPECT_EQ(copy->items[3].ref, s);
  EXPECT_EQ(t->rc, 4);
  // Start -2 counts from the end of four elements, which is index 2, the second t.
  lmr_arr* removed = lmr_arr_splice(copy, -2, 1);  // ownership moves
  EXPECT_EQ(t->rc, 4);
  EXPECT_EQ(removed->items[0].ref, t);
  // The pop hands the array's reference to the caller, so the count stays the same until popped is
  // released.
  lmr_str* popped = static_cast<lmr_str*>(lmr_arr_pop_ref(copy));
  EXPECT_EQ(popped, s);
  lmr_str_release(popped);
  lmr_arr_release(removed);
  lmr_arr_release(copy);
  // The releases of removed and copy each dropped one t, which leaves the test and a.
  EXPECT_EQ(t->rc, 2);
  EXPECT_EQ(s->rc, 2);
  lmr_arr_release(a);
  EXPECT_EQ(t->rc, 1);
  EXPECT_EQ(s->rc, 1);
  lmr_str_release(s);
  lmr_str_release(t);
}

TEST(ArrayOwnership, ReferenceElementsUseTheirFunctions) {
  resetCounts();
  lmr_arr* a = lmr_arr_new_ref(objRetain, objRelease, nullptr, 2);
  Obj* x = new Obj{1, 1};
  Obj* y = new Obj{1, 2};
  lmr_arr_push_ref(a, x);
  lmr_arr_push_ref(a, y);
  EXPECT_EQ(g_retains, 0);  // storing takes over
  Obj* got = static_cast<Obj*>(lmr_arr_get_ref(a, 1));
  EXPECT_EQ(got, y);
  EXPECT_EQ(g_retains, 1);
  objRelease(got);
  lmr_arr* s = lmr_arr_slice(a, 0, 5);
  EXPECT_EQ(s->retain, objRetain);
  // One retain came from the getter and two from the slice, whose end of 5 is cut to the length 2.
  EXPECT_EQ(g_retains, 3);
  lmr_arr* r = lmr_arr_splice(s, 0, 1);
  EXPECT_EQ(r->release, objRelease);
  // Splicing moves x from s to r, so no element function is called.
  EXPECT_EQ(g_retains, 3);
  lmr_arr_set_ref(a, 0, new Obj{1, 3});  // releases x's array reference
  EXPECT_EQ(x->rc, 1);                   // still held by r
  lmr_arr_release(r);
  lmr_arr_release(s);
  lmr_arr_release(a);
  // The three objects are x, y and the one that replaced x in a.
  EXPECT_EQ(g_frees, 3);
  // Each object starts with a reference that no retain counted, so three retains go with six
  // releases.
  EXPECT_EQ(g_retains + 3, g_releases);
}

TEST(ArrayOwnership, NestedArraysAndTypedArrays) {
  lmr_arr* inner = numbers({1, 2});
  lmr_arr* outer = lmr_arr_new(LMR_ARR_ARRAY, 0);
  lmr_arr_push_ref(outer, lmr_arr_retain_v(inner));
  lmr_arr* got = static_cast<lmr_arr*>(lmr_arr_get_ref(outer, 0));
  // Held by the test, by outer and by got.
  EXPECT_EQ(inner->rc, 3);
  lmr_arr_release(got);
  lmr_bytes* b = lmr_bytes_new(LMR_BYTES_FLOAT32, 4);
  lmr_arr* views = lmr_arr_new(LMR_ARR_BYTES, 0);
  lmr_arr_push_ref(views, lmr_bytes_subarray(b, 1, 3));
  lmr_arr_push_ref(views, lmr_bytes_retain_v(b));
  // Held by the test, by the subarray as its storage, and by the array element.
  EXPECT_EQ(b->rc, 3);
  lmr_arr* sl = lmr_arr_slice(views, 0, 2);
  // The slice retains the subarray object, not its storage, so only the second element adds to the
  // count of b.
  EXPECT_EQ(b->rc, 4);
  lmr_arr_release(sl);
  lmr_arr_release(views);
  EXPECT_EQ(b->rc, 1);
  lmr_bytes_release(b);
  lmr_arr_release(outer);
  EXPECT_EQ(inner->rc, 1);
  lmr_arr_release(inner);
}

TEST(ArrayCollector, ManagedArraysInACycleAreCollected) {
  // Other objects may be alive already, so the test compares with this starting count and not with
  // zero.
  uint64_t live0 = lmr_cyc_live;
  // A non-null third argument is what these tests use to get a managed array, each adding one to
  // lmr_cyc_live.
  void* hook = reinterpret_cast<void*>(1);
  lmr_arr* a = lmr_arr_new_ref(lmr_arr_retain_v, lmr_arr_release_v, hook, 0);
  lmr_arr* b = lmr_arr_new_ref(lmr_arr_retain_v, lmr_arr_release_v, hook, 0);
  EXPECT_EQ(lmr_cyc_live, live0 + 2);
  lmr_arr_push_ref(a, lmr_arr_retain_v(b));
  lmr_arr_push_ref(b, lmr_arr_retain_v(a));
  // Has to be read while the test still holds a, before the releases below.
  EXPECT_EQ(lmr_gc_hdr(a)->trace, lmr_arr_trace_v);
  lmr_arr_release(a);
  lmr_arr_release(b);
  // After the two releases each array is still held by the other, so counting alone cannot free
  // them.
  lmr_collect_cycles();
  EXPECT_EQ(lmr_cyc_live, live0);

  // A managed array without a cycle is freed by its last release.
  lmr_arr* c = lmr_arr_new_ref(lmr_arr_retain_v, lmr_arr_release_v, hook, 1);
  // The inner array's only reference goes to c, so releasing c has to free both.
  lmr_arr_push_ref(c, lmr_arr_new_ref(lmr_arr_retain_v, lmr_arr_release_v, hook, 0));
  lmr_arr_release(c);
  EXPECT_EQ(lmr_cyc_live, live0);
}

TEST(ArrayText, JoinUsesNumberText) {
  // Covers the places where number text is special: the shortest digits that read back the same,
  // -0 written as 0, and the switch to exponents at 1e21 and 1e-7.
  lmr_arr* a = numbers({0.1 + 0.2, -0.0, 1e21, 1e-7, NAN, -INFINITY});
  lmr_str* sep = mkstr(";");
  lmr_str* j = lmr_arr_join(a, sep);
  EXPECT_EQ(str(j), "0.30000000000000004;0;1e+21;1e-7;NaN;-Infinity");
  lmr_str_release(j);
  lmr_arr* empty = lmr_arr_new(LMR_ARR_STRING, 0);
  lmr_str* e = lmr_arr_join(empty, sep);
  // Joining no elements still returns a string, which is released like any other.
  EXPECT_EQ(e->len, 0u);
  lmr_str_release(e);
  lmr_arr_release(empty);
  lmr_str_release(sep);
  lmr_arr_release(a);
}

// Installs the printing sink before each test, so the trap record reaches stderr in a form that
// the patterns can match.
class ArrayTrapDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { installSink(); }
};

TEST_F(ArrayTrapDeathTest, BoundsAndEmptyArrays) {
  lmr_arr* a = numbers({1, 2, 3});
  // Builds the pattern for a bounds trap from index and length as text. The brackets are escaped
  // because the message is used as a regex.
  auto rx = [](const char* index, const char* len) {
    return trapRegex(std::string("lumac: RangeError: array index ") + index + " out of bounds \\(length " + len + "\\)\n",
                     "LM4014");
  };
  // Each death statement runs in a child process, so a keeps its three elements for the checks
  // that follow.
  EXPECT_DEATH(lmr_arr_get_f64(a, 3), rx("3", "3"));
  EXPECT_DEATH(lmr_arr_get_f64(a, 1.5), rx("1.5", "3"));
  // The array holds numbers, but the bool and reference getters still report the bad index.
  EXPECT_DEATH(lmr_arr_get_bool(a, -1), rx("-1", "3"));
  EXPECT_DEATH(lmr_arr_get_ref(a, NAN), rx("NaN", "3"));
  // Index 3 would append; 4 would leave a gap and traps.
  EXPECT_DEATH(lmr_arr_set_f64(a, 4, 0), rx("4", "3"));
  lmr_arr* empty = lmr_arr_new(LMR_ARR_NUMBER, 0);
  EXPECT_DEATH(lmr_arr_pop_f64(empty), trapRegex("lumac: RangeError: pop\\(\\) on an empty array\n", "LM4014"));
  // An empty shift is reported as an internal error with its own code, unlike the RangeError of an
  // empty pop.
  EXPECT_DEATH(lmr_arr_shift_f64(empty),
               trapRegex("lumac: internal error: shift\\(\\) on an empty array\n", "LM4018"));
  lmr_arr* refs = lmr_arr_new(LMR_ARR_ARRAY, 0);
  lmr_arr_push_ref(refs, lmr_arr_new(LMR_ARR_NUMBER, 0));
  // The separator is a static literal, so there is nothing to release for it.
  EXPECT_DEATH(lmr_arr_join(refs, LMR_STR(lmr_lit_empty)),
               trapRegex("lumac: internal error: join on a ref-element array\n", "LM4018"));
  lmr_arr_release(refs);
  lmr_arr_release(empty);
  lmr_arr_release(a);
}
