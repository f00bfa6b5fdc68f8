// The directory half of the file library: creation (single, recursive,
// temporary), listing with and without entry types, stat records and removal
// (files, directories, whole trees, with retries). Failures are the path
// errors of lmr_fs.h. Numbers cross as doubles, booleans as int 0/1.
// Used from one thread at a time.
#pragma once

#include "runtime/core/lmr_value.h"

#ifdef __cplusplus
extern "C" {
#endif

// A stat record: one reference-counted heap block holding no references.
typedef struct lmr_stats {
  int64_t rc;  // -1: static
  uint8_t is_file;
  uint8_t is_dir;
  uint8_t is_symlink;
  double size;
  double blocks;
  double nlink;
  double atime_ms;
  double mtime_ms;
} lmr_stats;

// Entry type codes of lmr_fs_scandir.
enum {
  LMR_DIRENT_UNKNOWN = 0,
  LMR_DIRENT_FILE = 1,
  LMR_DIRENT_DIR = 2,
  LMR_DIRENT_LINK = 3,
  LMR_DIRENT_FIFO = 4,
  LMR_DIRENT_SOCKET = 5,
  LMR_DIRENT_CHAR = 6,
  LMR_DIRENT_BLOCK = 7
};

// A directory snapshot with entry types (a plain heap block).
typedef struct lmr_scandir_list {
  uint64_t count;
  uint64_t capacity;
  lmr_str** names;  // owned
  uint8_t* types;
} lmr_scandir_list;

// The first failure a removal met.
typedef struct lmr_rm_failure {
  int32_t err;          // 0 while nothing failed
  const char* syscall;  // static text
  lmr_str* path;        // owned
} lmr_rm_failure;

void lmr_fs_mkdir(lmr_str* path);
void lmr_fs_mkdir_mode(lmr_str* path, double mode);
void lmr_fs_mkdir_recursive(lmr_str* path);
void lmr_fs_mkdir_recursive_mode(lmr_str* path, double mode);
lmr_str* lmr_fs_mkdtemp(lmr_str* prefix);
void lmr_fs_rmdir(lmr_str* path);
void lmr_fs_rm(lmr_str* path);
void lmr_fs_rm_opts(lmr_str* path, int recursive, int force);
void lmr_fs_rm_opts_retry(lmr_str* path, int recursive, int force, double max_retries, double retry_delay_ms);
lmr_stats* lmr_fs_stat(lmr_str* path);
lmr_stats* lmr_fs_lstat(lmr_str* path);
lmr_arr* lmr_fs_readdir(lmr_str* path);
lmr_scandir_list* lmr_fs_scandir(lmr_str* path);

lmr_stats* lmr_stats_retain(lmr_stats* s);
void* lmr_stats_retain_v(void* s);
void lmr_stats_release(lmr_stats* s);
void lmr_stats_release_v(void* s);
int lmr_stats_is_file(lmr_stats* s);
int lmr_stats_is_dir(lmr_stats* s);
int lmr_stats_is_symlink(lmr_stats* s);
double lmr_stats_size(lmr_stats* s);
double lmr_stats_blocks(lmr_stats* s);
double lmr_stats_nlink(lmr_stats* s);
double lmr_stats_atime_ms(lmr_stats* s);
double lmr_stats_mtime_ms(lmr_stats* s);

uint64_t lmr_fs_scandir_count(lmr_scandir_list* list);
lmr_str* lmr_fs_scandir_name(lmr_scandir_list* list, uint64_t index);  // index < count
double lmr_fs_scandir_type(lmr_scandir_list* list, uint64_t index);
void lmr_fs_scandir_free(lmr_scandir_list* list);

// Internal.
int lmr_mkdir_rec(char* path, size_t length, unsigned mode);  // 1 done, 0 after throwing
int lmr_fs_rm_attempt(lmr_str* path, int recursive, int force, lmr_rm_failure* failure);  // 1 removed
void lmr_rm_tree_e(const char* path, size_t length, lmr_rm_failure* failure);

#ifdef __cplusplus
}  // extern "C"
#endif
