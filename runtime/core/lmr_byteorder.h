// Byte-order helpers shared by DataViews and the Buffer number readers and
// writers, whose type numbers 0 to 7 mean the same (Uint8, Int8, Uint16,
// Int16, Uint32, Int32, Float32, Float64; DataViews add BigUint64 and
// BigInt64 as 8 and 9).
#pragma once

#include <stdint.h>
#include <string.h>

namespace lmr_byteorder {

// n bytes at p, least significant first when little, else most significant first.
inline uint64_t load(const unsigned char* p, int n, bool little) {
  uint64_t v = 0;
  for (int i = 0; i < n; i++) v |= static_cast<uint64_t>(p[little ? i : n - 1 - i]) << (8 * i);
  return v;
}

inline void store(unsigned char* p, int n, bool little, uint64_t v) {
  for (int i = 0; i < n; i++) p[little ? i : n - 1 - i] = static_cast<unsigned char>(v >> (8 * i));
}

// The number of the loaded bits for a type; 0 for an unknown type.
inline double numberOf(int32_t type, uint64_t v) {
  switch (type) {
    case 0:
    case 2:
    case 4:
    case 8:
      return static_cast<double>(v);
    case 1:
      return static_cast<int8_t>(v);
    case 3:
      return static_cast<int16_t>(v);
    case 5:
      return static_cast<int32_t>(v);
    case 6: {
      uint32_t b = static_cast<uint32_t>(v);
      float f;
      memcpy(&f, &b, 4);
      return f;
    }
    case 7: {
      double d;
      memcpy(&d, &v, 8);
      return d;
    }
    case 9:
      return static_cast<double>(static_cast<int64_t>(v));
    default:
      return 0;
  }
}

inline uint32_t floatBits(double value) {
  float f = static_cast<float>(value);
  uint32_t b;
  memcpy(&b, &f, 4);
  return b;
}

inline uint64_t doubleBits(double value) {
  uint64_t b;
  memcpy(&b, &value, 8);
  return b;
}

}  // namespace lmr_byteorder
