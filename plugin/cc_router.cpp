/*
 * Turns a control change into normalized parameter values and keeps a display feed of controller
 * activity. ccResolve walks the map's bindings, compares the new controller value with the
 * remembered one, and depending on the value mode applies it directly, as a step or as a switch.
 * Curve and range are applied in ccApplyNormalized, and takeover and relative modes invert that by
 * search to place a parameter on the controller's scale. The feed is separate: record() overwrites
 * one atomic word per controller, and drain() empties those words at a limited rate.
 */
#include "plugin/cc_router.h"

#include <chrono>
#include <cmath>

#include "plugin/json.h"

namespace halvo {

namespace {

// Clamps into [lo, hi]; NaN becomes lo, so no result ever leaves the range.
double clampTo(double v, double lo, double hi) {
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

int clampValue(int v) { return v < 0 ? 0 : v > 127 ? 127 : v; }

// A plain value as the normalized value of parameter `desc`.
double normalizeByKind(const halvo_param_desc& desc, double plain) {
  switch (desc.kind) {
  case halvo_param_kind::list: {
    const int n = desc.optionCount;
    if (n <= 1) return 0.0;
    // The index is scaled, not rounded: with 5 options, plain 2 gives 0.5 and plain 2.4 gives 0.6.
    return clampTo(plain, 0.0, static_cast<double>(n - 1)) / static_cast<double>(n - 1);
  }
  case halvo_param_kind::toggle:
    return clampTo(plain, desc.min, desc.max) >= 0.5 ? 1.0 : 0.0;
  case halvo_param_kind::continuous:
  default:
    // An empty range would divide by zero below.
    if (desc.min == desc.max) return 0.0;
    return clampTo((plain - desc.min) / (desc.max - desc.min), 0.0, 1.0);
  }
}

// Each bound falls back to the parameter's own separately, so a binding may narrow just one end.
double rangeLow(const CcBinding& b, const halvo_param_desc& d) { return b.hasMin ? b.min : d.min; }
double rangeHigh(const CcBinding& b, const halvo_param_desc& d) { return b.hasMax ? b.max : d.max; }

// The controller value whose result lies nearest `u`; the lowest on a tie.
int nearestControllerValue(const CcBinding& b, const halvo_param_desc& d, double u) {
  // A full scan over the 128 values works for any curve, for reversed ranges and for toggles,
  // where many values share one result and no inverse exists.
  int best = 0;
  double bestDistance = std::fabs(ccApplyNormalized(b, d, 0) - u);
  for (int k = 1; k <= 127; ++k) {
    const double distance = std::fabs(ccApplyNormalized(b, d, k) - u);
    if (distance < bestDistance) {
      best = k;
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace

void CcRouterState::reset(const CcMap* m) {
  map = m;
  for (Binding& b : bindings) b = Binding{};
}

double ccApplyNormalized(const CcBinding& binding, const halvo_param_desc& desc, int value) {
  const double x = static_cast<double>(clampValue(value)) / 127.0;
  double shaped;
  switch (binding.curve) {
  case kCcCurveExp: shaped = x * x; break;
  case kCcCurveLog: shaped = std::sqrt(x); break;
  case kCcCurveSCurve: shaped = x * x * (3.0 - 2.0 * x); break;
  default: shaped = x; break;
  }
  const double lo = rangeLow(binding, desc);
  const double hi = rangeHigh(binding, desc);
  // A binding minimum above its maximum makes hi - lo negative, so the parameter falls as the
  // controller rises. On a continuous 0..10 parameter bound to 2..6 with the linear curve, 127
  // gives plain 6, which is 0.6.
  return normalizeByKind(desc, lo + shaped * (hi - lo));
}

unsigned ccResolve(const CcMap& map, int cc, int channel, int value, CcRouterState* state, CcReadFunction read,
                   void* context, CcResolution* out, unsigned capacity) {
  if (out == nullptr || capacity == 0) return 0;
  // Memory is kept by binding position, so entries left from another map would describe the wrong
  // bindings.
  if (state != nullptr && state->map != &map) state->reset(&map);

  const int v = clampValue(value);
  // The three encodings of a step: signed bit reads 3 as -3 and 67 as +3, binary offset reads 63
  // as -1 and 65 as +1, two's complement reads 127 as -1 and 1 as +1.
  const int signedBitStep = v < 65 ? -v : v - 64;
  const int binaryOffsetStep = v - 64;
  const int twosComplementStep = v > 63 ? v - 128 : v;

  const uint32_t count = map.count < kCcMapCapacity ? map.count : kCcMapCapacity;
  unsigned written = 0;
  for (uint32_t j = 0; j < count && written < capacity; ++j) {
    const CcBinding& b = map.bindings[j];
    if (!b.enabled || static_cast<int>(b.cc) != cc || (b.channel != 0 && static_cast<int>(b.channel) != channel) ||
        b.paramIndex >= HALVO_PARAM_COUNT)
      continue;
    const halvo_param_desc& desc = HALVO_PARAMS[b.paramIndex];

    CcRouterState::Binding* memory = state != nullptr ? &state->bindings[j] : nullptr;
    int prev = 0;
    bool hadPrev = false;
    // The previous value is taken out before the new one replaces it, and the new one is stored
    // even if the binding gives no result, since pickup, scaled takeover and toggle all need the
    // last position.
    if (memory != nullptr) {
      prev = memory->hasLast ? memory->lastValue : 0;
      hadPrev = memory->hasLast;
      memory->lastValue = static_cast<uint8_t>(v);
      memory->hasLast = true;
    }

    // The read callback takes precedence over the last emitted value. With neither, known stays
    // false, and pickup and scaled bindings act as plain absolute ones.
    double cur = 0.0;
    bool known = false;
    if (read != nullptr) {
      cur = clampTo(read(context, b.paramIndex), 0.0, 1.0);
      known = true;
    } else if (memory != nullptr) {
      cur = memory->lastOutput;
      known = memory->hasOutput;
    }

    bool hasResult = false;
    double result = 0.0;
    int step = 0;
    bool relative = false;
    switch (b.valueMode) {
    case kCcValueAbsolute:
      if (b.takeover == kCcTakeoverPickup && memory != nullptr && known) {
        if (!memory->pickedUp) {
          // Until pickup the controller must land on the parameter's position k or jump across it:
          // with k at 64, moving from 60 to 70 picks up. The flag then holds until the state is
          // reset.
          const int k = nearestControllerValue(b, desc, cur);
          const bool crossed = hadPrev && ((prev < k && k < v) || (v < k && k < prev));
          if (v != k && !crossed) break;
          memory->pickedUp = true;
        }
        result = ccApplyNormalized(b, desc, v);
        hasResult = true;
      } else if (b.takeover == kCcTakeoverScaled && known) {
        // The first value after a reset just sets the starting position, as scaling needs a
        // direction of travel.
        if (!hadPrev || v == prev) break;
        const int k = nearestControllerValue(b, desc, cur);
        const int range = v > prev ? 127 - prev : prev;
        if (range == 0) break;
        const int room = v > prev ? 127 - k : k;
        // The parameter covers its remaining room while the controller covers its own, so both
        // reach the end together. With prev 100, v 110 and k 50: 77 / 27 * 10 + 50 is 78.5,
        // rounded to 79; at v 127 it is 127.
        const double target =
            clampTo((static_cast<double>(room) / range * (v - prev) + k) / 127.0, 0.0, 1.0);
        result = ccApplyNormalized(b, desc, static_cast<int>(std::round(target * 127.0)));
        hasResult = true;
      } else {
        result = ccApplyNormalized(b, desc, v);
        hasResult = true;
      }
      break;
    case kCcValueRelativeSignedBit:
      // Both values mean no movement here; without this test 64 would become a step of -64.
      if (v == 0 || v == 64) break;
      step = signedBitStep;
      relative = true;
      break;
    case kCcValueRelativeBinaryOffset:
      if (binaryOffsetStep == 0) break;
      step = binaryOffsetStep;
      relative = true;
      break;
    case kCcValueRelativeTwosComplement:
      if (v == 0 || v == 64) break;
      step = twosComplementStep;
      relative = true;
      break;
    case kCcValueToggle: {
      // Only a rise from below 64 flips the parameter, so a button's release or a second high
      // value does nothing. Without a remembered value, a high value counts as a press.
      if (v < 64 || (hadPrev && prev > 63)) break;
      const double off = normalizeByKind(desc, rangeLow(b, desc));
      const double on = normalizeByKind(desc, rangeHigh(b, desc));
      // A current value nearer the on end switches off; a tie or an unknown value switches on.
      result = known && std::fabs(cur - on) < std::fabs(cur - off) ? off : on;
      hasResult = true;
      break;
    }
    default:
      break;
    }
    if (relative) {
      // The step is taken on the controller's scale, so curve and range still apply, and it stops
      // at 0 and 127. An unknown value counts as 0.
      const int k = nearestControllerValue(b, desc, known ? cur : 0.0);
      result = ccApplyNormalized(b, desc, clampValue(k + step));
      hasResult = true;
    }
    if (!hasResult) continue;
    out[written].paramIndex = b.paramIndex;
    out[written].normalized = result;
    ++written;
    if (memory != nullptr) {
      memory->lastOutput = result;
      memory->hasOutput = true;
    }
  }
  return written;
}

int64_t CcActivityFeed::nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void CcActivityFeed::record(int cc, int channel, int value) {
  if (cc < 0 || cc > 127) return;
  // Everything goes into one word, so the consumer cannot pair one event's channel with another's
  // value. Channel 2 with value 100 gives 0x10264.
  const uint32_t word = kPendingBit | ((static_cast<uint32_t>(channel) & 0xFFu) << 8) |
                        (static_cast<uint32_t>(value) & 0x7Fu);
  slots[cc].store(word, std::memory_order_relaxed);
  pending.store(true, std::memory_order_release);
}

unsigned CcActivityFeed::drain(int64_t now, CcActivityRecord* out, unsigned capacity) {
  if (out == nullptr || capacity == 0) return 0;
  unsigned count = 0;
  bool remains = false;
  for (int cc = 0; cc < 128; ++cc) {
    if ((slots[cc].load(std::memory_order_relaxed) & kPendingBit) == 0) continue;
    // Wrapping difference: a clock value far from the last one cannot overflow.
    const int64_t since = static_cast<int64_t>(static_cast<uint64_t>(now) - static_cast<uint64_t>(lastReportMs[cc]));
    // A controller held back by a full buffer or the quiet time keeps its slot for a later call.
    // Reported at 100, it waits at 132 and may go at 133.
    if (count >= capacity || since <= kQuietMs) {
      remains = true;
      continue;
    }
    // The exchange picks up a value newer than the one loaded above and empties the slot in one
    // step, so a later record() is not lost.
    const uint32_t old = slots[cc].exchange(0, std::memory_order_acquire);
    if ((old & kPendingBit) == 0) continue;
    out[count].cc = static_cast<uint8_t>(cc);
    out[count].channel = static_cast<uint8_t>((old >> 8) & 0xFFu);
    out[count].value = static_cast<uint8_t>(old & 0x7Fu);
    lastReportMs[cc] = now;
    ++count;
  }
  pending.store(remains, std::memory_order_release);
  // record() may have filled a slot the loop had already passed, and the store of false may have
  // wiped its flag, so the slots are checked again.
  if (!remains) {
    for (int cc = 0; cc < 128; ++cc) {
      if (slots[cc].load(std::memory_order_relaxed) & kPendingBit) {
        pending.store(true, std::memory_order_release);
        break;
      }
    }
  }
  return count;
}

void writeMidiCcJson(std::string& out, const CcActivityRecord& record) {
  out += "{\"type\":\"halvo.midiCc\",\"cc\":";
  jsonAppendNumber(out, record.cc);
  out += ",\"channel\":";
  jsonAppendNumber(out, record.channel);
  out += ",\"value\":";
  jsonAppendNumber(out, record.value);
  out += '}';
}

}  // namespace halvo
