#include <archive.h>
#include <archive_entry.h>

#include <cstring>

#include "platform/zip_extract.h"

namespace halvo::platform {

namespace {

enum class EntryPath { refused, folderItself, inside };

// Relative paths without a ".." segment stay inside the folder. A path of
// only "" and "." segments names the folder itself, which only a folder
// entry may do (it is then skipped); a file's last segment must be a name.
EntryPath classifyEntryPath(const char* path, bool isFolder) {
  if (path == nullptr || path[0] == '\0' || path[0] == '/') return EntryPath::refused;
  bool named = false;
  bool lastNamed = false;
  const char* segment = path;
  for (const char* c = path;; ++c) {
    if (*c != '/' && *c != '\0') continue;
    const size_t length = static_cast<size_t>(c - segment);
    if (length == 2 && segment[0] == '.' && segment[1] == '.') return EntryPath::refused;
    lastNamed = !(length == 0 || (length == 1 && segment[0] == '.'));
    named = named || lastNamed;
    if (*c == '\0') break;
    segment = c + 1;
  }
  if (!named) return isFolder ? EntryPath::folderItself : EntryPath::refused;
  if (!isFolder && !lastNamed) return EntryPath::refused;
  return EntryPath::inside;
}

struct Archives {
  archive* reader = archive_read_new();
  archive* writer = archive_write_disk_new();
  ~Archives() {
    if (reader != nullptr) archive_read_free(reader);
    if (writer != nullptr) archive_write_free(writer);
  }
};

bool copyData(archive* reader, archive* writer) {
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int r = archive_read_data_block(reader, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return true;
    if (r < ARCHIVE_WARN) return false;
    if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) return false;
  }
}

}  // namespace

ZipExtractResult extractZip(const std::string& zipPath, const std::string& folder) {
  Archives a;
  if (a.reader == nullptr || a.writer == nullptr) return ZipExtractResult::cannotStart;
  if (archive_read_support_format_zip(a.reader) != ARCHIVE_OK) return ZipExtractResult::cannotStart;
  // Entry paths are checked above and prefixed with the folder, so the disk
  // writer sees absolute paths; it still refuses ".." and any path that
  // would pass through a symbolic link. No owners, no archive permissions.
  if (archive_write_disk_set_options(a.writer, ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT) !=
      ARCHIVE_OK) {
    return ZipExtractResult::cannotStart;
  }
  if (archive_read_open_filename(a.reader, zipPath.c_str(), 65536) != ARCHIVE_OK) {
    return ZipExtractResult::notReadable;
  }
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a.reader, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return ZipExtractResult::notReadable;
    const char* name = archive_entry_pathname_utf8(entry);
    if (name == nullptr) name = archive_entry_pathname(entry);
    if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr) {
      return ZipExtractResult::notReadable;
    }
    const mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR) return ZipExtractResult::notReadable;
    const EntryPath where = classifyEntryPath(name, type == AE_IFDIR);
    if (where == EntryPath::refused) return ZipExtractResult::notReadable;
    if (where == EntryPath::folderItself) continue;
    const std::string target = prefix + name;
    archive_entry_set_pathname(entry, target.c_str());
    archive_entry_set_perm(entry, type == AE_IFDIR ? 0755 : 0644);
    if (archive_write_header(a.writer, entry) < ARCHIVE_WARN) return ZipExtractResult::notReadable;
    if (type == AE_IFREG && !copyData(a.reader, a.writer)) return ZipExtractResult::notReadable;
    if (archive_write_finish_entry(a.writer) < ARCHIVE_WARN) return ZipExtractResult::notReadable;
  }
  if (archive_write_close(a.writer) < ARCHIVE_WARN) return ZipExtractResult::notReadable;
  return ZipExtractResult::ok;
}

}  // namespace halvo::platform
