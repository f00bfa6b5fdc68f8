#pragma once
// MIDI CC bindings and the CC map document. The controller owns the live map;
// the processor keeps a copy only for its state. A CcMap is a plain value.

#include <cstddef>
#include <cstdint>
#include <string>

#include "plugin/json.h"

namespace halvo {

inline constexpr uint32_t kCcMapCapacity = 64;

// Curve codes (0 linear), value modes (0 absolute) and takeover modes (0 none).
enum : uint8_t { kCcCurveLinear = 0, kCcCurveExp = 1, kCcCurveLog = 2, kCcCurveSCurve = 3 };
enum : uint8_t {
  kCcValueAbsolute = 0,
  kCcValueRelativeSignedBit = 1,
  kCcValueRelativeBinaryOffset = 2,
  kCcValueRelativeTwosComplement = 3,
  kCcValueToggle = 4,
};
enum : uint8_t { kCcTakeoverNone = 0, kCcTakeoverPickup = 1, kCcTakeoverScaled = 2 };

struct CcBinding {
  uint32_t paramIndex = 0;  // row of HALVO_PARAMS, 0..24
  uint8_t cc = 0;           // controller number 0..127
  uint8_t channel = 0;      // 0 any channel, 1..16 that MIDI channel (event channel + 1)
  uint8_t curve = kCcCurveLinear;
  uint8_t valueMode = kCcValueAbsolute;
  uint8_t takeover = kCcTakeoverNone;
  bool enabled = true;  // a disabled binding is kept but never applied
  bool hasMin = false;
  bool hasMax = false;
  double min = 0.0;  // plain range ends, used when hasMin / hasMax
  double max = 0.0;

  friend bool operator==(const CcBinding&, const CcBinding&) = default;
};

struct CcMap {
  uint32_t count = 0;  // the first `count` bindings are in use
  CcBinding bindings[kCcMapCapacity] = {};

  friend bool operator==(const CcMap&, const CcMap&) = default;
};

// Row of HALVO_PARAMS whose key is exactly `key`, or -1. Shared by every
// document that names parameters by key.
int paramIndexForKey(const std::string& key);

// The map a processor or controller starts with: no bindings, every slot at
// its defaults.
inline CcMap defaultCcMap() { return CcMap{}; }

// Reads a whole CC map document (an object with "bindings", or a bare array of
// binding objects) followed only by whitespace. Writes into `out` as it goes:
// parse into a scratch map and copy it on success.
bool parseCcMapJson(const char* text, size_t length, CcMap& out);

// Reads one CC map value at the cursor (object or bare array); resets
// `out.count` first. `bindingsSeen` tells whether a bindings array was read.
bool parseCcMapValue(Reader& r, CcMap& out, bool& bindingsSeen);

// Reads one element of a bindings array, appending it when it qualifies
// (cc and a known path given, fewer than 64 held).
bool parseCcBinding(Reader& r, CcMap& out);

// Appends {"version":1,"bindings":[...]}.
void writeCcMapJson(std::string& out, const CcMap& map);

// Appends {"type":"halvo.ccMapChanged","map":<document>}.
void writeCcMapChangedJson(std::string& out, const CcMap& map);

}  // namespace halvo
