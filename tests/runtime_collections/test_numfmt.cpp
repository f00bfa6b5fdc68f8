// Number formatting, predicates and bit operators against the Node table, and
// the result strings' ownership.
#include <clocale>
#include <cmath>

#include "tests/runtime_collections/support.h"

using namespace coltest;

namespace {

// The text of a new string result; the reference is released.
std::string take(lmr_str* s) {
  // The copy comes first because the release may free the bytes that str reads.
  std::string out = str(s);
  lmr_str_release(s);
  return out;
}

}  // namespace

TEST(NumberFormat, MatchesNode) {
  auto rows = readTable("numfmt.txt");
  // Guards against a truncated or empty table, which would otherwise let the loop pass with little
  // or nothing compared.
  ASSERT_GT(rows.size(), 3000u);
  size_t checked = 0;
  for (const auto& r : rows) {
    const std::string& op = r[0];
    std::string where;
    // Joins all fields of the row, so a failure message shows which table case it belongs to.
    for (const auto& f : r) where += f + " ";
    double x = hexNum(r[1]);
    if (op == "exp") {
      EXPECT_EQ(take(lmr_num_to_exponential(x)), r[2]) << where;
    } else if (op == "fixed0") {
      EXPECT_EQ(take(lmr_num_to_fixed0(x)), r[2]) << where;
    } else if (op == "fixed") {
      // Here r[2] is the digit count and r[3] the expected text; a leading '!' in r[3] means the
      // call must throw and return null instead.
      lmr_str* s = lmr_num_to_fixed(x, hexNum(r[2]));
      if (r[3][0] == '!') {
        EXPECT_EQ(s, nullptr) << where;
        Thrown t = takeRangeError();
        ASSERT_TRUE(t.pending) << where;
        EXPECT_TRUE(t.isClass);
        // The table keeps the message in hex after the "!RangeError:" marker, so the class name is
        // put back in front of the decoded text.
        EXPECT_EQ(t.text, "RangeError: " + hexStr(r[3].substr(strlen("!RangeError:"))));
      } else {
        ASSERT_NE(s, nullptr) << where;
        EXPECT_FALSE(lmr_exc_pending());
        EXPECT_EQ(take(s), r[3]) << where;
      }
    } else if (op == "enus") {
      EXPECT_EQ(take(lmr_intl_num_format_en_us(x)), r[2]) << where;
    } else if (op == "pred") {
      // Builds one digit per predicate in the table's order: finite, NaN, integer, safe integer.
      // For example, 1.5 gives "1000" and NaN gives "0100".
      std::string got = std::string(1, '0' + lmr_num_is_finite(x)) + std::string(1, '0' + lmr_num_is_nan(x)) +
                        std::string(1, '0' + lmr_num_is_integer(x)) +
                        std::string(1, '0' + lmr_num_is_safe_integer(x));
      EXPECT_EQ(got, r[2]) << where;
    } else if (op == "same") {
      EXPECT_EQ(lmr_num_same_value(x, hexNum(r[2])), r[3] == "1") << where;
    } else if (op == "not") {
      EXPECT_EQ(hexOf(lmr_bit_not(x)), r[2]) << where;
    } else {
      // An operator name outside this chain yields null, so the assertion below stops the test
      // instead of skipping the row.
      double (*fn)(double, double) = op == "and"   ? lmr_bit_and
                                     : op == "or"  ? lmr_bit_or
                                     : op == "xor" ? lmr_bit_xor
                                     : op == "shl" ? lmr_bit_shl
                                     : op == "shr" ? lmr_bit_shr
                                     : op == "ushr" ? lmr_bit_ushr
                                                    : nullptr;
      ASSERT_NE(fn, nullptr) << "unknown case " << where;
      EXPECT_EQ(hexOf(fn(x, hexNum(r[2]))), r[3]) << where;
    }
    checked++;
  }
  EXPECT_EQ(checked, rows.size());
}

TEST(NumberFormat, ResultsAreOwnedOrStaticLiterals) {
  // Multi-character results are fresh strings; a one-character ASCII text is
  // the shared static literal.
  lmr_str* a = lmr_num_to_fixed(1.25, 1);
  // A count of 1 means the caller holds the only reference and must release it.
  EXPECT_EQ(a->rc, 1);
  // The terminating NUL sits just past len and is not counted in it.
  EXPECT_EQ(a->bytes[a->len], '\0');
  lmr_str_release(a);
  lmr_str* b = lmr_num_to_fixed0(2.5);
  EXPECT_EQ(b, lmr_ascii1_str('3'));
  // A count of -1 marks a static literal, so b and c need no release here.
  EXPECT_EQ(b->rc, -1);
  lmr_str* c = lmr_intl_num_format_en_us(0.0);
  EXPECT_EQ(c, lmr_ascii1_str('0'));
  lmr_str* d = lmr_intl_num_format_en_us(-INFINITY);
  // The infinity sign takes three bytes in UTF-8, so with the minus this is a four-byte text and
  // gets released like other multi-character results.
  EXPECT_EQ(str(d), "-\xE2\x88\x9E");
  lmr_str_release(d);
}

TEST(NumberFormat, TextIgnoresAHostLocaleWithADecimalComma) {
  // A host may switch the process to a locale whose decimal point is ",";
  // script number text is always written and read with ".".
  const std::string saved = setlocale(LC_ALL, nullptr);
  // The locale's name is spelled differently between systems, so both forms are tried. A failed
  // setlocale changes nothing, which is why the skip has nothing to restore.
  if (!setlocale(LC_ALL, "de_DE.UTF-8") && !setlocale(LC_ALL, "de_DE.utf8")) {
    GTEST_SKIP() << "no de_DE locale installed";
  }
  const std::string exp15 = take(lmr_num_to_exponential(15));
  const std::string expSmall = take(lmr_num_to_exponential(-0.00015));
  lmr_str* text = lmr_str_new("2.25", 4);
  const double parsed = lmr_parse_float(text);
  const double number = lmr_string_to_number(text);
  lmr_str_release(text);
  // The locale is process-wide, so it is put back before the checks and before later tests run.
  // The name was copied into a std::string because later setlocale calls may overwrite the
  // returned buffer.
  setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(exp15, "1.5e+1");
  EXPECT_EQ(expSmall, "-1.5e-4");
  EXPECT_EQ(parsed, 2.25);
  EXPECT_EQ(number, 2.25);
}
