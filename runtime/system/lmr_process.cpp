// Console lines, standard streams and the facts and controls of the running
// process.
#include "runtime/system/lmr_process.h"

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "runtime/core/lmr_arr.h"
#include "runtime/core/lmr_exception.h"
#include "runtime/core/lmr_library.h"
#include "runtime/core/lmr_number_text.h"
#include "runtime/core/lmr_str.h"
#include "runtime/system/lmr_fs.h"
#include "runtime/system/lmr_sysplat.h"

// Output goes through C stdio and is flushed after each write, with stdout flushed before anything
// goes to stderr, so the two keep their order. Facts that stay fixed are built on first request
// into global slots and handed out as extra references until lmr_lib_session_cleanup empties the
// slots. Uptime and the performance clock count from an anchor taken at load time. Failures that a
// caller can handle are thrown as pending exceptions while the function returns normally, so
// callers must stop once a check has failed.
extern char** environ;

namespace {

// fma rounds once for the product and the sum together. 5 seconds and 250000000 nanoseconds give
// 5250.
double monotonicMs() {
  struct timespec ts = {0, 0};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return fma(static_cast<double>(ts.tv_sec), 1000.0, static_cast<double>(ts.tv_nsec) / 1000000.0);
}

// One table serves both directions, name to number and number to name; the reverse lookup takes
// the first row that matches.
struct SignalRow {
  const char* name;
  int number;
};

// This system's numbers: a signal sent by name must be the named signal
// here. Linux has no SIGINFO, so it is listed only where it exists.
const SignalRow kSignals[] = {
    {"SIGHUP", SIGHUP},   {"SIGINT", SIGINT},     {"SIGQUIT", SIGQUIT},     {"SIGILL", SIGILL},
    {"SIGTRAP", SIGTRAP}, {"SIGABRT", SIGABRT},   {"SIGFPE", SIGFPE},       {"SIGKILL", SIGKILL},
    {"SIGBUS", SIGBUS},   {"SIGSEGV", SIGSEGV},   {"SIGSYS", SIGSYS},       {"SIGPIPE", SIGPIPE},
    {"SIGALRM", SIGALRM}, {"SIGTERM", SIGTERM},   {"SIGURG", SIGURG},       {"SIGSTOP", SIGSTOP},
    {"SIGTSTP", SIGTSTP}, {"SIGCONT", SIGCONT},   {"SIGCHLD", SIGCHLD},     {"SIGTTIN", SIGTTIN},
    {"SIGTTOU", SIGTTOU}, {"SIGIO", SIGIO},       {"SIGXCPU", SIGXCPU},     {"SIGXFSZ", SIGXFSZ},
    {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF}, {"SIGWINCH", SIGWINCH},
#ifdef SIGINFO
    {"SIGINFO", SIGINFO},
#endif
    {"SIGUSR1", SIGUSR1}, {"SIGUSR2", SIGUSR2},
};

// Kept out of the table because it is an alias of SIGABRT: the name is accepted, but the number is
// reported back as "SIGABRT".
const int kSigIot = SIGIOT;

int signalByName(const lmr_str* name) {
  // Lengths are compared first, so memcmp stays within both texts. The match is exact and
  // case-sensitive: "sigterm" gives -1, which cannot collide with a real signal number.
  for (const SignalRow& r : kSignals)
    if (strlen(r.name) == name->len && memcmp(r.name, name->bytes, name->len) == 0) return r.number;
  if (name->len == 6 && memcmp(name->bytes, "SIGIOT", 6) == 0) return kSigIot;
  return -1;
}

// The slot keeps its own reference and the caller receives another, so a caller's release does not
// empty the cache.
lmr_str* cached(lmr_str** slot, const char* text) {
  if (!*slot) *slot = lmr_str_new(text, strlen(text));
  return static_cast<lmr_str*>(lmr_str_retain_v(*slot));
}

// A count argument as a number of elements: NaN and negatives are 0.
uint64_t countOf(double count) {
  // The negated test also catches NaN, which fails every comparison.
  if (!(count > 0)) return 0;
  // 1.8e19 lies just below 2^64, so any value that reaches the cast fits. 2.9 becomes 2.
  if (count >= 1.8e19) return UINT64_MAX;
  return static_cast<uint64_t>(count);
}

// Whole microseconds: 2 seconds and 500000 microseconds give 2500000.
double usOf(const struct timeval& tv) {
  return static_cast<double>(tv.tv_sec) * 1000000.0 + static_cast<double>(tv.tv_usec);
}

bool processTimes(double* user, double* system) {
  struct rusage ru;
  // Both outputs are set on failure too, because the callers ignore the result and return the
  // values directly.
  if (getrusage(RUSAGE_SELF, &ru) != 0) {
    *user = *system = 0;
    return false;
  }
  *user = usOf(ru.ru_utime);
  *system = usOf(ru.ru_stime);
  return true;
}

void throwKill(const char* name, int err) {
  char msg[32];
  // A known error is thrown with its name as both text and code, as in "kill ESRCH". Any other
  // gets its number in the text and no code.
  int n = name ? snprintf(msg, sizeof msg, "kill %s", name) : snprintf(msg, sizeof msg, "kill E%d", err);
  size_t len = n < 0 ? 0 : (static_cast<size_t>(n) < sizeof msg ? static_cast<size_t>(n) : sizeof msg - 1);
  if (name) lmr_throw_error_msg_code(LMR_ERROR_CLASS_ERROR, msg, len, name);
  else lmr_throw_error_msg(LMR_ERROR_CLASS_ERROR, msg, len);
}

bool pidOk(double pid) {
  // NaN fails the first comparison and infinities fail the range, so a passing value converts to
  // int exactly. Zero and negative values pass, since kill gives them meanings of their own for
  // process groups. After false an exception is pending and the caller must return.
  if (pid == trunc(pid) && pid >= -2147483648.0 && pid <= 2147483647.0) return true;
  char text[LMR_F64_TEXT_BUF];
  lmr_f64_to_str(text, pid);
  char msg[128];
  int n = snprintf(msg, sizeof msg, "The \"pid\" argument must be of type number. Received type number (%s)", text);
  lmr_throw_error_msg(LMR_ERROR_CLASS_TYPE, msg, static_cast<size_t>(n));
  return false;
}

void validatePrev(double v, const char* which) {
  // Accepts zero and any finite positive number; NaN fails the first test and infinity the second.
  if (v >= 0 && isfinite(v)) return;
  char text[LMR_F64_TEXT_BUF];
  lmr_f64_to_str(text, v);
  char msg[128];
  int n = snprintf(msg, sizeof msg, "The property 'prevValue.%s' is invalid. Received %s", which, text);
  lmr_throw_error_msg_code(LMR_ERROR_CLASS_RANGE, msg, static_cast<size_t>(n), "ERR_INVALID_ARG_VALUE");
}

}  // namespace

