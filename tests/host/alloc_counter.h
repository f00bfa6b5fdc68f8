// Counts heap allocations made on the arming thread by any code in the
// process, the dlopen'ed bundle included. Link orvane_alloc_counter into the
// test executable. In a normal build malloc, calloc, realloc, the aligned
// allocators and operator new are replaced in the executable; in a
// sanitized build the sanitizer's allocation hook counts instead (there
// only `total` is filled in).
#pragma once

#include <cstdint>

namespace halvo::test {

struct AllocCounts {
    uint64_t mallocs = 0;
    uint64_t callocs = 0;
    uint64_t reallocs = 0;
    uint64_t aligned = 0;  // posix_memalign, aligned_alloc, memalign
    uint64_t news = 0;     // every form of operator new
    uint64_t total = 0;
};

// Starts counting on the calling thread from zero.
void allocCounterArm();
// Stops counting on the calling thread and returns what was counted.
AllocCounts allocCounterDisarm();
// What the calling thread counted so far.
AllocCounts allocCounterRead();
// True when the counting mechanism is installed in this process.
bool allocCounterInstalled();

// Counts for the lifetime of the object.
class ScopedAllocCounter {
public:
    ScopedAllocCounter() { allocCounterArm(); }
    ~ScopedAllocCounter() {
        if (armed_) allocCounterDisarm();
    }
    AllocCounts stop() {
        armed_ = false;
        return allocCounterDisarm();
    }
    ScopedAllocCounter(const ScopedAllocCounter&) = delete;
    ScopedAllocCounter& operator=(const ScopedAllocCounter&) = delete;

private:
    bool armed_ = true;
};

}  // namespace halvo::test
