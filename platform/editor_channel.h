#pragma once
// The framing of the socket between the plug-in and its editor helper
// process: each frame is a 32-bit little-endian length, then that many
// bytes, of which the first is the frame's kind and the rest its payload.
// A frame longer than kEditorFrameMaxBytes, or an empty one, is a protocol
// error: the reader stops and the connection is given up.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvo::platform {

// Controller texts are at most a few hundred kilobytes (state documents and
// runtime reports are capped at 64 KiB each); 4 MiB leaves room and bounds
// what a broken peer can make the other side hold.
inline constexpr size_t kEditorFrameMaxBytes = 4u << 20;

enum class EditorFrameKind : char {
  script = 'S',       // plug-in -> helper: script to evaluate in the page
  size = 'Z',         // plug-in -> helper: width and height, int32 LE each
  pageMessage = 'M',  // helper -> plug-in: a string the page posted
  failure = 'E',      // helper -> plug-in: why the web view cannot work
};

// Appends one frame to `out`; false (nothing appended) when the payload is
// too large for a frame.
bool appendEditorFrame(std::string& out, EditorFrameKind kind, std::string_view payload);

std::string encodeEditorSize(int32_t width, int32_t height);
bool decodeEditorSize(std::string_view payload, int32_t& width, int32_t& height);

class EditorFrameReader {
 public:
  enum class ReadResult { needMore, frame, error };

  void feed(const char* data, size_t length) { buffer_.append(data, length); }
  // The next whole frame, when there is one. After an error every call
  // answers error.
  ReadResult next(char& kind, std::string& payload);
  size_t buffered() const { return buffer_.size() - consumed_; }

 private:
  std::string buffer_;
  size_t consumed_ = 0;
  bool failed_ = false;
};

}  // namespace halvo::platform
