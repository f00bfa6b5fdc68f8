/*
 * Streams a stereo float WAV to disk through stdio. The expected order is open, writeHeader,
 * writeFrames for each block, then close to keep the result or discard to delete it. The header is
 * not rewritten afterwards, so the appended frames must add up to the count it was given. Header
 * and samples both pass through put, which leaves the reason for a failed write in error_.
 */
#include "tools/orvane_render/wav_stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orvane_render {

namespace {

void le16(unsigned char* at, uint16_t v) {
  at[0] = v & 0xFF;
  at[1] = v >> 8;
}
// Low byte first whatever the host's byte order: 0x12345678 is stored as 78 56 34 12.
void le32(unsigned char* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = (v >> (8 * i)) & 0xFF;
}

}  // namespace

WavStream::~WavStream() {
  if (file_ != nullptr) std::fclose(file_);
}

bool WavStream::open(const std::string& path) {
  path_ = path;
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    error_ = std::strerror(errno);
    return false;
  }
  return true;
}

bool WavStream::put(const void* data, size_t size) {
  // Cleared so that an older error is not reported; EIO stands in when a short write sets no code.
  errno = 0;
  if (std::fwrite(data, 1, size, file_) == size) return true;
  error_ = std::strerror(errno != 0 ? errno : EIO);
  return false;
}

bool WavStream::writeHeader(uint32_t rate, uint64_t frames) {
  // RIFF/WAVE, format 3 (IEEE float), 2 channels of 32 bits, with the fact
  // chunk that non-PCM formats carry.
  const uint32_t dataBytes = static_cast<uint32_t>(frames * 8);
  unsigned char h[58];
  std::memcpy(h, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 58 - 8 = 50, so 100 frames give 850.
  le32(h + 4, 50 + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  le32(h + 16, 18);
  le16(h + 20, 3);
  le16(h + 22, 2);
  le32(h + 24, rate);
  le32(h + 28, rate * 8);
  le16(h + 32, 8);
  le16(h + 34, 32);
  le16(h + 36, 0);  // no extension
  std::memcpy(h + 38, "fact", 4);
  le32(h + 42, 4);
  le32(h + 46, static_cast<uint32_t>(frames));
  std::memcpy(h + 50, "data", 4);
  le32(h + 54, dataBytes);
  return put(h, sizeof h);
}

bool WavStream::writeFrames(const float* left, const float* right, int32_t frames) {
  int32_t done = 0;
  while (done < frames) {
    // The buffer holds 4096 frames, so 10000 frames go out as 4096, 4096 and 1808.
    const int32_t n = std::min<int32_t>(frames - done, static_cast<int32_t>(sizeof buffer_ / 8));
    for (int32_t i = 0; i < n; ++i) {
      uint32_t l, r;
      std::memcpy(&l, left + done + i, 4);
      std::memcpy(&r, right + done + i, 4);
      le32(buffer_ + 8 * i, l);
      le32(buffer_ + 8 * i + 4, r);
    }
    if (!put(buffer_, static_cast<size_t>(n) * 8)) return false;
    done += n;
  }
  return true;
}

bool WavStream::close() {
  if (file_ == nullptr) return false;
  std::FILE* f = file_;
  // Cleared before closing, so neither discard nor the destructor can close the same handle again,
  // even after a failure.
  file_ = nullptr;
  errno = 0;
  const bool flushed = std::fflush(f) == 0;
  // Saved here because fclose may overwrite errno, and the flush error is the earlier cause.
  const int flushError = errno;
  const bool closed = std::fclose(f) == 0;
  if (!flushed || !closed) {
    error_ = std::strerror(flushError != 0 ? flushError : (errno != 0 ? errno : EIO));
    return false;
  }
  return true;
}

void WavStream::discard() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  // Only a regular file is ours to delete (never a device such as /dev/full).
  struct stat st {};
  // path_ outlives close, so discarding after a failed close still removes the file.
  if (!path_.empty() && stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(path_.c_str());
}

}  // namespace orvane_render
