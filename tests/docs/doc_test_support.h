#pragma once
// Helpers shared by the document tests.

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace halvo::doctest {

// A copy of `text` in a heap block of exactly its length with no terminator,
// so that a reader that looks one byte past the end trips AddressSanitizer.
class ExactText {
 public:
  explicit ExactText(std::string_view text) : size_(text.size()), bytes_(new char[text.size() ? text.size() : 1]) {
    if (size_) std::memcpy(bytes_.get(), text.data(), size_);
  }
  const char* data() const { return bytes_.get(); }
  size_t size() const { return size_; }

 private:
  size_t size_;
  std::unique_ptr<char[]> bytes_;
};

// Deterministic generator for seeded random round trips.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
  bool coin() { return next() & 1; }
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  double uniform(double lo, double hi) { return lo + unit() * (hi - lo); }
  // Any finite double, by bit pattern.
  double anyFinite() {
    for (;;) {
      uint64_t bits = next();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      if (d == d && d - d == 0) return d;
    }
  }
  // Printable text with the characters a JSON writer must escape.
  std::string text(size_t maxLength) {
    static const char kChars[] = "abcXYZ019 _-./\"\\{}[]:,";
    std::string s;
    size_t n = below(static_cast<uint32_t>(maxLength + 1));
    while (s.size() < n) {
      if (below(16) == 0 && s.size() + 2 <= n) {
        s += "\xC3\xA9";  // a two-byte UTF-8 character, copied as it is
        continue;
      }
      s += kChars[below(sizeof kChars - 1)];
    }
    return s;
  }

 private:
  uint64_t state_;
};

}  // namespace halvo::doctest
