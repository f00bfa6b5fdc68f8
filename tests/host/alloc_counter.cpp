#include "tests/host/alloc_counter.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Plain thread-local PODs: reading them never allocates.
thread_local bool tArmed = false;
// Keeps its values after disarming, until the same thread arms again.
thread_local halvo::test::AllocCounts tCounts;

}  // namespace

#if defined(ORVANE_SANITIZED)

// Declared here: the sanitizer headers are not always installed.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));

namespace {

// The hook is told the address and size but not which function was called, so only the total can
// rise.
void onMalloc(const volatile void*, size_t) {
    if (tArmed) ++tCounts.total;
}
// Frees are not counted; the install call takes a pair of hooks.
void onFree(const volatile void*) {}

// The constructor installs the hooks during static initialization, before main runs. A result of 0
// means they were not installed, and allocCounterInstalled reports that.
struct HookInstaller {
    bool installed = false;
    HookInstaller() { installed = __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree) != 0; }
};
HookInstaller gInstaller;

}  // namespace

bool halvo::test::allocCounterInstalled() { return gInstaller.installed; }

#else

extern "C" {
// The wrappers must call these names: calling malloc from the malloc below would recurse without
// end.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* ptr, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* ptr);
}

// Default visibility and C linkage let the dynamic linker bind other libraries' calls to these
// definitions.
#define ORVANE_INTERPOSE extern "C" __attribute__((visibility("default")))

namespace {
// The member pointer selects the counter, so one calloc while armed adds 1 to callocs and 1 to
// total.
inline void count(uint64_t halvo::test::AllocCounts::*field) {
    if (tArmed) {
        ++(tCounts.*field);
        ++tCounts.total;
    }
}

// Raises small alignments to pointer size: on a 64-bit machine a request for 4 becomes 8.
void* alignedAllocation(size_t alignment, size_t size) {
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    return __libc_memalign(alignment, size);
}
}  // namespace

ORVANE_INTERPOSE void* malloc(size_t size) {
    count(&halvo::test::AllocCounts::mallocs);
    return __libc_malloc(size);
}

ORVANE_INTERPOSE void* calloc(size_t countOf, size_t size) {
    count(&halvo::test::AllocCounts::callocs);
    return __libc_calloc(countOf, size);
}

// Counts each call, whether the block grows, shrinks, moves or is new.
ORVANE_INTERPOSE void* realloc(void* ptr, size_t size) {
    count(&halvo::test::AllocCounts::reallocs);
    return __libc_realloc(ptr, size);
}

ORVANE_INTERPOSE void free(void* ptr) { __libc_free(ptr); }

ORVANE_INTERPOSE int posix_memalign(void** out, size_t alignment, size_t size) {
    count(&halvo::test::AllocCounts::aligned);
    // A power of two shares no bit with its predecessor: 16 & 15 is 0 and passes, 24 & 23 is 16
    // and is refused. The call has been counted by then. Errors are returned as the result, and
    // out is left untouched.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

ORVANE_INTERPOSE void* aligned_alloc(size_t alignment, size_t size) {
    count(&halvo::test::AllocCounts::aligned);
    return alignedAllocation(alignment, size);
}

ORVANE_INTERPOSE void* memalign(size_t alignment, size_t size) {
    count(&halvo::test::AllocCounts::aligned);
    return alignedAllocation(alignment, size);
}

namespace {
// Retries after each call of the new-handler, until memory is found, the handler throws or none is
// set. It uses __libc_malloc directly, so one new is not counted as a malloc as well.
void* newImpl(size_t size) {
    count(&halvo::test::AllocCounts::news);
    // operator new must return a non-null pointer even for size 0, while malloc(0) may return
    // null, which the loop would take for a failure.
    if (size == 0) size = 1;
    for (;;) {
        if (void* p = __libc_malloc(size)) return p;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

// Same retry loop as newImpl, for over-aligned types.
void* newAlignedImpl(size_t size, std::align_val_t alignment) {
    count(&halvo::test::AllocCounts::news);
    if (size == 0) size = 1;
    for (;;) {
        if (void* p = alignedAllocation(static_cast<size_t>(alignment), size)) return p;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}
}  // namespace

#define ORVANE_NEW_API __attribute__((visibility("default")))

ORVANE_NEW_API void* operator new(size_t size) { return newImpl(size); }
ORVANE_NEW_API void* operator new[](size_t size) { return newImpl(size); }
// Tries once and returns null on failure, without calling the new-handler.
ORVANE_NEW_API void* operator new(size_t size, const std::nothrow_t&) noexcept {
    count(&halvo::test::AllocCounts::news);
    return __libc_malloc(size == 0 ? 1 : size);
}
ORVANE_NEW_API void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    count(&halvo::test::AllocCounts::news);
    return __libc_malloc(size == 0 ? 1 : size);
}
ORVANE_NEW_API void* operator new(size_t size, std::align_val_t alignment) { return newAlignedImpl(size, alignment); }
ORVANE_NEW_API void* operator new[](size_t size, std::align_val_t alignment) { return newAlignedImpl(size, alignment); }
ORVANE_NEW_API void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    count(&halvo::test::AllocCounts::news);
    return alignedAllocation(static_cast<size_t>(alignment), size == 0 ? 1 : size);
}
ORVANE_NEW_API void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    count(&halvo::test::AllocCounts::news);
    return alignedAllocation(static_cast<size_t>(alignment), size == 0 ? 1 : size);
}

ORVANE_NEW_API void operator delete(void* p) noexcept { __libc_free(p); }
ORVANE_NEW_API void operator delete[](void* p) noexcept { __libc_free(p); }
ORVANE_NEW_API void operator delete(void* p, size_t) noexcept { __libc_free(p); }
ORVANE_NEW_API void operator delete[](void* p, size_t) noexcept { __libc_free(p); }
ORVANE_NEW_API void operator delete(void* p, const std::nothrow_t&) noexcept { __libc_free(p); }
ORVANE_NEW_API void operator delete[](void* p, const std::nothrow_t&) noexcept { __libc_free(p); }
ORVANE_NEW_API void operator delete(void* p, std::align_val_t) noexcept { __libc_free(p); }
ORVANE_NEW_API void operator delete[](void* p, std::align_val_t) noexcept { __libc_free(p); }
ORVANE_NEW_API void operator delete(void* p, size_t, std::align_val_t) noexcept { __libc_free(p); }
ORVANE_NEW_API void operator delete[](void* p, size_t, std::align_val_t) noexcept { __libc_free(p); }
ORVANE_NEW_API void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { __libc_free(p); }
ORVANE_NEW_API void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { __libc_free(p); }

bool halvo::test::allocCounterInstalled() { return true; }

#endif

// Arming again restarts from zero, so a nested measurement on one thread discards the outer one's
// counts.
void halvo::test::allocCounterArm() {
    tCounts = AllocCounts{};
    tArmed = true;
}

halvo::test::AllocCounts halvo::test::allocCounterDisarm() {
    tArmed = false;
    return tCounts;
}

halvo::test::AllocCounts halvo::test::allocCounterRead() { return tCounts; }
