// Console lines and standard-stream writes by their exact bytes in a child
// process; process facts against what the system reports; signals, exit,
// argument checks (data/signals.txt and data/process_args.txt from
// tools/gen_system_process_cases.mjs).
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "runtime/system/lmr_process.h"
#include "tests/runtime_system/sys_support.h"

// Calls the console, process, environment and signal functions and compares them with exact bytes,
// with libc and /proc, or with recorded rows. Tests that write to the standard streams or exit do
// so inside runChild, which hands back the status and the captured output; the others call the
// runtime directly. After a refused call, thrown() gives the pending error as class, code and
// message joined by bars, or "none". The working directory, file mask, SIGUSR1 handler and stdin
// hook belong to the whole process, so the tests that change them put them back.
extern char** environ;

namespace {

using namespace systest;

lmr_console_arg num(double v) {
  lmr_console_arg a{};
  a.tag = LMR_CONSOLE_NUMBER;
  a.payload.number = v;
  return a;
}
// Stores the pointer without taking a reference, so the caller must keep the string alive until
// the console call is over and release it afterwards.
lmr_console_arg str(lmr_str* s) {
  lmr_console_arg a{};
  a.tag = LMR_CONSOLE_STRING;
  a.payload.string = s;
  return a;
}
lmr_console_arg boolean(bool b) {
  lmr_console_arg a{};
  a.tag = LMR_CONSOLE_BOOL;
  a.payload.boolean = b ? 1 : 0;
  return a;
}

TEST(Console, LinesByTheirExactBytes) {
  std::string err;
  ChildResult r = runChild(
      [] {
        // A count of zero must print a bare newline without touching the null array.
        lmr_console_log(0, nullptr);
        lmr_str* x = S("x");
        lmr_console_arg three[] = {num(1), str(x), boolean(true)};
        lmr_console_log(3, three);
        // Negative zero keeps its sign here, and the large and small values cover the switch to
        // exponent form.
        lmr_console_arg nums[] = {num(-0.0), num(0), num(NAN), num(-INFINITY), num(1e21), num(1.5e-7), num(0.1)};
        lmr_console_log(7, nums);
        lmr_console_arg odd[3] = {num(7), {}, boolean(false)};
        odd[1].tag = 9;  // prints nothing, its space stays
        lmr_console_log(3, odd);
        lmr_console_log(NAN, three);  // no arguments
        lmr_console_log(-3, three);
        // The count of 1 rules, not the array's length, so just the number reaches standard error.
        lmr_console_error(1, three);
        lmr_str_release(x);
        return 0;
      },
      true, &err);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\n1 x true\n-0 0 NaN -Infinity 1e+21 1.5e-7 0.1\n7  false\n\n\n");
  EXPECT_EQ(err, "1\n");
}

TEST(Console, ErrorsFollowWhatStandardOutputHadBuffered) {
  ChildResult r = runChild([] {
    // With full buffering the text stays in the child's memory until something flushes it. Both
    // streams land in r.out in this test, so an error written without flushing standard output
    // first would show up ahead of "pending ".
    setvbuf(stdout, nullptr, _IOFBF, 4096);  // a pipe: fully buffered
    fputs("pending ", stdout);
    lmr_str* e = S("oops");
    lmr_console_arg a[] = {str(e)};
    lmr_console_error(1, a);
    fputs("more ", stdout);
    lmr_process_stderr_write(e);
    fputs("|", stdout);
    // The zero byte in the middle shows that the length governs the write, not a terminator.
    static const unsigned char bytes[] = {'b', 0, 'y'};
    lmr_stdio_write(2.9, bytes, 3);  // truncates to 2
    lmr_stdio_write(5, bytes, 3);    // any other number: standard output
    lmr_stdio_write(1, bytes, 0);
    lmr_str* s = S("s");
    // 2.5 truncates to 2 and goes to standard error, while NaN falls back to standard output.
    lmr_proc_stream_write(s, 2.5);
    lmr_proc_stream_write(s, NAN);
    if (lmr_process_stdout_write(e) != 1) return 1;
    lmr_str_release(e);
    lmr_str_release(s);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  // The length is given because the text holds zero bytes, at which a string built from the bare
  // literal would end: 13 bytes up to the newline, 10 up to the bar, then 6, 2 and 4.
  EXPECT_EQ(r.out, std::string("pending oops\nmore oops|b\0yb\0yssoops", 35));
}

TEST(Process, ExitFlushesCallsTheHookAndSkipsExitHandlers) {
  ChildResult r = runChild([]() -> int {
    setvbuf(stdout, nullptr, _IOFBF, 4096);
    // Would add its text to the output if the runtime left through exit(); the expected output has
    // none of it.
    atexit([] { fputs("atexit ran", stdout); });
    // The hook gets the code before truncation, 3.9, and already sees the exiting flag set. Its
    // own printf must still be flushed, as the text appears in r.out.
    lmr_process_exit_hook = [](double code) {
      printf("hook %g exiting=%d ", code, lmr_process_exiting());
    };
    fputs("buffered ", stdout);
    // Status 9 tells an early exiting flag apart from the expected 3.
    if (lmr_process_exiting() != 0) return 9;
    lmr_process_exit(3.9);
  });
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "buffered hook 3.9 exiting=1 ");
  // Codes are truncated to 32 bits.
  EXPECT_EQ(runChild([]() -> int { lmr_process_exit(4294967297.0); }).status, 1);
  // NaN ends as status 0, whereas 4294967297 above is 2^32 + 1 and keeps only its low bits, 1.
  EXPECT_EQ(runChild([]() -> int { lmr_process_exit(NAN); }).status, 0);
}

TEST(Process, StdinDestroyCallsTheHookWhenSet) {
  lmr_process_stdin_destroy();  // no hook: nothing
  // Static, because only a lambda without captures converts to the plain function pointer the hook
  // holds.
  static int calls = 0;
  lmr_stdin_destroy_hook = [] { calls++; };
  lmr_process_stdin_destroy();
  lmr_stdin_destroy_hook = nullptr;
  EXPECT_EQ(calls, 1);
}

TEST(Process, CachedValuesAndPlatformFacts) {
  lmr_arr* a = lmr_process_argv();
  lmr_arr* b = lmr_process_argv();
  EXPECT_EQ(a, b);
  ASSERT_EQ(a->len, 1u);
  EXPECT_EQ(text(static_cast<lmr_str*>(a->items[0].ref)), "lumac");
  // Drops the runtime's own hold on the cached array. The two earlier calls each handed out a
  // reference, so the count of 2 checked below belongs to a and b.
  lmr_library_reset();
  lmr_arr* c = lmr_process_argv();
  EXPECT_NE(c, a);  // a fresh array
  EXPECT_EQ(c->len, 1u);
  EXPECT_EQ(a->rc, 2);  // the old one still held by its callers
  // a and b are the same array, released twice for its two references.
  for (lmr_arr* x : {a, b, c}) lmr_arr_release(x);
  EXPECT_EQ(lmr_lib_arg_count(), 0);

  EXPECT_EQ(take(lmr_process_platform()), "linux");
#if defined(__x86_64__)
  EXPECT_EQ(take(lmr_process_arch()), "x64");
#elif defined(__aarch64__)
  EXPECT_EQ(take(lmr_process_arch()), "arm64");
#endif
  EXPECT_EQ(take(lmr_process_versions_node()), "24.0.0");
  EXPECT_EQ(take(lmr_process_versions_openssl()), "3.5.5");
  lmr_str* p1 = lmr_process_platform();
  lmr_str* p2 = lmr_process_platform();
  // The same object comes back each time, yet each call gives a reference that must be released.
  EXPECT_EQ(p1, p2);
  lmr_str_release(p1);
  lmr_str_release(p2);
  char real[PATH_MAX];
  ASSERT_NE(realpath("/proc/self/exe", real), nullptr);
  EXPECT_EQ(take(lmr_process_exec_path()), std::string(real));
  lmr_lib_session_cleanup();
}

TEST(Process, IdentityDirectoryAndMask) {
  EXPECT_EQ(lmr_process_pid(), getpid());
  EXPECT_EQ(lmr_process_getuid(), getuid());
  EXPECT_EQ(lmr_process_getgid(), getgid());
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(take(lmr_process_cwd()), std::string(cwd));
  lmr_str* tmp = S("/tmp");
  lmr_process_chdir(tmp);
  EXPECT_EQ(take(lmr_process_cwd()), "/tmp");
  lmr_str* missing = S("/tmp/orvane-no-such-folder");
  lmr_process_chdir(missing);
  EXPECT_EQ(thrown(), "Error|ENOENT|ENOENT: no such file or directory, chdir '/tmp/orvane-no-such-folder'");
  // The length 6 keeps the embedded zero byte and the x after it. The path has to be refused
  // before the system call, which would stop at the zero and quietly change to /tmp.
  lmr_str* nul = S(std::string("/tmp\0x", 6));
  lmr_process_chdir(nul);
  EXPECT_EQ(thrown(), "TypeError|ERR_INVALID_ARG_VALUE|The argument 'directory' must be a string, Uint8Array, or "
                      "URL without null bytes. Received '/tmp\\x00x'");
  lmr_str* back = S(cwd);
  lmr_process_chdir(back);
  for (lmr_str* s : {tmp, missing, nul, back}) lmr_str_release(s);

  // Sets a known mask and keeps the old one for the end of the test.
  const mode_t old = umask(027);
  EXPECT_EQ(lmr_process_umask(-1), 027);  // reads without changing
  EXPECT_EQ(lmr_process_umask(-1), 027);
  // Like umask itself, a setting call returns the mask it replaces, so each line shows what the
  // one before it set: this returns 027 and sets 077, the NaN call returns 077 and sets 0, and the
  // last returns 0.
  EXPECT_EQ(lmr_process_umask(63.9), 027);  // 63.9 truncates to 077
  EXPECT_EQ(lmr_process_umask(NAN), 077);  // NaN sets 0
  EXPECT_EQ(lmr_process_umask(INFINITY), 0);
  umask(old);
}

TEST(Process, EnvironmentPairsSkipEntriesWithoutAName) {
  lmr_str* name = S("ORVANE_TEST_VAR");
  lmr_str* value = S("a=b");
  EXPECT_EQ(lmr_env_set(name, value), 0);
  EXPECT_EQ(take(lmr_env_get(name)), "a=b");
  // Raw entries that setenv cannot make: one without "=", one starting with it.
  static char noEq[] = "ORVANE_NOEQ";
  // Static storage, because putenv puts this very array into the environment rather than a copy.
  static char leading[] = "=leading";
  putenv(noEq);
  putenv(leading);
  lmr_arr* pairs = lmr_env_pairs();
  ASSERT_EQ(pairs->len % 2, 0u);
  size_t expectedPairs = 0;
  // Works out the expected number of pairs from the raw environment by the same rule: an "=" must
  // be present and must not come first.
  for (char** e = environ; *e; e++) {
    const char* eq = strchr(*e, '=');
    if (eq && eq != *e) expectedPairs++;
  }
  EXPECT_EQ(pairs->len, expectedPairs * 2);
  bool found = false;
  for (uint64_t i = 0; i < pairs->len; i += 2) {
    std::string k = text(static_cast<lmr_str*>(pairs->items[i].ref));
    std::string v = text(static_cast<lmr_str*>(pairs->items[i + 1].ref));
    EXPECT_NE(k, "ORVANE_NOEQ");
    EXPECT_FALSE(k.empty());
    // The value has an "=" of its own, so a pair has to be split at the first one:
    // "ORVANE_TEST_VAR=a=b" gives "a=b".
    if (k == "ORVANE_TEST_VAR") found = v == "a=b";
  }
  EXPECT_TRUE(found);
  lmr_arr_release(pairs);
  EXPECT_EQ(lmr_env_unset(name), 0);
  EXPECT_EQ(lmr_env_get(name), nullptr);
  unsetenv("ORVANE_NOEQ");
  lmr_str_release(name);
  lmr_str_release(value);
}

TEST(Signals, NamesAndNumbersOfThisSystem) {
  auto rows = readTable("signals.txt");
  ASSERT_GE(rows.size(), 30u);
  for (auto& r : rows) {
    lmr_str* n = S(r[0]);
    EXPECT_EQ(lmr_signal_from_name(n), std::stod(r[1])) << r[0];
    lmr_str_release(n);
    const char* back = lmr_signal_name(std::stod(r[1]));
    ASSERT_NE(back, nullptr) << r[0];
    // SIGIOT is a second name for signal 6, and the way back from the number gives SIGABRT.
    if (r[0] != "SIGIOT") {
      EXPECT_STREQ(back, r[0].c_str());
    }
  }
  EXPECT_STREQ(lmr_signal_name(6), "SIGABRT");
  EXPECT_STREQ(lmr_signal_name(SIGUSR1), "SIGUSR1");
  EXPECT_EQ(lmr_signal_name(0), nullptr);
  EXPECT_EQ(lmr_signal_name(NAN), nullptr);
  for (const char* bad : {"sigusr1", "SIGUSR", "SIGFOO", "", "SIGPWR"}) {
    lmr_str* n = S(bad);
    EXPECT_EQ(lmr_signal_from_name(n), -1) << bad;
    lmr_str_release(n);
  }
}

TEST(Signals, SendingByNameAndNumber) {
  // SIGUSR1 by name reaches this process as SIGUSR1.
  static volatile sig_atomic_t got = 0;
  struct sigaction sa {}, old{};
  sa.sa_handler = [](int s) { got = s; };
  sigaction(SIGUSR1, &sa, &old);
  lmr_str* usr1 = S("SIGUSR1");
  EXPECT_EQ(lmr_process_kill_named(getpid(), usr1), 1);
  // May be checked at once: a signal a process sends to itself is delivered before kill returns,
  // if it is not blocked and no other thread can take it.
  EXPECT_EQ(got, SIGUSR1);
  sigaction(SIGUSR1, &old, nullptr);
  // "SIGIOT" ends a child with signal 6.
  pid_t child = fork();
  if (child == 0) {
    // Restores the default action, so that a handler inherited from the parent cannot catch the
    // signal and keep the child alive.
    signal(SIGABRT, SIG_DFL);
    pause();
    // _exit leaves without running the parent's exit handlers or flushing its copied buffers a
    // second time.
    _exit(0);
  }
  lmr_str* iot = S("SIGIOT");
  EXPECT_EQ(lmr_process_kill_named(child, iot), 1);
  int status = 0;
  // Also reaps the child. The ESRCH check below needs that, since a zombie still exists as far as
  // kill is concerned.
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), 6);
  // Failures of kill itself.
  EXPECT_EQ(lmr_process_kill(child, 0), 0);  // reaped: gone
  EXPECT_EQ(thrown(), "Error|ESRCH|kill ESRCH");
  EXPECT_EQ(lmr_process_kill(getpid(), 999), 0);
  EXPECT_EQ(thrown(), "Error|EINVAL|kill EINVAL");
  // Signal 0 merely probes for the process, so a NaN turned into 0 would report success.
  EXPECT_EQ(lmr_process_kill(getpid(), NAN), 0);  // refused before conversion
  EXPECT_EQ(thrown(), "Error|EINVAL|kill EINVAL");
  lmr_str* unknown = S("SIGNOPE");
  EXPECT_EQ(lmr_process_kill_named(getpid(), unknown), 0);
  EXPECT_EQ(thrown(), "TypeError||Unknown signal: SIGNOPE");
  // 2^31 is one more than a 32-bit signed pid can hold; converting it first could address some
  // other process or group.
  EXPECT_EQ(lmr_process_kill_named(2147483648.0, usr1), 0);
  EXPECT_EQ(thrown(),
            "TypeError||The \"pid\" argument must be of type number. Received type number (2147483648)");
  for (lmr_str* s : {usr1, iot, unknown}) lmr_str_release(s);
}

