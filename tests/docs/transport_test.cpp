/*
 * Checks the transport record in three roles: as raw bytes, as the item a ring holds, and as the
 * source of a JSON document. A small helper turns a fact into text, which serves both to pin the
 * document's wording and to compare two facts after a byte copy. The ring tests push facts
 * numbered through atFrame, so the number that comes out tells which fact survived.
 */
#include "diagnostics/transport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <limits>
#include <string>
#include <vector>

namespace halvo {
namespace {

std::string json(const TransportFact& fact) {
  std::string out;
  writeDiagnosticTransportJson(out, fact);
  return out;
}

TEST(TransportFact, WireRecordAcceptedOnlyAtItsExactSize) {
  TransportFact sent;
  sent.atFrame = 0x0102030405060708ull;
  sent.tempo = 98.5;
  sent.projectTimeSamples = -5;
  // One byte longer than the record, so the oversize case below still points at memory the test
  // owns.
  std::vector<unsigned char> bytes(sizeof(TransportFact) + 1);
  std::memcpy(bytes.data(), &sent, sizeof sent);
  EXPECT_EQ(bytes[0], 0x08);  // little-endian
  double tempo;
  // Pins tempo at byte offset 24. Adding, removing or resizing a field ahead of it changes the
  // wire layout and fails here.
  std::memcpy(&tempo, bytes.data() + 24, sizeof tempo);
  EXPECT_EQ(tempo, 98.5);

  for (size_t size : {size_t(0), sizeof(TransportFact) - 1, sizeof(TransportFact) + 1}) {
    // A fresh fact has tempo 120, while the bytes carry 98.5, so a refused size that still wrote
    // its output would show.
    TransportFact out;
    EXPECT_FALSE(transportFactFromBytes(bytes.data(), size, out)) << size;
    EXPECT_EQ(out.tempo, 120.0);
  }
  TransportFact out;
  ASSERT_TRUE(transportFactFromBytes(bytes.data(), sizeof(TransportFact), out));
  EXPECT_EQ(json(out), json(sent));
}

TEST(TransportFact, DiffersFromIgnoresPositions) {
  const TransportFact base;
  TransportFact moved = base;
  moved.atFrame = 99;
  moved.ppqPosition = 3;
  moved.barPositionPpq = 2;
  moved.projectTimeSamples = 1000;
  EXPECT_FALSE(base.differsFrom(moved));

  // Lambdas without captures convert to plain function pointers. Each row moves one field off its
  // default, such as tempo from 120 to 121; a row that set the default value would fail.
  void (*changes[])(TransportFact&) = {
      [](TransportFact& f) { f.source = 1; },        [](TransportFact& f) { f.playing = 1; },
      [](TransportFact& f) { f.recording = 1; },     [](TransportFact& f) { f.looping = 1; },
      [](TransportFact& f) { f.hasTempo = 1; },      [](TransportFact& f) { f.hasTimeSignature = 1; },
      [](TransportFact& f) { f.hasPosition = 1; },   [](TransportFact& f) { f.hasLoop = 1; },
      [](TransportFact& f) { f.canSetTempo = 1; },   [](TransportFact& f) { f.tempo = 121; },
      [](TransportFact& f) { f.numerator = 3; },     [](TransportFact& f) { f.denominator = 8; },
      [](TransportFact& f) { f.loopStartPpq = 1; },  [](TransportFact& f) { f.loopEndPpq = 1; },
      [](TransportFact& f) { f.sampleRate = 1; },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    TransportFact changed = base;
    changes[i](changed);
    EXPECT_TRUE(base.differsFrom(changed)) << "change " << i;
  }
  TransportFact a, b;
  // NaN compares unequal even to itself, so two facts with the same NaN tempo count as different.
  a.tempo = b.tempo = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(a.differsFrom(b));
}

TEST(TransportRing, DropsTheOldestAndDrainsTheNewest) {
  auto ring = std::make_unique<DiagnosticTransportRing>();
  TransportFact out;
  EXPECT_FALSE(ring->drainLatest(out));
  // 40 pushes with 8 overwritten leave room for 32: facts 1 to 8 are lost, and one drain takes the
  // newest, 40, and empties the ring.
  for (uint64_t i = 1; i <= 40; ++i) {
    TransportFact f;
    f.atFrame = i;
    ring->push(f);
  }
  EXPECT_EQ(ring->overwritten.load(), 8u);
  ASSERT_TRUE(ring->drainLatest(out));
  EXPECT_EQ(out.atFrame, 40u);
  // Cleared so that a failed drain that wrote to its output would be noticed.
  out.atFrame = 0;
  EXPECT_FALSE(ring->drainLatest(out));
  EXPECT_EQ(out.atFrame, 0u);
  TransportFact next;
  next.atFrame = 41;
  ring->push(next);
  ASSERT_TRUE(ring->drainLatest(out));
  EXPECT_EQ(out.atFrame, 41u);
}

TEST(TransportRing, IndicesWrapAround) {
  auto ring = std::make_unique<DiagnosticTransportRing>();
  // Equal indices mean an empty ring. This start is 16 below 2^32, so a 32-bit write index passes
  // zero after 16 of the 40 pushes, and the count of lost facts must stay 8.
  ring->writeIndex = ring->readIndex = 0xFFFFFFF0u;
  for (uint64_t i = 1; i <= 40; ++i) {
    TransportFact f;
    f.atFrame = i;
    ring->push(f);
  }
  EXPECT_EQ(ring->overwritten.load(), 8u);
  TransportFact out;
  ASSERT_TRUE(ring->drainLatest(out));
  EXPECT_EQ(out.atFrame, 40u);
}

TEST(TransportDocument, DefaultFact) {
  // Without hasLoop the loop points are null, yet ppqPosition is written as 0 although the
  // position capability is false.
  EXPECT_EQ(json(TransportFact{}),
            "{\"type\":\"halvo.transport\",\"frame\":{\"atFrame\":0,\"source\":\"none\",\"state\":{"
            "\"playing\":false,\"recording\":false,\"looping\":false,\"tempo\":120,"
            "\"timeSignature\":{\"numerator\":4,\"denominator\":4},\"ppqPosition\":0,\"barPositionPpq\":0,"
            "\"loopStartPpq\":null,\"loopEndPpq\":null,\"sampleRate\":null,\"projectTimeSamples\":0},"
            "\"capabilities\":{\"tempo\":false,\"timeSignature\":false,\"position\":false,\"loop\":false,"
            "\"canSetTempo\":false}}}");
}

TEST(TransportDocument, FullFact) {
  TransportFact f;
  f.atFrame = 100000;
  f.source = kTransportSourceHost;
  f.playing = f.recording = f.looping = 1;
  f.hasTempo = f.hasTimeSignature = f.hasPosition = f.hasLoop = f.canSetTempo = 1;
  // JSON has no infinity or NaN, so such values must come out as null.
  f.tempo = std::numeric_limits<double>::infinity();
  f.numerator = 7;
  f.denominator = 8;
  f.ppqPosition = 12.5;
  f.barPositionPpq = std::numeric_limits<double>::quiet_NaN();
  f.loopStartPpq = 4;
  f.loopEndPpq = std::numeric_limits<double>::infinity();
  f.sampleRate = 44100;
  f.projectTimeSamples = -64;
  EXPECT_EQ(json(f),
            "{\"type\":\"halvo.transport\",\"frame\":{\"atFrame\":1e+05,\"source\":\"host\",\"state\":{"
            "\"playing\":true,\"recording\":true,\"looping\":true,\"tempo\":null,"
            "\"timeSignature\":{\"numerator\":7,\"denominator\":8},\"ppqPosition\":12.5,\"barPositionPpq\":null,"
            "\"loopStartPpq\":4,\"loopEndPpq\":null,\"sampleRate\":44100,\"projectTimeSamples\":-64},"
            "\"capabilities\":{\"tempo\":true,\"timeSignature\":true,\"position\":true,\"loop\":true,"
            "\"canSetTempo\":true}}}");

  // Loop points are written only when known; an unknown source is "none";
  // a non-positive or infinite rate is null.
  TransportFact g;
  g.source = 7;
  g.loopStartPpq = 1;
  g.loopEndPpq = 2;
  g.sampleRate = std::numeric_limits<double>::infinity();
  std::string text = json(g);
  EXPECT_NE(text.find("\"source\":\"none\""), std::string::npos);
  EXPECT_NE(text.find("\"loopStartPpq\":null,\"loopEndPpq\":null,\"sampleRate\":null"), std::string::npos);
  g.sampleRate = -48000;
  EXPECT_NE(json(g).find("\"sampleRate\":null"), std::string::npos);
}

}  // namespace
}  // namespace halvo
