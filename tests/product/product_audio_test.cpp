// The product bundle through the VST3 ABI: a played note reaches both output
// channels, and the silence flags follow what was actually rendered.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/product/product_support.h"

namespace {

using namespace orvane_product_test;

constexpr int kBlock = 256;
constexpr double kRate = 48000.0;

struct BlockReport {
    bool finite = true;
    bool channelsEqual = true;
    bool nonZero = false;
    int firstNonZero = -1;
};

BlockReport inspect(const halvo::test::HeadlessHost& host, int frames) {
    BlockReport r;
    const float* left = host.output(0, 0);
    const float* right = host.output(0, 1);
    for (int i = 0; i < frames; ++i) {
        if (!std::isfinite(left[i]) || !std::isfinite(right[i])) r.finite = false;
        if (bitsOf(left[i]) != bitsOf(right[i])) r.channelsEqual = false;
        if (left[i] != 0.0f || right[i] != 0.0f) {
            if (!r.nonZero) r.firstNonZero = i;
            r.nonZero = true;
        }
    }
    return r;
}

TEST(ProductAudio, NoteSoundsOnBothChannelsUntilItsReleaseDiesAway) {
    pinBundle();
    halvo::test::HeadlessHost host;
    ASSERT_TRUE(host.load(bundleDir())) << host.lastError();
    ASSERT_TRUE(host.createProcessor()) << host.lastError();
    ASSERT_TRUE(host.prepare(kRate, kBlock)) << host.lastError();
    ASSERT_EQ(host.outputChannelCount(0), 2);

    // A fresh instance is silent and says so on both channels.
    ASSERT_EQ(host.processBlock(kBlock), 0);
    EXPECT_FALSE(inspect(host, kBlock).nonZero);
    EXPECT_EQ(host.outputSilenceFlags(0), 3u);

    // The note starts at its offset inside the block, not at the block start.
    constexpr int kOnOffset = 100;
    ASSERT_TRUE(host.queueNoteOn(60, 0.8f, kOnOffset));
    ASSERT_EQ(host.processBlock(kBlock), 0);
    BlockReport first = inspect(host, kBlock);
    EXPECT_TRUE(first.finite);
    EXPECT_TRUE(first.channelsEqual);
    EXPECT_EQ(first.firstNonZero, kOnOffset);
    EXPECT_EQ(host.outputSilenceFlags(0), 0u);

    // Held for 0.5 s: every block sounds, both channels bit for bit equal.
    const int heldBlocks = static_cast<int>(0.5 * kRate) / kBlock;
    for (int b = 0; b < heldBlocks; ++b) {
        ASSERT_EQ(host.processBlock(kBlock), 0);
        const BlockReport r = inspect(host, kBlock);
        ASSERT_TRUE(r.finite) << "held block " << b;
        ASSERT_TRUE(r.channelsEqual) << "held block " << b;
        ASSERT_TRUE(r.nonZero) << "held block " << b;
        ASSERT_EQ(host.outputSilenceFlags(0), 0u) << "held block " << b;
    }

    // Released at the start of a block; the factory release is 0.5 s, so the
    // tail must last about that long and then stay exactly silent.
    ASSERT_TRUE(host.queueNoteOff(60, 0.f, 0));
    long framesSinceOff = 0;
    long silentFrom = -1;
    const long limit = static_cast<long>(2.0 * kRate);
    while (framesSinceOff < limit) {
        ASSERT_EQ(host.processBlock(kBlock), 0);
        const BlockReport r = inspect(host, kBlock);
        ASSERT_TRUE(r.finite) << "release frame " << framesSinceOff;
        ASSERT_TRUE(r.channelsEqual) << "release frame " << framesSinceOff;
        const uint64_t flags = host.outputSilenceFlags(0);
        ASSERT_EQ(flags, r.nonZero ? 0u : 3u) << "release frame " << framesSinceOff;
        if (silentFrom < 0 && !r.nonZero) silentFrom = framesSinceOff;
        if (silentFrom >= 0) {
            ASSERT_FALSE(r.nonZero) << "sound came back at release frame " << framesSinceOff;
        }
        framesSinceOff += kBlock;
    }
    ASSERT_GE(silentFrom, 0) << "the released note never fell silent";
    EXPECT_GE(silentFrom, static_cast<long>(0.45 * kRate));
    EXPECT_LE(silentFrom, static_cast<long>(0.5 * kRate) + kBlock);
}

}  // namespace

// Hosts store the class IDs in their sessions: the product keeps its own,
// and the test double built beside it never shows the product's name or IDs.
TEST(ProductBundle, ClassRecordsNameTheInstrument) {
    pinBundle();
    halvo::test::HeadlessHost host;
    ASSERT_TRUE(host.load(bundleDir())) << host.lastError();
    EXPECT_STREQ(host.factoryInfo().vendor, "Halvo Music");
    const halvo::test::ClassRecord* processor = host.findClass("Audio Module Class");
    const halvo::test::ClassRecord* controller = host.findClass("Component Controller Class");
    ASSERT_TRUE(processor && controller);
    EXPECT_EQ(processor->name, "Orvane");
    EXPECT_EQ(controller->name, "Orvane Controller");
    EXPECT_EQ(processor->cid, Steinberg::FUID(0x4F52564Eu, 0x50524F43u, 0x9D51C8E3u, 0xF2170001u));
    EXPECT_EQ(controller->cid, Steinberg::FUID(0x4F52564Eu, 0x4354524Cu, 0x9D51C8E3u, 0xF2170002u));
#ifdef ORVANE_TEST_DOUBLE_DIR
    halvo::test::HeadlessHost other;
    ASSERT_TRUE(other.load(ORVANE_TEST_DOUBLE_DIR)) << other.lastError();
    for (const halvo::test::ClassRecord& record : other.classes()) {
        EXPECT_EQ(record.name.rfind("Orvane Test Double", 0), 0u) << record.name;
        EXPECT_NE(record.cid, processor->cid);
        EXPECT_NE(record.cid, controller->cid);
    }
#endif
}
