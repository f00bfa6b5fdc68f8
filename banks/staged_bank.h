#pragma once
// A sound bank staged for the kernel host, and the outcome of a bank load.
// Once staged a bank is shared as std::shared_ptr<const StagedBank>.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace halvo {

enum class RuntimeBankOutcome : uint8_t {
  Ok = 0,
  BankMissing = 1,
  BankHashMismatch = 2,
  BankMalformed = 3,
  BankUnsupportedCodec = 4,
  BankTooLarge = 5,
  BankInstrumentUnknown = 6,
};

// "ok", "bank-missing", ... "bank-instrument-unknown"; any value above 6 is
// named "bank-missing".
const char* runtimeBankOutcomeName(RuntimeBankOutcome outcome);

// One entry of the manifest's instrument and kit lists.
struct StagedPositioning {
  std::string id;
  std::string name;
  std::string list;  // "instruments" or "kits"
};

struct StagedPreset {
  std::string id;
  std::string name;
  std::string instrument;
  // Parameter key -> value, keys in byte-wise ascending order.
  std::vector<std::pair<std::string, double>> params;
};

inline constexpr uint32_t kStagedZoneNotTaken = 0xFFFFFFFFu;

struct StagedZone {
  std::string id;
  uint32_t assetOffset = 0;  // arena frame where the asset begins
  uint32_t assetFrames = 0;
  uint32_t loopStartRaw = kStagedZoneNotTaken;
  uint32_t loopEndRaw = kStagedZoneNotTaken;
  uint32_t loopCrossfadeRaw = kStagedZoneNotTaken;
  uint32_t start = 0;   // arena frame where playback starts
  uint32_t frames = 0;  // playable length
  double sampleRate = 0.0;
  uint32_t lowKey = 0;
  uint32_t highKey = 127;
  uint32_t rootKey = 60;
  uint32_t keyTracking = 1;
  uint32_t lowVelocity = 0;
  uint32_t highVelocity = 127;
  double gain = 1.0;
  double pan = 0.0;
  double fineTuneCents = 0.0;
  uint32_t roundRobinGroup = 0;
  uint32_t chokeGroup = 0;
  uint32_t trigger = 0;   // 0 attack, 1 release, 2 legato
  uint32_t loopMode = 0;  // 0 none, 1 forward
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;
  uint32_t loopCrossfade = 0;
  double attackSeconds = 0.0;
  double releaseSeconds = 0.0;
  uint32_t reverse = 0;
  double filterCutoffHz = 0.0;
  double filterResonance = 0.0;
};

struct StagedBank {
  std::string id;
  std::string version;
  std::string instrumentId;
  std::string instrumentName;
  std::string instrumentList;  // "instruments" or "kits"
  std::vector<StagedPositioning> positionings;
  std::vector<StagedPreset> presets;
  std::string sha256;  // manifest digest, 64 lower-case hex digits
  std::string name;
  std::vector<float> samples;  // mono arena
  std::vector<StagedZone> zones;
  double sampleRate = 48000.0;
};

struct RuntimeBankLoad {
  RuntimeBankOutcome outcome = RuntimeBankOutcome::BankMissing;
  StagedBank bank;
  std::string detail;
};

}  // namespace halvo
