#pragma once
// Per-pad sampler settings keyed by pad name, and the pad-override document.
// A set is a plain value; the kernel host publishes an immutable shared copy.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/json.h"

namespace halvo {

inline constexpr size_t kPadOverrideFieldCount = 15;
inline constexpr size_t kPadOverrideMaxEntries = 256;
inline constexpr size_t kPadOverrideMaxKeyBytes = 160;

// Field bits of SamplerPadOverride::mask, in field order.
enum : uint32_t {
  kPadTranspose = 1u << 0,
  kPadFineTune = 1u << 1,
  kPadGain = 1u << 2,
  kPadPan = 1u << 3,
  kPadStart = 1u << 4,
  kPadEnd = 1u << 5,
  kPadAttack = 1u << 6,
  kPadRelease = 1u << 7,
  kPadFilterHz = 1u << 8,
  kPadResonance = 1u << 9,
  kPadReverse = 1u << 10,
  kPadMuted = 1u << 11,
  kPadChokeGroup = 1u << 12,
  kPadRoundRobinGroup = 1u << 13,
  kPadVelocitySensitivity = 1u << 14,
};

struct SamplerPadOverride {
  std::string key;    // pad key, 1..160 bytes when it comes from a reader
  uint32_t mask = 0;  // bit i set: field i was given
  double transpose = 0.0;
  double fineTune = 0.0;
  double gain = 1.0;
  double pan = 0.0;
  double start = 0.0;
  double end = 1.0;
  double attack = 0.0;
  double release = 0.025;
  double filterHz = 20000.0;
  double resonance = 0.7;
  double reverse = 0.0;
  double muted = 0.0;
  double chokeGroup = 0.0;
  double roundRobinGroup = 0.0;
  double velocitySensitivity = 1.0;

  // Field `bit` (0..14) by position; null for any other bit.
  double* field(size_t bit);
  const double* field(size_t bit) const;

  friend bool operator==(const SamplerPadOverride&, const SamplerPadOverride&) = default;
};

// Description of one field: member name, accepted range (both ends included)
// and whether only whole numbers (or only 0 and 1) are accepted. The defaults
// are SamplerPadOverride's member initialisers.
struct SamplerPadFieldInfo {
  const char* name;
  double min;
  double max;
  bool wholeNumber;
  bool zeroOrOne;
};
extern const SamplerPadFieldInfo kSamplerPadFields[kPadOverrideFieldCount];

// Entries in order of first appearance, keys unique, at most 256.
struct SamplerPadOverrides {
  std::vector<SamplerPadOverride> entries;

  bool empty() const { return entries.empty(); }
  size_t size() const { return entries.size(); }
  // The entry with a byte-equal key, or null.
  const SamplerPadOverride* find(const std::string& key) const;

  friend bool operator==(const SamplerPadOverrides&, const SamplerPadOverrides&) = default;
};

// Appends the map document: {"<key>":{"<field>":value,...},...}.
void writeSamplerPadOverridesJson(std::string& out, const SamplerPadOverrides& pads);

// Reads a whole map document; on success replaces `out` and returns true, on
// failure returns false and leaves `out` untouched.
bool parseSamplerPadOverridesJson(const char* text, size_t length, SamplerPadOverrides& out);

// Reads one map object at the cursor, adding to `pads` (not emptied first).
bool parsePadOverrideMap(Reader& r, SamplerPadOverrides& pads);

}  // namespace halvo
