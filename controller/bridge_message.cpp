/*
 * Turns one JSON object text into a BridgeMessage. parseBridgeMessage walks the members and hands
 * each value to readMember, which stores the known ones and skips the rest. The "has" flags go up
 * only after a value has been read, so the dispatcher can tell a missing member from a zero or
 * empty one. The diagnostic kind is worked out after the last member, so "type" may stand anywhere
 * in the object. A failed read ends the whole parse and leaves earlier members in the record.
 */
#include "controller/bridge_message.h"

#include <cstring>

namespace halvo {

namespace {

struct FeedName {
  const char* name;
  uint32_t bit;
};

constexpr FeedName kFeedNames[] = {
    {"host", kFeedHost},       {"transport", kFeedTransport}, {"midiIn", kFeedMidiIn},
    {"midiOut", kFeedMidiOut}, {"meters", kFeedMeters},       {"scope", kFeedScope},
    {"lifecycle", kFeedLifecycle}, {"counters", kFeedCounters}, {"params", kFeedParams},
    {"presets", kFeedPresets}, {"clock", kFeedClock},
};

// Members of a top-level message object are skipped at depth 1.
constexpr int kMemberDepth = 1;

bool readTextMember(Reader& r, std::string& field) {
  // Read into a fresh local, so a failed read leaves the field alone and a repeated member
  // replaces the earlier text.
  std::string text;
  if (!parseString(r, &text)) return false;
  field = std::move(text);
  return true;
}

bool readNumberMember(Reader& r, double& field) {
  double v = 0.0;
  if (!parseNumber(r, &v)) return false;
  field = v;
  return true;
}

std::string* textField(BridgeMessage& m, const std::string& name) {
  if (name == "type") return &m.type;
  if (name == "path") return &m.path;
  if (name == "id") return &m.id;
  if (name == "source") return &m.source;
  if (name == "url") return &m.url;
  if (name == "sha256") return &m.sha256;
  if (name == "instrument") return &m.instrument;
  if (name == "bankPath") return &m.bankPath;
  return nullptr;
}

bool readMember(Reader& r, const std::string& name, BridgeMessage& m) {
  if (std::string* field = textField(m, name)) return readTextMember(r, *field);
  if (name == "value") {
    if (!readNumberMember(r, m.value)) return false;
    m.hasValue = true;
    return true;
  }
  if (name == "note") return readNumberMember(r, m.note);
  if (name == "velocity") return readNumberMember(r, m.velocity);
  if (name == "hz") return readNumberMember(r, m.hz);

  // The structured members below are skipped when their value opens with the wrong byte, and the
  // message stays valid. A text or number member of the wrong type fails the whole message
  // instead.
  int next = peekByte(r);
  if (name == "state") {
    if (next != '{') return skipValue(r, kMemberDepth);
    if (!parseObject(r, &m.state, 0, false)) return false;
    m.hasState = true;
    return true;
  }
  if (name == "map") {
    if (next != '{' && next != '[') return skipValue(r, kMemberDepth);
    bool seen = false;
    if (!parseCcMapValue(r, m.map, seen)) return false;
    // A map can be read without error and still not count as seen; hasMap then stays down and
    // "halvo.setCcMap" does nothing.
    if (seen) m.hasMap = true;
    return true;
  }
  if (name == "pads") {
    if (next != '{') return skipValue(r, kMemberDepth);
    if (!parsePadOverrideMap(r, m.pads)) return false;
    m.hasPads = true;
    return true;
  }
  if (name == "feeds") {
    if (next != '[') return skipValue(r, kMemberDepth);
    return parseDiagnosticFeedArray(r, m.feedMask);
  }
  if (name == "stimulus") {
    if (next != '{') return skipValue(r, kMemberDepth);
    return parseDiagnosticStimulus(r, m.stimulusKind, m.stimulus);
  }
  return skipValue(r, kMemberDepth);
}

}  // namespace

uint32_t diagnosticFeedBit(const std::string& name) {
  for (const FeedName& feed : kFeedNames) {
    if (name == feed.name) return feed.bit;
  }
  return 0;
}

bool parseDiagnosticFeedArray(Reader& r, uint32_t& mask) {
  return readArray(r, [&]() {
    std::string name;
    if (!parseString(r, &name)) return false;
    // An unknown name adds no bit: "host", "meters" and "foo" together give 1 | 16 = 17.
    mask |= diagnosticFeedBit(name);
    return true;
  });
}

bool parseDiagnosticStimulus(Reader& r, std::string& kind, DiagnosticStimulusFact& fact) {
  (void)fact;
  return readObject(r, [&](const std::string& key) {
    if (key == "kind") return parseString(r, &kind);
    return skipValue(r, kMemberDepth);
  });
}

bool parseBridgeMessage(const char* data, size_t length, BridgeMessage& out) {
  if (data == nullptr) return false;
  Reader r(data, length);
  if (!consumeByte(r, '{')) return false;
  // An empty object is a complete message; what follows it is not looked at.
  if (consumeByte(r, '}')) return true;
  for (;;) {
    std::string name;
    if (!parseString(r, &name)) return false;
    if (!consumeByte(r, ':')) return false;
    if (!readMember(r, name, out)) return false;
    // After a comma the loop needs another name, so a trailing comma fails the message.
    if (consumeByte(r, ',')) continue;
    if (!consumeByte(r, '}')) return false;
    if (!atDocumentEnd(r)) return false;
    break;
  }
  if (out.type == "halvo.diag.subscribe") {
    out.diagKind = kDiagSubscribe;
  } else if (out.type == "halvo.diag.unsubscribe") {
    out.diagKind = kDiagUnsubscribe;
  } else if (out.type == "halvo.diag.stimulus") {
    out.diagKind = kDiagStimulus;
  }
  return true;
}

}  // namespace halvo
