// The collector's threshold (read once per process from LMR_CYCLE_THRESHOLD)
// and the collector's behaviour from a fresh process. Every case runs in a
// newly started child process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/runtime_core/rc_test_util.h"

namespace {

class ThresholdTest : public ::testing::Test {
 protected:
  // The threadsafe style starts the test binary anew for the child. A plain fork would inherit a
  // threshold already read and collector state already in use.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ThresholdTest, EnvironmentValueIsReadOnceWithFallback) {
  // The value is read as a decimal prefix: leading spaces and a plus sign are accepted and
  // trailing text is ignored, so "100xyz" gives 100. Zero, negative and non-numeric values fall
  // back to 256.
  struct Case {
    const char* value;  // null: unset
    uint64_t threshold;
  } cases[] = {
      {nullptr, 256}, {"0", 256}, {"-5", 256}, {"abc", 256}, {"", 256},
      {"100", 100},   {"100xyz", 100}, {"  42", 42}, {"+7", 7}, {"1", 1},
  };
  for (const Case& c : cases) {
    // The child reports through stderr, which the parent matches. The closing newline in the
    // pattern keeps an expected 100 from matching a longer number such as 1000.
    EXPECT_EXIT(
        {
          if (c.value) {
            setenv("LMR_CYCLE_THRESHOLD", c.value, 1);
          } else {
            // The child inherits the parent's environment, so a value set there has to be removed
            // for this case.
            unsetenv("LMR_CYCLE_THRESHOLD");
          }
          const uint64_t first = lmr_cyc_threshold();
          setenv("LMR_CYCLE_THRESHOLD", "9", 1);  // too late: the first value stays
          const uint64_t second = lmr_cyc_threshold();
          fprintf(stderr, "threshold=%llu,%llu\n", static_cast<unsigned long long>(first),
                  static_cast<unsigned long long>(second));
          exit(0);
        },
        ::testing::ExitedWithCode(0),
        "threshold=" + std::to_string(c.threshold) + "," + std::to_string(c.threshold) + "\n")
        << (c.value ? c.value : "(unset)");
  }
}

// The trigger of a fresh process is zero, so buffering b starts a pass while a is still held by
// the test. Both nodes survive and are promoted; only after a is released does the pair become
// garbage.
TEST_F(ThresholdTest, FirstPossibleRootRunsANurseryPassAndTheTriggerUsesTheThreshold) {
  // Checks inside the child end it with a distinct exit code, so the status the parent sees tells
  // which one failed.
  EXPECT_EXIT(
      {
        setenv("LMR_CYCLE_THRESHOLD", "100", 1);
        if (lmr_cyc_trigger != 0 || lmr_cyc_nursery_threshold != 0) exit(2);
        rc::Node* a = rc::newNode(1);
        rc::Node* b = rc::newNode(2);
        rc::link(a, 0, b);
        rc::link(b, 0, a);
        rc::nodeRelease(b);  // the first object ever buffered: a pass runs at once
        if (lmr_gc_hdr(a)->generation != 1 || lmr_gc_hdr(b)->generation != 1) exit(3);  // survivors promoted
        if (lmr_cyc_trigger != lmr_cyc_nbuffered + 100) exit(4);
        rc::nodeRelease(a);
        if (lmr_collect_cycles() != 2) exit(5);
        exit(lmr_cyc_live == 0 ? 0 : 6);
      },
      ::testing::ExitedWithCode(0), "");
}

// The explicit collection moves the trigger from 0 to 10; without it the very first root would
// already run a pass. Nine roots then stay in the nursery buffer, and the tenth starts a pass that
// moves all ten survivors to the mature one.
TEST_F(ThresholdTest, PassesRunOnceThresholdManyNewRootsPiledUp) {
  EXPECT_EXIT(
      {
        setenv("LMR_CYCLE_THRESHOLD", "10", 1);
        lmr_collect_cycles();  // trigger = 0 buffered + 10
        std::vector<rc::Node*> held;
        for (int i = 0; i < 9; i++) {
          rc::Node* n = rc::newNode(i);
          // The retain and release pair leaves the count at 1, but a release that does not reach
          // zero buffers the node as a possible root.
          rc::nodeRetain(n);
          rc::nodeRelease(n);
          held.push_back(n);
        }
        if (lmr_roots[0].len != 9) exit(2);  // below the trigger: no pass yet
        rc::Node* tenth = rc::newNode(9);
        rc::nodeRetain(tenth);
        rc::nodeRelease(tenth);  // the tenth runs a nursery pass
        if (lmr_roots[0].len != 0 || lmr_roots[1].len != 10) exit(3);
        held.push_back(tenth);
        for (rc::Node* n : held) rc::nodeRelease(n);
        exit(lmr_cyc_live == 0 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

// The threshold of 1000 keeps 200 roots from starting a pass, which would empty the buffer while
// its growth is being watched.
TEST_F(ThresholdTest, RootBufferGrowsFrom64ByDoubling) {
  EXPECT_EXIT(
      {
        setenv("LMR_CYCLE_THRESHOLD", "1000", 1);
        lmr_collect_cycles();
        if (lmr_roots[0].cap != 0) exit(2);
        std::vector<rc::Node*> held;
        std::vector<uint64_t> caps;
        for (int i = 0; i < 200; i++) {
          rc::Node* n = rc::newNode(i);
          rc::nodeRetain(n);
          rc::nodeRelease(n);
          held.push_back(n);
          // Notes a capacity only when it changes: 64 with the first root, 128 with the 65th and
          // 256 with the 129th, which is enough for all 200.
          if (caps.empty() || caps.back() != lmr_roots[0].cap) caps.push_back(lmr_roots[0].cap);
        }
        if (caps != std::vector<uint64_t>({64, 128, 256})) exit(3);
        for (rc::Node* n : held) rc::nodeRelease(n);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
