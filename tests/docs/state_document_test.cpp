/*
 * Plug-in state is written as one JSON object and read back into a StateChunk, which keeps the
 * values along with flags for what the document held. The writer leaves out optional parts that
 * are absent, and the reader mirrors this with its flags. Parameters are stored as read, and
 * limiting them to their range waits until stateParamToApply. Tables of small documents fix which
 * faults fail the whole parse and which drop one member. Random chunks are finally written, read
 * and written again, and the two texts must match.
 */
#include "plugin/state_document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "plugin/params.h"
#include "tests/docs/doc_test_support.h"

namespace halvo {
namespace {

using doctest::ExactText;
using doctest::Rng;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool parse(const std::string& text, StateChunk& chunk) {
  ExactText exact(text);
  return parseStateJson(exact.data(), exact.size(), chunk);
}

// params must have room for kStateParamCount values. The defaults come from the parameter table,
// so the expected text below has to follow any change to it.
void defaults(double* params) {
  for (size_t i = 0; i < kStateParamCount; ++i) params[i] = HALVO_PARAMS[i].defaultPlain;
}

// The order is that of the parameter table, and tests use its positions: 0 is algo.select, 2
// op1.level, 8 op2.level and 24 master.level, the last of 25. The text closes params but not the
// document, so members can be added behind it.
const char kDefaultParams[] =
    "\"params\":{\"algo.select\":1,\"op1.ratio\":2,\"op1.level\":0.85,\"op1.attack\":0.001,\"op1.decay\":1.6,"
    "\"op1.sustain\":0.55,\"op1.release\":0.5,\"op2.ratio\":2,\"op2.level\":0.42,\"op2.attack\":0.001,"
    "\"op2.decay\":0.35,\"op2.sustain\":0.06,\"op2.release\":0.3,\"op3.ratio\":14,\"op3.level\":0.16,"
    "\"op3.attack\":0.001,\"op3.decay\":0.28,\"op4.ratio\":8,\"op4.level\":0.3,\"op4.attack\":0.001,"
    "\"op4.decay\":0.18,\"fm.feedback\":0.06,\"fm.velSens\":0.75,\"fm.brightness\":1,\"master.level\":0.8}";

TEST(StateWriter, MinimalDocumentIsExact) {
  double params[kStateParamCount];
  defaults(params);
  // A variation of -1, null pointers and zero codes are the values that leave their members out,
  // so params alone remains.
  EXPECT_EQ(writeStateJson(params, -1, nullptr, 0, 0, nullptr, nullptr, nullptr),
            std::string("{") + kDefaultParams + "}");
  // An empty pad set, a bank without id and authored state without bytes
  // leave their members out too.
  SamplerPadOverrides noPads;
  BankStateRefOut noId;
  noId.source = "hosted";
  AuthoredStateOut noBytes;
  noBytes.length = 3;
  EXPECT_EQ(writeStateJson(params, -1, nullptr, 0, 0, &noId, &noPads, &noBytes),
            std::string("{") + kDefaultParams + "}");
}

TEST(StateWriter, EveryMemberInOrder) {
  double params[kStateParamCount];
  defaults(params);
  // The writer does not check parameters against their ranges: NaN becomes null, and 100000 is
  // written for a level whose default is 0.8.
  params[0] = kNaN;
  params[24] = 100000;
  CcMap map;
  map.count = 1;
  // A binding holds an index but is written with the parameter's path, here master.level. Channel,
  // curve and enabled are left at their defaults and do not appear.
  map.bindings[0].paramIndex = 24;
  map.bindings[0].cc = 7;
  SamplerPadOverrides pads;
  SamplerPadOverride kick;
  kick.key = "kick";
  kick.gain = 0.5;
  kick.mask = kPadGain;
  pads.entries.push_back(kick);
  BankStateRefOut bank;
  bank.id = "bank.one";
  bank.bankVersion = "1.2";
  // An empty digest is left out like a missing one. The source is not set here and comes out as
  // embedded.
  bank.sha256 = "";
  bank.locator = "/packs/one";
  bank.instrument = "kit";
  bank.presetId = "p1";
  const uint8_t bytes[] = {'f', 'o', 'o'};
  AuthoredStateOut authored{bytes, sizeof bytes, -3};
  std::string expected = std::string("{") + kDefaultParams + "}";
  // The counts 15 and 18 are the lengths of the texts being replaced, so they must change together
  // with those defaults.
  expected.replace(expected.find("\"algo.select\":1"), 15, "\"algo.select\":null");
  expected.replace(expected.find("\"master.level\":0.8"), 18, "\"master.level\":1e+05");
  // Drops the brace that closes the document, so that the further members land inside it.
  expected.pop_back();
  expected +=
      ",\"variation\":3,\"ccMap\":{\"version\":1,\"bindings\":[{\"cc\":7,\"path\":\"master.level\"}]},"
      "\"samplerAssetFault\":\"moved-in-memory-asset\","
      "\"samplerZoneAbi\":\"halvo-tarrow-sampler/zone-layer/v1\",\"samplerZoneVersion\":1,"
      "\"samplerZoneProgram\":\"looped-pad-release\","
      "\"sampler\":{\"v\":1,\"pads\":{\"kick\":{\"gain\":0.5}}},"
      "\"bank\":{\"version\":1,\"id\":\"bank.one\",\"bankVersion\":\"1.2\",\"locator\":\"/packs/one\","
      "\"source\":\"embedded\",\"instrument\":\"kit\",\"presetId\":\"p1\"},"
      "\"authoredState\":{\"v\":-3,\"bytes\":\"Zm9v\"}}";
  EXPECT_EQ(writeStateJson(params, 3, &map, kSamplerAssetMoved, 2, &bank, &pads, &authored), expected);

  // Unknown fault codes are written "none"; programs above 7 take program 0's name.
  std::string odd = writeStateJson(params, -1, nullptr, 0x1234, 9, nullptr, nullptr, nullptr);
  EXPECT_NE(odd.find("\"samplerAssetFault\":\"none\""), std::string::npos);
  EXPECT_NE(odd.find("\"samplerZoneProgram\":\"legacy-single-zone\""), std::string::npos);
}

struct ReadCase {
  const char* name;
  std::string text;
  bool ok;
  // Null for rows that expect failure or need nothing beyond the parse result.
  std::function<void(const StateChunk&)> check;
};

std::string doc(const std::string& members) { return "{" + members + "}"; }

TEST(StateReader, DocumentTable) {
  // A wrong type is not handled alike everywhere. It fails the document for params, variation,
  // samplerZoneProgram, samplerAssetFault and the v members, but a null ccMap, an array as sampler
  // or a non-string bank member is skipped. Repeats differ too: the last parameter value or v
  // wins, pads from two objects add up, and id and bytes join their pieces. The joined bytes are
  // decoded as one text, since "Zm" and "9v" are not valid Base64 on their own.
  const ReadCase cases[] = {
      {"params number fails", doc("\"params\":1"), false, nullptr},
      {"params null fails", doc("\"params\":null"), false, nullptr},
      {"param string is absent", doc("\"params\":{\"op1.level\":\"0.5\"}"), true,
       [](const StateChunk& c) { EXPECT_FALSE(c.present[2]); }},
      {"param null is absent", doc("\"params\":{\"op1.level\":null}"), true,
       [](const StateChunk& c) { EXPECT_FALSE(c.present[2]); }},
      {"param true and false", doc("\"params\":{\"op1.level\":true,\"op2.level\":false}"), true,
       [](const StateChunk& c) {
         // Positions 2 and 8 are op1.level and op2.level; true and false read as 1 and 0.
         EXPECT_TRUE(c.present[2] && c.present[8]);
         EXPECT_EQ(c.params[2], 1.0);
         EXPECT_EQ(c.params[8], 0.0);
       }},
      {"param tru fails", doc("\"params\":{\"op1.level\":tru}"), false, nullptr},
      {"param falsey fails", doc("\"params\":{\"op1.level\":falsey}"), false, nullptr},
      {"unknown key read and ignored", doc("\"params\":{\"op9.level\":0.5,\"op1.level\":0.25}"), true,
       [](const StateChunk& c) {
         EXPECT_EQ(c.params[2], 0.25);
         int present = 0;
         // Each bool adds 0 or 1, so the sum shows that the unknown name did not mark some other
         // slot as present.
         for (bool p : c.present) present += p;
         EXPECT_EQ(present, 1);
       }},
      {"param given twice: last wins", doc("\"params\":{\"op1.level\":0.1,\"op1.level\":0.2}"), true,
       [](const StateChunk& c) { EXPECT_EQ(c.params[2], 0.2); }},
      // The params object lies at depth 1, so its values are skipped at depth 2.
      {"param skipped at the limit", doc("\"params\":{\"x\":" + std::string(31, '[') + std::string(31, ']') + "}"),
       true, nullptr},
      {"param skipped too deep", doc("\"params\":{\"x\":" + std::string(32, '[') + std::string(32, ']') + "}"),
       false, nullptr},
      {"variation 7.9", doc("\"variation\":7.9"), true, [](const StateChunk& c) { EXPECT_EQ(c.variation, 7); }},
      {"variation -7.9", doc("\"variation\":-7.9"), true, [](const StateChunk& c) { EXPECT_EQ(c.variation, -7); }},
      {"variation huge", doc("\"variation\":1e300"), true,
       [](const StateChunk& c) { EXPECT_EQ(c.variation, INT32_MAX); }},
      {"variation nan is absent", doc("\"variation\":nan"), true,
       [](const StateChunk& c) { EXPECT_EQ(c.variation, -1); }},
      {"variation string fails", doc("\"variation\":\"7\""), false, nullptr},
      {"zone program unknown", doc("\"samplerZoneProgram\":\"nope\""), true,
       [](const StateChunk& c) { EXPECT_FALSE(c.hasZoneProgram); }},
      {"zone program known", doc("\"samplerZoneProgram\":\"voice-limit-steal\""), true,
       [](const StateChunk& c) {
         EXPECT_TRUE(c.hasZoneProgram);
         EXPECT_EQ(c.zoneProgram, 7u);
       }},
      {"zone program number fails", doc("\"samplerZoneProgram\":3"), false, nullptr},
      {"asset fault known then unknown",
       doc("\"samplerAssetFault\":\"corrupt-in-memory-asset\",\"samplerAssetFault\":\"x\""), true,
       [](const StateChunk& c) {
         // The later unknown name also takes back the known one before it, so the last member
         // decides.
         EXPECT_FALSE(c.hasAssetFault);
         EXPECT_EQ(c.samplerAssetFault, 0u);
       }},
      {"asset fault known", doc("\"samplerAssetFault\":\"unsupported-stereo-source\""), true,
       [](const StateChunk& c) { EXPECT_EQ(c.samplerAssetFault, kSamplerAssetStereoSource); }},
      {"asset fault null fails", doc("\"samplerAssetFault\":null"), false, nullptr},
      {"ccMap null skipped", doc("\"ccMap\":null"), true, [](const StateChunk& c) { EXPECT_FALSE(c.hasCcMap); }},
      {"ccMap without bindings", doc("\"ccMap\":{\"version\":1}"), true,
       [](const StateChunk& c) { EXPECT_FALSE(c.hasCcMap); }},
      {"ccMap bare array", doc("\"ccMap\":[{\"cc\":3,\"path\":\"op1.level\"}]"), true,
       [](const StateChunk& c) {
         EXPECT_TRUE(c.hasCcMap);
         EXPECT_EQ(c.ccMap.count, 1u);
       }},
      {"ccMap repeated: a later one without bindings empties the map",
       doc("\"ccMap\":[{\"cc\":3,\"path\":\"op1.level\"}],\"ccMap\":{\"version\":1},\"ccMap\":null"), true,
       [](const StateChunk& c) {
         // The flag stays set by the first ccMap although the bindings are gone, so a caller sees
         // an empty map and not a missing one. Without an earlier map, the same later members
         // leave the flag false.
         EXPECT_TRUE(c.hasCcMap);
         EXPECT_EQ(c.ccMap.count, 0u);
       }},
      {"ccMap malformed fails", doc("\"ccMap\":[{\"cc\":3,\"path\":7}]"), false, nullptr},
      {"sampler v 2 ignores pads", doc("\"sampler\":{\"v\":2,\"pads\":{\"k\":{\"gain\":1}}}"), true,
       [](const StateChunk& c) {
         // v may stand before or after pads, and its last value counts, so the pads cannot be
         // accepted until the whole sampler object has been read.
         EXPECT_FALSE(c.hasPads);
         EXPECT_TRUE(c.pads.empty());
       }},
      {"sampler v 1 applies pads", doc("\"sampler\":{\"pads\":{\"k\":{\"gain\":1}},\"v\":1}"), true,
       [](const StateChunk& c) {
         EXPECT_TRUE(c.hasPads);
         EXPECT_EQ(c.pads.size(), 1u);
       }},
      {"sampler two pads members add up",
       doc("\"sampler\":{\"v\":1,\"pads\":{\"a\":{\"gain\":1}},\"pads\":{\"b\":{\"gain\":1}}}"), true,
       [](const StateChunk& c) { EXPECT_EQ(c.pads.size(), 2u); }},
      {"sampler last v decides", doc("\"sampler\":{\"v\":1,\"pads\":{\"a\":{\"gain\":1}},\"v\":3}"), true,
       [](const StateChunk& c) { EXPECT_FALSE(c.hasPads); }},
      {"sampler v string fails", doc("\"sampler\":{\"v\":\"1\"}"), false, nullptr},
      {"sampler pads malformed fails", doc("\"sampler\":{\"v\":1,\"pads\":{\"a\":{\"gain\":}}}"), false, nullptr},
      {"sampler not an object skipped", doc("\"sampler\":[1]"), true, nullptr},
      {"authored valid", doc("\"authoredState\":{\"v\":4.7,\"bytes\":\"Zm9v\"}"), true,
       [](const StateChunk& c) {
         EXPECT_TRUE(c.hasAuthoredState);
         // The fraction is cut off, so 4.7 becomes version 4.
         EXPECT_EQ(c.authoredVersion, 4u);
         EXPECT_EQ(std::string(c.authoredBytes.begin(), c.authoredBytes.end()), "foo");
       }},
      {"authored bytes repeated append", doc("\"authoredState\":{\"bytes\":\"Zm\",\"bytes\":\"9v\"}"), true,
       [](const StateChunk& c) { EXPECT_EQ(c.authoredBytes.size(), 3u); }},
      {"authored invalid base64 ignored", doc("\"authoredState\":{\"v\":1,\"bytes\":\"Zm9\"}"), true,
       [](const StateChunk& c) { EXPECT_FALSE(c.hasAuthoredState); }},
      {"authored v string fails", doc("\"authoredState\":{\"v\":\"1\"}"), false, nullptr},
      {"bank id 127 kept", doc("\"bank\":{\"id\":\"" + std::string(127, 'i') + "\"}"), true,
       [](const StateChunk& c) {
         // 127 characters is the longest id kept; the next case has one more.
         EXPECT_TRUE(c.bank.present);
         EXPECT_EQ(std::strlen(c.bank.id), 127u);
       }},
      {"bank id 128 emptied", doc("\"bank\":{\"id\":\"" + std::string(128, 'i') + "\",\"source\":\"hosted\"}"),
       true,
       [](const StateChunk& c) {
         // A long id is emptied, not shortened, because a shortened one could name another bank.
         // Without an id the bank is not taken at all, so even the valid source stays empty.
         EXPECT_FALSE(c.bank.present);
         EXPECT_STREQ(c.bank.id, "");
         EXPECT_STREQ(c.bank.source, "");
       }},
      {"bank empty id stores nothing", doc("\"bank\":{\"id\":\"\",\"locator\":\"/x\"}"), true,
       [](const StateChunk& c) {
         EXPECT_FALSE(c.bank.present);
         EXPECT_FALSE(c.bank.hasLocator);
       }},
      {"bank unknown source", doc("\"bank\":{\"id\":\"b\",\"source\":\"cloud\"}"), true,
       [](const StateChunk& c) {
         // An unknown source clears that field alone, and the bank still counts as present.
         EXPECT_TRUE(c.bank.present);
         EXPECT_STREQ(c.bank.source, "");
       }},
      {"bank two ids join", doc("\"bank\":{\"id\":\"ab\",\"version\":9,\"id\":\"cd\"}"), true,
       [](const StateChunk& c) { EXPECT_STREQ(c.bank.id, "abcd"); }},
      {"bank long fields",
       doc("\"bank\":{\"id\":\"b\",\"sha256\":\"" + std::string(65, 'a') + "\",\"locator\":\"" +
           std::string(1024, 'l') + "\",\"presetId\":\"" + std::string(64, 'p') + "\",\"bankVersion\":\"" +
           std::string(31, 'v') + "\"}"),
       true,
       [](const StateChunk& c) {
         // The digest, locator and preset are each over their limit and are emptied one by one,
         // while the id and the 31-character version remain. The has flags follow the stored text,
         // not the mere mention of a member.
         EXPECT_STREQ(c.bank.sha256, "");
         EXPECT_STREQ(c.bank.locator, "");
         EXPECT_FALSE(c.bank.hasLocator);
         EXPECT_FALSE(c.bank.hasPresetId);
         EXPECT_EQ(std::strlen(c.bank.bankVersion), 31u);
       }},
      {"bank non-string member skipped", doc("\"bank\":{\"id\":\"b\",\"locator\":[\"/x\"]}"), true,
       [](const StateChunk& c) { EXPECT_FALSE(c.bank.hasLocator); }},
      {"bank malformed fails", doc("\"bank\":{\"id\":\"b\",}"), false, nullptr},
      {"unknown members skipped", doc("\"samplerZoneAbi\":{\"a\":[1,2,{\"b\":null}]},\"x\":-0x1p3"), true, nullptr},
      {"empty object", "{}", true, [](const StateChunk& c) { EXPECT_EQ(c.variation, -1); }},
      {"trailing whitespace", "{} \r\n\t", true, nullptr},
      {"trailing text", "{} x", false, nullptr},
      {"comma before brace", "{\"variation\":1,}", false, nullptr},
      {"empty text", "", false, nullptr},
      {"top-level array", "[]", false, nullptr},
      {"unclosed", "{\"variation\":1", false, nullptr},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh chunk for each row keeps one case's values out of the next, and lets rows expect the
    // default variation of -1.
    StateChunk chunk;
    EXPECT_EQ(parse(c.text, chunk), c.ok);
    if (c.ok && c.check) c.check(chunk);
  }
}

TEST(StateReader, AuthoredStateLimit) {
  // 1,048,577 decoded bytes: one more than the limit; ignored, not a failure.
  std::string tooBig = "{\"authoredState\":{\"bytes\":\"" + std::string(1398100, 'A') + "AAA=\"}}";
  StateChunk chunk;
  ASSERT_TRUE(parse(tooBig, chunk));
  EXPECT_FALSE(chunk.hasAuthoredState);
  // 1,398,100 digits are 349,525 groups of four, or 1,048,575 bytes. "AA==" adds one byte and
  // reaches the limit exactly, while "AAA=" above adds two and passes it.
  std::string atLimit = "{\"authoredState\":{\"bytes\":\"" + std::string(1398100, 'A') + "AA==\"}}";
  StateChunk kept;
  ASSERT_TRUE(parse(atLimit, kept));
  EXPECT_TRUE(kept.hasAuthoredState);
  EXPECT_EQ(kept.authoredBytes.size(), kAuthoredStateMaxBytes);
}

TEST(StateReader, RestorableValuesAreFiniteAndClamped) {
  StateChunk chunk;
  ASSERT_TRUE(parse("{\"params\":{\"op1.level\":nan,\"op1.decay\":-inf,\"op1.attack\":7,\"op1.sustain\":0.5,"
                    "\"algo.select\":-1e300}}",
                    chunk));
  EXPECT_TRUE(chunk.present[2]);  // the document gave it, but it is no value to apply
  double v = -1;
  // NaN and -inf are refused instead of clamped, since NaN has no nearest range end and an
  // infinity is no usable setting.
  EXPECT_FALSE(stateParamToApply(chunk, 2, &v));
  EXPECT_FALSE(stateParamToApply(chunk, 4, &v));
  ASSERT_TRUE(stateParamToApply(chunk, 3, &v));
  EXPECT_EQ(v, 3.0);  // op1.attack max
  ASSERT_TRUE(stateParamToApply(chunk, 5, &v));
  EXPECT_EQ(v, 0.5);
  // -1e300 is finite, so it is clamped to the minimum of algo.select, which is 0.
  ASSERT_TRUE(stateParamToApply(chunk, 0, &v));
  EXPECT_EQ(v, 0.0);
  EXPECT_FALSE(stateParamToApply(chunk, 6, &v));  // not given
  // 25 is one past the last parameter, and the call refuses it without reading the arrays there.
  EXPECT_FALSE(stateParamToApply(chunk, 25, &v));
}

TEST(StateDocument, NameTablesAndDigests) {
  EXPECT_TRUE(samplerZoneProgramNameKnown("one-shot-drum"));
  EXPECT_FALSE(samplerZoneProgramNameKnown("One-shot-drum"));
  EXPECT_FALSE(samplerZoneProgramNameKnown(nullptr));
  EXPECT_EQ(samplerZoneProgramFromName("stereo-multi-mic"), 5u);
  // An unknown name gives 0, which is also a real program number, so a caller has to ask
  // samplerZoneProgramNameKnown to tell the two apart.
  EXPECT_EQ(samplerZoneProgramFromName("nope"), 0u);
  EXPECT_TRUE(bankSourceNameKnown("module-relative"));
  // The comparison is exact, so one trailing space makes the name unknown.
  EXPECT_FALSE(bankSourceNameKnown("hosted "));
  EXPECT_FALSE(bankSourceNameKnown(nullptr));

  StateChunk chunk;
  // 77 is a start value that shows whether the calls write to index; neither result here, 0
  // without a bank or 2 with one, changes it.
  unsigned index = 77;
  EXPECT_EQ(resolveBankStateRef(chunk, index), 0);
  ASSERT_TRUE(parse("{\"bank\":{\"id\":\"b\"}}", chunk));
  EXPECT_EQ(resolveBankStateRef(chunk, index), 2);
  EXPECT_EQ(index, 77u);

  // Upper and lower case digits are mixed on purpose, as both are accepted.
  const std::string hex64 = "0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789";
  ASSERT_EQ(hex64.size(), 64u);
  EXPECT_TRUE(isSha256Hex(hex64.c_str()));
  EXPECT_FALSE(isSha256Hex(hex64.substr(1).c_str()));
  EXPECT_FALSE(isSha256Hex((hex64 + "0").c_str()));
  // Three characters are swapped, so the length is still 64 and the refusal must come from the
  // dots and the slash.
  EXPECT_FALSE(isSha256Hex(("../" + hex64.substr(3)).c_str()));
  EXPECT_FALSE(isSha256Hex(""));
  EXPECT_FALSE(isSha256Hex(nullptr));
}

// Builds the writer's arguments from a decoded chunk, the way a caller that
// saves what it restored would.
std::string rewrite(const StateChunk& c) {
  // These structs point into the chunk and copy nothing, so the chunk must stay alive until the
  // text is written.
  BankStateRefOut bank{c.bank.id, c.bank.bankVersion, c.bank.sha256, c.bank.source,
                       c.bank.presetId, c.bank.instrument, c.bank.locator};
  // The chunk holds the version unsigned while the writer takes it signed; the cast brings a
  // negative version back.
  AuthoredStateOut authored{c.authoredBytes.data(), c.authoredBytes.size(),
                            static_cast<int32_t>(c.authoredVersion)};
  // Parts the chunk does not have are passed as null or 0, which makes the writer leave them out
  // just as it did the first time.
  return writeStateJson(c.params, c.variation, c.hasCcMap ? &c.ccMap : nullptr,
                        c.hasAssetFault ? c.samplerAssetFault : 0, c.hasZoneProgram ? c.zoneProgram : 0,
                        c.bank.present ? &bank : nullptr, c.hasPads ? &c.pads : nullptr,
                        c.hasAuthoredState ? &authored : nullptr);
}

TEST(StateRoundTrip, SeededRandomChunks) {
  for (uint64_t seed = 1; seed <= 200; ++seed) {
    Rng rng(seed);
    double params[kStateParamCount];
    // Half the values are arbitrary finite doubles, often far outside a parameter's range, because
    // the chunk must keep them bit for bit. NaN and infinities are avoided, as they would be
    // written as null and read back as absent.
    for (double& p : params) p = rng.coin() ? rng.anyFinite() : rng.uniform(-2, 20);
    // Shifting by 10 makes some variations negative. Those are not written, so they read back as
    // -1.
    int variation = static_cast<int>(rng.below(40)) - 10;
    CcMap map;
    map.count = rng.below(5);
    for (uint32_t i = 0; i < map.count; ++i) {
      map.bindings[i].paramIndex = rng.below(25);
      map.bindings[i].cc = static_cast<uint8_t>(rng.below(128));
      map.bindings[i].channel = static_cast<uint8_t>(rng.below(17));
      map.bindings[i].curve = static_cast<uint8_t>(rng.below(4));
      map.bindings[i].enabled = rng.coin();
    }
    SamplerPadOverrides pads;
    for (uint32_t i = 0, n = rng.below(4); i < n; ++i) {
      SamplerPadOverride p;
      p.key = "pad" + std::to_string(i) + "|" + rng.text(12);
      p.gain = rng.uniform(0, 4);
      p.transpose = std::floor(rng.uniform(-24, 24));
      // The cast gives both branches of the conditional one unsigned type.
      p.mask = kPadGain | (rng.coin() ? uint32_t(kPadTranspose) : 0u);
      // A field without its mask bit is not written and reads back as its default, so a leftover
      // transpose would make the sets differ.
      if (!(p.mask & kPadTranspose)) p.transpose = 0;
      pads.entries.push_back(p);
    }
    // The leading b keeps the id from being empty, since an empty id would make the reader drop
    // the bank. The other strings may be empty and are then left out.
    std::string id = "b" + rng.text(40), version = rng.text(20), sha = rng.text(64), preset = rng.text(30),
                instrument = rng.text(30), locator = rng.text(200);
    // The source is taken from the table of known names, because another one would read back
    // empty.
    const char* source = kBankSourceNames[rng.below(kBankSourceCount)];
    BankStateRefOut bank{id.c_str(), version.c_str(), sha.c_str(), source, preset.c_str(), instrument.c_str(),
                         locator.c_str()};
    std::vector<uint8_t> bytes(rng.below(50));
    for (auto& b : bytes) b = static_cast<uint8_t>(rng.next());
    AuthoredStateOut authored{bytes.data(), bytes.size(), static_cast<int32_t>(rng.next())};
    // Kept in variables because the checks below need to know what was written. The fault and the
    // program are drawn inside the call and are covered by the final text comparison.
    const bool withMap = rng.coin(), withBank = rng.coin();

    std::string text = writeStateJson(params, variation, withMap ? &map : nullptr, rng.coin() ? 0 : kSamplerAssetChanged,
                                      rng.below(8), withBank ? &bank : nullptr, &pads, &authored);
    StateChunk chunk;
    ASSERT_TRUE(parse(text, chunk)) << text;
    for (size_t i = 0; i < kStateParamCount; ++i) {
      ASSERT_TRUE(chunk.present[i]);
      // Bytes are compared so that a lost sign on zero would show.
      EXPECT_EQ(std::memcmp(&chunk.params[i], &params[i], sizeof(double)), 0);
    }
    EXPECT_EQ(chunk.variation, variation < 0 ? -1 : variation);
    EXPECT_EQ(chunk.hasCcMap, withMap);
    if (withMap) {
      EXPECT_EQ(chunk.ccMap, map);
    }
    // An empty pad set is not written, so its flag reads back false although a set was passed.
    EXPECT_EQ(chunk.hasPads, !pads.empty());
    EXPECT_EQ(chunk.pads, pads);
    EXPECT_EQ(chunk.bank.present, withBank);
    if (withBank) {
      EXPECT_EQ(chunk.bank.id, id);
      EXPECT_EQ(chunk.bank.sha256, sha);
      EXPECT_EQ(chunk.bank.locator, locator);
      EXPECT_STREQ(chunk.bank.source, source);
      EXPECT_EQ(chunk.bank.hasPresetId, !preset.empty());
    }
    EXPECT_EQ(chunk.hasAuthoredState, !bytes.empty());
    EXPECT_EQ(chunk.authoredBytes, bytes);
    // Writing the decoded chunk again must give the same text. This also covers what is not
    // checked singly above, such as the authored version, the instrument and the zone program.
    EXPECT_EQ(rewrite(chunk), text) << "seed " << seed;
  }
}

}  // namespace
}  // namespace halvo
