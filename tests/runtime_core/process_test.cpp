// Process facts: the uptime anchor and the release of the cached process
// values at every library reset.
#include <gtest/gtest.h>
#include <time.h>

#include "tests/runtime_core/rc_test_util.h"

namespace {

double nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Taken by this executable's own static initialisation, which may run before
// or after the runtime's; the anchor must lie close to it either way.
const double g_loadedAt = nowMs();

TEST(Process, UptimeCountsFromLoading) {
  EXPECT_GT(lmr_uptime_t0_ms, 0);
  EXPECT_NEAR(lmr_uptime_t0_ms, g_loadedAt, 1000);
  const double up = lmr_process_uptime();
  EXPECT_GE(up, 0);
  EXPECT_NEAR(up, (nowMs() - g_loadedAt) / 1000, 1);
  EXPECT_NEAR(lmr_perf_now(), nowMs() - lmr_uptime_t0_ms, 50);
  EXPECT_EQ(lmr_process_in_exit, 0);
  EXPECT_EQ(lmr_process_exit_hook, nullptr);
  EXPECT_EQ(lmr_stdin_destroy_hook, nullptr);
}

TEST(Process, ResetReleasesTheCachedValues) {
  lmr_str** slots[] = {&lmr_platform_str, &lmr_arch_str, &lmr_versions_node_str, &lmr_versions_openssl_str,
                       &lmr_exec_path_str};
  std::vector<lmr_str*> held;
  for (lmr_str** slot : slots) {
    *slot = rc::str("cached");
    held.push_back(static_cast<lmr_str*>(lmr_str_retain_v(*slot)));  // a caller's reference
  }
  lmr_lib_session_cleanup();
  for (size_t i = 0; i < held.size(); i++) {
    EXPECT_EQ(*slots[i], nullptr);
    EXPECT_EQ(held[i]->rc, 1);  // callers' references stay valid
    EXPECT_EQ(rc::text(held[i]), "cached");
  }
  lmr_lib_session_cleanup();  // empty slots: nothing happens
  lmr_platform_str = rc::str("again");
  lmr_str* keep = static_cast<lmr_str*>(lmr_str_retain_v(lmr_platform_str));
  lmr_library_reset();
  EXPECT_EQ(lmr_platform_str, nullptr);
  EXPECT_EQ(keep->rc, 1);
  lmr_str_release(keep);
  for (lmr_str* s : held) lmr_str_release(s);
}

TEST(Process, ResetReleasesTheCachedArgvArray) {
  lmr_argv_arr = lmr_arr_new(LMR_ARR_STRING, 1);
  lmr_arr_push_ref(lmr_argv_arr, rc::str("lumac"));
  lmr_arr* held = static_cast<lmr_arr*>(lmr_arr_retain_v(lmr_argv_arr));
  lmr_lib_session_cleanup();
  EXPECT_EQ(lmr_argv_arr, nullptr);
  EXPECT_EQ(held->rc, 1);
  lmr_arr_release(held);
}

}  // namespace
