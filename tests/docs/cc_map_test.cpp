/*
 * Checks the JSON form of the CC map in both directions. Exact texts pin the writer, a table of
 * good, odd and malformed documents pins the parser, and seeded random maps must survive writing,
 * parsing and writing again. All texts but those of the value reader test pass through the parse
 * helper, which hands over a copy without a terminator, so the parser has to keep to the given
 * length.
 */
#include "plugin/cc_map.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "plugin/params.h"
#include "tests/docs/doc_test_support.h"

namespace halvo {
namespace {

using doctest::ExactText;
using doctest::Rng;

bool parse(const std::string& text, CcMap& map) {
  ExactText exact(text);
  return parseCcMapJson(exact.data(), exact.size(), map);
}

std::string write(const CcMap& map) {
  std::string out;
  writeCcMapJson(out, map);
  return out;
}

// Three rows give two objects with a single comma, because index 25 lies just past the last
// parameter, 24. The first row sets only paramIndex and cc and writes only those two members; the
// last one sets every optional member, and all of them appear in a fixed order.
TEST(CcMapWriter, ExactTextSkipsRowsBeyondTheTable) {
  CcMap map;
  map.count = 3;
  map.bindings[0].paramIndex = 2;  // op1.level
  map.bindings[0].cc = 74;
  map.bindings[1].paramIndex = 25;  // not a parameter: left out with its separator
  map.bindings[1].cc = 1;
  CcBinding& full = map.bindings[2];
  full.paramIndex = 24;
  full.cc = 7;
  full.channel = 16;
  full.hasMin = true;
  full.min = 0.25;
  full.hasMax = true;
  // JSON has no infinity, so this comes out as null while hasMax still makes the member appear.
  full.max = std::numeric_limits<double>::infinity();
  full.curve = kCcCurveSCurve;
  full.valueMode = kCcValueRelativeTwosComplement;
  full.takeover = kCcTakeoverScaled;
  full.enabled = false;
  EXPECT_EQ(write(map),
            "{\"version\":1,\"bindings\":[{\"cc\":74,\"path\":\"op1.level\"},"
            "{\"cc\":7,\"path\":\"master.level\",\"channel\":16,\"min\":0.25,\"max\":null,\"curve\":\"s-curve\","
            "\"valueMode\":\"relative-twos-complement\",\"takeover\":\"scaled\",\"enabled\":false}]}");

  // An empty map still writes its version and an empty array, here wrapped in the change message.
  CcMap empty;
  std::string changed;
  writeCcMapChangedJson(changed, empty);
  EXPECT_EQ(changed, "{\"type\":\"halvo.ccMapChanged\",\"map\":{\"version\":1,\"bindings\":[]}}");

  // Unknown codes are left out rather than named.
  CcMap odd;
  // The row itself is kept: only the three members with unknown codes disappear. Its untouched
  // index and cc are both 0, and index 0 is algo.select.
  odd.count = 1;
  odd.bindings[0].curve = 9;
  odd.bindings[0].valueMode = 5;
  odd.bindings[0].takeover = 3;
  EXPECT_EQ(write(odd), "{\"version\":1,\"bindings\":[{\"cc\":0,\"path\":\"algo.select\"}]}");
}

TEST(CcMapWriter, NeverReadsBeyondCapacity) {
  CcMap map;
  map.count = 1000;  // corrupted count: only the 64 slots exist
  std::string out = write(map);
  size_t bindings = 0;
  // Every written binding has one cc key, so counting the keys counts the bindings. Searching
  // again from at + 1 moves past the match just found.
  for (size_t at = out.find("\"cc\""); at != std::string::npos; at = out.find("\"cc\"", at + 1)) ++bindings;
  EXPECT_EQ(bindings, kCcMapCapacity);
}

// check looks at the parsed map and runs only when ok is true. Refused documents leave it null,
// since the map's content after a failure is not tested.
struct ReadCase {
  const char* name;
  std::string text;
  bool ok;
  std::function<void(const CcMap&)> check;
};

TEST(CcMapReader, DocumentTable) {
  // The inner lambda captures by copy because cc and channel are gone by the time the check runs.
  auto one = [](uint8_t cc, uint8_t channel) {
    return [=](const CcMap& m) {
      ASSERT_EQ(m.count, 1u);
      EXPECT_EQ(m.bindings[0].cc, cc);
      EXPECT_EQ(m.bindings[0].channel, channel);
    };
  };
  auto count = [](uint32_t n) { return [=](const CcMap& m) { EXPECT_EQ(m.count, n); }; };
  // Puts a known path in front of the given members, so a case differs only in what it tests.
  auto binding = [](const std::string& members) {
    return "[{\"path\":\"op1.level\"," + members + "}]";
  };
  // A wrong type for path, curve, valueMode or takeover refuses the whole document, while a wrong
  // type for cc, channel or enabled is ignored. A binding lacking a usable cc or a known path is
  // dropped without an error. cc is rounded and clamped to 0..127, so 64.5 gives 65 and 200 gives
  // 127. A given channel is clamped to 1..16, so 0 becomes 1; channel 0 in the map means that none
  // was read.
  const ReadCase cases[] = {
      {"bare array", "[{\"cc\":1,\"path\":\"op1.level\"}]", true, one(1, 0)},
      {"object form", " {\"version\":1,\"bindings\":[{\"path\":\"fm.feedback\",\"cc\":2}]} \n", true,
       [](const CcMap& m) {
         ASSERT_EQ(m.count, 1u);
         EXPECT_EQ(m.bindings[0].paramIndex, 21u);
       }},
      {"no bindings member", "{\"version\":1}", true, count(0)},
      {"bindings not an array", "{\"bindings\":{}}", true, count(0)},
      {"second bindings array appends",
       "{\"bindings\":[{\"cc\":1,\"path\":\"op1.level\"}],\"bindings\":[{\"cc\":2,\"path\":\"op1.level\"}]}", true,
       count(2)},
      {"without cc", "[{\"path\":\"op1.level\"}]", true, count(0)},
      {"without path", "[{\"cc\":3}]", true, count(0)},
      {"unknown path", "[{\"cc\":3,\"path\":\"op9.level\"}]", true, count(0)},
      {"known then unknown path keeps the index", "[{\"cc\":3,\"path\":\"op2.level\",\"path\":\"nope\"}]", true,
       [](const CcMap& m) {
         // The unknown second path doesn't undo the first: the index stays 8, that of op2.level.
         ASSERT_EQ(m.count, 1u);
         EXPECT_EQ(m.bindings[0].paramIndex, 8u);
       }},
      {"cc 64.5", binding("\"cc\":64.5"), true, one(65, 0)},
      {"cc 64.49", binding("\"cc\":64.49"), true, one(64, 0)},
      {"cc 200", binding("\"cc\":200"), true, one(127, 0)},
      {"cc -3", binding("\"cc\":-3"), true, one(0, 0)},
      {"cc 1e300", binding("\"cc\":1e300"), true, one(127, 0)},
      {"cc -inf", binding("\"cc\":-inf"), true, one(0, 0)},
      {"cc nan is no controller number", binding("\"cc\":nan"), true, count(0)},
      {"cc as string is ignored", binding("\"cc\":\"5\""), true, count(0)},
      {"channel 0", binding("\"cc\":1,\"channel\":0"), true, one(1, 1)},
      {"channel 16.5", binding("\"cc\":1,\"channel\":16.5"), true, one(1, 16)},
      {"channel 1e99", binding("\"cc\":1,\"channel\":1e99"), true, one(1, 16)},
      {"channel null is ignored", binding("\"cc\":1,\"channel\":null"), true, one(1, 0)},
      {"path as number", "[{\"cc\":1,\"path\":3}]", false, nullptr},
      {"curve as number", binding("\"cc\":1,\"curve\":1"), false, nullptr},
      {"valueMode as null", binding("\"cc\":1,\"valueMode\":null"), false, nullptr},
      {"takeover as array", binding("\"cc\":1,\"takeover\":[]"), false, nullptr},
      {"unknown curve name", binding("\"cc\":1,\"curve\":\"EXP\""), true,
       [](const CcMap& m) { EXPECT_EQ(m.bindings[0].curve, kCcCurveLinear); }},
      {"enabled non-boolean leaves it on", binding("\"cc\":1,\"enabled\":0"), true,
       [](const CcMap& m) { EXPECT_TRUE(m.bindings[0].enabled); }},
      {"enabled false", binding("\"cc\":1,\"enabled\":false"), true,
       [](const CcMap& m) { EXPECT_FALSE(m.bindings[0].enabled); }},
      {"enabled misspelt", binding("\"cc\":1,\"enabled\":fals"), false, nullptr},
      {"min and max as given", binding("\"cc\":1,\"min\":-5e-1,\"max\":0x10"), true,
       [](const CcMap& m) {
         // Neither bound is clamped. The number reader also takes more than JSON allows, reading
         // 0x10 as 16.
         EXPECT_TRUE(m.bindings[0].hasMin && m.bindings[0].hasMax);
         EXPECT_EQ(m.bindings[0].min, -0.5);
         EXPECT_EQ(m.bindings[0].max, 16.0);
       }},
      {"non-object elements are skipped", "[1,\"x\",null,[2],{\"cc\":1,\"path\":\"op1.level\"}]", true, count(1)},
      {"unknown members are skipped", binding("\"cc\":1,\"extra\":{\"deep\":[1,2,{}]}"), true, count(1)},
      {"top-level string", "\"bindings\"", false, nullptr},
      {"top-level number", "1", false, nullptr},
      {"empty text", "", false, nullptr},
      {"trailing text", "[] x", false, nullptr},
      {"comma before bracket", "[{\"cc\":1,\"path\":\"op1.level\"},]", false, nullptr},
      {"unclosed", "[{\"cc\":1,\"path\":\"op1.level\"}", false, nullptr},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh map for each case keeps bindings from leaking into the next one.
    CcMap map;
    EXPECT_EQ(parse(c.text, map), c.ok);
    if (c.ok && c.check) c.check(map);
  }
}

TEST(CcMapReader, KeepsTheFirst64Bindings) {
  std::string text = "[";
  // Writes cc 0 to 64, which is 65 bindings. The last one has no slot and is dropped without
  // failing the parse, so slot 63 holds cc 63.
  for (int i = 0; i < 65; ++i) text += (i ? ",{\"cc\":" : "{\"cc\":") + std::to_string(i) + ",\"path\":\"op1.level\"}";
  text += "]";
  CcMap map;
  ASSERT_TRUE(parse(text, map));
  EXPECT_EQ(map.count, 64u);
  EXPECT_EQ(map.bindings[63].cc, 63);
}

TEST(CcMapReader, ValueReaderResetsCountAndReportsBindings) {
  CcMap map;
  // The stale count must be cleared even though the document has no bindings. Likewise seen starts
  // out true, so the false checked below has to come from the call.
  map.count = 5;
  Reader r("{\"version\":1}", 13);
  bool seen = true;
  ASSERT_TRUE(parseCcMapValue(r, map, seen));
  EXPECT_EQ(map.count, 0u);
  EXPECT_FALSE(seen);
  // A null value is passed over successfully, but it reports no bindings.
  Reader skipped("null", 4);
  ASSERT_TRUE(parseCcMapValue(skipped, map, seen));
  EXPECT_FALSE(seen);
}

// Draws only values that the text can carry, or the round trip could not give back an equal map:
// indices 0 to 24, channels 0 to 16, known codes and finite bounds. The count runs from empty to
// completely full. A bound is set only together with its flag, since the writer leaves out a bound
// without one.
CcMap randomMap(Rng& rng) {
  CcMap map;
  map.count = rng.below(kCcMapCapacity + 1);
  for (uint32_t i = 0; i < map.count; ++i) {
    CcBinding& b = map.bindings[i];
    b.paramIndex = rng.below(25);
    b.cc = static_cast<uint8_t>(rng.below(128));
    b.channel = static_cast<uint8_t>(rng.below(17));
    b.curve = static_cast<uint8_t>(rng.below(4));
    b.valueMode = static_cast<uint8_t>(rng.below(5));
    b.takeover = static_cast<uint8_t>(rng.below(3));
    b.enabled = rng.coin();
    b.hasMin = rng.coin();
    b.hasMax = rng.coin();
    if (b.hasMin) b.min = rng.coin() ? rng.anyFinite() : rng.uniform(-1, 1);
    if (b.hasMax) b.max = rng.coin() ? rng.anyFinite() : rng.uniform(0, 20000);
  }
  return map;
}

TEST(CcMapRoundTrip, SeededRandomMaps) {
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    // The seed alone decides the map, so the seed in a failure message is enough to repeat that
    // case.
    Rng rng(seed);
    CcMap original = randomMap(rng);
    std::string text = write(original);
    CcMap back;
    ASSERT_TRUE(parse(text, back)) << text;
    EXPECT_EQ(back, original) << "seed " << seed;
    EXPECT_EQ(write(back), text) << "seed " << seed;
  }
}

}  // namespace
}  // namespace halvo
