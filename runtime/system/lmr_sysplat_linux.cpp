// Linux backends of the system queries: /proc/self/exe, the per-thread
// resource usage, sysconf and getrandom.
#if defined(__linux__)
#include "runtime/system/lmr_sysplat.h"

#include <errno.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

#include "runtime/core/lmr_library.h"

extern "C" {

size_t lmr_sys_exec_path(char* buf, size_t cap) {
  if (cap == 0) return 0;
  ssize_t n = readlink("/proc/self/exe", buf, cap - 1);
  // readlink cuts a long path silently and adds no NUL, so a result that fills all cap - 1 bytes
  // may be a cut one and counts as unknown. With cap 16, the longest path returned has 14 bytes.
  if (n <= 0 || static_cast<size_t>(n) >= cap - 1) {
    buf[0] = 0;
    return 0;
  }
  buf[n] = 0;
  return static_cast<size_t>(n);
}

int lmr_sys_thread_times(double* user_us, double* system_us) {
  struct rusage ru;
  if (getrusage(RUSAGE_THREAD, &ru) != 0) {
    *user_us = 0;
    *system_us = 0;
    return 0;
  }
  *user_us = static_cast<double>(ru.ru_utime.tv_sec) * 1e6 + static_cast<double>(ru.ru_utime.tv_usec);
  *system_us = static_cast<double>(ru.ru_stime.tv_sec) * 1e6 + static_cast<double>(ru.ru_stime.tv_usec);
  return 1;
}

double lmr_sys_free_pages(void) {
  // sysconf gives -1 when it has no figure, and the test for a positive count turns that into the
  // 0 callers expect.
  long n = sysconf(_SC_AVPHYS_PAGES);
  return n > 0 ? static_cast<double>(n) : 0;
}

double lmr_sys_page_size(void) {
  long n = sysconf(_SC_PAGESIZE);
  return n > 0 ? static_cast<double>(n) : 0;
}

void lmr_sys_random(void* buf, size_t n) {
  unsigned char* p = static_cast<unsigned char*>(buf);
  // getrandom may deliver fewer bytes than asked, so the pointer moves past what arrived until
  // nothing is left. Only an interrupting signal is retried; the trap must not return, because got
  // is still negative below it.
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      lmr_trap("lumac: random source failed\n");
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
}

}  // extern "C"
#endif
