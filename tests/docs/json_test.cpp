/*
 * Numbers, quoted strings and Base64 go out through functions that append to a caller's string,
 * and come back through readers that are told where their text ends. The tests compare exact text
 * on the writing side, and on the reading side the value, the bytes consumed and what stays
 * untouched after a failure. Round trips over random doubles and bytes tie both sides together.
 * Skipped values are checked for syntax and for a nesting limit of 32. NaN and the infinities are
 * written as null, although the number reader accepts them as words.
 */
#include "plugin/json.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/docs/doc_test_support.h"

namespace halvo {
namespace {

using doctest::ExactText;
using doctest::Rng;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string number(double v) {
  std::string s;
  jsonAppendNumber(s, v);
  return s;
}

// The writer compares the fixed and the exponent form of the shortest digits and takes the shorter
// one, with fixed winning a tie. 0.00012 and 1.2e-04 are both 7 characters, so fixed stays;
// 0.000012 needs 8 against 7 for 1.2e-05, so the exponent wins. The exponent has at least two
// digits, which counts in that comparison.
TEST(JsonNumber, ShortestFormTable) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {120, "120"},
      {0.025, "0.025"},
      {20000, "20000"},       // tie with 2e+04: fixed
      {100000, "1e+05"},      // exponent is shorter
      {0.001, "0.001"},       // tie with 1e-03: fixed
      {0.0001, "1e-04"},
      {0.00012, "0.00012"},   // tie with 1.2e-04: fixed
      {0.000012, "1.2e-05"},
      {1.5e-7, "1.5e-07"},
      {1e21, "1e+21"},
      {123456, "123456"},
      {1234567, "1234567"},
      {1e15, "1e+15"},
      {1e100, "1e+100"},
      {-1e-100, "-1e-100"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {-2.5, "-2.5"},
      {0.0, "0"},
      {-0.0, "-0"},
      // Large integers print as their shortest digits padded with zeros.
      {12345678901234567890.0, "12345678901234567000"},
      {9007199254740993.0, "9007199254740992"},
      {5e-324, "5e-324"},                                      // smallest subnormal
      {2.2250738585072009e-308, "2.225073858507201e-308"},     // largest subnormal
      {2.2250738585072014e-308, "2.2250738585072014e-308"},    // smallest normal
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {kNaN, "null"},
      {-kNaN, "null"},
      {kInf, "null"},
      {-kInf, "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(number(c.value), c.text) << "value " << c.value;
}

TEST(JsonNumber, WriterAppendsWithoutClearing) {
  std::string s = "[";
  jsonAppendNumber(s, 1);
  s += ',';
  // The integer writers do not use the shortest form: the double writer would turn -100000 into
  // -1e+05.
  jsonAppendInteger(s, -100000);
  s += ',';
  jsonAppendUnsigned(s, 4294967295u);
  EXPECT_EQ(s, "[1,-100000,4294967295");
}

// Every finite double written and read back gives the same bits: this covers
// the writer's digit choice and the reader's conversion together.
TEST(JsonNumber, RandomBitPatternsRoundTrip) {
  Rng rng(7);
  for (int i = 0; i < 20000; ++i) {
    double v = rng.anyFinite();
    std::string text = number(v);
    ExactText exact(text);
    Reader r(exact.data(), exact.size());
    double back = 1.0;
    ASSERT_TRUE(parseNumber(r, &back)) << text;
    EXPECT_TRUE(r.atEnd()) << text;
    // Comparing bytes tells -0.0 from 0.0, which == would treat as equal.
    EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << text;
  }
}

TEST(JsonNumber, IgnoresTheProcessLocale) {
  const char* chosen = nullptr;
  // setlocale returns null and changes nothing when a name is not installed, so the loop stops at
  // the first locale that took effect.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
    if (std::setlocale(LC_ALL, name)) {
      chosen = name;
      break;
    }
  // Skipping leaves the test here. No locale was changed at this point, so there is nothing to
  // restore.
  if (!chosen) GTEST_SKIP() << "no locale with a decimal comma installed";
  std::string text = number(0.025);
  Reader r("2.5", 3);
  double v = 0;
  bool ok = parseNumber(r, &v);
  // The locale belongs to the whole process. Both conversions have run under the comma locale by
  // now, and going back to "C" keeps it from reaching later tests.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(text, "0.025");
  EXPECT_TRUE(ok);
  EXPECT_EQ(v, 2.5);
}

// parseNumber reads the strtod syntax. `used` is how many bytes it consumed;
// nullopt means it must fail (and leave the cursor where it was).
TEST(JsonNumber, ReaderSyntaxTable) {
  struct Case {
    const char* text;
    std::optional<double> value;
    size_t used;
  };
  // Overflow and underflow count as success: 1e400 gives infinity, and 2e-324 gives zero because
  // it is less than half the smallest subnormal. Hex digits take a power-of-two exponent, so
  // 0x1.8p1 is 1.5 * 2 = 3. An unfinished tail is left unread: "nan(12" has no closing parenthesis
  // and uses 3 bytes.
  const Case cases[] = {
      {"0", 0.0, 1},
      {"-0", -0.0, 2},
      {"+5", 5.0, 2},
      {"00012", 12.0, 5},
      {"1e5", 1e5, 3},
      {"1E+5", 1e5, 4},
      {"1.5e-3", 1.5e-3, 6},
      {".5", 0.5, 2},
      {"5.", 5.0, 2},
      {"1e", 1.0, 1},    // an incomplete exponent is not part of the number
      {"1e+", 1.0, 1},
      {"2,", 2.0, 1},
      {"0x10", 16.0, 4},
      {"0X1p4", 16.0, 5},
      {"0x1.8p1", 3.0, 7},
      {"-0x10", -16.0, 5},
      {"0x.8", 0.5, 4},
      {"0x1p", 1.0, 3},
      {"0x", 0.0, 1},    // no hex digit: just the zero
      {"0xg", 0.0, 1},
      {"inf", kInf, 3},
      {"INF", kInf, 3},
      {"-Infinity", -kInf, 9},
      {"infinit", kInf, 3},
      {"nan", kNaN, 3},
      {"NaN(12_ab)", kNaN, 10},
      {"nan(12", kNaN, 3},
      {"1e400", kInf, 5},
      {"-1e400", -kInf, 6},
      {"1e-400", 0.0, 6},
      {"-1e-400", -0.0, 7},
      {"4.9e-324", 5e-324, 8},
      {"2e-324", 0.0, 6},
      {"0x1p-1080", 0.0, 9},
      {"0x1p2000", kInf, 8},
      {"", std::nullopt, 0},
      {"+", std::nullopt, 0},
      {"-", std::nullopt, 0},
      {".", std::nullopt, 0},
      {"-.e1", std::nullopt, 0},
      {"e5", std::nullopt, 0},
      {"+-1", std::nullopt, 0},
      {"in", std::nullopt, 0},
      {"\v1", std::nullopt, 0},  // only TAB, LF, CR and SPACE are whitespace
  };
  for (const Case& c : cases) {
    ExactText exact(c.text);
    Reader r(exact.data(), exact.size());
    // A start value that no row expects shows whether a failed parse wrote to the output.
    double v = 12345.0;
    bool ok = parseNumber(r, &v);
    // Past this assertion ok and has_value agree, so the dereferences after the failure branch are
    // valid.
    ASSERT_EQ(ok, c.value.has_value()) << "'" << c.text << "'";
    if (!ok) {
      EXPECT_EQ(r.cursor, exact.data()) << c.text;
      EXPECT_EQ(v, 12345.0) << c.text;
      continue;
    }
    EXPECT_EQ(static_cast<size_t>(r.cursor - exact.data()), c.used) << c.text;
    // NaN does not compare equal to itself and needs its own test.
    if (std::isnan(*c.value)) {
      EXPECT_TRUE(std::isnan(v)) << c.text;
    } else {
      EXPECT_EQ(v, *c.value) << c.text;
      // The equality above accepts either zero. The sign check is what separates "-0" and
      // "-1e-400" from their positive forms.
      EXPECT_EQ(std::signbit(v), std::signbit(*c.value)) << c.text;
    }
  }
}

TEST(JsonNumber, ReaderStopsAtTheEndOfItsText) {
  // The bytes after the given length are never looked at.
  const std::string buffer = "12345e7";
  // With length 2 the number is 12, although more digits and an exponent follow directly in
  // memory.
  Reader r(buffer.data(), 2);
  double v = 0;
  ASSERT_TRUE(parseNumber(r, &v));
  EXPECT_EQ(v, 12.0);
  EXPECT_EQ(r.cursor, buffer.data() + 2);

  std::string longDigits = "1" + std::string(400, '0');  // 1e400 spelled out
  ExactText exact(longDigits);
  Reader big(exact.data(), exact.size());
  ASSERT_TRUE(parseNumber(big, &v));
  EXPECT_EQ(v, kInf);
  // This spells out 1e-401, far below the smallest subnormal, so it reads as zero. v still holds
  // infinity from the previous parse, so the zero must have been written by this one.
  std::string tiny = "0." + std::string(400, '0') + "1";
  ExactText exactTiny(tiny);
  Reader small(exactTiny.data(), exactTiny.size());
  ASSERT_TRUE(parseNumber(small, &v));
  EXPECT_EQ(v, 0.0);
}

TEST(JsonQuoted, EscapesQuoteBackslashAndControlBytes) {
  struct Case {
    std::string text;
    const char* json;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\""},
      {"/", "\"/\""},
      {"line\nfeed", "\"line\\u000afeed\""},
      {"\x01\x1f", "\"\\u0001\\u001f\""},
      {"\t\r", "\"\\u0009\\u000d\""},
      {"\x7f", "\"\x7f\""},
      {"\xC3\xA9\xFF", "\"\xC3\xA9\xFF\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) {
    // The leading x shows that the writer appends and does not replace.
    std::string out = "x";
    jsonAppendQuoted(out, c.text.c_str());
    EXPECT_EQ(out, std::string("x") + c.json);
  }
  std::string counted;
  // The explicit length keeps the NUL inside the string; built from the bare literal, it would end
  // after the a.
  jsonAppendQuoted(counted, std::string("a\0b", 3));
  EXPECT_EQ(counted, "\"a\\u0000b\"");
}

TEST(JsonString, ReaderTable) {
  struct Case {
    std::string text;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"\"abc\"", "abc"},
      {" \t\r\n\"abc\"", "abc"},
      {"\"\\u0041\"", "?"},
      {"\"x\\u00e9y\"", "x?y"},
      {"\"\\u\"abc\"", "?"},  // the four bytes after \u are taken whatever they are
      {"\"\\\"\\\\\\/\"", "\"\\/"},
      {"\"\\b\\f\\n\\r\\t\"", "\b\f\n\r\t"},
      {"\"\\q\"", "q"},
      {"\"raw\x01\n\xC3\xA9\"", "raw\x01\n\xC3\xA9"},
      {"\"abc", std::nullopt},
      {"\"ab\\", std::nullopt},
      {"\"\\u00\"", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"\f\"a\"", std::nullopt},
  };
  for (const Case& c : cases) {
    ExactText exact(c.text);
    Reader r(exact.data(), exact.size());
    std::string out;
    bool ok = parseString(r, &out);
    ASSERT_EQ(ok, c.value.has_value()) << c.text;
    if (ok) {
      EXPECT_EQ(out, *c.value) << c.text;
      EXPECT_TRUE(r.atEnd()) << c.text;
    }
  }
  // A closing quote beyond the given length does not count.
  const std::string buffer = "\"abc\"";
  // Length 4 cuts off the fifth byte, the closing quote.
  Reader cut(buffer.data(), 4);
  EXPECT_FALSE(parseString(cut, nullptr));
}

// Wraps inner in the given number of open and close pairs: "[", "1", "]" with 2 levels gives
// [[1]].
std::string nested(const std::string& open, const std::string& inner, const std::string& close, int levels) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += open;
  s += inner;
  for (int i = 0; i < levels; ++i) s += close;
  return s;
}

// The end check runs after a successful skip, so a valid value followed by other text also gives
// false.
bool skipsAtDepthOne(const std::string& text) {
  ExactText exact(text);
  Reader r(exact.data(), exact.size());
  return skipValue(r, nullptr, 1, nullptr) && atDocumentEnd(r);
}

TEST(JsonSkip, DepthLimitTable) {
  // A value skipped at depth 1 with n levels of nesting puts its innermost
  // value at depth n (containers) or n + 1 (a scalar inside them).
  EXPECT_TRUE(skipsAtDepthOne(nested("[", "", "]", 32)));
  EXPECT_FALSE(skipsAtDepthOne(nested("[", "", "]", 33)));
  // The inner {} is a container itself, so 31 wrappers put it at depth 32, the last one allowed,
  // and 32 wrappers put it at 33.
  EXPECT_TRUE(skipsAtDepthOne(nested("{\"k\":", "{}", "}", 31)));
  EXPECT_FALSE(skipsAtDepthOne(nested("{\"k\":", "{}", "}", 32)));
  EXPECT_TRUE(skipsAtDepthOne(nested("[", "1", "]", 31)));
  EXPECT_FALSE(skipsAtDepthOne(nested("[", "1", "]", 32)));  // a number at depth 33 fails too
  EXPECT_TRUE(skipsAtDepthOne(nested("[", "\"s\",nan,true", "]", 31)));

  ExactText number("1");
  Reader r(number.data(), number.size());
  // The limit applies to the starting depth too, even for a plain number without nesting.
  EXPECT_FALSE(skipValue(r, nullptr, 33, nullptr));
}

// Numbers follow parseNumber, so nan, -inf and hex pass although strict JSON has none of them.
// Trailing commas and unquoted keys still fail.
TEST(JsonSkip, ValueTable) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"true", true},    {"false", true},       {"null", true},          {"tru", false},
      {"nul", false},    {"nan", true},         {"-inf", true},          {"0x1p3", true},
      {"[]", true},      {"[ 1 , 2 ]", true},   {"[1,]", false},         {"[1 2]", false},
      {"{}", true},      {"{ }", true},         {"{\"a\":1,}", false},   {"{\"a\" 1}", false},
      {"{1:2}", false},  {"{\"a\":1}", true},   {"\"\\u12\"", false},    {"", false},
      {"[", false},      {"{\"a\":", false},    {"x", false},            {"{\"a\":[{}]}", true},
  };
  for (const Case& c : cases) EXPECT_EQ(skipsAtDepthOne(c.text), c.ok) << c.text;
  // Literals must lie wholly within the text.
  const std::string buffer = "true";
  Reader r(buffer.data(), 3);
  EXPECT_FALSE(skipValue(r, nullptr, 1, nullptr));
}

