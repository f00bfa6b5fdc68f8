// Render cost of the instrument against its floor, in every form of the
// renderer (0 scalar, 1 SSE2, 2 AVX2, 3 AVX-512; capped by what the CPU
// offers, which the summary names).
//
// - renderHeld: 1 and 8 held voices of the factory sound (feedback on) at
//   48000 Hz, through the exported entries in 128-frame blocks. Each
//   iteration also times, on its own, the block's sine floor and the C
//   library's sin on the same arguments, so that the ratios are taken under
//   the same conditions.
// - sineFloor: the 27 exact sines per voice-frame the render computes (24 of
//   the feedback series, one for each other operator), with the render's own
//   arguments, alone, in the form's batched sine.
// - libmSin: one call of the C library's sin on the same arguments, the unit
//   that makes the figures comparable across machines.
//
// Counters are plain numbers: ns per voice-frame, share of one core at
// 48 kHz in percent, ratios. After the runs a summary gives, per form, render
// ÷ floor, C-library sin calls per voice-frame and the cost per voice of one
// voice over that of eight (the 8-voice run renders a 1-voice instance in the
// same iterations), all from this one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "program/lm_program.h"
#include "tests/program/program_harness.h"

namespace {

constexpr int kFrames = 128;  // frames per block and per floor batch

// The sine arguments of `frames` frames of `voices` held voices, frame by
// frame and voice by voice: n * phase of operator 4 for n = 1..24, then the
// phases of operators 3, 2 and 1 (the phase after a frame's step is the
// argument of that frame's sine).
std::vector<double> renderArguments(int voices, int frames) {
  ProcessorState* state = lm_processor_createState();
  PrepareConfig config{1, 0, 128, 2, 48000};
  lm_processor_prepare(state, &config);
  for (int v = 0; v < voices; ++v) lm_processor_handleEvent(state, 2, 48 + 3 * v, 0.9);
  float out[256];
  for (int b = 0; b < 40; ++b) orvaneRenderFrames(state->voice, out, 0, 128, 128);
  std::vector<double> args;
  const float* phase = (const float*)state->voice->phase->data;
  for (int f = 0; f < frames; ++f) {
    orvaneRenderFrames(state->voice, out, 0, 1, 128);
    for (int v = 0; v < voices; ++v) {
      for (int n = 1; n <= 24; ++n) args.push_back(n * (double)phase[4 * v + 3]);
      for (int op = 3; op >= 1; --op) args.push_back((double)phase[4 * v + op - 1]);
    }
  }
  lm_rrelease_r1(state);
  return args;
}

std::string key(const char* what, int voices, int form) {
  return std::string(what) + "/" + std::to_string(voices) + "/" + std::to_string(form);
}

// Runs the timed loop and returns ns per unit of work (`units` per
// iteration), measured around the whole loop.
template <typename Body>
double nsPer(benchmark::State& state, double units, Body body) {
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) body();
  const auto t1 = std::chrono::steady_clock::now();
  const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
  return ns / ((double)state.iterations() * units);
}

void report(benchmark::State& state, int voices, double ns) {
  state.counters["ns_per_voice_frame"] = ns;
  state.counters["core_share_pct"] = ns * voices / (1e9 / 48000.0) * 100;
}

// What a render repetition measured, each part in the same iterations: the
// render, its sine floor and the C library's sin on the floor's arguments.
struct Paired {
  double render = 0;  // ns per voice-frame
  double floor = 0;   // ns per voice-frame
  double libm = 0;    // ns per call
  double one = 0;     // ns per frame of one held voice, in the same iterations (8-voice runs)
};
std::map<std::string, Paired> paired;  // the repetition with the fastest render

