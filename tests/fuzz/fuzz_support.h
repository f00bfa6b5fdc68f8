#pragma once
// Checks shared by the document fuzzers.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace halvo::fuzz {

// A broken invariant is a crash, so libFuzzer keeps the input.
inline void require(bool condition, const char* what, const std::string& text) {
  if (condition) return;
  std::fprintf(stderr, "fuzz invariant broken: %s\n%s\n", what, text.c_str());
  std::abort();
}

// Everything the shell writes is JSON text: no raw control bytes.
inline void requireNoControlBytes(const std::string& text) {
  for (unsigned char c : text) require(c >= 0x20, "raw control byte in written text", text);
}

}  // namespace halvo::fuzz
