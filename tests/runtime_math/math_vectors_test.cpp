// Every Math function against the reference vectors in data/ (written by
// tools/gen_math_vectors.mjs from Node's Math object), bit for bit. Any NaN
// matches any NaN, but a NaN we return must be the canonical one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/core/lmr_math.h"

namespace {

// Runs one parameterised test per VectorFile row, each pairing a data file's name with the
// function under test. Exactly one of the two function pointers is set in a row, and the test
// takes the number of arguments from that. Every line is read as hexadecimal words, the inputs
// first and the expected result last, and the result is compared as a 64-bit word. Mismatches and
// odd NaNs are counted to the end of the file, but only the first few are printed.
struct VectorFile {
  const char* name;
  double (*unary)(double);
  double (*binary)(double, double);
};

const VectorFile kFiles[] = {
    {"sin", lmr_math_sin, nullptr},       {"cos", lmr_math_cos, nullptr},
    {"tan", lmr_math_tan, nullptr},       {"asin", lmr_math_asin, nullptr},
    {"acos", lmr_math_acos, nullptr},     {"atan", lmr_math_atan, nullptr},
    {"atan2", nullptr, lmr_math_atan2},   {"sinh", lmr_math_sinh, nullptr},
    {"cosh", lmr_math_cosh, nullptr},     {"tanh", lmr_math_tanh, nullptr},
    {"asinh", lmr_math_asinh, nullptr},   {"acosh", lmr_math_acosh, nullptr},
    {"atanh", lmr_math_atanh, nullptr},   {"cbrt", lmr_math_cbrt, nullptr},
    {"exp", lmr_math_exp, nullptr},       {"expm1", lmr_math_expm1, nullptr},
    {"log", lmr_math_log, nullptr},       {"log1p", lmr_math_log1p, nullptr},
    {"log2", lmr_math_log2, nullptr},     {"log10", lmr_math_log10, nullptr},
    {"pow", nullptr, lmr_math_pow},       {"min", nullptr, lmr_math_min},
    {"max", nullptr, lmr_math_max},       {"round", lmr_math_round, nullptr},
    {"imul", nullptr, lmr_math_imul},
};

// GoogleTest finds this overload by argument type and shows the name in its messages instead of
// dumping the struct's raw bytes.
void PrintTo(const VectorFile& file, std::ostream* os) { *os << file.name; }

constexpr uint64_t kCanonicalNaN = 0x7FF8000000000000ull;

uint64_t bits_of(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}
double from_bits(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}
// The mask drops the sign. Infinity equals the bound exactly, so the strict comparison leaves it
// out.
bool is_nan_bits(uint64_t b) { return (b & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull; }

std::string hex(uint64_t b) {
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(b));
  return text;
}

class MathVectors : public ::testing::TestWithParam<VectorFile> {};

TEST_P(MathVectors, MatchBitForBit) {
  const VectorFile& file = GetParam();
  const std::string path = std::string(ORVANE_SOURCE_DIR) + "/tests/runtime_math/data/" + file.name + ".txt";
  std::ifstream in(path);
  ASSERT_TRUE(in) << "cannot open " << path;

  // Also the index of the expected word: word[1] for one argument, word[2] for two.
  const size_t arity = file.unary ? 1 : 2;
  size_t count = 0, mismatches = 0, bad_nans = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    uint64_t word[3] = {0, 0, 0};
    for (size_t i = 0; i <= arity; i++) {
      std::string token;
      ASSERT_TRUE(fields >> token) << "malformed line: " << line;
      word[i] = std::stoull(token, nullptr, 16);
    }
    const uint64_t expected = word[arity];
    const double a = from_bits(word[0]);
    const double got = file.unary ? file.unary(a) : file.binary(a, from_bits(word[1]));
    const uint64_t actual = bits_of(got);
    count++;
    if (is_nan_bits(expected) && is_nan_bits(actual)) {
      // The counter moves only for a non-canonical NaN, and goes on past five so that the final
      // check sees the full total.
      if (actual != kCanonicalNaN && ++bad_nans <= 5) {
        ADD_FAILURE() << file.name << "(" << line.substr(0, 17 * arity - 1) << ") gave NaN " << hex(actual);
      }
      continue;
    }
    // With 16-digit words and one separator, the cut 17 * arity - 1 keeps 16 characters for one
    // argument and 33 for two, leaving the expected word out of the message.
    if (actual != expected && ++mismatches <= 10) {
      ADD_FAILURE() << file.name << "(" << line.substr(0, 17 * arity - 1) << "): expected " << hex(expected)
                    << " got " << hex(actual);
    }
  }
  // Without this floor an empty or cut-off file would pass with no mismatches.
  EXPECT_GE(count, 3000u) << "vector file too small";
  EXPECT_EQ(mismatches, 0u) << "of " << count << " vectors";
  EXPECT_EQ(bad_nans, 0u) << "non-canonical NaN results";
}

INSTANTIATE_TEST_SUITE_P(AllFunctions, MathVectors, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<VectorFile>& info) { return std::string(info.param.name); });

}  // namespace
