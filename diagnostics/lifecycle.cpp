/*
 * Keeps the latest events in a ring inside the log object and formats events as JSON. record()
 * claims and stamps a slot, then returns it so the caller can attach details through the add
 * methods, which share nextField(). The two document writers only collect event pointers in output
 * order and pass them to one formatter, so a batch and a replay have the same shape. Event storage
 * is fixed; only the output string grows.
 */
#include "diagnostics/lifecycle.h"

#include <cstdint>

#include <cstring>
#include <ctime>

#include "plugin/json.h"
#include "plugin/text_cut.h"

namespace halvo {

// Order must match DiagnosticLifecycleKind, since the enum value is the index. One name too few
// would leave a null entry at the end, which the strcmp in the name lookup cannot take.
const char* const kLifecycleKindNames[kLifecycleKindCount] = {
    "created",           "configured",       "activated",          "deactivated",
    "reset",             "destroyed",        "editorOpened",       "editorClosed",
    "editorError",       "stateSaved",       "stateRestored",      "presetLoaded",
    "presetSaved",       "latencyChanged",   "tailChanged",        "tempoChanged",
    "timeSignatureChanged", "sampleRateChanged", "blockSizeChanged", "busLayoutChanged",
    "processModeChanged", "bypassChanged",   "ccMapChanged",       "stimulus",
    "runtimeDiagnostic",
};

const char* diagnosticLifecycleKindName(DiagnosticLifecycleKind kind) {
  size_t index = static_cast<size_t>(kind);
  return index < kLifecycleKindCount ? kLifecycleKindNames[index] : nullptr;
}

bool diagnosticLifecycleKindFromName(const char* name, DiagnosticLifecycleKind& out) {
  if (name == nullptr) return false;
  for (size_t i = 0; i < kLifecycleKindCount; ++i) {
    if (std::strcmp(name, kLifecycleKindNames[i]) == 0) {
      out = static_cast<DiagnosticLifecycleKind>(i);
      return true;
    }
  }
  return false;
}

// Leaves seq as it was; record() assigns it straight after clearing.
void DiagnosticLifecycleEvent::clear() {
  timeMs = 0.0;
  atFrame = -1;
  kind = DiagnosticLifecycleKind::created;
  for (auto& field : fields) field = DiagnosticLifecycleField{};
  fieldCount = 0;
}

// Claims the next detail slot, or returns null when all are taken, which the add methods treat as
// "ignore". The slot is reset first, so the value members not used by this type hold their
// defaults.
DiagnosticLifecycleField* DiagnosticLifecycleEvent::nextField(const char* name, uint8_t type) {
  if (fieldCount >= kLifecycleMaxFields) return nullptr;
  DiagnosticLifecycleField& field = fields[fieldCount++];
  field = DiagnosticLifecycleField{};
  copyDiagnosticText(field.name, sizeof field.name, name);
  field.type = type;
  return &field;
}

void DiagnosticLifecycleEvent::addNumber(const char* name, double value) {
  if (auto* f = nextField(name, kLifecycleFieldNumber)) f->number = value;
}

void DiagnosticLifecycleEvent::addString(const char* name, const char* text) {
  if (auto* f = nextField(name, kLifecycleFieldString)) copyDiagnosticText(f->text, sizeof f->text, text);
}

void DiagnosticLifecycleEvent::addBool(const char* name, bool value) {
  if (auto* f = nextField(name, kLifecycleFieldBool)) f->flag = value;
}

// The result is not needed: the type alone says null.
void DiagnosticLifecycleEvent::addNull(const char* name) { nextField(name, kLifecycleFieldNull); }

int64_t lifecycleMonotonicNs() {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  // The cast comes before the multiplication so that the product is 64-bit even where tv_sec is
  // narrower.
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

DiagnosticLifecycleLog::DiagnosticLifecycleLog() {
  for (auto& event : events_) event.clear();
  epochNs_ = lifecycleMonotonicNs();
}

// An epoch of 0 means the clock failed at construction, and the log then reports 0 for all times.
// Otherwise a difference of 2500000 ns gives 2.5.
double DiagnosticLifecycleLog::nowMs() const {
  if (epochNs_ == 0) return 0.0;
  int64_t now = lifecycleMonotonicNs();
  if (now == 0 || now <= epochNs_) return 0.0;
  return static_cast<double>(now - epochNs_) / 1000000.0;
}

// The returned reference points into the ring, so it describes this event only until the 256th
// later record reuses the slot. Sequence numbers start at 1 and keep counting past dropped events.
DiagnosticLifecycleEvent& DiagnosticLifecycleLog::record(DiagnosticLifecycleKind kind, int64_t atFrame) {
  if (count_ == kLifecycleLogCapacity) {
    // With head 0 and 256 held, head becomes 1 and count 255, so the new event lands in slot (1 +
    // 255) % 256 = 0, where the oldest was. The uint8_t wrap is right only for a capacity of 256.
    head_ = static_cast<uint8_t>(head_ + 1);  // wraps modulo 256
    count_ = kLifecycleLogCapacity - 1;
    ++overwritten_;
  }
  DiagnosticLifecycleEvent& event = events_[(head_ + count_) % kLifecycleLogCapacity];
  event.clear();
  event.seq = ++sequence_;
  event.timeMs = nowMs();
  event.atFrame = atFrame;
  event.kind = kind;
  ++count_;
  return event;
}

const DiagnosticLifecycleEvent& DiagnosticLifecycleLog::at(uint32_t position) const {
  // On an empty log this yields the cleared first slot, with seq 0, so the reference is valid in
  // that case as well.
  if (position >= count_) position = 0;
  return events_[(head_ + position) % kLifecycleLogCapacity];
}

namespace {

// Takes pointers because a wrapped ring is not contiguous in order; a plain array and the ring can
// then share this code.
void appendEventList(std::string& out, const DiagnosticLifecycleEvent* const* events, uint32_t count,
                     uint32_t dropped) {
  out += "{\"type\":\"halvo.lifecycle\",\"events\":[";
  for (uint32_t i = 0; i < count; ++i) {
    if (i != 0) out += ',';
    writeDiagnosticLifecycleEventJson(out, *events[i]);
  }
  out += ']';
  if (dropped != 0) {
    out += ",\"dropped\":";
    jsonAppendNumber(out, static_cast<double>(dropped));
  }
  out += '}';
}

}  // namespace

void writeDiagnosticLifecycleEventJson(std::string& out, const DiagnosticLifecycleEvent& event) {
  out += "{\"seq\":";
  jsonAppendNumber(out, static_cast<double>(event.seq));
  out += ",\"timeMs\":";
  jsonAppendNumber(out, event.timeMs);
  if (event.atFrame >= 0) {
    out += ",\"atFrame\":";
    jsonAppendNumber(out, static_cast<double>(event.atFrame));
  }
  out += ",\"kind\":";
  const char* name = diagnosticLifecycleKindName(event.kind);
  // A kind value beyond the table still gets a name, so the document has a string here in all
  // cases.
  jsonAppendQuoted(out, name != nullptr ? name : "runtimeDiagnostic");
  // fieldCount is a public member, so it is capped before it is used to index the fields array.
  uint32_t fieldCount = event.fieldCount < kLifecycleMaxFields ? event.fieldCount : kLifecycleMaxFields;
  if (fieldCount != 0) {
    out += ",\"detail\":{";
    for (uint32_t i = 0; i < fieldCount; ++i) {
      const DiagnosticLifecycleField& field = event.fields[i];
      if (i != 0) out += ',';
      jsonAppendQuoted(out, field.name);
      out += ':';
      switch (field.type) {
        case kLifecycleFieldNumber:
          jsonAppendNumber(out, field.number);
          break;
        case kLifecycleFieldString:
          jsonAppendQuoted(out, field.text);
          break;
        case kLifecycleFieldBool:
          out += field.flag ? "true" : "false";
          break;
        // Covers the null type and any type value not listed above.
        default:
          out += "null";
          break;
      }
    }
    out += '}';
  }
  out += '}';
}

bool writeDiagnosticLifecycleJson(std::string& out, const DiagnosticLifecycleEvent* events, uint32_t count,
                                  uint32_t dropped) {
  if (events == nullptr || count == 0) return false;
  // The pointer list below has room for 256 entries; events after the first 256 are not written,
  // nor added to dropped.
  if (count > kLifecycleLogCapacity) count = kLifecycleLogCapacity;
  const DiagnosticLifecycleEvent* list[kLifecycleLogCapacity];
  for (uint32_t i = 0; i < count; ++i) list[i] = &events[i];
  appendEventList(out, list, count, dropped);
  return true;
}

bool writeDiagnosticLifecycleReplayJson(std::string& out, const DiagnosticLifecycleLog& log) {
  if (log.count() == 0) return false;
  const DiagnosticLifecycleEvent* list[kLifecycleLogCapacity];
  for (uint32_t i = 0; i < log.count(); ++i) {
    // Starts at the oldest event and wraps: with head 3 and a full ring, i = 0 reads slot 3 and i
    // = 253 reads slot 0. No cap is needed, as record() keeps count within the capacity.
    list[i] = &log.events()[(log.head() + i) % kLifecycleLogCapacity];
  }
  appendEventList(out, list, log.count(), log.overwritten());
  return true;
}

}  // namespace halvo
