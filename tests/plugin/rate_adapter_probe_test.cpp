// Black-box probe of the sample-rate adapter: table coefficients, the tap
// window, kernel frames per block, chunking, event placement and the silent
// start, each expected value worked out here from the conversion's exact
// positions rather than read back from the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "plugin/kernel_engine.h"
#include "plugin/rate_adapter.h"
#include "tests/plugin/kernel_test_support.h"

namespace halvo::test {
namespace {

using u128 = unsigned __int128;

// Rebuilds each row of the table: a sinc scaled by the cutoff fc under a 32-point raised-cosine
// window, divided by the row's sum. ASSERT_EQ wants the same bits, so the order of roundings
// matters here: round the product to float, sum the unrounded doubles, divide, round to float
// again.
TEST(RateAdapterProbeTable, CoefficientsAndNormalization) {
  std::vector<float> taps(kRateAdapterPhases * kRateAdapterTaps);
  std::vector<double> sums(kRateAdapterPhases);
  for (double fc : {1.0, 44100.0 / 48000.0, 0.5, 8000.0 / 48000.0}) {
    buildRateAdapterTable(fc, taps.data(), sums.data());
    for (int p = 0; p < 1024; ++p) {
      float stored[32];
      double sum = 0;
      for (int t = 0; t < 32; ++t) {
        // Distance of tap t from the wanted position, in kernel frames times fc. Tap 15 is the
        // frame at or before the position: at phase 512 taps 15 and 16 both lie half a frame away,
        // at phase 0 tap 15 lies exactly on it.
        const double x = fc * (p / 1024.0 - (t - 15));
        // The limit of sin(x)/x at zero; without this case phase 0, tap 15 would be 0/0.
        const double s = std::fabs(x) < 1e-12 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * t / 31);
        const double c = w * fc * s;
        stored[t] = static_cast<float>(c);
        sum += c;
      }
      double storedSum = 0;
      for (int t = 0; t < 32; ++t) {
        if (sum != 0) stored[t] = static_cast<float>(static_cast<double>(stored[t]) / sum);
        storedSum += stored[t];
        ASSERT_EQ(taps[p * 32 + t], stored[t]) << "fc " << fc << " phase " << p << " tap " << t;
      }
      // The sum kept beside a row is that of its final float taps, not the raw sum they were
      // divided by. It lies near 1 but carries the float rounding.
      ASSERT_NEAR(sums[p], storedSum, 1e-12) << "fc " << fc << " phase " << p;
    }
  }
  // Full band, phase 0: a single tap at position 15 carries everything.
  buildRateAdapterTable(1.0, taps.data(), sums.data());
  // Other taps sit on zeros of the sinc. Tap 15 has a window weight of about 0.997, so it reaches
  // 1 only through the normalization.
  for (int t = 0; t < 32; ++t) EXPECT_NEAR(taps[t], t == 15 ? 1.0f : 0.0f, 1e-12) << t;
}

// The weights rise from 1 to 32, so a reversed or shifted window gives another result, and the
// samples stay between 1 and 17, so the relative tolerance never shrinks to zero.
TEST(RateAdapterProbeTable, WindowWeightsClampingAndZeroSum) {
  float taps[32];
  for (int t = 0; t < 32; ++t) taps[t] = static_cast<float>(t + 1);
  double tapSum = 0;
  for (float v : taps) tapSum += v;
  float channel[40];
  for (int i = 0; i < 40; ++i) channel[i] = static_cast<float>(i * i % 17 + 1);
  const uint64_t base = 1000;
  // Positions are absolute frames and base is the frame of channel[0]. Position 1000 reads indices
  // -15 to 16 and repeats the first sample for 15 taps; 1039 reads 24 to 55 and repeats the last
  // for 16; 1020 reads 5 to 36 and needs no clamping.
  for (uint64_t pos : {1000ull, 1005ull, 1020ull, 1039ull, 1030ull}) {
    double acc = 0;
    for (int t = 0; t < 32; ++t) {
      int64_t idx = static_cast<int64_t>(pos) - 15 + t - static_cast<int64_t>(base);
      if (idx < 0) idx = 0;
      if (idx > 39) idx = 39;
      acc += static_cast<double>(taps[t]) * channel[idx];
    }
    EXPECT_NEAR(rateAdapterWindow(taps, tapSum, channel, base, 40, pos), acc / tapSum, 1e-4 * std::fabs(acc / tapSum))
        << pos;
    // A zero sum cannot be divided by; the expected result is then the sample at the position
    // itself, with the taps ignored.
    EXPECT_EQ(rateAdapterWindow(taps, 0.0, channel, base, 40, pos), channel[pos - base]) << pos;
  }
}

// The double's log and scripts are state shared by the whole process, so they are cleared on both
// sides of each test.
class RateAdapterProbe : public ::testing::Test {
protected:
  void SetUp() override { orvane_double_reset(); }
  void TearDown() override { orvane_double_reset(); }

