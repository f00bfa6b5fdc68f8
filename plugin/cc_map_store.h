#pragma once
// Publishes CC maps from one writer thread to one reader thread without
// locks. The writer publishes immutable copies; a replaced copy is freed once
// the reader has advanced its epoch twice since the replacement, which it
// does each time it stops using the maps it loaded before.
//
// Reader protocol (audio thread), once per block or per use:
//   const CcMap* map = store.readerLoad();  // may be null
//   ... read *map ...
//   store.readerAdvance();                  // `map` must not be used after this
//
// Both reader steps and the writer's exchange and epoch reads are
// sequentially consistent: with only acquire and release, the reader's epoch
// advance and its next load of `current` may be reordered against the
// writer's exchange and epoch read (store buffering), and the reader could
// keep loading a copy the writer has already seen it move past and freed.
// On the usual targets these orders cost no more than acquire and release.

#include <atomic>
#include <cstdint>
#include <vector>

#include "plugin/cc_map.h"

namespace halvo {

class CcMapStore {
public:
  struct Retired {
    CcMap* map = nullptr;  // a replaced copy
    uint64_t epoch = 0;    // the reader epoch when it was replaced
  };

  CcMapStore() = default;
  CcMapStore(const CcMapStore&) = delete;
  CcMapStore& operator=(const CcMapStore&) = delete;
  // Writer: frees every retired copy, then the current one unless it is the
  // embedded map or null.
  ~CcMapStore();

  // Writer: publishes a copy of `map`; false (and nothing changes) when the
  // copy cannot be allocated.
  bool publish(const CcMap& map);
  // Writer: frees the retired copies the reader can no longer hold.
  void collect();

  // Reader (audio thread): the published map, the embedded one at first.
  const CcMap* readerLoad() const { return current.load(std::memory_order_seq_cst); }
  // Reader (audio thread): no map loaded so far is used any more.
  void readerAdvance() { readerEpoch.fetch_add(1, std::memory_order_seq_cst); }

  CcMap embedded;  // the store's own map, never freed
  std::atomic<CcMap*> current{&embedded};
  std::atomic<uint64_t> readerEpoch{0};
  std::atomic<bool> changed{false};  // set after every publication
  std::vector<Retired> retired;      // the writer's
};

}  // namespace halvo
