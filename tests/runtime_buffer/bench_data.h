// The benchmark inputs, built the same way by bench_node.mjs so both sides
// measure identical bytes: 1 MiB of mixed UTF-8 text (well-formed, and with
// every 64th byte replaced by 0xFF) and 1 MiB of random bytes. The bounds
// test draws its arguments from the same generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bufbench {

constexpr size_t kSize = 1 << 20;

struct Xorshift {
  uint32_t x = 2463534242u;
  uint32_t next() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  }
};

inline void put(std::vector<unsigned char>& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<unsigned char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<unsigned char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<unsigned char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<unsigned char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
  }
}

inline std::vector<unsigned char> text(bool damaged) {
  Xorshift r;
  std::vector<unsigned char> out;
  while (out.size() < kSize) {
    uint32_t k = r.next() % 100, v = r.next();
    if (k < 70) {
      put(out, 0x20 + v % 95);
    } else if (k < 85) {
      put(out, 0x80 + v % 0x780);
    } else if (k < 95) {
      uint32_t cp = 0x800 + v % 0xF800;
      put(out, cp >= 0xD800 && cp < 0xE000 ? cp + 0x800 : cp);
    } else {
      put(out, 0x10000 + v % 0x100000);
    }
  }
  out.resize(kSize);  // may cut the last character
  if (damaged)
    for (size_t i = 63; i < out.size(); i += 64) out[i] = 0xFF;
  return out;
}

inline std::vector<unsigned char> randomBytes() {
  Xorshift r;
  std::vector<unsigned char> out(kSize);
  for (auto& b : out) b = static_cast<unsigned char>(r.next());
  return out;
}

}  // namespace bufbench
