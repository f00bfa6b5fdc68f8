// Operating-system facts against what the system reports (uname,
// getpwuid, sysconf, `ip -o addr` and /sys/class/net), terminals on a
// pseudo-terminal in a child process, the auto-select timeout and
// Atomics.wait.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/utsname.h>
#include <termios.h>
#include <time.h>

#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

#include "runtime/system/lmr_os.h"
#include "tests/runtime_system/sys_support.h"

namespace {

using namespace systest;

// Sets or clears an environment variable for the scope.
class EnvScope {
 public:
  // Setting and clearing are both undone on destruction, and a variable that was set but empty is
  // kept apart from one that was absent, since had_ tests the pointer and not the text.
  EnvScope(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    // The text is copied before setenv runs, because setenv or unsetenv may invalidate the pointer
    // that getenv returned.
    if (had_) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvScope() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the scope; string literals do.
  const char* name_;
  bool had_;
  std::string old_;
};

TEST(Os, AccountKernelAndMemoryFacts) {
  // The record lives in storage that libc owns and may reuse, so it is read here and not freed.
  struct passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(take(lmr_os_user_name()), pw->pw_name);
  EXPECT_EQ(take(lmr_os_user_shell()), pw->pw_shell ? pw->pw_shell : "");
  EXPECT_EQ(take(lmr_os_user_homedir()), pw->pw_dir);
  {
    EnvScope home("HOME", "/somewhere/else");
    EXPECT_EQ(take(lmr_os_homedir()), "/somewhere/else");
  }
  {
    EnvScope home("HOME", "");  // empty: the account record
    EXPECT_EQ(take(lmr_os_homedir()), pw->pw_dir);
  }
  {
    EnvScope home("HOME", nullptr);
    EXPECT_EQ(take(lmr_os_homedir()), pw->pw_dir);
  }
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  EXPECT_EQ(take(lmr_os_type()), "Linux");
  EXPECT_EQ(take(lmr_os_release()), u.release);
  EXPECT_EQ(lmr_os_totalmem(), static_cast<double>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE));
  // And the kernel's own figure.
  std::ifstream meminfo("/proc/meminfo");
  // The first line of /proc/meminfo has the form "MemTotal: N kB", so two extractions yield the
  // label and the number, and multiplying by 1024 gives bytes.
  std::string key;
  double kb = 0;
  meminfo >> key >> kb;
  ASSERT_EQ(key, "MemTotal:");
  EXPECT_EQ(lmr_os_totalmem(), kb * 1024);
}

TEST(Os, TemporaryDirectory) {
  // All three must be cleared first or a value from the caller's environment would win. The later
  // setenv calls need no cleanup of their own, as these destructors put back the earlier state.
  // Variables are then added from lowest to highest precedence: TEMP, TMP, TMPDIR.
  EnvScope a("TMPDIR", nullptr), b("TMP", nullptr), c("TEMP", nullptr);
  EXPECT_EQ(take(lmr_os_tmpdir()), "/tmp");
  setenv("TEMP", "/temp/", 1);
  EXPECT_EQ(take(lmr_os_tmpdir()), "/temp");
  setenv("TMP", "", 1);  // empty: skipped
  EXPECT_EQ(take(lmr_os_tmpdir()), "/temp");
  setenv("TMPDIR", "/x//", 1);  // only one slash is dropped
  EXPECT_EQ(take(lmr_os_tmpdir()), "/x/");
  // The root is the exception to dropping a trailing slash, as dropping it would leave an empty
  // path.
  setenv("TMPDIR", "/", 1);
  EXPECT_EQ(take(lmr_os_tmpdir()), "/");
}

// A file that cannot be opened gives an empty string, which fails the operstate check below but
// selects the all-zero address in the MAC check.
std::string readLine(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  return s;
}

TEST(Os, NetworkInterfacesAgreeWithTheSystem) {
  // name, address, prefix of every address the system lists.
  std::set<std::tuple<std::string, std::string, int>> listed;
  FILE* ip = popen("ip -o addr 2>/dev/null", "r");
  ASSERT_NE(ip, nullptr);
  char line[1024];
  while (fgets(line, sizeof line, ip)) {
    char name[64], family[16], cidr[128];
    // The leading interface index is matched but not stored, so three conversions mean a full
    // match. Each width is one less than its buffer, leaving room for the terminator.
    if (sscanf(line, "%*d: %63s %15s %127s", name, family, cidr) != 3) continue;
    std::string c = cidr;
    const size_t slash = c.find('/');
    listed.insert({name, c.substr(0, slash), std::stoi(c.substr(slash + 1))});
  }
  pclose(ip);
  if (listed.empty()) GTEST_SKIP() << "the ip command lists no addresses here";
  lmr_ifaddrs_list* list = lmr_os_ifaddrs();
  ASSERT_NE(list, nullptr);
  ASSERT_GT(lmr_os_ifaddrs_count(list), 0u);
  bool loop4 = false;
  for (uint64_t i = 0; i < lmr_os_ifaddrs_count(list); i++) {
    const std::string name = take(lmr_os_ifaddrs_name(list, i));
    const std::string addr = take(lmr_os_ifaddrs_address(list, i));
    lmr_str* cidr = lmr_os_ifaddrs_cidr(list, i);
    ASSERT_NE(cidr, nullptr) << name;
    const std::string c = take(cidr);
    const int prefix = std::stoi(c.substr(c.find('/') + 1));
    EXPECT_EQ(c.substr(0, c.find('/')), addr);
    EXPECT_TRUE(listed.count({name, addr, prefix})) << name << " " << c;
    const bool v6 = lmr_os_ifaddrs_ipv6(list, i);
    EXPECT_EQ(take(lmr_os_ifaddrs_family(list, i)), v6 ? "IPv6" : "IPv4");
    EXPECT_EQ(addr.find(':') != std::string::npos, v6);
    const std::string operstate = readLine("/sys/class/net/" + name + "/operstate");
    // Loopback commonly reports "unknown" rather than "up", so both count as running.
    EXPECT_TRUE(operstate == "up" || operstate == "unknown") << name << " " << operstate;
    const std::string mac = readLine("/sys/class/net/" + name + "/address");
    // Six two-digit bytes and five colons make 17 characters; an address of another length is
    // expected as zeros.
    EXPECT_EQ(take(lmr_os_ifaddrs_mac(list, i)), mac.size() == 17 ? mac : "00:00:00:00:00:00") << name;
    const int flagsInternal = lmr_os_ifaddrs_internal(list, i);
    EXPECT_EQ(flagsInternal, name == "lo" ? 1 : 0);
    if (!v6) {
      EXPECT_EQ(lmr_os_ifaddrs_scopeid(list, i), 0);
    }
    if (name == "lo" && !v6) {
      loop4 = true;
      EXPECT_EQ(addr, "127.0.0.1");
      EXPECT_EQ(c, "127.0.0.1/8");
      EXPECT_EQ(take(lmr_os_ifaddrs_netmask(list, i)), "255.0.0.0");
    }
    // Link-local addresses are ambiguous without an interface, hence a positive scope id.
    // Searching backwards from position 0 makes rfind a prefix test.
    if (v6 && addr.rfind("fe80:", 0) == 0) {
      EXPECT_GT(lmr_os_ifaddrs_scopeid(list, i), 0);
    }
  }
  EXPECT_TRUE(loop4);
  lmr_os_ifaddrs_free(list);
}

TEST(Os, TerminalFactsOnAPseudoTerminal) {
  char path[] = "/tmp/orvane-tty-XXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  EXPECT_EQ(lmr_process_is_tty(file), 0);
  EXPECT_EQ(lmr_process_columns(file), -1);  // a file
  EXPECT_EQ(lmr_process_columns(NAN), -1);
  EXPECT_EQ(lmr_process_columns(1e30), -1);
  close(file);
  unlink(path);
  // The body replaces descriptor 0 and changes terminal modes, so it runs in a child to leave the
  // test runner's input alone. Each failing step has its own exit code from 10 to 17, which shows
  // up in r.status.
  ChildResult r = runChild([]() -> int {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 10;
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) return 11;
    // The fields are rows, columns and two pixel sizes, so 77 is the width the next check expects.
    struct winsize ws = {24, 77, 0, 0};
    ioctl(slave, TIOCSWINSZ, &ws);
    if (lmr_process_is_tty(slave) != 1 || lmr_process_columns(slave) != 77) return 12;
    // Without a terminal on standard input raw mode is refused.
    int nul = open("/dev/null", O_RDONLY);
    dup2(nul, 0);
    lmr_process_stdin_set_raw_mode(1);
    if (thrown() != "TypeError||process.stdin.setRawMode is not a function") return 13;
    dup2(slave, 0);
    struct termios before;
    tcgetattr(0, &before);
    lmr_process_stdin_set_raw_mode(0);  // nothing saved yet: no change
    lmr_process_stdin_set_raw_mode(1);
    struct termios raw;
    tcgetattr(0, &raw);
    if (raw.c_lflag & (ECHO | ICANON | IEXTEN | ISIG)) return 14;
    if (raw.c_iflag & (BRKINT | ICRNL | INPCK | ISTRIP | IXON)) return 15;
    // Output newline translation must survive raw mode. CS8 covers more than one bit, so it is
    // compared whole instead of tested for non-zero. VMIN 1 with VTIME 0 makes a read block until
    // one byte arrives.
    if (!(raw.c_oflag & ONLCR) || (raw.c_cflag & CS8) != CS8 || raw.c_cc[VMIN] != 1 || raw.c_cc[VTIME] != 0) return 16;
    // Were the settings saved again here, the raw ones would overwrite the originals and the
    // following restore would end in exit code 17.
    lmr_process_stdin_set_raw_mode(1);  // twice keeps the first saved settings
    lmr_process_stdin_set_raw_mode(0);
    struct termios after;
    tcgetattr(0, &after);
    if (after.c_lflag != before.c_lflag || after.c_iflag != before.c_iflag || after.c_oflag != before.c_oflag ||
        after.c_cflag != before.c_cflag)
      return 17;
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(Os, AutoSelectTimeout) {
  // This expects the untouched default, so any test in the same process that changes the timeout
  // has to put 250 back, as the last line here does.
  EXPECT_EQ(lmr_net_get_autosel_timeout(), 250);
  lmr_net_set_autosel_timeout(5);
  EXPECT_EQ(lmr_net_get_autosel_timeout(), 10);
  lmr_net_set_autosel_timeout(300);
  EXPECT_EQ(lmr_net_get_autosel_timeout(), 300);
  const std::string pre = "RangeError|ERR_OUT_OF_RANGE|The value of \"value\" is out of range. It must be ";
  const struct {
    double v;
    std::string want;
  } bad[] = {
      {0, pre + ">= 1 && <= 2147483647. Received 0"},
      {2147483648.0, pre + ">= 1 && <= 2147483647. Received 2147483648"},
      {-1e10, pre + ">= 1 && <= 2147483647. Received -10_000_000_000"},
      {1.5, pre + "an integer. Received 1.5"},
      {NAN, pre + "an integer. Received NaN"},
      {INFINITY, pre + "an integer. Received Infinity"},
  };
  for (auto& b : bad) {
    lmr_net_set_autosel_timeout(b.v);
    // Reading the error also takes it, so the next round starts with nothing pending.
    EXPECT_EQ(thrown(), b.want);
    EXPECT_EQ(lmr_net_get_autosel_timeout(), 300);  // unchanged
  }
  lmr_net_set_autosel_timeout(250);
}

// The monotonic clock is used because wall-clock adjustments would distort the measured wait.
double monoMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

TEST(Os, AtomicsWaitOnOneThread) {
  lmr_bytes* a = lmr_bytes_new(LMR_BYTES_INT32, 4);
  lmr_bytes_set(a, 1, 1);
  lmr_bytes_set(a, 2, -1);
  EXPECT_EQ(take(lmr_atomics_wait(a, 1, 4294967297.0, 0)), "timed-out");  // 2^32 + 1 is 1
  // 4294967295 is 2^32 - 1, which wraps to the stored -1, so the values match and the negative
  // timeout expires at once.
  EXPECT_EQ(take(lmr_atomics_wait(a, 2, 4294967295.0, -5)), "timed-out");  // ToInt32: -1
  // The stored 1 differs from 2, so the result comes from the comparison and not from the timeout.
  EXPECT_EQ(take(lmr_atomics_wait(a, 1, 2, 1000)), "not-equal");
  EXPECT_EQ(take(lmr_atomics_wait(a, 0, NAN, NAN)), "timed-out");  // NaN compares as 0, no sleep
  double t0 = monoMs();
  EXPECT_EQ(take(lmr_atomics_wait(a, 0, 0, 120.5)), "timed-out");
  const double took = monoMs() - t0;
  EXPECT_GE(took, 120);
  // The upper bound is loose to allow for scheduling delays on a busy machine.
  EXPECT_LT(took, 600);
  // An infinite timeout never returns: the child is still waiting when ended.
  ChildResult r = runChild([a]() -> int {
    // The default action of SIGALRM ends the process after one second, which runChild reports as
    // 128 plus the signal number. A wait that returned would give 5 instead.
    alarm(1);
    lmr_atomics_wait(a, 0, 0, INFINITY);
    return 5;
  });
  EXPECT_EQ(r.status, 128 + SIGALRM);
  lmr_bytes_release(a);
}

}  // namespace
