#pragma once
// HostFacts: what the plug-in knows of its host and processing configuration.
// The record travels between processor and controller as its raw
// little-endian bytes, so its layout is a wire format: every offset below is
// fixed, padding is explicit (and zero in a default record).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace halvo {

static_assert(std::endian::native == std::endian::little, "HostFacts travels as little-endian bytes");

inline constexpr uint32_t kHostFactsMaxBuses = 8;

enum : uint8_t {
  kValidatorNone = 0,
  kValidatorPluginval = 1,
  kValidatorClapValidator = 2,
  kValidatorAuval = 3,
  kValidatorSteinberg = 4,
  kValidatorHalvoProbe = 5,
};
enum : uint8_t { kHostProcessRealtime = 0, kHostProcessOffline = 1, kHostProcessPrefetch = 2 };
enum : uint8_t { kHostTailUnreported = 0, kHostTailSamples = 1, kHostTailInfinite = 2 };

struct HostBus {
  char id[32] = {};  // at most 31 characters ("in0", "out0", ...)
  uint8_t isInput = 0;
  uint8_t pad0[3] = {};
  int32_t channels = 0;
  uint8_t active = 0;
  char layout[24] = {};  // at most 23 characters: "stereo", "mono" or empty
  uint8_t pad1[3] = {};
};

struct HostFacts {
  char hostName[128] = {};
  char hostVersion[64] = {};
  char hostPath[512] = {};
  uint8_t validatorHost = kValidatorNone;
  uint8_t pad0[7] = {};
  double sampleRate = 0.0;
  int32_t maxBlockFrames = 0;
  int32_t lastBlockFrames = -1;  // -1: unknown
  uint8_t processMode = kHostProcessRealtime;
  uint8_t pad1[3] = {};
  int32_t sampleSize = 32;
  int32_t latencySamples = 0;
  uint8_t tailKind = kHostTailUnreported;
  uint8_t pad2[3] = {};
  int32_t tailSamples = 0;
  uint8_t pad3[4] = {};
  double internalSampleRate = 0.0;  // 0: none
  uint8_t bypassKnown = 0;
  uint8_t bypassed = 0;
  uint8_t pad4[2] = {};
  HostBus buses[kHostFactsMaxBuses] = {};
  uint32_t busCount = 0;

  // Fills the next bus record unless 8 are held. Null texts give empty ones;
  // longer texts are cut to 31 (id) and 23 (layout) characters.
  void addBus(const char* id, bool isInput, int channels, bool active, const char* layout);
};

static_assert(sizeof(HostBus) == 68);
static_assert(offsetof(HostBus, id) == 0);
static_assert(offsetof(HostBus, isInput) == 32);
static_assert(offsetof(HostBus, channels) == 36);
static_assert(offsetof(HostBus, active) == 40);
static_assert(offsetof(HostBus, layout) == 41);

static_assert(sizeof(HostFacts) == 1312);
static_assert(std::is_trivially_copyable_v<HostFacts> && std::is_standard_layout_v<HostFacts>);
static_assert(offsetof(HostFacts, hostName) == 0);
static_assert(offsetof(HostFacts, hostVersion) == 128);
static_assert(offsetof(HostFacts, hostPath) == 192);
static_assert(offsetof(HostFacts, validatorHost) == 704);
static_assert(offsetof(HostFacts, sampleRate) == 712);
static_assert(offsetof(HostFacts, maxBlockFrames) == 720);
static_assert(offsetof(HostFacts, lastBlockFrames) == 724);
static_assert(offsetof(HostFacts, processMode) == 728);
static_assert(offsetof(HostFacts, sampleSize) == 732);
static_assert(offsetof(HostFacts, latencySamples) == 736);
static_assert(offsetof(HostFacts, tailKind) == 740);
static_assert(offsetof(HostFacts, tailSamples) == 744);
static_assert(offsetof(HostFacts, internalSampleRate) == 752);
static_assert(offsetof(HostFacts, bypassKnown) == 760);
static_assert(offsetof(HostFacts, bypassed) == 761);
static_assert(offsetof(HostFacts, buses) == 764);
static_assert(offsetof(HostFacts, busCount) == 1308);

// The default record: texts empty, numbers and flags 0, lastBlockFrames -1,
// sampleSize 32.
inline HostFacts defaultHostFacts() { return HostFacts{}; }

// Accepts a received payload only when it is exactly sizeof(HostFacts) bytes;
// copies it into `out` then. Texts may lack a NUL: writers read them only
// within their fields.
bool hostFactsFromBytes(const void* data, size_t size, HostFacts& out);

// Name of a validator class 1..5, null for any other value.
const char* validatorHostName(uint8_t validator);

// Appends the "host" object of the hello document.
void writeDiagnosticHostJson(std::string& out, const HostFacts& facts);
// Appends the buses array.
void appendBusesJson(std::string& out, const HostFacts& facts);
// Appends an object of the members that changed from `before` to `after` and
// returns true; appends nothing and returns false when nothing changed.
bool writeDiagnosticHostDeltaJson(std::string& out, const HostFacts& before, const HostFacts& after);
// Lifecycle kind name of the first change found, or null.
const char* diagnosticHostChangeKind(const HostFacts& before, const HostFacts& after);
// Appends {"type":"halvo.hostChanged","host":<delta>[,"event":{...}]} and
// returns true; appends nothing and returns false when the delta is empty.
bool writeDiagnosticHostChangedJson(std::string& out, const HostFacts& before, const HostFacts& after,
                                    uint32_t seq, double timeMs);
// Appends {"feeds":[],"commands":[],"maxFeedHz":0}.
void writeDiagnosticCapabilitiesJson(std::string& out);

}  // namespace halvo
