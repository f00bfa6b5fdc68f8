// The exported entries as a host sees them: handles and generations, the
// status answers, event delivery, the queue and the output views.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "program/lm_program.h"
#include "tests/program/program_harness.h"

namespace {

using namespace orvane_test;

#define P(name) lmpr_orvane_9d51c8e3f217_##name

class Entries : public ::testing::Test {
 protected:
  void SetUp() override { initRuntime(); }

  static std::vector<float> left(uint32_t handle) {
    float* data = nullptr;
    uint64_t count = 0;
    P(output_view)(handle, &data, &count);
    return std::vector<float>(data, data + 128);
  }
  static bool allZero(const std::vector<float>& v, size_t from = 0, size_t to = 128) {
    for (size_t i = from; i < to; ++i)
      if (v[i] != 0) return false;
    return true;
  }
};

TEST_F(Entries, HandlesEncodeSlotAndGeneration) {
  EXPECT_EQ(P(create)(128, 0, 2, 48000), 1);
  EXPECT_EQ(P(create)(128, 0, 2, 48000), 2);
  EXPECT_EQ(P(destroy)(1), 0);
  EXPECT_EQ(P(create)(128, 0, 2, 48000), 33);  // slot 0, generation 2
  EXPECT_EQ(P(destroy)(33), 0);
  EXPECT_EQ(P(destroy)(2), 0);

  // runtime_init starts every slot over at generation 0.
  initRuntime();
  EXPECT_EQ(P(create)(128, 0, 2, 44100), 1);
}

TEST_F(Entries, GenerationWrapsToOneNotZero) {
  // One creation before the wrap: generation 4294967295, a handle beyond the
  // 32-bit range (returned as a double).
  lm_entries_set_generation(0, 4294967294.0);
  EXPECT_EQ(P(create)(128, 0, 2, 48000), 0 + 32 * 4294967294.0 + 1);
  lm_entries_set_generation(3, 4294967295.0);
  EXPECT_EQ(P(create)(128, 0, 2, 48000), 2);  // slot 1, generation 1
  EXPECT_EQ(P(create)(128, 0, 2, 48000), 3);  // slot 2
  EXPECT_EQ(P(create)(128, 0, 2, 48000), 4);  // slot 3 wrapped to generation 1
  EXPECT_EQ(P(push_event)(4, 2, 0, 60, 1), 0);
}

TEST_F(Entries, CreateRefusals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    uint32_t maxBlock, inputs, outputs;
    double rate;
  };
  // None of these takes a slot.
  const Case beforeSlot[] = {{0, 0, 2, 48000},   {129, 0, 2, 48000}, {128, 1, 2, 48000},
                             {128, 0, 1, 48000}, {128, 0, 2, 0},     {128, 0, 2, -48000},
                             {128, 0, 2, nan},   {128, 0, 2, inf}};
  for (const Case& c : beforeSlot)
    EXPECT_EQ(P(create)(c.maxBlock, c.inputs, c.outputs, c.rate), 0) << c.maxBlock << " " << c.rate;
  EXPECT_EQ(P(create)(128, 0, 2, 48000), 1);
  EXPECT_EQ(P(destroy)(1), 0);

  // Refused by the instrument after taking the slot: the generation advances.
  EXPECT_EQ(P(create)(64, 0, 2, 48000), 0);
  EXPECT_EQ(P(create)(128, 0, 2, 1e39), 0);  // finite, but not as a 32-bit float
  EXPECT_EQ(P(create)(128, 0, 2, 48000), 97);
}

TEST_F(Entries, ThirtyThirdCreateIsRefused) {
  for (int k = 1; k <= 32; ++k) ASSERT_EQ(P(create)(128, 0, 2, 48000), k);
  EXPECT_EQ(P(create)(128, 0, 2, 48000), 0);
  EXPECT_EQ(P(destroy)(17), 0);
  EXPECT_EQ(P(create)(128, 0, 2, 48000), 17 + 32);
}

