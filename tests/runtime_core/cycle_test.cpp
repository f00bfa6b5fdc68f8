// Cycle collector: garbage cycles of nodes, boxes, closures and unions, the
// generations, root buffering and pass scheduling.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>

#include "tests/runtime_core/rc_test_util.h"

namespace {

using rc::link;
using rc::newNode;
using rc::Node;

// Counts trace calls, but just for objects allocated with countingTrace; SetUp resets it.
int g_traces;
void countingTrace(void* o, lmr_visit_fn visit, void* ctx) {
  g_traces++;
  rc::nodeTrace(o, visit, ctx);
}

class CycleTest : public ::testing::Test {
 protected:
  // Collects before taking the baseline: garbage left by an earlier test would otherwise be
  // counted in live_ and freed later, upsetting the comparison in TearDown. The log is cleared
  // after that, since the collection itself may add ids.
  void SetUp() override {
    lmr_collect_cycles();
    live_ = lmr_cyc_live;
    rc::freedLog().clear();
    g_traces = 0;
  }
  // Garbage cycles are collected first, so a difference here means a test kept a reference or the
  // collector missed a block.
  void TearDown() override {
    lmr_collect_cycles();
    EXPECT_EQ(lmr_cyc_live, live_) << "collector-managed blocks leaked";
  }
  // Sorted so that the tests do not depend on the order in which a pass frees the members of a
  // cycle.
  static std::vector<int> freedSorted() {
    std::vector<int> v = rc::freedLog();
    std::sort(v.begin(), v.end());
    return v;
  }
  uint64_t live_ = 0;
};

TEST_F(CycleTest, TwoNodeCycleIsFreedOnceUnreachable) {
  Node* a = newNode(1);
  Node* b = newNode(2);
  // A link holds a reference to its target. After both releases below, each node still has count 1
  // from the other.
  link(a, 0, b);
  link(b, 0, a);
  rc::nodeRelease(a);
  rc::nodeRelease(b);
  EXPECT_EQ(lmr_cyc_live, live_ + 2);  // counting alone cannot free them
  EXPECT_EQ(lmr_collect_cycles(), 2u);
  EXPECT_EQ(freedSorted(), std::vector<int>({1, 2}));
}

TEST_F(CycleTest, ReachableCycleSurvivesWithItsCountsRestored) {
  Node* a = newNode(1);
  Node* b = newNode(2);
  Node* tail = newNode(3);
  link(a, 0, b);
  link(b, 0, a);
  link(b, 1, tail);
  rc::nodeRelease(tail);
  rc::nodeRelease(b);  // a is still held from outside
  EXPECT_EQ(lmr_collect_cycles(), 0u);
  EXPECT_TRUE(rc::freedLog().empty());
  // Two references remain: the test's own and the link from b. A pass that failed to put back what
  // it subtracted would leave a lower count and free a too early later on.
  EXPECT_EQ(a->rc, 2);
  EXPECT_EQ(b->rc, 1);
  EXPECT_EQ(tail->rc, 1);
  EXPECT_EQ(lmr_gc_hdr(a)->generation, 1);  // survivors are promoted
  // Drops the last outside reference. The tail is not part of the cycle, but it is held only by b
  // and so goes with it.
  rc::nodeRelease(a);
  EXPECT_EQ(lmr_collect_cycles(), 3u);
  EXPECT_EQ(freedSorted(), std::vector<int>({1, 2, 3}));
}

TEST_F(CycleTest, ClosureAndBoxCycleIsFreed) {
  // A closure that captures the box holding it: the classic recursive
  // function cycle.
  lmr_closure* c = lmr_closure_new(nullptr, 1);
  lmr_box* cell = lmr_box_new(LMR_BOX_CLOSURE);
  // The closure takes over the creation reference of the box, and the box gets a retained closure,
  // so the closure's count is 2 until the release below leaves the one from its own cell.
  c->cells[0] = cell;
  lmr_box_set_ref(cell, lmr_closure_retain_v(c));
  c->extra = lmr_box_new(LMR_BOX_STRING);
  lmr_box_set_ref(c->extra, rc::str("kept until the closure dies"));
  lmr_closure_release(c);
  // The closure and the two boxes; the string in the extra box is not included in this counter.
  EXPECT_EQ(lmr_cyc_live, live_ + 3);
  EXPECT_EQ(lmr_collect_cycles(), 2u);  // the closure and its cell; the extra cell dies with the closure
  EXPECT_EQ(lmr_cyc_live, live_);
}

TEST_F(CycleTest, CycleThroughUnionAndRecordsIsFreed) {
  Node* a = newNode(1);
  Node* b = newNode(2);
  link(a, 0, b);
  // The union takes over the test's reference to a, which is why a is never released here.
  lmr_union* u = lmr_union_new_ref(3, a, rc::nodeRetain, rc::nodeRelease, rc::nodeTrace);
  // The slot is typed as a node but holds a union with its own reference, closing the loop a to b
  // to union to a.
  b->kids[0] = reinterpret_cast<Node*>(lmr_union_retain_v(u));
  rc::nodeRelease(b);
  lmr_union_release(u);
  EXPECT_EQ(lmr_collect_cycles(), 3u);
  EXPECT_EQ(freedSorted(), std::vector<int>({1, 2}));  // plus the union
}

TEST_F(CycleTest, NurseryPassSettlesMatureObjectsHeldOnlyByGarbage) {
  Node* m = newNode(10);
  Node* child = newNode(11);
  link(m, 0, child);
  rc::nodeRelease(child);
  lmr_gc_hdr(m)->generation = 1;  // as if it had survived an earlier pass
  Node* a = newNode(1);
  Node* b = newNode(2);
  link(a, 0, b);
  link(b, 0, a);
  link(a, 1, m);
  // Leaves m with count 1, from the link in a.
  rc::nodeRelease(m);  // now referenced only from the garbage cycle
  rc::nodeRelease(a);
  rc::nodeRelease(b);
  // Generation 0 limits the pass to the nursery, yet m and its child are counted as well: once a
  // and b are garbage, nothing else holds m.
  EXPECT_EQ(lmr_cyc_pass(0), 4u);
  EXPECT_EQ(freedSorted(), std::vector<int>({1, 2, 10, 11}));
  // The freed m must not stay listed as a mature root, or a later pass would follow a dangling
  // pointer.
  EXPECT_EQ(lmr_roots[1].len, 0u);
}

TEST_F(CycleTest, MatureObjectWithOtherHoldersSurvivesANurseryPass) {
  Node* m = newNode(10);
  lmr_gc_hdr(m)->generation = 1;
  Node* a = newNode(1);
  Node* b = newNode(2);
  link(a, 0, b);
  link(b, 0, a);
  link(a, 1, m);
  link(b, 1, m);  // pinned twice, listed twice
  rc::nodeRelease(a);
  rc::nodeRelease(b);
  EXPECT_EQ(lmr_cyc_pass(0), 2u);
  // The count was 3 with the two links; freeing a and b takes off exactly two.
  EXPECT_EQ(m->rc, 1);  // only the outside reference remains
  // The object stays buffered, so a later full pass can still examine it.
  EXPECT_EQ(lmr_gc_hdr(m)->buffered, 1);
  rc::nodeRelease(m);
  EXPECT_EQ(freedSorted(), std::vector<int>({1, 2, 10}));
}

TEST_F(CycleTest, RetainedCandidateIsDroppedWithoutScanning) {
  // Allocated directly so that its trace function is the counting one; count and id therefore have
  // to be set by hand.
  Node* a = static_cast<Node*>(lmr_cyc_alloc(sizeof(Node), countingTrace, rc::nodeGcFree));
  a->rc = 2;
  a->id = 1;
  rc::nodeRelease(a);
  ASSERT_EQ(lmr_gc_hdr(a)->buffered, 1);
  ASSERT_EQ(lmr_gc_hdr(a)->colour, LMR_PURPLE);
  // The retain turns the candidate from purple to black. The pass drops a black entry from the
  // buffer without tracing it, as the zero trace count below shows.
  rc::nodeRetain(a);
  EXPECT_EQ(lmr_gc_hdr(a)->colour, LMR_BLACK);
  EXPECT_EQ(lmr_cyc_pass(0), 0u);
  EXPECT_EQ(g_traces, 0);
  EXPECT_EQ(lmr_gc_hdr(a)->buffered, 0);
  EXPECT_EQ(lmr_roots[0].len, 0u);
  EXPECT_EQ(a->rc, 2);
  rc::nodeRelease(a);
  rc::nodeRelease(a);
}

TEST_F(CycleTest, DeathLeavesTheRootBufferWithoutAHole) {
  Node* n[3] = {newNode(1), newNode(2), newNode(3)};
  for (Node* x : n) {
    rc::nodeRetain(x);
    rc::nodeRelease(x);  // buffered, count 1
  }
  ASSERT_EQ(lmr_roots[0].len, 3u);
  const uint64_t trigger = lmr_cyc_trigger;
  // Slot 0 is refilled from the end, so n[2] moves there and its stored root_index must follow, or
  // its own death would clear the wrong slot. The trigger falls with the buffered count, so the
  // number of new roots needed for the next pass stays the same.
  rc::nodeRelease(n[0]);  // dies: the last entry moves into its slot
  EXPECT_EQ(lmr_roots[0].len, 2u);
  EXPECT_EQ(lmr_roots[0].items[0], n[2]);
  EXPECT_EQ(lmr_gc_hdr(n[2])->root_index, 0);
  EXPECT_EQ(lmr_cyc_trigger, trigger - 1);
  rc::nodeRelease(n[1]);
  rc::nodeRelease(n[2]);
  EXPECT_EQ(lmr_roots[0].len, 0u);
}

void* collectOnThread(void* out) {
  *static_cast<uint64_t*>(out) = lmr_collect_cycles();
  return nullptr;
}

TEST_F(CycleTest, LongGarbageRingIsCollectedOnASmallStack) {
  // Half a million nodes in one ring: a pass must not recurse once per link.
  const int n = 500000;
  std::vector<Node*> ring(n);
  for (int i = 0; i < n; i++) ring[i] = newNode(i);
  for (int i = 0; i < n; i++) link(ring[i], 0, ring[(i + 1) % n]);
  for (Node* x : ring) rc::nodeRelease(x);
  uint64_t freed = 0;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 256 KiB spread over 500000 nodes is about half a byte per node, so one stack frame per link
  // could not fit.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, &attr, collectOnThread, &freed), 0);
  // The join has to come before the checks, because the collection runs on the other thread.
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  // The log holds every freed node, whichever pass freed it.
  EXPECT_EQ(rc::freedLog().size(), size_t(n));
  EXPECT_EQ(lmr_cyc_live, live_);
}

TEST_F(CycleTest, CollectWithNothingBufferedFreesNothing) {
  EXPECT_EQ(lmr_roots[0].len + lmr_roots[1].len, 0u);
  EXPECT_EQ(lmr_collect_cycles(), 0u);
}

TEST_F(CycleTest, PassRequestedDuringAPassDoesNothing) {
  lmr_collecting = 1;
  EXPECT_EQ(lmr_cyc_pass(1), 0u);
  // Must be cleared again, or later passes would be refused too.
  lmr_collecting = 0;
}

TEST_F(CycleTest, ReleasePassIsFullOnceLiveObjectsOutgrowTheLastFullPass) {
  // The cases lie on both sides of a limit that fits five quarters of the count after the last
  // full pass, with that count taken as at least 4096: 10000 gives 12500, while 3000 and 0 both
  // give 5120. Exactly at the limit the pass stays in the nursery; one object more makes it full.
  struct Case {
    uint64_t afterFull, live;
    int32_t expectedLimit;
  } cases[] = {
      {10000, 12500, 0}, {10000, 12501, 1}, {3000, 5120, 0}, {3000, 5121, 1}, {0, 4096 + 1024 + 1, 1},
  };
  // The loop overwrites the real counter, so its value is kept to restore it.
  const uint64_t realLive = lmr_cyc_live;
  for (const Case& c : cases) {
    Node* a = newNode(1);
    rc::nodeRetain(a);
    lmr_cyc_live_after_full = c.afterFull;
    lmr_cyc_live = c.live;
    lmr_cyc_trigger = 0;  // the next possible root runs a pass
    rc::nodeRelease(a);
    EXPECT_EQ(lmr_gen_limit, c.expectedLimit) << c.afterFull << " " << c.live;
    // One more than before because a is still alive; its last release brings the counter back to
    // the baseline TearDown expects.
    lmr_cyc_live = realLive + 1;
    rc::nodeRelease(a);
    // Stops the made-up value from steering passes in later tests.
    lmr_cyc_live_after_full = 0;
  }
}

TEST_F(CycleTest, ScheduledCollectionWaitsForMatureRootsToAge) {
  lmr_cyc_scheduled_mature_age = 5;
  lmr_cyc_collect_scheduled();  // nothing buffered: nothing runs, the age restarts
  EXPECT_EQ(lmr_cyc_scheduled_mature_age, 0u);

  Node* m = newNode(1);
  rc::nodeRetain(m);
  lmr_gc_hdr(m)->generation = 1;
  rc::nodeRelease(m);  // a mature possible root
  ASSERT_EQ(lmr_roots[1].len, 1u);
  const uint64_t threshold = lmr_cyc_threshold();
  // Runs one call short of the threshold, so the age stops at threshold - 1 and m stays listed
  // untouched.
  for (uint64_t i = 1; i < threshold; i++) lmr_cyc_collect_scheduled();  // nursery passes only
  EXPECT_EQ(lmr_cyc_scheduled_mature_age, threshold - 1);
  EXPECT_EQ(lmr_roots[1].len, 1u);
  lmr_cyc_collect_scheduled();  // the age reaches the threshold: a full pass
  EXPECT_EQ(lmr_gen_limit, 1);
  EXPECT_EQ(lmr_cyc_scheduled_mature_age, 0u);
  // The full pass found m alive through the test's reference and took it off the list; m itself
  // dies by counting in the release below.
  EXPECT_EQ(lmr_roots[1].len, 0u);
  rc::nodeRelease(m);
}

TEST_F(CycleTest, TriggerFollowsTheBufferedCountAfterEveryPass) {
  Node* keep = newNode(1);
  rc::nodeRetain(keep);
  rc::nodeRelease(keep);
  lmr_cyc_pass(0);  // a nursery pass re-buffers its survivor
  EXPECT_EQ(lmr_cyc_nbuffered, 1u);
  // The surviving root counts as already buffered, so with the default threshold of 256 the next
  // pass comes at 257.
  EXPECT_EQ(lmr_cyc_trigger, 1u + lmr_cyc_threshold());
  rc::nodeRelease(keep);
}

}  // namespace
