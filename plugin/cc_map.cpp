#include "plugin/cc_map.h"

#include <cmath>
#include <cstring>

#include "plugin/params.h"

namespace halvo {

namespace {

constexpr size_t kParamRows = sizeof(HALVO_PARAMS) / sizeof(HALVO_PARAMS[0]);
static_assert(kParamRows == 25);

uint8_t curveFromName(const std::string& name) {
  if (name == "exp") return kCcCurveExp;
  if (name == "log") return kCcCurveLog;
  if (name == "s-curve") return kCcCurveSCurve;
  return kCcCurveLinear;
}

uint8_t valueModeFromName(const std::string& name) {
  if (name == "relative-signed-bit") return kCcValueRelativeSignedBit;
  if (name == "relative-binary-offset") return kCcValueRelativeBinaryOffset;
  if (name == "relative-twos-complement") return kCcValueRelativeTwosComplement;
  if (name == "toggle") return kCcValueToggle;
  return kCcValueAbsolute;
}

uint8_t takeoverFromName(const std::string& name) {
  if (name == "pickup") return kCcTakeoverPickup;
  if (name == "scaled") return kCcTakeoverScaled;
  return kCcTakeoverNone;
}

const char* curveName(uint8_t curve) {
  switch (curve) {
    case kCcCurveExp: return "exp";
    case kCcCurveLog: return "log";
    case kCcCurveSCurve: return "s-curve";
    default: return nullptr;
  }
}

const char* valueModeName(uint8_t mode) {
  switch (mode) {
    case kCcValueRelativeSignedBit: return "relative-signed-bit";
    case kCcValueRelativeBinaryOffset: return "relative-binary-offset";
    case kCcValueRelativeTwosComplement: return "relative-twos-complement";
    case kCcValueToggle: return "toggle";
    default: return nullptr;
  }
}

const char* takeoverName(uint8_t takeover) {
  switch (takeover) {
    case kCcTakeoverPickup: return "pickup";
    case kCcTakeoverScaled: return "scaled";
    default: return nullptr;
  }
}

// Rounds half up and clamps before converting, so a huge or infinite value
// lands on the range end. A NaN has no nearest controller number: the caller
// ignores it like a value of the wrong kind.
uint8_t roundedClamp(double value, int lo, int hi) {
  return static_cast<uint8_t>(clampToInteger(std::floor(value + 0.5), lo, hi, lo));
}

bool readStringMember(Reader& r, std::string& out) {
  out.clear();
  return parseString(r, &out);
}

bool parseBindingsArray(Reader& r, CcMap& map) {
  return readArray(r, [&] { return parseCcBinding(r, map); });
}

}  // namespace

int paramIndexForKey(const std::string& key) {
  for (size_t i = 0; i < kParamRows; ++i)
    if (HALVO_PARAMS[i].key && key == HALVO_PARAMS[i].key) return static_cast<int>(i);
  return -1;
}

bool parseCcBinding(Reader& r, CcMap& map) {
  if (peekByte(r) != '{') return skipValue(r, nullptr, 1, nullptr);
  CcBinding binding;
  bool haveIndex = false, ccSeen = false, pathSeen = false;
  std::string text;
  bool ok = readObject(r, [&](const std::string& key) {
    if (key == "cc" || key == "channel" || key == "min" || key == "max") {
      double value = 0.0;
      bool isNumber = false;
      if (!parseNumberOrSkip(r, &value, &isNumber, 1)) return false;
      if (!isNumber) return true;
      if (key == "min") {
        binding.min = value;
        binding.hasMin = true;
      } else if (key == "max") {
        binding.max = value;
        binding.hasMax = true;
      } else if (!std::isnan(value)) {
        if (key == "cc") {
          binding.cc = roundedClamp(value, 0, 127);
          ccSeen = true;
        } else {
          binding.channel = roundedClamp(value, 1, 16);
        }
      }
      return true;
    }
    if (key == "path") {
      if (!readStringMember(r, text)) return false;
      pathSeen = true;
      int index = paramIndexForKey(text);
      if (index >= 0) {
        binding.paramIndex = static_cast<uint32_t>(index);
        haveIndex = true;
      }
      return true;
    }
    if (key == "curve") {
      if (!readStringMember(r, text)) return false;
      binding.curve = curveFromName(text);
      return true;
    }
    if (key == "valueMode") {
      if (!readStringMember(r, text)) return false;
      binding.valueMode = valueModeFromName(text);
      return true;
    }
    if (key == "takeover") {
      if (!readStringMember(r, text)) return false;
      binding.takeover = takeoverFromName(text);
      return true;
    }
    if (key == "enabled") {
      // A value starting with t or f is either the literal or malformed.
      int c = peekByte(r);
      if (c == 't' || c == 'f') return parseBool(r, &binding.enabled);
      return skipValue(r, nullptr, 1, &key);
    }
    return skipValue(r, nullptr, 1, &key);
  });
  if (!ok) return false;
  if (ccSeen && pathSeen && haveIndex && map.count < kCcMapCapacity) map.bindings[map.count++] = binding;
  return true;
}

bool parseCcMapValue(Reader& r, CcMap& map, bool& bindingsSeen) {
  map.count = 0;
  bindingsSeen = false;
  int c = peekByte(r);
  if (c == '[') {
    bindingsSeen = true;
    return parseBindingsArray(r, map);
  }
  if (c == '{') {
    return readObject(r, [&](const std::string& key) {
      if (key == "bindings" && peekByte(r) == '[') {
        if (!parseBindingsArray(r, map)) return false;
        bindingsSeen = true;
        return true;
      }
      return skipValue(r, nullptr, 1, &key);
    });
  }
  return skipValue(r, nullptr, 1, nullptr);
}

bool parseCcMapJson(const char* text, size_t length, CcMap& out) {
  if (!text && length) return false;
  Reader r(text, length);
  int c = peekByte(r);
  if (c != '{' && c != '[') return false;
  bool seen = false;
  if (!parseCcMapValue(r, out, seen)) return false;
  return atDocumentEnd(r);
}

void writeCcMapJson(std::string& out, const CcMap& map) {
  out += "{\"version\":1,\"bindings\":[";
  const uint32_t count = map.count < kCcMapCapacity ? map.count : kCcMapCapacity;
  bool first = true;
  for (uint32_t i = 0; i < count; ++i) {
    const CcBinding& b = map.bindings[i];
    if (b.paramIndex >= kParamRows) continue;
    if (!first) out += ',';
    first = false;
    out += "{\"cc\":";
    jsonAppendNumber(out, b.cc);
    out += ",\"path\":";
    jsonAppendQuoted(out, HALVO_PARAMS[b.paramIndex].key);
    if (b.channel != 0) {
      out += ",\"channel\":";
      jsonAppendNumber(out, b.channel);
    }
    if (b.hasMin) {
      out += ",\"min\":";
      jsonAppendNumber(out, b.min);
    }
    if (b.hasMax) {
      out += ",\"max\":";
      jsonAppendNumber(out, b.max);
    }
    if (const char* name = curveName(b.curve)) {
      out += ",\"curve\":";
      jsonAppendQuoted(out, name);
    }
    if (const char* name = valueModeName(b.valueMode)) {
      out += ",\"valueMode\":";
      jsonAppendQuoted(out, name);
    }
    if (const char* name = takeoverName(b.takeover)) {
      out += ",\"takeover\":";
      jsonAppendQuoted(out, name);
    }
    if (!b.enabled) out += ",\"enabled\":false";
    out += '}';
  }
  out += "]}";
}

void writeCcMapChangedJson(std::string& out, const CcMap& map) {
  out += "{\"type\":\"halvo.ccMapChanged\",\"map\":";
  writeCcMapJson(out, map);
  out += '}';
}

}  // namespace halvo
