// The sample-rate adapter through the VST3 ABI: the test bundle's program
// double refuses the host rate, so the processor renders a 48000 Hz instance
// behind the adapter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "tests/plugin/bundle_fixture.h"

namespace halvo::test {
namespace {

class RateAdapterBundleTest : public BundleTest {
protected:
    void SetUp() override {
        BundleTest::SetUp();
        renderSine = reinterpret_cast<orvane_double_render_sine_fn>(dlsym(host.moduleHandle(), "orvane_double_render_sine"));
        renderImpulses =
            reinterpret_cast<orvane_double_render_impulses_fn>(dlsym(host.moduleHandle(), "orvane_double_render_impulses"));
        ASSERT_TRUE(renderSine && renderImpulses);
    }

    // Prepared (again) at `rate` behind the adapter; the double's log cleared.
    void prepareAdapted(double rate, int maxBlock) {
        host.stop();
        rate_ = rate;
        clearLog();
        ASSERT_TRUE(host.prepare(rate, maxBlock));
        ASSERT_EQ(dbl.liveInstances(), 1u);
        const auto creates = dbl.calls(ORVANE_DOUBLE_CREATE);
        ASSERT_FALSE(creates.empty());
        ASSERT_EQ(creates.back().value, 48000.0);
        clearLog();
    }

    // Clears the double's log and scripts, still refusing the host rate.
    void clearLog() {
        dbl.reset();
        dbl.refuseRate(rate_);
    }

    std::vector<uint32_t> processFrames() const {
        std::vector<uint32_t> out;
        for (const auto& c : dbl.calls(ORVANE_DOUBLE_PROCESS)) out.push_back(c.frame);
        return out;
    }

