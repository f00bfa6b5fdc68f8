// The synchronous file library: whole-file and descriptor I/O, copy, rename,
// permissions, and the errno table with the error objects built from it.
#include "runtime/system/lmr_fs.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/core/lmr_bytes.h"
#include "runtime/core/lmr_exception.h"
#include "runtime/core/lmr_library.h"
#include "runtime/core/lmr_number_text.h"
#include "runtime/core/lmr_str.h"

namespace {

// Runs blocking file calls and turns a failed one into an error object. Path functions refuse a
// path holding a zero byte, make the call and hand errno with the call's name to lmr_fs_throw or
// lmr_fs_throw2; descriptor functions use throwFd. These take the error's name and text from the
// errno table, or from a fallback. Numbers arrive as doubles and are checked or mapped before
// conversion, since converting an out-of-range double is undefined. After a throw call each
// function returns at once with a filler value, and errno is saved before any cleanup that could
// change it.
struct ErrnoRow {
  int number;
  const char* name;
  const char* text;
};

// The numbers are this system's own: an errno only means something where it
// was raised.
const ErrnoRow kErrnos[] = {
    {EPERM, "EPERM", "operation not permitted"},
    {ENOENT, "ENOENT", "no such file or directory"},
    {EIO, "EIO", "i/o error"},
    {EBADF, "EBADF", "bad file descriptor"},
    {ENOMEM, "ENOMEM", "not enough memory"},
    {EACCES, "EACCES", "permission denied"},
    {EBUSY, "EBUSY", "resource busy or locked"},
    {EEXIST, "EEXIST", "file already exists"},
    {EXDEV, "EXDEV", "cross-device link not permitted"},
    {ENOTDIR, "ENOTDIR", "not a directory"},
    {EISDIR, "EISDIR", "illegal operation on a directory"},
    {EINVAL, "EINVAL", "invalid argument"},
    {EFBIG, "EFBIG", "file too large"},
    {ENOSPC, "ENOSPC", "no space left on device"},
    {ESPIPE, "ESPIPE", "invalid seek"},
    {EROFS, "EROFS", "read-only file system"},
    {EPIPE, "EPIPE", "broken pipe"},
    {EAGAIN, "EAGAIN", "resource temporarily unavailable"},
    {ENAMETOOLONG, "ENAMETOOLONG", "name too long"},
    {ENOTEMPTY, "ENOTEMPTY", "directory not empty"},
};

// Returns null for a number outside the table; lmr_errno_name and lmr_errno_text then make up
// their own answer.
const ErrnoRow* findErrno(int err) {
  for (const ErrnoRow& r : kErrnos)
    if (r.number == err) return &r;
  return nullptr;
}

// This is 2^53 - 1. Above it doubles can no longer tell neighbouring integers apart, so an offset
// or position could silently mean another one.
constexpr double kMaxSafe = 9007199254740991.0;

// Texts are matched whole, so every accepted spelling needs its own row, such as "wx" and "xw" for
// the same flags.
struct OpenFlag {
  const char* text;
  int flags;
};

const OpenFlag kOpenFlags[] = {
    {"r", O_RDONLY},
    {"rs", O_RDONLY | O_SYNC},
    {"sr", O_RDONLY | O_SYNC},
    {"r+", O_RDWR},
    {"rs+", O_RDWR | O_SYNC},
    {"sr+", O_RDWR | O_SYNC},
    {"w", O_WRONLY | O_CREAT | O_TRUNC},
    {"wx", O_WRONLY | O_CREAT | O_TRUNC | O_EXCL},
    {"xw", O_WRONLY | O_CREAT | O_TRUNC | O_EXCL},
    {"w+", O_RDWR | O_CREAT | O_TRUNC},
    {"wx+", O_RDWR | O_CREAT | O_TRUNC | O_EXCL},
    {"xw+", O_RDWR | O_CREAT | O_TRUNC | O_EXCL},
    {"a", O_WRONLY | O_CREAT | O_APPEND},
    {"ax", O_WRONLY | O_CREAT | O_APPEND | O_EXCL},
    {"xa", O_WRONLY | O_CREAT | O_APPEND | O_EXCL},
    {"as", O_WRONLY | O_CREAT | O_APPEND | O_SYNC},
    {"sa", O_WRONLY | O_CREAT | O_APPEND | O_SYNC},
    {"a+", O_RDWR | O_CREAT | O_APPEND},
    {"ax+", O_RDWR | O_CREAT | O_APPEND | O_EXCL},
    {"xa+", O_RDWR | O_CREAT | O_APPEND | O_EXCL},
    {"as+", O_RDWR | O_CREAT | O_APPEND | O_SYNC},
    {"sa+", O_RDWR | O_CREAT | O_APPEND | O_SYNC},
};

// "%s: %s, %s" style message for descriptor operations (no path).
void throwFd(int err, const char* syscall, size_t bufSize) {
  // Has to live as long as name, which points into it when the error number isn't in the table.
  char nameBuf[16];
  const char* name = lmr_errno_name(err, nameBuf);
  char msg[256];
  if (bufSize > sizeof msg) bufSize = sizeof msg;
  int n = snprintf(msg, bufSize, "%s: %s, %s", name, lmr_errno_text(err), syscall);
  // snprintf returns the length it wanted, not what it wrote. With bufSize 160 and a text of 200
  // characters, n is 200 but only 159 were stored.
  size_t len = n < 0 ? 0 : (static_cast<size_t>(n) < bufSize ? static_cast<size_t>(n) : bufSize - 1);
  lmr_throw_error_msg_code(LMR_ERROR_CLASS_ERROR, msg, len, name);
}

// RangeError ERR_OUT_OF_RANGE "The value of "<what>" is out of range. It must
// be <rule>. Received <number>", formatted in bufSize bytes.
void throwRange(const char* what, const char* rule, const char* received, size_t bufSize) {
  char msg[256];
  if (bufSize > sizeof msg) bufSize = sizeof msg;
  int n = snprintf(msg, bufSize, "The value of \"%s\" is out of range. It must be %s. Received %s", what, rule,
                   received);
  size_t len = n < 0 ? 0 : (static_cast<size_t>(n) < bufSize ? static_cast<size_t>(n) : bufSize - 1);
  lmr_throw_error_msg_code(LMR_ERROR_CLASS_RANGE, msg, len, "ERR_OUT_OF_RANGE");
}

void throwRangeReceived(const char* what, const char* rule, double v, size_t bufSize) {
  char text[LMR_NUM_RECEIVED_BUF];
  lmr_num_received(text, v);
  throwRange(what, rule, text, bufSize);
}

void throwRangePlain(const char* what, const char* rule, double v, size_t bufSize) {
  char text[LMR_F64_TEXT_BUF];
  lmr_f64_to_str(text, v);
  throwRange(what, rule, text, bufSize);
}

// False for NaN and the infinities, so a value that passes can be compared with limits without a
// separate test.
inline bool isInteger(double v) { return isfinite(v) && trunc(v) == v; }

using RangeThrow = void (*)(const char*, const char*, double, size_t);

// The offset and length checks shared by buffer reads and writes, in their
// order; `number` writes the received value of the later checks. A read
// stops after the offset range for a length in [0, 1), reporting success.
bool bufferRangeOk(lmr_bytes* buffer, double offset, double length, RangeThrow number, bool read) {
  const double blen = static_cast<double>(buffer->length);
  char rule[64];
  if (!isInteger(offset)) {
    throwRangeReceived("offset", "an integer", offset, 160);
    return false;
  }
  if (offset < 0 || offset > kMaxSafe) {
    number("offset", ">= 0 && <= 9007199254740991", offset, 160);
    return false;
  }
  if (read && length >= 0 && length < 1) return true;
  // An offset equal to the buffer's length is allowed and leaves room for a length of 0.
  if (offset > blen) {
    snprintf(rule, sizeof rule, "<= %zu", static_cast<size_t>(buffer->length));
    number("offset", rule, offset, 160);
    return false;
  }
  if (length < 0) {
    number("length", ">= 0", length, 160);
    return false;
  }
  // Compares with the space left after the offset: 10 bytes with offset 6 allow at most 4. The
  // offset was held to the buffer's length above, so the unsigned subtraction below can't wrap. A
  // NaN length fails every comparison here and comes through, so callers must test for it.
  if (length > blen - offset) {
    snprintf(rule, sizeof rule, "<= %zu", static_cast<size_t>(buffer->length - static_cast<uint64_t>(offset)));
    number("length", rule, length, 160);
    return false;
  }
  return true;
}

// Validates an unsigned 32-bit integer argument; fractions refused.
bool validateU32(double v, const char* what, size_t bufSize) {
  if (!isInteger(v)) {
    throwRangeReceived(what, "an integer", v, bufSize);
    return false;
  }
  if (v < 0 || v > 4294967295.0) {
    throwRangeReceived(what, ">= 0 && <= 4294967295", v, bufSize);
    return false;
  }
  return true;
}

// A user or group id: an integer in -1..4294967295 (-1 keeps the current id).
bool idOk(double v, const char* what, unsigned* out) {
  if (!isInteger(v)) {
    throwRangeReceived(what, "an integer", v, 160);
    return false;
  }
  // After this, -1 is the only negative value left. It is converted on its own branch because
  // turning a negative double into an unsigned type is undefined.
  if (v < -1 || v > 4294967295.0) {
    throwRangeReceived(what, ">= -1 && <= 4294967295", v, 160);
    return false;
  }
  *out = v < 0 ? static_cast<unsigned>(-1) : static_cast<unsigned>(v);
  return true;
}

// The buffer stays with the caller, who frees it once the string has been made.
lmr_str* newStrOwned(unsigned char* data, uint64_t n) {
  return lmr_str_new(reinterpret_cast<const char*>(data), n);
}

// The whole-file read buffer: 4096 bytes first, doubled whenever fewer than
// 2048 bytes are free; freed unless released.
struct GrowBuffer {
  // Bytes 0 to n hold data and n never passes cap. Keep this a local that isn't copied: two copies
  // would free the same buf.
  size_t cap = 4096, n = 0;
  unsigned char* buf = static_cast<unsigned char*>(malloc(4096));
  GrowBuffer() {
    if (!buf) lmr_arr_oom();
  }
  ~GrowBuffer() { free(buf); }
  void makeRoom() {
    // On return at least 2048 bytes are free, so a read never asks for 0 bytes and a result of 0
    // can only mean the end of input or an error.
    if (cap - n >= 2048) return;
    cap *= 2;
    // The result goes into a second pointer because realloc returns null on failure; buf changes
    // only after the check.
    unsigned char* grown = static_cast<unsigned char*>(realloc(buf, cap));
    if (!grown) lmr_arr_oom();
    buf = grown;
  }
  unsigned char* release() {
    unsigned char* b = buf;
    // Clearing buf turns the destructor's free into a no-op, and the caller now has to free the
    // memory.
    buf = nullptr;
    return b;
  }
};

}  // namespace

