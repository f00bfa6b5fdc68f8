#pragma once
// The small file functions the sound-pack code shares. Plain functions: they
// keep no state and throw nothing of their own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halvo {

// folder + "/" + relative, without doubling a separator; an absolute or empty
// relative and an empty folder are taken as they are.
std::string joinPath(const std::string& folder, const std::string& relative);

// True when a pack-relative path stays inside its pack: not empty, not
// absolute, no backslash anywhere and no ".." segment.
bool pathIsContained(const std::string& relative);

// Reads a whole regular file. False when it cannot be opened, is not a
// regular file (a folder, pipe or device never blocks the caller or yields a
// bogus size) or its size cannot be taken: then `out` is unchanged. False
// with `out` emptied when fewer bytes than the size could be read.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& out);

// The size of a regular file, found without opening it (so a pipe cannot
// block). False for anything else or when the path cannot be examined.
bool regularFileSize(const std::string& path, uint64_t& size);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits; empty only when
// the crypto library cannot run.
std::string sha256Hex(const uint8_t* data, size_t length);

}  // namespace halvo
