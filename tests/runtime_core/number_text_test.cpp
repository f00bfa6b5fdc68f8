// Number text: the edge cases of Number-to-String, the "Received" text,
// ToUint32, parseInt, parseFloat and ToNumber.
#include <gtest/gtest.h>
#include <math.h>

#include "tests/runtime_core/rc_test_util.h"

namespace {

// Checks conversions between doubles and text in both directions, with small tables of input and
// expected result. toText also verifies that the returned length agrees with the terminating NUL.
// The parsing tests make a counted string for each row, convert it, compare through sameNumber and
// release it. Strictness differs by function: parseInt and parseFloat accept a valid start, while
// string-to-number needs the whole text to fit.
std::string toText(double x) {
  char buf[LMR_F64_TEXT_BUF];
  size_t n = lmr_f64_to_str(buf, x);
  EXPECT_EQ(strlen(buf), n);
  return std::string(buf, n);
}

// Plain == fails for this purpose twice: NaN differs from itself, and -0 equals 0. Parsing "-0"
// must keep the sign, so signbit is compared as well.
bool sameNumber(double a, double b) {
  if (isnan(a) || isnan(b)) return isnan(a) && isnan(b);
  return a == b && signbit(a) == signbit(b);
}

TEST(NumberText, NumberToString) {
  // The rows sit on the switch to exponent form: 1e21 and 1e-7 use it, while the 21-digit integer
  // and 0.000001 are written out.
  struct Case {
    double x;
    const char* text;
  } cases[] = {
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1e+21"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e-7, "1e-7"},
      {0.000001, "0.000001"},
      {-0.0, "0"},
      {5e-324, "5e-324"},
      {9007199254740992.0, "9007199254740992"},
      {100, "100"},
      {1.5, "1.5"},
      {123.456, "123.456"},
      {1.5e-7, "1.5e-7"},
      {-1.7976931348623157e308, "-1.7976931348623157e+308"},
      {-1.2345678901234567e-6, "-0.0000012345678901234567"},
      {NAN, "NaN"},
      {INFINITY, "Infinity"},
      {-INFINITY, "-Infinity"},
      {1200, "1200"},
  };
  for (const Case& c : cases) EXPECT_EQ(toText(c.x), c.text) << c.text;
  lmr_str* s = lmr_f64_to_lmrstr(-2.5);
  EXPECT_EQ(rc::text(s), "-2.5");
  // The capacity equals the 4 characters of "-2.5", with no spare room, and the caller owns the
  // single reference.
  EXPECT_EQ(s->cap, 4u);
  EXPECT_EQ(s->rc, 1);
  lmr_str_release(s);
}

TEST(NumberText, LongestTextFitsItsBuffer) {
  // The extra 8 bytes, filled with Z, make a write past the end visible. The text has 1 sign, 2
  // for "0.", 5 zeros and 17 digits, 25 in all, so the NUL is at 25 and index 26 must be
  // untouched.
  char buf[LMR_F64_TEXT_BUF + 8];
  memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(lmr_f64_to_str(buf, -1.2345678901234567e-6), 25u);
  EXPECT_EQ(buf[25], 0);
  EXPECT_EQ(buf[26], 'Z');
}

TEST(NumberText, ShortestDigits) {
  struct Case {
    double x;
    const char* digits;
    // The value is digits times 10^exponent, and point is the digit count plus the exponent. For
    // 1200 that is 12 * 10^2 with point 2 + 2 = 4; for 5e-324 it is 1 - 324 = -323.
    int32_t exponent, point;
  } cases[] = {
      {1200, "12", 2, 4},
      {1, "1", 0, 1},
      {0.5, "5", -1, 0},
      {9007199254740991.0, "9007199254740991", 0, 16},
      {9007199254740992.0, "9007199254740992", 0, 16},
      {5e-324, "5", -324, -323},
      {1e21, "1", 21, 22},
  };
  for (const Case& c : cases) {
    char d[LMR_F64_DIGITS_BUF];
    int32_t point = 0;
    lmr_f64_digits_result r = lmr_f64_digits(d, &point, c.x);
    EXPECT_STREQ(d, c.digits);
    EXPECT_EQ(r.count, static_cast<int32_t>(strlen(c.digits)));
    EXPECT_EQ(r.exponent, c.exponent) << c.digits;
    EXPECT_EQ(point, c.point) << c.digits;
  }
}

TEST(NumberText, ReceivedTextGroupsLargeIntegers) {
  struct Case {
    // Only integers above 2^32 in size are grouped. Groups of three are counted from the right
    // over the finished text, exponent included, so 1e+21 splits into 1e and +21.
    double x;
    const char* text;
  } cases[] = {
      {4294967296.0, "4294967296"},
      {4294967297.0, "4_294_967_297"},
      {-4294967297.0, "-4_294_967_297"},
      {-10000000000.0, "-10_000_000_000"},
      {4294967296.5, "4294967296.5"},
      {1e21, "1e_+21"},
      {-1.7976931348623157e308, "-1._797_693_134_862_315_7e+_308"},
      {12, "12"},
      {NAN, "NaN"},
      {INFINITY, "Infinity"},
  };
  for (const Case& c : cases) {
    char buf[LMR_NUM_RECEIVED_BUF];
    size_t n = lmr_num_received(buf, c.x);
    EXPECT_EQ(std::string(buf, n), c.text);
    EXPECT_EQ(strlen(buf), n);
  }
}

// The fraction is dropped towards zero, then the result is taken modulo 2^32. So -4294967297 is -1
// modulo 2^32, giving 4294967295, and values that are not finite give 0.
TEST(NumberText, ToUint32) {
  struct Case {
    double x;
    uint32_t u;
  } cases[] = {{-1, 4294967295u}, {4294967296.5, 0}, {NAN, 0}, {INFINITY, 0}, {-INFINITY, 0},
               {4294967297.9, 1}, {-4294967297.0, 4294967295u}, {1e300, 0}, {-0.9, 0}, {123.7, 123}};
  for (const Case& c : cases) EXPECT_EQ(lmr_to_uint32(c.x), c.u) << c.x;
}

TEST(NumberText, ParseInt) {
  struct Case {
    const char* text;
    // Radix 0 or NaN means the text decides: 16 after 0x, otherwise 10, also for "08". Other
    // radixes outside 2 to 36 give NaN. With radix 10, "0x1A" stops at the x and gives 0.
    double radix;
    double value;
  } cases[] = {
      {"  -0x1A", 0, -26},       {"0x", 0, NAN},          {"08", 0, 8},          {"12", 1, NAN},
      {"12", 37, NAN},           {"12", NAN, 12},         {"-0", 10, -0.0},      {"123abc", 10, 123},
      {"zz", 36, 1295},          {"0x1A", 16, 26},        {"0x1A", 10, 0},       {"ff", 16, 255},
      {"\xC2\xA0\xE3\x80\x80 7", 0, 7}, {"", 0, NAN},      {"-", 0, NAN},         {"101", 2, 5},
      {"123456789012345678901234567890", 10, 1.2345678901234568e29},
      {"18446744073709551617", 10, 18446744073709551616.0},
      {"7", 4294967306.0, 7},  // 2^32 + 10 reduces to 10
  };
  for (const Case& c : cases) {
    lmr_str* s = rc::str(c.text);
    EXPECT_TRUE(sameNumber(lmr_parse_int(s, c.radix), c.value)) << c.text << " radix " << c.radix;
    lmr_str_release(s);
  }
}

TEST(NumberText, DigitsToDoubleRoundsExactly) {
  struct Case {
    // Ties go to the even neighbour. In the third row the final 1, far beyond double precision,
    // lifts the value just over a tie, so no digit may be ignored.
    const char* digits;
    int32_t radix;
    double value;
  } cases[] = {
      {"9007199254740993", 10, 9007199254740992.0},      // tie, to even
      {"9007199254740995", 10, 9007199254740996.0},      // tie, to even (up)
      {"90071992547409930000000001", 10, 9.007199254740994e25},
      {"1" "0000000000000000000000000000000000000000000000000000001", 2, 36028797018963968.0},
      {"20000000000001", 16, 9007199254740992.0},
      {"20000000000003", 16, 9007199254740996.0},
      {"18446744073709551615", 10, 18446744073709551616.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lmr_digits_to_double(c.digits, strlen(c.digits), c.radix), c.value) << c.digits;
  }
}

TEST(NumberText, ParseFloat) {
  struct Case {
    // The longest valid start counts, so an unfinished exponent is dropped and "1e+" is 1. Hex is
    // not recognised: "0x10" gives the 0 before the x.
    const char* text;
    double value;
  } cases[] = {{"  3.14abc", 3.14}, {"-Infinityx", -INFINITY}, {".5", 0.5}, {"1e", 1}, {"1e+", 1},
               {"e5", NAN},        {"5.", 5},                 {".", NAN},   {"-", NAN}, {"-.5e-3x", -0.0005},
               {"+Infinity", INFINITY}, {"\xE2\x80\xA8 -0", -0.0}, {"1e400", INFINITY}, {"0x10", 0}};
  for (const Case& c : cases) {
    lmr_str* s = rc::str(c.text);
    EXPECT_TRUE(sameNumber(lmr_parse_float(s), c.value)) << c.text;
    lmr_str_release(s);
  }
  // The first nonzero digit is at place 101, so the value is 1.23e-101; leading zeros must not use
  // up the precision.
  const std::string longText = "0." + std::string(100, '0') + "123";
  lmr_str* s = rc::str(longText);
  EXPECT_EQ(lmr_parse_float(s), 1.23e-101);
  lmr_str_release(s);
}

TEST(NumberText, StringToNumber) {
  struct Case {
    // Unlike parseFloat, leftovers make the result NaN, while blank text gives 0. Prefixes such as
    // 0x are accepted only without a sign. The byte order mark and the paragraph separator count
    // as white space.
    const char* text;
    double value;
  } cases[] = {
      {"", 0},           {"   ", 0},          {" 12 ", 12},        {"0x10", 16},       {"-0x10", NAN},
      {"0b102", NAN},    {"0b101", 5},        {"0o17", 15},        {"0x", NAN},         {"1e", NAN},
      {"Infinity", INFINITY}, {"-Infinity", -INFINITY}, {"infinity", NAN}, {"1_000", NAN}, {"-0", -0.0},
      {"+.5", 0.5},      {"5.", 5},           {".", NAN},          {"1e-2", 0.01},      {"12abc", NAN},
      {"\xEF\xBB\xBF" "42\xE2\x80\xA9", 42},  {"0x000", 0},        {"00012", 12},       {"1 2", NAN},
  };
  for (const Case& c : cases) {
    lmr_str* s = rc::str(c.text);
    EXPECT_TRUE(sameNumber(lmr_string_to_number(s), c.value)) << c.text;
    lmr_str_release(s);
  }
}

}  // namespace
