// Reads arbitrary bytes as a pad-override document. A failed read leaves the
// caller's set alone; whatever parses writes out as text that parses again,
// and writing settles after one pass (control bytes in keys become "?").
#include <cstddef>
#include <cstdint>
#include <string>

#include "plugin/pad_overrides.h"
#include "tests/fuzz/fuzz_support.h"

using namespace halvo;

static std::string writePads(const SamplerPadOverrides& pads) {
  std::string out;
  writeSamplerPadOverridesJson(out, pads);
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SamplerPadOverrides pads;
  // Gives the set some content before the read, so that a failed read which clears or changes it
  // shows up in the comparison with before.
  SamplerPadOverride sentinel;
  sentinel.key = "sentinel";
  sentinel.mask = kPadGain;
  pads.entries.push_back(sentinel);
  const SamplerPadOverrides before = pads;
  if (!parseSamplerPadOverridesJson(reinterpret_cast<const char*>(data), size, pads)) {
    fuzz::require(pads == before, "failed read changed the caller's set", "");
    return 0;
  }
  fuzz::require(pads.size() <= kPadOverrideMaxEntries, "too many entries", "");
  for (const SamplerPadOverride& entry : pads.entries) {
    fuzz::require(entry.mask != 0 && !entry.key.empty() && entry.key.size() <= kPadOverrideMaxKeyBytes,
                  "entry a reader must not yield", entry.key);
    for (size_t bit = 0; bit < kPadOverrideFieldCount; ++bit) {
      // Each mask bit marks one field as set, and bit numbers index kSamplerPadFields. A mask of 5
      // has the fields at 0 and 2 checked and skips the rest.
      if (!(entry.mask & (1u << bit))) continue;
      const SamplerPadFieldInfo& info = kSamplerPadFields[bit];
      double v = *entry.field(bit);
      // A NaN fails both comparisons, so it is reported as out of range too.
      fuzz::require(v >= info.min && v <= info.max, "field out of range", entry.key);
    }
  }
  std::string first = writePads(pads);
  fuzz::requireNoControlBytes(first);
  SamplerPadOverrides second;
  fuzz::require(parseSamplerPadOverridesJson(first.data(), first.size(), second), "written set does not parse",
                first);
  std::string again = writePads(second);
  SamplerPadOverrides third;
  fuzz::require(parseSamplerPadOverridesJson(again.data(), again.size(), third), "rewritten set does not parse",
                again);
  // The comparison starts at second, not at pads, because the first write may change keys. From
  // second on, neither the set nor its text may change.
  fuzz::require(third == second, "set changed on a lossless pass", again);
  fuzz::require(writePads(third) == again, "writing does not settle", again);
  return 0;
}
