// Cycle collector: trial deletion over buffered possible roots, with a
// nursery and a mature generation.
#include "runtime/core/lmr_cycle.h"

#include <stdlib.h>
#include <string.h>

#include "runtime/core/lmr_library.h"

extern "C" {

lmr_ptr_vec lmr_roots[2];
uint64_t lmr_cyc_live;
uint64_t lmr_cyc_nbuffered;
uint64_t lmr_cyc_trigger;
uint8_t lmr_collecting;
int32_t lmr_gen_limit;
uint64_t lmr_cyc_live_after_full;
uint64_t lmr_cyc_scheduled_mature_age;
uint64_t lmr_cyc_nursery_threshold;
lmr_ptr_vec lmr_cands, lmr_white, lmr_xgen, lmr_promote;
uint64_t lmr_xg_freed;

}  // extern "C"

namespace {

constexpr uint64_t kDefaultThreshold = 256;

void vecPush(lmr_ptr_vec* v, void* p) {
  if (v->len == v->cap) {
    uint64_t cap = v->cap == 0 ? 64 : v->cap * 2;
    if (cap > (SIZE_MAX / sizeof(void*))) lmr_trap("lumac: out of memory\n");
    void** items = static_cast<void**>(realloc(v->items, cap * sizeof(void*)));
    if (!items) lmr_trap("lumac: out of memory\n");
    v->items = items;
    v->cap = cap;
  }
  v->items[v->len++] = p;
}

inline bool skipChild(void* child) {
  return child == nullptr || *static_cast<int64_t*>(child) == -1;
}

inline bool outOfPass(void* child) {
  return lmr_gc_hdr(child)->generation > static_cast<uint64_t>(lmr_gen_limit);
}

inline int64_t& countOf(void* o) { return *static_cast<int64_t*>(o); }

void bufferRoot(void* o) {
  lmr_gc_header* h = lmr_gc_hdr(o);
  lmr_ptr_vec* v = &lmr_roots[h->generation ? 1 : 0];
  h->root_index = static_cast<int64_t>(v->len);
  vecPush(v, o);
  h->buffered = 1;
  lmr_cyc_nbuffered++;
}

void unbufferRoot(void* o) {
  lmr_gc_header* h = lmr_gc_hdr(o);
  int gen = h->generation ? 1 : 0;
  lmr_ptr_vec* v = &lmr_roots[gen];
  uint64_t idx = static_cast<uint64_t>(h->root_index);
  void* last = v->items[v->len - 1];
  v->items[idx] = last;
  lmr_gc_hdr(last)->root_index = static_cast<int64_t>(idx);
  v->len--;
  h->buffered = 0;
  if (lmr_cyc_nbuffered) lmr_cyc_nbuffered--;
  if (lmr_cyc_trigger) lmr_cyc_trigger--;
  if (gen == 1 && v->len == 0) lmr_cyc_scheduled_mature_age = 0;
}

int32_t chooseLimit() {
  uint64_t base = lmr_cyc_live_after_full > 4096 ? lmr_cyc_live_after_full : 4096;
  uint64_t matureNeed = lmr_cyc_live / 4 > 256 ? lmr_cyc_live / 4 : 256;
  if (lmr_cyc_live > base + base / 4 || lmr_roots[1].len >= matureNeed) return 1;
  return 0;
}

void trace(void* o, lmr_visit_fn visitor) { lmr_gc_hdr(o)->trace(o, visitor, nullptr); }

// The traversals of a pass run from an explicit stack rather than by
// recursion, so a long chain of objects cannot exhaust the thread's stack
// (passes run inside ordinary releases, on whatever thread releases). Every
// colour and count change still happens when the visitor meets the child;
// only the tracing of the child's own children is deferred. Entries are
// object pointers with a tag in the low bit.
lmr_ptr_vec g_work;
constexpr uintptr_t kTag = 1;

inline void pushWork(void* o, uintptr_t tag) {
  vecPush(&g_work, reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(o) | tag));
}

inline void* popWork(uintptr_t* tag) {
  uintptr_t v = reinterpret_cast<uintptr_t>(g_work.items[--g_work.len]);
  *tag = v & kTag;
  return reinterpret_cast<void*>(v & ~kTag);
}

void scanBlack(void* o) {
  lmr_gc_header* h = lmr_gc_hdr(o);
  h->colour = LMR_BLACK;
  if (h->generation == 0) vecPush(&lmr_promote, o);
  pushWork(o, kTag);  // trace with the scan-black visitor
}

void scanNode(void* o) {
  if (countOf(o) == 0) {
    lmr_gc_hdr(o)->colour = LMR_WHITE;
    pushWork(o, 0);  // trace with the scan visitor
  } else {
    scanBlack(o);
  }
}

void drainMarkGrey() {
  uintptr_t tag;
  while (g_work.len) trace(popWork(&tag), lmr_mg_visit);
}

