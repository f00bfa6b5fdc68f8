/*
 * Feeds literal JSON texts to halvo::parseBridgeMessage and compares the BridgeMessage it fills.
 * Each case parses into a fresh message, since within one message feed bits and stimulus kinds
 * accumulate over repeated members. Taken together, the tests separate a value of the wrong kind
 * that is passed over from one that makes the whole message fail.
 */
#include <gtest/gtest.h>

#include <string>

#include "controller/bridge_message.h"

namespace {

using halvo::BridgeMessage;

bool parse(const std::string& text, BridgeMessage& m) { return halvo::parseBridgeMessage(text.data(), text.size(), m); }

TEST(BridgeMessage, EmptyObjectEndsTheMessage) {
  // After an empty object the rest of the text is not looked at: "{} {...}" parses with no type,
  // while a filled object followed by "{}" fails in MalformedMessagesFail.
  for (const char* text : {"{}", " \t{ \r\n} ", "{}garbage after", "{} {\"type\":\"x\"}"}) {
    BridgeMessage m;
    ASSERT_TRUE(parse(text, m)) << text;
    EXPECT_TRUE(m.type.empty());
    EXPECT_FALSE(m.hasValue);
    EXPECT_EQ(m.diagKind, 0);
    EXPECT_EQ(m.state.variation, -1);
  }
}

TEST(BridgeMessage, ReadsEveryKnownField) {
  BridgeMessage m;
  ASSERT_TRUE(parse(
      "{\"type\":\"t\",\"path\":\"op1.level\",\"id\":\"i\",\"source\":\"s\",\"bankPath\":\"/b\",\"url\":\"u\","
      "\"sha256\":\"h\",\"instrument\":\"in\",\"value\":0.5,\"note\":60.5,\"velocity\":0.25,\"hz\":12,"
      "\"stimulus\":{\"kind\":\"ab\",\"other\":[1],\"kind\":\"cd\"},\"unknown\":{\"deep\":[null,true]},"
      "\"state\":{\"params\":{\"op1.level\":0.25},\"variation\":3},"
      "\"map\":{\"bindings\":[{\"cc\":7,\"path\":\"master.level\"}]},"
      "\"pads\":{\"kick\":{\"gain\":0.5}},\"type\":\"halvo.diag.stimulus\"}",
      m));
  EXPECT_EQ(m.type, "halvo.diag.stimulus");  // a repeated string member replaces
  EXPECT_EQ(m.diagKind, halvo::kDiagStimulus);
  EXPECT_EQ(m.path, "op1.level");
  EXPECT_EQ(m.id, "i");
  EXPECT_EQ(m.source, "s");
  EXPECT_EQ(m.bankPath, "/b");
  EXPECT_EQ(m.url, "u");
  EXPECT_EQ(m.sha256, "h");
  EXPECT_EQ(m.instrument, "in");
  EXPECT_TRUE(m.hasValue);
  EXPECT_EQ(m.value, 0.5);
  EXPECT_EQ(m.note, 60.5);
  EXPECT_EQ(m.velocity, 0.25);
  EXPECT_EQ(m.hz, 12);
  EXPECT_EQ(m.stimulusKind, "abcd");  // kind texts append
  ASSERT_TRUE(m.hasState);
  // State params are indexed by parameter number: op1.level is 2, as master.level in the map below
  // is 24.
  EXPECT_TRUE(m.state.present[2]);
  EXPECT_EQ(m.state.params[2], 0.25);
  EXPECT_EQ(m.state.variation, 3);
  ASSERT_TRUE(m.hasMap);
  ASSERT_EQ(m.map.count, 1u);
  EXPECT_EQ(m.map.bindings[0].cc, 7);
  EXPECT_EQ(m.map.bindings[0].paramIndex, 24u);
  ASSERT_TRUE(m.hasPads);
  ASSERT_EQ(m.pads.size(), 1u);
  EXPECT_EQ(m.pads.entries[0].key, "kick");
}

TEST(BridgeMessage, FeedsAndDiagnosticKinds) {
  BridgeMessage a;
  ASSERT_TRUE(parse("{\"type\":\"halvo.diag.subscribe\",\"feeds\":[\"lifecycle\",\"transport\",\"hostFacts\"],\"hz\":60}", a));
  EXPECT_EQ(a.diagKind, halvo::kDiagSubscribe);
  // 66 is 64 + 2, the bits of lifecycle and transport; hostFacts adds no bit and does not fail the
  // message.
  EXPECT_EQ(a.feedMask, 66u);
  EXPECT_EQ(a.hz, 60);

  BridgeMessage b;  // repeated feeds accumulate; a non-array is skipped
  ASSERT_TRUE(parse("{\"feeds\":[\"host\"],\"feeds\":\"lifecycle\",\"feeds\":[ ],\"feeds\":[\"clock\",\"Host\"],"
                    "\"type\":\"halvo.diag.unsubscribe\"}",
                    b));
  EXPECT_EQ(b.feedMask, 1u | 1024u);
  EXPECT_EQ(b.diagKind, halvo::kDiagUnsubscribe);

  // Eleven names with disjoint, nonzero bits that add up to 2047 = 2^11 - 1 leave just one bit for
  // each name.
  uint32_t all = 0;
  for (const char* name : {"host", "transport", "midiIn", "midiOut", "meters", "scope", "lifecycle", "counters",
                           "params", "presets", "clock"}) {
    uint32_t bit = halvo::diagnosticFeedBit(name);
    EXPECT_NE(bit, 0u) << name;
    EXPECT_EQ(all & bit, 0u) << name;
    all |= bit;
  }
  EXPECT_EQ(all, 2047u);
}

TEST(BridgeMessage, MapAndSkippedKinds) {
  BridgeMessage a;
  // An object without "bindings" gives no map, but a bare array is taken as the bindings
  // themselves, so an empty one is a map with no entries.
  ASSERT_TRUE(parse("{\"type\":\"halvo.setCcMap\",\"map\":{}}", a));
  EXPECT_FALSE(a.hasMap);
  BridgeMessage b;
  ASSERT_TRUE(parse("{\"type\":\"halvo.setCcMap\",\"map\":[]}", b));
  EXPECT_TRUE(b.hasMap);
  EXPECT_EQ(b.map.count, 0u);
  BridgeMessage c;  // values of the wrong kind for object members are skipped
  ASSERT_TRUE(parse("{\"state\":1,\"map\":\"x\",\"pads\":[1],\"stimulus\":null}", c));
  EXPECT_FALSE(c.hasState);
  EXPECT_FALSE(c.hasMap);
  EXPECT_FALSE(c.hasPads);
}

TEST(BridgeMessage, UnicodeEscapeBecomesQuestionMark) {
  BridgeMessage m;
  ASSERT_TRUE(parse("{\"path\":\"a\\u00e9b\\n\"}", m));
  EXPECT_EQ(m.path, "a?b\n");
}

TEST(BridgeMessage, MalformedMessagesFail) {
  const std::string deep = "{\"x\":" + std::string(40, '[') + std::string(40, ']') + "}";
  // Numbers and strings of the wrong kind fail the message, and so does a wrong kind inside a
  // state or map object, although "state":1 as a whole is skipped.
  const char* bad[] = {
      "",
      "[]",
      "{\"type\":\"x\",}",
      "{\"type\":\"x\"} {}",
      "{\"type\":\"x\"}x",
      "{\"type\":\"halvo.setParam\",\"path\":\"op1.level\",\"value\":\"0.5\"}",
      "{\"value\":true}",
      "{\"note\":null}",
      "{\"hz\":\"60\"}",
      "{\"type\":1}",
      "{\"type\":\"x\",\"feeds\":[1]}",
      "{\"feeds\":[\"a\",]}",
      "{\"stimulus\":{\"kind\":3}}",
      "{\"state\":{\"params\":1}}",
      "{\"map\":{\"bindings\":[{\"cc\":1,\"path\":2}]}}",
      "{\"type\" \"x\"}",
      "{\"type\":\"x\"",
      "{type:\"x\"}",
  };
  for (const char* text : bad) {
    BridgeMessage m;
    EXPECT_FALSE(parse(text, m)) << text;
  }
  BridgeMessage m;
  EXPECT_FALSE(parse(deep, m));
  BridgeMessage ok;
  // 31 arrays inside the object still parse and the 40 above do not, so nesting is bounded
  // somewhere between the two.
  const std::string shallow = "{\"x\":" + std::string(31, '[') + std::string(31, ']') + "}";
  EXPECT_TRUE(parse(shallow, ok));
}

}  // namespace
