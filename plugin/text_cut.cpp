#include "plugin/text_cut.h"

#include <cstdint>
#include <cstring>

namespace halvo {

// Length of the well-formed UTF-8 sequence at `p` (at most `avail` bytes
// readable, the text ends at a NUL), or 0 when it is ill-formed.
size_t utf8SequenceLength(const unsigned char* p, size_t avail) {
  const unsigned char b = p[0];
  if (b < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;  // no overlong forms
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (avail < len) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (size_t k = 2; k < len; ++k)
    if ((p[k] & 0xC0) != 0x80) return 0;
  return len;
}

void copyDiagnosticText(char* dst, size_t capacity, const char* src) {
  if (capacity == 0) return;
  size_t n = 0;
  if (src != nullptr) {
    const auto* in = reinterpret_cast<const unsigned char*>(src);
    const size_t avail = strnlen(src, SIZE_MAX);
    size_t i = 0;
    while (i < avail) {
      const size_t len = utf8SequenceLength(in + i, avail - i);
      // A character that would not fit whole ends the text; a byte that
      // starts no well-formed character becomes '?'.
      const size_t out = len == 0 ? 1 : len;
      if (n + out > capacity - 1) break;
      if (len == 0) {
        dst[n++] = '?';
        i += 1;
      } else {
        std::memcpy(dst + n, in + i, len);
        n += len;
        i += len;
      }
    }
  }
  std::memset(dst + n, 0, capacity - n);
}

}  // namespace halvo
