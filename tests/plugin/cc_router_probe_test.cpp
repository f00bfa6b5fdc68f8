// Black-box probe of the CC routing engine: every expected value below is
// worked out from the routing rules themselves (a small reference model of
// the shaping and the nearest-value search lives in this file), never read
// back from the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "plugin/cc_map_store.h"
#include "plugin/cc_router.h"
#include "tests/plugin/cc_test_support.h"

namespace halvo {
namespace {

using test::ccBinding;
using test::ccMapOf;

// These indices pick rows of HALVO_PARAMS. The expected numbers below depend on the kinds and
// ranges noted here, so a change to those rows means working them out again.
constexpr uint32_t kAlgo = 0;    // list of 6, 0..5
constexpr uint32_t kRatio = 1;   // list of 20, 0..19
constexpr uint32_t kLevel = 2;   // continuous 0..1
constexpr uint32_t kDecay = 4;   // continuous 0.005..8
constexpr uint32_t kBright = 23; // continuous 0..2
constexpr uint32_t kMaster = 24; // continuous 0..1, the last row

// Reference model of the shaping, written from the routing rules.
double refShape(uint8_t curve, double x) {
  // The listed curves keep 0 at 0 and 1 at 1, so shaping never moves the ends of a range. At x =
  // 0.5 they give 0.25, about 0.707 and 0.5; other curve numbers are linear.
  switch (curve) {
    case 1: return x * x;
    case 2: return std::sqrt(x);
    case 3: return x * x * (3 - 2 * x);
    default: return x;
  }
}

// Turns a plain value into 0..1 by the descriptor's kind. Each early return for a single option or
// an empty range also avoids a division by zero.
double refNormalize(const halvo_param_desc& d, double plain) {
  if (d.kind == halvo_param_kind::list) {
    const int n = d.optionCount;
    if (n <= 1) return 0;
    // Clamped but not rounded to a whole option: plain 9.5 in a list of 20 gives 9.5 / 19 = 0.5.
    double p = plain < 0 ? 0 : (plain > n - 1 ? n - 1 : plain);
    return p / (n - 1);
  }
  if (d.kind == halvo_param_kind::toggle) {
    // Clamping comes before the threshold, so a toggle with min 0.6 reads as on even for plain 0.
    double p = plain < d.min ? d.min : (plain > d.max ? d.max : plain);
    return p >= 0.5 ? 1 : 0;
  }
  if (d.min == d.max) return 0;
  double u = (plain - d.min) / (d.max - d.min);
  return u < 0 ? 0 : (u > 1 ? 1 : u);
}

// Each end falls back to the descriptor on its own, so a binding may override just one of them.
double refLo(const CcBinding& b, const halvo_param_desc& d) { return b.hasMin ? b.min : d.min; }
double refHi(const CcBinding& b, const halvo_param_desc& d) { return b.hasMax ? b.max : d.max; }

// Clamps the controller value, shapes it, maps it to the range and normalizes last. On decay with
// range 1..3, k = 40 gives x = 0.315, plain 1.63 and (1.63 - 0.005) / 7.995, about 0.203. An
// inverted range needs no special case, since hi - lo is then negative.
double refApply(const CcBinding& b, const halvo_param_desc& d, int k) {
  const int c = k < 0 ? 0 : (k > 127 ? 127 : k);
  const double x = c / 127.0;
  const double lo = refLo(b, d), hi = refHi(b, d);
  return refNormalize(d, lo + refShape(b.curve, x) * (hi - lo));
}

// Tries all 128 controller values instead of inverting the curve, which also works for inverted
// ranges and for ranges that clamp.
int refNearest(const CcBinding& b, const halvo_param_desc& d, double u) {
  int best = 0;
  double bestDist = std::fabs(refApply(b, d, 0) - u);
  for (int k = 1; k < 128; ++k) {
    const double dist = std::fabs(refApply(b, d, k) - u);
    // The strict comparison keeps the lowest of several equally near values.
    if (dist < bestDist) {
      best = k;
      bestDist = dist;
    }
  }
  return best;
}

// Reads through the pointer at each call, so a test can change Probe::current between two sends.
// The parameter index is ignored.
double readCtx(void* ctx, unsigned) { return *static_cast<double*>(ctx); }

// Drives one binding through ccResolve and keeps the router state between sends, so a series of
// sends behaves like one moving control. Results are not written back to current; a test sets the
// new reading itself.
struct Probe {
  CcMap map;
  CcRouterState state;
  // These two flags choose whether ccResolve gets the state and the read function or null, which
  // gives four combinations with different takeover rules.
  bool useState = true;
  bool useRead = false;
  double current = 0;
  int channel = 1;

