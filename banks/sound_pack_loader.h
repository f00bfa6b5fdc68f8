#pragma once
// Reads a sound-pack folder (bank.json, instrument and kit documents, preset
// documents, WAV assets), checks every declared asset and stages the selected
// instrument or kit as a StagedBank. A plain function: it keeps no state,
// reads nothing but the pack's own files and reports every failure through
// the outcome and the detail text. Runs on its caller's thread (the UI
// thread in the processor).

#include <cstdint>
#include <string>

#include "banks/staged_bank.h"

namespace halvo {

// `arenaCapacity` is the largest arena accepted, in floats (0: no limit);
// `instrument` the id to select, empty for the first one the manifest offers.
RuntimeBankLoad loadRuntimeBank(const std::string& folder, uint64_t arenaCapacity, const std::string& instrument);

// "release" 1, "legato" 2, every other word 0 (attack).
uint32_t triggerCode(const std::string& word);

// Zone offsets are 32-bit: an arena of `floats` is acceptable only below
// 2^32 frames and, with a capacity other than 0, up to that capacity.
bool arenaAccepts(uint64_t floats, uint64_t arenaCapacity);

}  // namespace halvo
