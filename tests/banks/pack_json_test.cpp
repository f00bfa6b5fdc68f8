/*
 * Pins down what parseJsonDocument accepts and what it puts into a JsonValue, including where it
 * is looser than standard JSON. Most tests are tables of input and expected result, run through
 * two small helpers: one keeps the parsed value, the other only the verdict.
 */
#include "banks/pack_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace halvo {
namespace {

// Builds the byte vector from the string's full length, so a NUL inside the text reaches the
// parser.
bool parse(const std::string& text, JsonValue& out) {
  return parseJsonDocument(std::vector<uint8_t>(text.begin(), text.end()), out);
}

bool parses(const std::string& text) {
  JsonValue v;
  return parse(text, v);
}

TEST(PackJson, WhatADocumentMayHold) {
  struct Case { std::string text; bool ok; };
  // The explicit lengths in the last two cases keep their NUL bytes: one is accepted inside a
  // string, the other refused after a value.
  const Case cases[] = {
      {"", false}, {" \t\r\n", false}, {"1 ", true}, {" \"s\"\n", true}, {"null\t", true}, {"1 x", false},
      {"truex", false}, {"tru", false}, {"nul", false}, {"[1,2,]", false}, {"{\"a\":1,}", false}, {"[ ]", true},
      {"{ }", true}, {"[1 2]", false}, {"{\"a\" 1}", false}, {"{a:1}", false}, {"\"\\'\"", false},
      {"\"\\x\"", false}, {"\"\\u12", false}, {"\"\\u12g4\"", false}, {"\"open", false}, {"\"a\\", false},
      {"[", false}, {"{\"a\":", false}, {"\f1", false}, {"1\v", false}, {"-", false}, {".", false},
      {std::string("\"a\0b\"", 5), true}, {std::string("1\0", 2), false},
  };
  for (const Case& c : cases) EXPECT_EQ(parses(c.text), c.ok) << c.text;
}

TEST(PackJson, NestingStopsThirtyTwoLevelsBelowTheTop) {
  // The outermost array counts as depth 0, so 33 brackets put the innermost at 32.
  const std::string open33(33, '['), close33(33, ']');
  EXPECT_TRUE(parses(open33 + close33));         // innermost array at depth 32, empty
  EXPECT_FALSE(parses(open33 + "1" + close33));  // its element would be at depth 33
  EXPECT_FALSE(parses("[" + open33 + close33 + "]"));
  // The object is depth 0, the 31 arrays are 1 to 31, and the inner object lands on 32.
  const std::string objects = "{\"a\":" + std::string(31, '[') + "{}" + std::string(31, ']') + "}";
  EXPECT_TRUE(parses(objects));
  // Deep input far beyond the limit fails quickly instead of exhausting the stack.
  EXPECT_FALSE(parses(std::string(100000, '[')));
}

TEST(PackJson, NumbersAreWhatStrtodReads) {
  struct Case { const char* text; double value; };
  const Case cases[] = {{"0x10", 16.0}, {"+5", 5.0}, {"007", 7.0}, {".5", 0.5}, {"5.", 5.0}, {"1e-2", 0.01},
                        {"-0", -0.0}, {"1e999", INFINITY}, {"-Infinity", -INFINITY}, {"1e-999", 0.0}};
  for (const Case& c : cases) {
    JsonValue v;
    ASSERT_TRUE(parse(c.text, v)) << c.text;
    ASSERT_EQ(v.type, JsonValue::Number) << c.text;
    EXPECT_EQ(v.number, c.value) << c.text;
    // -0.0 equals 0.0 in the comparison above, so only the sign bit tells them apart.
    EXPECT_EQ(std::signbit(v.number), std::signbit(c.value)) << c.text;
  }
  // NaN is unequal to itself, so it cannot go through the table's EXPECT_EQ.
  JsonValue nan;
  ASSERT_TRUE(parse("NaN", nan));
  EXPECT_TRUE(std::isnan(nan.number));
}

TEST(PackJson, EscapesBecomeUtf8) {
  struct Case { const char* text; std::string bytes; };
  // The first pair joins as 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, four bytes in UTF-8. A
  // surrogate without its partner is kept as three bytes of its own instead of failing the parse.
  const Case cases[] = {
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\uD83D")", "\xED\xA0\xBD"},
      {R"("\uD83D\u0041")", "\xED\xA0\xBD" "A"},
      {R"("\uDE00x")", "\xED\xB8\x80x"},
      {R"("\uD83D\uD83D\uDE00")", "\xED\xA0\xBD\xF0\x9F\x98\x80"},
      {R"("\u00e9\u00E9")", "\xC3\xA9\xC3\xA9"},
      {R"("\u0000")", std::string(1, '\0')},
      {R"("\u07FF\u0800")", "\xDF\xBF\xE0\xA0\x80"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {"\"raw\nline\x01\xff\"", "raw\nline\x01\xff"},
  };
  for (const Case& c : cases) {
    JsonValue v;
    ASSERT_TRUE(parse(c.text, v)) << c.text;
    EXPECT_EQ(v.text, c.bytes) << c.text;
  }
}

TEST(PackJson, ObjectsKeepTheLastValueInByteOrder) {
  JsonValue v;
  ASSERT_TRUE(parse(R"({"b":1,"a":1,"a":2,"B":[true,false,null],"\u00e9":{},"_":"x"})", v));
  ASSERT_TRUE(v.isObject());
  std::vector<std::string> keys;
  for (const auto& [key, value] : v.members) keys.push_back(key);
  // Keys sort by their decoded bytes: B is 0x42, _ 0x5F, a 0x61, b 0x62, and the escaped key
  // starts with 0xC3.
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "_", "a", "b", "\xC3\xA9"}));
  EXPECT_EQ(v.find("a")->number, 2.0);
  const JsonValue* b = v.find("B");
  ASSERT_EQ(b->items.size(), 3u);
  EXPECT_TRUE(b->items[0].boolean);
  EXPECT_EQ(b->items[1].type, JsonValue::Boolean);
  EXPECT_EQ(b->items[2].type, JsonValue::Null);
  EXPECT_EQ(v.str("_", "d"), "x");
  EXPECT_EQ(v.str("a", "d"), "d");       // not a string
  EXPECT_EQ(v.str("none", "d"), "d");
  EXPECT_EQ(b->find("x"), nullptr);      // not an object
  EXPECT_EQ(b->str("x", "d"), "d");
}

}  // namespace
}  // namespace halvo
