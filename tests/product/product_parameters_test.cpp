// Every automatable parameter the controller publishes reaches the program:
// set through the processor's queued parameter changes before a note, each
// one alone changes the rendered sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/product/product_support.h"

namespace {

using namespace orvane_product_test;
using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr int kBlock = 500;
constexpr int kFrames = 2000;

struct ParamRow {
    ParamID id;
    std::string title;
    int32 stepCount;
    ParamValue defaultValue;
};

// A fresh program instance (set-up again), the given points at offset 0, one
// note held for 1000 frames, 2000 frames rendered; returns the left channel.
std::vector<float> renderNote(halvo::test::HeadlessHost& host, const std::vector<std::pair<ParamID, double>>& points) {
    host.stop();
    EXPECT_TRUE(host.prepare(48000, kBlock)) << host.lastError();
    for (const auto& [id, value] : points) EXPECT_TRUE(host.queueParameter(id, 0, value));
    EXPECT_TRUE(host.queueNoteOn(57, 0.8f, 0));
    std::vector<float> left;
    for (int start = 0; start < kFrames; start += kBlock) {
        if (start == 1000) {
            EXPECT_TRUE(host.queueNoteOff(57, 0.f, 0));
        }
        EXPECT_EQ(host.processBlock(kBlock), 0);
        const float* l = host.output(0, 0);
        const float* r = host.output(0, 1);
        for (int i = 0; i < kBlock; ++i) {
            EXPECT_EQ(bitsOf(l[i]), bitsOf(r[i])) << "frame " << start + i;
            if (bitsOf(l[i]) != bitsOf(r[i])) break;
        }
        left.insert(left.end(), l, l + kBlock);
    }
    return left;
}

size_t differingFrames(const std::vector<float>& a, const std::vector<float>& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += bitsOf(a[i]) != bitsOf(b[i]);
    return n;
}

TEST(ProductParameters, EachParameterChangesTheFactorySound) {
    pinBundle();
    halvo::test::HeadlessHost host;
    ASSERT_TRUE(host.load(bundleDir())) << host.lastError();
    ASSERT_TRUE(host.createAll()) << host.lastError();

    std::vector<ParamRow> rows;
    IEditController* controller = host.controller();
    for (int32 i = 0; i < controller->getParameterCount(); ++i) {
        ParameterInfo info{};
        ASSERT_EQ(controller->getParameterInfo(i, info), kResultOk);
        if (info.flags & ParameterInfo::kIsProgramChange) continue;
        rows.push_back({info.id, halvo::test::toUtf8(info.title), info.stepCount, info.defaultNormalizedValue});
    }
    ASSERT_EQ(rows.size(), 25u);

    const std::vector<float> factory = renderNote(host, {});
    float peak = 0;
    for (float s : factory) peak = std::max(peak, std::fabs(s));
    ASSERT_GT(peak, 1e-3f) << "the factory note is silent";

    std::vector<std::pair<ParamID, double>> defaults;
    for (const ParamRow& row : rows) defaults.emplace_back(row.id, row.defaultValue);

    for (size_t k = 0; k < rows.size(); ++k) {
        const ParamRow& row = rows[k];
        // Far enough from the default to land on another option of a list.
        double value = row.defaultValue < 0.5 ? row.defaultValue + 0.3 : row.defaultValue - 0.3;
        if (row.stepCount == 1) value = row.defaultValue < 0.5 ? 1.0 : 0.0;
        std::vector<std::pair<ParamID, double>> points = defaults;
        points[k].second = value;
        const std::vector<float> changed = renderNote(host, points);
        EXPECT_GT(differingFrames(changed, factory), 0u)
            << "parameter " << row.id << " \"" << row.title << "\" at " << value << " (default "
            << row.defaultValue << ") left the sound unchanged";
    }

    // Every default sent back explicitly restores the factory sound exactly,
    // so the differences above come from the changed value alone.
    EXPECT_EQ(differingFrames(renderNote(host, defaults), factory), 0u);
}

}  // namespace