void drainScan() {
  uintptr_t tag;
  while (g_work.len) {
    void* o = popWork(&tag);
    if (tag) {
      trace(o, lmr_sb_visit);
    } else if (lmr_gc_hdr(o)->colour == LMR_WHITE) {
      // A white entry that turned black meanwhile is skipped: its scan-black
      // entry handles its children.
      trace(o, lmr_scan_visit);
    }
  }
}

// Collect-white: an untagged entry is traced and re-pushed tagged; a tagged
// entry goes to the white list, after all of its children.
void drainCollectWhite() {
  uintptr_t tag;
  while (g_work.len) {
    void* o = popWork(&tag);
    if (tag) {
      vecPush(&lmr_white, o);
    } else {
      pushWork(o, kTag);
      trace(o, lmr_cw_visit);
    }
  }
}

// Frees an object whose only remaining holders were freed in this pass, and
// settles its children the same way.
void releaseDeadChild(void* o) {
  countOf(o) = 0;
  if (lmr_gc_hdr(o)->buffered) unbufferRoot(o);
  pushWork(o, 0);
  uintptr_t tag;
  while (g_work.len) {
    void* x = popWork(&tag);
    trace(x, lmr_xg_child_visit);
    lmr_gc_hdr(x)->free(x);
    lmr_xg_freed++;
  }
}

}  // namespace

