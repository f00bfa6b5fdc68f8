#pragma once
// Who the plug-in is and how it was built, which preset is loaded, and the
// diagnostic blocks that close the hello document.

#include <cstddef>
#include <cstdint>
#include <string>

#include "diagnostics/host_facts.h"

namespace halvo {

// The plug-in's bundle identifier, written into the hello document, the
// diagnostics identity block and the runtime-health report.
inline constexpr const char* kHalvoBundleIdentifier = "com.halvomusic.orvane";

enum class DiagnosticTarget : uint8_t { vst3 = 0, clap = 1, au = 2, standalone = 3, offline = 4 };

// Facts read from the editor files' manifest.json; all empty when nothing was
// read.
struct UiBundleFacts {
  char buildTime[64] = {};
  char sourceRevision[64] = {};
  char sha256[80] = {};
};

// One sound bank compiled into the plug-in (this build has none).
struct BankFacts {
  bool present = false;
  int32_t index = -1;
  char id[128] = {};
  char name[128] = {};
  char kind[16] = {};
  char version[32] = {};
  char sha256[65] = {};
  char source[24] = {};
  char entryId[96] = {};
  int32_t zoneCount = -1;
  int32_t roundRobinGroups = -1;
  int32_t chokeGroups = -1;
  int32_t velocityLayers = -1;
  int32_t padCount = -1;
};

struct PresetStateFacts {
  uint32_t factoryCount = 0;
  char currentId[96] = {};
  char currentName[96] = {};
  bool dirty = false;
  bool userPresetsSupported = false;
  int64_t lastStateBytes = -1;  // -1: no state seen yet
  BankFacts bank;
};

// Appends the identity object. The manifest is read once per process.
void writeDiagnosticIdentityJson(std::string& out, DiagnosticTarget target);

// Reads the manifest of the bundle that holds this code.
UiBundleFacts readUiBundleFacts();
// The same for the code file at `imagePath` (.../Contents/<arch>/X.so gives
// .../Contents/Resources/ui/manifest.json).
UiBundleFacts readUiBundleFactsForImage(const char* imagePath);
// The manifest path for a code file, or empty when the path has fewer than
// two "/".
std::string uiManifestPathForImage(const char* imagePath);
// Facts from a manifest text already read.
UiBundleFacts uiBundleFactsFromManifest(const std::string& manifest);

// Manifests larger than this are ignored.
inline constexpr size_t kUiManifestMaxBytes = 1048576;

// Copies one top-level string member of the manifest into `buffer` (empty
// when absent, not a string, escaped, or too long for the buffer).
void uiManifestString(const std::string& manifest, const char* member, char* buffer, size_t bufferSize);

uint32_t compiledBankCount();
// Resets `facts` to describe nothing and returns false: no bank is compiled in.
bool describeCompiledBank(uint32_t index, BankFacts& facts);
void writeDiagnosticBankJson(std::string& out, const BankFacts& facts);
// Appends nothing: no bank is compiled in.
void writeDiagnosticBanksJson(std::string& out);
void writeDiagnosticPresetStateJson(std::string& out, const PresetStateFacts& facts);

// Appends ,"identity":...[,"host":...],"diagnostics":...,"presetState":...
// to an object the caller opened and already gave a member.
void appendDiagnosticHelloBlocks(std::string& out, DiagnosticTarget target, const HostFacts& host,
                                 const PresetStateFacts& presets);

}  // namespace halvo
