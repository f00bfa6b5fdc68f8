// The processor's messages to and from the edit controller, and the host
// facts it reports. UI thread throughout.
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "banks/runtime_bank_messages.h"
#include "diagnostics/runtime_health.h"
#include "plugin/pad_overrides.h"
#include "plugin/processor.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace halvo {

// Wraps a block of bytes as the binary "json" attribute of a host message and sends it to the
// connected peer. Every early exit is silent, so callers can't tell whether anything was sent.
void HalvoProcessor::sendJsonMessage(const char* id, const void* bytes, size_t size) {
    // The size test protects the narrowing cast further down: a length of 4294967301 would
    // otherwise go out as 5 bytes.
    if (getPeer() == nullptr || size > UINT32_MAX) return;
    IMessage* message = allocateMessage();
    if (message == nullptr) return;
    message->setMessageID(id);
    // A message without an attribute list is still sent, carrying nothing but its id.
    if (IAttributeList* attributes = message->getAttributes()) {
        attributes->setBinary("json", bytes, static_cast<uint32>(size));
    }
    sendMessage(message);
    // allocateMessage hands over a reference that belongs to this method, so it is given back once
    // the send has returned.
    message->release();
}

void HalvoProcessor::sendRuntimeDiagnostics(bool failed) {
    // Draining comes first so that diagnostics still queued by the audio thread are in the ring
    // before it is read for the report.
    engine.drainRuntimeDiagnostics();
    const halvo_runtime_diagnostic_ring ring = engine.diagnosticsRing();
    const std::string text = writeRuntimeHealthJson(ring, kHalvoBundleIdentifier, kHalvoPluginVersion,
                                                    engine.rate(), engine.maxBlock(), failed);
    sendJsonMessage("halvo.runtimeDiagnostics", text.data(), text.size());
}

// Fills in what the processor itself knows: set-up, latency and buses. Host name, host version and
// the validator flag are not touched, so refreshHostFacts has to carry those over.
void HalvoProcessor::captureHostFacts(HostFacts& facts) const {
    facts.sampleRate = processSetup.sampleRate;
    facts.maxBlockFrames = processSetup.maxSamplesPerBlock;
    // Any mode other than offline or prefetch is reported as realtime.
    facts.processMode = processSetup.processMode == kOffline    ? kHostProcessOffline
                        : processSetup.processMode == kPrefetch ? kHostProcessPrefetch
                                                                : kHostProcessRealtime;
    facts.sampleSize = processSetup.symbolicSampleSize == kSample64 ? 64 : 32;
    const uint32 latency = latencySamples();
    // Latency is unsigned here but signed in the facts. A value of 3000000000 is held at
    // 2147483647 instead of turning negative.
    facts.latencySamples = latency > static_cast<uint32>(INT32_MAX) ? INT32_MAX : static_cast<int32>(latency);
    facts.tailKind = kHostTailUnreported;
    facts.tailSamples = 0;
    facts.internalSampleRate = 0.0;
    facts.busCount = 0;

    // Bus ids join the prefix and the list index, giving "in0", "in1" or "out0". A null entry is
    // skipped but keeps its index, so later ids don't shift.
    auto addBuses = [&facts](const BusList& list, const char* prefix, bool isInput) {
        for (int32 i = 0; i < list.size(); ++i) {
            auto* bus = static_cast<AudioBus*>(list.at(i));
            if (bus == nullptr) continue;
            char id[32];
            std::snprintf(id, sizeof id, "%s%d", prefix, i);
            const SpeakerArrangement arr = bus->getArrangement();
            // Arrangements other than mono and stereo get no layout name; their width still shows
            // in the channel count.
            const char* layout = arr == SpeakerArr::kStereo ? "stereo" : arr == SpeakerArr::kMono ? "mono" : nullptr;
            facts.addBus(id, isInput, SpeakerArr::getChannelCount(arr), bus->isActive(), layout);
        }
    };
    addBuses(audioInputs, "in", true);
    addBuses(audioOutputs, "out", false);
}

// Builds a fresh set of facts from the defaults, keeps the three host identity fields from the
// last set, then stores and sends the result. Starting from defaults keeps stale values of other
// fields from surviving.
void HalvoProcessor::refreshHostFacts() {
    HostFacts facts = defaultHostFacts();
    std::memcpy(facts.hostName, lastHostFacts.hostName, sizeof facts.hostName);
    std::memcpy(facts.hostVersion, lastHostFacts.hostVersion, sizeof facts.hostVersion);
    facts.validatorHost = lastHostFacts.validatorHost;
    captureHostFacts(facts);
    lastHostFacts = facts;
    // The payload is the struct's raw bytes, although the attribute is named "json", so the
    // receiver needs the same struct layout.
    sendJsonMessage("halvo.diag.hostFacts", &lastHostFacts, sizeof lastHostFacts);
}

