// The batched sine must equal the runtime's scalar sine bit for bit, in both
// vector forms, for every input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "program/lm_program.h"

namespace {

uint64_t bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}
double fromBits(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// Compares every form against lmr_math_sin on `inputs`, in batches of 24
// (the renderer's size) and of an odd size (to reach the scalar tails).
void expectExact(const std::vector<double>& inputs, const char* what) {
  for (int kind : {1, 2, 3}) {
    for (int batch : {24, 7}) {
      std::vector<double> out(batch);
      size_t mismatches = 0;
      for (size_t start = 0; start < inputs.size(); start += batch) {
        const int n = (int)std::min<size_t>(batch, inputs.size() - start);
        lm_sin_batch_kind(kind, inputs.data() + start, out.data(), n);
        for (int k = 0; k < n; ++k) {
          const double x = inputs[start + k];
          const double want = lmr_math_sin(x);
          const bool same = bits(out[k]) == bits(want) || (std::isnan(want) && std::isnan(out[k]));
          if (!same && mismatches++ < 5)
            ADD_FAILURE() << what << " form " << kind << ": sin(" << std::hexfloat << x << ") = " << out[k]
                          << ", scalar " << want;
        }
      }
      EXPECT_EQ(mismatches, 0u) << what << " form " << kind << " batch " << batch;
    }
  }
}

TEST(BatchedSine, MatchesScalarOnTheMathVectors) {
  std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/tests/runtime_math/data/sin.txt");
  ASSERT_TRUE(in.good());
  std::vector<double> inputs;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string hex;
    if (line.empty() || line[0] == '#' || !(words >> hex)) continue;
    inputs.push_back(fromBits(std::stoull(hex, nullptr, 16)));
  }
  ASSERT_GT(inputs.size(), 100u);
  expectExact(inputs, "vectors");
}

TEST(BatchedSine, MatchesScalarOnRandomAndEdgeInputs) {
  std::mt19937_64 rng(20261218);
  std::vector<double> inputs;
  // The renderer's arguments: n * phase, phase a 32-bit float in [0, 2pi).
  std::uniform_real_distribution<float> phase(0.0f, 6.2831853f);
  for (int k = 0; k < 200000; ++k) inputs.push_back((1 + k % 24) * (double)phase(rng));
  // Every magnitude and sign, bit patterns at random.
  for (int k = 0; k < 200000; ++k) inputs.push_back(fromBits(rng()));
  std::uniform_real_distribution<double> wide(-1e7, 1e7);
  for (int k = 0; k < 200000; ++k) inputs.push_back(wide(rng));
  // Near multiples of pi/2 (second and third reduction rounds) and the range
  // limits of each path.
  for (int m = -200; m <= 200; ++m) {
    const double c = m * 1.5707963267948966;
    double x = c;
    for (int s = 0; s < 20; ++s) {
      inputs.push_back(x);
      x = std::nextafter(x, 1e300);
    }
    x = c;
    for (int s = 0; s < 20; ++s) {
      inputs.push_back(x);
      x = std::nextafter(x, -1e300);
    }
  }
  const uint64_t his[] = {0x3e400000, 0x3fd33333, 0x3fe90000, 0x3fe921fb, 0x3fe921fc,
                          0x3ff921fb, 0x4002d97b, 0x4002d97c, 0x413921fb, 0x413921fc};
  for (uint64_t hi : his) {
    for (uint64_t lo : {0ull, 1ull, 0x54442d18ull, 0xffffffffull}) {
      inputs.push_back(fromBits(hi << 32 | lo));
      inputs.push_back(-fromBits(hi << 32 | lo));
    }
  }
  for (double x : {0.0, -0.0, 1e-300, 5e-324, (double)INFINITY, -(double)INFINITY, (double)NAN, 1e300, 3.0e9})
    inputs.push_back(x);
  expectExact(inputs, "random");
}

}  // namespace

namespace {

// The feedback series with one voice per lane equals the scalar series of
// each voice: the same products, summed in harmonic order.
TEST(BatchedSine, FeedbackSeriesMatchesTheScalarSeries) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<float> phase(0.0f, 6.2831853f);
  std::uniform_real_distribution<float> amp(-0.5f, 1.0f);
  float h[24];
  for (float& v : h) v = amp(rng);
  const double gain = (double)(float)0.8123;
  int checked = 0;
  for (int kind : {2, 3}) {
    for (int trial = 0; trial < 20000; ++trial) {
      const int count = 1 + trial % 8;
      double p[8], w[8];
      for (int k = 0; k < count; ++k) p[k] = trial % 97 == 0 ? 0.0 : (double)phase(rng);
      if (!lm_feedback_series_kind(kind, p, count, h, gain, w)) break;
      ++checked;
      for (int k = 0; k < count; ++k) {
        double series = 0;
        for (int n = 1; n <= 24; ++n) series = series + (double)h[n - 1] * lmr_math_sin(n * p[k]);
        const double want = gain * series;
        ASSERT_EQ(bits(w[k]), bits(want)) << "form " << kind << " voice " << k << " phase " << p[k];
      }
    }
  }
  if (checked == 0) GTEST_SKIP() << "no vector form on this CPU";
}

}  // namespace
