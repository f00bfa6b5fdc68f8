// Render cost of the instrument: 1 and 8 held voices of the factory sound
// (feedback on) at 48000 Hz, through the exported entries in 128-frame
// blocks. Reports the time per frame and the share of one core in real time.
// The second argument caps the sine form (0 scalar, 1 SSE2, 2 AVX2,
// 3 AVX-512, within what the CPU offers); the results are the same bits.
#include <benchmark/benchmark.h>

#include <chrono>

#include "program/lm_program.h"
#include "tests/program/program_harness.h"

namespace {

void renderHeld(benchmark::State& state) {
  const int voices = (int)state.range(0);
  lmpr_orvane_9d51c8e3f217_runtime_init();
  lm_sin_batch_select((int)state.range(1));
  const uint32_t h = (uint32_t)lmpr_orvane_9d51c8e3f217_create(128, 0, 2, 48000);
  for (int v = 0; v < voices; ++v) lmpr_orvane_9d51c8e3f217_push_event(h, 2, 0, 48 + 3 * v, 0.9);
  // Past the attacks, into the steady state.
  for (int b = 0; b < 40; ++b) lmpr_orvane_9d51c8e3f217_process(h, 128);
  float* out = nullptr;
  uint64_t count = 0;
  lmpr_orvane_9d51c8e3f217_output_view(h, &out, &count);
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    lmpr_orvane_9d51c8e3f217_process(h, 128);
    benchmark::DoNotOptimize(out[127]);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double frames = (double)state.iterations() * 128;
  // An inverted rate prints as a time with its unit (e.g. "per_frame=530ns").
  state.counters["per_frame"] =
      benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Share of one core: wall time per frame over the frame period at 48 kHz,
  // a plain percentage.
  state.counters["core_share_pct"] = benchmark::Counter(frames > 0 ? 100.0 * seconds * 48000.0 / frames : 0.0);
  lmpr_orvane_9d51c8e3f217_destroy(h);
}

BENCHMARK(renderHeld)
    ->ArgNames({"voices", "sine"})
    ->ArgsProduct({{1, 8}, {3, 2, 1, 0}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
