// Directory creation, listing, stat records and removal.
#include "runtime/system/lmr_fs_dir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "runtime/core/lmr_arr.h"
#include "runtime/core/lmr_str.h"
#include "runtime/system/lmr_fs.h"

namespace {

// Never hands back null: a zero size is raised to 1 because malloc(0) may return null and would
// look like exhaustion. Callers use the result unchecked, so lmr_arr_oom must not return.
void* xmalloc(size_t n) {
  void* p = malloc(n ? n : 1);
  if (!p) lmr_arr_oom();
  return p;
}

// Builds a record with one reference, owned by the caller and given up through lmr_stats_release.
lmr_stats* newStats(const struct stat& st) {
  lmr_stats* s = static_cast<lmr_stats*>(xmalloc(sizeof(lmr_stats)));
  s->rc = 1;
  s->is_file = S_ISREG(st.st_mode) ? 1 : 0;
  s->is_dir = S_ISDIR(st.st_mode) ? 1 : 0;
  s->is_symlink = S_ISLNK(st.st_mode) ? 1 : 0;
  s->size = static_cast<double>(st.st_size);
  s->blocks = static_cast<double>(st.st_blocks);
  s->nlink = static_cast<double>(st.st_nlink);
  // Seconds and nanoseconds become fractional milliseconds: 1 s and 500000000 ns give 1500. fma
  // rounds product and sum once, keeping as much of the fraction as a double can.
  s->atime_ms = fma(static_cast<double>(st.st_atim.tv_sec), 1000.0, static_cast<double>(st.st_atim.tv_nsec) / 1e6);
  s->mtime_ms = fma(static_cast<double>(st.st_mtim.tv_sec), 1000.0, static_cast<double>(st.st_mtim.tv_nsec) / 1e6);
  return s;
}

// Serves the scandir fallback, where only a mode from lstat is at hand and no d_type.
uint8_t typeOfMode(mode_t m) {
  if (S_ISFIFO(m)) return LMR_DIRENT_FIFO;
  if (S_ISCHR(m)) return LMR_DIRENT_CHAR;
  if (S_ISDIR(m)) return LMR_DIRENT_DIR;
  if (S_ISBLK(m)) return LMR_DIRENT_BLOCK;
  if (S_ISREG(m)) return LMR_DIRENT_FILE;
  if (S_ISLNK(m)) return LMR_DIRENT_LINK;
  if (S_ISSOCK(m)) return LMR_DIRENT_SOCKET;
  return LMR_DIRENT_UNKNOWN;
}

bool dotOrDotDot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

// The first failure wins, so later ones cannot hide the cause. The path goes into a string of its
// own because lmr_rm_tree_e frees its child buffer before the failure is reported.
void record(lmr_rm_failure* f, int err, const char* syscall, const char* path, size_t length) {
  if (f->err) return;
  f->err = err;
  f->syscall = syscall;
  f->path = lmr_str_new(path, length);
}

// Uses stat, not lstat, so a link that leads to a directory counts as one when mkdir reports
// EEXIST.
bool isDirAt(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Raises the recorded failure, then drops the path reference that record created. Call it only
// after record has filled the struct.
void throwFailure(lmr_rm_failure* f) {
  lmr_fs_throw(f->err, f->syscall, f->path);
  lmr_str_release(f->path);
  f->path = nullptr;
}

}  // namespace

extern "C" {

// The system still applies the process umask to 0777.
void lmr_fs_mkdir(lmr_str* path) { lmr_fs_mkdir_mode(path, 0777); }

void lmr_fs_mkdir_mode(lmr_str* path, double mode) {
  unsigned m = 0;
  // The mode is checked first, so with both arguments bad the mode error is the one thrown.
  if (!lmr_fs_mode_ok(mode, &m) || !lmr_fs_path_ok(path, "path")) return;
  if (mkdir(path->bytes, static_cast<mode_t>(m)) != 0) lmr_fs_throw(errno, "mkdir", path);
}

// Tries the full path first and climbs only on ENOENT, so an existing parent costs a single mkdir.
// The path must be writable and NUL-terminated at length; it is cut in place during the climb and
// restored afterwards. Returns 1 when the directory exists at the end, 0 after throwing.
int lmr_mkdir_rec(char* path, size_t length, unsigned mode) {
  int err = 0;
  if (mkdir(path, mode) == 0) return 1;
  err = errno;
  if (err == EEXIST) {
    if (isDirAt(path)) return 1;
  } else if (err == ENOENT) {
    // Trailing slashes are skipped before the last component is sought. For "a/b/" end is 3, slash
    // 2 and parent 1, so the recursion sees "a".
    size_t end = length;
    while (end > 0 && path[end - 1] == '/') end--;
    size_t slash = end;
    while (slash > 0 && path[slash - 1] != '/') slash--;
    // A single relative name such as "a" has no parent to create, so its ENOENT falls through to
    // the throw.
    if (end > 0 && slash > 0) {
      size_t parent = slash - 1;  // index of the "/" before the last component
      while (parent > 0 && path[parent - 1] == '/') parent--;
      // For "/a" parent comes out as 0, which would cut the path to an empty string; 1 leaves "/".
      if (parent == 0) parent = 1;  // keep "/"
      if (parent < length) {
        char saved = path[parent];
        path[parent] = 0;
        int ok = lmr_mkdir_rec(path, parent, mode);
        // Restored before the result is tested, so the buffer is whole again on the failure path
        // too.
        path[parent] = saved;
        // The deeper call has already thrown, naming the level that failed; throwing here would
        // report it twice.
        if (!ok) return 0;
        if (mkdir(path, mode) == 0) return 1;
        err = errno;
        // Another process may have created the directory since the first attempt, which counts as
        // success.
        if (err == EEXIST && isDirAt(path)) return 1;
      }
    }
  }
  lmr_str* level = lmr_str_new(path, length);
  lmr_fs_throw(err, "mkdir", level);
  lmr_str_release(level);
  return 0;
}

void lmr_fs_mkdir_recursive(lmr_str* path) { lmr_fs_mkdir_recursive_mode(path, 0777); }

void lmr_fs_mkdir_recursive_mode(lmr_str* path, double mode) {
  unsigned m = 0;
  if (!lmr_fs_mode_ok(mode, &m) || !lmr_fs_path_ok(path, "path")) return;
  // Works on a private copy because lmr_mkdir_rec writes into the path, while the caller's string
  // is only borrowed.
  char* buf = static_cast<char*>(xmalloc(path->len + 1));
  memcpy(buf, path->bytes, path->len + 1);
  lmr_mkdir_rec(buf, path->len, m);
  free(buf);
}

lmr_str* lmr_fs_mkdtemp(lmr_str* prefix) {
  if (!lmr_fs_path_ok(prefix, "prefix")) return nullptr;
  // Seven extra bytes hold the six X characters and the closing NUL.
  char* buf = static_cast<char*>(xmalloc(prefix->len + 7));
  memcpy(buf, prefix->bytes, prefix->len);
  memcpy(buf + prefix->len, "XXXXXX", 7);
  if (!mkdtemp(buf)) {
    int err = errno;
    // A failed mkdtemp may leave the template altered, so the X characters are put back for the
    // error text. errno was saved first because later calls can change it.
    memcpy(buf + prefix->len, "XXXXXX", 7);
    lmr_str* templ = lmr_str_new(buf, prefix->len + 6);
    lmr_fs_throw(err, "mkdtemp", templ);
    lmr_str_release(templ);
    free(buf);
    return nullptr;
  }
  lmr_str* s = lmr_str_new(buf, prefix->len + 6);
  free(buf);
  return s;
}

void lmr_fs_rmdir(lmr_str* path) {
  if (!lmr_fs_path_ok(path, "path")) return;
  if (rmdir(path->bytes) != 0) lmr_fs_throw(errno, "rmdir", path);
}

void lmr_fs_rm(lmr_str* path) {
  if (!lmr_fs_path_ok(path, "path")) return;
  struct stat st;
  // lstat keeps a link to a directory from counting as a directory: the link itself is unlinked.
  if (lstat(path->bytes, &st) != 0) {
    lmr_fs_throw(errno, "lstat", path);
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    lmr_fs_throw(EISDIR, "rm", path);
    return;
  }
  if (unlink(path->bytes) != 0) lmr_fs_throw(errno, "unlink", path);
}

// Removes depth first, since rmdir needs an empty directory. Throws nothing; the first error lands
// in failure, whose err must be 0 on entry, or the walk stops after its first child. Every nesting
// level keeps a descriptor open while its children go.
void lmr_rm_tree_e(const char* path, size_t length, lmr_rm_failure* failure) {
  struct stat st;
  if (lstat(path, &st) != 0) {
    record(failure, errno, "lstat", path, length);
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (unlink(path) != 0) record(failure, errno, "unlink", path, length);
    return;
  }
  // O_NOFOLLOW: should the directory be swapped for a link after the lstat,
  // the open fails instead of walking the link's target.
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // On success the stream owns fd and closedir closes it; if fdopendir fails, fd must be closed by
  // hand. errno is recorded before that close can change it.
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!dir) {
    record(failure, errno, "scandir", path, length);
    if (fd >= 0) close(fd);
    return;
  }
  while (struct dirent* e = readdir(dir)) {
    if (dotOrDotDot(e->d_name)) continue;
    size_t nl = strlen(e->d_name);
    // Room for the slash and the NUL: "a" with entry "bc" takes 5 bytes and is passed on with
    // length 4.
    char* child = static_cast<char*>(xmalloc(length + nl + 2));
    memcpy(child, path, length);
    child[length] = '/';
    memcpy(child + length + 1, e->d_name, nl + 1);
    lmr_rm_tree_e(child, length + 1 + nl, failure);
    free(child);
    if (failure->err) {
      closedir(dir);
      return;
    }
  }
  closedir(dir);
  if (rmdir(path) != 0) record(failure, errno, "rmdir", path, length);
}

// Returns 1 on success, or 0 with failure filled and its path reference left to the caller. The
// path must already have passed lmr_fs_path_ok.
int lmr_fs_rm_attempt(lmr_str* path, int recursive, int force, lmr_rm_failure* failure) {
  struct stat st;
  if (lstat(path->bytes, &st) != 0) {
    // force forgives only a missing top path; an entry that vanishes during the tree walk is still
    // recorded.
    if (errno == ENOENT && force) return 1;
    record(failure, errno, "lstat", path->bytes, path->len);
    return 0;
  }
  if (S_ISDIR(st.st_mode)) {
    if (!recursive) {
      record(failure, EISDIR, "rm", path->bytes, path->len);
      return 0;
    }
    lmr_rm_tree_e(path->bytes, path->len, failure);
    return failure->err ? 0 : 1;
  }
  if (unlink(path->bytes) != 0) {
    record(failure, errno, "unlink", path->bytes, path->len);
    return 0;
  }
  return 1;
}

void lmr_fs_rm_opts(lmr_str* path, int recursive, int force) {
  if (!lmr_fs_path_ok(path, "path")) return;
  lmr_rm_failure f = {0, nullptr, nullptr};
  if (!lmr_fs_rm_attempt(path, recursive, force, &f)) throwFailure(&f);
}

void lmr_fs_rm_opts_retry(lmr_str* path, int recursive, int force, double max_retries, double retry_delay_ms) {
  if (!lmr_fs_path_ok(path, "path")) return;
  // Clamped before conversion: NaN and negatives are 0, huge values a bound
  // no caller reaches.
  const double kMax = 2147483647.0;
  // A fraction is dropped, so 2.9 allows 2 retries, meaning up to three attempts.
  double retries = max_retries > 0 ? (max_retries < kMax ? trunc(max_retries) : kMax) : 0;
  double delay = retry_delay_ms > 0 ? (retry_delay_ms < kMax ? retry_delay_ms : kMax) : 0;
  double used = 0;
  for (;;) {
    lmr_rm_failure f = {0, nullptr, nullptr};
    if (lmr_fs_rm_attempt(path, recursive, force, &f)) return;
    const int e = f.err;
    // These errors can clear by themselves, for example when a file is closed or a directory
    // empties; others are thrown at once.
    const bool retryable = e == EPERM || e == EBUSY || e == ENFILE || e == EMFILE || e == ENOTEMPTY;
    if (!retryable || used >= retries) {
      throwFailure(&f);
      return;
    }
    // The wait grows linearly: a delay of 100 gives 100 ms, then 200 ms, then 300 ms.
    const double ms = delay * (used + 1);
    if (ms > 0) {
      struct timespec ts;
      ts.tv_sec = static_cast<time_t>(floor(ms / 1000));
      // For 1500.25 ms tv_sec is 1 and tv_nsec 500250000. The cap below keeps rounding from
      // reaching a full second, which nanosleep refuses with EINVAL.
      ts.tv_nsec = static_cast<long>((ms - static_cast<double>(ts.tv_sec) * 1000) * 1e6);
      if (ts.tv_nsec > 999999999) ts.tv_nsec = 999999999;
      nanosleep(&ts, nullptr);
    }
    used += 1;
    // Each attempt starts with a fresh failure struct, so the old path must be released here.
    lmr_str_release(f.path);
  }
}

// Follows links, so is_symlink is 0 in this record; lmr_fs_lstat describes the link itself.
lmr_stats* lmr_fs_stat(lmr_str* path) {
  if (!lmr_fs_path_ok(path, "path")) return nullptr;
  struct stat st;
  if (stat(path->bytes, &st) != 0) {
    lmr_fs_throw(errno, "stat", path);
    return nullptr;
  }
  return newStats(st);
}

lmr_stats* lmr_fs_lstat(lmr_str* path) {
  if (!lmr_fs_path_ok(path, "path")) return nullptr;
  struct stat st;
  if (lstat(path->bytes, &st) != 0) {
    lmr_fs_throw(errno, "lstat", path);
    return nullptr;
  }
  return newStats(st);
}

// Names come in the order the system delivers them, unsorted.
lmr_arr* lmr_fs_readdir(lmr_str* path) {
  if (!lmr_fs_path_ok(path, "path")) return nullptr;
  DIR* dir = opendir(path->bytes);
  if (!dir) {
    lmr_fs_throw(errno, "scandir", path);
    return nullptr;
  }
  lmr_arr* out = lmr_arr_new(LMR_ARR_STRING, 8);
  while (struct dirent* e = readdir(dir)) {
    if (dotOrDotDot(e->d_name)) continue;
    lmr_arr_push_ref(out, lmr_str_new(e->d_name, strlen(e->d_name)));
  }
  closedir(dir);
  return out;
}

// names and types are parallel arrays sharing one index. The caller owns the list and ends it with
// lmr_fs_scandir_free.
lmr_scandir_list* lmr_fs_scandir(lmr_str* path) {
  if (!lmr_fs_path_ok(path, "path")) return nullptr;
  DIR* dir = opendir(path->bytes);
  if (!dir) {
    lmr_fs_throw(errno, "scandir", path);
    return nullptr;
  }
  lmr_scandir_list* list = static_cast<lmr_scandir_list*>(xmalloc(sizeof(lmr_scandir_list)));
  list->count = 0;
  list->capacity = 8;
  list->names = static_cast<lmr_str**>(xmalloc(8 * sizeof(lmr_str*)));
  list->types = static_cast<uint8_t*>(xmalloc(8));
  while (struct dirent* e = readdir(dir)) {
    if (dotOrDotDot(e->d_name)) continue;
    uint8_t type = LMR_DIRENT_UNKNOWN;
    switch (e->d_type) {
      case DT_FIFO: type = LMR_DIRENT_FIFO; break;
      case DT_CHR: type = LMR_DIRENT_CHAR; break;
      case DT_DIR: type = LMR_DIRENT_DIR; break;
      case DT_BLK: type = LMR_DIRENT_BLOCK; break;
      case DT_REG: type = LMR_DIRENT_FILE; break;
      case DT_LNK: type = LMR_DIRENT_LINK; break;
      case DT_SOCK: type = LMR_DIRENT_SOCKET; break;
      // Some file systems give no d_type, so lstat decides, which still reports links as links. If
      // the joined path exceeds 4095 bytes or lstat fails, the entry stays in the list as unknown.
      default: {
        char full[4096];
        int n = snprintf(full, sizeof full, "%s/%s", path->bytes, e->d_name);
        struct stat st;
        if (n >= 1 && n <= 4095 && lstat(full, &st) == 0) type = typeOfMode(st.st_mode);
        break;
      }
    }
    if (list->count == list->capacity) {
      list->capacity *= 2;
      lmr_str** names = static_cast<lmr_str**>(realloc(list->names, list->capacity * sizeof(lmr_str*)));
      if (!names) lmr_arr_oom();
      list->names = names;
      uint8_t* types = static_cast<uint8_t*>(realloc(list->types, list->capacity));
      if (!types) lmr_arr_oom();
      list->types = types;
    }
    list->names[list->count] = lmr_str_new(e->d_name, strlen(e->d_name));
    list->types[list->count] = type;
    list->count++;
  }
  closedir(dir);
  return list;
}

lmr_stats* lmr_stats_retain(lmr_stats* s) {
  // A count of -1 marks a record that is neither counted nor freed.
  if (s && s->rc != -1) s->rc++;
  return s;
}
void* lmr_stats_retain_v(void* s) { return lmr_stats_retain(static_cast<lmr_stats*>(s)); }
void lmr_stats_release(lmr_stats* s) {
  if (!s || s->rc == -1) return;
  if (--s->rc == 0) free(s);
}
void lmr_stats_release_v(void* s) { lmr_stats_release(static_cast<lmr_stats*>(s)); }
int lmr_stats_is_file(lmr_stats* s) { return s->is_file; }
int lmr_stats_is_dir(lmr_stats* s) { return s->is_dir; }
int lmr_stats_is_symlink(lmr_stats* s) { return s->is_symlink; }
double lmr_stats_size(lmr_stats* s) { return s->size; }
double lmr_stats_blocks(lmr_stats* s) { return s->blocks; }
double lmr_stats_nlink(lmr_stats* s) { return s->nlink; }
double lmr_stats_atime_ms(lmr_stats* s) { return s->atime_ms; }
double lmr_stats_mtime_ms(lmr_stats* s) { return s->mtime_ms; }

uint64_t lmr_fs_scandir_count(lmr_scandir_list* list) { return list->count; }
// Returns a reference of the caller's own, which outlives the list. The index is unchecked and
// must be below the count.
lmr_str* lmr_fs_scandir_name(lmr_scandir_list* list, uint64_t index) {
  return static_cast<lmr_str*>(lmr_str_retain_v(list->names[index]));
}
double lmr_fs_scandir_type(lmr_scandir_list* list, uint64_t index) { return list->types[index]; }
void lmr_fs_scandir_free(lmr_scandir_list* list) {
  if (!list) return;
  for (uint64_t i = 0; i < list->count; i++) lmr_str_release(list->names[i]);
  free(list->names);
  free(list->types);
  free(list);
}

}  // extern "C"
