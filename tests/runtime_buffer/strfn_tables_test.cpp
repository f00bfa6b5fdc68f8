// String methods and URI functions against the Node table.
#include "tests/runtime_buffer/support.h"

using namespace buftest;

namespace {

// Writes a string array as comma-separated hex and releases it. An empty array gives "-", while an
// array with one empty string gives ".", so the two stay apart.
std::string pieces(lmr_arr* a) {
  std::string out;
  for (uint64_t i = 0; i < a->len; i++) {
    // Only borrowed from the array, so it is not released here and must be read before the array
    // goes.
    lmr_str* p = static_cast<lmr_str*>(a->items[i].ref);
    out += (i ? "," : "") + hexOfStr(p);
  }
  lmr_arr_release(a);
  return out.empty() ? "-" : out;
}

}  // namespace

// Every row gets a subject string s, which the last line of the loop releases; the branches
// release only what they make themselves. Results passed to strResult are released there.
TEST(StringMethodTable, MatchesNode) {
  auto rows = table("strfn.txt");
  ASSERT_GT(rows.size(), 2000u);
  for (const auto& r : rows) {
    const std::string& op = r[0];
    // An fcc row holds a list of numbers in this field, not string bytes, so s stays empty for it.
    lmr_str* s = mkstr(op == "fcc" ? std::string() : hexStr(r[1]));
    if (op == "idx") {
      lmr_str* n = mkstr(hexStr(r[2]));
      EXPECT_EQ(hexOf(lmr_str_index_of(s, n, hexNum(r[3]))), r[4]) << rowText(r);
      lmr_str_release(n);
    } else if (op == "lidx") {
      lmr_str* n = mkstr(hexStr(r[2]));
      EXPECT_EQ(hexOf(lmr_str_last_index_of(s, n)), r[3]) << rowText(r);
      lmr_str_release(n);
    } else if (op == "has") {
      lmr_str* n = mkstr(hexStr(r[2]));
      // Packs three answers into one field: "110" means included and at the start, but not at the
      // end.
      std::string got = std::to_string(lmr_str_includes(s, n)) + std::to_string(lmr_str_starts_with(s, n)) +
                        std::to_string(lmr_str_ends_with(s, n));
      EXPECT_EQ(got, r[3]) << rowText(r);
      lmr_str_release(n);
    } else if (op == "slice") {
      EXPECT_EQ(strResult(lmr_str_slice(s, hexNum(r[2]), hexNum(r[3]))), r[4]) << rowText(r);
    } else if (op == "substring") {
      EXPECT_EQ(strResult(lmr_str_substring(s, hexNum(r[2]), hexNum(r[3]))), r[4]) << rowText(r);
    } else if (op == "repeat") {
      EXPECT_EQ(strResult(lmr_str_repeat(s, hexNum(r[2]))), r[3]) << rowText(r);
    } else if (op == "trim") {
      EXPECT_EQ(strResult(lmr_str_trim(s)), r[2]) << rowText(r);
      EXPECT_EQ(strResult(lmr_str_trim_start(s)), r[3]) << rowText(r);
      EXPECT_EQ(strResult(lmr_str_trim_end(s)), r[4]) << rowText(r);
    } else if (op == "split") {
      lmr_str* sep = mkstr(hexStr(r[2]));
      // "-" in the limit field picks the call without a limit.
      lmr_arr* a = r[3] == "-" ? lmr_str_split(s, sep) : lmr_str_split_limit(s, sep, hexNum(r[3]));
      EXPECT_EQ(a->kind, LMR_ARR_STRING);
      EXPECT_EQ(pieces(a), r[4]) << rowText(r);
      lmr_str_release(sep);
    } else if (op == "pad") {
      lmr_str* f = mkstr(hexStr(r[2]));
      // The result may be s itself with one more reference, so strResult can release it and s
      // stays valid.
      EXPECT_EQ(strResult(lmr_str_pad_start(s, f, hexNum(r[3]))), r[4]) << rowText(r);
      EXPECT_EQ(strResult(lmr_str_pad_end(s, f, hexNum(r[3]))), r[5]) << rowText(r);
      lmr_str_release(f);
    } else if (op == "euri") {
      EXPECT_EQ(strResult(lmr_encode_uri(s)), r[2]) << rowText(r);
      EXPECT_EQ(strResult(lmr_encode_uri_component(s)), r[3]) << rowText(r);
      // The second entry point for the same function has to match the same column.
      EXPECT_EQ(strResult(lmr_str_encode_uri_component(s)), r[3]) << rowText(r);
    } else if (op == "duri") {
      EXPECT_EQ(strResult(lmr_str_decode_uri_component(s)), r[2]) << rowText(r);
      lmr_str* t = lmr_str_decode_uri_component_try(s);
      EXPECT_FALSE(lmr_exc_pending());
      // Where the throwing form reports an error, the try form must return null and leave nothing
      // pending; otherwise both give the same text.
      EXPECT_EQ(t ? strResult(t) : std::string("null"), r[2][0] == '!' ? "null" : r[2]) << rowText(r);
    } else if (op == "fcc") {
      // The units as a number array and as a Float64 typed array.
      lmr_arr* nums = lmr_arr_new(LMR_ARR_NUMBER, 0);
      std::vector<double> units;
      // "-" means no units, so both calls then get an empty input.
      if (r[1] != "-")
        for (const auto& h : split(r[1], ',')) units.push_back(hexNum(h));
      for (double u : units) lmr_arr_push_f64(nums, u);
      lmr_bytes* typed = lmr_bytes_from_arr(LMR_BYTES_FLOAT64, nums);
      EXPECT_EQ(strResult(lmr_str_from_char_code(nums)), r[2]) << rowText(r);
      EXPECT_EQ(strResult(lmr_str_from_char_code_bytes(typed)), r[2]) << rowText(r);
      lmr_bytes_release(typed);
      lmr_arr_release(nums);
    } else {
      ADD_FAILURE() << "unknown row " << rowText(r);
    }
    lmr_str_release(s);
  }
}
