/*
 * Checks what a caller and the diagnostics ring are told when a runtime bank is loaded, recalled
 * from saved state or described for saving. The load and recall tests end in a refusal, so they
 * compare the answer, the newest ring record and the out-strings. The saving tests place a bank in
 * the engine directly, or leave it empty. Tests that resolve the per-user cache first point
 * XDG_DATA_HOME at a scratch folder, since the cache root is derived from it.
 */
#include "banks/runtime_bank_messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "plugin/kernel_engine.h"
#include "plugin/runtime_diagnostics.h"
#include "plugin/state_document.h"
#include "tests/banks/bank_test_support.h"

namespace halvo {
namespace {

const std::string kPacks = std::string(ORVANE_BANK_FIXTURES) + "/packs";
const char* const kRefused = "the engine refused the staged bank (arena capacity)";

// EXPECT_GT does not stop the helper, so an empty ring yields a zeroed record instead of an index
// before the first one.
halvo_runtime_diagnostic lastRecord(const KernelEngine& engine) {
  const halvo_runtime_diagnostic_ring& ring = engine.diagnosticsRing();
  EXPECT_GT(ring.count, 0u);
  return ring.count ? ring.records[ring.count - 1] : halvo_runtime_diagnostic{};
}

TEST(LoadAndPublish, AnswersWithTheOutcomeAndRecordsIt) {
  KernelEngine engine;
  const std::string missing = kPacks + "/no_manifest";
  // The answer is the reason code, a newline and the text. The record's message carries the same
  // two parts, while the source appears only in its detail.
  EXPECT_EQ(loadAndPublishRuntimeBank(engine, missing, "user-folder", ""),
            "bank-missing\ncannot read " + missing + "/bank.json");
  halvo_runtime_diagnostic r = lastRecord(engine);
  EXPECT_EQ(r.code, static_cast<uint32_t>(HALVO_DIAG_BANK_MISSING));
  EXPECT_EQ(r.severity, HALVO_SEVERITY_ERROR);
  EXPECT_EQ(r.phase, HALVO_PHASE_LOAD);
  EXPECT_STREQ(r.message, ("runtime bank load refused (bank-missing): cannot read " + missing + "/bank.json").c_str());
  EXPECT_STREQ(r.detail, "{\"reason\":\"bank-missing\",\"source\":\"user-folder\"}");

  // rfind with position 0 is a prefix test, so only the reason code is fixed here and the text
  // after it may vary.
  EXPECT_EQ(loadAndPublishRuntimeBank(engine, kPacks + "/asset_size", "hosted", "").rfind("bank-hash-mismatch\n", 0), 0u);
  r = lastRecord(engine);
  EXPECT_EQ(r.code, static_cast<uint32_t>(HALVO_DIAG_BANK_HASH_MISMATCH));
  EXPECT_STREQ(r.detail, "{\"reason\":\"bank-hash-mismatch\",\"source\":\"hosted\"}");

  // A pack that loads cleanly is refused by this kernel host.
  const uint32_t before = engine.diagnosticsRing().count;
  EXPECT_EQ(loadAndPublishRuntimeBank(engine, kPacks + "/good", "user-folder", "drums"),
            std::string("bank-too-large\n") + kRefused);
  // One attempt adds exactly one record.
  EXPECT_EQ(engine.diagnosticsRing().count, before + 1);
  r = lastRecord(engine);
  // bank-too-large is recorded under the same numeric code as a missing bank, so only the message
  // and the detail's reason tell the two apart.
  EXPECT_EQ(r.code, static_cast<uint32_t>(HALVO_DIAG_BANK_MISSING));
  EXPECT_STREQ(r.message, (std::string("runtime bank load refused (bank-too-large): ") + kRefused).c_str());
  EXPECT_STREQ(r.detail, "{\"reason\":\"bank-too-large\",\"source\":\"user-folder\"}");
  EXPECT_EQ(engine.heldRuntimeBank(), nullptr);
}

// Fills a reference as a saved state would hold it. A null locator leaves hasLocator and the old
// text as they were, so a chunk used again keeps its earlier locator; an empty string sets the
// flag with no text. snprintf cuts a value that is too long and still ends it with a NUL.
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

// The per-user data folder pointed at a scratch folder for one test.
class ScratchDataHome {
 public:
  // The old value is copied because setenv may invalidate the pointer from getenv. The variable
  // belongs to the whole process, so nothing else should read or set it while this object lives.
  ScratchDataHome() {
    const char* old = std::getenv("XDG_DATA_HOME");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
  }
  // An unset variable is removed again rather than set to empty, so later tests see the
  // environment as it was.
  ~ScratchDataHome() {
    if (had_) {
      setenv("XDG_DATA_HOME", old_.c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }
  test::ScratchFolder scratch;

 private:
  bool had_ = false;
  std::string old_;
};

TEST(RecallFromChunk, LoadsOnlyAReferenceWithALocator) {
  ScratchDataHome home;
  const std::string good = kPacks + "/good";
  const std::string pin(64, 'b');
  struct Case { const char* source; const char* locator; bool loads; };
  // A load is attempted only with a non-empty locator and a source other than embedded; an empty
  // source still counts as loadable.
  const Case cases[] = {
      {"user-folder", nullptr, false}, {"user-folder", "", false}, {"embedded", good.c_str(), false},
      {"user-folder", good.c_str(), true}, {"hosted", good.c_str(), true},  // not in the cache: missing
      {"", "/nowhere", true},
  };
  for (const Case& c : cases) {
    KernelEngine engine;
    auto chunk = std::make_unique<StateChunk>();
    setRef(*chunk, "demo-pack", c.source, c.locator, pin.c_str());
    // One distinct letter in each out-string lets a single comparison cover all four: "slpi" when
    // untouched, empty when cleared.
    std::string source = "s", locator = "l", sha = "p", instrument = "i";
    EXPECT_FALSE(recallRuntimeBankFromChunk(engine, *chunk, source, locator, sha, instrument));
    const uint32_t count = engine.diagnosticsRing().count;
    // The recall returns false in every case here, so the ring count is what shows whether a load
    // was attempted.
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
}

TEST(RecallFromChunk, HostedReferenceIsLoadedFromTheUserCache) {
  ScratchDataHome home;
  const std::string root = home.scratch / "data/Halvo/banks";
  // The recursive copy below creates the pin folder but not its parents, so the root has to exist
  // before it.
  ASSERT_EQ(runtimeBankRecallCacheRoot(), root);
  const std::string pin(64, 'c');
  std::filesystem::copy(kPacks + "/good", root + "/" + pin, std::filesystem::copy_options::recursive);
  const char* const url = "https://example.invalid/p.zip";
  auto chunk = std::make_unique<StateChunk>();
  setRef(*chunk, "demo-pack", "hosted", url, pin.c_str());
  EXPECT_EQ(stateBankLoadPath(chunk->bank), root + "/" + pin);

  // Found in the cache and staged, so this kernel host refuses it; nothing
  // is downloaded and the URL is never read as a folder.
  KernelEngine engine;
  std::string source, locator, sha, instrument;
  EXPECT_FALSE(recallRuntimeBankFromChunk(engine, *chunk, source, locator, sha, instrument));
  EXPECT_STREQ(lastRecord(engine).message, (std::string("runtime bank load refused (bank-too-large): ") + kRefused).c_str());
  EXPECT_STREQ(lastRecord(engine).detail, "{\"reason\":\"bank-too-large\",\"source\":\"hosted\"}");

  // A pin that is not cached is missing there.
  const std::string other(64, 'd');
  // Only the pin changes; the URL stays the same, which shows that the pin alone selects the cache
  // folder.
  setRef(*chunk, "demo-pack", "hosted", url, other.c_str());
  EXPECT_FALSE(recallRuntimeBankFromChunk(engine, *chunk, source, locator, sha, instrument));
  EXPECT_STREQ(lastRecord(engine).message,
               ("runtime bank load refused (bank-missing): cannot read " + root + "/" + other + "/bank.json").c_str());

  // A folder reference keeps its locator and makes no cache folder.
  setenv("XDG_DATA_HOME", (home.scratch / "elsewhere").c_str(), 1);
  setRef(*chunk, "demo-pack", "user-folder", url, pin.c_str());
  EXPECT_EQ(stateBankLoadPath(chunk->bank), url);
  EXPECT_FALSE(std::filesystem::exists(home.scratch / "elsewhere"));
}

}  // namespace

// This product's kernel host takes no bank, so the tests hold one directly.
struct KernelEngineTestProbe {
  // Puts the bank in place without loading or staging it. The type stays outside the unnamed
  // namespace, since one declared inside would be distinct from any halvo::KernelEngineTestProbe
  // named elsewhere.
  static void hold(KernelEngine& engine, std::shared_ptr<const StagedBank> bank) {
    engine.publishedBank = std::move(bank);
  }
};

namespace {

// A hosted reference stores the archive pin, so that a restored state finds
// the pack's cache folder again; other sources store the manifest digest.
TEST(FillBankStateRef, HostedReferenceStoresThePinItsCacheFolderIsNamedBy) {
  KernelEngine engine;
  auto bank = std::make_shared<StagedBank>();
  bank->id = "demo-pack";
  bank->sha256 = std::string(64, 'a');
  bank->instrumentId = "piano";
  KernelEngineTestProbe::hold(engine, bank);
  const std::string pin(64, 'b');
  struct Case { const char* source; std::string pin, stored; };
  // The digest is all a's and the pin all b's, so the stored value shows its origin: a hosted
  // source takes the pin, falls back to the digest when the pin is empty, and a folder source
  // ignores the pin.
  for (const Case& c : {Case{"hosted", pin, pin}, Case{"hosted", "", bank->sha256},
                        Case{"user-folder", pin, bank->sha256}}) {
    BankStateRefOut ref;
    std::string instrument;
    ASSERT_TRUE(fillBankStateRef(engine, c.source, "/cache/x", c.pin, ref, instrument)) << c.source;
    // The pin length in the failure text, 64 or 0, separates the two hosted cases.
    EXPECT_EQ(std::string(ref.sha256), c.stored) << c.source << " pin " << c.pin.size();
    EXPECT_STREQ(ref.id, "demo-pack");
    EXPECT_EQ(instrument, "piano");
  }
  // Takes the way back: a reference holding the stored pin must resolve to the folder of that name
  // under the given root, not to its locator. The copy needs room for 64 characters and the ending
  // NUL.
  BankStateRef restored;
  std::strcpy(restored.source, "hosted");
  std::strcpy(restored.locator, "/cache/x");
  restored.hasLocator = true;
  restored.present = true;
  std::strcpy(restored.sha256, pin.c_str());
  EXPECT_EQ(stateBankLoadPath(restored, "/root/banks"), "/root/banks/" + pin);
}

TEST(FillBankStateRef, NothingWithoutAPublishedBank) {
  KernelEngine engine;
  BankStateRefOut ref;
  // Values set beforehand show that a false return leaves the outputs alone; source keeps its null
  // default.
  ref.id = "kept";
  std::string instrument = "i";
  EXPECT_FALSE(fillBankStateRef(engine, "user-folder", "/p", "", ref, instrument));
  EXPECT_STREQ(ref.id, "kept");
  EXPECT_EQ(ref.source, nullptr);
  EXPECT_EQ(instrument, "i");
}

}  // namespace
}  // namespace halvo