TEST(Base64, EncodesStandardVectors) {
  struct Case {
    const char* bytes;
    const char* text;
  };
  const Case cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                        {"foo", "Zm9v"},  {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}};
  for (const Case& c : cases) {
    std::string out = "=";
    base64Append(out, reinterpret_cast<const uint8_t*>(c.bytes), std::strlen(c.bytes));
    EXPECT_EQ(out, std::string("=") + c.text);
    std::vector<uint8_t> back;
    ASSERT_TRUE(base64Decode(c.text, back, 100)) << c.text;
    EXPECT_EQ(std::string(back.begin(), back.end()), c.bytes);
  }
}

TEST(Base64, RandomBytesRoundTrip) {
  Rng rng(3);
  // Lengths 0 to 63 cover the three remainders modulo 3, and with them no padding, one pad and two
  // pads.
  for (int n = 0; n < 64; ++n) {
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng.next());
    std::string text;
    base64Append(text, bytes.data(), bytes.size());
    // The old contents must go: with n = 0 the result has to be empty, so appending to {1, 2, 3}
    // would fail.
    std::vector<uint8_t> back = {1, 2, 3};
    ASSERT_TRUE(base64Decode(text, back, bytes.size()));
    EXPECT_EQ(back, bytes);
    // For n = 0 the size minus one would wrap around to the largest size_t and limit nothing.
    if (n) {
      EXPECT_FALSE(base64Decode(text, back, bytes.size() - 1));
    }
  }
}

