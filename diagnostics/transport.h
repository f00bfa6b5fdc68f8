#pragma once
// TransportFact: one snapshot of the host transport at a host frame, sent raw
// (little-endian, fixed offsets, explicit zero padding), and a single-producer
// single-consumer ring meant to carry such facts off the audio thread.

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace halvo {

static_assert(std::endian::native == std::endian::little, "TransportFact travels as little-endian bytes");

enum : uint8_t { kTransportSourceNone = 0, kTransportSourceHost = 1, kTransportSourceInternal = 2 };

struct TransportFact {
  uint64_t atFrame = 0;
  uint8_t source = kTransportSourceNone;
  uint8_t playing = 0;
  uint8_t recording = 0;
  uint8_t looping = 0;
  uint8_t hasTempo = 0;
  uint8_t hasTimeSignature = 0;
  uint8_t hasPosition = 0;
  uint8_t hasLoop = 0;
  uint8_t canSetTempo = 0;
  uint8_t pad0[7] = {};
  double tempo = 120.0;
  int32_t numerator = 4;
  int32_t denominator = 4;
  double ppqPosition = 0.0;
  double barPositionPpq = 0.0;
  double loopStartPpq = 0.0;
  double loopEndPpq = 0.0;
  double sampleRate = 0.0;
  int64_t projectTimeSamples = 0;

  // True when the facts differ in anything but atFrame, the two musical
  // positions and the project time. Doubles compare as doubles (NaN differs).
  bool differsFrom(const TransportFact& other) const;
};

static_assert(sizeof(TransportFact) == 88);
static_assert(std::is_trivially_copyable_v<TransportFact> && std::is_standard_layout_v<TransportFact>);
static_assert(offsetof(TransportFact, atFrame) == 0);
static_assert(offsetof(TransportFact, source) == 8);
static_assert(offsetof(TransportFact, playing) == 9);
static_assert(offsetof(TransportFact, recording) == 10);
static_assert(offsetof(TransportFact, looping) == 11);
static_assert(offsetof(TransportFact, hasTempo) == 12);
static_assert(offsetof(TransportFact, hasTimeSignature) == 13);
static_assert(offsetof(TransportFact, hasPosition) == 14);
static_assert(offsetof(TransportFact, hasLoop) == 15);
static_assert(offsetof(TransportFact, canSetTempo) == 16);
static_assert(offsetof(TransportFact, tempo) == 24);
static_assert(offsetof(TransportFact, numerator) == 32);
static_assert(offsetof(TransportFact, denominator) == 36);
static_assert(offsetof(TransportFact, ppqPosition) == 40);
static_assert(offsetof(TransportFact, barPositionPpq) == 48);
static_assert(offsetof(TransportFact, loopStartPpq) == 56);
static_assert(offsetof(TransportFact, loopEndPpq) == 64);
static_assert(offsetof(TransportFact, sampleRate) == 72);
static_assert(offsetof(TransportFact, projectTimeSamples) == 80);

// Accepts a received payload only when it is exactly sizeof(TransportFact)
// bytes; copies it into `out` then.
bool transportFactFromBytes(const void* data, size_t size, TransportFact& out);

inline constexpr uint32_t kTransportRingSlots = 32;

// Indices count facts ever written and read; a fact's slot is its index
// modulo 32. When full, the producer drops the oldest fact itself.
struct DiagnosticTransportRing {
  TransportFact slots[kTransportRingSlots] = {};
  std::atomic<uint32_t> writeIndex{0};
  std::atomic<uint32_t> readIndex{0};
  std::atomic<uint32_t> overwritten{0};

  // Producer side (meant for the audio thread): wait-free, no allocation.
  void push(const TransportFact& fact);
  // Consumer side (UI thread): copies the newest unread fact, marks all read.
  // False, leaving `out` alone, when nothing new was pushed.
  bool drainLatest(TransportFact& out);
};

// Appends the "halvo.transport" message.
void writeDiagnosticTransportJson(std::string& out, const TransportFact& fact);

}  // namespace halvo
