#include "banks/runtime_bank_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plugin/kernel_engine.h"
#include "plugin/runtime_diagnostics.h"
#include "plugin/state_document.h"

namespace halvo {
namespace {

const std::string kPacks = std::string(ORVANE_BANK_FIXTURES) + "/packs";
const char* const kRefused = "the engine refused the staged bank (arena capacity)";

TEST(RuntimeBankRequest, FieldsAreTheFirstFourLines) {
  struct Case { std::string text; const char* source; const char* path; const char* sha; const char* instrument; };
  const std::string pin(64, 'a');
  const Case cases[] = {
      {"", "", "", "", ""},
      {"hosted", "hosted", "", "", ""},
      {"\n/packs/a", "", "/packs/a", "", ""},
      {"hosted\n/cache/x\n" + pin + "\n", "hosted", "/cache/x", pin.c_str(), ""},
      {"user-folder\n/p\n\nkit", "user-folder", "/p", "", "kit"},
      {"a\nb\nc\nd\ne\nf", "a", "b", "c", "d"},
      {"a\n\n\n\n", "a", "", "", ""},
      {"s\tx\n/p q\r\n\n", "s\tx", "/p q\r", "", ""},
  };
  for (const Case& c : cases) {
    const RuntimeBankRequest r = readRuntimeBankRequest(c.text.data(), c.text.size());
    EXPECT_EQ(r.source, c.source) << c.text;
    EXPECT_EQ(r.path, c.path) << c.text;
    EXPECT_EQ(r.sha256, c.sha) << c.text;
    EXPECT_EQ(r.instrument, c.instrument) << c.text;
  }
}

TEST(RuntimeBankResult, TextByteByByte) {
  EXPECT_EQ(writeRuntimeBankResult(nullptr, "", nullptr), "missing\n");
  EXPECT_EQ(writeRuntimeBankResult("bank-malformed", "why", nullptr), "bank-malformed\nwhy");
  StagedBank bank;
  EXPECT_EQ(writeRuntimeBankResult("ok", "", &bank), "ok\n\n\t\t");
  bank.instrumentId = "piano";
  bank.instrumentName = "Grand";
  bank.instrumentList = "instruments";
  bank.positionings = {{"piano", "Grand", "instruments"}, {"drums", "", "kits"}};
  bank.presets = {{"bright", "Bright", "piano", {{"fm.feedback", 0.1}, {"master.level", 1.0}}},
                  {"empty", "E", "", {}},
                  {"tiny", "T", "drums", {{"a", -1e-300}}}};
  EXPECT_EQ(writeRuntimeBankResult("ok", "", &bank),
            "ok\n"
            "\npiano\tGrand\tinstruments"
            "\npiano\tGrand\tinstruments"
            "\ndrums\t\tkits"
            "\n\x01" "bright\tBright\tpiano\tfm.feedback=0.10000000000000001\x1Fmaster.level=1"
            "\n\x01" "empty\tE\t\t"
            "\n\x01" "tiny\tT\tdrums\ta=-1e-300");
}

halvo_runtime_diagnostic lastRecord(const KernelEngine& engine) {
  const halvo_runtime_diagnostic_ring& ring = engine.diagnosticsRing();
  EXPECT_GT(ring.count, 0u);
  return ring.count ? ring.records[ring.count - 1] : halvo_runtime_diagnostic{};
}

TEST(LoadAndPublish, AnswersWithTheOutcomeAndRecordsIt) {
  KernelEngine engine;
  const std::string missing = kPacks + "/no_manifest";
  EXPECT_EQ(loadAndPublishRuntimeBank(engine, missing, "user-folder", ""),
            "bank-missing\ncannot read " + missing + "/bank.json");
  halvo_runtime_diagnostic r = lastRecord(engine);
  EXPECT_EQ(r.code, static_cast<uint32_t>(HALVO_DIAG_BANK_MISSING));
  EXPECT_EQ(r.severity, HALVO_SEVERITY_ERROR);
  EXPECT_EQ(r.phase, HALVO_PHASE_LOAD);
  EXPECT_STREQ(r.message, ("runtime bank load refused (bank-missing): cannot read " + missing + "/bank.json").c_str());
  EXPECT_STREQ(r.detail, "{\"reason\":\"bank-missing\",\"source\":\"user-folder\"}");

  EXPECT_EQ(loadAndPublishRuntimeBank(engine, kPacks + "/asset_size", "hosted", "").rfind("bank-hash-mismatch\n", 0), 0u);
  r = lastRecord(engine);
  EXPECT_EQ(r.code, static_cast<uint32_t>(HALVO_DIAG_BANK_HASH_MISMATCH));
  EXPECT_STREQ(r.detail, "{\"reason\":\"bank-hash-mismatch\",\"source\":\"hosted\"}");

  // A pack that loads cleanly is refused by this kernel host.
  const uint32_t before = engine.diagnosticsRing().count;
  EXPECT_EQ(loadAndPublishRuntimeBank(engine, kPacks + "/good", "user-folder", "drums"),
            std::string("bank-too-large\n") + kRefused);
  EXPECT_EQ(engine.diagnosticsRing().count, before + 1);
  r = lastRecord(engine);
  EXPECT_EQ(r.code, static_cast<uint32_t>(HALVO_DIAG_BANK_MISSING));
  EXPECT_STREQ(r.message, (std::string("runtime bank load refused (bank-too-large): ") + kRefused).c_str());
  EXPECT_STREQ(r.detail, "{\"reason\":\"bank-too-large\",\"source\":\"user-folder\"}");
  EXPECT_EQ(engine.heldRuntimeBank(), nullptr);
}

void setRef(StateChunk& chunk, const char* id, const char* source, const char* locator, const char* sha) {
  BankStateRef& ref = chunk.bank;
  ref.present = true;
  std::snprintf(ref.id, sizeof ref.id, "%s", id);
  std::snprintf(ref.source, sizeof ref.source, "%s", source);
  std::snprintf(ref.sha256, sizeof ref.sha256, "%s", sha);
  std::snprintf(ref.instrument, sizeof ref.instrument, "%s", "drums");
  if (locator != nullptr) {
    ref.hasLocator = true;
    std::snprintf(ref.locator, sizeof ref.locator, "%s", locator);
  }
}

TEST(RecallFromChunk, LoadsOnlyAReferenceWithALocator) {
  const std::string good = kPacks + "/good";
  const std::string pin(64, 'b');
  struct Case { const char* source; const char* locator; bool loads; };
  const Case cases[] = {
      {"user-folder", nullptr, false}, {"user-folder", "", false}, {"embedded", good.c_str(), false},
      {"user-folder", good.c_str(), true}, {"hosted", good.c_str(), true},  // no cache root: the locator
      {"", "/nowhere", true},
  };
  for (const Case& c : cases) {
    KernelEngine engine;
    auto chunk = std::make_unique<StateChunk>();
    setRef(*chunk, "demo-pack", c.source, c.locator, pin.c_str());
    std::string source = "s", locator = "l", sha = "p", instrument = "i";
    EXPECT_FALSE(recallRuntimeBankFromChunk(engine, *chunk, source, locator, sha, instrument));
    const uint32_t count = engine.diagnosticsRing().count;
    EXPECT_EQ(count, c.loads ? 1u : 0u) << c.source << " " << (c.locator ? c.locator : "(none)");
    if (c.loads) {
      // Refused by this kernel host (or missing): the outs are emptied.
      EXPECT_EQ(source + locator + sha + instrument, "");
      const std::string message = engine.diagnosticsRing().records[0].message;
      EXPECT_EQ(message.rfind("runtime bank load refused (bank-", 0), 0u) << message;
    } else {
      EXPECT_EQ(source + locator + sha + instrument, "slpi");  // not touched
    }
  }
  BankStateRef ref;
  std::snprintf(ref.source, sizeof ref.source, "hosted");
  std::snprintf(ref.sha256, sizeof ref.sha256, "%s", pin.c_str());
  std::snprintf(ref.locator, sizeof ref.locator, "https://example.invalid/p.zip");
  EXPECT_EQ(stateBankLoadPath(ref, runtimeBankRecallCacheRoot()), "https://example.invalid/p.zip");
}

TEST(FillBankStateRef, NothingWithoutAPublishedBank) {
  KernelEngine engine;
  BankStateRefOut ref;
  ref.id = "kept";
  std::string instrument = "i";
  EXPECT_FALSE(fillBankStateRef(engine, "user-folder", "/p", "", ref, instrument));
  EXPECT_STREQ(ref.id, "kept");
  EXPECT_EQ(ref.source, nullptr);
  EXPECT_EQ(instrument, "i");
}

}  // namespace
}  // namespace halvo