extern "C" {

uint64_t lmr_cyc_threshold(void) {
  if (lmr_cyc_nursery_threshold == 0) {
    uint64_t t = kDefaultThreshold;
    const char* text = getenv("LMR_CYCLE_THRESHOLD");
    if (text) {
      long v = strtol(text, nullptr, 10);
      if (v > 0) t = static_cast<uint64_t>(v);
    }
    lmr_cyc_nursery_threshold = t;
  }
  return lmr_cyc_nursery_threshold;
}

void* lmr_cyc_alloc(size_t size, lmr_trace_fn trace_fn, lmr_free_fn free_fn) {
  if (size > SIZE_MAX - sizeof(lmr_gc_header)) lmr_trap("lumac: out of memory\n");
  lmr_gc_header* h = static_cast<lmr_gc_header*>(calloc(1, sizeof(lmr_gc_header) + size));
  if (!h) lmr_trap("lumac: out of memory\n");
  h->trace = trace_fn;
  h->free = free_fn;
  h->colour = LMR_BLACK;
  lmr_cyc_live++;
  return h + 1;
}

void lmr_cyc_free(void* object) {
  if (!object) return;
  lmr_cyc_live--;
  free(lmr_gc_hdr(object));
}

void lmr_cyc_on_release(void* object) {
  lmr_gc_header* h = lmr_gc_hdr(object);
  h->colour = LMR_PURPLE;
  if (!h->buffered) bufferRoot(object);
  if (lmr_collecting || lmr_cyc_nbuffered < lmr_cyc_trigger) return;
  lmr_cyc_pass(chooseLimit());
}

void lmr_cyc_on_dead(void* object) {
  if (lmr_gc_hdr(object)->buffered) unbufferRoot(object);
}

void lmr_mg_visit(void* child, void*) {
  if (skipChild(child) || outOfPass(child)) return;
  countOf(child)--;
  lmr_gc_header* h = lmr_gc_hdr(child);
  if (h->colour != LMR_GREY) {
    h->colour = LMR_GREY;
    pushWork(child, 0);
  }
}

void lmr_scan_visit(void* child, void*) {
  if (skipChild(child) || outOfPass(child)) return;
  if (lmr_gc_hdr(child)->colour == LMR_GREY) scanNode(child);
}

void lmr_sb_visit(void* child, void*) {
  if (skipChild(child) || outOfPass(child)) return;
  countOf(child)++;
  if (lmr_gc_hdr(child)->colour != LMR_BLACK) scanBlack(child);
}

void lmr_cw_visit(void* child, void*) {
  if (skipChild(child) || outOfPass(child)) return;
  lmr_gc_header* h = lmr_gc_hdr(child);
  if (h->colour == LMR_WHITE && !h->buffered) {
    h->colour = LMR_WHITE_QUEUED;
    pushWork(child, 0);
  }
}

void lmr_xg_pin_visit(void* child, void*) {
  if (skipChild(child)) return;
  if (!outOfPass(child)) return;
  countOf(child)++;
  vecPush(&lmr_xgen, child);
}

void lmr_xg_child_visit(void* child, void*) {
  if (skipChild(child)) return;
  if (countOf(child) >= 2) {
    countOf(child)--;
    lmr_cyc_on_release(child);
  } else {
    countOf(child) = 0;
    if (lmr_gc_hdr(child)->buffered) unbufferRoot(child);
    pushWork(child, 0);  // traced and freed by the loop in releaseDeadChild
  }
}

uint64_t lmr_cyc_pass(int32_t limit) {
  if (lmr_collecting) return 0;
  lmr_collecting = 1;
  lmr_gen_limit = limit ? 1 : 0;
  const int g = lmr_gen_limit;
  lmr_cands.len = 0;
  lmr_xg_freed = 0;

  // Roots of the generations this pass looks at.
  for (int gen = 0; gen <= g; gen++) {
    lmr_ptr_vec* v = &lmr_roots[gen];
    for (uint64_t i = 0; i < v->len; i++) {
      void* o = v->items[i];
      lmr_gc_hdr(o)->buffered = 0;
      if (lmr_gc_hdr(o)->colour == LMR_PURPLE) vecPush(&lmr_cands, o);
    }
    v->len = 0;
  }

  // Mark grey: subtract the references internal to the candidates' subgraph.
  for (uint64_t i = 0; i < lmr_cands.len; i++) {
    void* o = lmr_cands.items[i];
    if (lmr_gc_hdr(o)->colour != LMR_GREY) {
      lmr_gc_hdr(o)->colour = LMR_GREY;
      pushWork(o, 0);
      drainMarkGrey();
    }
  }

  // Scan: whatever is still referenced from outside turns black again.
  for (uint64_t i = 0; i < lmr_cands.len; i++) {
    void* o = lmr_cands.items[i];
    if (lmr_gc_hdr(o)->colour == LMR_GREY) {
      scanNode(o);
      drainScan();
    }
  }

  // Collect white, children before their parents.
  lmr_white.len = 0;
  for (uint64_t i = 0; i < lmr_cands.len; i++) {
    void* o = lmr_cands.items[i];
    lmr_gc_header* h = lmr_gc_hdr(o);
    if (h->colour == LMR_WHITE && !h->buffered) {
      h->colour = LMR_WHITE_QUEUED;
      pushWork(o, 0);
      drainCollectWhite();
    }
  }

  // A nursery pass pins the mature objects its garbage still references, so
  // they can be settled once the garbage is gone.
  lmr_xgen.len = 0;
  if (g == 0) {
    for (uint64_t i = 0; i < lmr_white.len; i++) trace(lmr_white.items[i], lmr_xg_pin_visit);
  }

  for (uint64_t i = 0; i < lmr_promote.len; i++) lmr_gc_hdr(lmr_promote.items[i])->generation = 1;
  lmr_promote.len = 0;

  // Survivors of a nursery pass stay possible roots for a later full pass.
  if (g == 0 && lmr_cands.len > 0) {
    for (uint64_t i = 0; i < lmr_cands.len; i++) {
      void* o = lmr_cands.items[i];
      lmr_gc_header* h = lmr_gc_hdr(o);
      if (h->colour != LMR_WHITE_QUEUED) {
        h->colour = LMR_PURPLE;
        if (!h->buffered) bufferRoot(o);
      }
    }
  }

  uint64_t whiteFreed = lmr_white.len;
  for (uint64_t i = 0; i < lmr_white.len; i++) {
    void* o = lmr_white.items[i];
    lmr_gc_hdr(o)->free(o);
  }
  lmr_white.len = 0;

  for (uint64_t i = 0; i < lmr_xgen.len; i++) {
    void* o = lmr_xgen.items[i];
    if (countOf(o) == 1 || countOf(o) == 2) {
      releaseDeadChild(o);
    } else {
      countOf(o) -= 2;
      lmr_cyc_on_release(o);
    }
  }
  lmr_xgen.len = 0;

  if (g == 1) {
    lmr_cyc_live_after_full = lmr_cyc_live;
    lmr_cyc_scheduled_mature_age = 0;
  }
  lmr_cyc_nbuffered = lmr_roots[0].len + lmr_roots[1].len;
  lmr_cyc_trigger = lmr_cyc_nbuffered + lmr_cyc_threshold();
  lmr_collecting = 0;
  return whiteFreed + lmr_xg_freed;
}

uint64_t lmr_collect_cycles(void) {
  uint64_t freed;
  do {
    freed = lmr_cyc_pass(1);
  } while (freed > 0 && (lmr_roots[0].len > 0 || lmr_roots[1].len > 0));
  return freed;
}

void lmr_cyc_collect_scheduled(void) {
  if (lmr_roots[0].len == 0 && lmr_roots[1].len == 0) {
    lmr_cyc_scheduled_mature_age = 0;
    return;
  }
  if (lmr_roots[1].len == 0) {
    lmr_cyc_scheduled_mature_age = 0;
    lmr_cyc_pass(chooseLimit());
    return;
  }
  lmr_cyc_scheduled_mature_age++;
  if (lmr_cyc_scheduled_mature_age >= lmr_cyc_threshold()) {
    lmr_cyc_pass(1);
  } else {
    lmr_cyc_pass(chooseLimit());
  }
}

}  // extern "C"
