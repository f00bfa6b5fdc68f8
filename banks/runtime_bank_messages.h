#pragma once
// The load-and-offer steps built on the loader that answer with the result
// text of banks/runtime_bank_text.h, and the recall of the bank a restored
// state names. UI thread.

#include <memory>
#include <string>

#include "banks/runtime_bank_text.h"
#include "banks/staged_bank.h"

namespace halvo {

class KernelEngine;
struct BankStateRef;
struct BankStateRefOut;
struct StateChunk;

// The root of the per-user cache of hosted packs that a restored hosted
// reference is looked up in: hostedBankCacheRoot(), made when missing; empty
// when there is no user data folder.
std::string runtimeBankRecallCacheRoot();

// Where a restored bank reference is looked for: the locator, or for a hosted
// pack the cache entry named by the reference's "sha256". That text is joined to
// the cache root only when it is exactly 64 hexadecimal digits, so a crafted
// state can never steer the path elsewhere.
std::string stateBankLoadPath(const BankStateRef& ref, const std::string& cacheRoot);
// The same with runtimeBankRecallCacheRoot(), asked for only for a hosted
// reference so that recalling a folder pack makes no cache folder.
std::string stateBankLoadPath(const BankStateRef& ref);

// Loads the pack at `path` (no arena limit) and offers it to the kernel host.
// A failed load or a refused bank (bank-too-large) is recorded in the
// engine's diagnostics with `source`; `detail` gets the failure text.
RuntimeBankOutcome loadAndOfferRuntimeBank(KernelEngine& engine, const std::string& path, const std::string& source,
                                           const std::string& instrument, std::string& detail);

// loadAndOfferRuntimeBank answered as a result text.
std::string loadAndPublishRuntimeBank(KernelEngine& engine, const std::string& path, const std::string& source,
                                      const std::string& instrument);

// Reloads the pack a restored state names (never an "embedded" one). True
// when the kernel host took it; then the outs hold the reference's source,
// locator as stored, sha256 and instrument, otherwise they are emptied.
bool recallRuntimeBankFromChunk(KernelEngine& engine, const StateChunk& state, std::string& source,
                                std::string& locator, std::string& pin, std::string& instrument);

// The digest a state's bank reference stores: the archive pin for a hosted
// pack (its cache folder's name), else the manifest digest. The result points
// into `bank` or `pin`.
const char* bankRefDigest(const StagedBank& bank, const std::string& source, const std::string& pin);

// Points `ref` at the engine's published bank and the given texts (they must
// outlive the reference; `instrumentOut` receives the bank's instrument id).
// False, `ref` untouched, when no bank is published or `source` is empty.
bool fillBankStateRef(const KernelEngine& engine, const std::string& source, const std::string& locator,
                      const std::string& pin, BankStateRefOut& ref, std::string& instrumentOut);

}  // namespace halvo
