// Operating-system facts: accounts, kernel names, memory, the temporary
// directory, network interfaces, terminals, and the one-thread Atomics.wait.
#include "runtime/system/lmr_os.h"

#include <arpa/inet.h>
#include <errno.h>
#include <initializer_list>
#include <ifaddrs.h>
#include <math.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/utsname.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/if_packet.h>
#endif

#include "runtime/core/lmr_bytes.h"
#include "runtime/core/lmr_exception.h"
#include "runtime/core/lmr_library.h"
#include "runtime/core/lmr_number_text.h"
#include "runtime/core/lmr_str.h"
#include "runtime/system/lmr_fs.h"

namespace {

// Strings handed out here are built through newText from C text that the system keeps, or that
// sits in a local buffer. Interface data instead goes through a heap snapshot: lmr_os_ifaddrs
// fills it once, the row accessors read it by index, and lmr_os_ifaddrs_free ends it. Two pieces
// of state outlive a call: the terminal settings saved before the first switch to raw mode, and
// the auto-select timeout. A failed lookup traps, returns a neutral value such as 0 or -1, or
// leaves the snapshot empty, depending on the function.
struct termios gCooked;
// Set once gCooked holds real settings. It is not cleared again, so the first saved state stays
// the one that is restored.
uint8_t gCookedSaved;

lmr_str* newText(const char* s) { return lmr_str_new(s, strlen(s)); }

// Runs f on the real user's account record; false when there is none.
template <typename F>
bool withAccount(F f) {
  // The strings in pw point into buf, so f must be done with them before this function returns.
  // getpwuid_r reports a missing record as success with a null result, hence both tests.
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[8192];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) != 0 || !found) return false;
  f(*found);
  return true;
}

enum class Field { Name, Shell, Home };

// A null field in the record becomes an empty string; a missing record traps. The home directory
// read here comes from the account alone and ignores HOME, unlike lmr_os_homedir.
lmr_str* accountField(Field field) {
  lmr_str* out = nullptr;
  if (!withAccount([&](passwd& pw) {
        const char* v = field == Field::Name ? pw.pw_name : field == Field::Shell ? pw.pw_shell : pw.pw_dir;
        out = newText(v ? v : "");
      }))
    lmr_trap("lumac: os.userInfo() failed\n");
  return out;
}

// The failure text is passed whole because two different library calls share this lookup and each
// traps under its own name.
lmr_str* unameField(bool release, const char* failure) {
  struct utsname u;
  if (uname(&u) != 0) lmr_trap(failure);
  return newText(release ? u.release : u.sysname);
}

// Prefix length of a contiguous mask, -1 when a one bit follows a zero bit.
int prefixOf(const unsigned char* mask, int bytes) {
  int ones = 0;
  bool zero = false;
  for (int i = 0; i < bytes; i++) {
    for (int b = 7; b >= 0; b--) {
      if (mask[i] & (1 << b)) {
        if (zero) return -1;
        ones++;
      } else {
        zero = true;
      }
    }
  }
  return ones;
}

// Both flags are required: an interface that is enabled but not running is left out of the
// snapshot.
bool upAndRunning(const struct ifaddrs* a) {
  return (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING);
}

// The zero fill matters to the snapshot: count, has_cidr, ipv6 and scope_id are written only when
// they differ from zero.
void* zalloc(size_t n) {
  void* p = calloc(1, n);
  if (!p) lmr_arr_oom();
  return p;
}

void throwAutosel(const char* rule, double v) {
  char text[LMR_NUM_RECEIVED_BUF];
  lmr_num_received(text, v);
  char msg[160];
  int n = snprintf(msg, sizeof msg, "The value of \"value\" is out of range. It must be %s. Received %s", rule, text);
  // snprintf returns the length the full text would have had, so a cut message is clamped to the
  // 159 bytes really stored, and an encoding error counts as 0.
  size_t len = n < 0 ? 0 : (static_cast<size_t>(n) < sizeof msg ? static_cast<size_t>(n) : sizeof msg - 1);
  lmr_throw_error_msg_code(LMR_ERROR_CLASS_RANGE, msg, len, "ERR_OUT_OF_RANGE");
}

}  // namespace

