// Speed of the runtime's UTF-8 decoding and base64 encoding, in bytes of
// input per second, on the inputs of bench_data.h; bench_node.mjs measures
// Node's own on the same bytes.
#include <benchmark/benchmark.h>

#include "runtime/core/lmr.h"
#include "tests/runtime_buffer/bench_data.h"

namespace {

// Decimal megabytes of input per second, the unit bench_node.mjs prints.
void perSecond(benchmark::State& state, size_t size) {
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(size) / 1e6,
                         benchmark::Counter::kIsRate);
}

void decode(benchmark::State& state, bool damaged) {
  const std::vector<unsigned char> in = bufbench::text(damaged);
  for (auto _ : state) {
    lmr_str* s = lmr_bytes_decode_utf8(in.data(), in.size());
    benchmark::DoNotOptimize(s->len);
    lmr_str_release(s);
  }
  perSecond(state, in.size());
}

void Utf8Decode(benchmark::State& state) { decode(state, false); }
void Utf8DecodeIllFormed(benchmark::State& state) { decode(state, true); }

void Base64Encode(benchmark::State& state) {
  const std::vector<unsigned char> in = bufbench::randomBytes();
  for (auto _ : state) {
    lmr_str* s = lmr_bytes_encode_b64(in.data(), in.size(), 0);
    benchmark::DoNotOptimize(s->len);
    lmr_str_release(s);
  }
  perSecond(state, in.size());
}

}  // namespace

BENCHMARK(Utf8Decode);
BENCHMARK(Utf8DecodeIllFormed);
BENCHMARK(Base64Encode);
BENCHMARK_MAIN();