TEST_F(Entries, InvalidHandlesAreAnsweredWithStatusOneAndEmptyViews) {
  ASSERT_EQ(P(create)(128, 0, 2, 48000), 1);
  ASSERT_EQ(P(destroy)(1), 0);
  ASSERT_EQ(P(create)(128, 0, 2, 48000), 33);
  ASSERT_EQ(P(create)(128, 0, 2, 48000), 2);
  ASSERT_EQ(P(destroy)(2), 0);
  // 0, the largest handle, a destroyed handle, an older generation of a live
  // slot, a never-used slot.
  for (uint32_t h : {0u, 4294967295u, 2u, 1u, 5u}) {
    EXPECT_EQ(P(push_event)(h, 2, 0, 60, 1), 1) << h;
    EXPECT_EQ(P(process)(h, 128), 1) << h;
    EXPECT_EQ(P(reset)(h), 1) << h;
    EXPECT_EQ(P(destroy)(h), 1) << h;
    float* data = nullptr;
    uint64_t count = 99;
    P(output_view)(h, &data, &count);
    EXPECT_EQ(count, 0u);
    EXPECT_NE(data, nullptr);
  }
  float* data = nullptr;
  uint64_t count = 99;
  P(input_view)(33, &data, &count);
  EXPECT_EQ(count, 0u);
  EXPECT_NE(data, nullptr);
}

TEST_F(Entries, PushEventStatusesInTheirOrder) {
  const uint32_t h = createInstance(48000);
  ASSERT_EQ(h, 1u);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    uint32_t kind, frame, a;
    double value;
    double status;
  };
  const Case cases[] = {
      {2, 128, 60, 1, 1},     // frame not below the maximum block
      {5, 128, 0, nan, 1},    // the frame test comes before the kind test
      {5, 0, 0, 0, 2},        // unknown kind
      {0, 0, 0, 0, 2},        //
      {1, 0, 25, 0.5, 2},     // parameter index
      {2, 0, 128, 1, 2},      // note number
      {2, 0, 60, 1.5, 2},     // velocity between 1 and 2
      {2, 0, 60, -0.1, 2},    //
      {2, 0, 60, 3.5, 2},     //
      {2, 0, 60, inf, 2},     // infinite velocity: argument test
      {2, 0, 60, nan, 3},     // NaN velocity: finiteness test
      {3, 0, 60, 0.5, 2},     // note off takes exactly 0
      {4, 0, 1, 1.1, 2},      // controller value above 1
      {4, 0, 128, 0.5, 2},    // controller number
      {1, 0, 3, inf, 3},      // parameter not finite
      {2, 0, 60, 2.5, 0},     // accepted velocities
      {2, 0, 60, 0, 0},       //
      {1, 20, 2, 0.5, 0},     //
      {2, 10, 61, 1, 4},      // earlier than the last queued event
      {3, 20, 61, 0, 0},      // equal frames keep their order
      {3, 20, 62, 0, 0},      //
  };
  for (const Case& c : cases) {
    EXPECT_EQ(P(push_event)(h, c.kind, c.frame, c.a, c.value), c.status)
        << "kind " << c.kind << " frame " << c.frame << " a " << c.a << " value " << c.value;
  }
}

TEST_F(Entries, SixtyFifthEventIsRefusedAndTheQueueStillRenders) {
  const uint32_t h = createInstance(48000);
  for (int k = 0; k < 64; ++k) ASSERT_EQ(P(push_event)(h, 1, k, 2, 0.5), 0) << k;
  EXPECT_EQ(P(push_event)(h, 2, 100, 60, 1), 3);
  // The order test comes after the count test.
  EXPECT_EQ(P(push_event)(h, 2, 0, 60, 1), 3);
  EXPECT_EQ(P(process)(h, 128), 0);
  EXPECT_EQ(P(push_event)(h, 2, 0, 60, 1), 0);  // emptied by the process
}

