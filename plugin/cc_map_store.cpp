/*
 * Swaps a private copy of the map in for the reader, queues the replaced copy with the reader
 * epoch seen after the swap, then sweeps the queue, so freeing stays off the reader's thread.
 */
#include "plugin/cc_map_store.h"

#include <new>

namespace halvo {

CcMapStore::~CcMapStore() {
  for (const Retired& r : retired) delete r.map;
  retired.clear();
  CcMap* last = current.load(std::memory_order_seq_cst);
  if (last != &embedded) delete last;
}

bool CcMapStore::publish(const CcMap& map) {
  CcMap* copy = new (std::nothrow) CcMap(map);
  if (copy == nullptr) return false;
  CcMap* replaced = current.exchange(copy, std::memory_order_seq_cst);
  if (replaced != &embedded) retired.push_back(Retired{replaced, readerEpoch.load(std::memory_order_seq_cst)});
  collect();
  changed.store(true, std::memory_order_release);
  return true;
}

void CcMapStore::collect() {
  const uint64_t e = readerEpoch.load(std::memory_order_seq_cst);
  size_t kept = 0;
  for (const Retired& r : retired) {
    // Retired at epoch 5, a copy stays through epoch 6 and goes at 7.
    if (r.epoch + 2 > e) {
      retired[kept++] = r;
    } else {
      delete r.map;  // null is not freed
    }
  }
  retired.resize(kept);
}

}  // namespace halvo
