// Boxes, closures, unions, class objects and records.
#include <gtest/gtest.h>

#include "tests/runtime_core/rc_test_util.h"

namespace {

using rc::Node;

// Payload stand-in whose releases are logged in order.
struct Marker {
  // markerRetain raises this but markerRelease never lowers it, so it shows how often the marker
  // was retained. Nothing frees a marker, which lets the tests keep them on the stack.
  int64_t rc;
  int id;
};
std::vector<int> g_released;
void markerRelease(void* p) {
  if (p) g_released.push_back(static_cast<Marker*>(p)->id);
}
void* markerRetain(void* p) {
  static_cast<Marker*>(p)->rc++;
  return p;
}
int g_visits;
void countVisit(void*, void*) { g_visits++; }
// Visits nothing. What matters is that it is not null, which makes a box or union treat its
// payload as traced.
void markerTrace(void*, lmr_visit_fn, void*) {}

class ValueTest : public ::testing::Test {
 protected:
  // Collecting first clears garbage left by earlier tests, so live_ is a true baseline. TearDown
  // collects again before comparing, so only blocks that are still held count as leaks.
  void SetUp() override {
    lmr_collect_cycles();
    live_ = lmr_cyc_live;
    g_released.clear();
    rc::freedLog().clear();
    g_visits = 0;
  }
  void TearDown() override {
    lmr_collect_cycles();
    EXPECT_EQ(lmr_cyc_live, live_) << "collector-managed blocks leaked";
  }
  uint64_t live_ = 0;
};

TEST_F(ValueTest, StaticValuesAndNullAreNeverCounted) {
  static lmr_closure fixed = {-1, nullptr, 0, nullptr};
  lmr_closure_release(&fixed);
  EXPECT_EQ(lmr_closure_retain_v(&fixed), &fixed);
  EXPECT_EQ(fixed.rc, -1);  // no header was touched either: a static closure has none
  lmr_box_release(nullptr);
  lmr_closure_release(nullptr);
  lmr_union_release(nullptr);
  lmr_str_release(nullptr);
  lmr_str* e = LMR_STR(lmr_lit_empty);
  lmr_str_retain_v(e);
  lmr_str_release(e);
  EXPECT_EQ(e->rc, -1);
  // Unlike the values above, a class object has an ordinary count here: release leaves the 5
  // alone, while retain raises it to 6.
  lmr_classobj cls = {5, {0, 0, 0}, LMR_STR(lmr_lit_true)};
  lmr_classobj_release_v(&cls);
  EXPECT_EQ(cls.rc, 5);
  EXPECT_EQ(lmr_classobj_retain_v(&cls), &cls);
  EXPECT_EQ(cls.rc, 6);
  lmr_str* name = lmr_classobj_name(&cls);
  EXPECT_EQ(name, LMR_STR(lmr_lit_true));
  lmr_str_release(name);
}

TEST_F(ValueTest, BoxKeepsScalarsAndRetainsReferencesByKind) {
  lmr_box* n = lmr_box_new(LMR_BOX_NUMBER);
  lmr_box_set_f64(n, -2.5);
  EXPECT_EQ(lmr_box_get_f64(n), -2.5);
  lmr_box* b = lmr_box_new(LMR_BOX_BOOL);
  lmr_box_set_bool(b, true);
  EXPECT_TRUE(lmr_box_get_bool(b));
  EXPECT_EQ(b->payload.word, 1u);

  lmr_box* s = lmr_box_new(LMR_BOX_STRING);
  lmr_str* text = rc::str("hello");
  // The box takes over the caller's reference, so the count stays at 1. Reading it back adds one
  // for the reader, which makes 2, and only that one is released here.
  lmr_box_set_ref(s, text);
  lmr_str* got = static_cast<lmr_str*>(lmr_box_get_ref(s));
  EXPECT_EQ(got, text);
  EXPECT_EQ(text->rc, 2);
  lmr_str_release(got);

  lmr_box* c = lmr_box_new(LMR_BOX_CLOSURE);
  lmr_closure* cl = lmr_closure_new(nullptr, 0);
  lmr_box_set_ref(c, cl);
  // Purple stands for a suspected cycle root. Handing out a new reference proves the closure is in
  // use, so the read must paint it black again.
  lmr_gc_hdr(cl)->colour = LMR_PURPLE;
  void* cg = lmr_box_get_ref(c);
  EXPECT_EQ(cl->rc, 2);
  EXPECT_EQ(lmr_gc_hdr(cl)->colour, LMR_BLACK);
  lmr_closure_release(static_cast<lmr_closure*>(cg));

  Marker m = {1, 7};
  lmr_box* o = lmr_box_new_obj(markerRetain, markerRelease, nullptr);
  lmr_box_set_ref(o, &m);
  EXPECT_EQ(lmr_box_get_ref(o), &m);
  // The box knows nothing about the payload's type; the second reference comes from the retain
  // function it was given.
  EXPECT_EQ(m.rc, 2);

  for (lmr_box* x : {n, b, s, c, o}) lmr_box_release(x);
  EXPECT_EQ(g_released, std::vector<int>({7}));
}

TEST_F(ValueTest, BoxReadAsReferenceOfAScalarBoxIsFatal) {
  lmr_library_set_sink(rc::hexSink, nullptr);
  // Scalar boxes hold no reference to hand out, so the read has to abort instead of returning the
  // number's bits as a pointer.
  for (int kind : {LMR_BOX_NUMBER, LMR_BOX_BOOL}) {
    EXPECT_DEATH(
        {
          lmr_library_entry_symbol = "e";
          lmr_box_get_ref(lmr_box_new(kind));
        },
        rc::recordRegex("\x01lumac: internal error: box_get_ref on a scalar box\n\x1fLM4018\x1f" "e"));
  }
}

TEST_F(ValueTest, BoxReleaseDropsTracedObjectPayloadButCollectorFreeDoesNot) {
  // Plain release: the object payload goes through the release function even
  // though the box has a trace function.
  Marker m = {1, 1};
  lmr_box* b = lmr_box_new_obj(markerRetain, markerRelease, markerTrace);
  lmr_box_set_ref(b, &m);
  lmr_box_release(b);
  EXPECT_EQ(g_released, std::vector<int>({1}));

  // Garbage cycle box -> node -> box: the collector frees the box without
  // calling the release function (the traced payload is its business).
  g_released.clear();
  Node* n = rc::newNode(10);
  // The payload is a node, yet the release function is markerRelease, so a call by the collector
  // would show up in g_released.
  lmr_box* cyc = lmr_box_new_obj(rc::nodeRetain, markerRelease, rc::nodeTrace);
  cyc->payload.ref = n;  // takes n's reference
  // Closes the cycle: the node now holds the box's second reference, and the box holds the node's
  // only one.
  n->kids[0] = reinterpret_cast<Node*>(lmr_box_retain_v(cyc));
  // The node traces its child as a node; a box has the same leading count and
  // its own header, so the collector only ever calls the box's functions.
  lmr_box_release(cyc);
  // After the release above, box and node are kept alive only by each other. Both are freed, hence
  // 2.
  EXPECT_EQ(lmr_collect_cycles(), 2u);
  EXPECT_TRUE(g_released.empty());
  EXPECT_EQ(rc::freedLog(), std::vector<int>({10}));
}

TEST_F(ValueTest, ClosureReleasesItsCellsInOrderThenTheExtraCell) {
  Marker m[4] = {{1, 1}, {1, 2}, {1, 3}, {1, 99}};
  lmr_closure* c = lmr_closure_new(reinterpret_cast<void*>(&markerRelease), 3);
  EXPECT_EQ(c->n, 3u);
  EXPECT_EQ(c->extra, nullptr);
  for (int i = 0; i < 3; i++) {
    // The closure owns its cells and each cell owns its marker, so a single release of the closure
    // reaches them all.
    c->cells[i] = lmr_box_new_obj(markerRetain, markerRelease, nullptr);
    lmr_box_set_ref(c->cells[i], &m[i]);
  }
  // The extra cell is not counted in n, so it has to be released separately, after the numbered
  // ones.
  c->extra = lmr_box_new_obj(markerRetain, markerRelease, nullptr);
  lmr_box_set_ref(c->extra, &m[3]);
  lmr_closure_release(c);
  EXPECT_EQ(g_released, std::vector<int>({1, 2, 3, 99}));
}

TEST_F(ValueTest, SettingAClosureBoxFreesTheOldClosure) {
  Marker m[2] = {{1, 5}, {1, 6}};
  lmr_closure* old = lmr_closure_new(nullptr, 1);
  old->cells[0] = lmr_box_new_obj(markerRetain, markerRelease, nullptr);
  lmr_box_set_ref(old->cells[0], &m[0]);
  old->extra = lmr_box_new_obj(markerRetain, markerRelease, nullptr);
  lmr_box_set_ref(old->extra, &m[1]);
  lmr_box* b = lmr_box_new(LMR_BOX_CLOSURE);
  lmr_box_set_ref(b, old);
  lmr_closure* replacement = lmr_closure_new(nullptr, 0);
  // Taken after the replacement exists, so the difference covers only what the swap frees.
  const uint64_t before = lmr_cyc_live;
  lmr_box_set_ref(b, replacement);
  EXPECT_EQ(g_released, std::vector<int>({5, 6}));
  EXPECT_EQ(lmr_cyc_live, before - 3);  // closure, its cell and its extra cell
  lmr_box_release(b);
}

TEST_F(ValueTest, UnionTracesOnlyWithATraceFunction) {
  Marker m = {1, 3};
  lmr_union* plain = lmr_union_new_ref(9, &m, markerRetain, markerRelease, nullptr);
  EXPECT_EQ(plain->tag, 9);
  // Without a trace function the union reports no child, and the collector treats the payload as a
  // leaf.
  lmr_union_trace(plain, countVisit, nullptr);
  EXPECT_EQ(g_visits, 0);
  lmr_union_release(plain);
  EXPECT_EQ(g_released, std::vector<int>({3}));

  Node* n = rc::newNode(1);
  lmr_union* traced = lmr_union_new_ref(2, n, rc::nodeRetain, rc::nodeRelease, rc::nodeTrace);
  lmr_union_trace_v(traced, countVisit, nullptr);
  EXPECT_EQ(g_visits, 1);
  lmr_gc_hdr(traced)->colour = LMR_PURPLE;
  // As with boxes, a new reference clears the purple mark. It also brings the count to 2, so the
  // node is freed only by the second release below.
  lmr_union_retain_v(traced);
  EXPECT_EQ(lmr_gc_hdr(traced)->colour, LMR_BLACK);
  lmr_union_release(traced);
  lmr_union_release(traced);
  EXPECT_EQ(rc::freedLog(), std::vector<int>({1}));

  lmr_union* f = lmr_union_new_f64(1, 0.25);
  EXPECT_EQ(lmr_union_get_f64(f), 0.25);
  lmr_union* t = lmr_union_new_bool(1, true);
  EXPECT_TRUE(lmr_union_get_bool(t));
  lmr_union_release(f);
  lmr_union_release_v(t);
}

TEST_F(ValueTest, UnionCollectorFreeReleasesOnlyUntracedPayloads) {
  Marker m = {1, 4};
  lmr_union* u = lmr_union_new_ref(0, &m, markerRetain, markerRelease, nullptr);
  // Calls the collector's own free path directly. It must release an untraced payload, because the
  // collector never saw that reference. A traced payload is left to the collector, and releasing
  // it here would drop it twice.
  lmr_union_gcfree(u);
  EXPECT_EQ(g_released, std::vector<int>({4}));
  g_released.clear();
  lmr_union* traced = lmr_union_new_ref(0, &m, markerRetain, markerRelease, markerTrace);
  lmr_union_gcfree(traced);
  EXPECT_TRUE(g_released.empty());
}

TEST_F(ValueTest, ArrayBoxRetainsAndReleasesButIsNeverTraced) {
  static int hook;  // any non-null hook makes the array collector-managed
  // The array owns boxes through these two functions, which is what lets it hold the last
  // reference to b further down.
  lmr_arr* a = lmr_arr_new_ref(lmr_box_retain_v, lmr_box_release_v, &hook, 0);
  lmr_box* b = lmr_box_new(LMR_BOX_ARRAY);
  lmr_box_set_ref(b, a);
  lmr_gc_hdr(a)->colour = LMR_PURPLE;
  void* got = lmr_box_get_ref(b);
  EXPECT_EQ(got, a);
  EXPECT_EQ(a->rc, 2);
  EXPECT_EQ(lmr_gc_hdr(a)->colour, LMR_BLACK);
  // Gives back only the reference from the read; the box still owns the array.
  lmr_arr_release(a);
  lmr_box_trace(b, countVisit, nullptr);
  EXPECT_EQ(g_visits, 0);
  // box -> array -> box is a cycle the collector cannot see: it stays.
  lmr_arr_push_ref(a, lmr_box_retain_v(b));
  lmr_box_release(b);
  EXPECT_EQ(lmr_collect_cycles(), 0u);
  EXPECT_EQ(b->rc, 1);
  // Break it by hand so the fixture's leak check holds.
  lmr_box_set_ref(b, nullptr);  // drops the array, which drops the box's last holder
}

TEST_F(ValueTest, RecordKeyMissThrowsTypeError) {
  lmr_str* name = rc::str("q");
  lmr_record_key_miss(name);
  // Released before the message is read, so the exception must not depend on the caller's
  // reference to the name.
  lmr_str_release(name);
  ASSERT_TRUE(lmr_exc_pending());
  // Taking the pending exception hands it to the caller, who has to release it at the end.
  lmr_caught* c = lmr_exc_take();
  EXPECT_TRUE(lmr_caught_instanceof(c, 1, 1));
  lmr_str* t = lmr_caught_to_string(c);
  EXPECT_EQ(rc::text(t), "TypeError: Cannot add property 'q' to a fixed-shape object");
  lmr_str_release(t);
  lmr_caught_release(c);
}

}  // namespace
