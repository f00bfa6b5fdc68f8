// Cost of the Math functions the FM instrument calls per frame or per note,
// over the arguments it gives them, beside the C library's own sin, log and
// pow on the same inputs (which are faster but not bit-compatible with the
// script language's results). Reported as time per call ("per_call").
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "runtime/core/lmr_math.h"

namespace {

constexpr size_t kCount = 4096;

// A small deterministic generator, so both sides see identical inputs.
struct Lcg {
  uint64_t state = 0x2545F4914F6CDD1Dull;
  double unit() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) * 0x1.0p-53;
  }
};

// Operator phases in [0, 2pi) times harmonic numbers 1..24: 0..~151 rad.
const std::vector<double>& sine_args() {
  static const std::vector<double> args = [] {
    std::vector<double> v(kCount);
    Lcg rng;
    for (double& x : v) {
      const double phase = static_cast<float>(rng.unit() * 6.283185307179586);
      x = (1 + static_cast<int>(rng.unit() * 24)) * phase;
    }
    return v;
  }();
  return args;
}

// Envelope levels and ratios: (0, 10].
const std::vector<double>& log_args() {
  static const std::vector<double> args = [] {
    std::vector<double> v(kCount);
    Lcg rng;
    for (double& x : v) x = 10.0 * (1.0 - rng.unit());
    return v;
  }();
  return args;
}

struct PowArgs {
  std::vector<double> base, exponent;
};

// Three kinds of call, interleaved: note frequencies 2^((note - 69) / 12),
// decibel-style 10^(y) for y in [-4, 0] (the envelope floor is 1e-4), and
// the per-frame envelope factors sustain^(1 / frames).
const PowArgs& pow_args() {
  static const PowArgs args = [] {
    PowArgs a;
    Lcg rng;
    for (size_t i = 0; i < kCount; i++) {
      switch (i % 3) {
        case 0:
          a.base.push_back(2.0);
          a.exponent.push_back((static_cast<int>(rng.unit() * 128) - 69) / 12.0);
          break;
        case 1:
          a.base.push_back(10.0);
          a.exponent.push_back(-4.0 * rng.unit());
          break;
        default:
          a.base.push_back(std::fmax(1e-4, static_cast<float>(rng.unit())));
          a.exponent.push_back(1.0 / (1 + static_cast<int>(rng.unit() * 96000)));
          break;
      }
    }
    return a;
  }();
  return args;
}

void per_call(benchmark::State& state) {
  state.counters["per_call"] =
      benchmark::Counter(static_cast<double>(kCount), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

template <double (*F)(double)>
void unary(benchmark::State& state, const std::vector<double>& args) {
  for (auto _ : state) {
    double sum = 0.0;
    for (double x : args) sum += F(x);
    benchmark::DoNotOptimize(sum);
  }
  per_call(state);
}

template <double (*F)(double, double)>
void binary(benchmark::State& state, const PowArgs& args) {
  for (auto _ : state) {
    double sum = 0.0;
    for (size_t i = 0; i < kCount; i++) sum += F(args.base[i], args.exponent[i]);
    benchmark::DoNotOptimize(sum);
  }
  per_call(state);
}

double libc_sin(double x) { return std::sin(x); }
double libc_log(double x) { return std::log(x); }
double libc_pow(double x, double y) { return std::pow(x, y); }

void BM_lmr_sin(benchmark::State& s) { unary<lmr_math_sin>(s, sine_args()); }
void BM_libc_sin(benchmark::State& s) { unary<libc_sin>(s, sine_args()); }
void BM_lmr_log(benchmark::State& s) { unary<lmr_math_log>(s, log_args()); }
void BM_libc_log(benchmark::State& s) { unary<libc_log>(s, log_args()); }
void BM_lmr_pow(benchmark::State& s) { binary<lmr_math_pow>(s, pow_args()); }
void BM_libc_pow(benchmark::State& s) { binary<libc_pow>(s, pow_args()); }

BENCHMARK(BM_lmr_sin);
BENCHMARK(BM_libc_sin);
BENCHMARK(BM_lmr_log);
BENCHMARK(BM_libc_log);
BENCHMARK(BM_lmr_pow);
BENCHMARK(BM_libc_pow);

}  // namespace

BENCHMARK_MAIN();
