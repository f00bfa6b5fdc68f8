// Cost per host frame of the kernel host's sample-rate adapter beside the
// direct path at 44100 and 96000 Hz, in host blocks of 512 frames. The
// program double renders its counting pattern (argument 0: almost free, so
// the difference is the adapter's own cost) or a 1 kHz sine (argument 1),
// at the host rate on the direct path and at 48000 Hz behind the adapter.
#include <benchmark/benchmark.h>

#include <memory>

#include "plugin/kernel_engine.h"
#include "tests/plugin/kernel_test_support.h"

namespace {

constexpr int kBlock = 512;

void renderBlocks(benchmark::State& state, double rate, bool adapted) {
    orvane_double_reset();
    if (adapted) orvane_double_refuse_rate(rate);
    auto engine = std::make_unique<halvo::KernelEngine>();
    if (!engine->setup(rate, kBlock) || engine->isRateConverted() != adapted) {
        state.SkipWithError("set-up did not take the expected path");
        return;
    }
    if (state.range(0) == 1) orvane_double_render_sine(1000.0, 0.5);
    halvo::test::Buffers out(2, kBlock);
    for (auto _ : state) {
        engine->processBlock(nullptr, 0, out.data(), out.count(), kBlock);
        benchmark::DoNotOptimize(out.channels[0][kBlock - 1]);
    }
    if (engine->blockFailed()) state.SkipWithError("a block failed");
    // Seconds per host frame.
    state.counters["per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    orvane_double_reset();
}

void BM_Direct44100(benchmark::State& s) { renderBlocks(s, 44100.0, false); }
void BM_Adapter44100(benchmark::State& s) { renderBlocks(s, 44100.0, true); }
void BM_Direct96000(benchmark::State& s) { renderBlocks(s, 96000.0, false); }
void BM_Adapter96000(benchmark::State& s) { renderBlocks(s, 96000.0, true); }

BENCHMARK(BM_Direct44100)->Arg(0)->Arg(1);
BENCHMARK(BM_Adapter44100)->Arg(0)->Arg(1);
BENCHMARK(BM_Direct96000)->Arg(0)->Arg(1);
BENCHMARK(BM_Adapter96000)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
