/*
 * Summarises a diagnostics ring in two passes: the first derives the overall status and finds the
 * first error, the second writes the held records. The list and the firstError member use the same
 * record writer, so both have the same form. Numeric codes, severities and phases become names
 * through shared tables, with a fixed fallback for values outside them.
 */
#include "diagnostics/runtime_health.h"

#include <cmath>
#include <cstring>

#include "plugin/json.h"
#include "plugin/runtime_diagnostics.h"

namespace halvo {

namespace {

// Codes start at 1 and the table at 0, so code 1 reads entry 0. Code 0 and codes above the count
// have no entry and give the fallback.
const char* codeName(uint32_t code) {
  if (code >= 1 && code <= HALVO_RUNTIME_DIAGNOSTIC_CODE_COUNT) return kRuntimeDiagnosticCodeNames[code - 1];
  return "runtime.unknown";
}

// Values above 3 read as "error", which agrees with the report counting anything above 1 as an
// error.
const char* severityName(uint8_t severity) { return severity <= 3 ? kRuntimeDiagnosticSeverityNames[severity] : "error"; }

const char* phaseName(uint8_t phase) { return phase <= 11 ? kRuntimeDiagnosticPhaseNames[phase] : "process"; }

// A record's text up to its first NUL or the end of its field.
template <size_t N>
void appendField(std::string& out, const char (&field)[N]) {
  jsonAppendQuoted(out, field, strnlen(field, N));
}

// Caps the count at the number of slots before it is used as an index bound. The diagnostics
// counter in the report still shows the uncapped ring.count.
uint32_t recordsHeld(const halvo_runtime_diagnostic_ring& ring) {
  return ring.count < HALVO_RUNTIME_DIAGNOSTIC_CAPACITY ? ring.count : HALVO_RUNTIME_DIAGNOSTIC_CAPACITY;
}

}  // namespace

void appendRuntimeDiagnosticJson(std::string& out, const halvo_runtime_diagnostic& record, const char* moduleId,
                                 const char* version, double sampleRate, int maxBlockFrames) {
  out += "{\"format\":\"halvo-plugin-runtime-diagnostic/v1\",\"schemaVersion\":1,\"sequence\":";
  jsonAppendUnsigned(out, record.sequence);
  out += ",\"code\":";
  jsonAppendQuoted(out, codeName(record.code));
  out += ",\"severity\":";
  jsonAppendQuoted(out, severityName(record.severity));
  out += ",\"phase\":";
  jsonAppendQuoted(out, phaseName(record.phase));
  out += ",\"component\":\"shell\",\"message\":";
  appendField(out, record.message);
  out += ",\"recoverable\":";
  // The same border as the status: severities 0 and 1 are recoverable, 2 and above are not.
  out += record.severity < 2 ? "true" : "false";
  out += ",\"identity\":{\"moduleId\":";
  jsonAppendQuoted(out, moduleId ? moduleId : "unknown");
  out += ",\"version\":";
  jsonAppendQuoted(out, version ? version : "unknown");
  out += ",\"target\":\"vst3\"},\"configuration\":{\"sampleRate\":";
  jsonAppendNumber(out, sampleRate);
  out += ",\"maxBlockFrames\":";
  jsonAppendInteger(out, maxBlockFrames);
  out += "},\"occurrence\":{\"count\":1}";
  // An empty detail leaves out the whole context object.
  if (strnlen(record.detail, sizeof record.detail) != 0) {
    out += ",\"context\":{\"detail\":";
    appendField(out, record.detail);
    out += '}';
  }
  out += '}';
}

std::string writeRuntimeHealthJson(const halvo_runtime_diagnostic_ring& ring, const char* moduleId, const char* version,
                                   double sampleRate, int maxBlockFrames, bool failed) {
  const uint32_t held = recordsHeld(ring);
  bool anyError = false, anyWarning = false;
  const halvo_runtime_diagnostic* firstError = nullptr;
  for (uint32_t i = 0; i < held; ++i) {
    const halvo_runtime_diagnostic& record = ring.records[i];
    if (record.severity > 1) anyError = true;
    if (record.severity == 1) anyWarning = true;
    // A firstErrorSequence of 0 means none was noted. If no held record carries the number, the
    // report simply has no firstError member.
    if (!firstError && ring.firstErrorSequence != 0 && record.sequence == ring.firstErrorSequence)
      firstError = &record;
  }
  // The worst finding wins: 3 dropped records without errors give "degraded", but one record of
  // severity 2 among them makes it "failed".
  const char* status = (failed || anyError) ? "failed" : (ring.dropped != 0 || anyWarning) ? "degraded" : "healthy";

  std::string out;
  out += "{\"format\":\"halvo-runtime-health/v1\",\"schemaVersion\":1,\"instanceId\":\"vst3\",\"lifecycle\":";
  // Depends on the caller's flag alone, so a report can say lifecycle "configured" and status
  // "failed" when only a record shows an error.
  out += failed ? "\"failed\"" : "\"configured\"";
  out += ",\"status\":";
  jsonAppendQuoted(out, status);
  out += ",\"counters\":{\"diagnostics\":";
  jsonAppendUnsigned(out, ring.count);
  out += ",\"diagnostics.dropped\":";
  jsonAppendUnsigned(out, ring.dropped);
  out += "},\"diagnostics\":[";
  // Records go out in slot order, without sorting by sequence.
  for (uint32_t i = 0; i < held; ++i) {
    if (i) out += ',';
    appendRuntimeDiagnosticJson(out, ring.records[i], moduleId, version, sampleRate, maxBlockFrames);
  }
  out += ']';
  if (firstError) {
    out += ",\"firstError\":";
    appendRuntimeDiagnosticJson(out, *firstError, moduleId, version, sampleRate, maxBlockFrames);
  }
  out += '}';
  return out;
}

}  // namespace halvo
