// Unpacks arbitrary bytes as a zip archive into a scratch folder. Whatever
// the bytes, nothing may appear beside that folder, nothing inside it may be
// a link or anything but a file or folder, and an archive that unpacks
// without complaint holds only relative entries without "..".
#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/zip_extract.h"
#include "tests/fuzz/fuzz_support.h"

namespace fs = std::filesystem;
using namespace halvo;

namespace {

std::string scratchPath;

void removeScratch() {
  std::error_code ec;
  fs::remove_all(scratchPath, ec);
}

const std::string& base() {
  if (scratchPath.empty()) {
    std::string pattern = (fs::temp_directory_path() / "orvane-fuzz-zip.XXXXXX").string();
    fuzz::require(mkdtemp(pattern.data()) != nullptr, "no scratch folder", pattern);
    scratchPath = pattern;
    std::atexit(removeScratch);
  }
  return scratchPath;
}

// Every entry of the archive, as a second reader sees it, is one the
// unpacker was allowed to take.
bool entriesAreSafe(const std::string& zipPath) {
  archive* reader = archive_read_new();
  archive_read_support_format_zip(reader);
  bool safe = archive_read_open_filename(reader, zipPath.c_str(), 65536) == ARCHIVE_OK;
  archive_entry* entry = nullptr;
  while (safe && archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
    const char* name = archive_entry_pathname(entry);
    std::string path = name != nullptr ? name : "";
    safe = !path.empty() && path[0] != '/' && archive_entry_symlink(entry) == nullptr &&
           archive_entry_hardlink(entry) == nullptr &&
           (archive_entry_filetype(entry) == AE_IFREG || archive_entry_filetype(entry) == AE_IFDIR);
    for (const auto& segment : fs::path(path)) safe = safe && segment != "..";
  }
  archive_read_free(reader);
  return safe;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string zipPath = base() + "/in.zip";
  const std::string folder = base() + "/staging";
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::FILE* file = std::fopen(zipPath.c_str(), "wb");
  fuzz::require(file != nullptr, "cannot write the archive", zipPath);
  if (size != 0) std::fwrite(data, 1, size, file);
  std::fclose(file);

  const platform::ZipExtractResult result = platform::extractZip(zipPath, folder);
  fuzz::require(result != platform::ZipExtractResult::cannotStart, "unpacker did not start", "");

  fuzz::require(fs::is_directory(fs::symlink_status(folder, ec)), "the staging folder was replaced", folder);
  for (const auto& item : fs::directory_iterator(base())) {
    const std::string name = item.path().filename().string();
    fuzz::require(name == "in.zip" || name == "staging", "an item appeared beside the staging folder", name);
  }
  for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
    const fs::file_type type = it->symlink_status().type();
    fuzz::require(type == fs::file_type::regular || type == fs::file_type::directory,
                  "the staging folder holds a link or a special file", it->path().string());
  }
  if (result == platform::ZipExtractResult::ok) {
    fuzz::require(entriesAreSafe(zipPath), "an archive with a refused entry unpacked", "");
  }
  fs::remove_all(folder, ec);
  fuzz::require(!ec, "the staging folder cannot be removed", folder);
  return 0;
}
