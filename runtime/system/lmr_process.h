// Console and process layer of the system library: console lines, standard
// streams, program arguments, platform facts, environment, identity,
// signals, working directory, exit, uptime, CPU and memory figures, the
// file-creation mask, and the hooks an embedding host may set (nothing in
// this product sets them).
//
// Numbers (counts, stream numbers, ids, signal numbers, figures) cross as
// doubles and booleans as int 0/1; raw byte lengths are uint64_t. Strings
// are borrowed; string and array results are owned by the caller. Nothing
// here is thread-safe: compiled code runs on one thread at a time.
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

// One console argument: tag 0 number, 1 string, 2 boolean (payload byte 0/1);
// any other tag prints nothing.
typedef struct lmr_console_arg {
  uint32_t tag;
  union {
    double number;
    lmr_str* string;
    uint8_t boolean;
  } payload;
} lmr_console_arg;

enum { LMR_CONSOLE_NUMBER = 0, LMR_CONSOLE_STRING = 1, LMR_CONSOLE_BOOL = 2 };

// Runs once at load, before any host call.
void lmr_uptime_anchor_init(void);
// Releases the cached process values; run by every library reset.
void lmr_lib_session_cleanup(void);

// Console and streams. A count is truncated; NaN and negatives write no
// arguments.
void lmr_console_log(double count, const lmr_console_arg* args);
void lmr_console_error(double count, const lmr_console_arg* args);
void lmr_console_write(void* c_stream, double count, const lmr_console_arg* args);  // FILE*
void lmr_stdio_write(double stream, const unsigned char* bytes, uint64_t length);
int lmr_process_stdout_write(lmr_str* s);
int lmr_process_stderr_write(lmr_str* s);
int lmr_proc_stream_write(lmr_str* s, double stream);

// Cached values and process facts.
double lmr_lib_arg_count(void);
lmr_str* lmr_lib_arg(double index);  // never valid: ends the process
lmr_arr* lmr_process_argv(void);
lmr_str* lmr_process_platform(void);
lmr_str* lmr_process_arch(void);
lmr_str* lmr_process_versions_node(void);
lmr_str* lmr_process_versions_openssl(void);
lmr_str* lmr_process_exec_path(void);
lmr_str* lmr_env_get(lmr_str* name);
double lmr_env_set(lmr_str* name, lmr_str* value);
double lmr_env_unset(lmr_str* name);
lmr_arr* lmr_env_pairs(void);
double lmr_process_pid(void);
double lmr_process_getuid(void);
double lmr_process_getgid(void);
lmr_str* lmr_process_cwd(void);
void lmr_process_chdir(lmr_str* path);
double lmr_process_umask(double mask);

// Signals.
double lmr_signal_from_name(lmr_str* name);
const char* lmr_signal_name(double number);
int lmr_process_kill(double pid, double signal);
int lmr_process_kill_named(double pid, lmr_str* name);
int lmr_kill_send(int pid, int signal);

// Exit, time and resources.
LMR_NORETURN void lmr_process_exit(double code);
int lmr_process_exiting(void);
void lmr_process_stdin_destroy(void);
double lmr_process_uptime(void);
double lmr_perf_now(void);
double lmr_cpu_user(void);
double lmr_cpu_system(void);
double lmr_thread_cpu_user(void);
double lmr_thread_cpu_system(void);
void lmr_cpu_prev_validate(double prev_user, double prev_system);
double lmr_cpu_user_diff(double prev);
double lmr_cpu_system_diff(double prev);
double lmr_thread_cpu_user_diff(double prev);
double lmr_thread_cpu_system_diff(double prev);
double lmr_process_rusage(double index);
double lmr_constrained_memory(void);
double lmr_available_memory(void);

#ifdef __cplusplus
}  // extern "C"
#endif
