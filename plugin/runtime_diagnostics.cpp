/*
 * Keeps a bounded log of diagnostics and brings audio-thread events into it. The audio thread
 * pushes small numeric entries into a lock-free queue; the UI thread drains them, adds the texts
 * and appends them to the ring, which holds the first 32 records and then only counts. The queue
 * relies on one producer and one consumer, each advancing its own index. Loss is counted in two
 * places: in the queue between drains and in the ring once it is full.
 */
#include "plugin/runtime_diagnostics.h"

#include <cstdio>
#include <cstring>

#include "plugin/text_cut.h"

// The order is fixed by the numeric codes: code 4, a failed process call, reads entry 3. Inserting
// a name in the middle would mislabel all codes after it.
const char* const kRuntimeDiagnosticCodeNames[HALVO_RUNTIME_DIAGNOSTIC_CODE_COUNT] = {
    "runtime.kernel-create-failed",
    "runtime.rate-adapter-init-failed",
    "runtime.unsupported-processing-configuration",
    "runtime.process-failed",
    "runtime.suspicious-silence",
    "preset.bank-mismatch",
    "preset.processor-apply-failed",
    "state.decode-failed",
    "state.restore-failed",
    "editor.bundle-identity-mismatch",
    "editor.bridge-timeout",
    "install.artifact-stale",
    "install.duplicate-scan-candidate",
    "runtime.invalid-configuration",
    "runtime.engine-unavailable",
    "build.dependency-missing",
    "build.artifact-missing",
    "host.validator-missing",
    "runtime.realtime-violation",
    "runtime.nonfinite-audio",
    "runtime.callback-missing",
    "runtime.event-rejected",
    "runtime.host-connection-failed",
    "runtime.closed",
    "runtime.diagnostics-overflow",
    "runtime.unknown",
    "bank.missing",
    "bank.hash-mismatch",
};

const char* const kRuntimeDiagnosticSeverityNames[4] = {"info", "warning", "error", "fatal"};

const char* const kRuntimeDiagnosticPhaseNames[12] = {
    "build", "package", "install", "scan", "load", "configure",
    "activate", "process", "preset", "state", "editor", "shutdown",
};

halvo_runtime_diagnostic_ring halvo_runtime_diagnostic_ring_initial() {
    halvo_runtime_diagnostic_ring ring;
    // Zeroing the whole struct also empties the text fields and leaves firstErrorSequence at 0,
    // meaning no error so far.
    std::memset(&ring, 0, sizeof ring);
    ring.version = 1;
    ring.nextSequence = 1;
    return ring;
}

void halvo_runtime_diagnostic_ring_record(halvo_runtime_diagnostic_ring& ring, uint32_t code, uint8_t severity,
                                          uint8_t phase, const char* message, const char* detail) {
    const uint32_t s = ring.nextSequence;
    // The number is used up even when the record is then dropped. The 33rd diagnostic takes 33
    // without being stored, and nextSequence moves on to 34.
    ring.nextSequence = s + 1;
    if (ring.count >= HALVO_RUNTIME_DIAGNOSTIC_CAPACITY) {
        ring.dropped += 1;
        return;
    }
    halvo_runtime_diagnostic& r = ring.records[ring.count];
    r.sequence = s;
    r.code = code;
    r.severity = severity;
    r.phase = phase;
    r.reserved = 0;
    // The records reach the editor page in the runtime-health report, which
    // must stay valid UTF-8: cut on character boundaries.
    halvo::copyDiagnosticText(r.message, sizeof r.message, message);
    halvo::copyDiagnosticText(r.detail, sizeof r.detail, detail);
    ring.count += 1;
    // Set once, by the first stored error or fatal record. One dropped by a full ring returns
    // earlier and never gets here.
    if (severity >= HALVO_SEVERITY_ERROR && ring.firstErrorSequence == 0) ring.firstErrorSequence = s;
}

namespace halvo {

RealtimeDiagnosticQueue::RealtimeDiagnosticQueue() {
    for (Slot& s : slots) s = Slot{HALVO_DIAG_UNKNOWN, HALVO_SEVERITY_ERROR, HALVO_PHASE_PROCESS, 0};
}

void RealtimeDiagnosticQueue::push(uint32_t code, uint8_t severity, uint8_t phase) {
    const uint32_t w = writeIndex.load(std::memory_order_relaxed);
    // Acquire pairs with the release store in drainInto: a slot counted as free here has already
    // been read by the UI thread.
    const uint32_t r = readIndex.load(std::memory_order_acquire);
    // Unsigned subtraction stays right when the indices wrap: w = 5 and r = 4294967290 give 11
    // pending entries.
    if (w - r < HALVO_RUNTIME_DIAGNOSTIC_CAPACITY) {
        slots[w % HALVO_RUNTIME_DIAGNOSTIC_CAPACITY] = Slot{code, severity, phase, 0};
        // Published only after the slot is filled, with release order, so the reader never sees an
        // index ahead of its data.
        writeIndex.store(w + 1, std::memory_order_release);
    } else {
        dropped.fetch_add(1, std::memory_order_relaxed);
    }
}

void RealtimeDiagnosticQueue::drainInto(halvo_runtime_diagnostic_ring& ring) {
    const uint32_t r = readIndex.load(std::memory_order_relaxed);
    // The end is read once. Entries pushed during the drain wait for the next one, which keeps the
    // loop bounded.
    const uint32_t w = writeIndex.load(std::memory_order_acquire);
    for (uint32_t i = r; i != w; ++i) {
        const Slot s = slots[i % HALVO_RUNTIME_DIAGNOSTIC_CAPACITY];
        const char* message;
        if (s.code == HALVO_DIAG_PROCESS_FAILED)
            message = "audio process callback failed; output was cleared";
        else if (s.code == HALVO_DIAG_RATE_ADAPTER_FAILED)
            message = "sample-rate adapter failed; output was cleared";
        else
            message = "runtime diagnostic observed on the audio callback";
        halvo_runtime_diagnostic_ring_record(ring, s.code, s.severity, s.phase, message, "audio callback");
    }
    // All drained slots are handed back together, after the last has been copied; an earlier store
    // would let the producer overwrite unread entries.
    readIndex.store(w, std::memory_order_release);
    // Reading and zeroing in one step means a drop counted at the same moment lands either in this
    // report or in the next.
    const uint32_t n = dropped.exchange(0, std::memory_order_acq_rel);
    if (n > 0) {
        char detail[128];
        std::snprintf(detail, sizeof detail, "dropped=%u; source=audio callback", n);
        halvo_runtime_diagnostic_ring_record(ring, HALVO_DIAG_DIAGNOSTICS_OVERFLOW, HALVO_SEVERITY_WARNING,
                                             HALVO_PHASE_PROCESS, "audio diagnostic queue overflowed", detail);
    }
}

// Drops count as pending too, since they still have to be reported as an overflow record.
bool RealtimeDiagnosticQueue::hasPending() const {
    return writeIndex.load(std::memory_order_acquire) != readIndex.load(std::memory_order_relaxed) ||
           dropped.load(std::memory_order_relaxed) != 0;
}

}  // namespace halvo
