// Small driver for the instrument's exported entries, shared by the unit
// tests, the golden-output tests and their generator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/program_interface.h"

namespace orvane_test {

constexpr uint32_t kKindParam = 1;
constexpr uint32_t kKindNoteOn = 2;
constexpr uint32_t kKindNoteOff = 3;
constexpr uint32_t kKindControl = 4;

// An event at an absolute frame of a rendering.
struct TimedEvent {
  uint32_t frame;
  uint32_t kind;
  uint32_t a;
  double value;
};

// Output of one instance: both channels, frame by frame.
struct Rendering {
  std::vector<float> left;
  std::vector<float> right;
};

// Initialises the program runtime afresh.
void initRuntime();

// Creates an instance (maxBlock 128, no inputs, two outputs); 0 on refusal.
uint32_t createInstance(double rate);

// Renders `frames` frames in blocks of `block` frames, pushing every event at
// its frame inside its block. Fails the calling test when an entry refuses.
Rendering render(uint32_t handle, uint32_t frames, uint32_t block,
                 const std::vector<TimedEvent>& events);

// A short scenario whose exact output is checked in.
struct GoldenScenario {
  std::string name;
  double rate;
  uint32_t frames;
  uint32_t block;
  std::vector<TimedEvent> events;
};

std::vector<GoldenScenario> goldenScenarios();

// Renders a scenario on a fresh runtime.
Rendering renderScenario(const GoldenScenario& scenario);

// The golden data file and its reader/writer: one "scenario <name> <frames>"
// line per scenario, then the channel-0 samples as 8-digit hex bit patterns,
// eight per line. (Channel 1 carries the same signal; the tests check that.)
std::string goldenPath();
bool writeGolden(const std::string& path, const std::vector<GoldenScenario>& scenarios);
struct GoldenEntry {
  std::string name;
  std::vector<uint32_t> bits;
};
std::vector<GoldenEntry> readGolden(const std::string& path);

uint32_t bitsOf(float f);

}  // namespace orvane_test
