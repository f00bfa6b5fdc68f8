/*
 * Converts between the plug-in's saved state and its JSON text. Writing appends the members in a
 * fixed order and leaves out optional parts that have nothing to say. Reading walks the text once
 * through a shared Reader, sending each key to a handler that must consume exactly one value and
 * that fills a StateChunk. Malformed JSON fails the whole document, while unknown keys and many
 * values of an unexpected type are skipped. Parameter values are stored as read; limiting them to
 * their range is left to stateParamToApply.
 */
#include "plugin/state_document.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "plugin/params.h"

namespace halvo {

namespace {

constexpr size_t kParamRows = sizeof(HALVO_PARAMS) / sizeof(HALVO_PARAMS[0]);
// Parameters are addressed by table row throughout, so the table and the state's parameter count
// have to grow together.
static_assert(kParamRows == kStateParamCount);

struct AssetFaultName {
  SamplerAssetDiagnostic code;
  const char* name;
};
// Used in both directions, for writing a fault's name and for finding its code again, so one entry
// covers both.
constexpr AssetFaultName kAssetFaultNames[] = {
    {kSamplerAssetMissing, "missing-in-memory-asset"},
    {kSamplerAssetCorrupt, "corrupt-in-memory-asset"},
    {kSamplerAssetMoved, "moved-in-memory-asset"},
    {kSamplerAssetChanged, "changed-in-memory-asset"},
    {kSamplerAssetStereoSource, "unsupported-stereo-source"},
};

// Truncates toward zero into int32 range; a NaN gives `nanValue`.
int32_t truncateToInt32(double value, int32_t nanValue) {
  return static_cast<int32_t>(clampToInteger(value, std::numeric_limits<int32_t>::min(),
                                             std::numeric_limits<int32_t>::max(), nanValue));
}

// Copies `text` into a fixed field when it fits (at most N - 1 bytes);
// otherwise empties the field. Returns whether it fitted.
template <size_t N>
bool copyIfFits(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  if (text.size() > N - 1) return false;
  std::memcpy(field, text.data(), text.size());
  return true;
}

void appendMemberName(std::string& out, const char* name) {
  jsonAppendQuoted(out, name);
  out += ':';
}

bool nonEmpty(const char* text) { return text && *text; }

// Reads one parameter value. Booleans become 1 or 0, and other non-numbers are skipped without
// failing the document. A repeated key overwrites the earlier value.
bool parseParamsMember(Reader& r, StateChunk& chunk, const std::string& key, int depth) {
  double value = 0.0;
  int c = peekByte(r);
  if (c == 't' || c == 'f') {
    bool flag = false;
    if (!parseBool(r, &flag)) return false;
    value = flag ? 1.0 : 0.0;
  } else {
    bool isNumber = false;
    if (!parseNumberOrSkip(r, &value, &isNumber, depth + 1)) return false;
    if (!isNumber) return true;
  }
  // The lookup comes after the value has been consumed, so an unknown key is dropped with the
  // reader already at the next member.
  int index = paramIndexForKey(key);
  if (index >= 0) {
    chunk.params[index] = value;
    chunk.present[index] = true;
  }
  return true;
}

// A false return from any branch rejects the whole document, so branches that tolerate a wrong
// type must skip the value and return that result.
bool parseTopLevelMember(Reader& r, StateChunk& chunk, const std::string& key) {
  if (key == "params") return parseObject(r, &chunk, 1, true);
  if (key == "variation") {
    double value = 0.0;
    if (!parseNumber(r, &value)) return false;
    // Truncation turns 2.9 into 2 and -0.5 into 0. A NaN becomes -1, which setState treats as no
    // variation.
    chunk.variation = truncateToInt32(value, -1);
    return true;
  }
  if (key == "ccMap") {
    int c = peekByte(r);
    if (c != '{' && c != '[') return skipValue(r, &chunk, 1, &key);
    bool seen = false;
    if (!parseCcMapValue(r, chunk.ccMap, seen)) return false;
    // Once a bindings array was read the document carries a map, even when a
    // later "ccMap" member without bindings leaves it empty: the last member
    // still decides the map's contents.
    if (seen) chunk.hasCcMap = true;
    return true;
  }
  if (key == "samplerAssetFault") {
    std::string name;
    if (!parseString(r, &name)) return false;
    // Reset before the search, so a repeated member with an unknown name cancels an earlier valid
    // one.
    chunk.samplerAssetFault = 0;
    chunk.hasAssetFault = false;
    for (const AssetFaultName& entry : kAssetFaultNames) {
      if (name == entry.name) {
        chunk.samplerAssetFault = entry.code;
        chunk.hasAssetFault = true;
      }
    }
    return true;
  }
  if (key == "samplerZoneProgram") {
    std::string name;
    if (!parseString(r, &name)) return false;
    // Unlike the asset fault, an unknown name here changes nothing, and an earlier valid value
    // stays.
    for (size_t i = 0; i < kSamplerZoneProgramCount; ++i) {
      if (name == kSamplerZoneProgramNames[i]) {
        chunk.zoneProgram = static_cast<SamplerZoneProgram>(i);
        chunk.hasZoneProgram = true;
      }
    }
    return true;
  }
  if (key == "sampler") {
    if (peekByte(r) != '{') return skipValue(r, &chunk, 1, &key);
    return parseSamplerExtension(r, chunk);
  }
  if (key == "authoredState") {
    if (peekByte(r) != '{') return skipValue(r, &chunk, 1, &key);
    return parseAuthoredState(r, chunk, kAuthoredStateMaxBytes);
  }
  if (key == "bank") {
    if (peekByte(r) != '{') return skipValue(r, &chunk, 1, &key);
    return parseBankStateRef(r, chunk);
  }
  return skipValue(r, &chunk, 1, &key);
}

}  // namespace

// The position in this table is the program's numeric value, so reordering it would change what
// loaded names mean. Entry 0 is also the fallback for names that aren't found.
const char* const kSamplerZoneProgramNames[kSamplerZoneProgramCount] = {
    "legacy-single-zone", "one-shot-drum",    "looped-pad-release", "velocity-round-robin",
    "key-zones-pitch",    "stereo-multi-mic", "choke-and-sustain",  "voice-limit-steal",
};

const char* const kBankSourceNames[kBankSourceCount] = {"embedded", "module-relative", "user-folder", "hosted"};

bool samplerZoneProgramNameKnown(const char* name) {
  if (!name) return false;
  for (const char* known : kSamplerZoneProgramNames)
    if (std::strcmp(name, known) == 0) return true;
  return false;
}

// Unknown and null names give 0, the same as the first real name. A caller that must tell them
// apart has to ask samplerZoneProgramNameKnown.
SamplerZoneProgram samplerZoneProgramFromName(const char* name) {
  if (!name) return 0;
  for (size_t i = 0; i < kSamplerZoneProgramCount; ++i)
    if (std::strcmp(name, kSamplerZoneProgramNames[i]) == 0) return static_cast<SamplerZoneProgram>(i);
  return 0;
}

bool bankSourceNameKnown(const char* name) {
  if (!name) return false;
  for (const char* known : kBankSourceNames)
    if (std::strcmp(name, known) == 0) return true;
  return false;
}

const char* samplerAssetDiagnosticName(SamplerAssetDiagnostic fault) {
  for (const AssetFaultName& entry : kAssetFaultNames)
    if (entry.code == fault) return entry.name;
  return "none";
}

int resolveBankStateRef(const StateChunk& chunk, unsigned&) {
  return chunk.bank.present && chunk.bank.id[0] ? 2 : 0;
}

// The gate between decoded numbers and the engine. It returns false, leaving the output alone, for
// an absent, out-of-table or non-finite entry; other values are clamped, so 1.5 in a range of 0 to
// 1 becomes 1.
bool stateParamToApply(const StateChunk& chunk, size_t index, double* out) {
  if (index >= kParamRows || !chunk.present[index]) return false;
  double value = chunk.params[index];
  if (!std::isfinite(value)) return false;
  const halvo_param_desc& desc = HALVO_PARAMS[index];
  if (value < desc.min) value = desc.min;
  if (value > desc.max) value = desc.max;
  if (out) *out = value;
  return true;
}

bool isSha256Hex(const char* text) {
  if (!text) return false;
  // A shorter text stops the loop at its terminating NUL, which is not a hex digit, so nothing
  // past its end is read.
  for (size_t i = 0; i < 64; ++i) {
    char c = text[i];
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return text[64] == '\0';
}

// Builds the document by appending, with each optional block writing its own leading comma. That
// works because "params" always comes first. The pointers are only read during the call, so the
// caller keeps ownership.
std::string writeStateJson(const double* params, int variation, const CcMap* ccMap, SamplerAssetDiagnostic fault,
                           SamplerZoneProgram program, const BankStateRefOut* bank, const SamplerPadOverrides* pads,
                           const AuthoredStateOut* authored) {
  std::string out;
  out += "{\"params\":{";
  for (size_t i = 0; i < kParamRows; ++i) {
    if (i) out += ',';
    appendMemberName(out, HALVO_PARAMS[i].key);
    // Without a value array the table's defaults are written, which still gives a complete
    // parameter set.
    jsonAppendNumber(out, params ? params[i] : HALVO_PARAMS[i].defaultPlain);
  }
  out += '}';
  if (variation >= 0) {
    out += ",\"variation\":";
    jsonAppendNumber(out, variation);
  }
  if (ccMap) {
    out += ",\"ccMap\":";
    writeCcMapJson(out, *ccMap);
  }
  if (fault != 0) {
    out += ",\"samplerAssetFault\":";
    jsonAppendQuoted(out, samplerAssetDiagnosticName(fault));
  }
  if (program != 0) {
    out += ",\"samplerZoneAbi\":\"halvo-tarrow-sampler/zone-layer/v1\",\"samplerZoneVersion\":1,\"samplerZoneProgram\":";
    // A program number beyond the table is written under the first name instead of reading outside
    // the array.
    jsonAppendQuoted(out, kSamplerZoneProgramNames[program < kSamplerZoneProgramCount ? program : 0]);
  }
  if (pads && !pads->empty()) {
    out += ",\"sampler\":{\"v\":1,\"pads\":";
    writeSamplerPadOverridesJson(out, *pads);
    out += '}';
  }
  // Without an id the whole reference is left out, matching the reader, which ignores a reference
  // that has none.
  if (bank && nonEmpty(bank->id)) {
    out += ",\"bank\":{\"version\":1,\"id\":";
    jsonAppendQuoted(out, bank->id);
    // The optional texts are split in two lists so that the always-written "source" stands between
    // them. Empty ones are omitted entirely.
    const std::pair<const char*, const char*> early[] = {
        {"bankVersion", bank->bankVersion}, {"sha256", bank->sha256}, {"locator", bank->locator}};
    for (const auto& [name, text] : early) {
      if (!nonEmpty(text)) continue;
      out += ',';
      appendMemberName(out, name);
      jsonAppendQuoted(out, text);
    }
    out += ",\"source\":";
    // A missing source is written as "embedded", the one source for which setState never tries a
    // file.
    jsonAppendQuoted(out, nonEmpty(bank->source) ? bank->source : "embedded");
    const std::pair<const char*, const char*> late[] = {{"instrument", bank->instrument},
                                                        {"presetId", bank->presetId}};
    for (const auto& [name, text] : late) {
      if (!nonEmpty(text)) continue;
      out += ',';
      appendMemberName(out, name);
      jsonAppendQuoted(out, text);
    }
    out += '}';
  }
  if (authored && authored->bytes && authored->length) {
    out += ",\"authoredState\":{\"v\":";
    jsonAppendNumber(out, authored->version);
    out += ",\"bytes\":\"";
    // Base64 text holds no character that JSON must escape, so it goes straight between the
    // quotes.
    base64Append(out, authored->bytes, authored->length);
    out += "\"}";
  }
  out += '}';
  return out;
}

// Chooses how an object is read: as the document's top level, as the parameter map, or skipped.
// The flag matters because a nested object is otherwise passed over, so its members can't be taken
// for top-level keys.
bool parseObject(Reader& r, StateChunk* chunk, int depth, bool params) {
  if (!chunk || (depth > 0 && !params)) return skipObject(r, depth);
  if (params) {
    return readObject(r, [&](const std::string& key) { return parseParamsMember(r, *chunk, key, depth); });
  }
  return readObject(r, [&](const std::string& key) { return parseTopLevelMember(r, *chunk, key); });
}

// On failure the chunk may already hold members read before the error. Callers must discard it, as
// setState does by returning before it applies anything.
bool parseStateJson(const char* text, size_t length, StateChunk& chunk) {
  if (!text && length) return false;
  Reader r(text, length);
  if (!parseObject(r, &chunk, 0, false)) return false;
  // Content after the closing brace makes the document invalid, even if the object itself was read
  // well.
  return atDocumentEnd(r);
}

// Pads are collected locally and handed over only when version 1 and a pad map were both seen. The
// members may come in either order, and another version is ignored without failing the document.
bool parseSamplerExtension(Reader& r, StateChunk& chunk) {
  SamplerPadOverrides local;
  bool versionOne = false;
  bool padsRead = false;
  bool ok = readObject(r, [&](const std::string& key) {
    if (key == "v") {
      double v = 0.0;
      if (!parseNumber(r, &v)) return false;
      versionOne = v == 1.0;
      return true;
    }
    if (key == "pads") {
      // Pads that aren't an object are skipped, but an error inside the pad object fails the whole
      // document.
      if (peekByte(r) != '{') return skipValue(r, &chunk, 1, &key);
      if (!parsePadOverrideMap(r, local)) return false;
      padsRead = true;
      return true;
    }
    return skipValue(r, &chunk, 1, &key);
  });
  if (!ok) return false;
  if (versionOne && padsRead) {
    chunk.pads = std::move(local);
    chunk.hasPads = true;
  }
  return true;
}

// Reads a version and a base64 text. Only broken JSON fails; a text that can't be decoded within
// maxBytes just leaves the chunk without authored state.
bool parseAuthoredState(Reader& r, StateChunk& chunk, size_t maxBytes) {
  int32_t version = 0;
  std::string collected;
  bool ok = readObject(r, [&](const std::string& key) {
    if (key == "v") {
      double v = 0.0;
      if (!parseNumber(r, &v)) return false;
      // A version such as 1.7 becomes 1; a missing one stays 0.
      version = truncateToInt32(v, 0);
      return true;
    }
    if (key == "bytes") {
      if (peekByte(r) != '"') return skipValue(r, &chunk, 1, &key);
      return parseString(r, &collected);
    }
    return skipValue(r, &chunk, 1, &key);
  });
  if (!ok) return false;
  if (!collected.empty()) {
    std::vector<uint8_t> decoded;
    if (base64Decode(collected, decoded, maxBytes)) {
      chunk.authoredBytes = std::move(decoded);
      chunk.authoredVersion = static_cast<uint32_t>(version);
      chunk.hasAuthoredState = true;
    }
  }
  return true;
}

// All texts are gathered before anything is stored, because the id decides whether the reference
// counts at all and may come last in the object.
bool parseBankStateRef(Reader& r, StateChunk& chunk) {
  enum { kId, kBankVersion, kSha256, kSource, kPresetId, kInstrument, kLocator, kFieldCount };
  static const char* const kNames[kFieldCount] = {"id",       "bankVersion", "sha256", "source",
                                                  "presetId", "instrument",  "locator"};
  std::string texts[kFieldCount];
  bool ok = readObject(r, [&](const std::string& key) {
    for (int i = 0; i < kFieldCount; ++i) {
      if (key != kNames[i]) continue;
      if (peekByte(r) != '"') return skipValue(r, &chunk, 1, &key);
      return parseString(r, &texts[i]);
    }
    return skipValue(r, &chunk, 1, &key);
  });
  if (!ok) return false;

  BankStateRef& bank = chunk.bank;
  // An empty id, or one too long for its field, leaves the reference unset, and the remaining
  // fields are not copied.
  if (texts[kId].empty()) return true;
  if (!copyIfFits(bank.id, texts[kId])) return true;
  // From here on a text that is too long only empties its own field; the reference itself remains
  // valid.
  copyIfFits(bank.bankVersion, texts[kBankVersion]);
  copyIfFits(bank.sha256, texts[kSha256]);
  // The length check rejects a name with a NUL inside. "hosted", a NUL and one more letter compare
  // equal as a C string, but the sizes are 8 and 6.
  if (bankSourceNameKnown(texts[kSource].c_str()) && texts[kSource].size() == std::strlen(texts[kSource].c_str()))
    copyIfFits(bank.source, texts[kSource]);
  bank.present = true;
  // A locator that doesn't fit counts as absent, so setState never tries to load from a cut-off
  // path.
  if (!texts[kLocator].empty()) bank.hasLocator = copyIfFits(bank.locator, texts[kLocator]);
  if (!texts[kPresetId].empty()) bank.hasPresetId = copyIfFits(bank.presetId, texts[kPresetId]);
  if (!texts[kInstrument].empty()) copyIfFits(bank.instrument, texts[kInstrument]);
  return true;
}

}  // namespace halvo
