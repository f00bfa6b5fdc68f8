#pragma once
// The two line texts through which controller and processor agree on a sound
// pack, and the load-and-offer functions built on the loader. UI thread.
//
// Request (controller to processor): source "\n" path "\n" sha256 "\n"
// instrument. Result (processor to controller): outcome name "\n" detail,
// then for a bank the kernel host took: the instrument line, one line per
// positioning and one 0x01-led line per preset (tab-separated fields, preset
// parameters "key=%.17g" joined by 0x1F). Neither format escapes anything.

#include <memory>
#include <string>

#include "banks/staged_bank.h"

namespace halvo {

class KernelEngine;
struct BankStateRef;
struct BankStateRefOut;
struct StateChunk;

struct RuntimeBankRequest {
  std::string source;
  std::string path;
  std::string sha256;
  std::string instrument;
};

// Splits a request text at its first three line feeds; missing fields are
// empty and anything after a fourth line feed is ignored.
RuntimeBankRequest readRuntimeBankRequest(const char* text, size_t size);

// The result text: `name` ("missing" when null), "\n", `detail`, then the
// bank lines when `bank` is not null.
std::string writeRuntimeBankResult(const char* name, const std::string& detail, const StagedBank* bank);

// The root of the per-user cache of hosted packs that a restored hosted
// reference is looked up in. Empty while this build keeps no such cache; the
// hosted cache plugs in here and nowhere else.
std::string runtimeBankRecallCacheRoot();

// Where a restored bank reference is looked for: the locator, or for a hosted
// pack the cache entry named by its manifest digest. The digest is joined to
// the cache root only when it is exactly 64 hexadecimal digits, so a crafted
// state can never steer the path elsewhere.
std::string stateBankLoadPath(const BankStateRef& ref, const std::string& cacheRoot);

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

// Points `ref` at the engine's published bank and the given texts (they must
// outlive the reference; `instrumentOut` receives the bank's instrument id).
// False, `ref` untouched, when no bank is published or `source` is empty.
bool fillBankStateRef(const KernelEngine& engine, const std::string& source, const std::string& locator,
                      const std::string& pin, BankStateRefOut& ref, std::string& instrumentOut);

}  // namespace halvo