// Each iteration renders a block, then computes the same block's sine floor,
// then the C library's sin on the same arguments, each part timed on its own:
// the three share whatever else the machine is doing, so their ratios hold
// even when the machine is busy.
void renderHeld(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const int voices = (int)state.range(0);
  const int form = (int)state.range(1);
  const std::vector<double> args = renderArguments(voices, kFrames);
  std::vector<double> sines(args.size());
  lmpr_orvane_9d51c8e3f217_runtime_init();
  lm_sin_batch_select(form);
  const uint32_t h = (uint32_t)lmpr_orvane_9d51c8e3f217_create(128, 0, 2, 48000);
  for (int v = 0; v < voices; ++v) lmpr_orvane_9d51c8e3f217_push_event(h, 2, 0, 48 + 3 * v, 0.9);
  // Past the attacks, into the steady state.
  for (int b = 0; b < 40; ++b) lmpr_orvane_9d51c8e3f217_process(h, 128);
  // With eight voices, a second instance holds one voice (the first note),
  // rendered in the same iterations: the cost per voice of one voice against
  // that of eight.
  const uint32_t h1 = voices == 8 ? (uint32_t)lmpr_orvane_9d51c8e3f217_create(128, 0, 2, 48000) : 0;
  if (h1 != 0) {
    lmpr_orvane_9d51c8e3f217_push_event(h1, 2, 0, 48, 0.9);
    for (int b = 0; b < 40; ++b) lmpr_orvane_9d51c8e3f217_process(h1, 128);
  }
  float* out = nullptr;
  uint64_t count = 0;
  lmpr_orvane_9d51c8e3f217_output_view(h, &out, &count);
  Clock::duration render{}, floor{}, libm{}, one{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    lmpr_orvane_9d51c8e3f217_process(h, kFrames);
    benchmark::DoNotOptimize(out[127]);
    const auto t1 = Clock::now();
    lm_sin_batch_kind(form, args.data(), sines.data(), (int)args.size());
    benchmark::DoNotOptimize(sines.data());
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    for (size_t i = 0; i < args.size(); ++i) sines[i] = std::sin(args[i]);
    benchmark::DoNotOptimize(sines.data());
    benchmark::ClobberMemory();
    const auto t3 = Clock::now();
    if (h1 != 0) lmpr_orvane_9d51c8e3f217_process(h1, kFrames);
    const auto t4 = Clock::now();
    render += t1 - t0;
    one += t4 - t3;
    floor += t2 - t1;
    libm += t3 - t2;
  }
  lmpr_orvane_9d51c8e3f217_destroy(h);
  if (h1 != 0) lmpr_orvane_9d51c8e3f217_destroy(h1);
  lm_sin_batch_select(3);
  auto ns = [&](Clock::duration d, double units) {
    return std::chrono::duration<double, std::nano>(d).count() / ((double)state.iterations() * units);
  };
  const double voiceFrames = (double)kFrames * voices;
  const Paired p{ns(render, voiceFrames), ns(floor, voiceFrames), ns(libm, (double)args.size()),
                 h1 != 0 ? ns(one, (double)kFrames) : NAN};
  state.counters["ns_per_voice_frame"] = p.render;
  state.counters["core_share_pct"] = p.render * voices / (1e9 / 48000.0) * 100;
  state.counters["floor_ns_per_voice_frame"] = p.floor;
  state.counters["render_over_floor"] = p.render / p.floor;
  state.counters["libm_sin_ns"] = p.libm;
  state.counters["sin_calls_per_voice_frame"] = p.render / p.libm;
  if (h1 != 0) state.counters["one_voice_over_eight_per_voice"] = p.one / p.render;
  const auto [it, fresh] = paired.emplace(key("render", voices, form), p);
  if (!fresh && p.render < it->second.render) it->second = p;
}

void sineFloor(benchmark::State& state) {
  const int voices = (int)state.range(0);
  const int form = (int)state.range(1);
  const std::vector<double> args = renderArguments(voices, kFrames);
  std::vector<double> out(args.size());
  const double ns = nsPer(state, (double)kFrames * voices, [&] {
    lm_sin_batch_kind(form, args.data(), out.data(), (int)args.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  });
  report(state, voices, ns);
}

void libmSin(benchmark::State& state) {
  const std::vector<double> args = renderArguments(8, kFrames);
  std::vector<double> out(args.size());
  const double ns = nsPer(state, (double)args.size(), [&] {
    for (size_t i = 0; i < args.size(); ++i) out[i] = std::sin(args[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  });
  state.counters["ns_per_call"] = ns;
}

BENCHMARK(libmSin);
BENCHMARK(sineFloor)->ArgNames({"voices", "sine"})->ArgsProduct({{1, 8}, {3, 2, 1, 0}});
BENCHMARK(renderHeld)->ArgNames({"voices", "sine"})->ArgsProduct({{1, 8}, {3, 2, 1, 0}});

// The console report with every counter as a plain number.
class PlainReporter : public benchmark::ConsoleReporter {
 protected:
  void PrintHeader(const Run&) override {
    std::printf("%-34s %14s %12s  counters\n", "benchmark", "time/iter", "iterations");
  }
  void PrintRunData(const Run& run) override {
    if (run.error_occurred) {
      std::printf("%-34s ERROR: %s\n", run.benchmark_name().c_str(), run.error_message.c_str());
      return;
    }
    std::printf("%-34s %11.3f %-2s %12lld ", run.benchmark_name().c_str(), run.GetAdjustedRealTime(),
                benchmark::GetTimeUnitString(run.time_unit), (long long)run.iterations);
    for (const auto& c : run.counters) std::printf(" %s=%.4f", c.first.c_str(), c.second.value);
    std::printf("\n");
    std::fflush(stdout);
  }
};

const char* formName(int form) {
  static const char* names[] = {"scalar", "SSE2", "AVX2", "AVX-512"};
  return names[form];
}

// The widest form the CPU offers up to `form`.
int effectiveForm(int form) {
  __builtin_cpu_init();
  if (form >= 3 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")) return 3;
  if (form >= 2 && __builtin_cpu_supports("avx2")) return 2;
  return form >= 1 ? 1 : 0;
}

void printSummary() {
  std::printf(
      "\nsummary (one run; per form the render repetition with the fastest render, with the floor\n"
      "and the C library's sin measured in the same iterations; ns per voice-frame; a form the CPU\n"
      "lacks runs as the widest it has)\n");
  std::printf("%-8s %-8s %6s %9s %9s %12s %11s %9s %10s %15s\n", "form", "runs as", "voices", "render", "floor",
              "render/floor", "core_share%", "libm_ns", "sin_calls", "1v/8v_per_voice");
  for (int form : {3, 2, 1, 0}) {
    for (int voices : {8, 1}) {
      const auto r = paired.find(key("render", voices, form));
      if (r == paired.end()) continue;
      const Paired& p = r->second;
      const double oneOverEight = p.one / p.render;  // 8-voice rows only
      std::printf("%-8s %-8s %6d %9.3f %9.3f %12.3f %11.3f %9.3f %10.3f %15.3f\n", formName(form),
                  formName(effectiveForm(form)), voices, p.render, p.floor, p.render / p.floor,
                  p.render * voices / (1e9 / 48000.0) * 100, p.libm, p.render / p.libm, oneOverEight);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PlainReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printSummary();
  return 0;
}
