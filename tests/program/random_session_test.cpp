// Every vector form of the renderer gives the scalar form's bits: random
// sessions (rates across the whole admitted range, algorithms, feedback,
// overlapping and retriggered notes, voice stealing, denormal and huge
// parameter values, blocks of every size) rendered in each form and compared
// sample by sample, statuses included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "program/lm_program.h"
#include "program/orvane_kernel.h"
#include "tests/program/kernel_lanes8.h"
#include "tests/program/program_harness.h"

namespace {

using namespace orvane_test;

// One step of a session: a block of `frames` with its events, or a reset.
struct Step {
  bool reset = false;
  uint32_t frames = 0;
  std::vector<TimedEvent> events;  // frames inside the block, non-decreasing
};

struct Session {
  double rate;
  std::vector<Step> steps;
};

// What a session produced: every status and both channels of every block.
struct Trace {
  std::vector<double> statuses;
  std::vector<uint32_t> samples;
};

class SessionMaker {
 public:
  explicit SessionMaker(uint64_t seed) : rng_(seed) {}

  Session make(int index) {
    Session s;
    s.rate = rate(index);
    const int blocks = 12 + (int)below(28);
    for (int b = 0; b < blocks; ++b) {
      Step step;
      if (below(40) == 0) {
        step.reset = true;
        s.steps.push_back(step);
        continue;
      }
      step.frames = blockSize();
      const int events = chance(0.35) ? (int)below(14) : 0;
      std::vector<uint32_t> frames;
      for (int e = 0; e < events; ++e) frames.push_back((uint32_t)below(step.frames));
      std::sort(frames.begin(), frames.end());
      for (uint32_t f : frames) step.events.push_back(event(f));
      // Now and then every voice is taken at one frame, then stolen at once.
      if (chance(0.05)) {
        const uint32_t f = (uint32_t)below(step.frames);
        std::vector<TimedEvent> burst;
        for (int n = 0; n < 16; ++n) burst.push_back({f, kKindNoteOn, (uint32_t)(30 + below(70)), velocity()});
        std::vector<TimedEvent> merged;
        size_t i = 0;
        for (const TimedEvent& e : step.events) {
          while (i < burst.size() && burst[i].frame <= e.frame) merged.push_back(burst[i++]);
          merged.push_back(e);
        }
        while (i < burst.size()) merged.push_back(burst[i++]);
        step.events = merged;
      }
      s.steps.push_back(step);
    }
    return s;
  }

 private:
  uint64_t below(uint64_t n) { return rng_() % n; }
  double unit() { return (double)(rng_() >> 11) * 0x1p-53; }
  bool chance(double p) { return unit() < p; }

  // The lowest and highest rates the plug-in admits, the common ones, and
  // log-uniform rates in between.
  double rate(int index) {
    static const double fixed[] = {1e-6, 4e6, 48000, 44100, 96000, 8000, 192000, 1, 0.5, 22050};
    if (index < (int)(sizeof fixed / sizeof fixed[0])) return fixed[index];
    return std::exp(std::log(1e-6) + unit() * (std::log(4e6) - std::log(1e-6)));
  }

  uint32_t blockSize() {
    switch (below(5)) {
      case 0: return 128;
      case 1: return 1;
      case 2: return 1 + (uint32_t)below(8);
      default: return 1 + (uint32_t)below(128);
    }
  }

  double velocity() {
    switch (below(8)) {
      case 0: return 0;
      case 1: return 1;
      case 2: return 2 + unit();  // plays as 1
      case 3: return 1e-40;       // denormal, quantised away
      default: return unit();
    }
  }

  // A plain value for parameter `index`: in range mostly, else out of it,
  // tiny, huge or denormal.
  double value(uint32_t index) {
    static const double odd[] = {0, -0.0, 1e-40, -1e-40, 1e-7, 3e38, -3e38, 1e30, -1, 2.5, 17, 1e6};
    if (chance(0.15)) return odd[below(sizeof odd / sizeof odd[0])];
    if (index == 0) return (double)below(8) - 1;                  // algorithms, two outside
    if (index == 1 || index == 7 || index == 13 || index == 17) return unit() * 22 - 1;  // ratios
    if (index == 21) return chance(0.2) ? 0 : unit() * 1.2 - 0.1;  // feedback
    if (index == 23) return unit() * 3;                            // brightness
    const bool seconds = index == 3 || index == 4 || index == 6 || index == 9 || index == 10 ||
                         index == 12 || index == 15 || index == 16 || index == 19 || index == 20;
    if (seconds) return chance(0.5) ? unit() * 0.05 : unit() * 3;
    return unit() * 1.1 - 0.05;
  }

  TimedEvent event(uint32_t frame) {
    const uint64_t what = below(10);
    if (what < 4) return {frame, kKindNoteOn, (uint32_t)(20 + below(90)), velocity()};
    if (what < 6) return {frame, kKindNoteOff, (uint32_t)(20 + below(90)), 0};
    const uint32_t index = (uint32_t)below(25);
    return {frame, kKindParam, index, value(index)};
  }

