/*
 * Drives the exported instrument entries the way a host does and turns the result into plain
 * sample vectors. A scenario is rendered by starting the runtime over, creating one instance,
 * feeding it timed events block by block and copying out both channels after each block. The same
 * scenario list serves the golden writer and the tests, and samples travel through the text file
 * as hex bit patterns, so a comparison is exact. Refusals by the entries surface as exceptions,
 * not as status values.
 */
#include "tests/program/program_harness.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef ORVANE_SOURCE_DIR
#define ORVANE_SOURCE_DIR "."
#endif

namespace orvane_test {

void initRuntime() { lmpr_orvane_9d51c8e3f217_runtime_init(); }

// The entry returns the handle as a double. The cast is exact for the small handles of a freshly
// started runtime, such as 1 for the first instance.
uint32_t createInstance(double rate) {
  return (uint32_t)lmpr_orvane_9d51c8e3f217_create(128, 0, 2, rate);
}

// Events must be sorted by frame, because one forward cursor walks them, and block must be from 1
// to 128: zero would never advance the loop. Events at or beyond the last frame are never pushed.
Rendering render(uint32_t handle, uint32_t frames, uint32_t block,
                 const std::vector<TimedEvent>& events) {
  Rendering out;
  out.left.reserve(frames);
  out.right.reserve(frames);
  float* data = nullptr;
  uint64_t count = 0;
  lmpr_orvane_9d51c8e3f217_output_view(handle, &data, &count);
  // 256 floats are two channels of 128, left first. The right channel therefore starts at data +
  // 128 even when a block is shorter.
  if (count != 256) throw std::runtime_error("output view of an instance is not 256 floats");
  size_t next = 0;
  for (uint32_t start = 0; start < frames; start += block) {
    // The last block takes what remains: 4410 frames in blocks of 128 end with one of 58.
    const uint32_t n = frames - start < block ? frames - start : block;
    while (next < events.size() && events[next].frame < start + n) {
      const TimedEvent& e = events[next++];
      // Event frames are absolute, while the entry wants an offset in the block: frame 130 falls
      // in the block starting at 128 and is pushed at 2.
      const double status =
          lmpr_orvane_9d51c8e3f217_push_event(handle, e.kind, e.frame - start, e.a, e.value);
      if (status != 0) throw std::runtime_error("push_event refused an event");
    }
    if (lmpr_orvane_9d51c8e3f217_process(handle, n) != 0)
      throw std::runtime_error("process refused a block");
    // Copied at once, since the next process call writes to the same view.
    for (uint32_t f = 0; f < n; ++f) {
      out.left.push_back(data[f]);
      out.right.push_back(data[128 + f]);
    }
  }
  return out;
}

namespace {

TimedEvent param(uint32_t frame, uint32_t index, double value) {
  return {frame, kKindParam, index, value};
}
TimedEvent on(uint32_t frame, uint32_t note, double velocity) {
  return {frame, kKindNoteOn, note, velocity};
}
TimedEvent off(uint32_t frame, uint32_t note) { return {frame, kKindNoteOff, note, 0}; }

}  // namespace

// Names are the keys that match scenarios to the golden data, so they must be unique and free of
// spaces. The factory note must stay first: a test takes it from the front.
std::vector<GoldenScenario> goldenScenarios() {
  std::vector<GoldenScenario> s;
  s.push_back({"factory_note69_48000", 48000, 4800, 128, {on(0, 69, 1)}});
  for (int algo = 0; algo < 6; ++algo) {
    s.push_back({"algorithm_" + std::to_string(algo), 48000, 2048, 128,
                 {param(0, 0, algo), on(0, 57, 0.8)}});
  }
  s.push_back({"feedback_0", 48000, 2048, 128, {param(0, 21, 0), on(0, 45, 1)}});
  s.push_back({"feedback_0.06", 48000, 2048, 128, {param(0, 21, 0.06), on(0, 45, 1)}});
  s.push_back({"feedback_1", 48000, 2048, 128, {param(0, 21, 1), on(0, 45, 1)}});
  // Ten notes in a held chord: the ninth and tenth steal the oldest voices;
  // the repeated 60 retriggers with a short release of the held voice.
  s.push_back({"chord_steals",
               48000,
               4096,
               128,
               {on(0, 48, 1), on(0, 52, 0.9), on(10, 55, 0.8), on(200, 59, 0.7), on(300, 60, 1),
                on(300, 64, 0.6), on(450, 67, 0.5), on(700, 71, 0.9), on(900, 74, 1),
                on(1100, 60, 0.75), on(1500, 77, 0.4)}});
  s.push_back({"release",
               48000,
               4800,
               128,
               {param(0, 6, 0.02), param(0, 12, 0.01), on(0, 64, 0.9), off(1000, 64)}});
  // Changes at frames inside blocks, some sharing a frame with a note.
  s.push_back({"param_changes_in_block",
               48000,
               3072,
               128,
               {on(0, 62, 1), param(37, 23, 1.7), param(100, 24, 0.5), param(130, 2, 0.3),
                on(130, 69, 0.6), param(300, 21, 0.5), param(555, 22, 0.2), param(1000, 18, 0.9),
                param(1000, 0, 3), on(1000, 74, 0.8), off(2000, 62)}});
  s.push_back({"factory_note69_44100", 44100, 4410, 128, {on(0, 69, 1)}});
  s.push_back({"factory_note69_96000", 96000, 4800, 128, {on(0, 69, 1)}});
  return s;
}

Rendering renderScenario(const GoldenScenario& scenario) {
  initRuntime();
  const uint32_t handle = createInstance(scenario.rate);
  if (handle == 0) throw std::runtime_error("create refused the scenario's rate");
  Rendering r = render(handle, scenario.frames, scenario.block, scenario.events);
  lmpr_orvane_9d51c8e3f217_destroy(handle);
  return r;
}

std::string goldenPath() { return std::string(ORVANE_SOURCE_DIR) + "/tests/program/data/golden_output.txt"; }

// Copies the representation, so 0.0 and -0.0 count as different, which a float comparison would
// miss.
uint32_t bitsOf(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

bool writeGolden(const std::string& path, const std::vector<GoldenScenario>& scenarios) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  std::fprintf(file,
               "# Exact output of the FM instrument for short scenarios (channel 0, hex bits of\n"
               "# 32-bit floats, eight per line). Regenerate only on purpose; see README.md.\n");
  for (const GoldenScenario& s : scenarios) {
    const Rendering r = renderScenario(s);
    std::fprintf(file, "scenario %s %zu\n", s.name.c_str(), r.left.size());
    for (size_t i = 0; i < r.left.size(); ++i) {
      std::fprintf(file, "%08x%c", bitsOf(r.left[i]), (i % 8 == 7 || i + 1 == r.left.size()) ? '\n' : ' ');
    }
  }
  // Closing flushes buffered output, so a failure at that point is reported as false.
  return std::fclose(file) == 0;
}

// A file that can't be opened gives an empty list, which callers have to check.
std::vector<GoldenEntry> readGolden(const std::string& path) {
  std::vector<GoldenEntry> entries;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "scenario") {
      GoldenEntry e;
      size_t n = 0;
      words >> e.name >> n;
      // The declared count only reserves space. The length of bits comes from the words actually
      // read.
      e.bits.reserve(n);
      entries.push_back(std::move(e));
      continue;
    }
    if (entries.empty()) continue;
    // The first word of the line was already read to test for a header, so it is converted before
    // the next is fetched.
    do {
      entries.back().bits.push_back((uint32_t)std::stoul(word, nullptr, 16));
    } while (words >> word);
  }
  return entries;
}

}  // namespace orvane_test
