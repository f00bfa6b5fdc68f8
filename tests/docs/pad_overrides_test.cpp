/*
 * Sampler pad overrides are sets of entries, where a key names the entry and a mask tells which
 * fields it sets. The tests write such sets to JSON, read JSON into them, and check with seeded
 * random sets that the two directions agree. The reader separates bad values from bad syntax: an
 * unusable field or entry is left out and reading goes on, while malformed text fails the whole
 * call. A failed parse leaves the caller's set alone, but a well-formed object with more than 256
 * members succeeds and empties it.
 */
#include "plugin/pad_overrides.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "tests/docs/doc_test_support.h"

namespace halvo {
namespace {

using doctest::ExactText;
using doctest::Rng;

bool parse(const std::string& text, SamplerPadOverrides& pads) {
  ExactText exact(text);
  return parseSamplerPadOverridesJson(exact.data(), exact.size(), pads);
}

std::string write(const SamplerPadOverrides& pads) {
  std::string out;
  writeSamplerPadOverridesJson(out, pads);
  return out;
}

// The mask keeps its default, with which the writer leaves the entry out, as the snare entry below
// shows. A test that wants output has to set mask bits next to the values.
SamplerPadOverride pad(std::string key) {
  SamplerPadOverride p;
  p.key = std::move(key);
  return p;
}

// Fields come out in mask-bit order, not in the order they are assigned here: velocitySensitivity
// is set first and written last. Entries without a key or without mask bits are left out, and a
// NaN field becomes null.
TEST(PadOverrideWriter, ExactTextInBitOrder) {
  SamplerPadOverrides pads;
  SamplerPadOverride kick = pad("kick \"A\"");
  kick.velocitySensitivity = 0.5;
  kick.gain = 0.5;
  kick.pan = -0.25;
  kick.muted = 1;
  kick.filterHz = 100000;
  kick.mask = kPadVelocitySensitivity | kPadGain | kPadPan | kPadMuted | kPadFilterHz;
  SamplerPadOverride unnamed = pad("");
  unnamed.mask = kPadGain;
  SamplerPadOverride nothing = pad("snare");
  SamplerPadOverride hat = pad("hat");
  hat.transpose = -12;
  hat.release = std::numeric_limits<double>::quiet_NaN();
  hat.mask = kPadTranspose | kPadRelease;
  pads.entries = {unnamed, kick, nothing, hat};
  EXPECT_EQ(write(pads),
            "{\"kick \\\"A\\\"\":{\"gain\":0.5,\"pan\":-0.25,\"filterHz\":1e+05,\"muted\":1,"
            "\"velocitySensitivity\":0.5},\"hat\":{\"transpose\":-12,\"release\":null}}");
  EXPECT_EQ(write(SamplerPadOverrides{}), "{}");
}

struct ReadCase {
  const char* name;
  std::string text;
  bool ok;
  std::function<void(const SamplerPadOverrides&)> check;
};

TEST(PadOverrideReader, DocumentTable) {
  // The returned checks capture their argument by copy, because they run after the helper has
  // returned.
  auto size = [](size_t n) { return [=](const SamplerPadOverrides& p) { EXPECT_EQ(p.size(), n); }; };
  auto only = [](uint32_t mask) {
    return [=](const SamplerPadOverrides& p) {
      // A failed ASSERT returns from this lambda alone, which is enough to keep entries[0] from
      // being read on an empty set.
      ASSERT_EQ(p.size(), 1u);
      EXPECT_EQ(p.entries[0].mask, mask);
    };
  };
  // Out-of-range values are dropped, not clamped, and range ends are included. An entry that ends
  // up with no field is dropped as well, so {"gain":5} leaves an empty set. The row with 1x fails
  // because the number ends after 1, and x is neither a comma nor a closing brace.
  const ReadCase cases[] = {
      {"two entries", "{\"kick\":{\"gain\":0.5,\"pan\":-0.25},\"snare\":{\"muted\":1}}", true,
       [](const SamplerPadOverrides& p) {
         ASSERT_EQ(p.size(), 2u);
         EXPECT_EQ(p.entries[0].key, "kick");
         EXPECT_EQ(p.entries[0].mask, kPadGain | kPadPan);
         EXPECT_EQ(p.entries[0].gain, 0.5);
         EXPECT_EQ(p.entries[1].mask, kPadMuted);
         EXPECT_EQ(p.entries[1].muted, 1.0);
       }},
      {"empty object", " {} ", true, size(0)},
      {"only field out of range drops the entry", "{\"k\":{\"gain\":5}}", true, size(0)},
      {"transpose 1.5 ignored", "{\"k\":{\"transpose\":1.5,\"pan\":0}}", true, only(kPadPan)},
      {"reverse 0.5 ignored", "{\"k\":{\"reverse\":0.5,\"pan\":0}}", true, only(kPadPan)},
      {"chokeGroup 9 ignored", "{\"k\":{\"chokeGroup\":9,\"pan\":0}}", true, only(kPadPan)},
      {"range ends included",
       "{\"k\":{\"transpose\":-24,\"fineTune\":100,\"release\":0.001,\"filterHz\":20,\"resonance\":18,"
       "\"roundRobinGroup\":8}}",
       true,
       only(kPadTranspose | kPadFineTune | kPadRelease | kPadFilterHz | kPadResonance | kPadRoundRobinGroup)},
      {"just outside the ends", "{\"k\":{\"release\":0.0009,\"filterHz\":20000.000001,\"pan\":-1.0000001}}", true,
       size(0)},
      {"non-finite fields ignored", "{\"k\":{\"gain\":nan,\"pan\":-inf,\"attack\":infinity,\"start\":0}}", true,
       only(kPadStart)},
      {"field as string skipped", "{\"k\":{\"gain\":\"0.5\",\"pan\":[1],\"start\":{}}}", true, size(0)},
      {"entry as string skipped", "{\"k\":\"gain\",\"h\":[{}],\"s\":{\"gain\":2}}", true,
       [](const SamplerPadOverrides& p) {
         ASSERT_EQ(p.size(), 1u);
         EXPECT_EQ(p.entries[0].key, "s");
       }},
      {"unknown field names ignored", "{\"k\":{\"Gain\":1,\"volume\":1}}", true, size(0)},
      {"empty key dropped", "{\"\":{\"gain\":1}}", true, size(0)},
      {"same key twice replaces whole", "{\"k\":{\"gain\":2,\"pan\":0.5},\"x\":{\"gain\":1},\"k\":{\"attack\":1}}",
       true,
       [](const SamplerPadOverrides& p) {
         ASSERT_EQ(p.size(), 2u);
         // The second k takes over the slot of the first, so it stays ahead of x, and nothing of
         // the first one's gain or pan survives.
         EXPECT_EQ(p.entries[0].key, "k");
         EXPECT_EQ(p.entries[0].mask, kPadAttack);
         EXPECT_EQ(p.entries[0].gain, 1.0);  // back at its default
         EXPECT_EQ(p.entries[0].pan, 0.0);
       }},
      {"key 160 bytes kept", "{\"" + std::string(160, 'k') + "\":{\"gain\":1}}", true, size(1)},
      {"key 161 bytes dropped", "{\"" + std::string(161, 'k') + "\":{\"gain\":1}}", true, size(0)},
      {"escaped key", "{\"a\\u0041\\\"\":{\"gain\":1}}", true,
       [](const SamplerPadOverrides& p) { EXPECT_EQ(p.entries.at(0).key, "a?\""); }},
      {"key not a string", "{1:{\"gain\":1}}", false, nullptr},
      {"malformed entry", "{\"k\":{\"gain\":1,}}", false, nullptr},
      {"malformed field value", "{\"k\":{\"gain\":1x}}", false, nullptr},
      {"field nested too deep", "{\"k\":{\"gain\":" + std::string(32, '[') + std::string(32, ']') + "}}", false,
       nullptr},
      {"trailing text", "{} {}", false, nullptr},
      {"not an object", "[]", false, nullptr},
      {"empty text", "", false, nullptr},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    SamplerPadOverrides pads;
    EXPECT_EQ(parse(c.text, pads), c.ok);
    // Failure rows have a null check; calling an empty std::function would throw.
    if (c.ok && c.check) c.check(pads);
  }
}

// Builds an object with n distinct keys: members(2) gives {"p0":{"gain":1},"p1":{"gain":1}}.
// Distinct keys matter because a repeated key would replace an entry and lower the count.
std::string members(int n) {
  std::string text = "{";
  for (int i = 0; i < n; ++i) text += (i ? ",\"p" : "\"p") + std::to_string(i) + "\":{\"gain\":1}";
  return text + "}";
}

TEST(PadOverrideReader, MemberLimit) {
  SamplerPadOverrides pads;
  ASSERT_TRUE(parse(members(256), pads));
  EXPECT_EQ(pads.size(), 256u);

  // More than 256 members empty the set, including what it held before.
  SamplerPadOverrides held;
  held.entries.push_back(pad("old"));
  held.entries[0].mask = kPadGain;
  std::string text = members(257);
  // The reader points into text, so text must outlive it.
  Reader r(text.data(), text.size());
  ASSERT_TRUE(parsePadOverrideMap(r, held));
  EXPECT_TRUE(held.empty());

  // Members that are not entries still count.
  std::string mixed = "{\"a\":{\"gain\":1}";
  // One entry plus 256 plain numbers make 257 members, one over the limit, though a single entry
  // could have been kept. pads still holds 256 entries from the first parse, so finding it empty
  // shows they were removed.
  for (int i = 0; i < 256; ++i) mixed += ",\"n" + std::to_string(i) + "\":0";
  mixed += "}";
  ASSERT_TRUE(parse(mixed, pads));
  EXPECT_TRUE(pads.empty());
}

TEST(PadOverrideReader, FailureLeavesTheCallersSet) {
  SamplerPadOverrides pads;
  ASSERT_TRUE(parse("{\"kick\":{\"gain\":0.5}}", pads));
  const SamplerPadOverrides before = pads;
  EXPECT_FALSE(parse("{\"snare\":{\"gain\":0.5}", pads));
  // Here the entry has been read completely before the fault appears, so the result must not reach
  // the caller until the end of the text has been checked.
  EXPECT_FALSE(parse("{\"snare\":{\"gain\":0.5}} trailing", pads));
  EXPECT_EQ(pads, before);
}

// Makes sets that writing and reading leave unchanged: keys are distinct and not empty, values lie
// in range, and fields without a mask bit keep their defaults.
SamplerPadOverrides randomPads(Rng& rng) {
  SamplerPadOverrides pads;
  size_t n = rng.below(40);
  for (size_t i = 0; i < n; ++i) {
    SamplerPadOverride p;
    // The bar ends the index, so that k1 followed by a random 0 cannot equal k10.
    p.key = "k" + std::to_string(i) + "|" + rng.text(20);
    // One index serves the info table, field() and the mask bit, so the three must keep the same
    // order.
    for (size_t bit = 0; bit < kPadOverrideFieldCount; ++bit) {
      if (!rng.coin()) continue;
      const SamplerPadFieldInfo& info = kSamplerPadFields[bit];
      double v = rng.uniform(info.min, info.max);
      // Rounding down stays in range as long as the minimum is whole, as -24 is for transpose.
      if (info.wholeNumber) v = std::floor(v);
      if (info.zeroOrOne) v = rng.coin() ? 1.0 : 0.0;
      *p.field(bit) = v;
      p.mask |= 1u << bit;
    }
    // With an empty mask the writer would leave the entry out and the sets would differ. No field
    // was changed in this case, so gain is written with its default of 1.
    if (p.mask == 0) p.mask = kPadGain;
    pads.entries.push_back(p);
  }
  return pads;
}

TEST(PadOverrideRoundTrip, SeededRandomSets) {
  for (uint64_t seed = 1; seed <= 200; ++seed) {
    Rng rng(seed);
    SamplerPadOverrides original = randomPads(rng);
    std::string text = write(original);
    SamplerPadOverrides back;
    ASSERT_TRUE(parse(text, back)) << text;
    EXPECT_EQ(back, original) << "seed " << seed;
    EXPECT_EQ(write(back), text) << "seed " << seed;
  }
}

}  // namespace
}  // namespace halvo