TEST_F(Entries, ParametersAtAFrameAreDeliveredBeforeNotes) {
  // Note on then algorithm change at frame 0: the note starts with the new
  // algorithm, exactly as if the change had been queued first.
  auto renderWith = [](const std::vector<TimedEvent>& events) {
    initRuntime();
    const uint32_t h = createInstance(48000);
    return render(h, 512, 128, events).left;
  };
  const auto noteThenParam = renderWith({{0, kKindNoteOn, 60, 1}, {0, kKindParam, 0, 5}});
  const auto paramThenNote = renderWith({{0, kKindParam, 0, 5}, {0, kKindNoteOn, 60, 1}});
  const auto factory = renderWith({{0, kKindNoteOn, 60, 1}});
  EXPECT_EQ(noteThenParam, paramThenNote);
  EXPECT_NE(noteThenParam, factory);
}

TEST_F(Entries, CutsAtEventFramesDoNotDependOnBlockSizes) {
  // The same events at the same absolute frames, rendered in blocks of 128,
  // 37 and 1 frames, give the same samples.
  GoldenScenario scenario;
  for (const GoldenScenario& s : goldenScenarios())
    if (s.name == "param_changes_in_block") scenario = s;
  ASSERT_FALSE(scenario.events.empty());
  std::vector<float> reference;
  for (uint32_t block : {128u, 37u, 1u}) {
    initRuntime();
    const uint32_t h = createInstance(48000);
    const auto out = render(h, scenario.frames, block, scenario.events);
    EXPECT_EQ(out.left, out.right);
    if (reference.empty()) {
      reference = out.left;
    } else {
      EXPECT_EQ(out.left, reference) << "block " << block;
    }
  }
}

TEST_F(Entries, NoteAndReleaseInsideOneBlock) {
  // [note on 60 at 0, op 1 level at 0, note off 60 at 64]: frames 64.. start
  // the release (matches a rendering with the note off at the next block).
  const uint32_t h = createInstance(48000);
  ASSERT_EQ(P(push_event)(h, 2, 0, 60, 1), 0);
  ASSERT_EQ(P(push_event)(h, 1, 0, 2, 0.5), 0);
  ASSERT_EQ(P(push_event)(h, 3, 64, 60, 0), 0);
  ASSERT_EQ(P(process)(h, 128), 0);
  const auto one = left(h);

  initRuntime();
  const uint32_t g = createInstance(48000);
  ASSERT_EQ(P(push_event)(g, 1, 0, 2, 0.5), 0);
  ASSERT_EQ(P(push_event)(g, 2, 0, 60, 1), 0);
  ASSERT_EQ(P(process)(g, 64), 0);
  const auto firstHalf = left(g);
  ASSERT_EQ(P(push_event)(g, 3, 0, 60, 0), 0);
  ASSERT_EQ(P(process)(g, 64), 0);
  const auto secondHalf = left(g);
  for (int f = 0; f < 64; ++f) {
    ASSERT_EQ(one[f], firstHalf[f]) << f;
    ASSERT_EQ(one[64 + f], secondHalf[f]) << f;
  }
  EXPECT_FALSE(allZero(one));
}

TEST_F(Entries, ProcessFrameCounts) {
  const uint32_t h = createInstance(48000);
  // frames 0: nothing rendered, queue dropped.
  ASSERT_EQ(P(push_event)(h, 2, 0, 60, 1), 0);
  EXPECT_EQ(P(process)(h, 0), 0);
  EXPECT_EQ(P(process)(h, 128), 0);
  EXPECT_TRUE(allZero(left(h)));
  // Events at or beyond the rendered frames are dropped.
  ASSERT_EQ(P(push_event)(h, 2, 100, 60, 1), 0);
  EXPECT_EQ(P(process)(h, 64), 0);
  EXPECT_EQ(P(process)(h, 128), 0);
  EXPECT_TRUE(allZero(left(h)));
  // 129 frames: refused, the queue kept.
  ASSERT_EQ(P(push_event)(h, 2, 0, 60, 1), 0);
  EXPECT_EQ(P(process)(h, 129), 1);
  EXPECT_EQ(P(process)(h, 128), 0);
  EXPECT_FALSE(allZero(left(h)));
  // Positions beyond the rendered frames keep what they held.
  const auto before = left(h);
  EXPECT_EQ(P(process)(h, 10), 0);
  const auto after = left(h);
  for (int f = 10; f < 128; ++f) ASSERT_EQ(after[f], before[f]);
}

