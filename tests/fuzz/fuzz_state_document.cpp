// Reads arbitrary bytes as a state document. Whatever parses is written back
// the way a caller that saves what it restored would; that text must parse,
// contain no raw control bytes, and writing must settle after one pass.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "plugin/state_document.h"
#include "tests/fuzz/fuzz_support.h"

using namespace halvo;

// Both bank and authored are filled in even when the chunk has no such part; the flags then decide
// whether their address or a null is passed. Absent numeric parts are passed as 0.
static std::string rewrite(const StateChunk& c) {
  BankStateRefOut bank{c.bank.id,       c.bank.bankVersion, c.bank.sha256, c.bank.source,
                       c.bank.presetId, c.bank.instrument,  c.bank.locator};
  AuthoredStateOut authored{c.authoredBytes.data(), c.authoredBytes.size(), static_cast<int32_t>(c.authoredVersion)};
  return writeStateJson(c.params, c.variation, c.hasCcMap ? &c.ccMap : nullptr,
                        c.hasAssetFault ? c.samplerAssetFault : 0, c.hasZoneProgram ? c.zoneProgram : 0,
                        c.bank.present ? &bank : nullptr, c.hasPads ? &c.pads : nullptr,
                        c.hasAuthoredState ? &authored : nullptr);
}

// Looks for the NUL within the field's own size, so a field without one is reported rather than
// read past its end. Callers pass sizeof, which works only while the fields are arrays, not
// pointers.
static void requireTerminated(const char* field, size_t size) {
  fuzz::require(std::memchr(field, 0, size) != nullptr, "bank text without NUL", "");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The chunks are held on the heap, which keeps three of them off the stack.
  auto chunk = std::make_unique<StateChunk>();
  if (!parseStateJson(reinterpret_cast<const char*>(data), size, *chunk)) return 0;
  const BankStateRef& b = chunk->bank;
  requireTerminated(b.id, sizeof b.id);
  requireTerminated(b.bankVersion, sizeof b.bankVersion);
  requireTerminated(b.sha256, sizeof b.sha256);
  requireTerminated(b.source, sizeof b.source);
  requireTerminated(b.presetId, sizeof b.presetId);
  requireTerminated(b.instrument, sizeof b.instrument);
  requireTerminated(b.locator, sizeof b.locator);
  fuzz::require(chunk->authoredBytes.size() <= kAuthoredStateMaxBytes, "authored state beyond the limit", "");
  for (size_t i = 0; i < kStateParamCount; ++i) {
    double v = 0;
    // A false return means there is nothing to apply for this index, so v is checked only after a
    // true one.
    if (stateParamToApply(*chunk, i, &v)) fuzz::require(std::isfinite(v), "non-finite value to apply", "");
  }

  std::string first = rewrite(*chunk);
  fuzz::requireNoControlBytes(first);
  auto second = std::make_unique<StateChunk>();
  fuzz::require(parseStateJson(first.data(), first.size(), *second), "written state does not parse", first);
  std::string again = rewrite(*second);
  auto third = std::make_unique<StateChunk>();
  fuzz::require(parseStateJson(again.data(), again.size(), *third), "rewritten state does not parse", again);
  // Compares text, not chunks. The first text is left out of the comparison because the first
  // write may still drop or normalise something; the second must already be stable.
  fuzz::require(rewrite(*third) == again, "writing does not settle", again);
  return 0;
}