// Node gives the pid error the code ERR_INVALID_ARG_TYPE; the runtime's has
// none, so kill rows compare class and message.
TEST(Process, ArgumentChecksMatchNode) {
  auto rows = readTable("process_args.txt");
  ASSERT_GT(rows.size(), 200u);
  for (auto& r : rows) {
    std::string got;
    size_t at;
    if (r[0] == "kill") {
      const double pid = hexNum(r[1]);
      if (r[2] == "-") continue;  // valid pids are not sent anything here
      EXPECT_EQ(lmr_process_kill(pid, 0), 0);
      // From here a row holds class, code and message in hex. The code at r[3] is passed over and
      // the message is r[4].
      at = 2;
      got = thrown();
      EXPECT_EQ(got, r[at] + "||" + hexStr(r[at + 2])) << r[1];
    } else {
      lmr_cpu_prev_validate(hexNum(r[1]), hexNum(r[2]));
      // These rows carry two readings, which moves the class to r[3], the code to r[4] and the
      // message to r[5].
      at = 3;
      got = thrown();
      if (r[at] == "-") {
        EXPECT_EQ(got, "none") << r[1] << " " << r[2];
      } else {
        EXPECT_EQ(got, r[at] + "|" + r[at + 1] + "|" + hexStr(r[at + 2])) << r[1] << " " << r[2];
      }
    }
  }
  lmr_cpu_prev_validate(-1, -1);  // only the user error
  EXPECT_EQ(thrown(), "RangeError|ERR_INVALID_ARG_VALUE|The property 'prevValue.user' is invalid. Received -1");
  // Only negative, NaN and infinite readings are refused; a huge finite one
  // is accepted.
  lmr_cpu_prev_validate(18014398509481984.0, 1e300);
  EXPECT_EQ(thrown(), "none");
}

