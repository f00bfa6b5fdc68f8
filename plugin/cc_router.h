#pragma once
// The CC routing engine: turns one MIDI control change into normalized
// parameter values through a CcMap (curves, ranges, relative encoders,
// toggles, pickup and scaled takeover), and a lock-free feed of recent
// controller activity for display with its editor message. Nothing here
// allocates or locks, so every function may run on the audio thread.

#include <atomic>
#include <cstdint>
#include <string>

#include "plugin/cc_map.h"
#include "plugin/params.h"

namespace halvo {

struct CcResolution {
  uint32_t paramIndex = 0;  // 0..24
  double normalized = 0.0;  // 0..1
};

// Per-router memory of one map's bindings, by binding position.
struct CcRouterState {
  struct Binding {
    uint8_t lastValue = 0;  // last clamped controller value seen
    bool hasLast = false;
    bool pickedUp = false;
    double lastOutput = 0.0;  // last normalized value emitted
    bool hasOutput = false;
  };
  const CcMap* map = nullptr;
  Binding bindings[kCcMapCapacity] = {};

  // Binds the memory to `m` and clears it.
  void reset(const CcMap* m);
};

// Current normalized value of a parameter, for takeover and relative modes.
using CcReadFunction = double (*)(void* context, unsigned paramIndex);

// The normalized value `binding` gives parameter `desc` for controller value
// `value` (clamped to 0..127).
double ccApplyNormalized(const CcBinding& binding, const halvo_param_desc& desc, int value);

// Resolves one control change (channel 1..16 as in the bindings) into at
// most `capacity` results in binding order; returns how many were written.
// `state` and `read` may be null. The caller owns `state` exclusively.
unsigned ccResolve(const CcMap& map, int cc, int channel, int value, CcRouterState* state, CcReadFunction read,
                   void* context, CcResolution* out, unsigned capacity);

struct CcActivityRecord {
  uint8_t cc = 0;
  uint8_t channel = 0;
  uint8_t value = 0;
};

// Latest activity per controller number, from one producer thread to one
// consumer thread. A controller is reported at most once per 33 ms.
class CcActivityFeed {
public:
  static constexpr uint32_t kPendingBit = 1u << 16;
  static constexpr int64_t kQuietMs = 32;

  // Steady clock in whole milliseconds.
  static int64_t nowMs();
  // Producer: notes the latest value of controller `cc` (0..127; others are ignored).
  void record(int cc, int channel, int value);
  // Consumer: takes pending activity into `out`; returns the count written.
  unsigned drain(int64_t now, CcActivityRecord* out, unsigned capacity);
  // A hint for the consumer: some controller may be pending.
  bool hasPending() const { return pending.load(std::memory_order_acquire); }

  std::atomic<uint32_t> slots[128] = {};  // bit 16 pending, bits 8..15 channel, bits 0..6 value
  std::atomic<bool> pending{false};
  int64_t lastReportMs[128] = {};
};

// Appends {"type":"halvo.midiCc","cc":N,"channel":N,"value":N}.
void writeMidiCcJson(std::string& out, const CcActivityRecord& record);

}  // namespace halvo
