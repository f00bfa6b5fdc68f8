/*
 * Checks HostFacts, a fixed-size record that travels as raw bytes and is printed as JSON. The
 * tests cover its byte layout, its full text, the delta between two records, the name given to a
 * change, and the message that joins delta and name. Comparing exact texts also pins member order
 * and number format. Text fields may lack a NUL and counts or codes may be out of range, so the
 * writers are given such values too.
 */
#include "diagnostics/host_facts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace halvo {
namespace {

std::string hostJson(const HostFacts& facts) {
  std::string out;
  writeDiagnosticHostJson(out, facts);
  return out;
}

TEST(HostFacts, WireRecordAcceptedOnlyAtItsExactSize) {
  HostFacts sent;
  std::strcpy(sent.hostName, "Probe");
  sent.sampleRate = 44100;
  sent.addBus("out0", false, 2, true, "stereo");
  // The extra byte gives the oversized case below real memory to point at.
  std::vector<unsigned char> bytes(sizeof(HostFacts) + 1);
  std::memcpy(bytes.data(), &sent, sizeof sent);
  // Offsets as the receiver sees them in the raw bytes.
  double rate;
  // Sender and receiver must agree on these offsets, so moving a field breaks the exchange even if
  // the record's size stays the same. The buses start at 764, and isInput follows the 32-byte id
  // of its entry.
  std::memcpy(&rate, bytes.data() + 712, sizeof rate);
  EXPECT_EQ(rate, 44100.0);
  EXPECT_EQ(bytes[764 + 32], 0);  // bus 0 isInput
  EXPECT_EQ(bytes[1308], 1);      // busCount, little-endian

  for (size_t size : {size_t(0), sizeof(HostFacts) - 1, sizeof(HostFacts) + 1}) {
    HostFacts out;
    // A marker value: a refused size must leave the output record as it was.
    out.sampleRate = 7;
    EXPECT_FALSE(hostFactsFromBytes(bytes.data(), size, out)) << size;
    EXPECT_EQ(out.sampleRate, 7.0);
  }
  HostFacts out;
  ASSERT_TRUE(hostFactsFromBytes(bytes.data(), sizeof(HostFacts), out));
  EXPECT_EQ(hostJson(out), hostJson(sent));
  // A null pointer is refused even when the size is right.
  EXPECT_FALSE(hostFactsFromBytes(nullptr, sizeof(HostFacts), out));
}

TEST(HostFacts, DefaultRecord) {
  HostFacts facts = defaultHostFacts();
  // -1 stands for a block size not yet known, and the text below leaves the member out. Empty host
  // texts, an internal rate of 0 and an unknown bypass state are left out in the same way.
  EXPECT_EQ(facts.lastBlockFrames, -1);
  EXPECT_EQ(facts.sampleSize, 32);
  EXPECT_EQ(hostJson(facts),
            "{\"sampleRate\":0,\"maxBlockFrames\":0,\"processMode\":\"realtime\",\"sampleSize\":32,"
            "\"latencySamples\":0,\"tailSamples\":\"unreported\",\"buses\":[]}");
  // Every padding byte of a default record is zero, so a sent record leaks nothing.
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(&facts);
  // These offsets fall in alignment gaps, such as the one before the double at 712. Adding or
  // moving a field shifts the gaps, and this list has to follow.
  for (size_t offset : {705u, 729u, 741u, 748u, 762u, 764u + 33u, 764u + 65u}) EXPECT_EQ(raw[offset], 0) << offset;
}

// Fills the optional fields so that their members all appear and their order is pinned; bypassed
// comes last, after the buses.
TEST(HostFacts, FullRecordInMemberOrder) {
  HostFacts facts;
  std::strcpy(facts.hostName, "Host \"X\"");
  std::strcpy(facts.hostVersion, "2.1");
  std::strcpy(facts.hostPath, "/usr/bin/host");
  facts.validatorHost = kValidatorHalvoProbe;
  facts.sampleRate = 48000;
  facts.maxBlockFrames = 512;
  // 0 is a real value and is written, unlike the default of -1.
  facts.lastBlockFrames = 0;
  facts.processMode = kHostProcessPrefetch;
  facts.sampleSize = 64;
  facts.latencySamples = 57;
  facts.tailKind = kHostTailSamples;
  // Printed as 1e+05, which is one character shorter than 100000 and still a valid JSON number.
  facts.tailSamples = 100000;
  facts.internalSampleRate = 96000;
  facts.bypassKnown = 1;
  facts.bypassed = 1;
  facts.addBus("in0", true, 1, false, "mono");
  // A null layout leaves the layout member out of this bus.
  facts.addBus("out0", false, 2, true, nullptr);
  EXPECT_EQ(hostJson(facts),
            "{\"hostName\":\"Host \\\"X\\\"\",\"hostVersion\":\"2.1\",\"hostPath\":\"/usr/bin/host\","
            "\"validatorHost\":\"halvo-probe\",\"sampleRate\":48000,\"maxBlockFrames\":512,\"lastBlockFrames\":0,"
            "\"processMode\":\"prefetch\",\"sampleSize\":64,\"latencySamples\":57,\"tailSamples\":1e+05,"
            "\"internalSampleRate\":96000,\"buses\":[{\"id\":\"in0\",\"direction\":\"input\",\"channels\":1,"
            "\"active\":false,\"layout\":\"mono\"},{\"id\":\"out0\",\"direction\":\"output\",\"channels\":2,"
            "\"active\":true}],\"bypassed\":true}");
}

TEST(HostFacts, OutOfRangeFieldsFallBack) {
  HostFacts facts;
  // An unknown validator code drops its member, while an unknown process mode is written as
  // realtime.
  facts.validatorHost = 6;
  facts.processMode = 9;
  facts.tailKind = 2;
  // A non-finite rate is written as null, not left out as a rate of 0 would be.
  facts.internalSampleRate = std::numeric_limits<double>::infinity();
  facts.sampleRate = std::numeric_limits<double>::quiet_NaN();
  facts.bypassKnown = 2;  // only 1 means known
  EXPECT_EQ(hostJson(facts),
            "{\"sampleRate\":null,\"maxBlockFrames\":0,\"processMode\":\"realtime\",\"sampleSize\":32,"
            "\"latencySamples\":0,\"tailSamples\":\"infinite\",\"internalSampleRate\":null,\"buses\":[]}");
}

TEST(HostFacts, TextsAreReadOnlyWithinTheirFields) {
  HostFacts facts;
  // Each field is filled to its last byte with its own letter, so a read that ran on into a
  // neighbour would show up in the text. The expected lengths are the field sizes: 128, 64, 32 and
  // 24.
  std::memset(facts.hostName, 'n', sizeof facts.hostName);  // no NUL
  std::memset(facts.hostVersion, 'v', sizeof facts.hostVersion);
  std::memset(facts.buses[0].id, 'i', sizeof facts.buses[0].id);
  std::memset(facts.buses[0].layout, 'l', sizeof facts.buses[0].layout);
  facts.busCount = 200;  // taken as 8
  std::string json = hostJson(facts);
  EXPECT_NE(json.find("\"hostName\":\"" + std::string(128, 'n') + "\",\"hostVersion\":\"" + std::string(64, 'v') +
                      "\",\"sampleRate\""),
            std::string::npos);
  EXPECT_NE(json.find("{\"id\":\"" + std::string(32, 'i') + "\""), std::string::npos);
  EXPECT_NE(json.find("\"layout\":\"" + std::string(24, 'l') + "\"}"), std::string::npos);
  std::string buses;
  appendBusesJson(buses, facts);
  size_t count = 0;
  // Each bus writes one direction member, so counting them counts the buses. Slots 1 to 7 still
  // hold default entries and are written as well.
  for (size_t at = buses.find("\"direction\""); at != std::string::npos; at = buses.find("\"direction\"", at + 1))
    ++count;
  EXPECT_EQ(count, 8u);
}

TEST(HostFacts, AddBusCutsTextsAndStopsAtEight) {
  HostFacts facts;
  // Room is kept for the terminating NUL: 40 letters are cut to 31 in the 32-byte id, and 30
  // letters to 23 in the 24-byte layout.
  facts.addBus(std::string(40, 'x').c_str(), true, 2, true, std::string(30, 'y').c_str());
  EXPECT_EQ(std::strlen(facts.buses[0].id), 31u);
  EXPECT_EQ(std::strlen(facts.buses[0].layout), 23u);
  facts.addBus(nullptr, false, 0, false, nullptr);
  EXPECT_STREQ(facts.buses[1].id, "");
  for (int i = 2; i < 8; ++i) facts.addBus("b", false, 1, true, "mono");
  ASSERT_EQ(facts.busCount, 8u);
  // With all eight slots taken, another call must change nothing, neither the count nor any stored
  // bus.
  HostFacts before = facts;
  facts.addBus("ninth", false, 2, true, "stereo");
  EXPECT_EQ(std::memcmp(&before, &facts, sizeof facts), 0);
}

// One edit applied to a copy of the base record. delta and kind are separate because a change can
// have a kind and no text: a last block size that goes back to unknown has no value to write.
struct DeltaCase {
  const char* name;
  void (*change)(HostFacts&);
  const char* delta;  // null: no delta
  const char* kind;   // null: no change kind
};

TEST(HostFacts, DeltaAndChangeKindTable) {
  // A delta carries the new values only, and a change to one bus writes the bus array. When
  // several fields change, a single kind is reported, and the sample rate wins over latency. The
  // tail case alters tailSamples while its kind stays unreported, which still counts as a change
  // although the number isn't printed.
  const DeltaCase cases[] = {
      {"equal", [](HostFacts&) {}, nullptr, nullptr},
      {"host texts are not compared", [](HostFacts& f) { std::strcpy(f.hostName, "Other"); }, nullptr, nullptr},
      {"rate", [](HostFacts& f) { f.sampleRate = 96000; }, "{\"sampleRate\":96000}", "sampleRateChanged"},
      {"max block", [](HostFacts& f) { f.maxBlockFrames = 256; }, "{\"maxBlockFrames\":256}", "blockSizeChanged"},
      {"last block back to unknown", [](HostFacts& f) { f.lastBlockFrames = -1; }, nullptr, "blockSizeChanged"},
      {"last block", [](HostFacts& f) { f.lastBlockFrames = 64; }, "{\"lastBlockFrames\":64}", "blockSizeChanged"},
      {"sample size", [](HostFacts& f) { f.sampleSize = 64; }, "{\"sampleSize\":64}", "configured"},
      {"mode", [](HostFacts& f) { f.processMode = 1; }, "{\"processMode\":\"offline\"}", "processModeChanged"},
      {"latency", [](HostFacts& f) { f.latencySamples = 3; }, "{\"latencySamples\":3}", "latencyChanged"},
      {"tail", [](HostFacts& f) { f.tailSamples = 9; }, "{\"tailSamples\":\"unreported\"}", "tailChanged"},
      {"internal rate off", [](HostFacts& f) { f.internalSampleRate = 0; }, nullptr, "sampleRateChanged"},
      {"bus layout", [](HostFacts& f) { std::strcpy(f.buses[0].layout, "mono"); },
       "{\"buses\":[{\"id\":\"out0\",\"direction\":\"output\",\"channels\":2,\"active\":true,\"layout\":\"mono\"}]}",
       "busLayoutChanged"},
      {"unused bus slot is not compared", [](HostFacts& f) { f.buses[5].channels = 9; }, nullptr, nullptr},
      {"bypass", [](HostFacts& f) { f.bypassed = 0; }, "{\"bypassed\":false}", "bypassChanged"},
      {"bypass no longer known", [](HostFacts& f) { f.bypassKnown = 0; }, nullptr, nullptr},
      {"rate and latency", [](HostFacts& f) { f.sampleRate = 44100, f.latencySamples = 2; },
       "{\"sampleRate\":44100,\"latencySamples\":2}", "sampleRateChanged"},
  };
  // The base has one bus, so slot 5 lies beyond busCount and edits to it must go unnoticed. Bypass
  // starts known and on, which lets the cases switch it off or make it unknown.
  HostFacts base;
  base.sampleRate = 48000;
  base.maxBlockFrames = 512;
  base.lastBlockFrames = 128;
  base.internalSampleRate = 48000;
  base.bypassKnown = 1;
  base.bypassed = 1;
  base.addBus("out0", false, 2, true, "stereo");
  for (const DeltaCase& c : cases) {
    SCOPED_TRACE(c.name);
    HostFacts after = base;
    c.change(after);
    // The leading x shows that the writer appends, and that it leaves the string alone when there
    // is no delta.
    std::string delta = "x";
    EXPECT_EQ(writeDiagnosticHostDeltaJson(delta, base, after), c.delta != nullptr);
    EXPECT_EQ(delta, std::string("x") + (c.delta ? c.delta : ""));
    const char* kind = diagnosticHostChangeKind(base, after);
    if (c.kind) EXPECT_STREQ(kind, c.kind);
    else EXPECT_EQ(kind, nullptr);
  }
}

// NaN compares unequal even to itself, so two records that both hold NaN still give a delta and a
// change kind.
TEST(HostFacts, NaNRatesAlwaysDiffer) {
  HostFacts a, b;
  a.sampleRate = b.sampleRate = std::numeric_limits<double>::quiet_NaN();
  std::string delta;
  EXPECT_TRUE(writeDiagnosticHostDeltaJson(delta, a, b));
  EXPECT_EQ(delta, "{\"sampleRate\":null}");
  EXPECT_STREQ(diagnosticHostChangeKind(a, b), "sampleRateChanged");
}

TEST(HostFacts, HostChangedMessage) {
  HostFacts before, after;
  after.sampleRate = 48000;
  std::string out;
  // The message joins the delta under host with an event made of the given sequence number, the
  // time and the change kind.
  ASSERT_TRUE(writeDiagnosticHostChangedJson(out, before, after, 12, 1.5));
  EXPECT_EQ(out,
            "{\"type\":\"halvo.hostChanged\",\"host\":{\"sampleRate\":48000},"
            "\"event\":{\"seq\":12,\"timeMs\":1.5,\"kind\":\"sampleRateChanged\"}}");

  // Comparing a record with itself must return false and write nothing, not even the message's
  // opening.
  std::string none = "keep";
  EXPECT_FALSE(writeDiagnosticHostChangedJson(none, before, before, 1, 0));
  EXPECT_EQ(none, "keep");

  // A non-finite time is written null.
  HostFacts bypassKnownBefore;
  // Bypass is known and equal on both sides, so it stays out of the delta. The internal rate is
  // the only difference, and it shares its kind with the host's sample rate.
  bypassKnownBefore.bypassKnown = 1;
  HostFacts bypassKnownAfter = bypassKnownBefore;
  bypassKnownAfter.internalSampleRate = 44100;
  std::string noEvent;
  ASSERT_TRUE(writeDiagnosticHostChangedJson(noEvent, bypassKnownBefore, bypassKnownAfter, 2,
                                             std::numeric_limits<double>::infinity()));
  EXPECT_EQ(noEvent,
            "{\"type\":\"halvo.hostChanged\",\"host\":{\"internalSampleRate\":44100},"
            "\"event\":{\"seq\":2,\"timeMs\":null,\"kind\":\"sampleRateChanged\"}}");

  std::string caps;
  writeDiagnosticCapabilitiesJson(caps);
  EXPECT_EQ(caps, "{\"feeds\":[],\"commands\":[],\"maxFeedHz\":0}");
  EXPECT_EQ(validatorHostName(1), std::string("pluginval"));
  // Code 0 has no name, in line with the default record, which writes no validatorHost member.
  EXPECT_EQ(validatorHostName(0), nullptr);
}

}  // namespace
}  // namespace halvo