// The figures of /proc/self/stat fields (1-based, after the command name).
std::vector<std::string> procStat() {
  std::ifstream in("/proc/self/stat");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  // The command name may itself contain spaces or brackets, so the split starts after the last ")"
  // and its following space.
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  // Two placeholders make index i stand for field i + 1: st[13] is field 14, utime.
  std::vector<std::string> f = {"pid", "comm"};
  std::string w;
  while (rest >> w) f.push_back(w);
  return f;
}

long procStatusKb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  // No such key. Where it is found, stol skips the blanks before the number and stops at the unit.
  return -1;
}

TEST(Process, CpuMemoryAndUsageAgreeWithTheSystem) {
  // Burn some CPU so the figures are not all zero.
  volatile double x = 0;
  for (int i = 0; i < 30000000; i++) x = x + i * 0.5;
  // Microseconds in one clock tick: at 100 ticks a second it is 10000, and the tolerance 3 * tick
  // + 20000 comes to 50 ms.
  const double tick = 1e6 / sysconf(_SC_CLK_TCK);
  auto st = procStat();
  const double user = lmr_cpu_user(), sys = lmr_cpu_system();
  EXPECT_NEAR(user, std::stod(st[13]) * tick, 3 * tick + 20000);  // utime
  EXPECT_NEAR(sys, std::stod(st[14]) * tick, 3 * tick + 20000);   // stime
  EXPECT_GT(user, 0);
  EXPECT_NEAR(lmr_process_rusage(0), user, 20000);
  EXPECT_NEAR(lmr_process_rusage(1), sys, 20000);
  EXPECT_NEAR(lmr_cpu_user_diff(user), 0, 20000);
  EXPECT_GE(lmr_cpu_system_diff(sys), 0);
  struct timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  const double threadTotal = ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
  EXPECT_NEAR(lmr_thread_cpu_user() + lmr_thread_cpu_system(), threadTotal, 3 * tick + 20000);
  EXPECT_LE(lmr_thread_cpu_user(), user + 20000);
  EXPECT_GE(lmr_thread_cpu_user_diff(0), 0);
  EXPECT_NEAR(lmr_thread_cpu_system_diff(lmr_thread_cpu_system()), 0, 20000);
  // Peak resident size in kilobytes, as the kernel's high-water mark.
  EXPECT_NEAR(lmr_process_rusage(2), procStatusKb("VmHWM"), 2048);
  EXPECT_NEAR(lmr_process_rusage(6), std::stod(st[9]), 200);  // minflt
  EXPECT_EQ(lmr_process_rusage(7), std::stod(st[11]));       // majflt
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  // The runtime's figure is read after getrusage, and the count can only have grown in between,
  // hence not an equality.
  EXPECT_GE(lmr_process_rusage(14), ru.ru_nvcsw);
  // 16, -1 and NaN select no figure and read as 0, while 15.7 truncates to 15.
  EXPECT_EQ(lmr_process_rusage(16), 0);
  EXPECT_EQ(lmr_process_rusage(-1), 0);
  EXPECT_EQ(lmr_process_rusage(NAN), 0);
  EXPECT_EQ(lmr_process_rusage(15.7), lmr_process_rusage(15));
  EXPECT_EQ(lmr_constrained_memory(), 0);
  const double freeBytes = static_cast<double>(sysconf(_SC_AVPHYS_PAGES)) * sysconf(_SC_PAGESIZE);
  // Other processes take and free memory between the two readings, so 5 percent plus 64 MB of
  // drift is allowed.
  EXPECT_NEAR(lmr_available_memory(), freeBytes, freeBytes * 0.05 + 64e6);
  EXPECT_EQ(fmod(lmr_available_memory(), sysconf(_SC_PAGESIZE)), 0);
}

TEST(Process, UptimeAndPerformanceClockCountFromLoading) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const double now = ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
  // Both clocks start from lmr_uptime_t0_ms on the monotonic clock, one in milliseconds and the
  // other in seconds, so the tolerances 5 and 0.005 are the same span.
  EXPECT_NEAR(lmr_perf_now(), now - lmr_uptime_t0_ms, 5);
  EXPECT_NEAR(lmr_process_uptime(), (now - lmr_uptime_t0_ms) / 1000, 0.005);
  EXPECT_LT(lmr_process_uptime(), 600);
}

}  // namespace
