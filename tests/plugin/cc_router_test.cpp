/*
 * Checks how MIDI control changes become normalized parameter values, and how they are reported
 * and how maps are swapped. Calls go through ccResolve, which walks the bindings of a CcMap in
 * order and writes one result per binding that acts; ccApplyNormalized does the range and curve
 * arithmetic. Takeover, toggle and relative modes depend on earlier calls through a CcRouterState,
 * so the calls inside those tests form a sequence and can't be reordered. The last tests cover the
 * activity feed, which keeps pending messages until a timed drain, and the map store, which keeps
 * replaced maps alive for a reader.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "plugin/cc_map_store.h"
#include "plugin/cc_router.h"
#include "tests/plugin/cc_test_support.h"

namespace halvo {
namespace {

using test::ccBinding;
using test::ccMapOf;

constexpr uint32_t kLevel = 2;  // op1.level: continuous 0..1
constexpr uint32_t kDecay = 4;  // op1.decay: continuous 0.005..8
constexpr uint32_t kRatio = 1;  // op1.ratio: list of 20

// Reports 0.5 for whatever parameter is asked. On the controller scale that is 63.5, halfway
// between two steps, which makes the tie rule visible in the tests below.
double readHalf(void*, unsigned) { return 0.5; }
// Reads through the pointer at call time, so a test can change its local double between two calls.
// The context must not be null here.
double readContext(void* context, unsigned) { return *static_cast<double*>(context); }

// One control change on cc 7, channel 1; -1 when it gives no result.
double resolveOne(const CcMap& map, int value, CcRouterState* state, CcReadFunction read = nullptr,
                  void* context = nullptr) {
  // There is room for four although one is expected: with a capacity of 1, a surplus result would
  // be cut off and the check below could not see it.
  CcResolution out[4];
  const unsigned n = ccResolve(map, 7, 1, value, state, read, context, out, 4);
  EXPECT_LE(n, 1u);
  // -1 lies outside 0..1, so callers can't mistake it for a resolved value.
  if (n == 0) return -1.0;
  EXPECT_GE(out[0].normalized, 0.0);
  EXPECT_LE(out[0].normalized, 1.0);
  return out[0].normalized;
}

// Expected values are positions in the parameter's own range, not in the binding's. On decay a
// binding range of 1..3 at controller 127 gives plain 3, which is (3 - 0.005) / 7.995 of the range
// 0.005..8.
TEST(CcApplyNormalized, CurvesRangesAndParameterKinds) {
  // These are copies of real rows with one field changed. The cases hold references to them, so
  // they have to stay in scope until the loop has finished.
  halvo_param_desc toggle = HALVO_PARAMS[kLevel];
  toggle.kind = halvo_param_kind::toggle;
  halvo_param_desc oneOption = HALVO_PARAMS[kRatio];
  oneOption.optionCount = 1;
  halvo_param_desc flat = HALVO_PARAMS[kLevel];
  flat.max = flat.min;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // min and max are plain values and take part only when hasMin or hasMax is set. The s-curve
  // number is x * x * (3 - 2x) at x = 64/127. A list position of 9.5 in 0..19 stays 0.5, so lists
  // are not snapped to an option here, while toggles snap with 0.5 counting as on. NaN, or
  // infinite bounds that leave no usable number, end as 0.
  struct Case {
    const char* name;
    const halvo_param_desc& desc;
    uint8_t curve;
    bool hasMin, hasMax;
    double min, max;
    int k;
    double expected;
  } cases[] = {
      {"linear", HALVO_PARAMS[kLevel], kCcCurveLinear, false, false, 0, 0, 100, 100.0 / 127.0},
      {"above 127", HALVO_PARAMS[kLevel], kCcCurveLinear, false, false, 0, 0, 200, 1.0},
      {"below 0", HALVO_PARAMS[kLevel], kCcCurveLinear, false, false, 0, 0, -5, 0.0},
      {"exp", HALVO_PARAMS[kLevel], kCcCurveExp, false, false, 0, 0, 64, (64.0 / 127) * (64.0 / 127)},
      {"log", HALVO_PARAMS[kLevel], kCcCurveLog, false, false, 0, 0, 32, std::sqrt(32.0 / 127.0)},
      {"s-curve", HALVO_PARAMS[kLevel], kCcCurveSCurve, false, false, 0, 0, 64, 0.505905},
      {"unknown curve is linear", HALVO_PARAMS[kLevel], 9, false, false, 0, 0, 100, 100.0 / 127.0},
      {"binding range", HALVO_PARAMS[kDecay], kCcCurveLinear, true, true, 1, 3, 127, (3 - 0.005) / 7.995},
      {"range beyond the parameter", HALVO_PARAMS[kLevel], kCcCurveLinear, true, false, -5, 0, 0, 0.0},
      {"inverted range", HALVO_PARAMS[kLevel], kCcCurveLinear, true, true, 1, 0, 127, 0.0},
      {"list top", HALVO_PARAMS[kRatio], kCcCurveLinear, false, false, 0, 0, 127, 1.0},
      {"list between options", HALVO_PARAMS[kRatio], kCcCurveLinear, true, true, 9.5, 9.5, 3, 0.5},
      {"list of one option", oneOption, kCcCurveLinear, false, false, 0, 0, 127, 0.0},
      {"toggle at 0.5", toggle, kCcCurveLinear, true, true, 0.5, 0.5, 0, 1.0},
      {"toggle below 0.5", toggle, kCcCurveLinear, true, true, 0.49, 0.49, 0, 0.0},
      {"toggle clamps", toggle, kCcCurveLinear, true, true, 7, 7, 0, 1.0},
      {"flat parameter", flat, kCcCurveLinear, false, false, 0, 0, 90, 0.0},
      {"NaN range", HALVO_PARAMS[kLevel], kCcCurveLinear, true, true, nan, nan, 90, 0.0},
      {"infinite range", HALVO_PARAMS[kLevel], kCcCurveLinear, true, true, -inf, inf, 64, 0.0},
  };
  for (const Case& c : cases) {
    CcBinding b = ccBinding(c.desc.id);
    b.curve = c.curve;
    b.hasMin = c.hasMin;
    b.hasMax = c.hasMax;
    b.min = c.min;
    b.max = c.max;
    // The tolerance is needed because the s-curve expectation is written with six decimals.
    EXPECT_NEAR(ccApplyNormalized(b, c.desc, c.k), c.expected, 1e-6) << c.name;
  }
}

TEST(CcResolve, OnlyEnabledBindingsOfTheControllerChannelAndTableTakePart) {
  CcBinding onThree = ccBinding(kLevel);
  onThree.channel = 3;
  CcBinding disabled = ccBinding(kLevel);
  disabled.enabled = false;
  // The odd numbers catch narrowing to eight bits before the comparison: 259 is 256 + 3, 263 is
  // 256 + 7 and -249 is 7 - 256, so each would look like a match after a cast to uint8_t.
  struct Case {
    const char* name;
    CcBinding b;
    int cc, channel, value;
    int results;
  } cases[] = {
      {"channel 3 on 3", onThree, 7, 3, 64, 1},
      {"channel 3 on 4", onThree, 7, 4, 64, 0},
      {"any channel on 4", ccBinding(kLevel), 7, 4, 64, 1},
      {"any channel on 17", ccBinding(kLevel), 7, 17, 64, 1},
      {"channel 3 on 259", onThree, 7, 259, 64, 0},
      {"disabled", disabled, 7, 1, 64, 0},
      {"parameter 25", ccBinding(25), 7, 1, 64, 0},
      {"parameter far beyond", ccBinding(0xFFFFFFFFu), 7, 1, 64, 0},
      {"other controller", ccBinding(kLevel), 8, 1, 64, 0},
      {"controller 263", ccBinding(kLevel), 263, 1, 64, 0},
      {"controller -249", ccBinding(kLevel), -249, 1, 64, 0},
  };
  for (const Case& c : cases) {
    const CcMap map = ccMapOf({c.b});
    CcResolution out[2];
    EXPECT_EQ(ccResolve(map, c.cc, c.channel, c.value, nullptr, nullptr, nullptr, out, 2),
              static_cast<unsigned>(c.results))
        << c.name;
  }
  // Values outside 0..127 are clamped.
  const CcMap map = ccMapOf({ccBinding(kLevel)});
  // 300 is limited to 127 and gives exactly 1.0; -3 is limited to 0. Unlike a wrong controller or
  // channel, a wrong value does not suppress the result.
  EXPECT_EQ(resolveOne(map, 300, nullptr), 1.0);
  EXPECT_EQ(resolveOne(map, -3, nullptr), 0.0);
}

TEST(CcResolve, ResultsStopAtTheCapacityInBindingOrder) {
  const CcMap map = ccMapOf({ccBinding(kLevel), ccBinding(kRatio), ccBinding(kLevel)});  // a duplicate binding
  CcResolution out[4];
  // With room for one result the first binding in map order wins; with room for four the duplicate
  // gets its own result and is not merged.
  ASSERT_EQ(ccResolve(map, 7, 1, 127, nullptr, nullptr, nullptr, out, 1), 1u);
  EXPECT_EQ(out[0].paramIndex, kLevel);
  ASSERT_EQ(ccResolve(map, 7, 1, 127, nullptr, nullptr, nullptr, out, 4), 3u);
  EXPECT_EQ(out[1].paramIndex, kRatio);
  EXPECT_EQ(out[2].paramIndex, kLevel);
  // A null output array or a capacity of 0 yields no results, even though three bindings match.
  EXPECT_EQ(ccResolve(map, 7, 1, 127, nullptr, nullptr, nullptr, nullptr, 4), 0u);
  EXPECT_EQ(ccResolve(map, 7, 1, 127, nullptr, nullptr, nullptr, out, 0), 0u);
  // A count beyond the capacity reads only the 64 bindings there are.
  CcMap big;
  for (auto& b : big.bindings) b = ccBinding(kLevel);
  big.count = 1000;
  // The array is larger than 64, so the limit seen below must come from the map and not from the
  // output capacity.
  CcResolution many[100];
  EXPECT_EQ(ccResolve(big, 7, 1, 5, nullptr, nullptr, nullptr, many, 100), 64u);
}

// Relative encoders step from the nearest controller value of the current
// value: 0.5 is nearest to 63 (63 and 64 are equally near; the lower wins).
TEST(CcResolve, RelativeEncodingsStepFromTheCurrentValue) {
  // Signed bit: 64 is the up flag and the low six bits the step, so 65 is +1 and 1 is -1. Binary
  // offset: the step is value - 64, so 0 is -64 and ends at 0 after clamping. Two's complement:
  // 127 is -1 and 65 is -63, but 64 counts as no movement. A zero step gives no result, and
  // neither does the unknown mode 9.
  struct Case {
    uint8_t mode;
    int value;
    int expected;  // controller value of the result; -1 no result
  } cases[] = {
      {kCcValueRelativeSignedBit, 65, 64},       {kCcValueRelativeSignedBit, 1, 62},
      {kCcValueRelativeSignedBit, 64, -1},       {kCcValueRelativeSignedBit, 0, -1},
      {kCcValueRelativeSignedBit, 127, 126},     {kCcValueRelativeSignedBit, 63, 0},
      {kCcValueRelativeBinaryOffset, 65, 64},    {kCcValueRelativeBinaryOffset, 63, 62},
      {kCcValueRelativeBinaryOffset, 64, -1},    {kCcValueRelativeBinaryOffset, 0, 0},
      {kCcValueRelativeBinaryOffset, 127, 126},  {kCcValueRelativeTwosComplement, 127, 62},
      {kCcValueRelativeTwosComplement, 1, 64},   {kCcValueRelativeTwosComplement, 0, -1},
      {kCcValueRelativeTwosComplement, 64, -1},  {kCcValueRelativeTwosComplement, 65, 0},
      {kCcValueRelativeTwosComplement, 63, 126}, {9, 65, -1},
  };
  for (const Case& c : cases) {
    const CcMap map = ccMapOf({ccBinding(kLevel, 7, c.mode)});
    // The state is null, so the cases can't influence each other and each step starts from the 0.5
    // that readHalf reports.
    const double got = resolveOne(map, c.value, nullptr, readHalf);
    EXPECT_EQ(got, c.expected < 0 ? -1.0 : c.expected / 127.0) << int(c.mode) << " " << c.value;
  }
  // Without a read function a router's own last output is the current value.
  const CcMap map = ccMapOf({ccBinding(kLevel, 7, kCcValueRelativeSignedBit)});
  // The same state serves the next three calls, and the steps add up in it: +2, +2 and -3 lead to
  // 2, 4 and 1.
  CcRouterState state;
  EXPECT_EQ(resolveOne(map, 66, &state), 2.0 / 127.0);
  EXPECT_EQ(resolveOne(map, 66, &state), 4.0 / 127.0);
  EXPECT_EQ(resolveOne(map, 3, &state), 1.0 / 127.0);
  // With neither, steps start from 0.
  EXPECT_EQ(resolveOne(map, 70, nullptr), 6.0 / 127.0);
}

TEST(CcResolve, PickupWaitsForTheControlToReachTheValue) {
  const CcMap map = ccMapOf({ccBinding(kLevel, 7, kCcValueAbsolute, kCcTakeoverPickup)});
  CcRouterState state;
  // These values all lie below 63, so nothing has reached the current value yet and the parameter
  // stays untouched.
  for (int v : {10, 20, 30, 60}) EXPECT_EQ(resolveOne(map, v, &state, readHalf), -1.0) << v;
  EXPECT_EQ(resolveOne(map, 70, &state, readHalf), 70.0 / 127.0);  // crossed 63
  // readHalf still reports 0.5, yet 50 passes: once picked up, the control is no longer compared
  // with the current value.
  EXPECT_EQ(resolveOne(map, 50, &state, readHalf), 50.0 / 127.0);  // follows from now on

  // Landing exactly on the value picks up too; moving onto 64 does not.
  CcRouterState fresh;
  // The first value of a fresh state has no earlier position it could have crossed from, and 64 is
  // not the step that 0.5 maps to.
  EXPECT_EQ(resolveOne(map, 64, &fresh, readHalf), -1.0);
  EXPECT_EQ(resolveOne(map, 63, &fresh, readHalf), 63.0 / 127.0);

  // Without a state, or without a known current value, the control acts at once.
  EXPECT_EQ(resolveOne(map, 10, nullptr, readHalf), 10.0 / 127.0);
  // There is a state here, but no read function and no earlier output, so there is nothing to wait
  // for.
  CcRouterState blind;
  EXPECT_EQ(resolveOne(map, 10, &blind), 10.0 / 127.0);

  // Another map resets the memory: the pickup starts over.
  const CcMap other = map;
  // The copy has equal contents but another address. The state remembers the map by pointer, so 10
  // is held back again although this state was already following.
  EXPECT_EQ(resolveOne(other, 10, &state, readHalf), -1.0);
  EXPECT_EQ(state.map, &other);
}

TEST(CcResolve, ScaledTakeoverMovesIntoTheRemainingRange) {
  const CcMap map = ccMapOf({ccBinding(kLevel, 7, kCcValueAbsolute, kCcTakeoverScaled)});
  // readHalf stays at 0.5 throughout, so each accepted move is computed afresh from 63. Going up,
  // 64 / 27 * 10 + 63 is 86.7 and rounds to 87; going down, 63 / 110 * -70 + 63 is 22.9 and rounds
  // to 23.
  CcRouterState state;
  EXPECT_EQ(resolveOne(map, 100, &state, readHalf), -1.0);  // no earlier value
  // Up from 100 to 110: 64 steps of room over 27 of travel from 63.
  EXPECT_EQ(resolveOne(map, 110, &state, readHalf), std::round((64.0 / 27.0 * 10.0 + 63.0)) / 127.0);
  // Repeating a position gives no result, rather than sending the current value again.
  EXPECT_EQ(resolveOne(map, 110, &state, readHalf), -1.0);  // no movement
  // Down from 110 to 40: 63 steps of room over 110.
  EXPECT_EQ(resolveOne(map, 40, &state, readHalf), std::round(63.0 / 110.0 * -70.0 + 63.0) / 127.0);
  // Unknown current value: plain absolute.
  CcRouterState blind;
  EXPECT_EQ(resolveOne(map, 40, &blind), 40.0 / 127.0);
  // Without a state there is never an earlier value.
  EXPECT_EQ(resolveOne(map, 40, nullptr, readHalf), -1.0);
}

TEST(CcResolve, ToggleActsOnRisingEdgesAndFlipsTheValue) {
  const CcMap map = ccMapOf({ccBinding(kLevel, 7, kCcValueToggle)});
  CcRouterState state;
  EXPECT_EQ(resolveOne(map, 0, &state), -1.0);
  EXPECT_EQ(resolveOne(map, 127, &state), 1.0);   // nothing known: on
  EXPECT_EQ(resolveOne(map, 127, &state), -1.0);  // no rising edge
  // 63 counts as released and 64 as pressed. This call emits nothing but is needed to arm the next
  // rising edge.
  EXPECT_EQ(resolveOne(map, 63, &state), -1.0);
  EXPECT_EQ(resolveOne(map, 64, &state), 0.0);  // was on: off
  double current = 1.0;
  // Without a state there is no memory of the last press, so a value of 64 or more acts even when
  // no release came between the calls.
  EXPECT_EQ(resolveOne(map, 100, nullptr, readContext, &current), 0.0);
  current = 0.4;  // nearer off
  EXPECT_EQ(resolveOne(map, 100, nullptr, readContext, &current), 1.0);
  current = 0.5;  // a tie is not nearer on
  EXPECT_EQ(resolveOne(map, 100, nullptr, readContext, &current), 1.0);
  // The binding's range gives off and on.
  CcBinding ranged = ccBinding(kDecay, 7, kCcValueToggle);
  // Off is the range's lower end and on its upper end. With no known current value the press means
  // on, which is plain 3.0.
  ranged.hasMin = ranged.hasMax = true;
  ranged.min = 1.0;
  ranged.max = 3.0;
  EXPECT_EQ(resolveOne(ccMapOf({ranged}), 127, nullptr), (3.0 - 0.005) / 7.995);
}

TEST(CcResolve, BadReadValuesAreClampedIntoRange) {
  const double values[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), 7.0, -7.0};
  for (uint8_t mode = 0; mode <= 4; ++mode) {
    for (uint8_t takeover = 0; takeover <= 2; ++takeover) {
      const CcMap map = ccMapOf({ccBinding(kLevel, 7, mode, takeover)});
      for (double v : values) {
        // A fresh state for each bad value, then kept over the five controller values so that
        // pickup, scaling and edges have an earlier position to work with.
        CcRouterState state;
        // The checks are inside resolveOne: a NaN result would fail its comparisons with 0 and 1
        // just as an out-of-range one would.
        for (int value : {0, 40, 127, 300, -300}) resolveOne(map, value, &state, readContext, &v);
      }
    }
  }
  // NaN counts as 0: a relative step up from it.
  double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(resolveOne(ccMapOf({ccBinding(kLevel, 7, kCcValueRelativeSignedBit)}), 65, nullptr, readContext, &nan),
            1.0 / 127.0);
}

TEST(CcActivityFeed, KeepsTheLatestValuePerControllerAndReportsAtMostEvery33Ms) {
  CcActivityFeed feed;
  CcActivityRecord out[130];
  EXPECT_FALSE(feed.hasPending());
  // Controller numbers outside 0..127 have no slot and are dropped without leaving anything
  // pending.
  feed.record(128, 1, 5);
  feed.record(-1, 1, 5);
  EXPECT_FALSE(feed.hasPending());
  feed.record(10, 3, 100);
  // A slot is one atomic word: the pending flag, the channel from bit 8 up and the value in the
  // low seven bits. Channel 3 and value 100 give 868 plus the flag.
  EXPECT_EQ(feed.slots[10].load(), CcActivityFeed::kPendingBit | (3u << 8) | 100u);
  EXPECT_TRUE(feed.hasPending());
  // A drain that can't deliver neither consumes the record nor starts the 33 ms interval: the
  // drain at the same time 1000 below still succeeds.
  EXPECT_EQ(feed.drain(1000, nullptr, 4), 0u);
  EXPECT_EQ(feed.drain(1000, out, 0), 0u);
  ASSERT_EQ(feed.drain(1000, out, 4), 1u);
  EXPECT_EQ(out[0].cc, 10);
  EXPECT_EQ(out[0].channel, 3);
  EXPECT_EQ(out[0].value, 100);
  EXPECT_FALSE(feed.hasPending());
  feed.record(10, 3, 5);
  // This overwrites the message before it, which is never reported. 300 is stored as 44 and 200 as
  // 72.
  feed.record(10, 300, 200);  // only the low bits are kept
  // Only 10 ms have passed since the drain at 1000, so the record is kept for later and not lost.
  EXPECT_EQ(feed.drain(1010, out, 4), 0u);
  EXPECT_TRUE(feed.hasPending());
  EXPECT_EQ(feed.drain(1032, out, 4), 0u);
  ASSERT_EQ(feed.drain(1040, out, 4), 1u);
  EXPECT_EQ(out[0].channel, 300 & 0xFF);
  EXPECT_EQ(out[0].value, 200 & 0x7F);

  // All 128 controllers, drained through a smaller array.
  for (int cc = 0; cc < 128; ++cc) feed.record(cc, 1, cc);
  ASSERT_EQ(feed.drain(2000, out, 100), 100u);
  EXPECT_EQ(out[99].cc, 99);
  EXPECT_TRUE(feed.hasPending());
  // One millisecond later the remaining 28 still come out, because a drain that filled its array
  // leaves the rest available at once. They continue in controller order from 100.
  ASSERT_EQ(feed.drain(2001, out, 100), 28u);
  EXPECT_EQ(out[0].cc, 100);
  EXPECT_EQ(out[27].value, 127);
  EXPECT_FALSE(feed.hasPending());
  // Clock values far apart do not overflow.
  feed.record(5, 1, 1);
  // The distance from the previous drain time does not fit in int64_t, so a plain subtraction
  // would overflow. The returned count does not matter here.
  feed.drain(std::numeric_limits<int64_t>::min(), out, 4);
  feed.record(6, 1, 1);
  feed.drain(std::numeric_limits<int64_t>::max(), out, 4);
  EXPECT_GT(CcActivityFeed::nowMs(), 0);
}

TEST(CcActivityFeed, MidiCcMessageText) {
  std::string text = "x";
  // The message is appended, so the "x" already in the string has to survive.
  writeMidiCcJson(text, CcActivityRecord{74, 1, 127});
  EXPECT_EQ(text, "x{\"type\":\"halvo.midiCc\",\"cc\":74,\"channel\":1,\"value\":127}");
  text.clear();
  writeMidiCcJson(text, CcActivityRecord{0, 255, 0});
  EXPECT_EQ(text, "{\"type\":\"halvo.midiCc\",\"cc\":0,\"channel\":255,\"value\":0}");
}

TEST(CcMapStore, ReplacedCopiesLiveUntilTheReaderAdvancesTwice) {
  CcMapStore store;
  EXPECT_EQ(store.readerLoad(), &store.embedded);
  EXPECT_FALSE(store.changed.load());
  CcMap map = ccMapOf({ccBinding(kLevel)});
  ASSERT_TRUE(store.publish(map));
  EXPECT_TRUE(store.changed.load());
  EXPECT_NE(store.readerLoad(), &store.embedded);
  EXPECT_EQ(*store.readerLoad(), map);
  EXPECT_TRUE(store.retired.empty());  // the embedded map is never retired
  // Each pass replaces the map published before it, so after three passes three copies are
  // retired, all under epoch 0.
  for (int i = 0; i < 3; ++i) {
    map.bindings[0].cc = static_cast<uint8_t>(i);
    ASSERT_TRUE(store.publish(map));
  }
  EXPECT_EQ(store.retired.size(), 3u);  // the epoch stayed: all kept
  store.readerAdvance();
  // After one advance the reader may still hold a copy it loaded before, so collecting frees
  // nothing yet.
  store.collect();
  EXPECT_EQ(store.retired.size(), 3u);
  store.readerAdvance();
  // Taken before the publish, since this is the copy that gets retired. The publish itself
  // collects: epoch 2 is two past the 0 of the older three, so they go and this one stays.
  const CcMap* replaced = store.readerLoad();
  ASSERT_TRUE(store.publish(map));
  ASSERT_EQ(store.retired.size(), 1u);  // only the one just replaced
  EXPECT_EQ(store.retired[0].map, replaced);
  EXPECT_EQ(store.retired[0].epoch, 2u);
}

}  // namespace
}  // namespace halvo