    orvane_double_render_sine_fn renderSine = nullptr;
    orvane_double_render_impulses_fn renderImpulses = nullptr;
    double rate_ = 0;
};

TEST_F(RateAdapterBundleTest, At96000BlocksOf64RenderTwentyFourThenThirtyTwoKernelFrames) {
    prepareAdapted(96000.0, 64);
    EXPECT_EQ(host.audioProcessor()->getLatencySamples(), 56u);
    for (int block = 0; block < 6; ++block) {
        clearLog();
        ASSERT_EQ(host.processBlock(64), kResultOk) << block;
        EXPECT_EQ(processFrames(), std::vector<uint32_t>{block == 0 ? 24u : 32u}) << block;
    }
}

TEST_F(RateAdapterBundleTest, At44100TheFirstOutputFramesAreZero) {
    prepareAdapted(44100.0, 64);
    EXPECT_EQ(host.audioProcessor()->getLatencySamples(), 35u);  // 18.375 + 16, rounded up
    const auto out = host.render(640, 64);
    // Host frame n shows kernel frame (n - 16) * 48000 / 44100 - 20: negative up to n = 34.
    for (int n = 0; n <= 34; ++n) {
        ASSERT_EQ(out[0][n], 0.0f) << n;
        ASSERT_EQ(out[1][n], 0.0f) << n;
    }
    // The double's pattern grows with every frame, so after the start every
    // frame carries sound.
    for (int n = 40; n < 640; ++n) ASSERT_NE(out[0][n], 0.0f) << n;
    EXPECT_LT(out[1][100], 0.0f);
}

TEST_F(RateAdapterBundleTest, AnEventBeyondTheBlockWaitsForItsKernelFrame) {
    prepareAdapted(96000.0, 512);
    host.queueNoteOn(60, 0.75f, 500);
    ASSERT_EQ(host.processBlock(256), kResultOk);
    EXPECT_TRUE(dbl.calls(ORVANE_DOUBLE_PUSH_EVENT).empty());
    // 256 host frames derived ceil(240 / 2) = 120 kernel frames; host frame
    // 500 is kernel frame 250, frame 2 of the second chunk of the next block.
    clearLog();
    ASSERT_EQ(host.processBlock(512), kResultOk);
    EXPECT_EQ(processFrames(), (std::vector<uint32_t>{128, 128}));
    const auto calls = dbl.calls();
    int processSeen = 0;
    int pushes = 0;
    for (const auto& c : calls) {
        if (c.entry == ORVANE_DOUBLE_PROCESS) ++processSeen;
        if (c.entry != ORVANE_DOUBLE_PUSH_EVENT) continue;
        ++pushes;
        EXPECT_EQ(processSeen, 1);
        EXPECT_EQ(c.kind, 2u);  // note on
        EXPECT_EQ(c.frame, 2u);
        EXPECT_EQ(c.a, 60u);
        EXPECT_EQ(c.value, 0.75);
    }
    EXPECT_EQ(pushes, 1);
}

TEST_F(RateAdapterBundleTest, AFailedAdapterStaysSilentUntilTheNextSetup) {
    prepareAdapted(96000.0, 64);
    dbl.failProcess(1, 7.0);
    ASSERT_EQ(host.processBlock(64), kResultFalse);
    clearLog();
    host.queueNoteOn(60, 1.0f, 0);
    for (int block = 0; block < 3; ++block) {
        EXPECT_EQ(host.processBlock(64), kResultFalse);
        EXPECT_EQ(host.outputSilenceFlags(0), 3u);
    }
    EXPECT_EQ(dbl.countOf(ORVANE_DOUBLE_PROCESS), 0u);
    EXPECT_EQ(dbl.countOf(ORVANE_DOUBLE_PUSH_EVENT), 0u);
    ASSERT_EQ(host.setActive(false), kResultOk);
    ASSERT_EQ(host.setActive(true), kResultOk);
    clearLog();
    EXPECT_EQ(host.processBlock(64), kResultOk);
    EXPECT_EQ(processFrames(), std::vector<uint32_t>{24u});
}

// Each note-on becomes an impulse in the double's output; through the adapter
// it peaks where the delay formula puts it: kernel frame k shows at host frame
// (k + 20) * rate / 48000 + 16, with k = round(h * 48000 / rate).
TEST_F(RateAdapterBundleTest, EventsStartWhereTheLatencyFormulaPredicts) {
    for (double rate : {96000.0, 44100.0, 88200.0}) {
        SCOPED_TRACE(rate);
        prepareAdapted(rate, 256);
        renderImpulses(1);
        const int hostFrames[] = {300, 1234, 2050};
        const int total = 3072;
        std::vector<float> left;
        for (int at = 0; at < total; at += 256) {
            for (int h : hostFrames)
                if (h >= at && h < at + 256) host.queueNoteOn(60, 1.0f, h - at);
            ASSERT_EQ(host.processBlock(256), kResultOk);
            left.insert(left.end(), host.output(0, 0), host.output(0, 0) + 256);
        }
        for (int h : hostFrames) {
            const double k = std::floor((h * 48000.0 + std::floor(rate / 2)) / rate);
            const double predicted = (k + 20.0) * rate / 48000.0 + 16.0;
            int peak = h;
            for (int n = h; n < h + 200; ++n)
                if (std::fabs(left[n]) > std::fabs(left[peak])) peak = n;
            EXPECT_NEAR(peak, predicted, 0.5) << h;
            // The delay itself, up to the rounding of h to a kernel frame and
            // of the peak to a host frame.
            EXPECT_NEAR(peak - h, 16.0 + 20.0 * rate / 48000.0, 0.5 + rate / 96000.0) << h;
        }
    }
}

struct ToneFigures {
    double frequency = 0;
    double levelDb = 0;  // fitted amplitude against the rendered one
    double otherDb = 0;  // everything but the 1 kHz component, against it
};

// Least-squares fit of a 1 kHz sinusoid over a whole number of its periods;
// the residual is all other content. The frequency comes from the first and
// last rising zero crossings.
ToneFigures measureTone(const std::vector<float>& x, double rate, double amplitude) {
    const size_t n = x.size();
    constexpr double kTwoPi = 6.283185307179586476925;
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (size_t i = 0; i < n; ++i) {
        const double s = std::sin(kTwoPi * 1000.0 * static_cast<double>(i) / rate);
        const double c = std::cos(kTwoPi * 1000.0 * static_cast<double>(i) / rate);
        ss += s * s, sc += s * c, cc += c * c, xs += x[i] * s, xc += x[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    double residual = 0;
    for (size_t i = 0; i < n; ++i) {
        const double fit = a * std::sin(kTwoPi * 1000.0 * static_cast<double>(i) / rate) +
                           b * std::cos(kTwoPi * 1000.0 * static_cast<double>(i) / rate);
        residual += (x[i] - fit) * (x[i] - fit);
    }
    const double fitted = std::sqrt(a * a + b * b);
    ToneFigures f;
    f.levelDb = 20.0 * std::log10(fitted / amplitude);
    f.otherDb = 10.0 * std::log10((residual / static_cast<double>(n)) / (fitted * fitted / 2.0));
    double first = -1, last = -1;
    int cycles = -1;
    for (size_t i = 1; i < n; ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0) first = t;
            last = t;
            ++cycles;
        }
    }
    f.frequency = cycles > 0 ? cycles * rate / (last - first) : 0.0;
    return f;
}

TEST_F(RateAdapterBundleTest, AOneKilohertzSineKeepsItsFrequencyAndLevelAndNothingElse) {
    for (double rate : {44100.0, 88200.0, 96000.0}) {
        SCOPED_TRACE(rate);
        prepareAdapted(rate, 512);
        renderSine(1000.0, 0.5);
        const int skip = 1024;  // past the start-up and the delay
        const int periods = 400;
        const int span = static_cast<int>(std::lround(periods * rate / 1000.0));
        const auto out = host.render(skip + span, 512);
        const std::vector<float> tone(out[0].begin() + skip, out[0].begin() + skip + span);
        ASSERT_EQ(out[1][skip + 100], out[0][skip + 100]);
        const ToneFigures f = measureTone(tone, rate, 0.5);
        std::printf("adapter 48000 -> %.0f Hz: frequency %.4f Hz, level %+.5f dB, other content %.1f dB\n", rate,
                    f.frequency, f.levelDb, f.otherDb);
        EXPECT_NEAR(f.frequency, 1000.0, 0.01);
        EXPECT_LE(std::fabs(f.levelDb), 0.1);
        EXPECT_LE(f.otherDb, -80.0);
    }
}

}  // namespace
}  // namespace halvo::test
