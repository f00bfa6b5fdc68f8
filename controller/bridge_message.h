#pragma once
// One message from the editor page (or a diagnostic-bridge client), read
// from its JSON object text into the single record the dispatcher and the
// bank keeper look at.

#include <cstddef>
#include <cstdint>
#include <string>

#include "plugin/cc_map.h"
#include "plugin/json.h"
#include "plugin/pad_overrides.h"
#include "plugin/state_document.h"

namespace halvo {

// Diagnostic feed bits of "halvo.diag.subscribe".
enum : uint32_t {
  kFeedHost = 1u << 0,
  kFeedTransport = 1u << 1,
  kFeedMidiIn = 1u << 2,
  kFeedMidiOut = 1u << 3,
  kFeedMeters = 1u << 4,
  kFeedScope = 1u << 5,
  kFeedLifecycle = 1u << 6,
  kFeedCounters = 1u << 7,
  kFeedParams = 1u << 8,
  kFeedPresets = 1u << 9,
  kFeedClock = 1u << 10,
};

// Bit of a feed name (exact, case-sensitive); 0 for any other name.
uint32_t diagnosticFeedBit(const std::string& name);

// Kind of a diagnostic message, derived from its type.
enum : uint8_t {
  kDiagNone = 0,
  kDiagSubscribe = 1,
  kDiagUnsubscribe = 2,
  kDiagStimulus = 3,
};

// Room for a stimulus description; the reader reads only its kind text, and
// nothing in this build fills or reads these fields.
struct DiagnosticStimulusFact {
  uint32_t code = 0;
  double value = 0.0;
};

struct BridgeMessage {
  std::string type;
  std::string path;
  std::string id;
  std::string source;
  std::string bankPath;
  std::string url;
  std::string sha256;
  std::string instrument;
  double value = 0.0;
  bool hasValue = false;
  double note = 0.0;
  double velocity = 0.0;
  StateChunk state;
  bool hasState = false;
  CcMap map{};
  bool hasMap = false;
  SamplerPadOverrides pads;
  bool hasPads = false;
  uint8_t diagKind = kDiagNone;
  uint32_t feedMask = 0;
  double hz = 0.0;
  std::string stimulusKind;
  DiagnosticStimulusFact stimulus;
};

// True when the text is one well-formed message object. `out` must be freshly
// constructed; after false it may hold some members and is to be discarded.
bool parseBridgeMessage(const char* data, size_t length, BridgeMessage& out);

// An array of feed names; the bits are ORed into `mask`. Non-string
// elements fail.
bool parseDiagnosticFeedArray(Reader& r, uint32_t& mask);

// A stimulus object; "kind" texts are appended to `kind`, other members
// skipped.
bool parseDiagnosticStimulus(Reader& r, std::string& kind, DiagnosticStimulusFact& fact);

}  // namespace halvo
