/*
 * Feeds short texts to isStrictJsonValue and compares its verdict with the expected one, then
 * probes an embedded NUL, a null pointer and the nesting limit. A text passes when it holds
 * exactly one JSON value, with whitespace allowed around it. The function is called both with a
 * string and with a pointer and length.
 */
#include <gtest/gtest.h>

#include <string>

#include "controller/strict_json.h"

namespace {

struct Case {
  const char* text;
  bool valid;
};

TEST(StrictJson, AcceptsOnlyOneStrictValue) {
  const Case cases[] = {
      {"{}", true},
      {" [1, -0, 0.5, 1e+05, -2E-3, true, false, null] ", true},
      {"\"a\\u00e9\\\"\\\\\\/\\b\\f\\n\\r\\t\"", true},
      {"{\"a\":{\"b\":[{}]}}", true},
      {"\"\xC3\xA9\xE2\x86\x92\xF0\x9F\x8E\xB9\"", true},  // two-, three- and four-byte UTF-8
      {"0", true},
      {"", false},
      {"   ", false},
      {"{} {}", false},            // two values
      {"{},", false},
      {"{\"a\":1,}", false},       // trailing comma
      {"[1,]", false},
      {"{'a':1}", false},
      {"{a:1}", false},
      {"01", false},               // leading zero
      {"1.", false},
      {".5", false},
      {"+1", false},
      {"1e", false},
      {"0x10", false},
      {"NaN", false},
      {"Infinity", false},
      {"nul", false},
      {"\"tab\there\"", false},    // raw control character
      {"\"line\nbreak\"", false},
      {"\"\\x41\"", false},        // unknown escape
      {"\"\\u12G4\"", false},
      {"\"\\u123\"", false},
      {"\"open", false},
      {"\"\xC3\"", false},         // truncated sequence
      {"\"\xC0\xAF\"", false},     // overlong
      {"\"\xED\xA0\x80\"", false}, // surrogate
      {"\"\xF4\x90\x80\x80\"", false},  // above U+10FFFF
      {"\"\xFF\"", false},
      {"{\"a\" 1}", false},
      {"[1 2]", false},
      {"window.halvoHost=0", false},
  };
  for (const Case& c : cases) {
    // The string is built from a C string and so ends at the first NUL. A text with a NUL inside
    // needs an explicit length, as in the next test.
    EXPECT_EQ(halvo::isStrictJsonValue(std::string(c.text)), c.valid) << c.text;
  }
}

TEST(StrictJson, EmbeddedNulAndNestingLimit) {
  // Length 8 is the seven visible characters plus the NUL. Without it the string would stop at the
  // NUL and be valid JSON.
  const std::string withNul("{\"a\":1}\0", 8);
  EXPECT_FALSE(halvo::isStrictJsonValue(withNul));
  EXPECT_FALSE(halvo::isStrictJsonValue(nullptr, 0));

  // nested(2) gives [[]], so depth counts the open brackets.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(halvo::isStrictJsonValue(nested(halvo::kStrictJsonMaxDepth)));
  EXPECT_FALSE(halvo::isStrictJsonValue(nested(halvo::kStrictJsonMaxDepth + 1)));
  // Deep enough to overflow an unguarded recursive checker's stack.
  EXPECT_FALSE(halvo::isStrictJsonValue(std::string(200000, '[')));
}

}  // namespace
