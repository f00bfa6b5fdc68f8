#pragma once
// The runtime-health report: the kernel host's diagnostics ring summarised as
// one JSON document ("halvo-runtime-health/v1") for the editor and outside
// diagnostics tools.

#include <string>

struct halvo_runtime_diagnostic;
struct halvo_runtime_diagnostic_ring;

namespace halvo {

// Builds the report from a copy of the ring taken on the UI thread. Null
// module id or version texts are written "unknown".
std::string writeRuntimeHealthJson(const halvo_runtime_diagnostic_ring& ring, const char* moduleId,
                                   const char* version, double sampleRate, int maxBlockFrames, bool failed);

// Appends one "halvo-plugin-runtime-diagnostic/v1" record.
void appendRuntimeDiagnosticJson(std::string& out, const halvo_runtime_diagnostic& record, const char* moduleId,
                                 const char* version, double sampleRate, int maxBlockFrames);

}  // namespace halvo
