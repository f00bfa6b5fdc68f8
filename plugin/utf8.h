#pragma once
// Well-formed UTF-8, as the texts the shell hands to the editor page must be.

#include <cstddef>
#include <cstdint>

namespace halvo {

// Length (2 to 4) of the multi-byte sequence at p, given `available` bytes
// from p on, or 0 when it is not well formed: shortest form only, no
// surrogates, nothing above U+10FFFF. p points at a byte >= 0x80.
inline size_t utf8SequenceLength(const unsigned char* p, size_t available) {
  const unsigned char c = p[0];
  size_t length;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (available < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if ((length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000)) return 0;
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
  return length;
}

}  // namespace halvo
