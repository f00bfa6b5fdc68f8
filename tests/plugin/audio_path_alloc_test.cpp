/*
 * Drives the processor through thousands of blocks in the headless host and checks that the
 * counter saw no heap allocation while it rendered. Each test prepares the host, renders a block
 * before counting starts, then queues notes and parameter changes for every block and stops the
 * counter before any expectation runs. The double's call counts then show that the events and
 * process calls arrived, so a zero cannot come from idle rendering.
 */
#include <gtest/gtest.h>

#include "tests/host/alloc_counter.h"
#include "tests/plugin/bundle_fixture.h"

namespace halvo::test {
namespace {

using AudioPathTest = BundleTest;

TEST_F(AudioPathTest, RenderingAllocatesNothing) {
    ASSERT_TRUE(allocCounterInstalled());
    ASSERT_TRUE(host.prepare(44100.0, 512));
    ASSERT_EQ(host.processBlock(512), kResultOk);  // warm-up outside the counted span
    dbl.reset();
    ScopedAllocCounter counter;
    // Failures are tallied in an int, so no gtest assertion runs inside the counted span.
    int failures = 0;
    for (int block = 0; block < 3000; ++block) {
        // Sizes run from 1 to 512; block 0 gives 1 and block 1 gives 38. Offsets taken modulo
        // frames stay inside the block.
        const int frames = 1 + (block * 37) % 512;
        host.queueNoteOn(static_cast<int16>(36 + block % 60), 0.25f + (block % 3) * 0.25f, block % frames);
        host.queueNoteOff(static_cast<int16>(36 + (block + 30) % 60), 0.0f, frames - 1);
        host.queueParameter(static_cast<ParamID>(block % 25), block % frames, (block % 11) / 10.0);
        host.queueParameter(static_cast<ParamID>((block + 7) % 25), 0, (block % 7) / 6.0);
        if (block % 50 == 0) {
            failures += host.processFlush(HeadlessHost::Flush::NoBuffers) != kResultOk;
        }
        failures += host.processBlock(frames) != kResultOk;
    }
    const AllocCounts counts = counter.stop();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(counts.total, 0u);
    EXPECT_EQ(counts.mallocs + counts.callocs + counts.reallocs + counts.aligned + counts.news, 0u);
    // The work really reached the program.
    EXPECT_GT(dbl.countOf(ORVANE_DOUBLE_PUSH_EVENT), 9000u);
    EXPECT_GT(dbl.countOf(ORVANE_DOUBLE_PROCESS), 3000u);

    // The counter does see allocations made on this thread.
    ScopedAllocCounter probe;
    state();
    EXPECT_GT(probe.stop().total, 0u);
}

TEST_F(AudioPathTest, TheRateAdapterPathAllocatesNothing) {
    ASSERT_TRUE(allocCounterInstalled());
    for (double rate : {44100.0, 96000.0}) {
        SCOPED_TRACE(rate);
        host.stop();
        dbl.reset();
        // Refused again after each reset, so the refusal holds for the counted blocks whether or
        // not a reset clears it.
        dbl.refuseRate(rate);
        ASSERT_TRUE(host.prepare(rate, 512));
        ASSERT_GT(host.audioProcessor()->getLatencySamples(), 0u);  // behind the adapter
        ASSERT_EQ(host.processBlock(512), kResultOk);
        dbl.reset();
        dbl.refuseRate(rate);
        ScopedAllocCounter counter;
        int failures = 0;
        for (int block = 0; block < 2000; ++block) {
            const int frames = 1 + (block * 37) % 512;
            host.queueNoteOn(static_cast<int16>(36 + block % 60), 0.5f, block % frames);
            host.queueNoteOff(static_cast<int16>(36 + (block + 30) % 60), 0.0f, frames - 1);
            host.queueNoteOn(static_cast<int16>(40), 0.5f, frames + 100);  // waits for a later block
            host.queueParameter(static_cast<ParamID>(block % 25), block % frames, (block % 11) / 10.0);
            if (block % 50 == 0) failures += host.processFlush(HeadlessHost::Flush::NoBuffers) != kResultOk;
            failures += host.processBlock(frames) != kResultOk;
        }
        const AllocCounts counts = counter.stop();
        EXPECT_EQ(failures, 0);
        EXPECT_EQ(counts.total, 0u);
        EXPECT_GT(dbl.countOf(ORVANE_DOUBLE_PUSH_EVENT), 4000u);
        EXPECT_GT(dbl.countOf(ORVANE_DOUBLE_PROCESS), 2000u);
    }
}

}  // namespace
}  // namespace halvo::test
