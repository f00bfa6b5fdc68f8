// The file library exercised for real in temporary folders: the errno table
// and the error texts against Node's (data/errno.txt, data/fs_errors.txt,
// data/fs_write_args.txt from tools/gen_system_fs_cases.mjs), reads and
// writes at positions, copies, renames, permissions and bad arguments.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "runtime/system/lmr_fs.h"
#include "runtime/system/lmr_fs_dir.h"
#include "tests/runtime_system/sys_support.h"

namespace {

using namespace systest;

TEST(FsErrno, TableMatchesNodeForThisSystem) {
  auto rows = readTable("errno.txt");
  ASSERT_EQ(rows.size(), 20u);
  for (auto& r : rows) {
    const int num = std::stoi(r[0]);
    std::string want;
    // The text contains spaces and was split along with the row, so fields from the third on are
    // joined again.
    for (size_t i = 2; i < r.size(); i++) want += (i > 2 ? " " : "") + r[i];
    char buf[16];
    EXPECT_EQ(std::string(lmr_errno_name(num, buf)), r[1]);
    EXPECT_EQ(std::string(lmr_errno_text(num)), want) << r[1];
  }
  // Outside the table: "E<n>" and the C library's text.
  char buf[16];
  EXPECT_EQ(std::string(lmr_errno_name(ELOOP, buf)), "E" + std::to_string(ELOOP));
  EXPECT_EQ(std::string(lmr_errno_text(ELOOP)), std::string(strerror(ELOOP)));
  lmr_str* path = S("/x");
  // The message is built from the name, the text, the call and the quoted path, in that order.
  lmr_fs_throw(ELOOP, "open", path);
  EXPECT_EQ(thrown(), "Error|E" + std::to_string(ELOOP) + "|E" + std::to_string(ELOOP) + ": " + strerror(ELOOP) +
                          ", open '/x'");
  lmr_str_release(path);
}

class Fs : public TempDir {
 protected:
  void SetUp() override {
    // The base set-up comes first because p() and put() need the temporary folder.
    TempDir::SetUp();
    put("f", "hello");
    put("x", "x");
    // Without an execute bit even root is denied execute access, so the access_1 operation fails
    // under each identity.
    chmod(p("x").c_str(), 0644);
    mkdir(p("d").c_str(), 0755);
    put("d/g", "g");
    mkdir(p("e").c_str(), 0755);
  }
};

// Runs one operation of the table with the given paths.
void runOp(const std::string& op, const std::vector<lmr_str*>& a) {
  // Maps the operation names of the table to calls. Each entry releases what it creates and leaves
  // the error in place for the caller's thrown(). Results are released even when the call failed,
  // so null must be acceptable there; the array of readdir is checked first.
  static const std::map<std::string, std::function<void(const std::vector<lmr_str*>&)>> ops = {
      {"read_file", [](auto& a) { lmr_str_release(lmr_fs_read_file(a[0])); }},
      {"open_r", [](auto& a) { lmr_str* f = S("r"); lmr_fs_open(a[0], f); lmr_str_release(f); }},
      {"open_w", [](auto& a) { lmr_str* f = S("w"); lmr_fs_open(a[0], f); lmr_str_release(f); }},
      {"open_wx", [](auto& a) { lmr_str* f = S("wx"); lmr_fs_open(a[0], f); lmr_str_release(f); }},
      {"open_xa", [](auto& a) { lmr_str* f = S("xa"); lmr_fs_open(a[0], f); lmr_str_release(f); }},
      {"write_file", [](auto& a) { lmr_str* d = S("x"); lmr_fs_write_file(a[0], d); lmr_str_release(d); }},
      {"append_file", [](auto& a) { lmr_str* d = S("x"); lmr_fs_append_file(a[0], d); lmr_str_release(d); }},
      {"write_file_mode", [](auto& a) { lmr_str* d = S("x"); lmr_fs_write_file_mode(a[0], d, 0600); lmr_str_release(d); }},
      {"realpath", [](auto& a) { lmr_str_release(lmr_fs_realpath(a[0])); }},
      {"access_0", [](auto& a) { lmr_fs_access(a[0], 0); }},
      {"access_1", [](auto& a) { lmr_fs_access(a[0], 1); }},
      {"unlink", [](auto& a) { lmr_fs_unlink(a[0]); }},
      {"chmod", [](auto& a) { lmr_fs_chmod(a[0], 0644); }},
      {"chown", [](auto& a) { lmr_fs_chown(a[0], 0, 0); }},
      {"rename", [](auto& a) { lmr_fs_rename(a[0], a[1]); }},
      {"copyfile", [](auto& a) { lmr_fs_copyfile(a[0], a[1]); }},
      {"mkdir", [](auto& a) { lmr_fs_mkdir(a[0]); }},
      {"mkdtemp", [](auto& a) { lmr_str_release(lmr_fs_mkdtemp(a[0])); }},
      {"rmdir", [](auto& a) { lmr_fs_rmdir(a[0]); }},
      {"stat", [](auto& a) { lmr_stats_release(lmr_fs_stat(a[0])); }},
      {"lstat", [](auto& a) { lmr_stats_release(lmr_fs_lstat(a[0])); }},
      {"readdir", [](auto& a) { lmr_arr* r = lmr_fs_readdir(a[0]); if (r) lmr_arr_release(r); }},
      {"rm", [](auto& a) { lmr_fs_rm_opts(a[0], 0, 0); }},
  };
  auto it = ops.find(op);
  // This returns from runOp only; the calling loop continues with the next row.
  ASSERT_NE(it, ops.end()) << op;
  it->second(a);
}

TEST_F(Fs, FailuresMatchNodeClassCodeAndMessage) {
  // Tabs separate the fields here because the messages contain spaces.
  auto rows = readTable("fs_errors.txt", '\t');
  ASSERT_GT(rows.size(), 40u);
  for (auto& r : rows) {
    // The fields are operation, paths, error class, code and message.
    ASSERT_EQ(r.size(), 5u);
    std::vector<lmr_str*> args;
    std::string shown;
    // Paths are hex-encoded and separated by commas, with "@" for the temporary folder. It is
    // replaced after decoding, and likewise in the expected message below.
    for (const std::string& h : split(r[1], ',')) {
      std::string path = replaceAll(hexStr(h), "@", dir);
      shown += path + " ";
      args.push_back(S(path));
    }
    runOp(r[0], args);
    EXPECT_EQ(thrown(), r[2] + "|" + r[3] + "|" + replaceAll(r[4], "@", dir)) << r[0] << " " << shown;
    for (lmr_str* s : args) lmr_str_release(s);
  }
  // Nothing in the fixture changed.
  EXPECT_EQ(get("f"), "hello");
  EXPECT_EQ(get("d/g"), "g");
}

TEST_F(Fs, WholeFileReadsWritesAndAppends) {
  lmr_str* path = S(p("w"));
  std::string big;
  for (int i = 0; i < 20000; i++) big += static_cast<char>('a' + i % 26);
  lmr_str* data = S(big);
  lmr_fs_write_file(path, data);
  EXPECT_EQ(take(lmr_fs_read_file(path)), big);  // grows past several doublings
  lmr_str* more = S("!\n");
  lmr_fs_append_file(path, more);
  EXPECT_EQ(get("w"), big + "!\n");
  lmr_str* empty = S("");
  // Writing nothing must still truncate: the earlier 20002 bytes have to disappear.
  lmr_fs_write_file(path, empty);
  EXPECT_EQ(take(lmr_fs_read_file(path)), "");
  lmr_str* fresh = S(p("appended"));
  lmr_fs_append_file(fresh, more);  // append creates
  EXPECT_EQ(get("appended"), "!\n");
  EXPECT_EQ(lmr_fs_exists(fresh), 1);
  lmr_str* missing = S(p("m"));
  EXPECT_EQ(lmr_fs_exists(missing), 0);
  // "f" exists, so a path cut at the NUL byte would be found. The answer has to be 0 for the whole
  // string.
  lmr_str* nul = S(p("f") + std::string(1, '\0'));
  EXPECT_EQ(lmr_fs_exists(nul), 0);  // never throws
  EXPECT_EQ(thrown(), "none");
  // A directory opens for reading and fails at the read.
  lmr_str* d = S(p("d"));
  // Opening a directory read-only succeeds, so the error names "read" rather than "open", but
  // still carries the path.
  EXPECT_EQ(lmr_fs_read_file(d), nullptr);
  EXPECT_EQ(thrown(), "Error|EISDIR|EISDIR: illegal operation on a directory, read '" + p("d") + "'");
  for (lmr_str* s : {path, data, more, empty, fresh, missing, nul, d}) lmr_str_release(s);
}

TEST_F(Fs, WriteWithModeValidatesTheMode) {
  lmr_str* path = S(p("m600"));
  lmr_str* data = S("abc");
  // The mask 022 has no bit in common with 0640, so the mode must arrive whole whatever umask the
  // test was started with.
  const mode_t old = umask(022);
  lmr_fs_write_file_mode(path, data, 0640);
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(p("m600").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(get("m600"), "abc");
  const std::string pre = "RangeError|ERR_OUT_OF_RANGE|The value of \"mode\" is out of range. It must be ";
  // Integers are tested before the range, so NaN, Infinity and 1.5 get the first message. The
  // received value 4294967296 is printed plainly, while 8589934593 is grouped with underscores.
  const struct {
    double mode;
    std::string want;
  } bad[] = {
      {NAN, pre + "an integer. Received NaN"},
      {INFINITY, pre + "an integer. Received Infinity"},
      {1.5, pre + "an integer. Received 1.5"},
      {-1, pre + ">= 0 && <= 4294967295. Received -1"},
      {4294967296.0, pre + ">= 0 && <= 4294967295. Received 4294967296"},
      {8589934593.0, pre + ">= 0 && <= 4294967295. Received 8_589_934_593"},
  };
  for (auto& b : bad) {
    lmr_fs_write_file_mode(path, data, b.mode);
    EXPECT_EQ(thrown(), b.want);
    if (b.mode == 1.5) continue;  // chmod truncates fractions
    lmr_fs_chmod(path, b.mode);  // and refuses the rest before converting
    EXPECT_EQ(thrown(), b.want);
  }
  lmr_str_release(path);
  lmr_str_release(data);
}

TEST_F(Fs, OpenFlagsAndPositionedDescriptorIo) {
  lmr_str* path = S(p("io"));
  // A failed open returns 0, which is also a valid descriptor number, so the error has to be read
  // through thrown() to tell them apart.
  auto open = [&](const char* flags) {
    lmr_str* f = S(flags);
    double fd = lmr_fs_open(path, f);
    lmr_str_release(f);
    return fd;
  };
  double fd = open("xa");  // same as "ax": creates, exclusive, appends
  // Descriptors 0 to 2 normally belong to the standard streams, and 0 is the failure result.
  ASSERT_GT(fd, 2);
  EXPECT_EQ(thrown(), "none");
  EXPECT_EQ(open("ax"), 0);
  EXPECT_EQ(thrown(), "Error|EEXIST|EEXIST: file already exists, open '" + p("io") + "'");
  lmr_str* hello = S("hello world");
  // Position -1 means the current position, which a write then moves forward.
  EXPECT_EQ(lmr_fs_write_str_sync(hello, fd, -1), 11);
  lmr_fs_close(fd);
  // Flags are matched exactly: case counts, and only certain orders and combinations are known.
  for (const char* bad : {"ra", "s", "", "R", "r++"}) {
    EXPECT_EQ(open(bad), 0);
    EXPECT_EQ(thrown(), std::string("TypeError||The argument 'flags' is invalid. Received '") + bad + "'");
  }
  // "r+" neither truncates nor appends, so the file still reads "hello world" and the position is
  // 0.
  fd = open("r+");
  lmr_bytes* buf = lmr_bytes_new(LMR_BYTES_UINT8, 8);
  memcpy(buf->data, "WORLDxyz", 8);
  // The numbers are buffer offset, length and file position. Bytes 0 to 4, "WORLD", replace
  // "world", and the current position stays at 0.
  EXPECT_EQ(lmr_fs_write_sync(buf, fd, 0, 5, 6), 5);  // pwrite at 6
  // Bytes 5 to 7, "xyz", go over "hel" at the start, which moves the position to 3. The result is
  // "xyzlo WORLD".
  EXPECT_EQ(lmr_fs_write_sync(buf, fd, 5, 3, -1), 3);  // current position: the start
  EXPECT_EQ(get("io"), "xyzlo WORLD");
  lmr_bytes* in = lmr_bytes_new(LMR_BYTES_UINT8, 16);
  // A read at a given position does not move the current one either, which the next read relies
  // on.
  EXPECT_EQ(lmr_fs_read_sync(in, fd, 2, 4, 6), 4);  // pread at 6 into offset 2
  EXPECT_EQ(std::string(static_cast<char*>(in->data) + 2, 4), "WORL");
  // The file has 11 bytes and the position is 3, so 8 are left. A short count is a normal result,
  // not an error.
  EXPECT_EQ(lmr_fs_read_sync(in, fd, 0, 16, -1), 8);  // from the current position 3
  EXPECT_EQ(std::string(static_cast<char*>(in->data), 8), "lo WORLD");
  EXPECT_EQ(lmr_fs_read_sync(in, fd, 99, 0.5, 0), 0);  // below 1: nothing checked, nothing read
  EXPECT_EQ(thrown(), "none");
  lmr_fs_close(fd);
  // Closed, out of range and non-finite descriptors reach the system as
  // invalid ones.
  for (double badFd : {fd, 1e20, -1e20, double(NAN), double(INFINITY)}) {
    // Nothing may be opened between the close above and this loop, because the system would hand
    // out the same number again and the closed descriptor would become valid.
    lmr_fs_close(badFd);
    EXPECT_EQ(thrown(), "Error|EBADF|EBADF: bad file descriptor, close");
    EXPECT_EQ(lmr_fs_read_sync(in, badFd, 0, 4, -1), 0);
    EXPECT_EQ(thrown(), "Error|EBADF|EBADF: bad file descriptor, read");
    EXPECT_EQ(lmr_fs_read_fd(badFd), nullptr);
    EXPECT_EQ(thrown(), "Error|EBADF|EBADF: bad file descriptor, read");
  }
  // A closed descriptor is within the valid range, so only the system can refuse it, with EBADF.
  // The -1 below is stopped earlier by the range check, which writing has and closing and reading
  // do not.
  EXPECT_EQ(lmr_fs_write_str_sync(hello, fd, -1), 0);
  EXPECT_EQ(thrown(), "Error|EBADF|EBADF: bad file descriptor, write");
  EXPECT_EQ(lmr_fs_write_str_sync(hello, -1, -1), 0);
  EXPECT_EQ(thrown(), "RangeError|ERR_OUT_OF_RANGE|The value of \"fd\" is out of range. It must be >= 0 && <= "
                      "2147483647. Received -1");
  // The buffer's offset and length are checked before the descriptor.
  EXPECT_EQ(lmr_fs_write_sync(buf, -1, 1.5, 1, -1), 0);
  // Both the descriptor -1 and the offset 1.5 are wrong; the message shows which check runs first.
  EXPECT_EQ(thrown(), "RangeError|ERR_OUT_OF_RANGE|The value of \"offset\" is out of range. It must be an "
                      "integer. Received 1.5");
  lmr_bytes_release(buf);
  lmr_bytes_release(in);
  lmr_str_release(hello);
  lmr_str_release(path);
}

TEST_F(Fs, ReadSyncArgumentChecksInOrder) {
  // The limits in the messages follow from these 10 bytes: an offset may be at most 10, and with
  // offset 4 a length may be at most 10 - 4 = 6.
  lmr_bytes* buf = lmr_bytes_new(LMR_BYTES_UINT8, 10);
  int fd = ::open(p("f").c_str(), O_RDONLY);
  const std::string pre = "RangeError|ERR_OUT_OF_RANGE|The value of ";
  // Checks run on the offset, then the length, then the position, and within one value the integer
  // test comes before the range. An infinite length is the exception: it is reported as too large,
  // while NaN is reported as no integer.
  const struct {
    double offset, length, position;
    std::string want;
  } cases[] = {
      {NAN, 1, 0, pre + "\"offset\" is out of range. It must be an integer. Received NaN"},
      {1.5, 1, 0, pre + "\"offset\" is out of range. It must be an integer. Received 1.5"},
      {-1, 1, 0, pre + "\"offset\" is out of range. It must be >= 0 && <= 9007199254740991. Received -1"},
      {9007199254740992.0, 1, 0,
       pre + "\"offset\" is out of range. It must be >= 0 && <= 9007199254740991. Received 9007199254740992"},
      {11, 1, 0, pre + "\"offset\" is out of range. It must be <= 10. Received 11"},
      {0, -1, 0, pre + "\"length\" is out of range. It must be >= 0. Received -1"},
      {4, 7, 0, pre + "\"length\" is out of range. It must be <= 6. Received 7"},
      {0, INFINITY, 0, pre + "\"length\" is out of range. It must be <= 10. Received Infinity"},
      {0, NAN, 0, pre + "\"length\" is out of range. It must be an integer. Received NaN"},
      {0, 2, NAN, pre + "\"position\" is out of range. It must be an integer. Received NaN"},
      {0, 2, 0.5, pre + "\"position\" is out of range. It must be an integer. Received 0.5"},
      {0, 2, -2, pre + "\"position\" is out of range. It must be >= -1 && <= 9007199254740991. Received -2"},
      {0, 2, 9007199254740992.0,
       pre + "\"position\" is out of range. It must be >= -1 && <= 9007199254740991. Received "
             "9_007_199_254_740_992"},
  };
  for (auto& c : cases) {
    // A refused call returns 0, the same as the end of the file, so the error has to be looked at
    // as well.
    EXPECT_EQ(lmr_fs_read_sync(buf, fd, c.offset, c.length, c.position), 0);
    EXPECT_EQ(thrown(), c.want) << c.offset << " " << c.length << " " << c.position;
  }
  // 2.9 becomes 2, and reading at position 1 of "hello" gives "el", stored from offset 1 of the
  // buffer.
  EXPECT_EQ(lmr_fs_read_sync(buf, fd, 1, 2.9, 1), 2);  // a fractional length is truncated
  EXPECT_EQ(std::string(static_cast<char*>(buf->data) + 1, 2), "el");
  close(fd);
  lmr_bytes_release(buf);
}

TEST_F(Fs, WriteSyncArgumentChecksMatchNode) {
  // The null device takes everything and reports the full length, so results depend on the
  // arguments alone.
  int fd = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(fd, 0);
  auto rows = readTable("fs_write_args.txt");
  ASSERT_GT(rows.size(), 100u);
  for (auto& r : rows) {
    // The first field is the size of the buffer, on which the limits for offset and length depend.
    lmr_bytes* buf = lmr_bytes_new(LMR_BYTES_UINT8, std::stod(r[0]));
    // "-" stands for the descriptor opened above; other values are passed as they are, including
    // invalid ones.
    const double useFd = r[1] == "-" ? fd : hexNum(r[1]);
    const double got = lmr_fs_write_sync(buf, useFd, hexNum(r[2]), hexNum(r[3]), hexNum(r[4]));
    std::string out = thrown();
    if (r[5][0] == '!') {
      // An expected error reads "!", code, ":" and the message in hex. With the colon at index 3,
      // substr(1, 2) yields the two characters between the marks.
      const size_t colon = r[5].find(':');
      EXPECT_EQ(out, "RangeError|" + r[5].substr(1, colon - 1) + "|" + hexStr(r[5].substr(colon + 1)));
    } else {
      EXPECT_EQ(out, "none");
      EXPECT_EQ(got, std::stod(r[5]));
    }
    lmr_bytes_release(buf);
  }
  close(fd);
}

TEST_F(Fs, WholeDescriptorReads) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string content;
  // Multiplying by 7 runs through all 256 byte values, NUL included, so the content has to be
  // carried by length and not by a terminator.
  for (int i = 0; i < 10000; i++) content += static_cast<char>(i * 7);
  ASSERT_EQ(write(fds[1], content.data(), content.size()), static_cast<ssize_t>(content.size()));
  // A whole read ends only at the end of the data. With the write end still open it would wait
  // forever.
  close(fds[1]);
  lmr_bytes* b = lmr_fs_read_fd_bytes(fds[0]);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->kind, LMR_BYTES_UINT8);
  EXPECT_EQ(std::string(static_cast<char*>(b->data), b->length), content);
  lmr_bytes_release(b);
  close(fds[0]);
  int fd = ::open(p("f").c_str(), O_RDONLY);
  EXPECT_EQ(take(lmr_fs_read_fd(fd)), "hello");
  b = lmr_fs_read_fd_bytes(fd);  // at the end: empty
  // Being at the end gives an empty buffer, not null; null is kept for failures.
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->length, 0u);
  lmr_bytes_release(b);
  close(fd);
}