namespace {

// The "json" payload of a message, when it has a readable non-null one.
bool jsonPayload(IMessage* message, const char*& data, uint32& size) {
    IAttributeList* attributes = message->getAttributes();
    if (attributes == nullptr) return false;
    const void* bytes = nullptr;
    uint32 length = 0;
    if (attributes->getBinary("json", bytes, length) != kResultOk) return false;
    if (bytes == nullptr) {
        // An empty attribute may come without storage behind it.
        if (length != 0) return false;
        bytes = "";
    }
    // The bytes stay owned by the message and need not end in a NUL. Callers must use them with
    // their size and before the message goes away.
    data = static_cast<const char*>(bytes);
    size = length;
    return true;
}

}  // namespace

// Both the controller's request and setState load through here. A failure is reported at once,
// while recording the source, path and pin is left to the caller, since each takes them from a
// different place.
RuntimeBankOutcome HalvoProcessor::loadRuntimeBankFromPath(const std::string& path, const std::string& source,
                                                           const std::string& instrument, std::string& detail) {
    const RuntimeBankOutcome outcome = loadAndOfferRuntimeBank(engine, path, source, instrument, detail);
    if (outcome != RuntimeBankOutcome::Ok) sendRuntimeDiagnostics(false);
    return outcome;
}

void HalvoProcessor::handleRuntimeBankRequest(const char* text, size_t size) {
    RuntimeBankRequest request = readRuntimeBankRequest(text, size);
    if (request.source.empty()) request.source = "user-folder";

    // This start value is also the answer to a request without a path, which loads nothing.
    RuntimeBankOutcome outcome = RuntimeBankOutcome::BankMissing;
    std::string detail;
    std::shared_ptr<const StagedBank> bank;
    if (!request.path.empty()) {
        outcome = loadRuntimeBankFromPath(request.path, request.source, request.instrument, detail);
        if (outcome == RuntimeBankOutcome::Ok) {
            // The bank is fetched back from the engine after the load, because the reply and the
            // instrument id below are taken from it.
            bank = engine.heldRuntimeBank();
            // These fields change only on success. After a failed request getState still describes
            // the bank loaded before.
            runtimeBankSource = request.source;
            runtimeBankPath = request.path;
            runtimeBankPin = request.sha256;
            // The bank's own instrument id wins over the requested one, which may be empty or
            // differ.
            runtimeBankInstrument = bank != nullptr ? bank->instrumentId : request.instrument;
        }
    }
    const std::string reply = writeRuntimeBankResult(runtimeBankOutcomeName(outcome), detail,
                                                     outcome == RuntimeBankOutcome::Ok ? bank.get() : nullptr);
    sendJsonMessage("halvo.runtimeBankResult", reply.data(), reply.size());
}

// Dispatches on the message id. Known ids are answered here even when their payload is missing or
// unreadable; a null message, a missing id or an unknown id goes to the base class.
tresult PLUGIN_API HalvoProcessor::notify(IMessage* message) {
    const char* id = message != nullptr ? message->getMessageID() : nullptr;
    if (id == nullptr) return AudioEffect::notify(message);
    const char* data = nullptr;
    uint32 size = 0;

    if (std::strcmp(id, "halvo.diag.transportPoll") == 0) {
        int64 reset = 0;
        IAttributeList* attributes = message->getAttributes();
        // Only a readable, nonzero "reset" clears the flag; a plain poll leaves it as it is.
        if (attributes != nullptr && attributes->getInt("reset", reset) == kResultOk && reset != 0) {
            transportReported = false;
        }
        return kResultOk;
    }
    if (std::strcmp(id, "halvo.diag.feedDrain") == 0) return kResultOk;
    if (std::strcmp(id, "halvo.diag.presetLoaded") == 0) {
        // A message without a payload means no preset, so the old id is dropped. getState writes
        // this id into the bank reference.
        if (jsonPayload(message, data, size))
            lastPresetId.assign(data, size);
        else
            lastPresetId.clear();
        return kResultOk;
    }
    if (std::strcmp(id, "halvo.diag.resetCounters") == 0) return kResultOk;
    if (std::strcmp(id, "halvo.loadRuntimeBank") == 0) {
        if (jsonPayload(message, data, size)) handleRuntimeBankRequest(data, size);
        return kResultOk;
    }
    if (std::strcmp(id, "halvo.padOverrides") == 0) {
        if (jsonPayload(message, data, size)) {
            SamplerPadOverrides pads;
            // Overrides are published only after a successful parse, so malformed text leaves the
            // engine's current ones in force.
            if (parseSamplerPadOverridesJson(data, size, pads)) engine.publishSamplerPadOverrides(pads);
        }
        return kResultOk;
    }
    if (std::strcmp(id, "halvo.stageResourceSlot") == 0) return kResultFalse;
    if (std::strcmp(id, "halvo.ccMap") == 0) {
        if (jsonPayload(message, data, size)) {
            // Parsed into a local copy so that a failed parse can't leave ccMap half changed. The
            // flag set on success is what makes getState write the map.
            CcMap parsed = defaultCcMap();
            if (parseCcMapJson(data, size, parsed)) {
                ccMap = parsed;
                ccMapValid = true;
            }
        }
        return kResultOk;
    }
    return AudioEffect::notify(message);
}

}  // namespace halvo
