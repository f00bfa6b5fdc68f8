// Process facts of the system library: the uptime anchor recorded when the
// bundle loads, the cached process values, and the hooks an embedding host
// may set (nothing in this product sets them).
#pragma once

#include "runtime/core/lmr_value.h"

#ifdef __cplusplus
extern "C" {
#endif

// Monotonic-clock reading in milliseconds taken when the library is loaded.
extern double lmr_uptime_t0_ms;

// Cached process values: null until first use, then shared.
extern lmr_arr* lmr_argv_arr;
extern lmr_str* lmr_platform_str;
extern lmr_str* lmr_arch_str;
extern lmr_str* lmr_versions_node_str;
extern lmr_str* lmr_versions_openssl_str;
extern lmr_str* lmr_exec_path_str;

__attribute__((visibility("default"))) extern uint8_t lmr_process_in_exit;
__attribute__((visibility("default"))) extern void (*lmr_process_exit_hook)(double code);
__attribute__((visibility("default"))) extern void (*lmr_stdin_destroy_hook)(void);

// Runs once at load, before any host call.
void lmr_uptime_anchor_init(void);
// Releases the cached process values; run by every library reset.
void lmr_lib_session_cleanup(void);
// Seconds / milliseconds since the anchor.
double lmr_process_uptime(void);
double lmr_perf_now(void);

#ifdef __cplusplus
}  // extern "C"
#endif
