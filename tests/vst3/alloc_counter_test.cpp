// The allocation counter sees allocations from this executable and from the
// dlopen'ed bundle, only on the arming thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "tests/host/alloc_counter.h"
#include "tests/host/headless_host.h"

using namespace halvo::test;

namespace {

TEST(AllocCounter, CountsAllocationsOnTheArmedThread) {
    ASSERT_TRUE(allocCounterInstalled());
    allocCounterArm();
    void* volatile raw = std::malloc(24);
    std::free(raw);
    // Stored through a volatile pointer so the compiler cannot elide the pair.
    static std::vector<int>* volatile boxed;
    boxed = new std::vector<int>(100);  // two allocations: the vector and its elements
    delete boxed;
    AllocCounts counts = allocCounterDisarm();
    EXPECT_GE(counts.total, 3u);
#if !defined(ORVANE_SANITIZED)
    EXPECT_GE(counts.mallocs, 1u);
    EXPECT_GE(counts.news, 2u);
#endif
}

TEST(AllocCounter, ZeroWithoutAllocationAndIgnoresOtherThreads) {
    allocCounterArm();
    volatile int x = 0;
    for (int i = 0; i < 100; ++i) x = x + i;
    EXPECT_EQ(allocCounterDisarm().total, 0u);

    // The worker exists before arming, so only its own allocations happen
    // while this thread counts.
    std::atomic<bool> go{false};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < 100; ++i) {
            void* volatile p = std::malloc(64);
            std::free(p);
        }
        done.store(true);
    });
    allocCounterArm();
    go.store(true);
    while (!done.load()) std::this_thread::yield();
    EXPECT_EQ(allocCounterDisarm().total, 0u);
    worker.join();
}

TEST(AllocCounter, SeesAllocationsInsideTheBundle) {
    HeadlessHost host;
    ASSERT_TRUE(host.load(std::string(ORVANE_FIXTURE_BUNDLES) + "/OrvaneFixture.vst3")) << host.lastError();
    ASSERT_TRUE(host.createAll()) << host.lastError();
    ASSERT_TRUE(host.prepare(48000, 64));
    host.processBlock(64);

    // The fixture's process allocates nothing, and neither does the host,
    // on this thread or on the host's audio thread.
    allocCounterArm();
    host.queueNoteOn(60, 1.f);
    host.queueParameter(0, 0, 0.3);
    host.processBlock(64);
    EXPECT_EQ(allocCounterDisarm().total, 0u);
    AllocCounts onAudio;
    onAudio.total = 99;
    host.runOnAudioThread([&] {
        allocCounterArm();
        host.queueNoteOff(60);
        host.processBlock(64);
        onAudio = allocCounterDisarm();
    });
    EXPECT_EQ(onAudio.total, 0u);

    // Creating a view is a plug-in-side `new` in the bundle.
    allocCounterArm();
    IPlugView* view = host.controller()->createView("editor");
    AllocCounts counts = allocCounterDisarm();
    ASSERT_NE(view, nullptr);
    view->release();
    EXPECT_GE(counts.total, 1u);
}

}  // namespace
