/*
 * Carries a sound pack from a path to the kernel host, and describes the held one for a saved
 * state. A restored reference is turned into a path by stateBankLoadPath, loaded and offered by
 * loadAndOfferRuntimeBank, and reported as a result text. fillBankStateRef goes the other way, and
 * the digest it stores for a hosted pack is the one stateBankLoadPath later needs to find the
 * cache folder.
 */
#include "banks/runtime_bank_messages.h"

#include <cstring>

#include "banks/hosted_bank.h"
#include "banks/sound_pack_loader.h"
#include "plugin/kernel_engine.h"
#include "plugin/state_document.h"

namespace halvo {

const char* bankRefDigest(const StagedBank& bank, const std::string& source, const std::string& pin) {
  // The per-user cache names a hosted pack's folder by the archive pin it was
  // downloaded with, and a restored hosted reference is looked up there by
  // this digest; the manifest digest would never lead back to it.
  if (source == "hosted" && !pin.empty()) return pin.c_str();
  // Also the answer for a hosted pack whose pin is empty.
  return bank.sha256.c_str();
}

namespace {

constexpr const char* kEngineRefused = "the engine refused the staged bank (arena capacity)";

}  // namespace

std::string runtimeBankRecallCacheRoot() { return hostedBankCacheRoot(); }

std::string stateBankLoadPath(const BankStateRef& ref, const std::string& cacheRoot) {
  if (std::strcmp(ref.source, "hosted") == 0 && !cacheRoot.empty() && isSha256Hex(ref.sha256)) {
    return cacheRoot + "/" + ref.sha256;
  }
  // A hosted reference gets here too when its digest is not usable or there is no cache root.
  // Nothing on this path downloads a pack.
  return ref.locator;
}

std::string stateBankLoadPath(const BankStateRef& ref) {
  const bool hosted = std::strcmp(ref.source, "hosted") == 0;
  return stateBankLoadPath(ref, hosted ? runtimeBankRecallCacheRoot() : std::string());
}

RuntimeBankOutcome loadAndOfferRuntimeBank(KernelEngine& engine, const std::string& path, const std::string& source,
                                           const std::string& instrument, std::string& detail) {
  RuntimeBankLoad load = loadRuntimeBank(path, 0, instrument);
  detail = std::move(load.detail);
  RuntimeBankOutcome outcome = load.outcome;
  if (outcome == RuntimeBankOutcome::Ok) {
    // Offered as an immutable bank; the kernel host keeps it only if it
    // takes it, and this reference goes either way.
    if (engine.publishRuntimeBank(std::make_shared<const StagedBank>(std::move(load.bank))))
      return RuntimeBankOutcome::Ok;
    // publishRuntimeBank answers only yes or no, so every refusal is reported under this one
    // outcome, and the loader's detail is replaced.
    outcome = RuntimeBankOutcome::BankTooLarge;
    detail = kEngineRefused;
  }
  // Load failures and refusals meet here; a success has already returned, so it is never recorded
  // as a failure.
  engine.recordRuntimeBankFailure(outcome, detail.c_str(), source.c_str());
  return outcome;
}

std::string loadAndPublishRuntimeBank(KernelEngine& engine, const std::string& path, const std::string& source,
                                      const std::string& instrument) {
  std::string detail;
  const RuntimeBankOutcome outcome = loadAndOfferRuntimeBank(engine, path, source, instrument, detail);
  if (outcome != RuntimeBankOutcome::Ok) return writeRuntimeBankResult(runtimeBankOutcomeName(outcome), detail, nullptr);
  // The staged bank was moved into the offer, so the text is written from the one the engine
  // holds. The shared pointer keeps it alive while it is read.
  const std::shared_ptr<const StagedBank> bank = engine.heldRuntimeBank();
  return writeRuntimeBankResult("ok", std::string(), bank.get());
}

bool recallRuntimeBankFromChunk(KernelEngine& engine, const StateChunk& state, std::string& source,
                                std::string& locator, std::string& pin, std::string& instrument) {
  const BankStateRef& ref = state.bank;
  if (!ref.present || !ref.hasLocator || ref.locator[0] == '\0') return false;
  if (std::strcmp(ref.source, "embedded") == 0) return false;
  const std::string path = stateBankLoadPath(ref);
  const std::string text = loadAndPublishRuntimeBank(engine, path, ref.source, ref.instrument);
  // Success is read from the first line of the text. Testing for "ok" with its line feed keeps a
  // longer name that merely starts with those letters from passing.
  if (text == "ok" || text.rfind("ok\n", 0) == 0) {
    source = ref.source;
    // The stored locator is handed back, not the path just loaded, so a hosted pack does not turn
    // into a reference to its cache folder when saved again.
    locator = ref.locator;
    pin = ref.sha256;
    instrument = ref.instrument;
    return true;
  }
  // Emptied so that old values cannot describe a bank that was not recalled; fillBankStateRef
  // returns false for an empty source.
  source.clear();
  locator.clear();
  pin.clear();
  instrument.clear();
  return false;
}

bool fillBankStateRef(const KernelEngine& engine, const std::string& source, const std::string& locator,
                      const std::string& pin, BankStateRefOut& ref, std::string& instrumentOut) {
  // This shared pointer ends on return, so the pointers into the bank stay good only while the
  // engine goes on holding it. Use `ref` before another bank can replace this one.
  const std::shared_ptr<const StagedBank> bank = engine.heldRuntimeBank();
  if (bank == nullptr || source.empty()) return false;
  ref.id = bank->id.c_str();
  ref.bankVersion = bank->version.c_str();
  ref.sha256 = bankRefDigest(*bank, source, pin);
  ref.source = source.c_str();
  ref.locator = locator.c_str();
  // With an empty id, `ref.instrument` and `instrumentOut` keep what the caller had put there.
  if (!bank->instrumentId.empty()) {
    instrumentOut = bank->instrumentId;
    ref.instrument = instrumentOut.c_str();
  }
  return true;
}

}  // namespace halvo
