// Probe of the adapter's reported latency and of where a note's impulse
// leaves the adapter, through the VST3 ABI with the test bundle. The
// expected frames come from the conversion's delay: 16 host frames of
// look-ahead plus 20 kernel frames of output delay.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/plugin/bundle_fixture.h"

namespace halvo::test {
namespace {

class RateAdapterLatencyProbe : public BundleTest {
protected:
    void SetUp() override {
        BundleTest::SetUp();
        renderImpulses =
            reinterpret_cast<orvane_double_render_impulses_fn>(dlsym(host.moduleHandle(), "orvane_double_render_impulses"));
        ASSERT_TRUE(renderImpulses);
    }
    void prepareAdapted(double rate, int maxBlock) {
        host.stop();
        dbl.reset();
        dbl.refuseRate(rate);
        ASSERT_TRUE(host.prepare(rate, maxBlock));
    }
    orvane_double_render_impulses_fn renderImpulses = nullptr;
};

TEST_F(RateAdapterLatencyProbe, ReportedLatencyAndImpulsePosition) {
    for (double rate : {44100.0, 88200.0, 96000.0, 22050.0, 32000.0, 192000.0, 44100.1}) {
        prepareAdapted(rate, 256);
        // 16 + 20 * rate / 48000 host frames, rounded up (the 0.999999 of the
        // reported value rounds every fraction above a millionth up).
        const double delay = 16.0 + 20.0 * rate / 48000.0;
        EXPECT_EQ(host.audioProcessor()->getLatencySamples(), static_cast<uint32>(std::ceil(delay))) << rate;

        // A note at host frame h plays at kernel frame round(h * 48000 / rate)
        // and shows at output frame 16 + (kernel frame + 20) * rate / 48000.
        renderImpulses(1);
        const int offset = 37;
        const double kernelFrame = std::floor(offset * 48000.0 / rate + 0.5);
        const double expectAt = 16.0 + (kernelFrame + 20.0) * rate / 48000.0;
        ASSERT_TRUE(host.queueNoteOn(60, 1.0f, offset));
        std::vector<float> out;
        for (int b = 0; b < 4; ++b) {
            ASSERT_EQ(host.processBlock(256), kResultOk) << rate;
            const float* ch = host.output(0, 0);
            out.insert(out.end(), ch, ch + 256);
        }
        size_t peak = 0;
        for (size_t i = 0; i < out.size(); ++i)
            if (std::fabs(out[i]) > std::fabs(out[peak])) peak = i;
        EXPECT_LE(std::fabs(static_cast<double>(peak) - expectAt), 0.5 + 1e-9) << rate << " peak " << peak;
        EXPECT_GT(out[peak], 0.2f) << rate;
        renderImpulses(0);
    }
}

}  // namespace
}  // namespace halvo::test