  // The refusal has to be in place before setup, as that is where the engine chooses its path. The
  // reset afterwards empties the log, so process calls count from 1 in the tests. The checks are
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  std::unique_ptr<KernelEngine> adapted(double rate, int maxBlock) {
    orvane_double_refuse_rate(rate);
    auto e = std::make_unique<KernelEngine>();
    EXPECT_TRUE(e->setup(rate, maxBlock));
    EXPECT_TRUE(e->isRateConverted());
    orvane_double_reset();
    return e;
  }
};

// Kernel frames derivable with `host` host frames in: every k whose source
// frame floor(k * num / (den * 48000)) has 16 frames of look-ahead.
uint64_t derivable(uint64_t host, uint64_t num, uint64_t den) {
  // Source frames never decrease with k, so the first k that lacks look-ahead is also the count of
  // those that have it. At 96000 Hz with 64 host frames, 2k + 16 reaches 64 at k = 24; with 16
  // host frames or fewer the result is 0.
  uint64_t k = 0;
  while (true) {
    const uint64_t r = static_cast<uint64_t>(static_cast<u128>(k) * num / (static_cast<u128>(den) * 48000));
    if (r + 16 >= host) return k;
    ++k;
  }
}

TEST_F(RateAdapterProbe, KernelFramesAndChunksPerBlock) {
  struct Case {
    double rate;
    uint64_t num, den;
  } cases[] = {{96000, 96000, 1}, {44100, 44100, 1}, {22050, 22050, 1}, {192000, 192000, 1},
               {88200, 88200, 1}, {32000, 32000, 1}, {8000, 8000, 1}};
  // Uneven sizes on one engine show that fractions carry over between blocks. At 192000 Hz the
  // first 64 frames give 12 kernel frames and the one-frame block after them gives the 13th.
  const int blocks[] = {64, 1, 17, 256, 300, 5, 512, 128, 129, 33};
  for (const Case& c : cases) {
    auto e = adapted(c.rate, 512);
    // num / den is the rate in lowest terms.
    ASSERT_EQ(static_cast<double>(e->numerator()) / e->denominator(), c.rate);
    uint64_t host = 0, before = 0;
    Buffers out(2, 512);
    for (int round = 0; round < 3; ++round) {
      for (int frames : blocks) {
        orvane_double_reset();
        e->processBlock(nullptr, 0, out.data(), out.count(), frames);
        ASSERT_FALSE(e->blockFailed()) << c.rate;
        host += frames;
        const uint64_t expect = derivable(host, e->numerator(), e->denominator());
        ASSERT_EQ(e->kernelFramesRendered(), expect) << c.rate << " host " << host;
        // Rendered in chunks of 128 with one shorter tail.
        uint64_t left = expect - before;
        const auto calls = doubleCalls(ORVANE_DOUBLE_PROCESS);
        // A block may derive nothing: at 192000 Hz the one-frame block of the second round moves
        // the host count from 1509 to 1510 and the kernel count stays 374. The loop is then
        // skipped and the log must be empty.
        size_t i = 0;
        for (; left > 0; ++i) {
          ASSERT_LT(i, calls.size()) << c.rate;
          const uint64_t chunk = left < 128 ? left : 128;
          EXPECT_EQ(calls[i].frame, chunk) << c.rate << " host " << host;
          left -= chunk;
        }
        EXPECT_EQ(calls.size(), i) << c.rate << " host " << host;
        before = expect;
      }
    }
  }
  // The 96000 Hz figures spelled out: 24, then 32 per block of 64.
  auto e = adapted(96000, 64);
  Buffers out(2, 64);
  e->processBlock(nullptr, 0, out.data(), out.count(), 64);
  EXPECT_EQ(e->kernelFramesRendered(), 24u);
  // After b blocks the count is (64b - 16) / 2. The look-ahead is paid once, in the first block,
  // which is why that one is 8 kernel frames short.
  for (int b = 2; b < 6; ++b) {
    e->processBlock(nullptr, 0, out.data(), out.count(), 64);
    EXPECT_EQ(e->kernelFramesRendered(), 24u + 32u * (b - 1));
  }
}

// Recreates the kernel signal from the logged process calls, then computes each host sample from
// it with integer positions, so no rounding error can build up over the blocks.
TEST_F(RateAdapterProbe, OutputSamplesFollowTheExactPositions) {
  using i128 = __int128;
  for (double rate : {44100.0, 96000.0, 32000.0, 192000.0}) {
    auto e = adapted(rate, 200);
    const uint64_t num = e->numerator(), den = e->denominator();
    // Above 48000 Hz the full kernel band fits and the cutoff stays 1; below, it drops to the
    // host's band, for example 0.91875 at 44100 Hz.
    const double fc = std::min(rate / 48000.0, 1.0);
    std::vector<float> taps(kRateAdapterPhases * kRateAdapterTaps);
    std::vector<double> sums(kRateAdapterPhases);
    buildRateAdapterTable(fc, taps.data(), sums.data());
    Buffers out(4, 200, 5.0f);
    std::vector<float> kernel0, kernel1;  // every kernel frame the double rendered
    uint32_t call = 0;
    uint64_t hostFrame = 0;
    const int blocks[] = {200, 7, 150, 64, 200, 199, 1, 120};
    for (int frames : blocks) {
      // The log is not cleared between blocks: patternValue depends on the running number of the
      // process call, so call must keep counting, and logBefore picks out the entries this block
      // added.
      const uint32_t logBefore = orvane_double_call_count();
      e->processBlock(nullptr, 0, out.data(), out.count(), frames);
      ASSERT_FALSE(e->blockFailed()) << rate;
      orvane_double_call c{};
      for (uint32_t i = logBefore; i < orvane_double_call_count(); ++i) {
        orvane_double_get_call(i, &c);
        if (c.entry != ORVANE_DOUBLE_PROCESS) continue;
        ++call;
        for (uint32_t f = 0; f < c.frame; ++f) {
          kernel0.push_back(patternValue(call, f));
          kernel1.push_back(-patternValue(call, f));
        }
      }
      const uint64_t rendered = kernel0.size();
      ASSERT_EQ(rendered, e->kernelFramesRendered());
      for (int i = 0; i < frames; ++i) {
        const i128 n = static_cast<i128>(hostFrame + i);
        // The kernel position times num, kept whole. At 44100 Hz host frame 100 gives 84 * 48000 -
        // 20 * 44100 = 3150000, so q = 71, the remainder is 18900 and the phase rounds to 439.
        const i128 p = (n - 16) * 48000 * static_cast<i128>(den) - 20 * static_cast<i128>(num);
        i128 q = p / static_cast<i128>(num);
        // Integer division truncates toward zero, but the position needs the floor. At 96000 Hz
        // host frame 55 lies at -0.5: truncation gives 0, which would pass as a sounding frame,
        // while the floor gives -1 and silence.
        if (q * static_cast<i128>(num) > p) --q;
        const i128 rem = p - q * static_cast<i128>(num);
        int64_t phase = static_cast<int64_t>((rem * 1024 + num / 2) / num);
        // A remainder close to num rounds to 1024, one past the last row; it stays on row 1023 of
        // the same frame.
        if (phase > 1023) phase = 1023;
        double e0 = 0, e1 = 0;
        // The last tap reads kernel frame q + 16, which must already be rendered. Given that, only
        // indices below zero need clamping in the loop.
        if (q >= 0 && static_cast<uint64_t>(q) + 16 < rendered) {
          double a0 = 0, a1 = 0;
          for (int t = 0; t < 32; ++t) {
            int64_t idx = static_cast<int64_t>(q) - 15 + t;
            if (idx < 0) idx = 0;
            a0 += static_cast<double>(taps[phase * 32 + t]) * kernel0[idx];
            a1 += static_cast<double>(taps[phase * 32 + t]) * kernel1[idx];
          }
          e0 = a0 / sums[phase];
          e1 = a1 / sums[phase];
        }
        // The tolerance is absolute up to a level of 1 and relative above it. It serves the second
        // channel too, whose samples are the first's negated.
        const double tol0 = 2e-5 * std::max(1.0, std::fabs(e0));
        ASSERT_NEAR(out.channels[0][i], e0, tol0) << rate << " host frame " << hostFrame + i;
        ASSERT_NEAR(out.channels[1][i], e1, tol0) << rate << " host frame " << hostFrame + i;
        // Channels past the second repeat the first.
        ASSERT_EQ(out.channels[2][i], out.channels[0][i]);
        ASSERT_EQ(out.channels[3][i], out.channels[0][i]);
      }
      hostFrame += frames;
    }
  }
}

// The first sounding frame is 16 + 20 * rate / 48000 rounded up: 35 at 44100 Hz, 56 at 96000 Hz
// and 26 at 22050 Hz.
TEST_F(RateAdapterProbe, SilentUntilTheDelayHasPassed) {
  for (double rate : {44100.0, 96000.0, 22050.0}) {
    auto e = adapted(rate, 512);
    Buffers out(2, 512, 9.0f);
    e->processBlock(nullptr, 0, out.data(), out.count(), 512);
    ASSERT_FALSE(e->blockFailed());
    // Output frame n is quiet while (n - 16) * 48000 - 20 * rate < 0.
    int firstSounding = 0;
    while ((firstSounding - 16) * 48000.0 - 20 * rate < 0) ++firstSounding;
    for (int i = 0; i < firstSounding; ++i) {
      ASSERT_EQ(out.channels[0][i], 0.0f) << rate << " frame " << i;
      ASSERT_EQ(out.channels[1][i], 0.0f) << rate << " frame " << i;
    }
    EXPECT_NE(out.channels[0][firstSounding + 4], 0.0f) << rate;
  }
}

TEST_F(RateAdapterProbe, EventsLandOnTheirKernelFrames) {
  for (double rate : {44100.0, 96000.0, 32000.0}) {
    auto e = adapted(rate, 256);
    const uint64_t num = e->numerator(), den = e->denominator();
    Buffers out(2, 256);
    struct Ev {
      int block, offset, pitch;
    } evs[] = {{0, 0, 60}, {0, 100, 61}, {0, 255, 62}, {0, 500, 63}, {1, 3, 64}, {2, 200, 65}, {2, 255, 66}};
    uint64_t kernelBefore = 0;
    std::vector<std::pair<int, uint64_t>> seen;  // pitch, absolute kernel frame
    // The fourth block receives no new events but is needed: the one at host frame 767 is kernel
    // frame 384 at 96000 Hz, and three blocks render only 376.
    for (int block = 0; block < 4; ++block) {
      for (const Ev& ev : evs)
        if (ev.block == block) {
          ASSERT_TRUE(e->pushNoteOn(ev.pitch, 0.5, ev.offset, 0, 0));
        }
      orvane_double_reset();
      e->processBlock(nullptr, 0, out.data(), out.count(), 256);
      ASSERT_FALSE(e->blockFailed());
      uint64_t chunkStart = kernelBefore;
      // An event is logged before the process call of its chunk, with a frame relative to that
      // chunk. Adding the frames of the process calls already passed makes it absolute.
      for (const auto& c : doubleCalls()) {
        if (c.entry == ORVANE_DOUBLE_PUSH_EVENT && c.kind == 2) seen.push_back({0, chunkStart + c.frame});
        if (c.entry == ORVANE_DOUBLE_PROCESS) chunkStart += c.frame;
      }
      kernelBefore = e->kernelFramesRendered();
    }
    // Expected: host frame h = block * 256 + offset, kernel frame
    // floor((h * den * 48000 + floor(num / 2)) / num), raised to the
    // kernel frames rendered before the block that delivers it.
    std::vector<uint64_t> expected;
    std::vector<uint64_t> renderedAfter;  // kernel frames after each block
    for (uint64_t b = 1; b <= 4; ++b) renderedAfter.push_back(derivable(b * 256, num, den));
    for (const Ev& ev : evs) {
      const uint64_t h = static_cast<uint64_t>(ev.block) * 256 + ev.offset;
      uint64_t k = static_cast<uint64_t>((static_cast<u128>(h) * den * 48000 + num / 2) / num);
      // Rendering trails the host by the look-ahead, so this lower bound moves none of the events
      // listed: at 96000 Hz the one at host frame 259 is kernel frame 130, with 120 rendered
      // before its block.
      const uint64_t startOfQueuedBlock = ev.block == 0 ? 0 : renderedAfter[ev.block - 1];
      if (k < startOfQueuedBlock) k = startOfQueuedBlock;
      expected.push_back(k);
    }
    // The list is in order of queueing, the log in order of playing: the event queued in block 0
    // at offset 500 plays after the one queued in block 1 at offset 3.
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(seen.size(), expected.size()) << rate;
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(seen[i].second, expected[i]) << rate << " event " << i;
  }
}

TEST_F(RateAdapterProbe, OffsetBeyondTheBlockStaysQueuedUntilItsKernelFrame) {
  // Host frame 500 is kernel frame 500 * 48000 / 44100 = 544.2 -> 544. Blocks
  // of 256 render kernel frames up to ceil((256 b - 16) * 48000 / 44100):
  // 262, 540, 819, so the event plays in the third block, not the second.
  auto e = adapted(44100, 256);
  Buffers out(2, 256);
  ASSERT_TRUE(e->pushNoteOn(60, 0.5, 500, 0, 0));
  uint64_t seenAt = 0;
  int seenBlock = -1;
  for (int block = 0; block < 4; ++block) {
    const uint64_t k0 = e->kernelFramesRendered();
    orvane_double_reset();
    e->processBlock(nullptr, 0, out.data(), out.count(), 256);
    uint64_t chunkStart = k0;
    for (const auto& c : doubleCalls()) {
      if (c.entry == ORVANE_DOUBLE_PUSH_EVENT && c.kind == 2) {
        // Fails if the event is delivered a second time.
        EXPECT_EQ(seenBlock, -1);
        // The third block starts at kernel frame 540, so the event arrives as frame 4 of its first
        // chunk.
        seenAt = chunkStart + c.frame;
        seenBlock = block;
      }
      if (c.entry == ORVANE_DOUBLE_PROCESS) chunkStart += c.frame;
    }
  }
  EXPECT_EQ(seenBlock, 2);
  EXPECT_EQ(seenAt, 544u);
}

TEST_F(RateAdapterProbe, AFailedChunkSilencesTheAdapterUntilTheNextSetup) {
  auto e = adapted(44100, 256);
  Buffers out(2, 256, 3.0f);
  e->processBlock(nullptr, 0, out.data(), out.count(), 256);
  ASSERT_FALSE(e->blockFailed());
  // A block above the declared maximum is not renderable, but that is no
  // adapter failure: the next block renders again.
  Buffers big(2, 300, 3.0f);
  e->processBlock(nullptr, 0, big.data(), big.count(), 300);
  EXPECT_TRUE(e->blockFailed());
  EXPECT_FALSE(e->adapterFailed());
  e->processBlock(nullptr, 0, out.data(), out.count(), 256);
  EXPECT_FALSE(e->blockFailed());
  // A chunk the program fails stops the adapter until the next set-up.
  orvane_double_fail_process(1, -1.0);
  e->processBlock(nullptr, 0, out.data(), out.count(), 256);
  EXPECT_TRUE(e->blockFailed());
  EXPECT_TRUE(e->adapterFailed());
  for (float v : out.channels[0]) ASSERT_EQ(v, 0.0f);
  Buffers again(2, 256, 3.0f);
  // Clears the scripted failure as well, so the silence that follows can only come from the state
  // the engine kept, and the process count starts from zero.
  orvane_double_reset();
  e->processBlock(nullptr, 0, again.data(), again.count(), 256);
  EXPECT_TRUE(e->adapterFailed());
  EXPECT_EQ(orvane_double_count_of(ORVANE_DOUBLE_PROCESS), 0u);
  for (float v : again.channels[1]) ASSERT_EQ(v, 0.0f);
  // The reset above also dropped the refusal; it has to be set again or setup would take the
  // direct path.
  orvane_double_refuse_rate(44100);
  ASSERT_TRUE(e->setup(44100, 256));
  EXPECT_FALSE(e->adapterFailed());
  orvane_double_reset();
  e->processBlock(nullptr, 0, again.data(), again.count(), 256);
  EXPECT_FALSE(e->blockFailed());
  // Set-up starts the positions over: the count is that of a first block of 256, 262 kernel
  // frames, not a continuation of the earlier total.
  EXPECT_EQ(e->kernelFramesRendered(), derivable(256, e->numerator(), e->denominator()));
}

}  // namespace
}  // namespace halvo::test
