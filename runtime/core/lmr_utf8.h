// UTF-8 helpers shared by the buffer and string-method units. Script strings
// are always well-formed, so decoding here trusts its input.
#pragma once

#include <stdint.h>

namespace lmr_utf8 {

// Code point of the well-formed character at p and its byte size.
inline uint32_t decode(const unsigned char* p, int* size) {
  unsigned char c = p[0];
  if (c < 0x80) {
    *size = 1;
    return c;
  }
  if (c < 0xE0) {
    *size = 2;
    return ((c & 0x1Fu) << 6) | (p[1] & 0x3Fu);
  }
  if (c < 0xF0) {
    *size = 3;
    return ((c & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
  }
  *size = 4;
  return ((c & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
}

inline int charSize(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// Writes cp (at most U+10FFFF, no surrogate) and returns the bytes written.
inline int encode(unsigned char* out, uint32_t cp) {
  if (cp < 0x80) {
    out[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  return 4;
}

inline bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Well-formed UTF-8 lead bytes: the number of continuation bytes that follow
// c and the range of the first one (the later ones are always 80 to BF), or
// -1 for a byte that starts no character (80 to C1, F5 to FF). One byte
// below 0x80 needs 0.
inline int leadInfo(unsigned char c, unsigned* lower, unsigned* upper) {
  *lower = 0x80;
  *upper = 0xBF;
  if (c < 0x80) return 0;
  if (c >= 0xC2 && c <= 0xDF) return 1;
  if (c >= 0xE0 && c <= 0xEF) {
    if (c == 0xE0) *lower = 0xA0;
    if (c == 0xED) *upper = 0x9F;
    return 2;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (c == 0xF0) *lower = 0x90;
    if (c == 0xF4) *upper = 0x8F;
    return 3;
  }
  return -1;
}

}  // namespace lmr_utf8