  // -1 for no result.
  double send(int value, int cc = 7) {
    // Room for eight results, so an unexpected second one would show up in n instead of being cut
    // off by the capacity.
    CcResolution out[8];
    const unsigned n = ccResolve(map, cc, channel, value, useState ? &state : nullptr, useRead ? readCtx : nullptr,
                                 &current, out, 8);
    EXPECT_LE(n, 1u);
    // Normalized results lie in 0..1, so -1 cannot be mistaken for one.
    if (n == 0) return -1;
    EXPECT_EQ(out[0].paramIndex, map.bindings[0].paramIndex);
    return out[0].normalized;
  }
};

// --- shaping ---------------------------------------------------------------

TEST(CcProbeApply, CurvesRangesAndKinds) {
  // The special descriptors are altered copies of real rows, which reaches kinds and ranges the
  // table rows used here do not have while leaving the table alone.
  halvo_param_desc toggle = HALVO_PARAMS[kLevel];
  toggle.kind = halvo_param_kind::toggle;
  halvo_param_desc highToggle = toggle;  // min 0.6: every plain clamps to at least 0.6
  highToggle.min = 0.6;
  halvo_param_desc oddKind = HALVO_PARAMS[kDecay];
  oddKind.kind = static_cast<halvo_param_kind>(7);
  halvo_param_desc flat = HALVO_PARAMS[kDecay];
  flat.max = flat.min;
  halvo_param_desc oneOption = HALVO_PARAMS[kRatio];
  oneOption.optionCount = 1;

  struct Case {
    const char* what;
    halvo_param_desc desc;
    uint8_t curve;
    bool hasMin, hasMax;
    double min, max;
    int k;
  } cases[] = {
      {"linear 0", HALVO_PARAMS[kLevel], 0, false, false, 0, 0, 0},
      {"linear 1", HALVO_PARAMS[kLevel], 0, false, false, 0, 0, 1},
      {"linear 64", HALVO_PARAMS[kLevel], 0, false, false, 0, 0, 64},
      {"linear 127", HALVO_PARAMS[kLevel], 0, false, false, 0, 0, 127},
      {"linear 200", HALVO_PARAMS[kLevel], 0, false, false, 0, 0, 200},
      {"linear -5", HALVO_PARAMS[kLevel], 0, false, false, 0, 0, -5},
      {"linear int min", HALVO_PARAMS[kLevel], 0, false, false, 0, 0, std::numeric_limits<int>::min()},
      {"exp 64", HALVO_PARAMS[kLevel], 1, false, false, 0, 0, 64},
      {"exp 100", HALVO_PARAMS[kDecay], 1, false, false, 0, 0, 100},
      {"log 32", HALVO_PARAMS[kLevel], 2, false, false, 0, 0, 32},
      {"log 1", HALVO_PARAMS[kBright], 2, false, false, 0, 0, 1},
      {"s 64", HALVO_PARAMS[kLevel], 3, false, false, 0, 0, 64},
      {"s 20", HALVO_PARAMS[kDecay], 3, false, false, 0, 0, 20},
      {"curve 4 is linear", HALVO_PARAMS[kLevel], 4, false, false, 0, 0, 90},
      {"curve 255 is linear", HALVO_PARAMS[kLevel], 255, false, false, 0, 0, 90},
      {"decay full", HALVO_PARAMS[kDecay], 0, false, false, 0, 0, 127},
      {"decay 0", HALVO_PARAMS[kDecay], 0, false, false, 0, 0, 0},
      {"decay 50", HALVO_PARAMS[kDecay], 0, false, false, 0, 0, 50},
      {"range 1..3 top", HALVO_PARAMS[kDecay], 0, true, true, 1, 3, 127},
      {"range 1..3 mid", HALVO_PARAMS[kDecay], 0, true, true, 1, 3, 40},
      {"min only", HALVO_PARAMS[kDecay], 0, true, false, 4, 0, 64},
      {"max only", HALVO_PARAMS[kDecay], 0, false, true, 0, 2, 64},
      {"inverted 0", HALVO_PARAMS[kDecay], 0, true, true, 8, 0.005, 0},
      {"inverted 127", HALVO_PARAMS[kDecay], 0, true, true, 8, 0.005, 127},
      {"inverted 30 exp", HALVO_PARAMS[kLevel], 1, true, true, 0.9, 0.1, 30},
      {"range past both ends low", HALVO_PARAMS[kLevel], 0, true, true, -1, 2, 10},
      {"range past both ends high", HALVO_PARAMS[kLevel], 0, true, true, -1, 2, 120},
      {"range past both ends mid", HALVO_PARAMS[kLevel], 0, true, true, -1, 2, 70},
      {"bright 0..2", HALVO_PARAMS[kBright], 0, false, false, 0, 0, 33},
      {"list top", HALVO_PARAMS[kRatio], 0, false, false, 0, 0, 127},
      {"list 64 not rounded", HALVO_PARAMS[kRatio], 0, false, false, 0, 0, 64},
      {"list plain 9.5", HALVO_PARAMS[kRatio], 0, true, true, 9.5, 9.5, 5},
      {"list plain 19", HALVO_PARAMS[kRatio], 0, true, true, 19, 19, 0},
      {"list past top", HALVO_PARAMS[kRatio], 0, true, true, 0, 40, 127},
      {"list below 0", HALVO_PARAMS[kRatio], 0, true, true, -10, -3, 64},
      {"algo list", HALVO_PARAMS[kAlgo], 0, false, false, 0, 0, 51},
      {"list of one", oneOption, 0, false, false, 0, 0, 127},
      {"toggle 0.5", toggle, 0, true, true, 0.5, 0.5, 0},
      {"toggle 0.4999", toggle, 0, true, true, 0.4999, 0.4999, 0},
      {"toggle k 63", toggle, 0, false, false, 0, 0, 63},
      {"toggle k 64", toggle, 0, false, false, 0, 0, 64},
      {"toggle plain above max", toggle, 0, true, true, 3, 3, 0},
      {"toggle clamped up to its min", highToggle, 0, true, true, 0, 0, 0},
      {"odd kind is continuous", oddKind, 0, false, false, 0, 0, 77},
      {"flat continuous", flat, 0, false, false, 0, 0, 100},
  };
  for (const Case& c : cases) {
    // The binding's own index stays 0 for every case, because the descriptor is passed separately
    // and decides kind and range.
    CcBinding b = ccBinding(0);
    b.curve = c.curve;
    b.hasMin = c.hasMin;
    b.hasMax = c.hasMax;
    b.min = c.min;
    b.max = c.max;
    EXPECT_DOUBLE_EQ(ccApplyNormalized(b, c.desc, c.k), refApply(b, c.desc, c.k)) << c.what;
  }
  // A few literals, so the reference model itself is pinned.
  CcBinding b = ccBinding(kLevel);
  EXPECT_DOUBLE_EQ(ccApplyNormalized(b, HALVO_PARAMS[kLevel], 200), 1.0);
  EXPECT_DOUBLE_EQ(ccApplyNormalized(b, HALVO_PARAMS[kLevel], -5), 0.0);
  EXPECT_DOUBLE_EQ(ccApplyNormalized(b, HALVO_PARAMS[kLevel], 100), 100.0 / 127.0);
  b.curve = 3;
  // x = 64/127 = 0.50394, and x * x * (3 - 2 * x) = 0.25395 * 1.99213 = 0.50591.
  EXPECT_NEAR(ccApplyNormalized(b, HALVO_PARAMS[kLevel], 64), 0.50591, 1e-5);
  b.curve = 2;
  EXPECT_DOUBLE_EQ(ccApplyNormalized(b, HALVO_PARAMS[kLevel], 32), std::sqrt(32.0 / 127.0));
  b.curve = 0;
  b.hasMin = b.hasMax = true;
  // With equal ends the controller value has no effect, so the result shows the normalization
  // alone: 9.5 / 19 is 0.5 and 19 / 19 is 1.
  b.min = 9.5;
  b.max = 9.5;
  EXPECT_DOUBLE_EQ(ccApplyNormalized(b, HALVO_PARAMS[kRatio], 0), 0.5);
  b.min = b.max = 19;
  EXPECT_DOUBLE_EQ(ccApplyNormalized(b, HALVO_PARAMS[kRatio], 0), 1.0);
  // Exactly 0.5 counts as on.
  b.min = b.max = 0.5;
  EXPECT_DOUBLE_EQ(ccApplyNormalized(b, toggle, 0), 1.0);
  b.min = 1;
  b.max = 0;  // inverted on 0..1: k 127 gives 0, k 0 gives 1
  EXPECT_DOUBLE_EQ(ccApplyNormalized(b, HALVO_PARAMS[kLevel], 127), 0.0);
  EXPECT_DOUBLE_EQ(ccApplyNormalized(b, HALVO_PARAMS[kLevel], 0), 1.0);
}

// --- matching and capacity ---------------------------------------------------

TEST(CcProbeResolve, WhichBindingsTakePart) {
  CcResolution out[4];
  CcMap m = ccMapOf({ccBinding(kLevel)});
  // A null output or a capacity of 0 yields no results even though the binding matches.
  EXPECT_EQ(ccResolve(m, 7, 1, 64, nullptr, nullptr, nullptr, nullptr, 4), 0u);
  EXPECT_EQ(ccResolve(m, 7, 1, 64, nullptr, nullptr, nullptr, out, 0), 0u);

  // 263 is 256 + 7 and -249 is 7 - 256, so both would match controller 7 if the number were cut to
  // 8 bits before comparing. Binding channel 0 accepts any event channel, while event channel 0
  // does not match a binding on channel 1. Index 25 is the first one past the table.
  struct Case {
    const char* what;
    uint8_t bindingChannel;
    int eventChannel;
    int cc;
    bool enabled;
    uint32_t param;
    unsigned expected;
  } cases[] = {
      {"channel 3 vs 4", 3, 4, 7, true, kLevel, 0}, {"channel 3 vs 3", 3, 3, 7, true, kLevel, 1},
      {"any channel", 0, 4, 7, true, kLevel, 1},    {"any channel, odd event channel", 0, 99, 7, true, kLevel, 1},
      {"other cc", 0, 1, 8, true, kLevel, 0},       {"cc 263 is not cc 7", 0, 1, 263, true, kLevel, 0},
      {"cc -249", 0, 1, -249, true, kLevel, 0},     {"disabled", 0, 1, 7, false, kLevel, 0},
      {"index 24", 0, 1, 7, true, kMaster, 1},      {"index 25", 0, 1, 7, true, 25, 0},
      {"index huge", 0, 1, 7, true, 0xFFFFFFFFu, 0}, {"channel 16", 16, 16, 7, true, kLevel, 1},
      {"channel 0 event on binding 1", 1, 0, 7, true, kLevel, 0},
  };
  for (const Case& c : cases) {
    CcBinding b = ccBinding(c.param);
    b.channel = c.bindingChannel;
    b.enabled = c.enabled;
    CcMap map = ccMapOf({b});
    EXPECT_EQ(ccResolve(map, c.cc, c.eventChannel, 100, nullptr, nullptr, nullptr, out, 4), c.expected) << c.what;
    if (c.expected == 1) {
      EXPECT_EQ(out[0].paramIndex, c.param) << c.what;
      EXPECT_DOUBLE_EQ(out[0].normalized, 100.0 / 127.0) << c.what;
    }
  }
  // Bindings past count never take part.
  CcMap partial = ccMapOf({ccBinding(kLevel, 9, 0, 0)});
  // Written directly, so count stays 1. This second binding would match controller 7, and the
  // counted one listens to 9.
  partial.bindings[1] = ccBinding(kLevel);
  EXPECT_EQ(ccResolve(partial, 7, 1, 100, nullptr, nullptr, nullptr, out, 4), 0u);
  // Controller values are clamped before use.
  CcMap one = ccMapOf({ccBinding(kLevel)});
  // 1000 acts as 127 and -1000 as 0.
  ASSERT_EQ(ccResolve(one, 7, 1, 1000, nullptr, nullptr, nullptr, out, 4), 1u);
  EXPECT_DOUBLE_EQ(out[0].normalized, 1.0);
  ASSERT_EQ(ccResolve(one, 7, 1, -1000, nullptr, nullptr, nullptr, out, 4), 1u);
  EXPECT_DOUBLE_EQ(out[0].normalized, 0.0);
}

TEST(CcProbeResolve, CapacityAndOrder) {
  CcMap m;
  // Fills the map to capacity. The upper end cycles through the minimum, the middle and the
  // maximum of the parameter as i % 3 goes 0, 1, 2, so neighbouring bindings give different
  // results at 127 and a mix-up in order would show.
  for (uint32_t i = 0; i < kCcMapCapacity; ++i) {
    CcBinding b = ccBinding(i % 25);
    b.hasMin = b.hasMax = true;
    b.min = HALVO_PARAMS[i % 25].min;
    b.max = HALVO_PARAMS[i % 25].min + (HALVO_PARAMS[i % 25].max - HALVO_PARAMS[i % 25].min) * (i % 3) / 2.0;
    m.bindings[m.count++] = b;
  }
  // Larger than the map, so the 64 results are limited by the bindings and not by the output.
  std::vector<CcResolution> out(80);
  CcRouterState st;
  EXPECT_EQ(ccResolve(m, 7, 1, 127, &st, nullptr, nullptr, out.data(), 80), 64u);
  for (uint32_t i = 0; i < 64; ++i) {
    EXPECT_EQ(out[i].paramIndex, i % 25) << i;
    EXPECT_DOUBLE_EQ(out[i].normalized, refApply(m.bindings[i], HALVO_PARAMS[i % 25], 127)) << i;
  }
  // Capacity 1 with two matching bindings: the first only, and the walk stops
  // there (the second binding's memory is untouched).
  CcMap two = ccMapOf({ccBinding(kLevel), ccBinding(kDecay)});
  CcRouterState s2;
  ASSERT_EQ(ccResolve(two, 7, 1, 50, &s2, nullptr, nullptr, out.data(), 1), 1u);
  EXPECT_EQ(out[0].paramIndex, kLevel);
  EXPECT_DOUBLE_EQ(out[0].normalized, 50.0 / 127.0);
  // Resolving ties the state to the address of the map it was used with.
  EXPECT_EQ(s2.map, &two);
  EXPECT_TRUE(s2.bindings[0].hasLast);
  // The memory holds the incoming controller value, while lastOutput holds the normalized result.
  EXPECT_EQ(s2.bindings[0].lastValue, 50);
  EXPECT_TRUE(s2.bindings[0].hasOutput);
  EXPECT_DOUBLE_EQ(s2.bindings[0].lastOutput, 50.0 / 127.0);
  EXPECT_FALSE(s2.bindings[1].hasLast);
  EXPECT_FALSE(s2.bindings[1].hasOutput);
  // Capacity 3 with a non-matching binding between two matching ones.
  CcMap mixed = ccMapOf({ccBinding(kLevel), ccBinding(kDecay, 8, 0, 0), ccBinding(kMaster)});
  // The binding on controller 8 takes no output slot, so the two results are adjacent.
  ASSERT_EQ(ccResolve(mixed, 7, 1, 50, nullptr, nullptr, nullptr, out.data(), 3), 2u);
  EXPECT_EQ(out[0].paramIndex, kLevel);
  EXPECT_EQ(out[1].paramIndex, kMaster);
}

TEST(CcProbeResolve, StateFollowsItsMap) {
  CcMap a = ccMapOf({ccBinding(kLevel, 7, 0, kCcTakeoverPickup)});
  // Equal in content but at another address. The state must be cleared all the same, because it
  // recognizes its map by address.
  CcMap b = a;
  CcRouterState st;
  double cur = 0.5;
  CcResolution out[2];
  // Pick up on map a.
  EXPECT_EQ(ccResolve(a, 7, 1, 63, &st, readCtx, &cur, out, 2), 1u);
  EXPECT_TRUE(st.bindings[0].pickedUp);
  EXPECT_EQ(ccResolve(a, 7, 1, 10, &st, readCtx, &cur, out, 2), 1u);
  // Another map: the memory is cleared, so the control has to pick up again.
  EXPECT_EQ(ccResolve(b, 7, 1, 10, &st, readCtx, &cur, out, 2), 0u);
  EXPECT_EQ(st.map, &b);
  EXPECT_FALSE(st.bindings[0].pickedUp);
  // An explicit reset clears the memory and names the new map in one step.
  st.reset(&a);
  EXPECT_EQ(st.map, &a);
  EXPECT_FALSE(st.bindings[0].hasLast);
  EXPECT_FALSE(st.bindings[0].hasOutput);
  EXPECT_EQ(st.bindings[0].lastValue, 0);
  EXPECT_EQ(st.bindings[0].lastOutput, 0.0);
}

// --- absolute modes -------------------------------------------------------

TEST(CcProbeAbsolute, PlainAndPickup) {
  {  // Plain absolute, with and without memory.
    Probe p;
    p.map = ccMapOf({ccBinding(kDecay)});
    EXPECT_DOUBLE_EQ(p.send(90), refApply(p.map.bindings[0], HALVO_PARAMS[kDecay], 90));
    p.useState = false;
    EXPECT_DOUBLE_EQ(p.send(17), refApply(p.map.bindings[0], HALVO_PARAMS[kDecay], 17));
  }
  {  // Pickup with a read function reporting 0.5: nearest value 63.
    Probe p;
    p.map = ccMapOf({ccBinding(kLevel, 7, 0, kCcTakeoverPickup)});
    p.useRead = true;
    p.current = 0.5;
    // Checks the position that the sends below are built around. 63 and 64 are equally far from
    // 0.5, and the lower one wins.
    ASSERT_EQ(refNearest(p.map.bindings[0], HALVO_PARAMS[kLevel], 0.5), 63);
    EXPECT_EQ(p.send(10), -1);
    EXPECT_EQ(p.send(20), -1);
    EXPECT_EQ(p.send(30), -1);
    EXPECT_EQ(p.send(60), -1);  // 63 is not between 30 and 60
    // 63 lies between the previous 60 and 70, so this value picks up. From then on each value
    // passes, even the jump down to 5.
    EXPECT_DOUBLE_EQ(p.send(70), 70.0 / 127.0);
    EXPECT_DOUBLE_EQ(p.send(5), 5.0 / 127.0);
    EXPECT_DOUBLE_EQ(p.send(127), 1.0);
  }
  {  // Downward crossing, and an exact hit at once.
    Probe p;
    p.map = ccMapOf({ccBinding(kLevel, 7, 0, kCcTakeoverPickup)});
    p.useRead = true;
    p.current = 0.5;
    EXPECT_EQ(p.send(100), -1);
    EXPECT_EQ(p.send(90), -1);
    EXPECT_DOUBLE_EQ(p.send(60), 60.0 / 127.0);
    // Takes over the map and the reading but starts with fresh state, so 63 is the very first
    // value seen and must match by itself.
    Probe q = p;
    q.state = CcRouterState();
    EXPECT_DOUBLE_EQ(q.send(63), 63.0 / 127.0);
    // Landing on the neighbour 64 is no crossing (not strictly between).
    Probe r;
    r.map = p.map;
    r.useRead = true;
    r.current = 0.5;
    EXPECT_EQ(r.send(64), -1);
    EXPECT_DOUBLE_EQ(r.send(63), 63.0 / 127.0);
  }
  {  // Pickup without memory is plain absolute.
    Probe p;
    p.map = ccMapOf({ccBinding(kLevel, 7, 0, kCcTakeoverPickup)});
    p.useState = false;
    p.useRead = true;
    p.current = 0.5;
    EXPECT_DOUBLE_EQ(p.send(10), 10.0 / 127.0);
  }
  {  // Pickup with memory but no read function: the first value is taken as
     // absolute (nothing known yet); after that the last output is the value
     // to pick up at.
    Probe p;
    p.map = ccMapOf({ccBinding(kLevel, 7, 0, kCcTakeoverPickup)});
    // Gives an output without picking up. That output, 10/127, becomes the target: 20 only moves
    // away from it, and the return to 10 hits it exactly.
    EXPECT_DOUBLE_EQ(p.send(10), 10.0 / 127.0);
    EXPECT_FALSE(p.state.bindings[0].pickedUp);
    EXPECT_EQ(p.send(20), -1);
    EXPECT_DOUBLE_EQ(p.send(10), 10.0 / 127.0);
    EXPECT_TRUE(p.state.bindings[0].pickedUp);
    EXPECT_DOUBLE_EQ(p.send(40), 40.0 / 127.0);
  }
  {  // Pickup through a range: current 0.25 on a 0..0.5 range.
    Probe p;
    CcBinding b = ccBinding(kLevel, 7, 0, kCcTakeoverPickup);
    b.hasMin = b.hasMax = true;
    b.min = 0;
    b.max = 0.5;
    p.map = ccMapOf({b});
    p.useRead = true;
    p.current = 0.25;
    // The target is searched through the binding's own range, where k yields 0.5 * k / 127. One
    // step below it, with no earlier value, must stay silent.
    const int k = refNearest(b, HALVO_PARAMS[kLevel], 0.25);
    EXPECT_EQ(p.send(k - 1), -1);
    EXPECT_DOUBLE_EQ(p.send(k), 0.5 * k / 127.0);
  }
}

// Model of scaled takeover: the parameter uses up its remaining room at the rate the control uses
// up its remaining travel, so both reach the end together. Here k is the parameter's current
// position in controller steps. Moving up to 127 gives room + k = 127. The caller must pass v
// different from prev, since prev = v = 0 would divide zero by zero.
double refScaled(int prev, int v, int k) {
  const double range = v > prev ? 127 - prev : prev;
  const double room = v > prev ? 127 - k : k;
  double target = (room / range * (v - prev) + k) / 127;
  target = target < 0 ? 0 : (target > 1 ? 1 : target);
  // The target is rounded to a whole controller step before any curve is applied, and halves round
  // away from zero.
  return std::round(target * 127);
}

TEST(CcProbeAbsolute, ScaledTakeover) {
  {
    Probe p;
    p.map = ccMapOf({ccBinding(kLevel, 7, 0, kCcTakeoverScaled)});
    p.useRead = true;
    p.current = 0.5;  // k = 63
    // The first value only sets the starting point for the movement. As current stays at 0.5,
    // every later send starts again from position 63.
    EXPECT_EQ(p.send(100), -1);  // no previous value
    EXPECT_DOUBLE_EQ(p.send(110), refScaled(100, 110, 63) / 127.0);
    // A repeated value gives no result, and the next movement is still measured from 110.
    EXPECT_DOUBLE_EQ(p.send(110), -1);  // no movement
    EXPECT_DOUBLE_EQ(p.send(55), refScaled(110, 55, 63) / 127.0);
    EXPECT_DOUBLE_EQ(p.send(0), refScaled(55, 0, 63) / 127.0);
    EXPECT_DOUBLE_EQ(p.send(127), refScaled(0, 127, 63) / 127.0);
    // Literal checks of the arithmetic: 64/27*10 + 63 = 86.70 -> 87; 63/110*-55 + 63 = 31.5 -> 32.
    EXPECT_EQ(refScaled(100, 110, 63), 87);
    EXPECT_EQ(refScaled(110, 55, 63), 32);
    EXPECT_EQ(refScaled(55, 0, 63), 0);
    EXPECT_EQ(refScaled(0, 127, 63), 127);
  }
  {  // Scaled result goes through the binding's curve.
    Probe p;
    CcBinding b = ccBinding(kDecay, 7, 0, kCcTakeoverScaled);
    b.curve = 1;
    p.map = ccMapOf({b});
    p.useRead = true;
    p.current = 0.3;
    // Squaring puts k at 70 for 0.3. Moving 20 to 50 gives 57 / 107 * 30 + 70 = 85.98, so step 86,
    // which then goes through the curve.
    const int k = refNearest(b, HALVO_PARAMS[kDecay], 0.3);
    EXPECT_EQ(p.send(20), -1);
    EXPECT_DOUBLE_EQ(p.send(50), refApply(b, HALVO_PARAMS[kDecay], (int)refScaled(20, 50, k)));
    p.current = 0.9;
    // The reading is now 0.9 and the nearest step 120, so moving 50 to 30 gives 120 / 50 * -20 +
    // 120 = 72.
    const int k2 = refNearest(b, HALVO_PARAMS[kDecay], 0.9);
    EXPECT_DOUBLE_EQ(p.send(30), refApply(b, HALVO_PARAMS[kDecay], (int)refScaled(50, 30, k2)));
  }
  {  // Without memory there is never a previous value: no result at all.
    Probe p;
    p.map = ccMapOf({ccBinding(kLevel, 7, 0, kCcTakeoverScaled)});
    p.useState = false;
    p.useRead = true;
    p.current = 0.5;
    // The read function supplies a current value, so there is something to take over from, but no
    // movement can be measured without a stored previous value.
    EXPECT_EQ(p.send(10), -1);
    EXPECT_EQ(p.send(90), -1);
  }
  {  // With memory and no read function: first value absolute, then scaled
     // from the last output.
    Probe p;
    p.map = ccMapOf({ccBinding(kLevel, 7, 0, kCcTakeoverScaled)});
    EXPECT_DOUBLE_EQ(p.send(100), 100.0 / 127.0);
    // The last output places the parameter at 100, the same as the control, so the scaled move 27
    // / 27 * 10 + 100 lands on 110 exactly.
    EXPECT_DOUBLE_EQ(p.send(110), refScaled(100, 110, 100) / 127.0);
  }
  {  // Without memory or read: plain absolute.
    Probe p;
    p.map = ccMapOf({ccBinding(kLevel, 7, 0, kCcTakeoverScaled)});
    p.useState = false;
    // With nothing known about the current value there is nothing to take over from.
    EXPECT_DOUBLE_EQ(p.send(42), 42.0 / 127.0);
  }
}

// --- relative modes ---------------------------------------------------------

TEST(CcProbeRelative, ThreeEncodings) {
  // In mode 1, values below 64 step down by the value and those above step up by value - 64. Mode
  // 2 steps by value - 64 throughout. Mode 3 is 7-bit two's complement, so 100 means 100 - 128 =
  // -28. Zero steps give no result. Values are clamped first: 500 becomes 127, which is -1 in mode
  // 3.
  struct Case {
    uint8_t mode;
    int value;
    int step;  // 999: no result
  } cases[] = {
      {1, 0, 999},  {1, 64, 999}, {1, 1, -1},  {1, 10, -10}, {1, 63, -63}, {1, 65, 1},   {1, 70, 6},
      {1, 127, 63}, {1, 200, 63}, {1, -4, 999}, {2, 64, 999}, {2, 65, 1},   {2, 63, -1},  {2, 0, -64},
      {2, 127, 63}, {2, 300, 63}, {3, 0, 999},  {3, 64, 999}, {3, 1, 1},    {3, 63, 63},  {3, 127, -1},
      {3, 65, -63}, {3, 100, -28}, {3, 500, -1},
  };
  for (const Case& c : cases) {
    // The readings at both ends check that a step stops at 0 or 127 instead of wrapping; 0.2
    // starts from step 25.
    for (double cur : {0.5, 0.0, 1.0, 0.2}) {
      Probe p;
      p.map = ccMapOf({ccBinding(kLevel, 7, c.mode)});
      p.useRead = true;
      p.current = cur;
      const int k = refNearest(p.map.bindings[0], HALVO_PARAMS[kLevel], cur);
      const double got = p.send(c.value);
      if (c.step == 999) {
        EXPECT_EQ(got, -1) << int(c.mode) << " " << c.value;
      } else {
        int t = k + c.step;
        t = t < 0 ? 0 : (t > 127 ? 127 : t);
        EXPECT_DOUBLE_EQ(got, t / 127.0) << int(c.mode) << " " << c.value << " cur " << cur;
      }
    }
  }
  // Without memory or read the base is 0; with memory it is the last output.
  Probe p;
  p.map = ccMapOf({ccBinding(kLevel, 7, 1)});
  p.useState = false;
  // 65 is a step of +1. Sending it twice gives the same result because nothing is remembered, and
  // the step of -1 stops at 0.
  EXPECT_DOUBLE_EQ(p.send(65), 1.0 / 127.0);
  EXPECT_DOUBLE_EQ(p.send(65), 1.0 / 127.0);
  EXPECT_DOUBLE_EQ(p.send(1), 0.0);
  p.useState = true;
  // State is switched on while still empty, so the base is 0 once more: +3 gives 3, +3 gives 6 and
  // -2 gives 4.
  EXPECT_DOUBLE_EQ(p.send(67), 3.0 / 127.0);
  EXPECT_DOUBLE_EQ(p.send(67), 6.0 / 127.0);
  EXPECT_DOUBLE_EQ(p.send(2), 4.0 / 127.0);
  // A list parameter steps through the same 128 values.
  Probe l;
  l.map = ccMapOf({ccBinding(kRatio, 7, 2)});
  l.useRead = true;
  l.current = 2.0 / 19.0;  // option 2: nearest controller value 13 (13*19/127 = 1.945)
  ASSERT_EQ(refNearest(l.map.bindings[0], HALVO_PARAMS[kRatio], 2.0 / 19.0), 13);
  // One step up moves from 13 to 14, which is plain 14 * 19 / 127 = 2.09, so a single step need
  // not reach the next option.
  EXPECT_DOUBLE_EQ(l.send(65), refApply(l.map.bindings[0], HALVO_PARAMS[kRatio], 14));
}

TEST(CcProbeRelative, NearestValueTiesGoToTheLowest) {
  // Range -1..2 on a 0..1 parameter: every k up to 42 gives 0 and every k from
  // 85 gives 1, so nearest(0) is 0 and nearest(1) is 85.
  CcBinding b = ccBinding(kLevel, 7, 1);
  b.hasMin = b.hasMax = true;
  b.min = -1;
  b.max = 2;
  // The step down below starts from 85, the lowest value that gives 1. Starting from 127 would
  // leave the output at 1 for many steps; from 85 the first one already gives 84 * 3 / 127 - 1 =
  // 125/127.
  ASSERT_EQ(refNearest(b, HALVO_PARAMS[kLevel], 1.0), 85);
  ASSERT_EQ(refNearest(b, HALVO_PARAMS[kLevel], 0.0), 0);
  Probe p;
  p.map = ccMapOf({b});
  p.useRead = true;
  p.current = 1.0;
  EXPECT_DOUBLE_EQ(p.send(1), refApply(b, HALVO_PARAMS[kLevel], 84));  // 125/127
  EXPECT_NEAR(p.send(1), 125.0 / 127.0, 1e-12);
  p.current = 0.0;
  EXPECT_DOUBLE_EQ(p.send(65), 0.0);  // k 0 + 1 is still 0
  p.current = 0.0;
  // Step 63 on this range gives 63 * 3 / 127 - 1 = 62/127.
  EXPECT_DOUBLE_EQ(p.send(127), refApply(b, HALVO_PARAMS[kLevel], 63));
  // Read values out of range are clamped to 0..1 first.
  p.current = 7.0;
  EXPECT_NEAR(p.send(1), 125.0 / 127.0, 1e-12);
  p.current = -3.0;
  EXPECT_DOUBLE_EQ(p.send(127), refApply(b, HALVO_PARAMS[kLevel], 63));
  // Infinite readings follow the same clamping, so they act like 1 and 0.
  p.current = std::numeric_limits<double>::infinity();
  EXPECT_NEAR(p.send(1), 125.0 / 127.0, 1e-12);
  p.current = -std::numeric_limits<double>::infinity();
  EXPECT_DOUBLE_EQ(p.send(127), refApply(b, HALVO_PARAMS[kLevel], 63));
  // A NaN reading gives some value in range, never NaN.
  p.current = std::numeric_limits<double>::quiet_NaN();
  // The exact result is left open; only the range is checked, and a NaN would fail it because its
  // comparisons are false.
  for (int v : {1, 65, 127}) {
    const double got = p.send(v);
    EXPECT_TRUE(got >= 0.0 && got <= 1.0) << v;
  }
  // Midway on 0..1 between 63/127 and 64/127: the lower wins.
  CcBinding lin = ccBinding(kLevel, 7, 2);
  Probe q;
  q.map = ccMapOf({lin});
  q.useRead = true;
  q.current = 63.5 / 127.0;
  ASSERT_EQ(refNearest(lin, HALVO_PARAMS[kLevel], 63.5 / 127.0), 63);
  // Base 63 plus one gives 64, which tells the two candidates apart: a base of 64 would give 65.
  EXPECT_DOUBLE_EQ(q.send(65), 64.0 / 127.0);
}

// --- toggle ----------------------------------------------------------------

TEST(CcProbeToggle, RisingEdgesAndRanges) {
  {
    Probe p;
    p.map = ccMapOf({ccBinding(kLevel, 7, 4)});
    // The switch point lies between 63 and 64. A value acts only when the one before it was below
    // 64, so a held or wavering control does not flip the parameter twice.
    EXPECT_EQ(p.send(0), -1);
    EXPECT_EQ(p.send(63), -1);
    EXPECT_DOUBLE_EQ(p.send(127), 1.0);  // nothing known: on
    EXPECT_EQ(p.send(127), -1);          // no rising edge
    EXPECT_EQ(p.send(64), -1);
    EXPECT_EQ(p.send(0), -1);
    EXPECT_DOUBLE_EQ(p.send(64), 0.0);  // last output was on: off
    EXPECT_EQ(p.send(10), -1);
    EXPECT_DOUBLE_EQ(p.send(100), 1.0);  // last output was off: on
    // -50 is clamped to 0, which is no edge but arms the next one.
    EXPECT_DOUBLE_EQ(p.send(-50), -1);
    EXPECT_DOUBLE_EQ(p.send(5000), 0.0);
  }
  {  // With a read function: equidistant is not closer to on.
    Probe p;
    p.map = ccMapOf({ccBinding(kLevel, 7, 4)});
    p.useRead = true;
    p.current = 1.0;
    // The first value has no predecessor and still counts as a rising edge. The reading is at the
    // on end, so the result is off.
    EXPECT_DOUBLE_EQ(p.send(127), 0.0);
    p.current = 0.5;
    EXPECT_EQ(p.send(0), -1);
    EXPECT_DOUBLE_EQ(p.send(127), 1.0);
    p.current = 0.51;
    // A low value is needed before each further press, since the previous 127 is remembered.
    EXPECT_EQ(p.send(0), -1);
    EXPECT_DOUBLE_EQ(p.send(127), 0.0);
  }
  {  // Without memory every value of 64 or more acts.
    Probe p;
    p.map = ccMapOf({ccBinding(kLevel, 7, 4)});
    p.useState = false;
    // No earlier value is kept, so each press looks like a first one; with no known position
    // either, the result is on both times.
    EXPECT_DOUBLE_EQ(p.send(127), 1.0);
    EXPECT_DOUBLE_EQ(p.send(127), 1.0);
    EXPECT_EQ(p.send(63), -1);
  }
  {  // Range ends, inverted: off is the normalized min, on the normalized max.
    Probe p;
    CcBinding b = ccBinding(kDecay, 7, 4);
    b.hasMin = b.hasMax = true;
    b.min = 6;
    b.max = 1;
    p.map = ccMapOf({b});
    p.useRead = true;
    // Off is about 0.750 and on about 0.124, so on is the smaller number here. The choice must go
    // by distance to each end and not by which is larger.
    const double off = (6 - 0.005) / 7.995, on = (1 - 0.005) / 7.995;
    p.current = 0.0;  // closer to on
    EXPECT_DOUBLE_EQ(p.send(127), off);
    p.current = 1.0;  // closer to off
    EXPECT_EQ(p.send(0), -1);
    EXPECT_DOUBLE_EQ(p.send(127), on);
  }
  {  // A list parameter: the ends are options 0 and 19, or the range's.
    Probe p;
    CcBinding b = ccBinding(kRatio, 7, 4);
    b.hasMax = true;
    b.max = 9.5;
    p.map = ccMapOf({b});
    // The upper end 9.5 normalizes to 0.5, and the lower end comes from the descriptor. The
    // remembered 0.5 equals on, so the next press gives 0.
    EXPECT_DOUBLE_EQ(p.send(127), 0.5);
    EXPECT_EQ(p.send(0), -1);
    EXPECT_DOUBLE_EQ(p.send(127), 0.0);
  }
  {  // Unknown value mode: nothing.
    Probe p;
    // The modes tested above end at 4; 5 and 255 must be ignored and not treated as absolute.
    p.map = ccMapOf({ccBinding(kLevel, 7, 5)});
    EXPECT_EQ(p.send(127), -1);
    p.map.bindings[0].valueMode = 255;
    EXPECT_EQ(p.send(100), -1);
  }
}

// --- bad input -------------------------------------------------------------

double readNan(void*, unsigned) { return std::numeric_limits<double>::quiet_NaN(); }

TEST(CcProbeBadInput, OverlongCountsDuplicatesAndNanReadings) {
  // Bigger than the map's capacity, so a walk past the bindings would show in the returned count.
  CcResolution out[200];
  // A count past the 64 bindings never walks past them.
  CcMap m;
  for (auto& b : m.bindings) b = ccBinding(kLevel);
  m.count = 1000;
  CcRouterState st;
  const unsigned n = ccResolve(m, 7, 1, 99, &st, nullptr, nullptr, out, 200);
  EXPECT_LE(n, kCcMapCapacity);
  for (unsigned i = 0; i < n; ++i) EXPECT_DOUBLE_EQ(out[i].normalized, 99.0 / 127.0);
  // Duplicate bindings each answer, each with its own memory.
  CcMap dup = ccMapOf({ccBinding(kLevel, 7, 0, kCcTakeoverPickup), ccBinding(kLevel, 7, 0, kCcTakeoverPickup)});
  CcRouterState ds;
  double cur = 0.5;
  EXPECT_EQ(ccResolve(dup, 7, 1, 63, &ds, readCtx, &cur, out, 4), 2u);
  // Both bindings have crossed, so the pickup of the first did not use up the event for the
  // second.
  EXPECT_TRUE(ds.bindings[0].pickedUp);
  EXPECT_TRUE(ds.bindings[1].pickedUp);
  // NaN readings: every mode answers inside 0..1 or not at all.
  for (uint8_t mode = 0; mode <= 4; ++mode) {
    for (uint8_t takeover = 0; takeover <= 2; ++takeover) {
      CcMap one = ccMapOf({ccBinding(kDecay, 7, mode, takeover)});
      CcRouterState s1;
      // One state serves the whole series, which holds small steps, large jumps and both
      // directions, so takeover and toggle memory are in use when the NaN arrives.
      for (int v : {0, 10, 63, 64, 65, 127, 3, 120}) {
        const unsigned k = ccResolve(one, 7, 1, v, &s1, readNan, nullptr, out, 4);
        ASSERT_LE(k, 1u);
        if (k == 1) {
          EXPECT_TRUE(out[0].normalized >= 0.0 && out[0].normalized <= 1.0) << int(mode) << " " << v;
        }
      }
    }
  }
  // Non-finite range ends never turn into a value outside 0..1.
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  for (uint32_t param : {kRatio, kLevel}) {
    // Each pair of ends is tried, including two infinities, whose difference can itself be NaN.
    // The checks require both comparisons to hold, so a NaN result fails as well.
    for (double lo : {nan, inf, -inf, 0.0}) {
      for (double hi : {nan, inf, -inf, 1.0}) {
        for (uint8_t mode : {uint8_t(0), uint8_t(1), uint8_t(4)}) {
          CcBinding b = ccBinding(param, 7, mode);
          b.hasMin = b.hasMax = true;
          b.min = lo;
          b.max = hi;
          for (int v : {0, 64, 127}) {
            const double a = ccApplyNormalized(b, HALVO_PARAMS[param], v);
            EXPECT_TRUE(a >= 0.0 && a <= 1.0) << lo << " " << hi << " " << v;
          }
          CcMap one = ccMapOf({b});
          for (int v : {0, 65, 127}) {
            // No result is accepted too; only a value that is delivered has to lie in range.
            if (ccResolve(one, 7, 1, v, nullptr, readNan, nullptr, out, 4) == 1) {
              EXPECT_TRUE(out[0].normalized >= 0.0 && out[0].normalized <= 1.0) << lo << " " << hi << " " << v;
            }
          }
        }
      }
    }
  }
  // Activity with out-of-range channel and value keeps their low bits.
  CcActivityFeed feed;
  feed.record(3, -1, -1);
  // Bit 16 marks the slot as filled, so activity with channel 0 and value 0 still differs from an
  // empty slot.
  EXPECT_EQ(feed.slots[3].load(), (1u << 16) | (255u << 8) | 127u);
}

// --- map store ---------------------------------------------------------------

TEST(CcProbeStore, PublicationAndReclamation) {
  CcMapStore store;
  EXPECT_EQ(store.current.load(), &store.embedded);
  EXPECT_FALSE(store.changed.load());
  CcMap m1 = ccMapOf({ccBinding(kLevel)});
  ASSERT_TRUE(store.publish(m1));
  EXPECT_TRUE(store.changed.load());
  const CcMap* c1 = store.current.load();
  // publish stores its own copy, so m1 can be reused or changed afterwards.
  EXPECT_NE(c1, &store.embedded);
  EXPECT_EQ(*c1, m1);
  EXPECT_TRUE(store.retired.empty());  // the embedded map is never retired
  for (int i = 0; i < 5; ++i) {
    CcMap m = ccMapOf({ccBinding(uint32_t(i))});
    ASSERT_TRUE(store.publish(m));
    EXPECT_EQ(*store.current.load(), m);
  }
  // The first publish of the loop retires c1 and the next four retire their predecessors. They all
  // carry epoch 0 because the reader has not advanced.
  ASSERT_EQ(store.retired.size(), 5u);
  EXPECT_EQ(store.retired[0].map, c1);
  for (const auto& r : store.retired) EXPECT_EQ(r.epoch, 0u);
  store.collect();
  EXPECT_EQ(store.retired.size(), 5u);
  // A retired map is freed only once the reader epoch is at least its own epoch plus 2, so one
  // step forward is not enough.
  store.readerEpoch.store(1);
  store.collect();
  EXPECT_EQ(store.retired.size(), 5u);  // 0 + 2 > 1
  store.readerEpoch.store(2);
  const CcMap* replacedNext = store.current.load();
  ASSERT_TRUE(store.publish(m1));
  // publish collects as well: the five maps from epoch 0 are due at epoch 2, and only the map just
  // replaced remains, tagged with 2. It therefore stays through epoch 3 and goes at 4.
  ASSERT_EQ(store.retired.size(), 1u);
  EXPECT_EQ(store.retired[0].map, replacedNext);
  EXPECT_EQ(store.retired[0].epoch, 2u);
  store.readerEpoch.store(3);
  store.collect();
  EXPECT_EQ(store.retired.size(), 1u);
  store.readerEpoch.store(4);
  store.collect();
  EXPECT_TRUE(store.retired.empty());
}

// --- activity feed -----------------------------------------------------------

TEST(CcProbeFeed, SlotsPendingBitsAndQuietTime) {
  CcActivityFeed feed;
  CcActivityRecord out[130];
  EXPECT_FALSE(feed.pending.load());
  // Controllers outside 0..127 are dropped without touching a slot or the pending flag.
  feed.record(128, 1, 5);
  feed.record(-1, 1, 5);
  EXPECT_FALSE(feed.pending.load());
  for (const auto& s : feed.slots) EXPECT_EQ(s.load(), 0u);

  feed.record(10, 300, 200);  // channel keeps its low 8 bits, value its low 7
  // 300 - 256 = 44 and 200 - 128 = 72.
  EXPECT_EQ(feed.slots[10].load(), (1u << 16) | (44u << 8) | 72u);
  EXPECT_TRUE(feed.pending.load());
  // With nowhere to write, the drain must leave the activity in its slot, not consume it.
  EXPECT_EQ(feed.drain(1000, nullptr, 4), 0u);
  EXPECT_EQ(feed.drain(1000, out, 0), 0u);
  EXPECT_EQ(feed.slots[10].load(), (1u << 16) | (44u << 8) | 72u);

  // A first drain within 32 ms of time 0 holds the activity back.
  EXPECT_EQ(feed.drain(32, out, 4), 0u);
  EXPECT_TRUE(feed.pending.load());
  const int64_t t = 1000;
  ASSERT_EQ(feed.drain(t, out, 4), 1u);
  EXPECT_EQ(out[0].cc, 10);
  EXPECT_EQ(out[0].channel, 44);
  EXPECT_EQ(out[0].value, 72);
  // Reporting empties the slot and notes the time, from which the quiet time of this controller is
  // measured.
  EXPECT_EQ(feed.slots[10].load(), 0u);
  EXPECT_EQ(feed.lastReportMs[10], t);
  EXPECT_FALSE(feed.pending.load());

  feed.record(10, 2, 40);
  feed.record(10, 3, 41);
  EXPECT_EQ(feed.drain(t + 10, out, 4), 0u);
  EXPECT_TRUE(feed.pending.load());
  // Exactly 32 ms is still too early; the report comes at 33. Records made meanwhile overwrite
  // each other, so only the latest, value 42, is delivered.
  EXPECT_EQ(feed.drain(t + 32, out, 4), 0u);
  feed.record(10, 4, 42);
  ASSERT_EQ(feed.drain(t + 33, out, 4), 1u);
  EXPECT_EQ(out[0].channel, 4);
  EXPECT_EQ(out[0].value, 42);
  EXPECT_FALSE(feed.pending.load());

  // All 128 controllers, drained through a small output in controller order.
  CcActivityFeed all;
  // Recorded from the highest controller down, so the ascending output shows that order comes from
  // the slot number and not from arrival.
  for (int cc = 127; cc >= 0; --cc) all.record(cc, cc % 16 + 1, 127 - cc);
  ASSERT_EQ(all.drain(5000, out, 50), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(out[i].cc, i);
    EXPECT_EQ(out[i].channel, i % 16 + 1);
    EXPECT_EQ(out[i].value, 127 - i);
  }
  // The flag has to stay set while slots are left over, or the remaining 78 would wait for a new
  // record.
  EXPECT_TRUE(all.pending.load());
  ASSERT_EQ(all.drain(5000, out, 130), 78u);
  EXPECT_EQ(out[0].cc, 50);
  EXPECT_EQ(out[77].cc, 127);
  EXPECT_FALSE(all.pending.load());
  for (int cc = 0; cc < 128; ++cc) EXPECT_EQ(all.lastReportMs[cc], 5000) << cc;
  // Plenty of time has passed, but the slots are empty, so nothing is reported twice.
  EXPECT_EQ(all.drain(9000, out, 130), 0u);
  for (int cc = 0; cc < 128; ++cc) all.record(cc, 1, cc);
  ASSERT_EQ(all.drain(9000, out, 128), 128u);
  EXPECT_EQ(out[127].value, 127);
}

TEST(CcProbeFeed, MidiCcMessage) {
  std::string s = "x";
  // The text is appended, so the x already in the string must survive; a caller who wants just the
  // message clears the string first.
  writeMidiCcJson(s, CcActivityRecord{10, 3, 127});
  EXPECT_EQ(s, "x{\"type\":\"halvo.midiCc\",\"cc\":10,\"channel\":3,\"value\":127}");
  s.clear();
  writeMidiCcJson(s, CcActivityRecord{0, 0, 0});
  EXPECT_EQ(s, "{\"type\":\"halvo.midiCc\",\"cc\":0,\"channel\":0,\"value\":0}");
  s.clear();
  // The writer prints the fields as they are and does not limit them to MIDI ranges.
  writeMidiCcJson(s, CcActivityRecord{255, 255, 255});
  EXPECT_EQ(s, "{\"type\":\"halvo.midiCc\",\"cc\":255,\"channel\":255,\"value\":255}");
}

}  // namespace
}  // namespace halvo
