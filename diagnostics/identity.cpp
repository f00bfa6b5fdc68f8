/*
 * Locates the manifest.json of the bundle holding this code, extracts three build facts with a
 * small scanner, and appends identity, bank and preset facts as JSON to a caller's string. Control
 * runs from the loaded image's path to the manifest path, a size-limited read and then the
 * scanner. A failure along that path yields empty facts instead of an error, and the writers leave
 * empty facts out. Fixed-size char arrays carry the texts, so reads of them are bounded by the
 * array size.
 */
#include "diagnostics/identity.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "plugin/json.h"

namespace halvo {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The capacity bounds the length search, so an array filled to its last byte without a NUL is not
// read past its end.
void appendQuotedField(std::string& out, const char* text, size_t capacity) {
  size_t n = strnlen(text, capacity);
  jsonAppendQuoted(out, text, n);
}

}  // namespace

// One forward pass that tracks nesting depth and string state instead of building a JSON tree.
// Only a name at depth 1 counts: in {"a":{"sha256":"x"},"sha256":"y"} the first sha256 sits at
// depth 2 and is passed over, so the result is y.
void uiManifestString(const std::string& manifest, const char* member, char* buffer, size_t bufferSize) {
  if (buffer == nullptr || bufferSize == 0) return;
  // Emptied before anything else, so the early returns below all leave a terminated string.
  buffer[0] = '\0';
  if (member == nullptr || bufferSize < 2) return;
  const char* text = manifest.data();
  const size_t length = manifest.size();
  const size_t nameLength = std::strlen(member);
  // The size check above keeps this subtraction from wrapping. A 64-byte buffer gives 62: the
  // closing quote may be found at k = 62 at the latest, so a plain value of 63 characters is
  // dropped whole, not cut.
  const size_t limit = bufferSize - 2;  // longest value kept
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (inString) {
      // Steps over the escaped character, so that \" inside a string is not taken for its end.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
      continue;
    }
    if (c == '}' || c == ']') {
      // A closing bracket with nothing open ends the scan, which also keeps depth from going
      // negative.
      if (depth == 0) return;
      --depth;
      continue;
    }
    if (c != '"') continue;
    // The length test covers the name and both quotes, so neither the compare nor the check of the
    // closing quote reads past the text. That closing quote also stops "sha256" from matching a
    // longer name that starts the same way.
    if (depth == 1 && length - i >= nameLength + 2 && std::memcmp(text + i + 1, member, nameLength) == 0 &&
        text[i + 1 + nameLength] == '"') {
      size_t j = i + nameLength + 2;
      while (j < length && isSpace(text[j])) ++j;
      // Without a colon the match was a value, as in {"kind":"sha256"}. The scan then falls
      // through and skips it like any other string.
      if (j < length && text[j] == ':') {
        ++j;
        while (j < length && isSpace(text[j])) ++j;
        // The first matching member decides the result; a later duplicate is not looked at.
        if (j >= length || text[j] != '"') return;  // not a string: stays empty
        const char* value = text + j + 1;
        size_t available = length - (j + 1);
        for (size_t k = 0; k <= limit; ++k) {
          // The text ended before the value did, so the buffer stays empty.
          if (k >= available) return;
          if (value[k] == '"' || value[k] == '\\') {
            std::memcpy(buffer, value, k);
            buffer[k] = '\0';
            return;
          }
        }
        return;  // too long
      }
    }
    inString = true;
  }
}

// Each fact gets its own scan from the start, so member order does not matter and one missing fact
// leaves the others intact.
UiBundleFacts uiBundleFactsFromManifest(const std::string& manifest) {
  UiBundleFacts facts;
  if (manifest.empty()) return facts;
  uiManifestString(manifest, "buildTime", facts.buildTime, sizeof facts.buildTime);
  uiManifestString(manifest, "sourceRevision", facts.sourceRevision, sizeof facts.sourceRevision);
  uiManifestString(manifest, "sha256", facts.sha256, sizeof facts.sha256);
  return facts;
}

