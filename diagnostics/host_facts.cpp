/*
 * Renders HostFacts records as JSON and finds what differs between two of them. A single record
 * becomes the full host object; a pair becomes a delta of changed members, which the change
 * message wraps together with an event naming one kind of change. Records can arrive as raw bytes
 * checked only for their size, so the readers here bound the bus count and the text lengths
 * themselves. The writers append to the caller's string, and the delta is assembled separately so
 * that an empty one leaves that string untouched.
 */
#include "diagnostics/host_facts.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "plugin/json.h"

namespace halvo {

namespace {

// A record's text up to its first NUL or the end of its field.
template <size_t N>
std::string_view fieldText(const char (&field)[N]) {
  // The bound keeps a field without a NUL from running into the next one; such a field gives all N
  // characters. The view points into the record and must not outlive it.
  return std::string_view(field, strnlen(field, N));
}

template <size_t N>
void copyField(char (&field)[N], const char* text) {
  // Clearing the whole field first supplies the terminating NUL and keeps stale bytes out of a
  // record that is sent as raw memory. A null text ends here as an empty one.
  std::memset(field, 0, N);
  if (!text) return;
  // One byte stays reserved for the NUL: a 40-character id in a 32-byte field is cut to 31.
  size_t n = strnlen(text, N - 1);
  std::memcpy(field, text, n);
}

// Passes the length explicitly, since the view need not end in a NUL.
void appendQuotedView(std::string& out, std::string_view text) { jsonAppendQuoted(out, text.data(), text.size()); }

// A received busCount can hold any 32-bit value; 20, for example, is read as 8, which keeps the
// loops inside the array.
uint32_t busesInUse(const HostFacts& facts) {
  return facts.busCount > kHostFactsMaxBuses ? kHostFactsMaxBuses : facts.busCount;
}

// An unknown mode value reads as "realtime".
const char* processModeName(uint8_t mode) {
  switch (mode) {
    case kHostProcessOffline: return "offline";
    case kHostProcessPrefetch: return "prefetch";
    default: return "realtime";
  }
}

// The value is a number only when the tail is given in samples; otherwise it is a string, and an
// unknown kind reads as "unreported".
void appendTail(std::string& out, const HostFacts& facts) {
  if (facts.tailKind == kHostTailInfinite) out += "\"infinite\"";
  else if (facts.tailKind == kHostTailSamples) jsonAppendNumber(out, facts.tailSamples);
  else out += "\"unreported\"";
}

// Compares bus by bus at the same index, so the same buses in another order count as a change.
// Flags are compared as truth values, because received bytes of 1 and 2 both mean true, and texts
// only up to their NUL. A plain memory comparison would also react to padding and to bytes behind
// the NUL.
bool busesDiffer(const HostFacts& a, const HostFacts& b) {
  uint32_t n = busesInUse(a);
  if (n != busesInUse(b)) return true;
  for (uint32_t i = 0; i < n; ++i) {
    const HostBus& x = a.buses[i];
    const HostBus& y = b.buses[i];
    if ((x.isInput != 0) != (y.isInput != 0) || x.channels != y.channels || (x.active != 0) != (y.active != 0) ||
        fieldText(x.id) != fieldText(y.id) || fieldText(x.layout) != fieldText(y.layout))
      return true;
  }
  return false;
}

bool tailDiffers(const HostFacts& a, const HostFacts& b) {
  return a.tailKind != b.tailKind || a.tailSamples != b.tailSamples;
}

// Counts only when the newer record knows the bypass state. Going from unknown to known is a
// change even if bypass is off; going from known to unknown is not.
bool bypassChanged(const HostFacts& a, const HostFacts& b) {
  return b.bypassKnown == 1 && (a.bypassKnown != 1 || a.bypassed != b.bypassed);
}

// Appends `"name":` with the separator the object needs so far.
void member(std::string& out, bool& first, const char* name) {
  if (!first) out += ',';
  first = false;
  out += '"';
  out += name;
  out += "\":";
}

}  // namespace

void HostFacts::addBus(const char* id, bool isInput, int channels, bool active, const char* layout) {
  if (busCount >= kHostFactsMaxBuses) return;
  HostBus& bus = buses[busCount];
  // Resets the slot including its pad bytes, which the assignments below do not touch and which
  // travel with the record.
  bus = HostBus{};
  copyField(bus.id, id);
  bus.isInput = isInput ? 1 : 0;
  bus.channels = channels;
  bus.active = active ? 1 : 0;
  copyField(bus.layout, layout);
  ++busCount;
}

bool hostFactsFromBytes(const void* data, size_t size, HostFacts& out) {
  // The size is the only check, and on failure `out` keeps its old content. Copying bytes also
  // avoids any alignment demand on `data`.
  if (!data || size != sizeof(HostFacts)) return false;
  std::memcpy(&out, data, sizeof(HostFacts));
  return true;
}

const char* validatorHostName(uint8_t validator) {
  switch (validator) {
    case kValidatorPluginval: return "pluginval";
    case kValidatorClapValidator: return "clap-validator";
    case kValidatorAuval: return "auval";
    case kValidatorSteinberg: return "steinberg-validator";
    case kValidatorHalvoProbe: return "halvo-probe";
    default: return nullptr;
  }
}

void appendBusesJson(std::string& out, const HostFacts& facts) {
  out += '[';
  uint32_t n = busesInUse(facts);
  for (uint32_t i = 0; i < n; ++i) {
    const HostBus& bus = facts.buses[i];
    if (i) out += ',';
    out += "{\"id\":";
    appendQuotedView(out, fieldText(bus.id));
    out += ",\"direction\":";
    out += bus.isInput ? "\"input\"" : "\"output\"";
    out += ",\"channels\":";
    jsonAppendNumber(out, bus.channels);
    out += ",\"active\":";
    out += bus.active ? "true" : "false";
    // An empty layout leaves the member out instead of writing an empty string.
    std::string_view layout = fieldText(bus.layout);
    if (!layout.empty()) {
      out += ",\"layout\":";
      appendQuotedView(out, layout);
    }
    out += '}';
  }
  out += ']';
}

// Members without a known value are left out, the others are written even at their defaults. A
// default record thus gives just sampleRate, maxBlockFrames, processMode, sampleSize,
// latencySamples, tailSamples and an empty buses array.
void writeDiagnosticHostJson(std::string& out, const HostFacts& facts) {
  out += '{';
  bool first = true;
  const std::pair<const char*, std::string_view> texts[] = {
      {"hostName", fieldText(facts.hostName)},
      {"hostVersion", fieldText(facts.hostVersion)},
      {"hostPath", fieldText(facts.hostPath)},
  };
  for (const auto& [name, text] : texts) {
    if (text.empty()) continue;
    member(out, first, name);
    appendQuotedView(out, text);
  }
  // Null, as for kValidatorNone, omits the member.
  if (const char* validator = validatorHostName(facts.validatorHost)) {
    member(out, first, "validatorHost");
    jsonAppendQuoted(out, validator);
  }
  member(out, first, "sampleRate");
  jsonAppendNumber(out, facts.sampleRate);
  member(out, first, "maxBlockFrames");
  jsonAppendNumber(out, facts.maxBlockFrames);
  if (facts.lastBlockFrames >= 0) {
    member(out, first, "lastBlockFrames");
    jsonAppendNumber(out, facts.lastBlockFrames);
  }
  member(out, first, "processMode");
  jsonAppendQuoted(out, processModeName(facts.processMode));
  member(out, first, "sampleSize");
  jsonAppendNumber(out, facts.sampleSize);
  member(out, first, "latencySamples");
  jsonAppendNumber(out, facts.latencySamples);
  member(out, first, "tailSamples");
  appendTail(out, facts);
  if (facts.internalSampleRate > 0) {
    member(out, first, "internalSampleRate");
    jsonAppendNumber(out, facts.internalSampleRate);
  }
  member(out, first, "buses");
  appendBusesJson(out, facts);
  if (facts.bypassKnown == 1) {
    member(out, first, "bypassed");
    out += facts.bypassed ? "true" : "false";
  }
  out += '}';
}

// Host name, version, path and validator take no part in the comparison, so a change in those
// alone returns false.
bool writeDiagnosticHostDeltaJson(std::string& out, const HostFacts& before, const HostFacts& after) {
  std::string body;
  bool first = true;
  if (before.sampleRate != after.sampleRate) {
    member(body, first, "sampleRate");
    jsonAppendNumber(body, after.sampleRate);
  }
  if (before.maxBlockFrames != after.maxBlockFrames) {
    member(body, first, "maxBlockFrames");
    jsonAppendNumber(body, after.maxBlockFrames);
  }
  // A block size that becomes unknown is not reported: -1 to 512 writes 512, but 512 to -1 writes
  // nothing. internalSampleRate follows the same rule with 0 as its unknown value.
  if (before.lastBlockFrames != after.lastBlockFrames && after.lastBlockFrames >= 0) {
    member(body, first, "lastBlockFrames");
    jsonAppendNumber(body, after.lastBlockFrames);
  }
  if (before.processMode != after.processMode) {
    member(body, first, "processMode");
    jsonAppendQuoted(body, processModeName(after.processMode));
  }
  if (before.sampleSize != after.sampleSize) {
    member(body, first, "sampleSize");
    jsonAppendNumber(body, after.sampleSize);
  }
  if (before.latencySamples != after.latencySamples) {
    member(body, first, "latencySamples");
    jsonAppendNumber(body, after.latencySamples);
  }
  if (tailDiffers(before, after)) {
    member(body, first, "tailSamples");
    appendTail(body, after);
  }
  if (before.internalSampleRate != after.internalSampleRate && after.internalSampleRate > 0) {
    member(body, first, "internalSampleRate");
    jsonAppendNumber(body, after.internalSampleRate);
  }
  // One changed bus brings the whole array, not just that bus.
  if (busesDiffer(before, after)) {
    member(body, first, "buses");
    appendBusesJson(body, after);
  }
  if (bypassChanged(before, after)) {
    member(body, first, "bypassed");
    body += after.bypassed ? "true" : "false";
  }
  // `first` is still true only if no member was written, so it doubles as the test for an empty
  // delta.
  if (first) return false;
  out += '{';
  out += body;
  out += '}';
  return true;
}

// The order of the tests is a ranking, as only one kind is returned for several changes. If sample
// rate and latency change together, the kind is "sampleRateChanged" while the delta carries both
// members.
const char* diagnosticHostChangeKind(const HostFacts& before, const HostFacts& after) {
  if (before.sampleRate != after.sampleRate) return "sampleRateChanged";
  if (before.maxBlockFrames != after.maxBlockFrames) return "blockSizeChanged";
  if (busesDiffer(before, after)) return "busLayoutChanged";
  if (before.latencySamples != after.latencySamples) return "latencyChanged";
  if (tailDiffers(before, after)) return "tailChanged";
  if (before.processMode != after.processMode) return "processModeChanged";
  if (bypassChanged(before, after)) return "bypassChanged";
  // Unlike the delta, this test also matches a change to -1. The message writer builds the delta
  // first, so such a change alone sends nothing.
  if (before.lastBlockFrames != after.lastBlockFrames) return "blockSizeChanged";
  if (before.sampleSize != after.sampleSize) return "configured";
  if (before.internalSampleRate != after.internalSampleRate) return "sampleRateChanged";
  return nullptr;
}

bool writeDiagnosticHostChangedJson(std::string& out, const HostFacts& before, const HostFacts& after, uint32_t seq,
                                    double timeMs) {
  std::string delta;
  if (!writeDiagnosticHostDeltaJson(delta, before, after)) return false;
  out += "{\"type\":\"halvo.hostChanged\",\"host\":";
  out += delta;
  // Every difference that can fill the delta is also tested by diagnosticHostChangeKind, so a
  // non-empty delta comes with an event. A new delta member needs a matching test there to keep
  // this true.
  if (const char* kind = diagnosticHostChangeKind(before, after)) {
    out += ",\"event\":{\"seq\":";
    jsonAppendNumber(out, seq);
    out += ",\"timeMs\":";
    jsonAppendNumber(out, timeMs);
    out += ",\"kind\":";
    jsonAppendQuoted(out, kind);
    out += '}';
  }
  out += '}';
  return true;
}

// The text is constant and depends on no record, so offering a feed or command means changing this
// literal.
void writeDiagnosticCapabilitiesJson(std::string& out) { out += "{\"feeds\":[],\"commands\":[],\"maxFeedHz\":0}"; }

}  // namespace halvo