TEST_F(Fs, WriteToAClosedPipeReportsEpipeWithoutTheSignal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With no reader left, each write to the pipe fails with EPIPE, and by default SIGPIPE would end
  // the process.
  close(fds[0]);
  lmr_str* data = S("lost");
  EXPECT_EQ(lmr_fs_write_str_sync(data, fds[1], -1), 0);  // the process survives
  EXPECT_EQ(thrown(), "Error|EPIPE|EPIPE: broken pipe, write");
  sigset_t pending;
  sigpending(&pending);
  // Blocking the signal during the write is not enough: one left pending would strike once it was
  // unblocked.
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  // A SIGPIPE already pending before the write stays pending.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGPIPE);
  // SIGPIPE must be blocked before it is raised, so that it stays pending instead of ending the
  // process.
  pthread_sigmask(SIG_BLOCK, &block, &old);
  raise(SIGPIPE);
  EXPECT_EQ(lmr_fs_write_str_sync(data, fds[1], -1), 0);
  EXPECT_EQ(thrown(), "Error|EPIPE|EPIPE: broken pipe, write");
  sigpending(&pending);
  // The write may remove only the signal it caused itself. One that was pending beforehand belongs
  // to the caller.
  EXPECT_TRUE(sigismember(&pending, SIGPIPE));
  int sig = 0;
  // Takes the pending signal out before the old mask returns; otherwise unblocking it would end
  // the test process.
  sigwait(&block, &sig);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(fds[1]);
  lmr_str_release(data);
}