extern "C" {

// Milliseconds. The setter keeps it within 10 to 2147483647.
double lmr_net_autosel_timeout_ms = 250;

lmr_str* lmr_os_homedir(void) {
  // A HOME that is set but empty counts as absent and falls through to the account record.
  const char* home = getenv("HOME");
  if (home && home[0]) return newText(home);
  lmr_str* out = nullptr;
  withAccount([&](passwd& pw) {
    if (pw.pw_dir) out = newText(pw.pw_dir);
  });
  if (!out) lmr_trap("lumac: os.homedir() failed\n");
  return out;
}

lmr_str* lmr_os_user_name(void) { return accountField(Field::Name); }
lmr_str* lmr_os_user_shell(void) { return accountField(Field::Shell); }
lmr_str* lmr_os_user_homedir(void) { return accountField(Field::Home); }

lmr_str* lmr_os_release(void) { return unameField(true, "lumac: os.release() failed\n"); }
lmr_str* lmr_os_type(void) { return unameField(false, "lumac: os.type() failed\n"); }

double lmr_os_totalmem(void) {
  long pages = sysconf(_SC_PHYS_PAGES);
  long size = sysconf(_SC_PAGESIZE);
  // sysconf gives -1 for a value it cannot tell, and this becomes 0 bytes. The factors are widened
  // before multiplying so that the product cannot overflow a long: 4194304 pages of 4096 bytes are
  // 17179869184.
  if (pages <= 0 || size <= 0) return 0;
  return static_cast<double>(pages) * static_cast<double>(size);
}

lmr_str* lmr_os_tmpdir(void) {
  const char* dir = nullptr;
  // The order is the precedence; an empty variable is passed over like an unset one.
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
    const char* v = getenv(name);
    if (v && v[0]) {
      dir = v;
      break;
    }
  }
  if (!dir) dir = "/tmp";
  size_t n = strlen(dir);
  // Drops one trailing slash, so "/tmp/" becomes "/tmp"; the length test keeps the root "/" whole.
  if (n > 1 && dir[n - 1] == '/') n--;
  return lmr_str_new(dir, n);
}

