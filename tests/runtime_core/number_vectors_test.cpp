// Number text against the vectors produced by
// tools/gen_runtime_core_number_text.mjs (String(x), Number(s), parseFloat(s)
// and parseInt(s, radix) as Node computes them).
#include <gtest/gtest.h>
#include <math.h>

#include <fstream>
#include <sstream>

#include "tests/runtime_core/rc_test_util.h"

namespace {

// Replays large vector files against the number conversions, one case per line. Doubles are stored
// as hex bit patterns, so fromBits and toBits carry them between file and test without rounding.
// Both tests count every mismatch but print only the first 20, then require a minimum number of
// cases so that a shortened file cannot pass.
std::string dataPath(const char* name) {
  return std::string(ORVANE_SOURCE_DIR) + "/tests/runtime_core/data/" + name;
}

// Copies the bytes instead of casting the pointer, which would break the aliasing rules;
// 3ff0000000000000 becomes 1.
double fromBits(uint64_t b) {
  double x;
  memcpy(&x, &b, 8);
  return x;
}

uint64_t toBits(double x) {
  uint64_t b;
  memcpy(&b, &x, 8);
  return b;
}

TEST(NumberVectors, NumberToStringAgreesWithTheScriptLanguage) {
  std::ifstream in(dataPath("number_text.txt"));
  ASSERT_TRUE(in) << "missing vector file";
  size_t cases = 0, failures = 0;
  for (std::string line; std::getline(in, line);) {
    // The first blank ends the bit pattern; the rest of the line is the expected text.
    const size_t sp = line.find(' ');
    ASSERT_NE(sp, std::string::npos) << line;
    const double x = fromBits(std::stoull(line.substr(0, sp), nullptr, 16));
    const std::string want = line.substr(sp + 1);
    char buf[LMR_F64_TEXT_BUF];
    const size_t n = lmr_f64_to_str(buf, x);
    cases++;
    // The counter rises on every mismatch, because it sits behind the && and is reached only then.
    if (std::string(buf, n) != want && failures++ < 20) {
      ADD_FAILURE() << line.substr(0, sp) << ": got " << std::string(buf, n) << ", want " << want;
    }
  }
  EXPECT_GE(cases, 100000u);
  EXPECT_EQ(failures, 0u);
}

TEST(NumberVectors, TextToNumberAgreesWithTheScriptLanguage) {
  std::ifstream in(dataPath("number_parse.txt"));
  ASSERT_TRUE(in) << "missing vector file";
  size_t cases = 0, failures = 0, inexact = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string fn, radix, input, bits;
    f >> fn >> radix >> input >> bits;
    // An empty input is written as "-", since >> cannot read an empty field; rc::unhex turns it
    // back into an empty string.
    lmr_str* s = rc::str(rc::unhex(input));
    double got = 0;
    if (fn == "N") {
      got = lmr_string_to_number(s);
    } else if (fn == "F") {
      got = lmr_parse_float(s);
    } else {
      // "u" marks a missing radix and is passed as NaN, which selects the radix from the text.
      got = lmr_parse_int(s, radix == "u" ? NAN : std::stod(radix));
    }
    lmr_str_release(s);
    const uint64_t want = std::stoull(bits, nullptr, 16);
    // Comparing bits separates -0 from 0. Any NaN matches any other, whatever its payload.
    bool same = toBits(got) == want || (got != got && fromBits(want) != fromBits(want));
    cases++;
    // parseInt of a radix other than 10 and the powers of two sums digit
    // groups by fused multiply-adds and is not always correctly rounded; its
    // results beyond 2^53 may be a few ulps off the correctly rounded one.
    if (!same && fn == "I") {
      const int32_t r = radix == "u" ? 10 : static_cast<int32_t>(lmr_to_uint32(std::stod(radix)));
      const bool exactRadix = r == 0 || r == 10 || r == 2 || r == 4 || r == 8 || r == 16 || r == 32;
      const double w = fromBits(want);
      // For doubles of equal sign, neighbours have neighbouring bit patterns, so this difference
      // is the distance in ulps. The larger is taken first because the type is unsigned.
      const uint64_t dist = toBits(got) > want ? toBits(got) - want : want - toBits(got);
      if (!exactRadix && fabs(w) >= 9007199254740992.0 && signbit(got) == signbit(w) && dist <= 8) {
        same = true;
        inexact++;
      }
    }
    if (!same && failures++ < 20) {
      ADD_FAILURE() << line << ": got bits " << std::hex << toBits(got);
    }
  }
  EXPECT_GT(cases, 20000u);
  EXPECT_EQ(failures, 0u);
  // Keeps the tolerance from hiding a general loss of accuracy: with 20001 cases fewer than 200
  // may use it.
  EXPECT_LT(inexact, cases / 100) << "most results must be exact";
}

}  // namespace
