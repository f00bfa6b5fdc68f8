/*
 * Compares transport snapshots, accepts them as raw bytes, passes them through a ring and writes
 * them as JSON. The producer advances writeIndex after filling a slot, and the consumer jumps
 * straight to the newest fact, so intermediate facts may never be seen. The JSON writer works on a
 * single fact and does not touch the ring.
 */
#include "diagnostics/transport.h"

#include <cmath>
#include <cstring>

#include "plugin/json.h"

namespace halvo {

// The fields left out move on by themselves during playback; comparing them would report a change
// at almost every snapshot.
bool TransportFact::differsFrom(const TransportFact& other) const {
  return source != other.source || playing != other.playing || recording != other.recording ||
         looping != other.looping || hasTempo != other.hasTempo || hasTimeSignature != other.hasTimeSignature ||
         hasPosition != other.hasPosition || hasLoop != other.hasLoop || canSetTempo != other.canSetTempo ||
         tempo != other.tempo || numerator != other.numerator || denominator != other.denominator ||
         loopStartPpq != other.loopStartPpq || loopEndPpq != other.loopEndPpq || sampleRate != other.sampleRate;
}

bool transportFactFromBytes(const void* data, size_t size, TransportFact& out) {
  if (!data || size != sizeof(TransportFact)) return false;
  // Copying bytes puts no alignment demand on the payload, and is allowed because the type is
  // trivially copyable.
  std::memcpy(&out, data, sizeof(TransportFact));
  return true;
}

void DiagnosticTransportRing::push(const TransportFact& fact) {
  uint32_t w = writeIndex.load(std::memory_order_relaxed);
  uint32_t r = readIndex.load(std::memory_order_acquire);
  // Unsigned subtraction stays right when the indices wrap: w = 5 and r = 4294967290 give 11. With
  // w = 40 and r = 8 the ring is full, r becomes 9 and the new fact takes slot 8, where fact 8
  // was.
  if (w - r >= kTransportRingSlots) {
    // Full: the producer drops the oldest fact itself. The consumer only ever
    // takes the newest fact, so racing it on readIndex costs at most one
    // extra or one missed drain.
    readIndex.store(r + 1, std::memory_order_release);
    overwritten.fetch_add(1, std::memory_order_relaxed);
  }
  slots[w % kTransportRingSlots] = fact;
  // Stored after the slot is filled, with release order, so a consumer that acquires this index
  // also sees the fact's bytes.
  writeIndex.store(w + 1, std::memory_order_release);
}

bool DiagnosticTransportRing::drainLatest(TransportFact& out) {
  uint32_t w = writeIndex.load(std::memory_order_acquire);
  uint32_t r = readIndex.load(std::memory_order_relaxed);
  if (w == r) return false;
  // With w = 7 and r = 3 this copies fact 6 and skips 3 to 5. Facts skipped this way are not added
  // to overwritten.
  out = slots[(w - 1) % kTransportRingSlots];
  readIndex.store(w, std::memory_order_release);
  return true;
}

static const char* transportSourceName(uint8_t source) {
  switch (source) {
    case kTransportSourceHost: return "host";
    case kTransportSourceInternal: return "internal";
    default: return "none";
  }
}

static void appendBool(std::string& out, bool value) { out += value ? "true" : "false"; }

void writeDiagnosticTransportJson(std::string& out, const TransportFact& fact) {
  const bool loopKnown = fact.hasLoop == 1;
  out += "{\"type\":\"halvo.transport\",\"frame\":{\"atFrame\":";
  jsonAppendNumber(out, static_cast<double>(fact.atFrame));
  out += ",\"source\":";
  jsonAppendQuoted(out, transportSourceName(fact.source));
  out += ",\"state\":{\"playing\":";
  appendBool(out, fact.playing);
  out += ",\"recording\":";
  appendBool(out, fact.recording);
  out += ",\"looping\":";
  appendBool(out, fact.looping);
  out += ",\"tempo\":";
  // Written even when hasTempo is 0, in which case it may be just the default 120; a reader must
  // check the capabilities block.
  jsonAppendNumber(out, fact.tempo);
  out += ",\"timeSignature\":{\"numerator\":";
  jsonAppendNumber(out, fact.numerator);
  out += ",\"denominator\":";
  jsonAppendNumber(out, fact.denominator);
  out += "},\"ppqPosition\":";
  jsonAppendNumber(out, fact.ppqPosition);
  out += ",\"barPositionPpq\":";
  jsonAppendNumber(out, fact.barPositionPpq);
  out += ",\"loopStartPpq\":";
  // NaN is passed for loop points that are not known, so a default 0.0 is not presented as a real
  // position.
  jsonAppendNumber(out, loopKnown ? fact.loopStartPpq : NAN);
  out += ",\"loopEndPpq\":";
  jsonAppendNumber(out, loopKnown ? fact.loopEndPpq : NAN);
  out += ",\"sampleRate\":";
  jsonAppendNumber(out, fact.sampleRate > 0 ? fact.sampleRate : NAN);
  out += ",\"projectTimeSamples\":";
  // A double holds whole numbers exactly up to 2^53, so larger sample positions would be rounded.
  jsonAppendNumber(out, static_cast<double>(fact.projectTimeSamples));
  out += "},\"capabilities\":{\"tempo\":";
  appendBool(out, fact.hasTempo);
  out += ",\"timeSignature\":";
  appendBool(out, fact.hasTimeSignature);
  out += ",\"position\":";
  appendBool(out, fact.hasPosition);
  out += ",\"loop\":";
  appendBool(out, fact.hasLoop);
  out += ",\"canSetTempo\":";
  appendBool(out, fact.canSetTempo);
  out += "}}}";
}

}  // namespace halvo
