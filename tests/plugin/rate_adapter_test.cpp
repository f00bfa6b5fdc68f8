// The kernel host's sample-rate adapter driven directly, against the program
// double: exact positions over long renders, the FIFO room check and the
// zero-sum fallback, which need the adapter's inner state.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "plugin/kernel_engine.h"
#include "plugin/rate_adapter.h"
#include "tests/plugin/kernel_test_support.h"

namespace halvo {

// Reaches into the adapter to set up states a host cannot produce.
struct KernelEngineTestProbe {
    static void fillInput(KernelEngine& e, uint64_t frames) { e.inputFill = frames; }
    static void zeroKernelToHostSums(KernelEngine& e) {
        for (double& s : e.kernelToHostSums) s = 0.0;
    }
};

namespace test {
namespace {

class RateAdapterTest : public ::testing::Test {
protected:
    void SetUp() override { orvane_double_reset(); }
    void TearDown() override { orvane_double_reset(); }

    // An engine behind the adapter at `rate`, the double's log cleared.
    std::unique_ptr<KernelEngine> adapted(double rate, int maxBlock) {
        orvane_double_refuse_rate(rate);
        auto engine = std::make_unique<KernelEngine>();
        EXPECT_TRUE(engine->setup(rate, maxBlock));
        EXPECT_TRUE(engine->isRateConverted());
        orvane_double_reset();
        return engine;
    }
};

uint64_t processedFrames() {
    uint64_t n = 0;
    for (const auto& c : doubleCalls(ORVANE_DOUBLE_PROCESS)) n += c.frame;
    return n;
}

// Kernel frames derivable once `host` host frames are in: every k with
// floor(k * rate / 48000) + 16 < host, i.e. ceil((host - 16) * 48000 * den / num).
uint64_t expectedKernelFrames(uint64_t host, uint64_t num, uint64_t den) {
    if (host <= 16) return 0;
    const unsigned __int128 p = static_cast<unsigned __int128>(host - 16) * 48000u * den;
    return static_cast<uint64_t>((p + num - 1) / num);
}

TEST_F(RateAdapterTest, KernelPositionsFollowTheExactRatioOverTenMillionFrames) {
    for (double rate : {44100.0, 96000.0, 44100.1}) {
        auto engine = adapted(rate, 512);
        const uint64_t num = engine->numerator();
        const uint64_t den = engine->denominator();
        Buffers out(2, 512);
        uint64_t host = 0;
        int block = 0;
        while (host < 10000000) {
            const int frames = 1 + (block++ * 37) % 512;
            engine->processBlock(nullptr, 0, out.data(), out.count(), frames);
            ASSERT_FALSE(engine->blockFailed()) << rate << " at " << host;
            host += static_cast<uint64_t>(frames);
            ASSERT_EQ(engine->kernelFramesRendered(), expectedKernelFrames(host, num, den)) << rate << " at " << host;
        }
        EXPECT_EQ(engine->hostFramesReceived(), host);
        EXPECT_EQ(engine->hostFramesProduced(), host);
        ASSERT_LT(orvane_double_call_count(), 1u << 18) << "the double's log overflowed";
        EXPECT_EQ(processedFrames(), engine->kernelFramesRendered()) << rate;
    }
}

TEST_F(RateAdapterTest, ExtremeRatesKeepTheirPositionsAndFiniteOutput) {
    for (double rate : {1000.5, 8000.0, 192000.0, 4000000.0}) {
        auto engine = adapted(rate, 1024);
        Buffers out(4, 1024);
        uint64_t host = 0;
        for (int block = 0; block < 300; ++block) {
            const int frames = 1 + (block * 389) % 1024;
            engine->pushNoteOn(60, 0.5, (block * 7) % 2048, 0, 0);
            engine->processBlock(nullptr, 0, out.data(), out.count(), frames);
            ASSERT_FALSE(engine->blockFailed()) << rate << " block " << block;
            host += static_cast<uint64_t>(frames);
            ASSERT_EQ(engine->kernelFramesRendered(),
                      expectedKernelFrames(host, engine->numerator(), engine->denominator()))
                << rate;
            for (int i = 0; i < frames; ++i) {
                ASSERT_TRUE(std::isfinite(out.channels[0][i])) << rate;
                ASSERT_EQ(out.channels[2][i], out.channels[0][i]);  // further channels copy channel 0
            }
        }
        EXPECT_LT(engine->queuedEventCount(), 40) << rate;  // waiting events are delivered in time
    }
}

TEST_F(RateAdapterTest, ABlockBeyondTheFifoRoomFailsTheAdapterUntilTheNextSetup) {
    auto engine = adapted(96000.0, 64);
    const uint64_t capacity = engine->fifoCapacityFrames();
    EXPECT_EQ(capacity, 3u * 64u + 8u);
    // Blocks never exceed the room a set-up sizes; a FIFO held nearly full
    // stands for one that did.
    KernelEngineTestProbe::fillInput(*engine, capacity - 10);
    for (int block = 0; block < 3; ++block) {
        Buffers out(2, 64);
        engine->processBlock(nullptr, 0, out.data(), out.count(), 64);
        EXPECT_TRUE(engine->blockFailed());
        EXPECT_TRUE(engine->adapterFailed());
        EXPECT_TRUE(engine->silent());
        for (auto& ch : out.channels)
            for (float s : ch) ASSERT_EQ(s, 0.0f);
    }
    EXPECT_EQ(orvane_double_count_of(ORVANE_DOUBLE_PROCESS), 0u);
    EXPECT_EQ(engine->hostFramesReceived(), 0u);
    engine->drainRuntimeDiagnostics();
    for (const auto& r : ringRecords(*engine)) EXPECT_EQ(r.code, 2u);

    orvane_double_refuse_rate(96000.0);
    ASSERT_TRUE(engine->setup(96000.0, 64));
    ASSERT_TRUE(engine->isRateConverted());
    EXPECT_FALSE(engine->adapterFailed());
    Buffers out(2, 64);
    engine->processBlock(nullptr, 0, out.data(), out.count(), 64);
    EXPECT_FALSE(engine->blockFailed());
    EXPECT_EQ(engine->kernelFramesRendered(), 24u);
}

// With every phase summing to 0 each host frame takes the nearest kernel
// frame: at 96000 Hz host frame n shows kernel frame (n - 16) / 2 - 20.
TEST_F(RateAdapterTest, ZeroSumPhaseFallsBackToTheNearestSample) {
    auto engine = adapted(96000.0, 64);
    KernelEngineTestProbe::zeroKernelToHostSums(*engine);
    // Kernel frame k is rendered by process call 1 (k < 24) or 2 + (k - 24) / 32.
    auto kernelValue = [](int64_t k) {
        if (k < 24) return patternValue(1, static_cast<uint32_t>(k));
        return patternValue(static_cast<uint32_t>(2 + (k - 24) / 32), static_cast<uint32_t>((k - 24) % 32));
    };
    int checked = 0;
    for (int block = 0; block < 8; ++block) {
        Buffers out(2, 64);
        engine->processBlock(nullptr, 0, out.data(), out.count(), 64);
        ASSERT_FALSE(engine->blockFailed());
        for (int i = 0; i < 64; ++i) {
            const int64_t n = block * 64 + i;
            const int64_t q = n - 16 >= 0 ? (n - 16) / 2 - 20 : -1;
            if (q < 0) {
                ASSERT_EQ(out.channels[0][i], 0.0f) << n;
                continue;
            }
            ASSERT_EQ(out.channels[0][i], kernelValue(q)) << n;
            ASSERT_EQ(out.channels[1][i], -kernelValue(q)) << n;
            ++checked;
        }
    }
    EXPECT_GT(checked, 400);
}

TEST_F(RateAdapterTest, WindowClampsToTheHeldFramesAndFallsBackOnAZeroSum) {
    const float held[4] = {1.0f, 2.0f, 3.0f, 4.0f};  // absolute frames 10..13
    float zero[kRateAdapterTaps] = {};
    EXPECT_EQ(rateAdapterWindow(zero, 0.0, held, 10, 4, 12), 3.0f);
    EXPECT_EQ(rateAdapterWindow(zero, 0.0, held, 10, 4, 2), 1.0f);
    EXPECT_EQ(rateAdapterWindow(zero, 0.0, held, 10, 4, 99), 4.0f);
    // A single tap at t = 15 picks the frame itself; at t = 31 the frame 16
    // later, clamped to the last one held.
    float one[kRateAdapterTaps] = {};
    one[15] = 0.5f;
    EXPECT_EQ(rateAdapterWindow(one, 0.5, held, 10, 4, 11), 2.0f);
    one[15] = 0.0f;
    one[31] = 2.0f;
    EXPECT_EQ(rateAdapterWindow(one, 2.0, held, 10, 4, 10), 4.0f);
}

TEST_F(RateAdapterTest, TablesHaveUnitSumPhasesAndAPeakAtTheCentre) {
    std::vector<float> taps(kRateAdapterPhases * kRateAdapterTaps);
    std::vector<double> sums(kRateAdapterPhases);
    for (double fc : {1.0, 44100.0 / 48000.0, 0.5, 0.012}) {
        buildRateAdapterTable(fc, taps.data(), sums.data());
        for (int p = 0; p < kRateAdapterPhases; ++p) ASSERT_NEAR(sums[p], 1.0, 1e-6) << fc << " " << p;
        // Phase 0 of a full-band table is the identity but for float rounding.
        if (fc == 1.0) {
            for (int t = 0; t < kRateAdapterTaps; ++t) EXPECT_NEAR(taps[t], t == 15 ? 1.0 : 0.0, 1e-6) << t;
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace halvo
