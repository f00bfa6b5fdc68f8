// String semantics against the table produced by tools/gen_runtime_core_strings.mjs
// (lengths, code units, characters, offsets, ordering and concatenation as
// Node computes them).
#include <gtest/gtest.h>
#include <math.h>

#include <fstream>
#include <sstream>

#include "tests/runtime_core/rc_test_util.h"

namespace {

// getline yields nothing after a final separator, so the last empty field is added by hand: "61,"
// gives "61" and "". The lists are read in parallel by index, and a lost field would leave one too
// short. An empty input gives no fields at all.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  if (!s.empty() && s.back() == sep) out.push_back("");
  return out;
}

// A file that cannot be opened gives an empty list rather than an error; the callers notice
// through their checks on the number of records.
std::vector<std::string> readLines() {
  std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/tests/runtime_core/data/strings.txt");
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

double parseCode(const std::string& t) { return t == "NaN" ? NAN : std::stod(t); }

TEST(StringsTable, ShortStringsAgreeWithTheScriptLanguage) {
  const std::vector<std::string> lines = readLines();
  ASSERT_GT(lines.size(), 1000u);
  size_t cases = 0, failures = 0;
  for (size_t i = 0; i < lines.size(); i++) {
    // A record is six lines: the text in hex, then its length, code units, characters, whole code
    // points and byte offsets. The other lines are passed over one at a time until the next "S "
    // line.
    if (lines[i].rfind("S ", 0) != 0) continue;
    // Guards the reads up to i + 5 against a record cut off at the end of the file.
    ASSERT_LT(i + 5, lines.size());
    const std::string bytes = rc::unhex(lines[i].substr(2));
    const double len = std::stod(lines[i + 1].substr(2));
    const auto codes = split(lines[i + 2].substr(2), ',');
    const auto chars = split(lines[i + 3].substr(2), ',');
    const auto whole = split(lines[i + 4].substr(2), ',');
    const auto offs = split(lines[i + 5].substr(2), ',');
    lmr_str* s = rc::str(bytes);
    cases++;
    const std::string where = "string " + lines[i].substr(2);
    if (lmr_str_utf16_len(s) != len) {
      ADD_FAILURE() << where << ": length " << lmr_str_utf16_len(s) << " != " << len;
      failures++;
    }
    // Walk the indexes forward, then backward, so the cursor is used both ways.
    std::vector<size_t> order;
    for (size_t k = 0; k < codes.size(); k++) order.push_back(k);
    // Testing before decrementing lets an unsigned counter reach 0 without wrapping. Two units are
    // visited as 0, 1, 1, 0.
    for (size_t k = codes.size(); k-- > 0;) order.push_back(k);
    for (size_t k : order) {
      const double got = lmr_str_char_code_at(s, static_cast<double>(k));
      const double want = parseCode(codes[k]);
      // NaN on both sides counts as agreement, which == alone would reject.
      if (!(got == want || (isnan(got) && isnan(want)))) {
        // Only the first twenty failures print a message, but the counter keeps running for the
        // final check.
        if (failures++ < 20) ADD_FAILURE() << where << " charCodeAt(" << k << ") = " << got << ", want " << want;
      }
      lmr_str* c = lmr_str_char_at(s, static_cast<double>(k));
      if (rc::text(c) != rc::unhex(chars[k]) && failures++ < 20) ADD_FAILURE() << where << " charAt(" << k << ")";
      lmr_str_release(c);
      lmr_str* p = lmr_str_cp_at(s, static_cast<double>(k));
      if (rc::text(p) != rc::unhex(whole[k]) && failures++ < 20) ADD_FAILURE() << where << " codepoint(" << k << ")";
      lmr_str_release(p);
      uint8_t flag = 0;
      // The entry is looked up again for each call instead of being kept, because the tables
      // recycle their entries.
      const uint64_t off = lmr_u16_to_byte_c(s, lmr_sidx(s), k, &flag);
      // A trailing p marks an index inside a surrogate pair: "2p" means byte 2 with the flag set.
      const bool inside = offs[k].back() == 'p';
      const uint64_t wantOff = std::stoull(inside ? offs[k].substr(0, offs[k].size() - 1) : offs[k]);
      if ((off != wantOff || flag != inside) && failures++ < 20) {
        ADD_FAILURE() << where << " offset(" << k << ") = " << off << "/" << int(flag) << ", want " << offs[k];
      }
      // Inside a pair the way back is not checked, since the byte offset belongs to the pair's
      // first unit. An index past the end was clamped to the last byte, so it comes back as the
      // length, hence the min.
      if (!inside && lmr_byte_to_u16_c(s, lmr_sidx(s), wantOff) != std::min<uint64_t>(k, uint64_t(len)) &&
          failures++ < 20) {
        ADD_FAILURE() << where << " index of byte " << wantOff;
      }
    }
    lmr_str_release(s);
  }
  // Keeps the test from passing without having compared anything, for instance if no line starts
  // with "S ".
  EXPECT_GT(cases, 1000u);
  EXPECT_EQ(failures, 0u);
}

TEST(StringsTable, OrderAndConcatenationAgreeWithTheScriptLanguage) {
  size_t cases = 0, failures = 0;
  for (const std::string& line : readLines()) {
    if (line.rfind("R ", 0) != 0) continue;
    // The fields are both operands in hex, their expected order and the length of the joined text.
    // An empty operand is an empty field, which split keeps, so there are still four.
    const auto f = split(line.substr(2), ' ');
    ASSERT_EQ(f.size(), 4u) << line;
    lmr_str* a = rc::str(rc::unhex(f[0]));
    lmr_str* b = rc::str(rc::unhex(f[1]));
    cases++;
    // The result must equal the table's number, not merely share its sign.
    if (lmr_str_cmp_u16(a, b) != std::stoi(f[2]) && failures++ < 20) ADD_FAILURE() << "order of " << line;
    lmr_str* ab = lmr_str_concat(a, b);
    if (rc::text(ab) != rc::text(a) + rc::text(b) && failures++ < 20) ADD_FAILURE() << "concat of " << line;
    if (lmr_str_utf16_len(ab) != std::stod(f[3]) && failures++ < 20) ADD_FAILURE() << "length of " << line;
    lmr_str_release(ab);
    lmr_str_release(a);
    lmr_str_release(b);
  }
  EXPECT_GT(cases, 1000u);
  EXPECT_EQ(failures, 0u);
}

TEST(StringsTable, LongStringsAgreeWithTheScriptLanguage) {
  const std::vector<std::string> lines = readLines();
  size_t longs = 0, failures = 0;
  for (size_t i = 0; i < lines.size(); i++) {
    if (lines[i].rfind("G ", 0) != 0) continue;
    // Built by appending piece after piece, as compiled code builds strings.
    lmr_str* s = lmr_str_new("", 0);
    for (const std::string& recipe : split(lines[i].substr(2), ' ')) {
      // No hex digit is an x, so the last one separates the piece from its count: "6162x3" appends
      // "ab" three times.
      const size_t x = recipe.rfind('x');
      lmr_str* piece = rc::str(rc::unhex(recipe.substr(0, x)));
      const long n = std::stol(recipe.substr(x + 1));
      for (long k = 0; k < n; k++) {
        lmr_str* next = lmr_str_concat(s, piece);
        // Leaves the new string with a single owner, so that the next append can happen in place.
        lmr_str_release(s);
        s = next;
        if (k == n / 2) lmr_str_utf16_len(s);  // an index that must survive the later appends
      }
      lmr_str_release(piece);
    }
    longs++;
    // Each line up to the E line holds an index, its code unit and its byte offset. E gives the
    // total length and ends the group.
    for (size_t j = i + 1; j < lines.size() && lines[j][0] != 'G'; j++) {
      const auto f = split(lines[j].substr(2), ' ');
      if (lines[j][0] == 'E') {
        if (lmr_str_utf16_len(s) != std::stod(f[0]) && failures++ < 20) ADD_FAILURE() << "length of long " << longs;
        break;
      }
      const uint64_t idx = std::stoull(f[0]);
      const double got = lmr_str_char_code_at(s, static_cast<double>(idx));
      const double want = parseCode(f[1]);
      if (!(got == want || (isnan(got) && isnan(want))) && failures++ < 20) {
        ADD_FAILURE() << "long " << longs << " charCodeAt(" << idx << ") = " << got << ", want " << want;
      }
      uint8_t flag = 0;
      const uint64_t off = lmr_u16_to_byte_c(s, lmr_sidx(s), idx, &flag);
      const bool inside = f[2].back() == 'p';
      const uint64_t wantOff = std::stoull(inside ? f[2].substr(0, f[2].size() - 1) : f[2]);
      if ((off != wantOff || flag != inside) && failures++ < 20) {
        ADD_FAILURE() << "long " << longs << " offset(" << idx << ") = " << off << ", want " << f[2];
      }
      // Past the end the offset is clamped, so the original index cannot be recovered; those lines
      // skip the way back.
      if (!inside && idx <= lmr_str_utf16_len(s) && lmr_byte_to_u16_c(s, lmr_sidx(s), wantOff) != idx &&
          failures++ < 20) {
        ADD_FAILURE() << "long " << longs << " index of byte " << wantOff;
      }
    }
    lmr_str_release(s);
  }
  // An exact count, so a table that has lost one of its long strings fails.
  EXPECT_EQ(longs, 7u);
  EXPECT_EQ(failures, 0u);
}

}  // namespace
