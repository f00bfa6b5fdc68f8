#include "plugin/text_cut.h"

#include <cstdint>
#include <cstring>

#include "plugin/utf8.h"

namespace halvo {

void copyDiagnosticText(char* dst, size_t capacity, const char* src) {
  if (capacity == 0) return;
  size_t n = 0;
  if (src != nullptr) {
    const auto* in = reinterpret_cast<const unsigned char*>(src);
    const size_t avail = strnlen(src, SIZE_MAX);
    size_t i = 0;
    while (i < avail) {
      const size_t len = in[i] < 0x80 ? 1 : utf8SequenceLength(in + i, avail - i);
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