lmr_ifaddrs_list* lmr_os_ifaddrs(void) {
  lmr_ifaddrs_list* list = static_cast<lmr_ifaddrs_list*>(zalloc(sizeof(lmr_ifaddrs_list)));
  struct ifaddrs* all = nullptr;
  // A failed query yields count 0 and null rows, which the count accessor and the free function
  // both accept.
  if (getifaddrs(&all) != 0) return list;
  uint64_t n = 0;
  for (struct ifaddrs* a = all; a; a = a->ifa_next) {
    // An entry may carry no address at all, so the pointer is tested before the family is read.
    // This filter must match the one in the filling loop, since the rows are allocated from this
    // count.
    if (!a->ifa_addr || !upAndRunning(a)) continue;
    if (a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6) n++;
  }
  // At least one row is requested because calloc may return null for size 0, which zalloc would
  // take for exhausted memory.
  list->rows = static_cast<lmr_ifaddr_row*>(zalloc((n ? n : 1) * sizeof(lmr_ifaddr_row)));
  for (struct ifaddrs* a = all; a; a = a->ifa_next) {
    if (!a->ifa_addr || !upAndRunning(a)) continue;
    const int family = a->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    lmr_ifaddr_row& r = list->rows[list->count++];
    snprintf(r.name, sizeof r.name, "%s", a->ifa_name);
    // 17 characters and the terminator. This text stays in place for interfaces that get no
    // six-byte hardware address below, such as loopback.
    memcpy(r.mac, "00:00:00:00:00:00", 18);
    r.internal = (a->ifa_flags & IFF_LOOPBACK) ? 1 : 0;
    // Starts as zeros, so an entry without a netmask is shown with an all-zero mask and prefix 0.
    unsigned char mask[16] = {0};
    int maskBytes;
    if (family == AF_INET6) {
      const sockaddr_in6* sa = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      r.ipv6 = 1;
      r.scope_id = sa->sin6_scope_id;
      inet_ntop(AF_INET6, &sa->sin6_addr, r.address, sizeof r.address);
      if (a->ifa_netmask) memcpy(mask, &reinterpret_cast<const sockaddr_in6*>(a->ifa_netmask)->sin6_addr, 16);
      inet_ntop(AF_INET6, mask, r.netmask, sizeof r.netmask);
      maskBytes = 16;
    } else {
      const sockaddr_in* sa = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      inet_ntop(AF_INET, &sa->sin_addr, r.address, sizeof r.address);
      if (a->ifa_netmask) memcpy(mask, &reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr, 4);
      inet_ntop(AF_INET, mask, r.netmask, sizeof r.netmask);
      maskBytes = 4;
    }
    const int prefix = prefixOf(mask, maskBytes);
    // A mask with a gap has no prefix length, so has_cidr stays 0 and the cidr accessor returns
    // null.
    if (prefix >= 0) {
      r.has_cidr = 1;
      snprintf(r.cidr, sizeof r.cidr, "%s/%u", r.address, static_cast<unsigned char>(prefix));  // 0..128
    }
  }
  // Hardware addresses come from the link-layer entries.
  for (struct ifaddrs* a = all; a; a = a->ifa_next) {
    // This pass must follow the filling loop because it looks up finished rows by interface name.
    if (!a->ifa_addr || !upAndRunning(a)) continue;
#if defined(__linux__)
    if (a->ifa_addr->sa_family != AF_PACKET) continue;
    const sockaddr_ll* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    if (ll->sll_halen != 6) continue;
    const unsigned char* m = ll->sll_addr;
#else
    continue;
    const unsigned char* m = nullptr;
#endif
    // No stop at the first match: one interface can own several rows, for example an IPv4 and an
    // IPv6 address, and each needs the hardware address.
    for (uint64_t i = 0; i < list->count; i++) {
      if (strcmp(list->rows[i].name, a->ifa_name) != 0) continue;
      snprintf(list->rows[i].mac, sizeof list->rows[i].mac, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3],
               m[4], m[5]);
    }
  }
  freeifaddrs(all);
  return list;
}

uint64_t lmr_os_ifaddrs_count(lmr_ifaddrs_list* list) { return list->count; }
lmr_str* lmr_os_ifaddrs_name(lmr_ifaddrs_list* list, uint64_t row) { return newText(list->rows[row].name); }
lmr_str* lmr_os_ifaddrs_address(lmr_ifaddrs_list* list, uint64_t row) { return newText(list->rows[row].address); }
lmr_str* lmr_os_ifaddrs_netmask(lmr_ifaddrs_list* list, uint64_t row) { return newText(list->rows[row].netmask); }
lmr_str* lmr_os_ifaddrs_mac(lmr_ifaddrs_list* list, uint64_t row) { return newText(list->rows[row].mac); }
lmr_str* lmr_os_ifaddrs_family(lmr_ifaddrs_list* list, uint64_t row) {
  return newText(list->rows[row].ipv6 ? "IPv6" : "IPv4");
}
lmr_str* lmr_os_ifaddrs_cidr(lmr_ifaddrs_list* list, uint64_t row) {
  return list->rows[row].has_cidr ? newText(list->rows[row].cidr) : nullptr;
}
int lmr_os_ifaddrs_internal(lmr_ifaddrs_list* list, uint64_t row) { return list->rows[row].internal; }
int lmr_os_ifaddrs_ipv6(lmr_ifaddrs_list* list, uint64_t row) { return list->rows[row].ipv6; }
double lmr_os_ifaddrs_scopeid(lmr_ifaddrs_list* list, uint64_t row) { return list->rows[row].scope_id; }

// The texts lie inside the rows, so these two blocks are the whole snapshot.
void lmr_os_ifaddrs_free(lmr_ifaddrs_list* list) {
  if (!list) return;
  free(list->rows);
  free(list);
}

int lmr_process_is_tty(double fd) { return isatty(lmr_fs_fd_int(fd)) ? 1 : 0; }

