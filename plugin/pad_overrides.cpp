/*
 * Turns per-pad overrides into JSON and back, checking each number read against one table of field
 * rules. A field's row in that table is also its bit in an entry's mask and its case in field(),
 * so writing and parsing share one index. Parsing runs from document to map to single entry,
 * quietly drops unusable values, and hands over a result only when the whole text parses.
 */
#include "plugin/pad_overrides.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace halvo {

// Row order is mask bit order: gain is row 2, so its mask bit is 1u << 2 = 4 and field(2) must
// return it. Moving a row alone would store values under the wrong name.
const SamplerPadFieldInfo kSamplerPadFields[kPadOverrideFieldCount] = {
    {"transpose", -24.0, 24.0, true, false},
    {"fineTune", -100.0, 100.0, false, false},
    {"gain", 0.0, 4.0, false, false},
    {"pan", -1.0, 1.0, false, false},
    {"start", 0.0, 1.0, false, false},
    {"end", 0.0, 1.0, false, false},
    {"attack", 0.0, 2.0, false, false},
    {"release", 0.001, 4.0, false, false},
    {"filterHz", 20.0, 20000.0, false, false},
    {"resonance", 0.1, 18.0, false, false},
    {"reverse", 0.0, 1.0, false, true},
    {"muted", 0.0, 1.0, false, true},
    {"chokeGroup", 0.0, 8.0, true, false},
    {"roundRobinGroup", 0.0, 8.0, true, false},
    {"velocitySensitivity", 0.0, 1.0, false, false},
};

// Gives null past bit 14, and callers here dereference unchecked, so a new table row needs its
// case too.
double* SamplerPadOverride::field(size_t bit) {
  switch (bit) {
    case 0: return &transpose;
    case 1: return &fineTune;
    case 2: return &gain;
    case 3: return &pan;
    case 4: return &start;
    case 5: return &end;
    case 6: return &attack;
    case 7: return &release;
    case 8: return &filterHz;
    case 9: return &resonance;
    case 10: return &reverse;
    case 11: return &muted;
    case 12: return &chokeGroup;
    case 13: return &roundRobinGroup;
    case 14: return &velocitySensitivity;
    default: return nullptr;
  }
}

const double* SamplerPadOverride::field(size_t bit) const {
  return const_cast<SamplerPadOverride*>(this)->field(bit);
}

// The pointer refers into entries, so it must not be kept across a change to that list.
const SamplerPadOverride* SamplerPadOverrides::find(const std::string& key) const {
  for (const SamplerPadOverride& entry : entries)
    if (entry.key == key) return &entry;
  return nullptr;
}

void writeSamplerPadOverridesJson(std::string& out, const SamplerPadOverrides& pads) {
  out += '{';
  bool firstEntry = true;
  for (const SamplerPadOverride& entry : pads.entries) {
    if (entry.key.empty() || entry.mask == 0) continue;
    if (!firstEntry) out += ',';
    firstEntry = false;
    jsonAppendQuoted(out, entry.key);
    out += ":{";
    bool firstField = true;
    for (size_t bit = 0; bit < kPadOverrideFieldCount; ++bit) {
      // Only fields whose bit is set are written, so a default is never saved as an override.
      if (!(entry.mask & (1u << bit))) continue;
      if (!firstField) out += ',';
      firstField = false;
      jsonAppendQuoted(out, kSamplerPadFields[bit].name);
      out += ':';
      jsonAppendNumber(out, *entry.field(bit));
    }
    out += '}';
  }
  out += '}';
}

static bool padFieldAccepts(const SamplerPadFieldInfo& info, double value) {
  // NaN would pass both range comparisons below, so it has to be refused first.
  if (!std::isfinite(value)) return false;
  if (value < info.min || value > info.max) return false;
  if (info.wholeNumber && value != std::floor(value)) return false;
  if (info.zeroOrOne && value != 0.0 && value != 1.0) return false;
  return true;
}

static int padFieldIndex(const std::string& name) {
  for (size_t bit = 0; bit < kPadOverrideFieldCount; ++bit)
    if (name == kSamplerPadFields[bit].name) return static_cast<int>(bit);
  return -1;
}

// One entry object: fields that are numbers, finite and within their rules
// are stored; everything else is dropped field by field.
static bool parsePadEntry(Reader& r, SamplerPadOverride& entry) {
  return readObject(r, [&](const std::string& name) {
    double value = 0.0;
    bool isNumber = false;
    if (!parseNumberOrSkip(r, &value, &isNumber, 2)) return false;
    if (!isNumber) return true;
    int bit = padFieldIndex(name);
    // A gain of 5 exceeds its maximum of 4, so it is dropped and its mask bit stays as it was.
    if (bit < 0 || !padFieldAccepts(kSamplerPadFields[bit], value)) return true;
    *entry.field(static_cast<size_t>(bit)) = value;
    entry.mask |= 1u << bit;
    return true;
  });
}

bool parsePadOverrideMap(Reader& r, SamplerPadOverrides& pads) {
  size_t memberCount = 0;
  bool ok = readObject(r, [&](const std::string& key) {
    // Counts skipped, rejected and repeated members too, for the limit check at the end.
    ++memberCount;
    if (peekByte(r) != '{') return skipValue(r, nullptr, 1, &key);
    SamplerPadOverride entry;
    entry.key = key;
    if (!parsePadEntry(r, entry)) return false;
    // A reader never yields an entry without fields or with an empty or
    // over-long key.
    if (entry.mask == 0 || entry.key.empty() || entry.key.size() > kPadOverrideMaxKeyBytes) return true;
    // A repeated key replaces the earlier entry whole, keeping its place; the fields are not
    // merged.
    for (SamplerPadOverride& existing : pads.entries) {
      if (existing.key == entry.key) {
        existing = std::move(entry);
        return true;
      }
    }
    if (pads.entries.size() < kPadOverrideMaxEntries) pads.entries.push_back(std::move(entry));
    return true;
  });
  if (!ok) return false;
  // Too many members empties the map, yet the parse still succeeds.
  if (memberCount > kPadOverrideMaxEntries) pads.entries.clear();
  return true;
}

bool parseSamplerPadOverridesJson(const char* text, size_t length, SamplerPadOverrides& out) {
  if (!text && length) return false;
  Reader r(text, length);
  // Parsing into a local leaves out untouched on failure.
  SamplerPadOverrides parsed;
  if (!parsePadOverrideMap(r, parsed)) return false;
  if (!atDocumentEnd(r)) return false;
  std::swap(out, parsed);
  return true;
}

}  // namespace halvo
