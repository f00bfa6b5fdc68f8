// Typed-array lengths no process can hold trap as out of memory before the
// allocator is asked for anything.
#include <gtest/gtest.h>
#include <stdio.h>

#include "runtime/core/lmr.h"
#include "tests/host/alloc_counter.h"

namespace {

// Prints how many allocations the arming thread made before the trap.
void countingSink(void*, const unsigned char* record, unsigned long length, unsigned long long) {
  const auto counts = halvo::test::allocCounterRead();
  fprintf(stderr, "allocs=%llu trap=%.*s\n", static_cast<unsigned long long>(counts.total),
          static_cast<int>(length), reinterpret_cast<const char*>(record));
  fflush(stderr);
}

void request(int32_t kind, double length) {
  lmr_library_set_sink(countingSink, nullptr);
  halvo::test::allocCounterArm();
  lmr_bytes_new(kind, length);
}

TEST(BytesLimit, HugeLengthsTrapWithoutCallingTheAllocator) {
  ASSERT_TRUE(halvo::test::allocCounterInstalled());
  GTEST_FLAG_SET(death_test_style, "fast");
  for (int32_t kind : {LMR_BYTES_UINT8, LMR_BYTES_UINT32, LMR_BYTES_FLOAT64}) {
    EXPECT_DEATH(request(kind, 9007199254740991.0), "allocs=0 trap=.lumac: out of memory");
    EXPECT_DEATH(request(kind, 4503599627370496.0), "allocs=0 trap=.lumac: out of memory");  // 2^52
  }
  // A length that fits is still allocated normally.
  lmr_bytes* small = lmr_bytes_new(LMR_BYTES_FLOAT64, 1024);
  ASSERT_NE(small, nullptr);
  lmr_bytes_release(small);
}

}  // namespace
