#pragma once
// Unpacking zip archives into a folder.

#include <string>

namespace halvo::platform {

enum class ZipExtractResult {
  ok,
  cannotStart,  // the unpacker could not be set up
  notReadable,  // not a zip, damaged, or holding an entry that is refused
};

// UI thread. Unpacks the zip archive at `zipPath` into the existing folder
// `folder`. Only regular files and folders whose paths are relative and have
// no ".." segment are accepted: a symbolic link, a hard link, a device or any
// other kind of entry, or an absolute or climbing path, makes the whole
// archive unreadable. Nothing is ever written outside `folder`; after a
// failure the folder may hold part of the archive and is the caller's to
// remove. Files are written 0644 and folders 0755, whatever the archive says.
ZipExtractResult extractZip(const std::string& zipPath, const std::string& folder);

}  // namespace halvo::platform
