/*
 * Tests the log of lifecycle events and the JSON made from it. Recording returns a reference to
 * the event's slot in a ring of 256, and the caller adds its details through that reference before
 * the event is written. Sequence numbers keep rising when old slots are reused, so a reader can
 * notice a gap, and the replay reports how many events were lost. Times are milliseconds since the
 * log's epoch. Cutting and repairing of texts is checked through the written JSON, which has to
 * pass the strict parser.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "controller/strict_json.h"
#include "diagnostics/lifecycle.h"

namespace {

using halvo::DiagnosticLifecycleKind;
using halvo::DiagnosticLifecycleLog;

TEST(LifecycleLog, FirstEventOfANewLog) {
  auto log = std::make_unique<DiagnosticLifecycleLog>();
  // An epoch of 0 is reserved for a clock that was never read, so a fresh log must not have it.
  ASSERT_NE(log->epochNs(), 0);
  // Frame -1 says that the event belongs to no audio frame, and the writer then leaves out
  // atFrame.
  auto& event = log->record(DiagnosticLifecycleKind::created, -1);
  EXPECT_EQ(event.seq, 1u);
  EXPECT_GE(event.timeMs, 0.0);
  EXPECT_LT(event.timeMs, 1000.0);
  std::string out;
  halvo::writeDiagnosticLifecycleEventJson(out, event);
  EXPECT_EQ(out.find("\"atFrame\""), std::string::npos);
  EXPECT_EQ(out.rfind("{\"seq\":1,\"timeMs\":", 0), 0u) << out;
  EXPECT_NE(out.find(",\"kind\":\"created\"}"), std::string::npos) << out;
}

TEST(LifecycleLog, ClockCountsFromTheEpoch) {
  auto log = std::make_unique<DiagnosticLifecycleLog>();
  // An epoch 2,500,000,000 ns in the past gives 2500 ms. The wide tolerance allows for a slow
  // machine between the two clock reads.
  log->setEpochForTesting(halvo::lifecycleMonotonicNs() - 2500000000LL);
  EXPECT_NEAR(log->nowMs(), 2500.0, 500.0);
  // The difference would be negative here and is held at 0, so times never run below the epoch.
  log->setEpochForTesting(halvo::lifecycleMonotonicNs() + 1000000000LL);  // epoch in the future
  EXPECT_EQ(log->nowMs(), 0.0);
  log->setEpochForTesting(0);  // clock never read
  EXPECT_EQ(log->nowMs(), 0.0);
  EXPECT_EQ(log->record(DiagnosticLifecycleKind::reset, 5).timeMs, 0.0);
}

// With 300 events in 256 slots, 300 - 256 = 44 are overwritten and the oldest one left is number
// 45.
TEST(LifecycleLog, RingKeepsTheLast256AndReplaysThem) {
  auto log = std::make_unique<DiagnosticLifecycleLog>();
  log->record(DiagnosticLifecycleKind::stimulus, 0).addString("old", "detail");
  // Frames count from 0 and sequence numbers from 1, so event n has frame n - 1. That is why
  // number 45 shows frame 44 below.
  for (int i = 1; i < 300; ++i) log->record(DiagnosticLifecycleKind::stimulus, i);
  EXPECT_EQ(log->count(), 256u);
  EXPECT_EQ(log->overwritten(), 44u);
  EXPECT_EQ(log->sequence(), 300u);
  EXPECT_EQ(log->at(0).seq, 45u);
  EXPECT_EQ(log->at(255).seq, 300u);
  EXPECT_EQ(log->at(256).seq, 45u);  // a position equal to count gives the oldest
  EXPECT_EQ(log->at(1000).seq, 45u);

  std::string out;
  ASSERT_TRUE(halvo::writeDiagnosticLifecycleReplayJson(out, *log));
  EXPECT_TRUE(halvo::isStrictJsonValue(out));
  EXPECT_EQ(out.rfind("{\"type\":\"halvo.lifecycle\",\"events\":[{\"seq\":45,", 0), 0u);
  EXPECT_NE(out.find("\"atFrame\":44,"), std::string::npos);
  EXPECT_NE(out.find("{\"seq\":300,"), std::string::npos);
  EXPECT_EQ(out.find("{\"seq\":44,"), std::string::npos);
  EXPECT_EQ(out.find("detail"), std::string::npos);  // the reused slot of event 1 was cleared
  // The tail is 15 characters long with a two-digit count.
  EXPECT_EQ(out.substr(out.size() - 15), "],\"dropped\":44}");
  // Events appear oldest first: 45 before 46 before 300.
  EXPECT_LT(out.find("{\"seq\":45,"), out.find("{\"seq\":46,"));
  EXPECT_LT(out.find("{\"seq\":46,"), out.find("{\"seq\":300,"));
}

TEST(LifecycleLog, DetailsAndTheirLimits) {
  auto log = std::make_unique<DiagnosticLifecycleLog>();
  // The reference points into the ring, so the details must be added before enough new events
  // arrive to reuse the slot.
  auto& rate = log->record(DiagnosticLifecycleKind::sampleRateChanged, 128);
  rate.addNumber("sampleRate", 48000);
  rate.addNumber("previous", 44100);
  std::string out;
  halvo::writeDiagnosticLifecycleEventJson(out, rate);
  EXPECT_NE(out.find(",\"atFrame\":128,\"kind\":\"sampleRateChanged\",\"detail\":{\"sampleRate\":48000,\"previous\":44100}}"),
            std::string::npos)
      << out;

  auto& odd = log->record(DiagnosticLifecycleKind::stimulus, -1);
  // JSON has no NaN, so the number is written as null.
  odd.addNumber("nan", std::nan(""));
  // The 30-character name is cut to 23 and the 70-character value to 63.
  odd.addString("abcdefghijklmnopqrstuvwxyz0123", std::string(70, 'x').c_str());
  odd.addBool("flag", true);
  // A null name becomes an empty one, and a null value in the next call becomes an empty string.
  odd.addNull(nullptr);
  odd.addString("quote\"d", nullptr);
  odd.addString("sixth", "6");
  // An event holds six details; the seventh is dropped without disturbing the others.
  odd.addString("seventh", "7");
  EXPECT_EQ(odd.fieldCount, 6u);
  out.clear();
  halvo::writeDiagnosticLifecycleEventJson(out, odd);
  EXPECT_TRUE(halvo::isStrictJsonValue(out)) << out;
  EXPECT_NE(out.find("\"nan\":null"), std::string::npos);
  EXPECT_NE(out.find("\"abcdefghijklmnopqrstuvw\":\"" + std::string(63, 'x') + "\""), std::string::npos);
  EXPECT_NE(out.find("\"flag\":true"), std::string::npos);
  EXPECT_NE(out.find("\"\":null"), std::string::npos);
  EXPECT_NE(out.find("\"quote\\\"d\":\"\""), std::string::npos);
  EXPECT_EQ(out.find("seventh"), std::string::npos);

  // Cuts never split a UTF-8 character: the event stays valid JSON for the page.
  std::string e2;  // U+00E9, two bytes
  for (int i = 0; i < 40; ++i) e2 += "\xC3\xA9";
  // The 23-byte limit for names falls inside the twelfth character, so 22 bytes stay. For the
  // value 63 becomes 62.
  auto& wide = log->record(DiagnosticLifecycleKind::editorError, -1);
  wide.addString(e2.c_str(), e2.c_str());
  out.clear();
  halvo::writeDiagnosticLifecycleEventJson(out, wide);
  EXPECT_TRUE(halvo::isStrictJsonValue(out)) << out;
  EXPECT_NE(out.find("{\"" + e2.substr(0, 22) + "\":\"" + e2.substr(0, 62) + "\"}"), std::string::npos) << out;

  // Bytes that start no well-formed character (a stray continuation byte, an
  // overlong form, a surrogate, a truncated sequence) are kept as '?'.
  auto& bad = log->record(DiagnosticLifecycleKind::editorError, -1);
  // Each bad byte gets its own mark: one, two, three and two of them here. The literal is split
  // because a hex escape swallows following hex digits, so "\x80" directly before b would be read
  // as one longer number.
  bad.addString("reason", "a" "\x80" "b" "\xC0\xAF" "c" "\xED\xA0\x80" "d" "\xE2\x82");
  out.clear();
  halvo::writeDiagnosticLifecycleEventJson(out, bad);
  EXPECT_TRUE(halvo::isStrictJsonValue(out)) << out;
  EXPECT_NE(out.find("\"reason\":\"a?b??c???d??\""), std::string::npos) << out;

  // A kind beyond the table is written as a runtime diagnostic.
  auto& unknown = log->record(static_cast<DiagnosticLifecycleKind>(200), -1);
  out.clear();
  halvo::writeDiagnosticLifecycleEventJson(out, unknown);
  EXPECT_NE(out.find("\"kind\":\"runtimeDiagnostic\""), std::string::npos);
}

TEST(LifecycleLog, KindNames) {
  DiagnosticLifecycleKind kind = DiagnosticLifecycleKind::created;
  ASSERT_TRUE(halvo::diagnosticLifecycleKindFromName("editorOpened", kind));
  // Pins the number behind the name, so reordering the enumeration fails here.
  EXPECT_EQ(static_cast<int>(kind), 6);
  // A different start value shows that failed lookups leave the output alone. Names must match
  // exactly, in case and without trailing blanks.
  kind = DiagnosticLifecycleKind::reset;
  EXPECT_FALSE(halvo::diagnosticLifecycleKindFromName("EditorOpened", kind));
  EXPECT_FALSE(halvo::diagnosticLifecycleKindFromName(nullptr, kind));
  EXPECT_FALSE(halvo::diagnosticLifecycleKindFromName("editorOpened ", kind));
  EXPECT_EQ(kind, DiagnosticLifecycleKind::reset);
  // Going from kind to name and back must end at the same kind, which also proves that no two
  // kinds share a name.
  for (size_t i = 0; i < halvo::kLifecycleKindCount; ++i) {
    auto k = static_cast<DiagnosticLifecycleKind>(i);
    DiagnosticLifecycleKind back;
    ASSERT_TRUE(halvo::diagnosticLifecycleKindFromName(halvo::diagnosticLifecycleKindName(k), back));
    EXPECT_EQ(back, k);
  }
  EXPECT_STREQ(halvo::diagnosticLifecycleKindName(DiagnosticLifecycleKind::runtimeDiagnostic), "runtimeDiagnostic");
  EXPECT_EQ(halvo::diagnosticLifecycleKindName(static_cast<DiagnosticLifecycleKind>(25)), nullptr);
}

TEST(LifecycleLog, MessageWriters) {
  auto log = std::make_unique<DiagnosticLifecycleLog>();
  std::string out;
  // With nothing to send the writers return false and add no text, so a caller can skip the
  // message. A null list is refused even with a count of 3.
  EXPECT_FALSE(halvo::writeDiagnosticLifecycleReplayJson(out, *log));
  EXPECT_FALSE(halvo::writeDiagnosticLifecycleJson(out, nullptr, 3, 0));
  EXPECT_FALSE(halvo::writeDiagnosticLifecycleJson(out, log->events(), 0, 0));
  EXPECT_TRUE(out.empty());

  auto& e = log->record(DiagnosticLifecycleKind::destroyed, -1);
  // The address of a single event serves as a list of one.
  ASSERT_TRUE(halvo::writeDiagnosticLifecycleJson(out, &e, 1, 0));
  EXPECT_EQ(out.find("dropped"), std::string::npos);
  EXPECT_EQ(out.rfind("{\"type\":\"halvo.lifecycle\",\"events\":[{\"seq\":1,", 0), 0u);
  out.clear();
  // The dropped member appears only for a count above 0, as the call before this one shows.
  ASSERT_TRUE(halvo::writeDiagnosticLifecycleJson(out, &e, 1, 7));
  EXPECT_EQ(out.substr(out.size() - 14), "],\"dropped\":7}");
}

}  // namespace
