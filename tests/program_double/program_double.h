// A scriptable stand-in for the compiled program: implements the program
// interface of plugin/program_interface.h with the same handle, queue and
// status rules, records every call with its arguments in a fixed log (no
// allocation after load), and renders a recognisable pattern (or, on
// request, a sine or its note-ons as impulses):
//   channel 0, frame i of process call n (n counts from 1 since the last
//   orvane_double_reset):   n * 256 + i + 1
//   channel 1:            -(n * 256 + i + 1)
// Tests that link the library call these functions directly; tests that load
// the OrvaneTest bundle find them with dlsym on the bundle's handle.
#pragma once

#include <cstdint>

#define ORVANE_DOUBLE_API extern "C" __attribute__((visibility("default")))

enum orvane_double_entry : uint32_t {
    ORVANE_DOUBLE_RUNTIME_INIT = 1,
    ORVANE_DOUBLE_SET_PANIC_SINK = 2,
    ORVANE_DOUBLE_COLLECT = 3,
    ORVANE_DOUBLE_ABI_VERSION = 4,
    ORVANE_DOUBLE_CREATE = 5,
    ORVANE_DOUBLE_INPUT_VIEW = 6,
    ORVANE_DOUBLE_OUTPUT_VIEW = 7,
    ORVANE_DOUBLE_PUSH_EVENT = 8,
    ORVANE_DOUBLE_PROCESS = 9,
    ORVANE_DOUBLE_RESET = 10,
    ORVANE_DOUBLE_DESTROY = 11,
};

struct orvane_double_call {
    uint32_t entry;  // orvane_double_entry
    uint32_t handle;
    uint32_t kind;      // push_event
    uint32_t frame;     // push_event; frames for process
    uint32_t a;         // push_event
    uint32_t maxBlock;  // create
    uint32_t inputs;    // create
    uint32_t outputs;   // create
    double value;       // push_event value; create sample rate
    double result;      // the entry's result (status, handle); 0 for void entries
    uint32_t thread;    // small id of the calling thread (first seen = 1)
    uint32_t overlap;   // another entry was running when this one started
};

// Clears the log, every script and the process-call counter. Instances stay.
ORVANE_DOUBLE_API void orvane_double_reset(void);
// Number of calls recorded since the last reset, and one of them (0 when the
// index is out of range).
ORVANE_DOUBLE_API uint32_t orvane_double_call_count(void);
ORVANE_DOUBLE_API int orvane_double_get_call(uint32_t index, orvane_double_call* out);
// Calls of one entry since the last reset.
ORVANE_DOUBLE_API uint32_t orvane_double_count_of(uint32_t entry);
// Calls that started while another entry was still running (never reset).
ORVANE_DOUBLE_API uint32_t orvane_double_overlaps(void);
ORVANE_DOUBLE_API uint32_t orvane_double_live_instances(void);

// create answers 0 for this exact rate (up to 8 rates).
ORVANE_DOUBLE_API void orvane_double_refuse_rate(double rate);
// create answers 0 for every request.
ORVANE_DOUBLE_API void orvane_double_refuse_all_creates(int on);
// push_event answers `status` for events of this kind (0 ends the script).
ORVANE_DOUBLE_API void orvane_double_refuse_kind(uint32_t kind, double status);
// push_event answers `status` for the next `times` parameter events of this
// index (times < 0: always).
ORVANE_DOUBLE_API void orvane_double_refuse_param(uint32_t index, double status, int times);
// push_event answers `status` for an event at this frame (any kind).
ORVANE_DOUBLE_API void orvane_double_refuse_frame(uint32_t frame, double status);
// The next `times` process calls answer `status` without rendering.
ORVANE_DOUBLE_API void orvane_double_fail_process(int times, double status);
// View faults: 1 gives a null output pointer, 2 a count of 255.
ORVANE_DOUBLE_API void orvane_double_output_view_fault(int fault);
// A null input view pointer.
ORVANE_DOUBLE_API void orvane_double_null_input_view(int on);
// process renders zeros instead of the pattern.
ORVANE_DOUBLE_API void orvane_double_render_silence(int on);
// process renders a sine of `frequency` Hz and peak `amplitude` on both
// channels, its phase counted from the instance's first rendered frame at the
// rate it was created with.
ORVANE_DOUBLE_API void orvane_double_render_sine(double frequency, double amplitude);
// process renders zeros with one impulse per note-on it accepted in that
// call: at the event's frame, as high as its velocity, on both channels
// (0 returns to the pattern).
ORVANE_DOUBLE_API void orvane_double_render_impulses(int on);
// Calls the installed trap sink with the given record, as a fatal fault
// would (the double does not end the process afterwards).
ORVANE_DOUBLE_API void orvane_double_raise_trap(const unsigned char* record, unsigned long length);

typedef void (*orvane_double_reset_fn)(void);
typedef uint32_t (*orvane_double_call_count_fn)(void);
typedef int (*orvane_double_get_call_fn)(uint32_t, orvane_double_call*);
typedef uint32_t (*orvane_double_count_of_fn)(uint32_t);
typedef void (*orvane_double_refuse_rate_fn)(double);
typedef void (*orvane_double_refuse_all_creates_fn)(int);
typedef void (*orvane_double_refuse_kind_fn)(uint32_t, double);
typedef void (*orvane_double_refuse_param_fn)(uint32_t, double, int);
typedef void (*orvane_double_refuse_frame_fn)(uint32_t, double);
typedef void (*orvane_double_fail_process_fn)(int, double);
typedef void (*orvane_double_output_view_fault_fn)(int);
typedef void (*orvane_double_render_silence_fn)(int);
typedef void (*orvane_double_render_sine_fn)(double, double);
typedef void (*orvane_double_render_impulses_fn)(int);
typedef uint32_t (*orvane_double_live_instances_fn)(void);
