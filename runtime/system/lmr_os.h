// Operating-system facts of the system library: home directory and account,
// kernel name and release, total memory, temporary directory, a snapshot of
// the network interfaces, terminal facts of the standard streams, the
// network library's auto-select timeout, and Atomics.wait on one thread.
// Numbers cross as doubles, booleans as int 0/1; snapshot row indexes are
// uint64_t and not bounds-tested. Used from one thread at a time.
#pragma once

#include "runtime/core/lmr_value.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct lmr_ifaddr_row {
  char name[64];
  char address[46];
  char netmask[46];
  char cidr[51];
  uint8_t has_cidr;
  char mac[18];
  uint8_t internal;
  uint8_t ipv6;
  double scope_id;
} lmr_ifaddr_row;

typedef struct lmr_ifaddrs_list {
  uint64_t count;
  lmr_ifaddr_row* rows;  // null only in the empty snapshot of a failed query
} lmr_ifaddrs_list;

extern double lmr_net_autosel_timeout_ms;

lmr_str* lmr_os_homedir(void);
lmr_str* lmr_os_user_name(void);
lmr_str* lmr_os_user_shell(void);
lmr_str* lmr_os_user_homedir(void);
lmr_str* lmr_os_release(void);
lmr_str* lmr_os_type(void);
double lmr_os_totalmem(void);
lmr_str* lmr_os_tmpdir(void);

lmr_ifaddrs_list* lmr_os_ifaddrs(void);
uint64_t lmr_os_ifaddrs_count(lmr_ifaddrs_list* list);
lmr_str* lmr_os_ifaddrs_name(lmr_ifaddrs_list* list, uint64_t row);
lmr_str* lmr_os_ifaddrs_address(lmr_ifaddrs_list* list, uint64_t row);
lmr_str* lmr_os_ifaddrs_netmask(lmr_ifaddrs_list* list, uint64_t row);
lmr_str* lmr_os_ifaddrs_mac(lmr_ifaddrs_list* list, uint64_t row);
lmr_str* lmr_os_ifaddrs_family(lmr_ifaddrs_list* list, uint64_t row);
lmr_str* lmr_os_ifaddrs_cidr(lmr_ifaddrs_list* list, uint64_t row);  // null without a CIDR
int lmr_os_ifaddrs_internal(lmr_ifaddrs_list* list, uint64_t row);
int lmr_os_ifaddrs_ipv6(lmr_ifaddrs_list* list, uint64_t row);
double lmr_os_ifaddrs_scopeid(lmr_ifaddrs_list* list, uint64_t row);
void lmr_os_ifaddrs_free(lmr_ifaddrs_list* list);

int lmr_process_is_tty(double fd);
double lmr_process_columns(double fd);
void lmr_process_stdin_set_raw_mode(int flag);

double lmr_net_get_autosel_timeout(void);
void lmr_net_set_autosel_timeout(double value);

// "not-equal" or "timed-out"; an infinite timeout waits without end.
lmr_str* lmr_atomics_wait(lmr_bytes* array, double index, double expected, double timeout_ms);

#ifdef __cplusplus
}  // extern "C"
#endif
