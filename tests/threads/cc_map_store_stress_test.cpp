// A reader thread uses the published CC map the way the audio thread would
// (load, read every binding, advance the epoch) while the writer publishes
// thousands of maps and frees the replaced ones. A copy freed while the
// reader still holds it shows as a torn map here, and as a race or a
// use-after-free under ThreadSanitizer and AddressSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "plugin/cc_map_store.h"

namespace halvo {
namespace {

// Map number g: 1 + g % 64 bindings, each carrying g.
CcMap generation(uint32_t g) {
  CcMap m;
  m.count = 1 + g % 64;
  for (uint32_t i = 0; i < m.count; ++i) {
    m.bindings[i].paramIndex = g % 25;
    m.bindings[i].cc = static_cast<uint8_t>(g & 127);
    m.bindings[i].min = static_cast<double>(g);
    m.bindings[i].max = static_cast<double>(g);
  }
  return m;
}

struct ReaderTally {
  uint64_t loads = 0;
  uint64_t torn = 0;       // a map whose bindings disagree
  uint64_t backwards = 0;  // an older map after a newer one
  uint32_t newest = 0;
};

void readUntil(CcMapStore& store, const std::atomic<bool>& done, ReaderTally& tally, bool linger) {
  double last = -1.0;
  while (!done.load(std::memory_order_acquire)) {
    const CcMap* map = store.readerLoad();
    if (map != nullptr && map != &store.embedded) {
      const uint32_t count = map->count;
      const double g = map->bindings[0].min;
      if (count != 1 + static_cast<uint32_t>(g) % 64) ++tally.torn;
      for (uint32_t i = 0; i < count && i < kCcMapCapacity; ++i) {
        const CcBinding& b = map->bindings[i];
        if (b.min != g || b.max != g || b.cc != (static_cast<uint32_t>(g) & 127) ||
            b.paramIndex != static_cast<uint32_t>(g) % 25)
          ++tally.torn;
      }
      // Hold the map a while now and then, as a long block would.
      if (linger && tally.loads % 64 == 0) {
        for (int spin = 0; spin < 2000; ++spin) {
          if (map->bindings[spin % count].min != g) ++tally.torn;
        }
      }
      if (g < last) ++tally.backwards;
      last = g;
      tally.newest = static_cast<uint32_t>(g);
    }
    ++tally.loads;
    store.readerAdvance();
  }
}

TEST(CcMapStoreStress, TheReaderNeverSeesAFreedOrTornMap) {
  for (bool linger : {false, true}) {
    SCOPED_TRACE(linger ? "lingering reader" : "fast reader");
    constexpr uint32_t kMaps = 20000;
    CcMapStore store;
    std::atomic<bool> done{false};
    ReaderTally tally;
    std::thread reader([&] { readUntil(store, done, tally, linger); });
    size_t mostRetired = 0;
    for (uint32_t g = 1; g <= kMaps; ++g) {
      ASSERT_TRUE(store.publish(generation(g)));
      mostRetired = std::max(mostRetired, store.retired.size());
      if (g % 1000 == 0) std::this_thread::yield();
    }
    // Let the reader load after the last publication before stopping it.
    const uint64_t epoch = store.readerEpoch.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (store.readerEpoch.load() < epoch + 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    done.store(true, std::memory_order_release);
    reader.join();
    EXPECT_EQ(tally.torn, 0u);
    EXPECT_EQ(tally.backwards, 0u);
    EXPECT_GT(tally.loads, 0u);
    // Copies were reclaimed along the way, not only at the end.
    store.readerAdvance();
    store.readerAdvance();
    store.collect();
    EXPECT_LE(store.retired.size(), 1u);
    EXPECT_LT(mostRetired, static_cast<size_t>(kMaps));
    std::printf("%s: %llu reader loads, newest map seen %u of %u, at most %zu copies waiting\n",
                linger ? "lingering reader" : "fast reader", static_cast<unsigned long long>(tally.loads),
                tally.newest, kMaps, mostRetired);
  }
}

}  // namespace
}  // namespace halvo
