// The synchronous file library of the system library: whole-file reads and
// writes, descriptors, rename, copy, permissions, access tests, the errno
// table and the error objects every file-system failure produces.
//
// Numbers (descriptors, modes, ids, offsets, lengths, positions, byte counts)
// cross as doubles, booleans as int 0/1; errno values stay C ints. Paths are
// borrowed strings; a path holding a NUL byte is refused with a TypeError
// (code ERR_INVALID_ARG_VALUE) before it reaches the system. A failing call
// throws into the exception cell and returns null, 0 or nothing.
// Like the rest of the runtime, used from one thread at a time.
#pragma once

#include "runtime/core/lmr_value.h"

#ifdef __cplusplus
extern "C" {
#endif

// Errno table: the names and texts of 20 errors, for this system's numbers.
// Any other errno: "E<n>" (written into name_buf, 16 bytes) and strerror.
const char* lmr_errno_name(int err, char* name_buf);
const char* lmr_errno_text(int err);

// "<NAME>: <text>, <syscall> '<path>'" (Error, code the errno name).
void lmr_fs_throw(int err, const char* syscall, lmr_str* path);
// "<NAME>: <text>, <syscall> '<from>' -> '<to>'".
void lmr_fs_throw2(int err, const char* syscall, lmr_str* from, lmr_str* to);

// Internal: 1 when the path has no NUL byte; otherwise throws the TypeError
// for the named argument and returns 0.
int lmr_fs_path_ok(lmr_str* path, const char* arg_name);
// Internal: a descriptor number as a C int; NaN, infinities and values outside
// the 32-bit range become -1, which the system refuses with EBADF.
int lmr_fs_fd_int(double fd);
// Internal: a file mode truncated to an integer; NaN, infinities and values
// outside 0..4294967295 throw the "mode" RangeError and return 0.
int lmr_fs_mode_ok(double mode, unsigned* out);

// Paths.
lmr_str* lmr_fs_read_file(lmr_str* path);
lmr_str* lmr_fs_realpath(lmr_str* path);
void lmr_fs_write_file(lmr_str* path, lmr_str* data);
void lmr_fs_append_file(lmr_str* path, lmr_str* data);
void lmr_fs_write_common(lmr_str* path, lmr_str* data, const char* stream_mode);
void lmr_fs_write_file_mode(lmr_str* path, lmr_str* data, double mode);
int lmr_fs_exists(lmr_str* path);
void lmr_fs_access(lmr_str* path, double mode);
void lmr_fs_unlink(lmr_str* path);
void lmr_fs_chmod(lmr_str* path, double mode);
void lmr_fs_chown(lmr_str* path, double uid, double gid);
void lmr_fs_rename(lmr_str* from, lmr_str* to);
int lmr_fs_rename_raw(lmr_str* from, lmr_str* to);  // 0 or the errno; never throws
void lmr_fs_rename_error(int err, lmr_str* from, lmr_str* to);
void lmr_fs_copyfile(lmr_str* source, lmr_str* destination);

// Descriptors.
double lmr_fs_open(lmr_str* path, lmr_str* flags);
void lmr_fs_close(double fd);
double lmr_fs_read_sync(lmr_bytes* buffer, double fd, double offset, double length, double position);
double lmr_fs_write_sync(lmr_bytes* buffer, double fd, double offset, double length, double position);
double lmr_fs_write_str_sync(lmr_str* data, double fd, double position);
double lmr_fs_write_bytes(const unsigned char* bytes, uint64_t count, double fd, double position);
lmr_str* lmr_fs_read_fd(double fd);
lmr_bytes* lmr_fs_read_fd_bytes(double fd);
// Internal: everything up to the end in a malloc'ed block the caller frees;
// null after throwing.
unsigned char* lmr_read_fd_all(int fd, uint64_t* count);

#ifdef __cplusplus
}  // extern "C"
#endif
