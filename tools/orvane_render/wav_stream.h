// A 32-bit float stereo RIFF/WAVE file written block by block: the length is
// known before the first sample, so the header is final from the start and
// nothing of the render is held in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace orvane_render {

// The most frames a RIFF/WAVE file of this layout holds: its 32-bit RIFF size
// counts the 50 header bytes after it and 8 bytes per stereo frame.
inline constexpr uint64_t kWavMaxFrames = (0xFFFFFFFFull - 50) / 8;

class WavStream {
 public:
  WavStream() = default;
  ~WavStream();
  WavStream(const WavStream&) = delete;
  WavStream& operator=(const WavStream&) = delete;

  // Creates (or truncates) the file; false with error() holding the system's
  // reason.
  bool open(const std::string& path);
  // Writes the header for `frames` frames at `rate` Hz (frames <= kWavMaxFrames).
  bool writeHeader(uint32_t rate, uint64_t frames);
  // Appends `frames` frames, left and right interleaved.
  bool writeFrames(const float* left, const float* right, int32_t frames);
  // Flushes and closes; false when any write failed.
  bool close();
  // Closes and deletes a file that will not be finished.
  void discard();

  const std::string& error() const { return error_; }

 private:
  bool put(const void* data, size_t size);

  std::FILE* file_ = nullptr;
  std::string path_;
  std::string error_;
  unsigned char buffer_[8 * 4096];
};

}  // namespace orvane_render