TEST_F(Fs, CopyKeepsPermissionsAndRefusesToCopyOntoItself) {
  std::string big(200000, 'q');
  // A different byte about every thousand makes lost, repeated or swapped blocks visible in an
  // otherwise uniform file.
  for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>(i);
  put("src", big);
  chmod(p("src").c_str(), 0750);
  lmr_str* src = S(p("src"));
  lmr_str* dst = S(p("dst"));
  // If the copy did not cut the old file, 100000 bytes of "z" would remain after the new content.
  put("dst", std::string(300000, 'z'));  // an existing longer file is replaced
  lmr_fs_copyfile(src, dst);
  EXPECT_EQ(thrown(), "none");
  EXPECT_EQ(get("dst"), big);
  struct stat st;
  stat(p("src").c_str(), &st);
  stat(p("dst").c_str(), &st);
  lmr_str* fresh = S(p("fresh"));
  lmr_fs_copyfile(src, fresh);
  stat(p("fresh").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0750u & ~static_cast<unsigned>(umask(umask(0))));
  // The same file, by name, through a hard link and through a symbolic link.
  ASSERT_EQ(link(p("src").c_str(), p("hard").c_str()), 0);
  ASSERT_EQ(symlink(p("src").c_str(), p("soft").c_str()), 0);
  // The hard link has its own name and no link to resolve, so comparing paths cannot detect it;
  // the identity of the file has to be compared.
  for (const char* same : {"src", "hard", "soft"}) {
    lmr_str* d = S(p(same));
    lmr_fs_copyfile(src, d);
    EXPECT_EQ(thrown(), "Error|EINVAL|EINVAL: invalid argument, copyfile '" + p("src") + "' -> '" + p(same) + "'");
    lmr_str_release(d);
  }
  // The refusal must come before the destination is truncated, since that would empty the source
  // too.
  EXPECT_EQ(get("src"), big);
  for (lmr_str* s : {src, dst, fresh}) lmr_str_release(s);
}