std::string uiManifestPathForImage(const char* imagePath) {
  if (imagePath == nullptr || imagePath[0] == '\0') return {};
  std::string path(imagePath);
  // Cuts the file name, then its directory: /p/Contents/a/X.so becomes /p/Contents/a, then
  // /p/Contents.
  for (int cut = 0; cut < 2; ++cut) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    path.resize(slash);
  }
  path += "/Resources/ui/manifest.json";
  return path;
}

UiBundleFacts readUiBundleFactsForImage(const char* imagePath) {
  std::string path = uiManifestPathForImage(imagePath);
  if (path.empty()) return {};
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return {};
  std::string text;
  char piece[4096];
  bool tooLarge = false;
  for (;;) {
    size_t n = std::fread(piece, 1, sizeof piece, file);
    if (n == 0) break;
    text.append(piece, n);
    // Checked after each piece, so the text exceeds the limit by at most one 4096-byte piece. A
    // file of exactly the limit is still accepted. Leaving by break lets the file be closed below.
    if (text.size() > kUiManifestMaxBytes) {
      tooLarge = true;
      break;
    }
  }
  std::fclose(file);
  if (tooLarge) return {};
  return uiBundleFactsFromManifest(text);
}

UiBundleFacts readUiBundleFacts() {
  Dl_info info{};
  // Looking up this function's own address names the library it was loaded from, where the path of
  // the running program would name the host.
  if (dladdr(reinterpret_cast<const void*>(&readUiBundleFacts), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  return readUiBundleFactsForImage(info.dli_fname);
}

void writeDiagnosticIdentityJson(std::string& out, DiagnosticTarget target) {
  // The first call does the file reading, later ones reuse the result. An empty result is kept
  // too, so a manifest that appears afterwards is not noticed.
  static const UiBundleFacts ui = readUiBundleFacts();  // one-time guard of the language
  // Indexed by the numeric value of DiagnosticTarget, so the order must follow the enum.
  static constexpr const char* kTargetNames[] = {"vst3", "clap", "au", "standalone", "offline"};
  size_t targetIndex = static_cast<size_t>(target);
  // A value outside the enum is written as "offline" rather than indexing past the table.
  if (targetIndex > 4) targetIndex = 4;

  out += "{\"moduleId\":";
  jsonAppendQuoted(out, kHalvoBundleIdentifier);
  out += ",\"name\":\"Orvane\",\"vendor\":\"Halvo Music\",\"version\":\"0.1.0\",\"hostClass\":\"instrument\"";
  out += ",\"target\":";
  jsonAppendQuoted(out, kTargetNames[targetIndex]);
  out += ",\"sdkVersion\":\"0.0.0\",\"build\":{\"mode\":\"production\",\"configuration\":\"Release\"}";
  if (ui.buildTime[0] != '\0' || ui.sourceRevision[0] != '\0' || ui.sha256[0] != '\0') {
    out += ",\"ui\":{";
    bool first = true;
    // Any subset of the three may be present, so the comma depends on whether one was already
    // written, not on position.
    auto member = [&](const char* name, const char* value, size_t capacity) {
      if (value[0] == '\0') return;
      if (!first) out += ',';
      first = false;
      jsonAppendQuoted(out, name);
      out += ':';
      appendQuotedField(out, value, capacity);
    };
    member("buildTime", ui.buildTime, sizeof ui.buildTime);
    member("sourceRevision", ui.sourceRevision, sizeof ui.sourceRevision);
    member("sha256", ui.sha256, sizeof ui.sha256);
    out += '}';
  }
  out += ",\"ratePolicy\":{\"mode\":\"host-native\"},\"state\":{\"version\":1,\"maxBytes\":65536}";
  out += ",\"ports\":[{\"id\":\"out\",\"kind\":\"audio\",\"direction\":\"output\",\"busRole\":\"main\",\"channels\":2},"
         "{\"id\":\"midi-in\",\"kind\":\"midi\",\"direction\":\"input\",\"busRole\":\"main\"}]}";
}

uint32_t compiledBankCount() { return 0; }

bool describeCompiledBank(uint32_t index, BankFacts& facts) {
  (void)index;
  facts = BankFacts{};
  return false;
}

// The id is written even when empty, which lets the members after it start with a comma
// unconditionally. The present flag is not consulted here; the preset state writer tests it before
// calling.
void writeDiagnosticBankJson(std::string& out, const BankFacts& facts) {
  out += "{\"id\":";
  appendQuotedField(out, facts.id, sizeof facts.id);
  auto text = [&](const char* name, const char* value, size_t capacity) {
    if (value[0] == '\0') return;
    out += ',';
    jsonAppendQuoted(out, name);
    out += ':';
    appendQuotedField(out, value, capacity);
  };
  text("name", facts.name, sizeof facts.name);
  text("kind", facts.kind, sizeof facts.kind);
  text("version", facts.version, sizeof facts.version);
  text("sha256", facts.sha256, sizeof facts.sha256);
  text("source", facts.source, sizeof facts.source);
  text("entryId", facts.entryId, sizeof facts.entryId);
  auto count = [&](const char* name, int32_t value) {
    // Negative means unknown and is left out, while 0 is a real count: id "kit" with padCount 0
    // and the other defaults gives {"id":"kit","padCount":0}.
    if (value < 0) return;
    out += ',';
    jsonAppendQuoted(out, name);
    out += ':';
    jsonAppendNumber(out, value);
  };
  count("index", facts.index);
  count("zoneCount", facts.zoneCount);
  count("roundRobinGroups", facts.roundRobinGroups);
  count("chokeGroups", facts.chokeGroups);
  count("velocityLayers", facts.velocityLayers);
  count("padCount", facts.padCount);
  out += '}';
}

void writeDiagnosticBanksJson(std::string& out) { (void)out; }

void writeDiagnosticPresetStateJson(std::string& out, const PresetStateFacts& facts) {
  out += "{\"factoryCount\":";
  jsonAppendNumber(out, facts.factoryCount);
  if (facts.currentId[0] != '\0') {
    out += ",\"currentId\":";
    appendQuotedField(out, facts.currentId, sizeof facts.currentId);
  }
  if (facts.currentName[0] != '\0') {
    out += ",\"currentName\":";
    appendQuotedField(out, facts.currentName, sizeof facts.currentName);
  }
  out += facts.dirty ? ",\"dirty\":true" : ",\"dirty\":false";
  out += facts.userPresetsSupported ? ",\"userPresetsSupported\":true" : ",\"userPresetsSupported\":false";
  // Zero bytes is a reported size; only the negative "not seen" value is omitted.
  if (facts.lastStateBytes >= 0) {
    out += ",\"lastStateBytes\":";
    jsonAppendNumber(out, static_cast<double>(facts.lastStateBytes));
  }
  if (facts.bank.present && facts.bank.id[0] != '\0') {
    out += ",\"bank\":";
    writeDiagnosticBankJson(out, facts.bank);
  }
  out += '}';
}

void appendDiagnosticHelloBlocks(std::string& out, DiagnosticTarget target, const HostFacts& host,
                                 const PresetStateFacts& presets) {
  out += ",\"identity\":";
  writeDiagnosticIdentityJson(out, target);
  // A rate of 0 or NaN fails this test, so the host block appears only once a positive rate is
  // known.
  if (host.sampleRate > 0.0) {
    out += ",\"host\":";
    writeDiagnosticHostJson(out, host);
  }
  out += ",\"diagnostics\":{\"feeds\":[],\"commands\":[],\"maxFeedHz\":0}";
  out += ",\"presetState\":";
  writeDiagnosticPresetStateJson(out, presets);
}

}  // namespace halvo
