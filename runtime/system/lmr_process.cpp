// Process facts: the uptime anchor and the cached process values released by
// every library reset.
#include "runtime/system/lmr_process.h"

#include <math.h>
#include <time.h>

#include "runtime/core/lmr_arr.h"
#include "runtime/core/lmr_str.h"

namespace {

double monotonicMs() {
  struct timespec ts = {0, 0};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return fma(static_cast<double>(ts.tv_sec), 1000.0, static_cast<double>(ts.tv_nsec) / 1000000.0);
}

}  // namespace

extern "C" {

double lmr_uptime_t0_ms;
lmr_arr* lmr_argv_arr;
lmr_str* lmr_platform_str;
lmr_str* lmr_arch_str;
lmr_str* lmr_versions_node_str;
lmr_str* lmr_versions_openssl_str;
lmr_str* lmr_exec_path_str;

uint8_t lmr_process_in_exit;
void (*lmr_process_exit_hook)(double code);
void (*lmr_stdin_destroy_hook)(void);

// Runs while the library is being loaded, before any host call; this file is
// always linked because the library reset calls lmr_lib_session_cleanup.
__attribute__((constructor)) void lmr_uptime_anchor_init(void) { lmr_uptime_t0_ms = monotonicMs(); }

void lmr_lib_session_cleanup(void) {
  lmr_arr* argv = lmr_argv_arr;
  lmr_argv_arr = nullptr;
  if (argv) lmr_arr_release(argv);
  lmr_str** order[] = {&lmr_platform_str, &lmr_exec_path_str, &lmr_arch_str, &lmr_versions_node_str,
                       &lmr_versions_openssl_str};
  for (lmr_str** slot : order) {
    lmr_str* s = *slot;
    *slot = nullptr;
    lmr_str_release(s);
  }
}

double lmr_process_uptime(void) { return (monotonicMs() - lmr_uptime_t0_ms) / 1000.0; }
double lmr_perf_now(void) { return monotonicMs() - lmr_uptime_t0_ms; }

}  // extern "C"
