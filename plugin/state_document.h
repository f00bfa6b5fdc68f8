#pragma once
// The persisted processor state: one JSON document holding the parameter
// values, variation, CC map, sampler fields, pad overrides, authored state and
// the bank reference. The controller and the editor read the same document.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/cc_map.h"
#include "plugin/json.h"
#include "plugin/pad_overrides.h"

namespace halvo {

inline constexpr size_t kStateParamCount = 25;
inline constexpr size_t kAuthoredStateMaxBytes = 1048576;

// In-memory sampler asset fault; 0 is no fault.
using SamplerAssetDiagnostic = uint32_t;
inline constexpr SamplerAssetDiagnostic kSamplerAssetMissing = 0x53410001u;
inline constexpr SamplerAssetDiagnostic kSamplerAssetCorrupt = 0x53410002u;
inline constexpr SamplerAssetDiagnostic kSamplerAssetMoved = 0x53410003u;
inline constexpr SamplerAssetDiagnostic kSamplerAssetChanged = 0x53410004u;
inline constexpr SamplerAssetDiagnostic kSamplerAssetStereoSource = 0x53410005u;

// Sampler zone program number, 0..7 named.
using SamplerZoneProgram = uint32_t;
inline constexpr size_t kSamplerZoneProgramCount = 8;
extern const char* const kSamplerZoneProgramNames[kSamplerZoneProgramCount];

inline constexpr size_t kBankSourceCount = 4;
extern const char* const kBankSourceNames[kBankSourceCount];  // "embedded", "module-relative", "user-folder", "hosted"

// What a writer hands to writeStateJson; texts NUL-terminated or null.
struct BankStateRefOut {
  const char* id = nullptr;
  const char* bankVersion = nullptr;
  const char* sha256 = nullptr;
  const char* source = nullptr;
  const char* presetId = nullptr;
  const char* instrument = nullptr;
  const char* locator = nullptr;
};

struct AuthoredStateOut {
  const uint8_t* bytes = nullptr;
  size_t length = 0;
  int32_t version = 0;
};

// The bank reference as decoded: fixed-size NUL-terminated texts.
struct BankStateRef {
  char id[128] = {};
  char bankVersion[32] = {};
  char sha256[65] = {};
  char source[24] = {};
  char presetId[64] = {};
  char instrument[64] = {};
  char locator[1024] = {};
  bool hasLocator = false;
  bool present = false;
  bool hasPresetId = false;
};

struct StateChunk {
  double params[kStateParamCount] = {};  // plain values, HALVO_PARAMS order
  bool present[kStateParamCount] = {};
  int32_t variation = -1;  // -1: absent
  CcMap ccMap{};
  bool hasCcMap = false;
  SamplerAssetDiagnostic samplerAssetFault = 0;
  bool hasAssetFault = false;
  SamplerZoneProgram zoneProgram = 0;
  bool hasZoneProgram = false;
  SamplerPadOverrides pads;
  bool hasPads = false;
  std::vector<uint8_t> authoredBytes;
  uint32_t authoredVersion = 0;
  bool hasAuthoredState = false;
  BankStateRef bank{};
};

// Builds the document. `params` points to 25 plain values. A negative
// variation, a null pointer, fault 0 and program 0 leave their member out.
std::string writeStateJson(const double* params, int variation, const CcMap* ccMap,
                           SamplerAssetDiagnostic fault, SamplerZoneProgram program,
                           const BankStateRefOut* bank, const SamplerPadOverrides* pads,
                           const AuthoredStateOut* authored);

// Reads a whole document into a default-constructed chunk. After false the
// chunk's contents are unspecified.
bool parseStateJson(const char* text, size_t length, StateChunk& chunk);

// The object reader of the document. Without a chunk every member is skipped
// (depth + 1); with a chunk at depth 0 the state's top-level members apply;
// with `params` the members are parameter key -> value; a chunk at a depth
// above 0 without `params` skips every member.
bool parseObject(Reader& r, StateChunk* chunk, int depth, bool params);

bool parseSamplerExtension(Reader& r, StateChunk& chunk);
bool parseAuthoredState(Reader& r, StateChunk& chunk, size_t maxBytes);
bool parseBankStateRef(Reader& r, StateChunk& chunk);

bool samplerZoneProgramNameKnown(const char* name);
SamplerZoneProgram samplerZoneProgramFromName(const char* name);
bool bankSourceNameKnown(const char* name);
// Name of a sampler asset fault; "none" for 0 and unknown codes.
const char* samplerAssetDiagnosticName(SamplerAssetDiagnostic fault);

// 2 when the chunk names a bank (present with a non-empty id), else 0; never
// writes `index`.
int resolveBankStateRef(const StateChunk& chunk, unsigned& index);

// The value a restore may apply for parameter `index`: true only when the
// document gave it and it is finite; `*out` is then clamped to the
// parameter's [min, max].
bool stateParamToApply(const StateChunk& chunk, size_t index, double* out);

// True for exactly 64 hexadecimal digits (either case). A hosted bank is
// looked up in the per-user cache only under such a digest: anything else
// must never be joined to the cache root as a path.
bool isSha256Hex(const char* text);

}  // namespace halvo
