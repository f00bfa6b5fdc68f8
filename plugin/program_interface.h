// The compiled program's exported interface, as the kernel host calls it.
// The program (program/) and the test double (tests/program_double/) both
// implement exactly these eleven entries. The program is one process-wide,
// non-reentrant unit: every call from the shell goes through ProgramLock
// (plugin/program_lock.h).
#pragma once

#include <cstdint>

// Instance handle; 0 is never a valid handle.
typedef uint32_t ProgramHandle;
// Result of push_event, process, reset and destroy: 0 means done.
typedef double ProgramStatus;

// Receives the trap record (at most 2048 bytes, not NUL-terminated) of a
// fatal program fault; the runtime ends the process when it returns.
typedef void (*lmpr_orvane_9d51c8e3f217_panic_sink)(void* context, const unsigned char* record,
                                                     unsigned long length, unsigned long long site);

extern "C" {

void lmpr_orvane_9d51c8e3f217_runtime_init(void);
void lmpr_orvane_9d51c8e3f217_set_panic_sink(lmpr_orvane_9d51c8e3f217_panic_sink sink, void* context);
uint64_t lmpr_orvane_9d51c8e3f217_collect(void);
double lmpr_orvane_9d51c8e3f217_abi_version(void);
double lmpr_orvane_9d51c8e3f217_create(uint32_t maxBlock, uint32_t inputChannels, uint32_t outputChannels,
                                       double sampleRate);
void lmpr_orvane_9d51c8e3f217_input_view(uint32_t handle, float** data, uint64_t* count);
void lmpr_orvane_9d51c8e3f217_output_view(uint32_t handle, float** data, uint64_t* count);
double lmpr_orvane_9d51c8e3f217_push_event(uint32_t handle, uint32_t kind, uint32_t frame, uint32_t a,
                                           double value);
double lmpr_orvane_9d51c8e3f217_process(uint32_t handle, uint32_t frames);
double lmpr_orvane_9d51c8e3f217_reset(uint32_t handle);
double lmpr_orvane_9d51c8e3f217_destroy(uint32_t handle);

}  // extern "C"

// Event kinds of push_event.
inline constexpr uint32_t kProgramEventParameter = 1;
inline constexpr uint32_t kProgramEventNoteOn = 2;
inline constexpr uint32_t kProgramEventNoteOff = 3;
inline constexpr uint32_t kProgramEventControlChange = 4;
