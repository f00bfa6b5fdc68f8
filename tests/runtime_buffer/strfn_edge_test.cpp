// What the string-method table cannot show: which results are the static
// literals or the input itself, the fatal traps of repeat and pad, and the
// plain Error that decodeURIComponent throws.
#include <cmath>

#include "tests/runtime_buffer/support.h"

using namespace buftest;

TEST(StringMethodResults, LiteralsAndTheInputItself) {
  lmr_str* s = mkstr("a b");
  lmr_str* one = lmr_str_slice(s, 0, 1);
  EXPECT_EQ(one, lmr_ascii1_str('a'));
  EXPECT_EQ(lmr_str_slice(s, 2, 1), LMR_STR(lmr_lit_empty));
  EXPECT_EQ(lmr_str_repeat(s, 0), LMR_STR(lmr_lit_empty));
  // Encoding with nothing to escape hands back the input.
  lmr_str* plain = mkstr("abc-_.!~*'()");
  lmr_str* same = lmr_encode_uri_component(plain);
  EXPECT_EQ(same, plain);
  EXPECT_EQ(plain->rc, 2);
  lmr_str_release(same);
  // Trimming nothing still copies.
  lmr_str* t = lmr_str_trim(plain);
  EXPECT_NE(t, plain);
  EXPECT_EQ(hexOfStr(t), hexOfStr(plain));
  lmr_str_release(t);
  // padStart with a target at or below the length, or no filler: the input.
  lmr_str* empty = mkstr("");
  lmr_str* p = lmr_str_pad_start(s, empty, 10);
  EXPECT_EQ(p, s);
  lmr_str_release(p);
  lmr_str_release(empty);
  lmr_str_release(plain);
  lmr_str_release(s);

  // fromCharCode of one unit is never the static entry.
  lmr_arr* nums = lmr_arr_new(LMR_ARR_NUMBER, 0);
  lmr_arr_push_f64(nums, 65601);
  lmr_str* a = lmr_str_from_char_code(nums);
  EXPECT_EQ(hexOfStr(a), "41");
  EXPECT_NE(a, lmr_ascii1_str('A'));
  EXPECT_EQ(a->rc, 1);
  lmr_str_release(a);
  lmr_arr_release(nums);
}

TEST(StringMethodResults, SplitWithLimitCutsBetweenPairHalves) {
  lmr_str* s = mkstr("\xF0\x9F\x98\x80");
  lmr_str* sep = mkstr("");
  lmr_arr* a = lmr_str_split_limit(s, sep, 1);
  ASSERT_EQ(a->len, 1u);
  EXPECT_EQ(a->items[0].ref, LMR_STR(lmr_lit_fffd));
  lmr_arr_release(a);
  lmr_str_release(sep);
  lmr_str_release(s);
}

TEST(StringMethodResults, DecodeUriThrowsAPlainErrorNamedUriError) {
  lmr_str* s = mkstr("%E0%A4%A");
  EXPECT_EQ(lmr_str_decode_uri_component(s), nullptr);
  ASSERT_TRUE(lmr_exc_pending());
  lmr_caught* c = lmr_exc_take();
  EXPECT_TRUE(lmr_caught_instanceof(c, LMR_ERROR_CLASS_ERROR, LMR_ERROR_CLASS_ERROR));
  lmr_str* text = lmr_caught_to_string(c);
  EXPECT_EQ(std::string(text->bytes, text->len), "URIError: URI malformed");
  lmr_str_release(text);
  lmr_caught_release(c);
  lmr_str_release(s);
}

TEST(StringMethodTraps, RepeatCountsAndHugeSizes) {
  coltest::installSink();
  lmr_str* s = mkstr("ab");
  EXPECT_DEATH(lmr_str_repeat(s, -1), coltest::trapRegex("lumac: RangeError: Invalid count value\n", "LM4014"));
  EXPECT_DEATH(lmr_str_repeat(s, INFINITY), coltest::trapRegex("lumac: RangeError: Invalid count value\n", "LM4014"));
  EXPECT_DEATH(lmr_str_repeat(s, 1e19), coltest::trapRegex("lumac: out of memory\n", "LM4017"));
  EXPECT_DEATH(lmr_str_repeat(s, 1.8446744073709552e19), coltest::trapRegex("lumac: out of memory\n", "LM4017"));
  EXPECT_DEATH(lmr_str_repeat(s, 1e300), coltest::trapRegex("lumac: out of memory\n", "LM4017"));
  lmr_str* f = mkstr("x");
  EXPECT_DEATH(lmr_str_pad_end(s, f, 1e19), coltest::trapRegex("lumac: out of memory\n", "LM4017"));
  // An empty string repeats to the empty string whatever the finite count.
  lmr_str* e = mkstr("");
  EXPECT_EQ(lmr_str_repeat(e, 1e300), LMR_STR(lmr_lit_empty));
  lmr_str_release(e);
  lmr_str_release(f);
  lmr_str_release(s);
}
