/*
 * Decodes the committed WAV files and compares the samples bit for bit with a list of expected
 * values, or the refusal text with the expected one. Further tests state some conversions by hand
 * and feed in files that are cut short or claim more data than they hold.
 */
#include "banks/wav_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "banks/bank_files.h"

namespace halvo {
namespace {

const std::string kWavDir = std::string(ORVANE_BANK_FIXTURES) + "/wav/";

std::vector<uint8_t> fixture(const std::string& name) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(readWholeFile(kWavDir + name, bytes)) << name;
  return bytes;
}

// Copies the float's bits so that equality is exact: 0.0 and -0.0 count as different, which ==
// would not show.
uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Every committed WAV against the values the fixture script computed on its
// own: each sample q / 32768 exactly, or the refusal message.
TEST(WavDecoder, EveryFixtureDecodesBitForBit) {
  // Each line holds a file name, a space, and then either "!" with the refusal message or the
  // sample rate followed by the integer samples.
  std::ifstream list(kWavDir + "expected.txt");
  ASSERT_TRUE(list) << kWavDir;
  std::string line;
  int checked = 0;
  while (std::getline(list, line)) {
    if (line.empty()) continue;
    const size_t space = line.find(' ');
    const std::string name = line.substr(0, space);
    const std::string rest = line.substr(space + 1);
    WavAudio audio;
    // A successful decode must leave the message alone, which this marker makes visible.
    std::string message = "untouched";
    const bool ok = decodeWav(fixture(name), audio, message);
    if (rest[0] == '!') {
      EXPECT_FALSE(ok) << name;
      EXPECT_EQ(message, rest.substr(1)) << name;
    } else {
      ASSERT_TRUE(ok) << name << ": " << message;
      EXPECT_EQ(message, "untouched") << name;
      std::istringstream in(rest);
      double rate = 0;
      in >> rate;
      EXPECT_EQ(audio.sampleRate, rate) << name;
      std::vector<float> want;
      for (int q; in >> q;) want.push_back(static_cast<float>(q / 32768.0));
      ASSERT_EQ(audio.samples.size(), want.size()) << name;
      for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(bits(audio.samples[i]), bits(want[i])) << name << " " << i;
    }
    ++checked;
  }
  // Keeps an emptied or shortened list from passing with hardly anything checked.
  EXPECT_GE(checked, 30);
}

// The conversions stated outright, so a fault shared with the script cannot hide.
TEST(WavDecoder, RequantisesToTheSixteenBitGrid) {
  // The 16-bit results agree with scaling by 32767/32768, so full scale 32767 lands on 32766.
  // Stereo is averaged to one channel, and floats beyond the range are clamped.
  WavAudio a;
  std::string m;
  ASSERT_TRUE(decodeWav(fixture("pcm16_mono.wav"), a, m));
  EXPECT_EQ(a.samples[1], 32766.0f / 32768.0f);   // 32767
  EXPECT_EQ(a.samples[2], -32767.0f / 32768.0f);  // -32768
  ASSERT_TRUE(decodeWav(fixture("pcm16_stereo.wav"), a, m));
  EXPECT_EQ(a.samples[0], 0.0f);                  // (16384, -16384)
  EXPECT_EQ(a.samples[1], 32766.0f / 32768.0f);   // (32767, 32767)
  ASSERT_TRUE(decodeWav(fixture("float32_mono.wav"), a, m));
  EXPECT_EQ(a.samples[1], 32767.0f / 32768.0f);   // 1.5
  EXPECT_EQ(a.samples[2], -1.0f);                 // -1.5
  EXPECT_EQ(a.samples[9], 0.0f);                  // NaN plays as silence
}

TEST(WavDecoder, NeverReadsPastTheBytes) {
  // Every prefix of a good file and a header claiming a vast data chunk.
  const std::vector<uint8_t> good = fixture("odd_chunks.wav");
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
    WavAudio a;
    std::string m;
    if (decodeWav(cut, a, m)) {
      // No decoded sample may stand for fewer than two of the bytes present.
      EXPECT_LE(a.samples.size() * 2, n);
    }
  }
  std::vector<uint8_t> vast = fixture("pcm16_mono.wav");
  // Bytes 40 to 43 hold the data length in a plain 44-byte header.
  for (int i = 0; i < 4; ++i) vast[40 + i] = 0xFF;  // data length 2^32 - 1
  WavAudio a;
  std::string m;
  // The false length is not refused; decoding stops at the 10 samples really there.
  ASSERT_TRUE(decodeWav(vast, a, m));
  EXPECT_EQ(a.samples.size(), 10u);
}

}  // namespace
}  // namespace halvo