  std::mt19937_64 rng_;
};

Trace play(const Session& s) {
  Trace t;
  initRuntime();
  const uint32_t h = createInstance(s.rate);
  t.statuses.push_back(h == 0 ? -1 : 0);
  if (h == 0) return t;
  float* data = nullptr;
  uint64_t count = 0;
  lmpr_orvane_9d51c8e3f217_output_view(h, &data, &count);
  for (const Step& step : s.steps) {
    if (step.reset) {
      t.statuses.push_back(lmpr_orvane_9d51c8e3f217_reset(h));
      continue;
    }
    for (const TimedEvent& e : step.events)
      t.statuses.push_back(lmpr_orvane_9d51c8e3f217_push_event(h, e.kind, e.frame, e.a, e.value));
    t.statuses.push_back(lmpr_orvane_9d51c8e3f217_process(h, step.frames));
    for (uint32_t f = 0; f < step.frames; ++f) {
      t.samples.push_back(bitsOf(data[f]));
      t.samples.push_back(bitsOf(data[128 + f]));
    }
  }
  lmpr_orvane_9d51c8e3f217_destroy(h);
  return t;
}

uint64_t bits64(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// The kernel in the AVX-512 geometry (one group of eight lanes), emulated
// lane by lane so that it runs on every CPU: its sine, its series and its
// render give the scalar bits too.
TEST(RandomSessions, EightLaneKernelGivesTheScalarBits) {
  const OrvaneKernel* k = emulatedEightLaneKernel();
  ASSERT_EQ(k->lanes, 8);
  std::mt19937_64 rng(816);
  std::vector<double> x;
  for (int i = 0; i < 40000; ++i) x.push_back((1 + i % 24) * (double)(float)((rng() >> 11) * 0x1p-53 * 6.2831853));
  for (int i = 0; i < 20000; ++i) {
    const uint64_t b = rng();
    double v;
    std::memcpy(&v, &b, sizeof v);
    x.push_back(v);
  }
  for (int m = -40; m <= 40; ++m) x.push_back(std::nextafter(m * 1.5707963267948966, 1e300));
  for (int n : {(int)x.size(), 37, 9, 1}) {
    std::vector<double> out(n);
    k->sinBatch(x.data(), out.data(), n);
    for (int i = 0; i < n; ++i) {
      const double want = lmr_math_sin(x[i]);
      ASSERT_TRUE(bits64(out[i]) == bits64(want) || (std::isnan(want) && std::isnan(out[i]))) << x[i];
    }
  }
  float h[24];
  for (float& v : h) v = (float)((rng() >> 11) * 0x1p-53 - 0.3);
  // Phases whose harmonics the vector form leaves to the scalar sine (zero,
  // negative, tiny, next to pi/2), in every lane position of a block.
  const double odd[] = {0.0, -1.25, 1e-12, std::nextafter(1.5707963267948966, 2.0), -3e5};
  for (int i = 0; i < 256; i += 7) x[i] = odd[(i / 7) % 5];
  for (int count : {256, 33, 8, 5, 1}) {
    std::vector<double> w(count);
    k->series(x.data(), count, h, 0.75, w.data());
    for (int i = 0; i < count; ++i) {
      double series = 0;
      for (int n = 1; n <= 24; ++n) series = series + (double)h[n - 1] * lmr_math_sin(n * x[i]);
      ASSERT_EQ(bits64(w[i]), bits64(0.75 * series)) << "phase " << x[i];
    }
  }
  SessionMaker maker(0x8a5e5510ULL);
  for (int index = 0; index < 60; ++index) {
    const Session s = maker.make(index);
    lm_sin_batch_select(0);
    const Trace want = play(s);
    lm_sin_batch_use(k);
    const Trace got = play(s);
    ASSERT_EQ(got.statuses, want.statuses) << "session " << index;
    ASSERT_EQ(got.samples, want.samples) << "session " << index << " rate " << s.rate;
  }
  lm_sin_batch_select(3);
}

TEST(RandomSessions, EveryFormGivesTheScalarBits) {
  SessionMaker maker(0x0f16a5e55105ULL);
  size_t compared = 0;
  for (int index = 0; index < 200; ++index) {
    const Session s = maker.make(index);
    lm_sin_batch_select(0);
    const Trace want = play(s);
    ASSERT_EQ(want.statuses.front(), 0) << "session " << index << " rate " << s.rate;
    for (int form : {1, 2, 3}) {
      lm_sin_batch_select(form);
      const Trace got = play(s);
      ASSERT_EQ(got.statuses, want.statuses) << "session " << index << " form " << form;
      ASSERT_EQ(got.samples.size(), want.samples.size());
      for (size_t i = 0; i < want.samples.size(); ++i) {
        ASSERT_EQ(got.samples[i], want.samples[i])
            << "session " << index << " (rate " << s.rate << ") form " << form << " sample " << i / 2
            << " channel " << i % 2;
      }
      compared += want.samples.size();
    }
  }
  lm_sin_batch_select(3);
  EXPECT_GT(compared, 200000u);
}

}  // namespace