extern "C" {

// Monotonic milliseconds, set once by the load-time constructor.
double lmr_uptime_t0_ms;
// This array and the strings below are caches: null until first asked for, and each owning one
// reference while set.
lmr_arr* lmr_argv_arr;
lmr_str* lmr_platform_str;
lmr_str* lmr_arch_str;
lmr_str* lmr_versions_node_str;
lmr_str* lmr_versions_openssl_str;
lmr_str* lmr_exec_path_str;

uint8_t lmr_process_in_exit;
// Optional; called once the exit flag is set and before stdout is flushed, so what the hook prints
// to stdout still gets out.
void (*lmr_process_exit_hook)(double code);
void (*lmr_stdin_destroy_hook)(void);

// Runs while the library is being loaded, before any host call; this file is
// always linked because the library reset calls lmr_lib_session_cleanup.
__attribute__((constructor)) void lmr_uptime_anchor_init(void) { lmr_uptime_t0_ms = monotonicMs(); }

void lmr_lib_session_cleanup(void) {
  // Each slot is emptied before its reference is dropped, so no global is left pointing at a freed
  // block. References already given to callers stay valid, and the next request builds the value
  // anew.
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

// ---- console and streams ----

void lmr_console_write(void* c_stream, double count, const lmr_console_arg* args) {
  FILE* out = static_cast<FILE*>(c_stream);
  const uint64_t n = countOf(count);
  for (uint64_t i = 0; i < n; i++) {
    // The separator depends on position alone, so an argument that prints nothing, such as a null
    // string, still leaves its spaces: "a", null, 1 prints "a", two spaces and "1".
    if (i) fputc(' ', out);
    const lmr_console_arg& a = args[i];
    if (a.tag == LMR_CONSOLE_NUMBER) {
      const double v = a.payload.number;
      // -0 equals 0 in a comparison; only the sign bit tells them apart.
      if (v == 0 && signbit(v)) {
        fputs("-0", out);
      } else {
        char text[LMR_F64_TEXT_BUF];
        size_t len = lmr_f64_to_str(text, v);
        fwrite(text, 1, len, out);
      }
    } else if (a.tag == LMR_CONSOLE_STRING) {
      // Written by length, so text holding NUL bytes comes out whole.
      if (a.payload.string) fwrite(a.payload.string->bytes, 1, a.payload.string->len, out);
    } else if (a.tag == LMR_CONSOLE_BOOL) {
      fputs(a.payload.boolean ? "true" : "false", out);
    }
  }
  fputc('\n', out);
  fflush(out);
}

void lmr_console_log(double count, const lmr_console_arg* args) { lmr_console_write(stdout, count, args); }

void lmr_console_error(double count, const lmr_console_arg* args) {
  // Pushes out earlier normal output first, so that it appears ahead of the error when both
  // streams share a terminal.
  fflush(stdout);
  lmr_console_write(stderr, count, args);
}

void lmr_stdio_write(double stream, const unsigned char* bytes, uint64_t length) {
  FILE* out = stdout;
  // Only a value that truncates to 2 selects stderr; every other one goes to stdout.
  if (trunc(stream) == 2) {
    fflush(stdout);
    out = stderr;
  }
  // With length 0 the bytes pointer is not touched; the flush still happens.
  if (length) fwrite(bytes, 1, length, out);
  fflush(out);
}

int lmr_process_stdout_write(lmr_str* s) {
  lmr_stdio_write(1, reinterpret_cast<const unsigned char*>(s->bytes), s->len);
  return 1;
}

int lmr_process_stderr_write(lmr_str* s) {
  lmr_stdio_write(2, reinterpret_cast<const unsigned char*>(s->bytes), s->len);
  return 1;
}

int lmr_proc_stream_write(lmr_str* s, double stream) {
  lmr_stdio_write(trunc(stream) == 2 ? 2 : 1, reinterpret_cast<const unsigned char*>(s->bytes), s->len);
  return 1;
}

// ---- cached values and facts ----

double lmr_lib_arg_count(void) { return 0; }

lmr_str* lmr_lib_arg(double) { lmr_trap("lumac: a library build has no program arguments\n"); }

lmr_arr* lmr_process_argv(void) {
  // Every call returns the same array, so a change made through one reference is seen through the
  // others until the session cleanup.
  if (!lmr_argv_arr) {
    lmr_argv_arr = lmr_arr_new(LMR_ARR_STRING, 1);
    lmr_arr_push_ref(lmr_argv_arr, lmr_str_new("lumac", 5));
  }
  return static_cast<lmr_arr*>(lmr_arr_retain_v(lmr_argv_arr));
}

lmr_str* lmr_process_platform(void) {
#if defined(__APPLE__)
  return cached(&lmr_platform_str, "darwin");
#elif defined(__linux__)
  return cached(&lmr_platform_str, "linux");
#else
#error "unsupported platform"
#endif
}

lmr_str* lmr_process_arch(void) {
#if defined(__aarch64__)
  return cached(&lmr_arch_str, "arm64");
#elif defined(__x86_64__)
  return cached(&lmr_arch_str, "x64");
#else
#error "unsupported architecture"
#endif
}

lmr_str* lmr_process_versions_node(void) { return cached(&lmr_versions_node_str, "24.0.0"); }
lmr_str* lmr_process_versions_openssl(void) { return cached(&lmr_versions_openssl_str, "3.5.5"); }

lmr_str* lmr_process_exec_path(void) {
  if (!lmr_exec_path_str) {
    char raw[4096];
    if (!lmr_sys_exec_path(raw, sizeof raw)) raw[0] = 0;
    char resolved[PATH_MAX];
    // realpath resolves symbolic links and needs a buffer of PATH_MAX bytes. When it fails, the
    // path is kept as the system reported it.
    const char* use = realpath(raw, resolved) ? resolved : raw;
    lmr_exec_path_str = lmr_str_new(use, strlen(use));
  }
  return static_cast<lmr_str*>(lmr_str_retain_v(lmr_exec_path_str));
}

lmr_str* lmr_env_get(lmr_str* name) {
  const char* v = getenv(name->bytes);
  // Null means unset; a variable set to nothing gives an empty string instead.
  return v ? lmr_str_new(v, strlen(v)) : nullptr;
}

// 0 on success and -1 on failure, here and in lmr_env_unset. An existing value is replaced.
double lmr_env_set(lmr_str* name, lmr_str* value) { return setenv(name->bytes, value->bytes, 1); }
double lmr_env_unset(lmr_str* name) { return unsetenv(name->bytes); }

// A flat list in which names and values alternate, so its length is always even.
lmr_arr* lmr_env_pairs(void) {
  lmr_arr* out = lmr_arr_new(LMR_ARR_STRING, 0);
  for (char** e = environ; e && *e; e++) {
    const char* eq = strchr(*e, '=');
    // Entries without a name or without an equals sign are skipped. The split is at the first
    // sign, so "A=b=c" gives "A" and "b=c".
    if (!eq || eq == *e) continue;
    lmr_arr_push_ref(out, lmr_str_new(*e, static_cast<uint64_t>(eq - *e)));
    lmr_arr_push_ref(out, lmr_str_new(eq + 1, strlen(eq + 1)));
  }
  return out;
}

double lmr_process_pid(void) { return getpid(); }
double lmr_process_getuid(void) { return getuid(); }
double lmr_process_getgid(void) { return getgid(); }

lmr_str* lmr_process_cwd(void) {
  // Grown as needed: a working directory may be deeper than PATH_MAX.
  size_t cap = 4096;
  for (;;) {
    char* buf = static_cast<char*>(malloc(cap));
    if (!buf) lmr_arr_oom();
    if (getcwd(buf, cap)) {
      lmr_str* s = lmr_str_new(buf, strlen(buf));
      free(buf);
      return s;
    }
    free(buf);
    // Only a buffer that is too small is worth another try, and the doubling from 4096 ends at 16
    // MiB.
    if (errno != ERANGE || cap >= (size_t{1} << 24)) lmr_trap("lumac: process.cwd() failed\n");
    cap *= 2;
  }
}

void lmr_process_chdir(lmr_str* path) {
  if (!lmr_fs_path_ok(path, "directory")) return;
  if (chdir(path->bytes) != 0) lmr_fs_throw(errno, "chdir", path);
}

double lmr_process_umask(double mask) {
  // A negative mask means read only. The system can report the mask only by replacing it, so it is
  // set to 0 and put back at once; nothing may create files between the two calls.
  if (mask < 0) {
    mode_t old = umask(0);
    umask(old);
    return old;
  }
  // Brings the value into unsigned 32-bit range before the cast: NaN becomes 0, 18.7 becomes 18
  // (octal 022). The result is the previous mask.
  double m = isnan(mask) ? 0 : (mask < 4294967295.0 ? trunc(mask) : 4294967295.0);
  return umask(static_cast<mode_t>(m));
}

// ---- signals ----

double lmr_signal_from_name(lmr_str* name) { return signalByName(name); }

const char* lmr_signal_name(double number) {
  // The number is compared as a double, so 9 gives "SIGKILL" and 9.5 gives null. The returned text
  // is static and must not be freed.
  for (const SignalRow& r : kSignals)
    if (r.number == number) return r.name;
  return nullptr;
}

int lmr_kill_send(int pid, int signal) {
  if (kill(pid, signal) == 0) return 1;
  // Saved at once, before another library call can overwrite errno.
  const int err = errno;
  const char* name = err == ESRCH ? "ESRCH" : err == EPERM ? "EPERM" : err == EINVAL ? "EINVAL" : nullptr;
  throwKill(name, err);
  return 0;
}

int lmr_process_kill(double pid, double signal) {
  // The signal is truncated, so 15.9 sends 15; NaN and values outside int become -1, because
  // casting them would be undefined. Signal 0 delivers nothing and only tests whether the process
  // can be signalled.
  if (!pidOk(pid)) return 0;
  // A number that is no signal of this system is refused by kill itself.
  const int sig = signal >= -2147483648.0 && signal < 2147483648.0 ? static_cast<int>(trunc(signal)) : -1;
  return lmr_kill_send(static_cast<int>(pid), sig);
}

int lmr_process_kill_named(double pid, lmr_str* name) {
  // The pid is checked first, so with both arguments bad the error concerns the pid.
  if (!pidOk(pid)) return 0;
  const int sig = signalByName(name);
  if (sig < 0) {
    // 16 bytes of fixed text, the name and one spare byte. For "SIGFOO" that is 23 bytes, of which
    // 22 are passed as the message; its length is explicit, so no terminator is written.
    const size_t size = name->len + 17;
    char* msg = static_cast<char*>(malloc(size));
    if (!msg) lmr_arr_oom();
    memcpy(msg, "Unknown signal: ", 16);
    memcpy(msg + 16, name->bytes, name->len);
    lmr_throw_error_msg(LMR_ERROR_CLASS_TYPE, msg, name->len + 16);
    free(msg);
    return 0;
  }
  return lmr_kill_send(static_cast<int>(pid), sig);
}

// ---- exit, time and resources ----

void lmr_process_exit(double code) {
  // Set before the hook runs, so code called from it can see through lmr_process_exiting that the
  // exit is under way.
  lmr_process_in_exit = 1;
  if (lmr_process_exit_hook) lmr_process_exit_hook(code);
  // _Exit skips exit handlers and does not have to flush stdio, so pending output must be written
  // here.
  fflush(stdout);
  // The parent process sees only the low 8 bits: a code of 256 arrives as 0.
  _Exit(static_cast<int32_t>(lmr_to_uint32(code)));
}

int lmr_process_exiting(void) { return lmr_process_in_exit; }

void lmr_process_stdin_destroy(void) {
  if (lmr_stdin_destroy_hook) lmr_stdin_destroy_hook();
}

// Seconds, while lmr_perf_now gives the same span in milliseconds.
double lmr_process_uptime(void) { return (monotonicMs() - lmr_uptime_t0_ms) / 1000.0; }
double lmr_perf_now(void) { return monotonicMs() - lmr_uptime_t0_ms; }

// Microseconds for the whole process, 0 if the system call fails. The lmr_thread_ functions ask
// for the times of a thread instead.
double lmr_cpu_user(void) {
  double u, s;
  processTimes(&u, &s);
  return u;
}

double lmr_cpu_system(void) {
  double u, s;
  processTimes(&u, &s);
  return s;
}

double lmr_thread_cpu_user(void) {
  double u, s;
  lmr_sys_thread_times(&u, &s);
  return u;
}

double lmr_thread_cpu_system(void) {
  double u, s;
  lmr_sys_thread_times(&u, &s);
  return s;
}

void lmr_cpu_prev_validate(double prev_user, double prev_system) {
  validatePrev(prev_user, "user");
  // Stops after the first failure so that a second throw does not meet an exception already
  // pending.
  if (lmr_exc_pending()) return;
  validatePrev(prev_system, "system");
}

// The differences do not check prev themselves; lmr_cpu_prev_validate is the separate step for
// that.
double lmr_cpu_user_diff(double prev) { return lmr_cpu_user() - prev; }
double lmr_cpu_system_diff(double prev) { return lmr_cpu_system() - prev; }
double lmr_thread_cpu_user_diff(double prev) { return lmr_thread_cpu_user() - prev; }
double lmr_thread_cpu_system_diff(double prev) { return lmr_thread_cpu_system() - prev; }

double lmr_process_rusage(double index) {
  // The bounds fit the truncating cast below: -0.5 becomes 0 and 15.9 becomes 15, while NaN fails
  // and gives 0. The case numbers are the contract with callers, so their order must not change.
  if (!(index > -1 && index < 16)) return 0;
  struct rusage ru;
  if (getrusage(RUSAGE_SELF, &ru) != 0) return 0;
  switch (static_cast<int>(index)) {
    case 0: return usOf(ru.ru_utime);
    case 1: return usOf(ru.ru_stime);
#if defined(__APPLE__)
    // Integer division to whole kilobytes, so that both systems report the same unit: 1049600
    // bytes give 1025.
    case 2: return static_cast<double>(ru.ru_maxrss / 1024);  // bytes there
#else
    case 2: return static_cast<double>(ru.ru_maxrss);  // already kilobytes here
#endif
    case 3: return static_cast<double>(ru.ru_ixrss);
    case 4: return static_cast<double>(ru.ru_idrss);
    case 5: return static_cast<double>(ru.ru_isrss);
    case 6: return static_cast<double>(ru.ru_minflt);
    case 7: return static_cast<double>(ru.ru_majflt);
    case 8: return static_cast<double>(ru.ru_nswap);
    case 9: return static_cast<double>(ru.ru_inblock);
    case 10: return static_cast<double>(ru.ru_oublock);
    case 11: return static_cast<double>(ru.ru_msgsnd);
    case 12: return static_cast<double>(ru.ru_msgrcv);
    case 13: return static_cast<double>(ru.ru_nsignals);
    case 14: return static_cast<double>(ru.ru_nvcsw);
    case 15: return static_cast<double>(ru.ru_nivcsw);
    default: return 0;
  }
}

double lmr_constrained_memory(void) { return 0; }

double lmr_available_memory(void) { return lmr_sys_free_pages() * lmr_sys_page_size(); }

}  // extern "C"