TEST(Base64, DecodeFaults) {
  // The rows break the length rule (a multiple of four), put padding before the end, or use bytes
  // outside the alphabet. Spaces and line feeds are not skipped.
  const char* bad[] = {"QQ=", "=QQQ", "Q=QQ", "QQ==QQ==", "QQ!A", "QQ =", "Q\nQ="};
  for (const char* text : bad) {
    std::vector<uint8_t> out;
    EXPECT_FALSE(base64Decode(text, out, 100)) << text;
  }
  std::vector<uint8_t> out = {9};
  // Q is digit 16, so QQ holds the bits 010000 010000; the first eight are 0x41 and the rest is
  // dropped. One byte meets the limit of 1 exactly.
  ASSERT_TRUE(base64Decode("QQ==", out, 1));
  EXPECT_EQ(out, std::vector<uint8_t>{0x41});
  // The size limit is checked before anything is decoded.
  std::vector<uint8_t> untouched = {7, 7};
  // Four digits without padding decode to three bytes, one over the limit.
  EXPECT_FALSE(base64Decode("QUJD", untouched, 2));
  EXPECT_EQ(untouched, (std::vector<uint8_t>{7, 7}));

  EXPECT_EQ(base64Digit('A'), 0);
  EXPECT_EQ(base64Digit('z'), 51);
  EXPECT_EQ(base64Digit('9'), 61);
  EXPECT_EQ(base64Digit('/'), 63);
  EXPECT_EQ(base64Digit('='), -1);
  EXPECT_EQ(base64Digit('-'), -1);
}

// The fraction is cut toward zero, values outside the range go to the nearer end, and NaN gives
// the last argument. Clamping has to come first because converting a double that does not fit the
// integer type is undefined in C++. INT64_MAX itself rounds up to 2^63 as a double, which no
// longer fits, so the upper end needs care.
TEST(JsonIntegers, ClampBeforeConversion) {
  EXPECT_EQ(clampToInteger(7.9, 0, 100, -1), 7);
  EXPECT_EQ(clampToInteger(-7.9, -100, 100, -1), -7);
  EXPECT_EQ(clampToInteger(1e300, 0, 127, -1), 127);
  EXPECT_EQ(clampToInteger(-kInf, 0, 127, -1), 0);
  EXPECT_EQ(clampToInteger(kNaN, 0, 127, -1), -1);
  EXPECT_EQ(clampToInteger(1e300, INT64_MIN, INT64_MAX, 0), INT64_MAX);
}

}  // namespace
}  // namespace halvo