// -1 means that the descriptor is no terminal or that its size could not be read.
double lmr_process_columns(double fd) {
  const int d = lmr_fs_fd_int(fd);
  struct winsize ws;
  if (!isatty(d) || ioctl(d, TIOCGWINSZ, &ws) != 0) return -1;
  return ws.ws_col;
}

void lmr_process_stdin_set_raw_mode(int flag) {
  if (!isatty(0)) {
    static const char kMsg[] = "process.stdin.setRawMode is not a function";
    lmr_throw_error_msg(LMR_ERROR_CLASS_TYPE, kMsg, sizeof kMsg - 1);
    return;
  }
  if (!flag) {
    // Without an earlier switch to raw mode there is nothing to restore, and the terminal is left
    // as it is.
    if (gCookedSaved) tcsetattr(0, TCSADRAIN, &gCooked);
    return;
  }
  struct termios t;
  if (tcgetattr(0, &t) != 0) return;
  // Saved only the first time: a second raw call would otherwise store raw settings as the ones to
  // return to.
  if (!gCookedSaved) {
    gCooked = t;
    gCookedSaved = 1;
  }
  t.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  // Output translation stays on, so a printed newline still returns the cursor to the first
  // column.
  t.c_oflag |= ONLCR;
  t.c_cflag |= CS8;
  // Without ICANON input arrives byte by byte instead of by line; without ISIG Ctrl-C is read as
  // byte 3 and raises no signal.
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  // With VMIN 1 and VTIME 0 a read blocks until at least one byte is there.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(0, TCSADRAIN, &t);
}

double lmr_net_get_autosel_timeout(void) { return lmr_net_autosel_timeout_ms; }

void lmr_net_set_autosel_timeout(double value) {
  // Throwing returns to the caller, so each failed test must leave before the store. NaN,
  // infinities and 1.5 stop here; 0 passes and is refused by the range test.
  if (!isfinite(value) || trunc(value) != value) {
    throwAutosel("an integer", value);
    return;
  }
  if (value < 1 || value > 2147483647.0) {
    throwAutosel(">= 1 && <= 2147483647", value);
    return;
  }
  // Small valid values are raised, not refused: 5 is stored as 10, 250 stays 250.
  lmr_net_autosel_timeout_ms = value < 10 ? 10 : value;
}

lmr_str* lmr_atomics_wait(lmr_bytes* array, double index, double expected, double timeout_ms) {
  const double element = lmr_bytes_get(array, index);
  // Brought to a signed 32-bit value before comparing, so an expected 4294967295 matches an
  // element of -1.
  const double want = static_cast<int32_t>(lmr_to_uint32(expected));
  if (element != want) return newText("not-equal");
  // No other thread can wake the caller: the wait always times out. A
  // timeout beyond any clock (infinite, or more seconds than time_t holds)
  // waits without end.
  if (timeout_ms > 0) {
    const double seconds = floor(timeout_ms / 1000);
    // Written as a negation of "less than" so that infinity also counts as endless. A NaN timeout
    // never gets here, since it fails the test above and times out at once.
    const bool endless = !(seconds < 1e15);
    struct timespec req;
    // An endless wait sleeps in slices of one day and starts over after each.
    req.tv_sec = endless ? 86400 : static_cast<time_t>(seconds);
    // The remainder in milliseconds becomes nanoseconds: 1500.25 gives 1 second and 500.25 * 1e6 =
    // 500250000. The clamp that follows keeps rounding from reaching a full second, which
    // nanosleep would refuse.
    req.tv_nsec = endless ? 0 : static_cast<long>((timeout_ms - seconds * 1000) * 1e6);
    if (req.tv_nsec > 999999999) req.tv_nsec = 999999999;
    for (;;) {
      struct timespec rem;
      if (nanosleep(&req, &rem) == 0) {
        if (!endless) break;
        continue;
      }
      if (errno != EINTR) break;
      // A signal handler cut the sleep short; continuing with the remainder keeps the total wait
      // from growing.
      req = rem;
    }
  }
  return newText("timed-out");
}

}  // extern "C"