TEST_F(Fs, RenameChmodAccessChownAndRealpath) {
  lmr_str* f = S(p("f"));
  lmr_str* g = S(p("g"));
  lmr_str* m = S(p("m"));
  lmr_fs_rename(f, g);
  EXPECT_EQ(get("g"), "hello");
  // The raw form returns the errno, 0 for success, and leaves no error behind. "f" was moved away
  // above, hence ENOENT.
  EXPECT_EQ(lmr_fs_rename_raw(f, g), ENOENT);
  EXPECT_EQ(thrown(), "none");
  // Builds the error from a code the caller already has, so no second file system is needed to see
  // EXDEV.
  lmr_fs_rename_error(EXDEV, f, g);
  EXPECT_EQ(thrown(), "Error|EXDEV|EXDEV: cross-device link not permitted, rename '" + p("f") + "' -> '" + p("g") + "'");
  // Moves the file back, because the checks below use "f" again.
  EXPECT_EQ(lmr_fs_rename_raw(g, f), 0);
  // 388.9 is cut to 388, which is 6 * 64 + 4, or 0604 in octal.
  lmr_fs_chmod(f, 388.9);  // 0604  // fractions are truncated
  struct stat st;
  stat(p("f").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  lmr_fs_access(f, R_OK | W_OK);
  EXPECT_EQ(thrown(), "none");
  lmr_fs_chown(f, -1, -1);  // keeps both ids
  // Setting the ids a file already has is allowed without privileges, so this works for an
  // ordinary user too.
  lmr_fs_chown(f, getuid(), getgid());
  EXPECT_EQ(thrown(), "none");
  lmr_fs_chown(f, NAN, 0);
  EXPECT_EQ(thrown(), "RangeError|ERR_OUT_OF_RANGE|The value of \"uid\" is out of range. It must be an integer. "
                      "Received NaN");
  // The lower bound for ids is -1, which means "keep", so -2 is the first value refused.
  lmr_fs_chown(f, 0, -2);
  EXPECT_EQ(thrown(), "RangeError|ERR_OUT_OF_RANGE|The value of \"gid\" is out of range. It must be >= -1 && <= "
                      "4294967295. Received -2");
  // realpath resolves links and paths longer than 1024 bytes.
  std::string deep = dir;
  // Each round adds 61 bytes. The single names stay short, so only the total length grows past
  // 1024.
  while (deep.size() < 1500) {
    deep += "/" + std::string(60, 'n');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  ASSERT_EQ(symlink(deep.c_str(), p("deep").c_str()), 0);
  lmr_str* link = S(p("deep"));
  char real[PATH_MAX];
  // The expected path is resolved too, because the temporary folder may itself lie behind a link.
  ASSERT_NE(realpath(deep.c_str(), real), nullptr);
  EXPECT_EQ(take(lmr_fs_realpath(link)), std::string(real));
  // A name longer than the system allows.
  lmr_str* longName = S(p(std::string(300, 'l')));
  // The path as a whole is short enough here; it is the single name of 300 bytes that exceeds the
  // limit.
  EXPECT_EQ(lmr_fs_read_file(longName), nullptr);
  EXPECT_EQ(thrown(), "Error|ENAMETOOLONG|ENAMETOOLONG: name too long, open '" + p(std::string(300, 'l')) + "'");
  for (lmr_str* s : {f, g, m, link, longName}) lmr_str_release(s);
}

// Permission checks need an unprivileged identity; as root the test drops to
// "nobody" in a child process, so the case runs either way.
TEST_F(Fs, PermissionDeniedIsEacces) {
  put("secret", "s");
  chmod(p("secret").c_str(), 0600);
  chmod(dir.c_str(), 0755);
  // An owner could still read a file with mode 0600, so without root all permissions are taken
  // away instead.
  if (geteuid() != 0) chmod(p("secret").c_str(), 0);
  const std::string path = p("secret");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As root the group is dropped before the user, since the reverse order would leave no right
    // to change the group. An ordinary user keeps its identity.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(77);
    lmr_str* s = S(path);
    lmr_str* r = lmr_fs_read_file(s);
    std::string got = thrown();
    const std::string want = "Error|EACCES|EACCES: permission denied, open '" + path + "'";
    if (r || got != want) {
      fprintf(stderr, "got %s\n", got.c_str());
      _exit(1);
    }
    // The string serves as both path and content. The write is refused at the open, so the message
    // is the same as for the read.
    lmr_fs_write_file(s, s);
    if (thrown() != want) _exit(2);
    // _exit keeps the child from running the remaining tests and the fixture's cleanup.
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "this process may not change its user id";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(get("secret"), "s");
}

}  // namespace

namespace {

using namespace systest;

// Paths longer than the system takes are refused by it, whole: nothing is
// created on the way.
TEST_F(Fs, PathsLongerThanTheSystemTakes) {
  // Each component has 8 characters and is valid by itself, so only the total of 5000 bytes or
  // more is refused.
  std::string deep = dir;
  while (deep.size() < 5000) deep += "/abcdefgh";
  lmr_str* p5000 = S(deep);
  const std::string tooLong = "|ENAMETOOLONG|ENAMETOOLONG: name too long, ";
  EXPECT_EQ(lmr_fs_read_file(p5000), nullptr);
  EXPECT_EQ(thrown(), "Error" + tooLong + "open '" + deep + "'");
  // Creating level by level from the top would succeed for the short beginnings. The whole path
  // has to be tried first, and its error ends the call, so "abcdefgh" must not exist afterwards.
  lmr_fs_mkdir_recursive(p5000);
  EXPECT_EQ(thrown(), "Error" + tooLong + "mkdir '" + deep + "'");
  EXPECT_FALSE(std::filesystem::exists(p("abcdefgh")));
  // Force excuses a missing path only; other lstat errors are still reported.
  lmr_fs_rm_opts(p5000, 1, 1);
  EXPECT_EQ(thrown(), "Error" + tooLong + "lstat '" + deep + "'");
  // Source and destination are the same, yet the length error is expected and not the EINVAL for
  // copying a file onto itself, as neither path can be looked up.
  lmr_fs_copyfile(p5000, p5000);
  EXPECT_EQ(thrown(), "Error" + tooLong + "copyfile '" + deep + "' -> '" + deep + "'");
  lmr_str_release(p5000);
}

}  // namespace
