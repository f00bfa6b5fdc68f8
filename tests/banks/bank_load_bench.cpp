// Loading a 64 MB sound pack: read + hash + decode, in MB/s of asset bytes.
// The pack (16 assets of 4 MB in 16-bit, 24-bit and float forms) is written
// to a scratch folder when the benchmark starts.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "banks/bank_files.h"
#include "banks/sound_pack_loader.h"
#include "banks/wav_decoder.h"

namespace {

// 4 MB is the size of the whole file, header included; with 16 assets that makes the 64 MB in the
// benchmark's name.
constexpr size_t kAssetBytes = 4u << 20;
constexpr int kAssets = 16;

// WAV fields are little-endian, so the low byte goes first whatever the machine's own order; put32
// builds on this with the low half first.
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Form 0 is 16-bit PCM, 1 is 24-bit PCM and 2 is 32-bit float, which has format tag 3. The header
// written ahead of the samples takes 44 bytes: 12 for RIFF and WAVE, 24 for the fmt chunk and 8
// for the data chunk's head.
std::vector<uint8_t> makeWav(int form, size_t dataBytes) {
  const uint16_t tag = form == 2 ? 3 : 1;
  const uint16_t bits = form == 0 ? 16 : form == 1 ? 24 : 32;
  const uint16_t channels = 2;
  std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
  // The RIFF size leaves out its own 8-byte head, so it is the 44 header bytes less 8, plus the
  // data.
  put32(out, static_cast<uint32_t>(36 + dataBytes));
  for (char c : std::string("WAVEfmt ")) out.push_back(static_cast<uint8_t>(c));
  put32(out, 16);
  put16(out, tag);
  put16(out, channels);
  put32(out, 48000);
  // Bytes per second: for 24-bit stereo, 48000 * 2 * 24 / 8 = 288000.
  put32(out, 48000u * channels * bits / 8);
  put16(out, static_cast<uint16_t>(channels * bits / 8));
  put16(out, bits);
  for (char c : std::string("data")) out.push_back(static_cast<uint8_t>(c));
  put32(out, static_cast<uint32_t>(dataBytes));
  // A fixed seed for each form gives the same samples on every run, so results can be compared
  // between runs.
  uint32_t x = 12345u + static_cast<uint32_t>(form);
  const size_t start = out.size();
  out.resize(start + dataBytes);
  for (size_t i = start; i + 4 <= out.size(); i += 4) {
    x = x * 1664525u + 1013904223u;
    uint32_t word = x;
    // Raw random words would include NaNs and huge values when read as floats, so the word is
    // scaled to between -1 and 1 first.
    if (form == 2) {
      const float f = static_cast<float>(static_cast<int32_t>(x) / 2147483648.0);
      std::memcpy(&word, &f, 4);
    }
    std::memcpy(out.data() + i, &word, 4);
  }
  return out;
}

struct Pack {
  std::string dir;
  uint64_t assetBytes = 0;
  Pack() {
    char tmpl[] = "/tmp/orvane-bank-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    std::string table, zones;
    for (int i = 0; i < kAssets; ++i) {
      // Leaving out the 44 header bytes makes each file exactly kAssetBytes long. The form cycles
      // with the index, so a0 is 16-bit, a1 24-bit and a2 float; BM_DecodeAsset picks its files by
      // that order.
      const std::vector<uint8_t> wav = makeWav(i % 3, kAssetBytes - 44);
      const std::string name = "a" + std::to_string(i) + ".wav";
      std::ofstream(dir + "/" + name, std::ios::binary)
          .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
      assetBytes += wav.size();
      if (i) table += ',', zones += ',';
      // The size and hash are taken from the same bytes that were written, so the table agrees
      // with the files.
      table += "{\"id\":\"a" + std::to_string(i) + "\",\"path\":\"" + name + "\",\"bytes\":" +
               std::to_string(wav.size()) + ",\"sha256\":\"" + halvo::sha256Hex(wav.data(), wav.size()) + "\"}";
      // Each zone covers the single key that equals its asset's index, so every asset is used by
      // the instrument and no two zones overlap.
      zones += "{\"id\":\"z" + std::to_string(i) + "\",\"assetId\":\"a" + std::to_string(i) + "\",\"lowKey\":" +
               std::to_string(i) + ",\"highKey\":" + std::to_string(i) + "}";
    }
    std::ofstream(dir + "/bank.json") << "{\"format\":\"halvo-sound-pack/v1\",\"id\":\"bench\",\"assetTable\":["
                                      << table << "],\"instruments\":[{\"id\":\"i\",\"document\":\"i.json\"}]}";
    std::ofstream(dir + "/i.json") << "{\"format\":\"halvo-sampler-instrument/v1\",\"zones\":[" << zones << "]}";
  }
  ~Pack() { std::system(("rm -rf '" + dir + "'").c_str()); }
};

// Built on the first call and shared by the benchmarks. They call it before their timing loops, so
// writing 64 MB is not measured; the folder is removed when the program ends.
Pack& pack() {
  static Pack p;
  return p;
}

void BM_LoadPack64MB(benchmark::State& state) {
  Pack& p = pack();
  for (auto _ : state) {
    halvo::RuntimeBankLoad load = halvo::loadRuntimeBank(p.dir, 0, "");
    // SkipWithError does not leave the loop body; it marks the run as failed and ends the loop at
    // the next step.
    if (load.outcome != halvo::RuntimeBankOutcome::Ok) state.SkipWithError(load.detail.c_str());
    benchmark::DoNotOptimize(load.bank.samples.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.assetBytes));
}
BENCHMARK(BM_LoadPack64MB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The three stages on one 4 MB asset each, to see where the time goes.
void BM_ReadAsset(benchmark::State& state) {
  const std::string path = pack().dir + "/a0.wav";
  std::vector<uint8_t> bytes;
  for (auto _ : state) benchmark::DoNotOptimize(halvo::readWholeFile(path, bytes));
  // kAssetBytes can stand for the file's size only because makeWav's header was taken off the data
  // size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kAssetBytes));
}
BENCHMARK(BM_ReadAsset)->Unit(benchmark::kMillisecond);

void BM_HashAsset(benchmark::State& state) {
  std::vector<uint8_t> bytes;
  // Read once before the loop, so that only the hashing is timed.
  halvo::readWholeFile(pack().dir + "/a0.wav", bytes);
  for (auto _ : state) benchmark::DoNotOptimize(halvo::sha256Hex(bytes.data(), bytes.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_HashAsset)->Unit(benchmark::kMillisecond);

void BM_DecodeAsset(benchmark::State& state) {
  // The argument is both the form and the asset number, which works because asset i has form i % 3
  // and the arguments stop at 2.
  const int form = static_cast<int>(state.range(0));
  std::vector<uint8_t> bytes;
  halvo::readWholeFile(pack().dir + "/a" + std::to_string(form) + ".wav", bytes);
  for (auto _ : state) {
    // A new result object in every pass keeps one decode from reusing the storage of the last, so
    // the time includes allocating and freeing the samples.
    halvo::WavAudio audio;
    std::string message;
    benchmark::DoNotOptimize(halvo::decodeWav(bytes, audio, message));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeAsset)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
