// Runtime diagnostics of the kernel host: the bounded record of what went
// wrong while configuring, loading and rendering, and the lock-free queue
// that carries audio-thread diagnostics (numbers only, no text) to the UI
// thread, which drains it into the ring before each report.
#pragma once

#include <atomic>
#include <cstdint>

inline constexpr uint32_t HALVO_RUNTIME_DIAGNOSTIC_CAPACITY = 32;
inline constexpr uint32_t HALVO_RUNTIME_DIAGNOSTIC_CODE_COUNT = 28;

struct halvo_runtime_diagnostic {
    uint32_t sequence;  // unique per kernel host, from 1
    uint32_t code;      // 1..28
    uint8_t severity;   // halvo_runtime_severity
    uint8_t phase;      // halvo_runtime_phase
    uint16_t reserved;  // always 0
    char message[192];  // NUL-terminated, at most 191 characters
    char detail[128];   // NUL-terminated, at most 127 characters
};

// Keeps the first 32 diagnostics of the kernel host's life and only counts
// later ones; never emptied or rotated.
struct halvo_runtime_diagnostic_ring {
    uint32_t version;
    uint32_t nextSequence;
    uint32_t dropped;
    uint32_t firstErrorSequence;  // 0 while no error or fatal was recorded
    uint32_t count;
    halvo_runtime_diagnostic records[HALVO_RUNTIME_DIAGNOSTIC_CAPACITY];
};

enum halvo_runtime_severity : uint8_t {
    HALVO_SEVERITY_INFO = 0,
    HALVO_SEVERITY_WARNING = 1,
    HALVO_SEVERITY_ERROR = 2,
    HALVO_SEVERITY_FATAL = 3,
};

enum halvo_runtime_phase : uint8_t {
    HALVO_PHASE_BUILD = 0,
    HALVO_PHASE_PACKAGE = 1,
    HALVO_PHASE_INSTALL = 2,
    HALVO_PHASE_SCAN = 3,
    HALVO_PHASE_LOAD = 4,
    HALVO_PHASE_CONFIGURE = 5,
    HALVO_PHASE_ACTIVATE = 6,
    HALVO_PHASE_PROCESS = 7,
    HALVO_PHASE_PRESET = 8,
    HALVO_PHASE_STATE = 9,
    HALVO_PHASE_EDITOR = 10,
    HALVO_PHASE_SHUTDOWN = 11,
};

// Diagnostic codes this product records (the others exist only in the
// name table).
enum halvo_runtime_code : uint32_t {
    HALVO_DIAG_KERNEL_CREATE_FAILED = 1,
    HALVO_DIAG_RATE_ADAPTER_FAILED = 2,
    HALVO_DIAG_PROCESS_FAILED = 4,
    HALVO_DIAG_INVALID_CONFIGURATION = 14,
    HALVO_DIAG_ENGINE_UNAVAILABLE = 15,
    HALVO_DIAG_EVENT_REJECTED = 22,
    HALVO_DIAG_DIAGNOSTICS_OVERFLOW = 25,
    HALVO_DIAG_UNKNOWN = 26,
    HALVO_DIAG_BANK_MISSING = 27,
    HALVO_DIAG_BANK_HASH_MISMATCH = 28,
};

// Name tables, indexed by code - 1, severity and phase.
extern const char* const kRuntimeDiagnosticCodeNames[HALVO_RUNTIME_DIAGNOSTIC_CODE_COUNT];
extern const char* const kRuntimeDiagnosticSeverityNames[4];
extern const char* const kRuntimeDiagnosticPhaseNames[12];

// A ring in its initial state: version 1, next sequence 1, empty.
halvo_runtime_diagnostic_ring halvo_runtime_diagnostic_ring_initial();

// UI thread. Appends one diagnostic (null texts count as empty; longer texts
// are cut to their fields). A full ring only counts the diagnostic as dropped.
void halvo_runtime_diagnostic_ring_record(halvo_runtime_diagnostic_ring& ring, uint32_t code, uint8_t severity,
                                          uint8_t phase, const char* message, const char* detail);

namespace halvo {

// Single-producer (audio thread) single-consumer (UI thread) queue of 32
// pending diagnostics. Indices are free-running; a slot is index mod 32.
struct RealtimeDiagnosticQueue {
    struct Slot {
        uint32_t code;
        uint8_t severity;
        uint8_t phase;
        uint16_t reserved;
    };
    Slot slots[HALVO_RUNTIME_DIAGNOSTIC_CAPACITY];
    std::atomic<uint32_t> writeIndex{0};
    std::atomic<uint32_t> readIndex{0};
    std::atomic<uint32_t> dropped{0};

    RealtimeDiagnosticQueue();

    // Audio thread: wait-free, no allocation. Counts the push as dropped when
    // 32 entries are pending.
    void push(uint32_t code, uint8_t severity, uint8_t phase);
    // UI thread: moves every pending entry into the ring (message by code,
    // detail "audio callback"), then records one overflow diagnostic when
    // pushes were dropped since the last drain.
    void drainInto(halvo_runtime_diagnostic_ring& ring);
    // UI thread: entries pending or drops counted.
    bool hasPending() const;
};

}  // namespace halvo
