/*
 * Diagnostic records in a ring, together with the plug-in's identity and configuration, become one
 * JSON health report. The tests fill a ring through the record call, then often overwrite its
 * fields directly to reach states the call was not asked for, and compare the report text.
 * Lifecycle follows the failed flag, while status also weighs severities and dropped records.
 * Names for codes, severities and phases come from tables with a fallback for numbers outside
 * them.
 */
#include "diagnostics/runtime_health.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "plugin/runtime_diagnostics.h"

namespace halvo {
namespace {

// The ring has 32 slots with a 192-byte message and a 128-byte detail in each, over 10 KB of text
// fields, so it is kept on the heap.
std::unique_ptr<halvo_runtime_diagnostic_ring> emptyRing() {
  auto ring = std::make_unique<halvo_runtime_diagnostic_ring>(halvo_runtime_diagnostic_ring_initial());
  return ring;
}

// Identity, rate and block size are fixed here, so tests that use it differ in the ring and the
// failed flag alone.
std::string report(const halvo_runtime_diagnostic_ring& ring, bool failed = false) {
  return writeRuntimeHealthJson(ring, "org.example.orvane", "0.1.0", 48000, 512, failed);
}

// Returns what lies between the first from and the next to, or the rest of the text when to is
// missing. A missing from gives a marker that names it, so the failed comparison shows what was
// not found.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
  size_t a = text.find(from);
  if (a == std::string::npos) return "<missing " + from + ">";
  a += from.size();
  size_t b = text.find(to, a);
  return text.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

TEST(RuntimeHealth, FullReportIsExact) {
  auto ring = emptyRing();
  // The numbers are code, severity and phase: 22, 1, 7 come out as runtime.event-rejected,
  // warning, process. The record's empty detail leaves out its context member.
  halvo_runtime_diagnostic_ring_record(*ring, 22, 1, 7, "event \"rejected\"", "");
  // The literal holds one backslash, which quoting doubles in the report.
  halvo_runtime_diagnostic_ring_record(*ring, 1, 2, 5, "create failed", "rate=1e9\\x");
  ring->dropped = 2;
  const std::string record1 =
      "{\"format\":\"halvo-plugin-runtime-diagnostic/v1\",\"schemaVersion\":1,\"sequence\":1,"
      "\"code\":\"runtime.event-rejected\",\"severity\":\"warning\",\"phase\":\"process\",\"component\":\"shell\","
      "\"message\":\"event \\\"rejected\\\"\",\"recoverable\":true,"
      "\"identity\":{\"moduleId\":\"org.example.orvane\",\"version\":\"0.1.0\",\"target\":\"vst3\"},"
      "\"configuration\":{\"sampleRate\":1e+05,\"maxBlockFrames\":100000},\"occurrence\":{\"count\":1}}";
  const std::string record2 =
      "{\"format\":\"halvo-plugin-runtime-diagnostic/v1\",\"schemaVersion\":1,\"sequence\":2,"
      "\"code\":\"runtime.kernel-create-failed\",\"severity\":\"error\",\"phase\":\"configure\","
      "\"component\":\"shell\",\"message\":\"create failed\",\"recoverable\":false,"
      "\"identity\":{\"moduleId\":\"org.example.orvane\",\"version\":\"0.1.0\",\"target\":\"vst3\"},"
      "\"configuration\":{\"sampleRate\":1e+05,\"maxBlockFrames\":100000},\"occurrence\":{\"count\":1},"
      "\"context\":{\"detail\":\"rate=1e9\\\\x\"}}";
  // The two 100000 arguments print differently: the rate is a double and takes the shorter 1e+05,
  // the block size is an integer. firstError repeats the second record in full, since the first is
  // a warning.
  EXPECT_EQ(writeRuntimeHealthJson(*ring, "org.example.orvane", "0.1.0", 100000, 100000, false),
            "{\"format\":\"halvo-runtime-health/v1\",\"schemaVersion\":1,\"instanceId\":\"vst3\","
            "\"lifecycle\":\"configured\",\"status\":\"failed\",\"counters\":{\"diagnostics\":2,"
            "\"diagnostics.dropped\":2},\"diagnostics\":[" +
                record1 + "," + record2 + "],\"firstError\":" + record2 + "}");
}

TEST(RuntimeHealth, StatusAndLifecycleTable) {
  struct Case {
    const char* name;
    // The value 255 is a marker for this table and is not stored in a ring.
    uint8_t severity;  // 255: no record
    uint32_t dropped;
    bool failed;
    const char* lifecycle;
    const char* status;
  };
  const Case cases[] = {
      {"empty", 255, 0, false, "configured", "healthy"},
      {"info only", 0, 0, false, "configured", "healthy"},
      {"one warning", 1, 0, false, "configured", "degraded"},
      {"one warning, failed set-up", 1, 0, true, "failed", "failed"},
      {"drops only", 255, 3, false, "configured", "degraded"},
      {"failed without records", 255, 0, true, "failed", "failed"},
      {"fatal", 3, 0, false, "configured", "failed"},
      {"severity beyond the table", 7, 0, false, "configured", "failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ring = emptyRing();
    if (c.severity != 255) halvo_runtime_diagnostic_ring_record(*ring, 4, 0, 7, "m", "");
    // The record goes in with severity 0 and is changed afterwards, so the status has to come from
    // the severity held in the record.
    if (c.severity != 255) ring->records[0].severity = c.severity;
    ring->dropped = c.dropped;
    std::string text = report(*ring, c.failed);
    EXPECT_EQ(between(text, "\"lifecycle\":\"", "\""), c.lifecycle);
    EXPECT_EQ(between(text, "\"status\":\"", "\""), c.status);
  }
  auto ring = emptyRing();
  ring->dropped = 3;
  std::string text = report(*ring);
  // The brace right after the empty list shows that firstError is left out.
  EXPECT_NE(text.find("\"counters\":{\"diagnostics\":0,\"diagnostics.dropped\":3},\"diagnostics\":[]}"),
            std::string::npos);
}

TEST(RuntimeHealth, NamesFallBackOutsideTheirTables) {
  auto ring = emptyRing();
  halvo_runtime_diagnostic_ring_record(*ring, 1, 0, 0, "a", "");
  halvo_runtime_diagnostic_ring_record(*ring, 1, 0, 0, "b", "");
  halvo_runtime_diagnostic_ring_record(*ring, 28, 3, 11, "c", "");
  // Codes 0 and 29 lie just outside the named range, whose last code, 28, is used by the third
  // record. An unknown severity reads as error and is not recoverable; an unknown phase reads as
  // process.
  ring->records[0].code = 0;
  ring->records[1].code = 29;
  ring->records[1].severity = 7;
  ring->records[1].phase = 12;
  std::string text = report(*ring);
  EXPECT_EQ(between(text, "\"sequence\":1,", ",\"component\""),
            "\"code\":\"runtime.unknown\",\"severity\":\"info\",\"phase\":\"build\"");
  EXPECT_EQ(between(text, "\"sequence\":2,", ",\"component\""),
            "\"code\":\"runtime.unknown\",\"severity\":\"error\",\"phase\":\"process\"");
  EXPECT_EQ(between(text, "\"message\":\"b\",", ",\"identity\""), "\"recoverable\":false");
  EXPECT_EQ(between(text, "\"sequence\":3,", ",\"component\""),
            "\"code\":\"bank.hash-mismatch\",\"severity\":\"fatal\",\"phase\":\"shutdown\"");
}

TEST(RuntimeHealth, IdentityConfigurationAndFirstError) {
  auto ring = emptyRing();
  halvo_runtime_diagnostic_ring_record(*ring, 14, 2, 5, "bad", "");
  ring->firstErrorSequence = 9;  // no held record carries it
  // Null identity strings become "unknown", a NaN rate becomes null, and a negative block size is
  // written as it is.
  std::string text = writeRuntimeHealthJson(*ring, nullptr, nullptr,
                                            std::numeric_limits<double>::quiet_NaN(), -1, false);
  EXPECT_NE(text.find("\"identity\":{\"moduleId\":\"unknown\",\"version\":\"unknown\",\"target\":\"vst3\"}"),
            std::string::npos);
  EXPECT_NE(text.find("\"configuration\":{\"sampleRate\":null,\"maxBlockFrames\":-1}"), std::string::npos);
  EXPECT_EQ(text.find("firstError"), std::string::npos);
  EXPECT_EQ(text.find("context"), std::string::npos);
}

TEST(RuntimeHealth, ReadsRecordsOnlyWithinTheirFields) {
  auto ring = emptyRing();
  halvo_runtime_diagnostic_ring_record(*ring, 4, 2, 7, "m", "d");
  // With no NUL in either field, a writer that looked for the terminator would run into the next
  // field. The field sizes have to bound the read, giving exactly 192 and 128 characters.
  std::memset(ring->records[0].message, 'm', sizeof ring->records[0].message);  // no NUL
  std::memset(ring->records[0].detail, 'd', sizeof ring->records[0].detail);
  ring->count = 1000;  // a corrupted count holds at most the 32 slots
  std::string text = report(*ring);
  EXPECT_NE(text.find("\"message\":\"" + std::string(192, 'm') + "\","), std::string::npos);
  EXPECT_NE(text.find("\"detail\":\"" + std::string(128, 'd') + "\"}"), std::string::npos);
  size_t records = 0;
  // Each written record has one occurrence member, so counting that name counts records. Starting
  // one past the last match keeps the search from finding it again.
  for (size_t at = text.find("\"occurrence\""); at != std::string::npos; at = text.find("\"occurrence\"", at + 1))
    ++records;
  EXPECT_EQ(records, 32u + 1u);  // 32 held, plus the first error written again
  // The counter shows the stored count unchanged, while the list is held to the slots that exist.
  EXPECT_NE(text.find("\"counters\":{\"diagnostics\":1000,"), std::string::npos);
}

}  // namespace
}  // namespace halvo
