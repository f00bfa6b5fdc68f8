// The processor's persisted state: written and read as the state document.
// UI thread.
#include <climits>
#include <cstring>
#include <memory>

#include "banks/runtime_bank_messages.h"
#include "banks/staged_bank.h"
#include "plugin/pad_overrides.h"
#include "plugin/processor.h"
#include "plugin/state_document.h"

using namespace Steinberg;

namespace halvo {

// Gathers parameters, variation, controller map, bank reference and pad overrides into one JSON
// text and writes it to the stream.
tresult PLUGIN_API HalvoProcessor::getState(IBStream* stream) {
    if (stream == nullptr) return kResultFalse;
    if (engine.realtimeDiagnosticsPending()) sendRuntimeDiagnostics(false);

    double values[HALVO_PARAM_COUNT];
    for (uint32_t i = 0; i < HALVO_PARAM_COUNT; ++i) values[i] = engine.paramValue(i);

    // This shared pointer must live until the text is written: bankRef holds bare pointers into
    // the bank's strings and doesn't own them.
    const std::shared_ptr<const StagedBank> bank = engine.heldRuntimeBank();
    BankStateRefOut bankRef;
    // A bank with no recorded source is left out of the state.
    const bool withBank = bank != nullptr && !runtimeBankSource.empty();
    if (withBank) {
        bankRef.id = bank->id.c_str();
        bankRef.bankVersion = bank->version.c_str();
        bankRef.sha256 = bankRefDigest(*bank, runtimeBankSource, runtimeBankPin);
        bankRef.source = runtimeBankSource.c_str();
        bankRef.locator = runtimeBankPath.c_str();
        if (!bank->instrumentId.empty()) bankRef.instrument = bank->instrumentId.c_str();
        if (!lastPresetId.empty()) bankRef.presetId = lastPresetId.c_str();
    }
    const std::shared_ptr<const SamplerPadOverrides> pads = engine.publishedPadOverrides();

    std::string text = writeStateJson(values, engine.variation(), ccMapValid ? &ccMap : nullptr, 0, 0,
                                      withBank ? &bankRef : nullptr, pads.get(), nullptr);
    // The stream takes a signed 32-bit length, so a longer text is refused before the cast.
    if (text.size() > static_cast<size_t>(INT32_MAX)) return kResultFalse;
    int32 written = 0;
    return stream->write(text.data(), static_cast<int32>(text.size()), &written);
}

tresult PLUGIN_API HalvoProcessor::setState(IBStream* stream) {
    if (stream == nullptr) return kResultFalse;
    constexpr int32 kPiece = 4096;
    std::string text;
    char piece[kPiece];
    // A piece shorter than the buffer ends the reading. A state of 10000 bytes arrives as 4096,
    // 4096 and 1808.
    for (;;) {
        int32 got = 0;
        if (stream->read(piece, kPiece, &got) != kResultOk || got <= 0) break;
        if (got > kPiece) got = kPiece;
        text.append(piece, static_cast<size_t>(got));
        if (got < kPiece) break;
    }

    // Decoded whole before anything is applied: a bad document changes nothing.
    auto chunk = std::make_unique<StateChunk>();
    // A negative variation stands for "not in the document" and is tested below before the engine
    // is touched.
    chunk->variation = -1;
    chunk->ccMap = defaultCcMap();
    if (!parseStateJson(text.data(), text.size(), *chunk)) return kResultFalse;

    for (uint32_t id = 0; id < HALVO_PARAM_COUNT; ++id) {
        double value = 0.0;
        // Parameters that are absent or not finite are passed over and keep their current engine
        // value.
        if (stateParamToApply(*chunk, id, &value)) engine.setParamValue(id, value);
    }
    if (chunk->variation >= 0) engine.setVariation(chunk->variation);
    if (chunk->hasCcMap) {
        ccMap = chunk->ccMap;
        ccMapValid = true;
    }
    // Missing pads publish an empty set, which removes earlier overrides. A missing controller
    // map, by contrast, leaves the current one in place.
    engine.publishSamplerPadOverrides(chunk->hasPads ? chunk->pads : SamplerPadOverrides{});

    const BankStateRef& ref = chunk->bank;
    const bool hasLocator = ref.present && ref.hasLocator && ref.locator[0] != '\0';
    // An embedded bank is not loaded from a path, even when the reference carries a locator.
    if (hasLocator && std::strcmp(ref.source, "embedded") != 0) {
        std::string detail;
        const RuntimeBankOutcome outcome = loadRuntimeBankFromPath(
            stateBankLoadPath(ref), ref.source, ref.instrument, detail);
        if (outcome == RuntimeBankOutcome::Ok) {
            runtimeBankSource = ref.source;
            runtimeBankPath = ref.locator;
            runtimeBankPin = ref.sha256;
            runtimeBankInstrument = ref.instrument;
            // Returning here keeps the freshly loaded bank from being replaced by the fallback
            // below.
            return kResultOk;
        }
        // A failed load clears the record of the earlier bank too, so a later save can't name it.
        runtimeBankSource.clear();
        runtimeBankPath.clear();
        runtimeBankPin.clear();
        runtimeBankInstrument.clear();
    }
    // After a failed load the path is already empty, so hasLocator is what triggers the removal.
    // The path test covers a document without a locator that follows an earlier runtime bank.
    if (!runtimeBankPath.empty() || hasLocator) engine.publishRuntimeBank(nullptr);
    engine.recallSampleBank(*chunk);
    return kResultOk;
}

}  // namespace halvo
