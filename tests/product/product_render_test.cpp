// The command-line renderer plays the demo phrase through the product bundle
// into a float WAV file that holds the whole phrase and its tail.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Wav {
    uint16_t format = 0, channels = 0, bits = 0, blockAlign = 0;
    uint32_t rate = 0, byteRate = 0;
    std::vector<float> left, right;
};

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// Walks the RIFF chunks; false with `error` set when the file is malformed.
bool parseWav(const std::vector<uint8_t>& b, Wav* wav, std::string* error) {
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
        *error = "not RIFF/WAVE";
        return false;
    }
    if (le32(b, 4) != b.size() - 8) {
        *error = "RIFF size " + std::to_string(le32(b, 4)) + " for a file of " + std::to_string(b.size());
        return false;
    }
    bool haveFmt = false, haveData = false;
    for (size_t at = 12; at + 8 <= b.size();) {
        const std::string id(reinterpret_cast<const char*>(b.data() + at), 4);
        const uint32_t size = le32(b, at + 4);
        const size_t body = at + 8;
        if (body + size > b.size()) {
            *error = "chunk " + id + " runs past the end";
            return false;
        }
        if (id == "fmt " && size >= 16) {
            wav->format = le16(b, body);
            wav->channels = le16(b, body + 2);
            wav->rate = le32(b, body + 4);
            wav->byteRate = le32(b, body + 8);
            wav->blockAlign = le16(b, body + 12);
            wav->bits = le16(b, body + 14);
            haveFmt = true;
        } else if (id == "data") {
            if (!haveFmt || wav->channels != 2 || wav->bits != 32 || size % 8 != 0) {
                *error = "data chunk without a 2 x 32-bit fmt, or a partial frame";
                return false;
            }
            for (size_t f = 0; f < size / 8; ++f) {
                float l, r;
                std::memcpy(&l, b.data() + body + 8 * f, 4);
                std::memcpy(&r, b.data() + body + 8 * f + 4, 4);
                wav->left.push_back(l);
                wav->right.push_back(r);
            }
            haveData = true;
        }
        at = body + size + (size & 1);
    }
    if (!haveFmt || !haveData) *error = "fmt or data chunk missing";
    return haveFmt && haveData;
}

int runRenderer(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(ORVANE_RENDER_EXE));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(ORVANE_RENDER_EXE, argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ProductRender, DemoPhraseBecomesAFloatStereoWavOfThePhrasesLength) {
    const std::string out = std::string(ORVANE_BINARY_DIR) + "/product_demo_" + std::to_string(getpid()) + ".wav";
    std::remove(out.c_str());
    ASSERT_STRNE(ORVANE_RENDER_EXE, "") << "the build has no renderer";
    // A held low note with a rising arpeggio; everything is off by 2.4 s.
    const std::string phrase = "45:0.9:0:2.4,57:0.8:0:0.5,64:0.8:0.5:0.5,69:0.85:1.0:0.5,72:0.9:1.5:0.9";
    EXPECT_EQ(runRenderer({ORVANE_BUNDLE_DIR, phrase, "48000", "512", out}), 0);

    std::ifstream in(out, std::ios::binary);
    ASSERT_TRUE(in) << "renderer wrote no " << out;
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::remove(out.c_str());

    Wav wav;
    std::string error;
    ASSERT_TRUE(parseWav(bytes, &wav, &error)) << error;
    EXPECT_EQ(wav.format, 3);  // IEEE float
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.bits, 32);
    EXPECT_EQ(wav.rate, 48000u);
    EXPECT_EQ(wav.blockAlign, 8);
    EXPECT_EQ(wav.byteRate, 48000u * 8);

    // The last note off at 2.4 s plus one second of tail.
    constexpr size_t kRate = 48000;
    ASSERT_EQ(wav.left.size(), static_cast<size_t>(3.4 * kRate));

    size_t nonFinite = 0, unequal = 0;
    for (size_t i = 0; i < wav.left.size(); ++i) {
        if (!std::isfinite(wav.left[i]) || !std::isfinite(wav.right[i])) ++nonFinite;
        if (std::memcmp(&wav.left[i], &wav.right[i], 4) != 0) ++unequal;
    }
    EXPECT_EQ(nonFinite, 0u);
    EXPECT_EQ(unequal, 0u);

    // Sound in every tenth of a second while notes are held and during the
    // first part of the 0.5 s release; exact silence once it is over.
    auto peak = [&](double from, double to) {
        float p = 0;
        for (size_t i = static_cast<size_t>(from * kRate); i < static_cast<size_t>(to * kRate); ++i)
            p = std::max(p, std::fabs(wav.left[i]));
        return p;
    };
    for (double t = 0; t < 2.4; t += 0.1) EXPECT_GT(peak(t, t + 0.1), 1e-3f) << "at " << t << " s";
    EXPECT_GT(peak(2.4, 2.7), 0.0f);
    EXPECT_EQ(peak(2.95, 3.4), 0.0f);
}

}  // namespace
