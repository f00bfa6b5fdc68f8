// The system queries the system library needs beyond POSIX, one backend per
// platform (lmr_sysplat_linux.cpp here).
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes the running executable's path (not resolved) and a NUL into buf;
// returns its length, 0 when unknown or longer than cap - 1.
size_t lmr_sys_exec_path(char* buf, size_t cap);
// The calling thread's user and system CPU time in microseconds; 0 on failure.
int lmr_sys_thread_times(double* user_us, double* system_us);
// Free physical pages and the page size; 0 when unknown.
double lmr_sys_free_pages(void);
double lmr_sys_page_size(void);
// Fills buf with bytes from the system's secure random source; a source that
// cannot answer is a fatal trap.
void lmr_sys_random(void* buf, size_t n);

#ifdef __cplusplus
}  // extern "C"
#endif