extern "C" {

// name_buf must hold 16 bytes and outlive the result, which points either into the table or into
// name_buf, as with "E110" for a number not listed.
const char* lmr_errno_name(int err, char* name_buf) {
  if (const ErrnoRow* r = findErrno(err)) return r->name;
  snprintf(name_buf, 16, "E%d", err);
  return name_buf;
}

const char* lmr_errno_text(int err) {
  if (const ErrnoRow* r = findErrno(err)) return r->text;
  return strerror(err);
}

void lmr_fs_throw(int err, const char* syscall, lmr_str* path) {
  char nameBuf[16];
  const char* name = lmr_errno_name(err, nameBuf);
  const char* text = lmr_errno_text(err);
  const char* p = path ? path->bytes : "";
  // The fixed characters of the format come to 7, plus the terminating zero. Memory from the heap
  // lets a path of any length appear uncut.
  size_t size = strlen(name) + strlen(text) + strlen(syscall) + strlen(p) + 8;
  char* msg = static_cast<char*>(malloc(size));
  if (!msg) lmr_arr_oom();
  int n = snprintf(msg, size, "%s: %s, %s '%s'", name, text, syscall, p);
  lmr_throw_error_msg_code(LMR_ERROR_CLASS_ERROR, msg, n < 0 ? 0 : static_cast<size_t>(n), name);
  free(msg);
}

void lmr_fs_throw2(int err, const char* syscall, lmr_str* from, lmr_str* to) {
  char nameBuf[16];
  const char* name = lmr_errno_name(err, nameBuf);
  const char* text = lmr_errno_text(err);
  const char* a = from ? from->bytes : "";
  const char* b = to ? to->bytes : "";
  size_t size = strlen(name) + strlen(text) + strlen(syscall) + strlen(a) + strlen(b) + 16;
  char* msg = static_cast<char*>(malloc(size));
  if (!msg) lmr_arr_oom();
  int n = snprintf(msg, size, "%s: %s, %s '%s' -> '%s'", name, text, syscall, a, b);
  lmr_throw_error_msg_code(LMR_ERROR_CLASS_ERROR, msg, n < 0 ? 0 : static_cast<size_t>(n), name);
  free(msg);
}

int lmr_fs_path_ok(lmr_str* path, const char* arg_name) {
  // The system calls take a path that ends at its first zero byte, so a path with one inside would
  // name a different, shorter file. Every path must pass here, or a check like it, before its
  // bytes go to such a call.
  if (!memchr(path->bytes, 0, path->len)) return 1;
  // The received text quotes the path the way the script language's
  // inspector does: single quotes unless the text holds one, control bytes
  // escaped.
  static const char* const kMeta[32] = {
      "\\x00", "\\x01", "\\x02", "\\x03", "\\x04", "\\x05", "\\x06", "\\x07", "\\b",   "\\t",   "\\n",
      "\\x0B", "\\f",   "\\r",   "\\x0E", "\\x0F", "\\x10", "\\x11", "\\x12", "\\x13", "\\x14", "\\x15",
      "\\x16", "\\x17", "\\x18", "\\x19", "\\x1A", "\\x1B", "\\x1C", "\\x1D", "\\x1E", "\\x1F"};
  const bool hasSingle = memchr(path->bytes, '\'', path->len) != nullptr;
  const bool hasDouble = memchr(path->bytes, '"', path->len) != nullptr;
  const bool hasBack = memchr(path->bytes, '`', path->len) != nullptr;
  char quote = '\'';
  if (hasSingle) {
    if (!hasDouble) quote = '"';
    else if (!hasBack) quote = '`';
  }
  char head[128];
  // arg_name has to be short enough for the text to fit in head, because hl is then used as the
  // number of bytes to copy.
  int hl = snprintf(head, sizeof head,
                    "The argument '%s' must be a string, Uint8Array, or URL without null bytes. Received ", arg_name);
  // A byte grows to at most four characters, as in \x00, and two quotes are added. The message is
  // passed with its length, so it gets no terminating zero.
  size_t cap = static_cast<size_t>(hl) + path->len * 4 + 3;
  char* msg = static_cast<char*>(malloc(cap));
  if (!msg) lmr_arr_oom();
  size_t n = static_cast<size_t>(hl);
  memcpy(msg, head, n);
  msg[n++] = quote;
  for (uint64_t i = 0; i < path->len; i++) {
    // Plain char may be signed; without the conversion, bytes from 0x80 up would be negative,
    // count as control bytes and index kMeta below its start.
    unsigned char c = static_cast<unsigned char>(path->bytes[i]);
    if (c < 32) {
      size_t l = strlen(kMeta[c]);
      memcpy(msg + n, kMeta[c], l);
      n += l;
    } else if (c == 0x7F) {
      memcpy(msg + n, "\\x7F", 4);
      n += 4;
    } else if (c == static_cast<unsigned char>(quote) || c == '\\') {
      msg[n++] = '\\';
      msg[n++] = static_cast<char>(c);
    } else {
      msg[n++] = static_cast<char>(c);
    }
  }
  msg[n++] = quote;
  lmr_throw_error_msg_code(LMR_ERROR_CLASS_TYPE, msg, n, "ERR_INVALID_ARG_VALUE");
  free(msg);
  return 0;
}

int lmr_fs_fd_int(double fd) {
  // Negated so that NaN falls in here too. The system call then rejects -1 with EBADF, so a bad
  // number surfaces as an ordinary descriptor error. Fractions are dropped: 3.9 becomes 3.
  if (!(fd >= -2147483648.0 && fd < 2147483648.0)) return -1;
  return static_cast<int>(trunc(fd));
}

int lmr_fs_mode_ok(double mode, unsigned* out) {
  if (!isfinite(mode)) {
    throwRangeReceived("mode", "an integer", mode, 176);
    return 0;
  }
  // Truncates before checking the range, so 420.7 is taken as 420 and -0.5 as 0, where validateU32
  // would refuse both. The error shows the value as it was received.
  const double m = trunc(mode);
  if (m < 0 || m > 4294967295.0) {
    throwRangeReceived("mode", ">= 0 && <= 4294967295", mode, 176);
    return 0;
  }
  *out = static_cast<unsigned>(m);
  return 1;
}

// ---- paths ----

lmr_str* lmr_fs_read_file(lmr_str* path) {
  if (!lmr_fs_path_ok(path, "path")) return nullptr;
  FILE* f = fopen(path->bytes, "rb");
  if (!f) {
    lmr_fs_throw(errno, "open", path);
    return nullptr;
  }
  GrowBuffer g;
  int readErr = 0;
  for (;;) {
    g.makeRoom();
    // fread reports both the end of the file and a failure as 0. Clearing errno first makes a
    // value found afterwards belong to this call; ferror then tells the two cases apart.
    errno = 0;
    size_t got = fread(g.buf + g.n, 1, g.cap - g.n, f);
    if (got == 0) {
      readErr = errno;
      break;
    }
    g.n += got;
  }
  if (ferror(f)) {
    fclose(f);
    lmr_fs_throw(readErr ? readErr : EIO, "read", path);
    return nullptr;
  }
  fclose(f);
  return newStrOwned(g.buf, g.n);
}

lmr_str* lmr_fs_realpath(lmr_str* path) {
  if (!lmr_fs_path_ok(path, "path")) return nullptr;
  char buf[PATH_MAX];
  if (!realpath(path->bytes, buf)) {
    lmr_fs_throw(errno, "lstat", path);
    return nullptr;
  }
  return lmr_str_new(buf, strlen(buf));
}

void lmr_fs_write_common(lmr_str* path, lmr_str* data, const char* stream_mode) {
  if (!lmr_fs_path_ok(path, "path")) return;
  FILE* f = fopen(path->bytes, stream_mode);
  if (!f) {
    lmr_fs_throw(errno, "open", path);
    return;
  }
  // Empty data skips the write, but fopen has already created the file, or emptied it in mode
  // "wb".
  if (data->len) {
    errno = 0;
    size_t put = fwrite(data->bytes, 1, data->len, f);
    if (put < data->len) {
      // Saved before fclose, which can set errno itself.
      int err = errno ? errno : EIO;
      fclose(f);
      lmr_fs_throw(err, "write", path);
      return;
    }
  }
  // fclose writes out what the stream still buffers, so a full disk may show up only here.
  if (fclose(f) != 0) lmr_fs_throw(errno, "close", path);
}

void lmr_fs_write_file(lmr_str* path, lmr_str* data) { lmr_fs_write_common(path, data, "wb"); }
void lmr_fs_append_file(lmr_str* path, lmr_str* data) { lmr_fs_write_common(path, data, "ab"); }

void lmr_fs_write_file_mode(lmr_str* path, lmr_str* data, double mode) {
  if (!validateU32(mode, "mode", 176)) return;
  const unsigned m = static_cast<unsigned>(mode);
  if (!lmr_fs_path_ok(path, "path")) return;
  // The mode counts only when the file is created, and the process's umask still takes bits away;
  // an existing file keeps its permissions.
  int fd = open(path->bytes, O_WRONLY | O_CREAT | O_TRUNC, static_cast<mode_t>(m));
  if (fd < 0) {
    lmr_fs_throw(errno, "open", path);
    return;
  }
  uint64_t done = 0;
  while (done < data->len) {
    // write may accept fewer bytes than asked, so the loop goes on from done. An interrupted call
    // is simply repeated.
    ssize_t w = write(fd, data->bytes + done, data->len - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      lmr_fs_throw(err, "write", path);
      return;
    }
    done += static_cast<uint64_t>(w);
  }
  if (close(fd) != 0) lmr_fs_throw(errno, "close", path);
}

// Answers without raising an error: a path with a zero byte can't exist. access follows links, so
// a link whose target is gone counts as absent.
int lmr_fs_exists(lmr_str* path) {
  if (memchr(path->bytes, 0, path->len)) return 0;
  return access(path->bytes, F_OK) == 0 ? 1 : 0;
}

void lmr_fs_access(lmr_str* path, double mode) {
  unsigned m = 0;
  if (!lmr_fs_mode_ok(mode, &m)) return;
  if (!lmr_fs_path_ok(path, "path")) return;
  if (access(path->bytes, static_cast<int>(m)) != 0) lmr_fs_throw(errno, "access", path);
}

void lmr_fs_unlink(lmr_str* path) {
  if (!lmr_fs_path_ok(path, "path")) return;
  if (unlink(path->bytes) != 0) lmr_fs_throw(errno, "unlink", path);
}

void lmr_fs_chmod(lmr_str* path, double mode) {
  unsigned m = 0;
  if (!lmr_fs_mode_ok(mode, &m)) return;
  if (!lmr_fs_path_ok(path, "path")) return;
  if (chmod(path->bytes, static_cast<mode_t>(m)) != 0) lmr_fs_throw(errno, "chmod", path);
}

void lmr_fs_chown(lmr_str* path, double uid, double gid) {
  unsigned u = 0, g = 0;
  // The || stops at the first bad id, so only one error is raised.
  if (!idOk(uid, "uid", &u) || !idOk(gid, "gid", &g)) return;
  if (!lmr_fs_path_ok(path, "path")) return;
  if (chown(path->bytes, static_cast<uid_t>(u), static_cast<gid_t>(g)) != 0) lmr_fs_throw(errno, "chown", path);
}

// Returns the error number instead of throwing, and EINVAL for a zero byte. lmr_fs_rename_error
// can build the error object from that number later.
int lmr_fs_rename_raw(lmr_str* from, lmr_str* to) {
  if (memchr(from->bytes, 0, from->len) || memchr(to->bytes, 0, to->len)) return EINVAL;
  return rename(from->bytes, to->bytes) == 0 ? 0 : errno;
}

void lmr_fs_rename_error(int err, lmr_str* from, lmr_str* to) { lmr_fs_throw2(err, "rename", from, to); }

void lmr_fs_rename(lmr_str* from, lmr_str* to) {
  if (!lmr_fs_path_ok(from, "oldPath") || !lmr_fs_path_ok(to, "newPath")) return;
  if (rename(from->bytes, to->bytes) != 0) lmr_fs_throw2(errno, "rename", from, to);
}

void lmr_fs_copyfile(lmr_str* source, lmr_str* destination) {
  if (!lmr_fs_path_ok(source, "src") || !lmr_fs_path_ok(destination, "dest")) return;
  int in = open(source->bytes, O_RDONLY);
  if (in < 0) {
    lmr_fs_throw2(errno, "copyfile", source, destination);
    return;
  }
  struct stat st;
  // Supplies the permissions for a newly created destination, and the device and inode numbers
  // that identify the source.
  if (fstat(in, &st) != 0) {
    int err = errno;
    close(in);
    lmr_fs_throw2(err, "copyfile", source, destination);
    return;
  }
  // Opened without O_TRUNC: when the destination is the source itself (the
  // same file, perhaps through a link) truncating would destroy it.
  int out = open(destination->bytes, O_WRONLY | O_CREAT, st.st_mode & 07777);
  if (out < 0) {
    int err = errno;
    close(in);
    lmr_fs_throw2(err, "copyfile", source, destination);
    return;
  }
  struct stat dst;
  int err = 0;
  // Device and inode numbers together identify a file whatever path led to it. The comparison has
  // to come before ftruncate, which would otherwise empty the source.
  if (fstat(out, &dst) != 0) err = errno;
  else if (dst.st_dev == st.st_dev && dst.st_ino == st.st_ino) err = EINVAL;
  else if (ftruncate(out, 0) != 0) err = errno;
  if (err) {
    close(in);
    close(out);
    lmr_fs_throw2(err, "copyfile", source, destination);
    return;
  }
  unsigned char buf[65536];
  for (;;) {
    ssize_t got = read(in, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (got == 0) break;
    ssize_t done = 0;
    while (done < got) {
      ssize_t w = write(out, buf + done, static_cast<size_t>(got - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        err = errno;
        // Leaves only the inner loop; the test of err after it ends the outer one.
        break;
      }
      done += w;
    }
    if (err) break;
  }
  if (err) {
    close(in);
    close(out);
    lmr_fs_throw2(err, "copyfile", source, destination);
    return;
  }
  close(in);
  // A delayed write error can be reported by close, so the copy counts as done only after it
  // succeeds.
  if (close(out) != 0) lmr_fs_throw2(errno, "copyfile", source, destination);
}

// ---- descriptors ----

double lmr_fs_open(lmr_str* path, lmr_str* flags) {
  // Comparing the length as well as the bytes refuses prefixes and flags with an embedded zero
  // byte. Flags are checked before the path, which decides the error raised when both are bad.
  const OpenFlag* found = nullptr;
  for (const OpenFlag& f : kOpenFlags)
    if (flags->len == strlen(f.text) && memcmp(flags->bytes, f.text, flags->len) == 0) found = &f;
  if (!found) {
    char msg[128];
    int n = snprintf(msg, sizeof msg, "The argument 'flags' is invalid. Received '%s'", flags->bytes);
    size_t len = n < 0 ? 0 : (static_cast<size_t>(n) < sizeof msg ? static_cast<size_t>(n) : sizeof msg - 1);
    lmr_throw_error_msg(LMR_ERROR_CLASS_TYPE, msg, len);
    // Only a filler after the throw: 0 is also a real descriptor, so callers can't detect failure
    // from the result.
    return 0;
  }
  if (!lmr_fs_path_ok(path, "path")) return 0;
  int fd = open(path->bytes, found->flags, 0666);
  if (fd < 0) {
    lmr_fs_throw(errno, "open", path);
    return 0;
  }
  return fd;
}

void lmr_fs_close(double fd) {
  if (close(lmr_fs_fd_int(fd)) != 0) throwFd(errno, "close", 160);
}

double lmr_fs_write_bytes(const unsigned char* bytes, uint64_t count, double fd, double position) {
  if (!isInteger(fd)) {
    throwRangeReceived("fd", "an integer", fd, 160);
    return 0;
  }
  if (fd < 0 || fd > 2147483647.0) {
    throwRangeReceived("fd", ">= 0 && <= 2147483647", fd, 160);
    return 0;
  }
  const int d = static_cast<int>(fd);
  // Any other position, including NaN, a negative number or a fraction, means writing at the
  // descriptor's current position. pwrite leaves that position where it was.
  const bool positioned = isInteger(position) && position >= 0 && position <= kMaxSafe;
  for (;;) {
    sigset_t block, old;
    sigemptyset(&block);
    // Writing to a closed pipe or past the file size limit raises a signal that ends the process
    // by default. With both signals blocked in this thread, the failure comes back as EPIPE or
    // EFBIG and can be thrown.
    sigaddset(&block, SIGPIPE);
    sigaddset(&block, SIGXFSZ);
    ssize_t w;
    int err;
    if (pthread_sigmask(SIG_BLOCK, &block, &old) != 0) {
      w = positioned ? pwrite(d, bytes, count, static_cast<off_t>(position)) : write(d, bytes, count);
      err = errno;
    } else {
      sigset_t before;
      // Records what was pending before the write, so that a signal from elsewhere isn't swallowed
      // below.
      const bool haveBefore = sigpending(&before) == 0;
      w = positioned ? pwrite(d, bytes, count, static_cast<off_t>(position)) : write(d, bytes, count);
      err = errno;
      sigset_t after;
      if (w < 0 && haveBefore && sigpending(&after) == 0) {
        const int pairs[2][2] = {{EPIPE, SIGPIPE}, {EFBIG, SIGXFSZ}};
        for (const auto& p : pairs) {
          // Takes back only a signal that this write caused: the error matches, and it is pending
          // now but wasn't before. Left pending, it would be delivered as soon as the old mask
          // returns.
          if (err == p[0] && !sigismember(&before, p[1]) && sigismember(&after, p[1])) {
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, p[1]);
            int got = 0;
            while (sigwait(&one, &got) == EINTR) {
            }
          }
        }
      }
      // Runs after success and failure alike, and before a retry, so the caller's mask is in force
      // whenever control leaves this block.
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    errno = err;
    // The count may be smaller than asked; nothing here writes the rest.
    if (w >= 0) return static_cast<double>(w);
    if (err == EINTR) continue;
    throwFd(err, "write", 160);
    return 0;
  }
}

double lmr_fs_write_sync(lmr_bytes* buffer, double fd, double offset, double length, double position) {
  if (!bufferRangeOk(buffer, offset, length, throwRangeReceived, false)) return 0;
  // Catches the NaN that bufferRangeOk lets through, as well as fractions. The descriptor is
  // checked last, in lmr_fs_write_bytes.
  if (!isInteger(length)) {
    throwRangeReceived("length", "an integer", length, 160);
    return 0;
  }
  const unsigned char* data = static_cast<const unsigned char*>(buffer->data) + static_cast<uint64_t>(offset);
  return lmr_fs_write_bytes(data, static_cast<uint64_t>(length), fd, position);
}

double lmr_fs_write_str_sync(lmr_str* data, double fd, double position) {
  return lmr_fs_write_bytes(reinterpret_cast<const unsigned char*>(data->bytes), data->len, fd, position);
}

double lmr_fs_read_sync(lmr_bytes* buffer, double fd, double offset, double length, double position) {
  // A length below 1 reads nothing and checks nothing after the offset.
  if (!bufferRangeOk(buffer, offset, length, throwRangePlain, true)) return 0;
  if (length >= 0 && length < 1) return 0;
  // Every comparison above is false for NaN; refuse it before converting.
  if (isnan(length)) {
    throwRangeReceived("length", "an integer", length, 160);
    return 0;
  }
  if (!isInteger(position)) {
    throwRangeReceived("position", "an integer", position, 160);
    return 0;
  }
  if (position < -1 || position > kMaxSafe) {
    throwRangeReceived("position", ">= -1 && <= 9007199254740991", position, 160);
    return 0;
  }
  unsigned char* data = static_cast<unsigned char*>(buffer->data) + static_cast<uint64_t>(offset);
  // A fractional length is rounded down here, so 2.7 reads up to 2 bytes, while lmr_fs_write_sync
  // refuses it.
  const size_t n = static_cast<size_t>(trunc(length));
  const int d = lmr_fs_fd_int(fd);
  // Position -1 reads at the descriptor's own position and advances it; pread leaves it alone.
  ssize_t got = position == -1 ? read(d, data, n) : pread(d, data, n, static_cast<off_t>(position));
  if (got < 0) {
    throwFd(errno, "read", 160);
    return 0;
  }
  return static_cast<double>(got);
}

// Reads to the end of input and returns memory that the caller must free. Empty input still gives
// a buffer, with count 0, so null always means that an error was thrown and count wasn't set.
unsigned char* lmr_read_fd_all(int fd, uint64_t* count) {
  GrowBuffer g;
  for (;;) {
    g.makeRoom();
    ssize_t got = read(fd, g.buf + g.n, g.cap - g.n);
    if (got < 0) {
      if (errno == EINTR) continue;
      throwFd(errno, "read", 256);
      return nullptr;
    }
    if (got == 0) break;
    g.n += static_cast<size_t>(got);
  }
  *count = g.n;
  return g.release();
}

lmr_str* lmr_fs_read_fd(double fd) {
  uint64_t n = 0;
  unsigned char* buf = lmr_read_fd_all(lmr_fs_fd_int(fd), &n);
  if (!buf) return nullptr;
  lmr_str* s = newStrOwned(buf, n);
  free(buf);
  return s;
}

lmr_bytes* lmr_fs_read_fd_bytes(double fd) {
  uint64_t n = 0;
  unsigned char* buf = lmr_read_fd_all(lmr_fs_fd_int(fd), &n);
  if (!buf) return nullptr;
  lmr_bytes* b = lmr_bytes_new(LMR_BYTES_UINT8, static_cast<double>(n));
  // Covers a failed allocation and empty input, where there is nothing to copy; buf is freed in
  // either case.
  if (b && n) memcpy(b->data, buf, n);
  free(buf);
  return b;
}

}  // extern "C"
