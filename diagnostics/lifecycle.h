#pragma once
// The controller's memory of the last 256 things that happened to the plug-in
// instance, and the "halvo.lifecycle" documents written from it. The log is a
// plain member of the controller, used on the UI thread only; it never
// allocates.

#include <cstddef>
#include <cstdint>
#include <string>

#include "plugin/text_cut.h"

namespace halvo {

// Position in kLifecycleKindNames. Kind values never leave the plug-in: every
// document carries the names.
enum class DiagnosticLifecycleKind : uint8_t {
  created = 0,
  configured,
  activated,
  deactivated,
  reset,
  destroyed,
  editorOpened,
  editorClosed,
  editorError,
  stateSaved,
  stateRestored,
  presetLoaded,
  presetSaved,
  latencyChanged,
  tailChanged,
  tempoChanged,
  timeSignatureChanged,
  sampleRateChanged,
  blockSizeChanged,
  busLayoutChanged,
  processModeChanged,
  bypassChanged,
  ccMapChanged,
  stimulus,
  runtimeDiagnostic,
};

inline constexpr size_t kLifecycleKindCount = 25;
extern const char* const kLifecycleKindNames[kLifecycleKindCount];

// Name of a kind, or null for a value beyond the last kind.
const char* diagnosticLifecycleKindName(DiagnosticLifecycleKind kind);
// Exact name lookup; null or unknown names return false and leave `out` alone.
bool diagnosticLifecycleKindFromName(const char* name, DiagnosticLifecycleKind& out);

enum : uint8_t {
  kLifecycleFieldNull = 0,
  kLifecycleFieldNumber = 1,
  kLifecycleFieldString = 2,
  kLifecycleFieldBool = 3,
};

inline constexpr size_t kLifecycleFieldNameMax = 23;
inline constexpr size_t kLifecycleFieldTextMax = 63;
inline constexpr uint32_t kLifecycleMaxFields = 6;
inline constexpr uint32_t kLifecycleLogCapacity = 256;

struct DiagnosticLifecycleField {
  char name[kLifecycleFieldNameMax + 1] = {};
  uint8_t type = kLifecycleFieldNull;
  double number = 0.0;
  bool flag = false;
  char text[kLifecycleFieldTextMax + 1] = {};
};

struct DiagnosticLifecycleEvent {
  uint32_t seq = 0;
  double timeMs = 0.0;
  int64_t atFrame = -1;  // -1: no host frame
  DiagnosticLifecycleKind kind = DiagnosticLifecycleKind::created;
  DiagnosticLifecycleField fields[kLifecycleMaxFields] = {};
  uint32_t fieldCount = 0;

  // Each appends one detail; a seventh is ignored. Null names and texts are
  // empty; longer ones are cut to 23 and 63 characters.
  void addNumber(const char* name, double value);
  void addString(const char* name, const char* text);
  void addBool(const char* name, bool value);
  void addNull(const char* name);

  void clear();

 private:
  DiagnosticLifecycleField* nextField(const char* name, uint8_t type);
};

class DiagnosticLifecycleLog {
 public:
  DiagnosticLifecycleLog();

  // Milliseconds since the log was built; 0 when the clock cannot be read or
  // has not moved past the epoch.
  double nowMs() const;
  // Appends an event (dropping the oldest when 256 are held) and returns it
  // for details.
  DiagnosticLifecycleEvent& record(DiagnosticLifecycleKind kind, int64_t atFrame);
  // Event at `position` from the oldest; positions not below count() give
  // the oldest.
  const DiagnosticLifecycleEvent& at(uint32_t position) const;

  uint32_t count() const { return count_; }
  uint32_t overwritten() const { return overwritten_; }
  uint32_t sequence() const { return sequence_; }
  uint8_t head() const { return head_; }
  int64_t epochNs() const { return epochNs_; }
  const DiagnosticLifecycleEvent* events() const { return events_; }

  // Tests only: moves the clock's epoch so that times can be checked without
  // sleeping.
  void setEpochForTesting(int64_t epochNs) { epochNs_ = epochNs; }

 private:
  DiagnosticLifecycleEvent events_[kLifecycleLogCapacity];
  uint8_t head_ = 0;
  uint32_t count_ = 0;
  uint32_t overwritten_ = 0;
  uint32_t sequence_ = 0;
  int64_t epochNs_ = 0;
};

// Appends one event object.
void writeDiagnosticLifecycleEventJson(std::string& out, const DiagnosticLifecycleEvent& event);
// Appends {"type":"halvo.lifecycle","events":[...][,"dropped":n]} for the
// first min(count, 256) events at `events`; false (nothing appended) for a
// null pointer or a count of 0.
bool writeDiagnosticLifecycleJson(std::string& out, const DiagnosticLifecycleEvent* events, uint32_t count,
                                  uint32_t dropped);
// The whole log, oldest first, with "dropped" = overwritten; false (nothing
// appended) for an empty log.
bool writeDiagnosticLifecycleReplayJson(std::string& out, const DiagnosticLifecycleLog& log);

// Monotonic clock in nanoseconds; 0 when it cannot be read.
int64_t lifecycleMonotonicNs();

}  // namespace halvo
