// Frames of the plug-in <-> editor helper socket.

#include "platform/editor_channel.h"

#include <cstring>

namespace halvo::platform {

namespace {

// The socket is a byte stream that may split or join frames anywhere, so the reader collects fed
// bytes and hands out one whole frame per call. Callers feed it, then call next until it needs
// more. Integers are built by shifts, which makes them independent of the machine's byte order.
void appendU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t readU32(const char* p) {
  uint32_t v = 0;
  // The unsigned cast stops a byte such as 0xFF from being sign-extended over the others.
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

}  // namespace

bool appendEditorFrame(std::string& out, EditorFrameKind kind, std::string_view payload) {
  if (payload.size() + 1 > kEditorFrameMaxBytes) return false;
  appendU32(out, static_cast<uint32_t>(payload.size() + 1));
  out += static_cast<char>(kind);
  out.append(payload);
  return true;
}

std::string encodeEditorSize(int32_t width, int32_t height) {
  std::string out;
  appendU32(out, static_cast<uint32_t>(width));
  appendU32(out, static_cast<uint32_t>(height));
  return out;
}

bool decodeEditorSize(std::string_view payload, int32_t& width, int32_t& height) {
  if (payload.size() != 8) return false;
  width = static_cast<int32_t>(readU32(payload.data()));
  height = static_cast<int32_t>(readU32(payload.data() + 4));
  return width > 0 && height > 0;
}

EditorFrameReader::ReadResult EditorFrameReader::next(char& kind, std::string& payload) {
  if (failed_) return ReadResult::error;
  size_t available = buffer_.size() - consumed_;
  if (available < 4) return ReadResult::needMore;
  uint32_t length = readU32(buffer_.data() + consumed_);
  // Tested before the body arrives, so an oversized length fails at once instead of being
  // buffered.
  if (length == 0 || length > kEditorFrameMaxBytes) {
    failed_ = true;
    buffer_.clear();
    consumed_ = 0;
    return ReadResult::error;
  }
  // Nothing is consumed here; the next call reads the length again.
  if (available - 4 < length) return ReadResult::needMore;
  kind = buffer_[consumed_ + 4];
  // With length 6, five payload bytes are copied and consumed_ advances by 10.
  payload.assign(buffer_, consumed_ + 5, length - 1);
  consumed_ += 4 + length;
  // Drop what was read once it outweighs what is left.
  if (consumed_ > 65536 && consumed_ * 2 > buffer_.size()) {
    buffer_.erase(0, consumed_);
    consumed_ = 0;
  }
  return ReadResult::frame;
}

}  // namespace halvo::platform
