// push_event and process allocate nothing, also while voices are stolen,
// released, retriggered and parameters (the feedback table among them) change.
#include <gtest/gtest.h>

#include "tests/host/alloc_counter.h"
#include "tests/program/program_harness.h"

namespace {

using halvo::test::ScopedAllocCounter;

TEST(NoAllocation, PushEventAndProcess) {
  ASSERT_TRUE(halvo::test::allocCounterInstalled());
  lmpr_orvane_9d51c8e3f217_runtime_init();
  // create does allocate: the counter sees the program's allocations.
  uint32_t h = 0;
  {
    ScopedAllocCounter creating;
    h = (uint32_t)lmpr_orvane_9d51c8e3f217_create(128, 0, 2, 48000);
    EXPECT_GT(creating.stop().total, 0u);
  }
  ASSERT_NE(h, 0u);
  float* out = nullptr;
  uint64_t count = 0;
  lmpr_orvane_9d51c8e3f217_output_view(h, &out, &count);

  double statusSum = 0;
  ScopedAllocCounter counter;
  for (int block = 0; block < 200; ++block) {
    const uint32_t note = 36 + (block * 7) % 48;
    statusSum += lmpr_orvane_9d51c8e3f217_push_event(h, 1, 0, 21, (block % 10) / 10.0);
    statusSum += lmpr_orvane_9d51c8e3f217_push_event(h, 1, 5, (uint32_t)(block % 25), 0.5);
    statusSum += lmpr_orvane_9d51c8e3f217_push_event(h, 2, 10, note, 0.9);
    statusSum += lmpr_orvane_9d51c8e3f217_push_event(h, 2, 20, note, 0.7);  // retrigger
    statusSum += lmpr_orvane_9d51c8e3f217_push_event(h, 3, 100, note - 12, 0);
    statusSum += lmpr_orvane_9d51c8e3f217_process(h, 128);
  }
  // A refused event and its retries allocate nothing either.
  statusSum += lmpr_orvane_9d51c8e3f217_push_event(h, 4, 0, 1, 0.5);
  const double refused = lmpr_orvane_9d51c8e3f217_process(h, 128);
  const auto counts = counter.stop();
  EXPECT_EQ(counts.total, 0u);
  EXPECT_EQ(statusSum, 0);
  EXPECT_EQ(refused, 2);
  lmpr_orvane_9d51c8e3f217_destroy(h);
}

}  // namespace