TEST_F(Entries, RefusedEventsFailEveryProcessUntilReset) {
  struct Case {
    const char* what;
    TimedEvent bad;
  };
  const Case cases[] = {
      {"controller", {64, kKindControl, 1, 0.5}},
      // Finite as a double, infinite as the stored 32-bit float.
      {"overflowing parameter", {64, kKindParam, 2, 1e39}},
  };
  for (const Case& c : cases) {
    initRuntime();
    const uint32_t h = createInstance(48000);
    ASSERT_EQ(P(push_event)(h, 2, 0, 60, 1), 0);
    ASSERT_EQ(P(push_event)(h, c.bad.kind, c.bad.frame, c.bad.a, c.bad.value), 0) << c.what;
    // Frames before the refused event are rendered and the note before it is
    // delivered again on every retry.
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(P(process)(h, 128), 2) << c.what;
      const auto out = left(h);
      EXPECT_FALSE(allZero(out, 0, 64)) << c.what;
    }
    EXPECT_EQ(P(reset)(h), 0);
    EXPECT_TRUE(allZero(left(h)));
    EXPECT_EQ(P(process)(h, 128), 0);
    EXPECT_TRUE(allZero(left(h)));
  }
}

TEST_F(Entries, ResetRestoresFactoryValuesAndKeepsTheView) {
  const uint32_t h = createInstance(48000);
  float* before = nullptr;
  uint64_t count = 0;
  P(output_view)(h, &before, &count);
  ASSERT_EQ(count, 256u);

  // The factory sound, then the same after changes and a reset.
  ASSERT_EQ(P(push_event)(h, 2, 0, 69, 1), 0);
  ASSERT_EQ(P(process)(h, 128), 0);
  const auto factory = left(h);
  ASSERT_EQ(P(push_event)(h, 1, 0, 0, 4), 0);
  ASSERT_EQ(P(push_event)(h, 1, 0, 21, 0.9), 0);
  ASSERT_EQ(P(push_event)(h, 2, 0, 50, 1), 0);
  ASSERT_EQ(P(process)(h, 128), 0);
  ASSERT_EQ(P(push_event)(h, 2, 5, 50, 1), 0);
  EXPECT_EQ(P(reset)(h), 0);
  for (int k = 0; k < 256; ++k) ASSERT_EQ(before[k], 0.0f);
  ASSERT_EQ(P(process)(h, 128), 0);  // the queued note was dropped
  EXPECT_TRUE(allZero(left(h)));
  ASSERT_EQ(P(push_event)(h, 2, 0, 69, 1), 0);
  ASSERT_EQ(P(process)(h, 128), 0);
  EXPECT_EQ(left(h), factory);

  float* after = nullptr;
  P(output_view)(h, &after, &count);
  EXPECT_EQ(after, before);
  EXPECT_EQ(P(destroy)(h), 0);
  P(output_view)(h, &after, &count);
  EXPECT_EQ(count, 0u);
}

TEST_F(Entries, InstancesHaveSeparateOutputRegions) {
  const uint32_t a = createInstance(48000);
  const uint32_t b = createInstance(48000);
  float* pa = nullptr;
  float* pb = nullptr;
  uint64_t count = 0;
  P(output_view)(a, &pa, &count);
  P(output_view)(b, &pb, &count);
  EXPECT_EQ(pb - pa, 256);
  ASSERT_EQ(P(push_event)(a, 2, 0, 60, 1), 0);
  ASSERT_EQ(P(process)(a, 128), 0);
  ASSERT_EQ(P(process)(b, 128), 0);
  EXPECT_FALSE(allZero(left(a)));
  EXPECT_TRUE(allZero(left(b)));
}

TEST_F(Entries, VersionAndCollect) {
  EXPECT_EQ(P(abi_version)(), 2);
  EXPECT_EQ(P(collect)(), 0u);
}

}  // namespace
