// Directories, stat records and removal, for real in temporary folders.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "runtime/system/lmr_fs.h"
#include "runtime/system/lmr_fs_dir.h"
#include "tests/runtime_system/sys_support.h"

namespace {

using namespace systest;

class Dir : public TempDir {
 protected:
  // lstat judges the entry itself, so a link to a folder does not count as a folder here.
  bool isDir(const std::string& rel) {
    struct stat st;
    return lstat(p(rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  // A dangling link counts as existing, because lstat does not look at its target.
  bool exists(const std::string& rel) {
    struct stat st;
    return lstat(p(rel).c_str(), &st) == 0;
  }
};

// Runs f with the temporary folder as the working directory.
template <typename F>
void inFolder(const std::string& dir, F f) {
  char old[PATH_MAX];
  // The fatal assertions return from this helper alone, so f is skipped when the folder cannot be
  // entered, while the calling test goes on.
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  // A failed ASSERT inside f leaves only f, so the old working directory is still restored below.
  f();
  ASSERT_EQ(chdir(old), 0);
}

TEST_F(Dir, RecursiveCreation) {
  mkdir(p("a").c_str(), 0755);
  inFolder(dir, [&] {
    lmr_str* rel = S("a/b/c");  // only the first level exists
    lmr_fs_mkdir_recursive(rel);
    EXPECT_EQ(thrown(), "none");
    // Unlike the single-level mkdir, the recursive form accepts a folder that already exists.
    lmr_fs_mkdir_recursive(rel);  // already there
    EXPECT_EQ(thrown(), "none");
    lmr_str_release(rel);
  });
  EXPECT_TRUE(isDir("a/b/c"));
  // Doubled and trailing slashes must not produce empty levels or an error.
  lmr_str* slashes = S(p("s//t///"));
  lmr_fs_mkdir_recursive(slashes);
  EXPECT_EQ(thrown(), "none");
  EXPECT_TRUE(isDir("s/t"));
  // The mode applies to every level created.
  const mode_t old = umask(0);
  lmr_str* moded = S(p("m1/m2"));
  // With the umask at 0 the mode arrives unchanged, so both m1 and m1/m2 can be compared with
  // exactly 0711.
  lmr_fs_mkdir_recursive_mode(moded, 0711);
  umask(old);
  struct stat st;
  stat(p("m1").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0711u);
  stat(p("m1/m2").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0711u);
  // m1/m2 exists by now, so a call that skipped the mode check would succeed silently.
  lmr_fs_mkdir_recursive_mode(moded, NAN);
  EXPECT_EQ(thrown(), "RangeError|ERR_OUT_OF_RANGE|The value of \"mode\" is out of range. It must be an integer. "
                      "Received NaN");
  // A file in the way: the error of the level where it is met.
  put("f", "x");
  lmr_str* through = S(p("f/a/b"));
  // f is a plain file, so the system refuses the full path with ENOTDIR, and that path is the one
  // named.
  lmr_fs_mkdir_recursive(through);
  EXPECT_EQ(thrown(), "Error|ENOTDIR|ENOTDIR: not a directory, mkdir '" + p("f/a/b") + "'");
  // A dangling link as a parent: the deepest failing level is named.
  ASSERT_EQ(symlink(p("nowhere").c_str(), p("dangling").c_str()), 0);
  lmr_str* dangling = S(p("dangling/x/y"));
  // x/y and x cannot be created because their parent leads nowhere. At "dangling" itself the name
  // is taken by the link, hence EEXIST there, and the link's target must not be created as a side
  // effect.
  lmr_fs_mkdir_recursive(dangling);
  EXPECT_EQ(thrown(), "Error|EEXIST|EEXIST: file already exists, mkdir '" + p("dangling") + "'");
  EXPECT_FALSE(exists("nowhere"));
  for (lmr_str* s : {slashes, moded, through, dangling}) lmr_str_release(s);
}

TEST_F(Dir, OneComponentWithoutParentIsEnoent) {
  mkdir(p("gone").c_str(), 0755);
  inFolder(p("gone"), [&] {
    ASSERT_EQ(rmdir(p("gone").c_str()), 0);  // the working directory no longer exists
    lmr_str* rel = S("zz");
    // "zz" has no parent component that could be created first, so the ENOENT has to be reported
    // instead of being answered by climbing further up.
    lmr_fs_mkdir_recursive(rel);
    EXPECT_EQ(thrown(), "Error|ENOENT|ENOENT: no such file or directory, mkdir 'zz'");
    lmr_str_release(rel);
  });
}

TEST_F(Dir, SingleCreationTemporaryFoldersAndRmdir) {
  lmr_str* one = S(p("one"));
  lmr_fs_mkdir(one);
  EXPECT_TRUE(isDir("one"));
  lmr_fs_mkdir(one);
  EXPECT_EQ(thrown(), "Error|EEXIST|EEXIST: file already exists, mkdir '" + p("one") + "'");
  lmr_str* prefix = S(p("tmp-"));
  std::string made = take(lmr_fs_mkdtemp(prefix));
  // The prefix is kept as it is and six characters are appended to it.
  ASSERT_EQ(made.size(), p("tmp-").size() + 6);
  EXPECT_EQ(made.substr(0, p("tmp-").size()), p("tmp-"));
  struct stat st;
  EXPECT_EQ(stat(made.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  lmr_fs_rmdir(one);
  EXPECT_FALSE(exists("one"));
  lmr_fs_rmdir(one);
  EXPECT_EQ(thrown(), "Error|ENOENT|ENOENT: no such file or directory, rmdir '" + p("one") + "'");
  lmr_str_release(one);
  lmr_str_release(prefix);
}

TEST_F(Dir, StatAndLstatFields) {
  put("f", std::string(5000, 'x'));
  // The second name raises the link count to the 2 expected below.
  ASSERT_EQ(link(p("f").c_str(), p("h").c_str()), 0);
  ASSERT_EQ(symlink(p("f").c_str(), p("l").c_str()), 0);
  // The first entry is the access time, the second the modification time. They differ in both
  // parts, so swapped fields or lost nanoseconds show up.
  struct timespec times[2] = {{1700000000, 123456789}, {1600000000, 987654321}};
  ASSERT_EQ(utimensat(AT_FDCWD, p("f").c_str(), times, 0), 0);
  lmr_str* l = S(p("l"));
  lmr_stats* s = lmr_fs_stat(l);  // follows the link
  ASSERT_NE(s, nullptr);
  struct stat st;
  stat(p("f").c_str(), &st);
  EXPECT_EQ(s->rc, 1);
  EXPECT_EQ(lmr_stats_is_file(s), 1);
  EXPECT_EQ(lmr_stats_is_dir(s), 0);
  EXPECT_EQ(lmr_stats_is_symlink(s), 0);
  EXPECT_EQ(lmr_stats_size(s), 5000);
  EXPECT_EQ(lmr_stats_blocks(s), static_cast<double>(st.st_blocks));
  EXPECT_EQ(lmr_stats_nlink(s), 2);
  // Seconds times 1000 plus nanoseconds over a million: 1700000000 s and 123456789 ns give
  // 1700000000123.456789. Doubles of this size are about 0.00024 apart, so the fraction survives
  // only to that step and the comparison is between rounded values.
  EXPECT_EQ(lmr_stats_atime_ms(s), 1700000000123.456789);
  EXPECT_EQ(lmr_stats_mtime_ms(s), 1600000000987.654321);
  // Retaining returns the same record with its count raised from 1 to 2, which the two releases
  // below balance. The record must not be used after the second.
  EXPECT_EQ(lmr_stats_retain(s), s);
  EXPECT_EQ(s->rc, 2);
  lmr_stats_release_v(s);
  lmr_stats_release(s);
  s = lmr_fs_lstat(l);
  EXPECT_EQ(lmr_stats_is_symlink(s), 1);
  EXPECT_EQ(lmr_stats_is_file(s), 0);
  // The size of a link is the length of the path stored in it, not the 5000 bytes of its target.
  EXPECT_EQ(lmr_stats_size(s), static_cast<double>(p("f").size()));
  lmr_stats_release(s);
  lmr_str* d = S(dir);
  s = lmr_fs_stat(d);
  EXPECT_EQ(lmr_stats_is_dir(s), 1);
  lmr_stats_release(s);
  // Null is accepted, so the result of a failed stat can be released without a check.
  lmr_stats_release(nullptr);
  lmr_str_release(l);
  lmr_str_release(d);
}

TEST_F(Dir, ListingsWithAndWithoutTypes) {
  mkdir(p("list").c_str(), 0755);
  lmr_str* list = S(p("list"));
  lmr_arr* names = lmr_fs_readdir(list);
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(names->len, 0u);  // "." and ".." never appear
  lmr_arr_release(names);
  put("list/file", "x");
  mkdir(p("list/sub").c_str(), 0755);
  ASSERT_EQ(symlink(p("list/sub").c_str(), p("list/linkdir").c_str()), 0);
  ASSERT_EQ(mkfifo(p("list/fifo").c_str(), 0644), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", p("list/sock").c_str());
  // Binding is what creates the socket's entry in the folder.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  for (int i = 0; i < 12; i++) put("list/n" + std::to_string(i), "");  // past the first capacity
  // Directory order is not defined, so names are compared as sets.
  std::set<std::string> want = {"file", "sub", "linkdir", "fifo", "sock"};
  for (int i = 0; i < 12; i++) want.insert("n" + std::to_string(i));
  names = lmr_fs_readdir(list);
  std::set<std::string> got;
  for (uint64_t i = 0; i < names->len; i++) got.insert(text(static_cast<lmr_str*>(names->items[i].ref)));
  EXPECT_EQ(got, want);
  // The set would hide a name listed twice; the length does not.
  EXPECT_EQ(names->len, want.size());
  lmr_arr_release(names);
  lmr_scandir_list* typed = lmr_fs_scandir(list);
  ASSERT_NE(typed, nullptr);
  ASSERT_EQ(lmr_fs_scandir_count(typed), want.size());
  std::map<std::string, double> types;
  for (uint64_t i = 0; i < typed->count; i++) types[take(lmr_fs_scandir_name(typed, i))] = lmr_fs_scandir_type(typed, i);
  EXPECT_EQ(types["file"], 1);
  EXPECT_EQ(types["sub"], 2);
  EXPECT_EQ(types["linkdir"], 3);  // a link, although it points to a folder
  EXPECT_EQ(types["fifo"], 4);
  EXPECT_EQ(types["sock"], 5);
  lmr_fs_scandir_free(typed);
  close(sock);
  lmr_str* missing = S(p("nothing"));
  // A failure is a null list, distinct from the empty list of an empty folder, and there is
  // nothing to free.
  EXPECT_EQ(lmr_fs_scandir(missing), nullptr);
  EXPECT_EQ(thrown(), "Error|ENOENT|ENOENT: no such file or directory, scandir '" + p("nothing") + "'");
  lmr_str_release(missing);
  lmr_str_release(list);
}

TEST_F(Dir, RemovalOfFilesFoldersAndTreesNeverFollowsLinks) {
  // Targets outside the removed tree.
  mkdir(p("keep").c_str(), 0755);
  put("keep/k", "k");
  put("keepfile", "kf");
  mkdir(p("t").c_str(), 0755);
  mkdir(p("t/a").c_str(), 0755);
  mkdir(p("t/a/b").c_str(), 0755);
  put("t/a/b/c", "c");
  put("t/top", "t");
  // The tree holds a link to a folder, a link to a file and a link to nothing, so each kind meets
  // the recursive removal.
  ASSERT_EQ(symlink(p("keep").c_str(), p("t/a/todir").c_str()), 0);
  ASSERT_EQ(symlink(p("keepfile").c_str(), p("t/a/b/tofile").c_str()), 0);
  ASSERT_EQ(symlink(p("missing").c_str(), p("t/dangling").c_str()), 0);
  lmr_str* t = S(p("t"));
  // The flags are recursive, then force. Without the first a folder is refused, and the short form
  // lmr_fs_rm behaves the same way.
  lmr_fs_rm_opts(t, 0, 0);
  EXPECT_EQ(thrown(), "Error|EISDIR|EISDIR: illegal operation on a directory, rm '" + p("t") + "'");
  lmr_fs_rm(t);
  EXPECT_EQ(thrown(), "Error|EISDIR|EISDIR: illegal operation on a directory, rm '" + p("t") + "'");
  lmr_fs_rm_opts(t, 1, 0);
  EXPECT_EQ(thrown(), "none");
  EXPECT_FALSE(exists("t"));
  // Had the removal descended through t/a/todir, this file would be gone.
  EXPECT_EQ(get("keep/k"), "k");
  EXPECT_EQ(get("keepfile"), "kf");
  // A link to a folder is unlinked by every removal, its target untouched.
  ASSERT_EQ(symlink(p("keep").c_str(), p("ln").c_str()), 0);
  lmr_str* ln = S(p("ln"));
  // The path leads to a folder, yet no EISDIR may come: the link itself is what is examined.
  lmr_fs_rm(ln);
  EXPECT_FALSE(exists("ln"));
  ASSERT_EQ(symlink(p("keep").c_str(), p("ln").c_str()), 0);
  lmr_fs_rm_opts(ln, 1, 1);
  EXPECT_FALSE(exists("ln"));
  EXPECT_EQ(get("keep/k"), "k");
  // Missing paths: force succeeds, otherwise the lstat error.
  lmr_str* m = S(p("m"));
  // Force hides the missing path; the same call without it, below, reports the failed lstat.
  lmr_fs_rm_opts(m, 1, 1);
  EXPECT_EQ(thrown(), "none");
  lmr_fs_rm_opts(m, 1, 0);
  EXPECT_EQ(thrown(), "Error|ENOENT|ENOENT: no such file or directory, lstat '" + p("m") + "'");
  lmr_fs_rm(m);
  EXPECT_EQ(thrown(), "Error|ENOENT|ENOENT: no such file or directory, lstat '" + p("m") + "'");
  put("plain", "p");
  lmr_str* plain = S(p("plain"));
  lmr_fs_rm(plain);
  EXPECT_FALSE(exists("plain"));
  for (lmr_str* s : {t, ln, m, plain}) lmr_str_release(s);
}

// The monotonic clock keeps changes of the system time out of the measured sleeps.
double monoMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// EPERM needs an identity that may not unlink: a file of root's in a sticky
// folder, removed as "nobody" in a child process. Without root the case
// cannot be set up and is skipped.
TEST_F(Dir, RetriesSleepGrowingDelaysForRetryableErrors) {
  lmr_str* m = S(p("m"));
  const double t0 = monoMs();
  // Two retries with a delay of 100 ms would take 300 ms, so finishing in under 50 shows that none
  // took place.
  lmr_fs_rm_opts_retry(m, 0, 0, 2, 100);  // ENOENT is not retried
  EXPECT_EQ(thrown(), "Error|ENOENT|ENOENT: no such file or directory, lstat '" + p("m") + "'");
  EXPECT_LT(monoMs() - t0, 50);
  lmr_fs_rm_opts_retry(m, 0, 1, NAN, INFINITY);  // forced: nothing to do
  EXPECT_EQ(thrown(), "none");
  lmr_str_release(m);
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make an EPERM case";
  mkdir(p("sticky").c_str(), 01777);
  // mkdir applies the umask, so the mode is set again exactly; the sticky bit is what denies the
  // unlink.
  chmod(p("sticky").c_str(), 01777);
  // The unprivileged child must be able to pass through the temporary folder to reach the file.
  chmod(dir.c_str(), 0755);
  put("sticky/owned", "o");
  const std::string path = p("sticky/owned");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child must leave through _exit, or it would carry on with the test run and the fixture's
  // cleanup beside its parent. Its status tells the parent what happened: 77 for no change of
  // identity, 1 for a wrong error, 2 for a wrong duration.
  if (child == 0) {
    // The group goes first, since after setuid the process may no longer change it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(77);
    lmr_str* s = S(path);
    const double start = monoMs();
    lmr_fs_rm_opts_retry(s, 0, 0, 2, 100);
    const double took = monoMs() - start;
    std::string got = thrown();
    if (got != "Error|EPERM|EPERM: operation not permitted, unlink '" + path + "'") _exit(1);
    fprintf(stderr, "slept %.0f ms\n", took);
    // The delay grows by 100 ms with each retry: 100 + 200 = 300 at least. The upper bound leaves
    // room for a slow machine but catches further retries.
    _exit(took >= 300 && took < 1000 ? 0 : 2);  // 100 ms, then 200 ms
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "this process may not change its user id";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // All attempts failed, so the file must still be there with its content.
  EXPECT_EQ(get("sticky/owned"), "o");
}

}  // namespace
