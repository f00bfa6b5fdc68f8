// Plays a scenario script of tools/fm_reference through the compiled program's
// entries and prints what the reference model prints: one "%08x %08x" line of
// channel 0 and channel 1 bits per rendered frame, and every non-zero status
// on standard error in the model's words. FM_DRIVER_SINE (0 scalar, 1 SSE2,
// 2 AVX2, 3 AVX-512) caps the renderer's sine form, so each form is compared.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "plugin/program_interface.h"
#include "program/lm_program.h"

namespace {

// Writes by the given length, so the record needs no terminating zero. Standard error keeps trap
// text out of the sample lines on standard output.
void printTrap(void*, const unsigned char* record, unsigned long length, unsigned long long) {
  std::fwrite(record, 1, length, stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SCENARIO.txt\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "fm_reference_driver: cannot read %s\n", argv[1]);
    return 2;
  }
  // Installed ahead of runtime_init so that a trap raised during initialisation already has
  // somewhere to print.
  lmpr_orvane_9d51c8e3f217_set_panic_sink(printTrap, nullptr);
  lmpr_orvane_9d51c8e3f217_runtime_init();
  if (const char* form = std::getenv("FM_DRIVER_SINE")) lm_sin_batch_select(std::atoi(form));

  double rate = 48000;
  ProgramHandle handle = 0;
  float* out = nullptr;
  uint64_t count = 0;
  int block = 0;
  // Creation waits for the first command other than "rate", so a rate line counts only before that
  // point. A later one changes the variable but not the running instance. The output view is
  // fetched once and its pointer reused for every block.
  auto ensureInstance = [&] {
    if (handle != 0) return;
    const double created = lmpr_orvane_9d51c8e3f217_create(128, 0, 2, rate);
    if (created == 0) {
      std::fprintf(stderr, "fm_reference: create %g: 0\n", rate);
      std::exit(1);
    }
    handle = static_cast<ProgramHandle>(created);
    lmpr_orvane_9d51c8e3f217_output_view(handle, &out, &count);
  };

  std::string line;
  while (std::getline(in, line)) {
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string command;
    if (!(words >> command)) continue;
    if (command == "rate") {
      std::string r;
      words >> r;
      rate = std::strtod(r.c_str(), nullptr);
      continue;
    }
    ensureInstance();
    if (command == "event") {
      // The words stay strings so that a refusal is reported in the script's own spelling. A
      // missing word is left empty and converts to 0.
      std::string k, f, a, v;
      words >> k >> f >> a >> v;
      const auto kind = static_cast<uint32_t>(std::strtoul(k.c_str(), nullptr, 10));
      const auto frame = static_cast<uint32_t>(std::strtoul(f.c_str(), nullptr, 10));
      const auto arg = static_cast<uint32_t>(std::strtoul(a.c_str(), nullptr, 10));
      const double status = lmpr_orvane_9d51c8e3f217_push_event(handle, kind, frame, arg, std::strtod(v.c_str(), nullptr));
      if (status != 0)
        std::fprintf(stderr, "fm_reference: block %d: push_event %s %s %s %s: %g\n", block, k.c_str(), f.c_str(),
                     a.c_str(), v.c_str(), status);
    } else if (command == "reset") {
      lmpr_orvane_9d51c8e3f217_reset(handle);
    } else if (command == "process") {
      unsigned frames = 0, repeats = 1;
      words >> frames;
      // Extracting a word that is not a number stores 0 in repeats, so the default has to be set
      // again.
      if (!(words >> repeats)) repeats = 1;
      for (unsigned r = 0; r < repeats; ++r, ++block) {
        const double status = lmpr_orvane_9d51c8e3f217_process(handle, frames);
        if (status != 0) std::fprintf(stderr, "fm_reference: block %d: process %u: %g\n", block, frames, status);
        // Status 1 prints no frames for the block, while other non-zero statuses still print
        // theirs. The continue still advances the block number used in messages.
        if (status == 1) continue;
        for (unsigned f = 0; f < frames; ++f) {
          uint32_t left, right;
          // Copying the bits makes the comparison exact: 1.0f prints as 3f800000, and -0.0f as
          // 80000000, distinct from 0.
          std::memcpy(&left, &out[f], 4);
          // Channel 1 starts at the maximum block size given to create, not at frames: with 64
          // frames its first sample is still out[128].
          std::memcpy(&right, &out[128 + f], 4);
          std::printf("%08x %08x\n", left, right);
        }
      }
    }
  }
  return 0;
}
