// The encoding, DataView and decoder functions against the Node tables: every
// row's string bytes, buffer bytes, number bits and error text must match.
#include <cmath>
#include <cstring>

#include "tests/runtime_buffer/support.h"

using namespace buftest;

namespace {

// Compares numbers by their bits, so 0 and -0 count as different.
std::string num(double x) { return hexOf(x); }

}  // namespace

// The first field of a row picks the call and the layout of the fields after it. Each known branch
// only fills got and want; the comparison, the check for a leftover exception and the count are
// shared at the end of the loop.
TEST(EncodingTable, NamesConversionsAndByteLengths) {
  auto rows = table("encodings.txt");
  // Without a lower limit, an empty or cut-off table would let the loop pass with little or
  // nothing checked.
  ASSERT_GT(rows.size(), 2000u);
  size_t checked = 0;
  for (const auto& r : rows) {
    const std::string& op = r[0];
    std::string got, want;
    if (op == "isenc") {
      lmr_str* n = mkstr(hexStr(r[1]));
      got = lmr_bytes_is_encoding(n) ? "1" : "0";
      want = r[2];
      lmr_str_release(n);
    } else if (op == "norm") {
      lmr_str* n = mkstr(hexStr(r[1]));
      got = strResult(lmr_bytes_normalize_encoding(n));
      want = r[2];
      lmr_str_release(n);
    } else if (op == "dec") {
      lmr_str* e = mkstr(r[1]);
      lmr_bytes* b = mkbuf(hexStr(r[2]));
      got = strResult(lmr_bytes_to_str(b, e));
      want = r[3];
      // The range form over the whole buffer and the checked form agree.
      EXPECT_EQ(strResult(lmr_bytes_to_str_range(b, e, 0, 1e9)), want) << rowText(r);
      // For an empty buffer the checked form must give the empty string, whatever the row expects
      // of the plain form.
      EXPECT_EQ(strResult(lmr_bytes_to_str_checked(b, e)), b->length ? want : ".") << rowText(r);
      lmr_bytes_release(b);
      lmr_str_release(e);
    } else if (op == "enc") {
      lmr_str* e = mkstr(r[1]);
      lmr_str* s = mkstr(hexStr(r[2]));
      lmr_bytes* b = lmr_bytes_from_str(s, e);
      got = hexOfBytes(b);
      want = r[3];
      lmr_bytes_release(b);
      lmr_str_release(s);
      lmr_str_release(e);
    } else if (op == "blen") {
      lmr_str* e = mkstr(r[1]);
      lmr_str* s = mkstr(hexStr(r[2]));
      got = num(lmr_bytes_byte_length_str(s, e));
      want = r[3];
      lmr_str_release(s);
      lmr_str_release(e);
    } else if (op == "range") {
      lmr_str* n = mkstr(hexStr(r[1]));
      lmr_bytes* b = mkbuf(hexStr(r[2]));
      // The bounds are stored as the bits of doubles, so a row can hold fractions, NaN or
      // infinities exactly.
      got = strResult(lmr_bytes_to_str_checked_range(b, n, hexNum(r[3]), hexNum(r[4])));
      want = r[5];
      lmr_bytes_release(b);
      lmr_str_release(n);
    } else if (op == "checked") {
      lmr_str* n = mkstr(hexStr(r[1]));
      lmr_bytes* b = mkbuf(hexStr(r[2]));
      got = strResult(lmr_bytes_to_str_checked(b, n));
      want = r[3];
      lmr_bytes_release(b);
      lmr_str_release(n);
    } else {
      ADD_FAILURE() << "unknown row " << rowText(r);
      // Skipping the count makes the total at the end fail as well.
      continue;
    }
    EXPECT_EQ(got, want) << rowText(r);
    // strResult has already taken any error that came with a null result, so one still pending
    // here was left behind by a call and would spill into the next row.
    EXPECT_FALSE(lmr_exc_pending());
    checked++;
  }
  EXPECT_EQ(checked, rows.size());
}

TEST(DataViewTable, CreationReadsAndWrites) {
  auto rows = table("dataview.txt");
  ASSERT_GT(rows.size(), 1000u);
  for (const auto& r : rows) {
    const std::string& op = r[0];
    if (op == "dvnew") {
      // A negative sub means that the root itself is passed; given tells whether the row supplies
      // a length.
      const int L = std::stoi(r[1]), sub = std::stoi(r[2]), given = std::stoi(r[3]);
      lmr_bytes* root = lmr_bytes_new(LMR_BYTES_UINT8, L);
      // A view of the root must make no difference: offsets count from the
      // root's first byte.
      lmr_bytes* arg = sub >= 0 ? lmr_bytes_subarray(root, sub, L) : root;
      lmr_bytes* dv = lmr_dataview_new(arg, given, hexNum(r[4]), hexNum(r[5]));
      std::string got, want = r[6];
      // A success row holds offset and length in two fields, so 4 and 12 become "4 12"; an error
      // row has its whole text in the first.
      if (r[6][0] != '!') want += " " + r[7];
      if (dv) {
        got = std::to_string(lmr_bytes_byte_offset(dv) > -1 ? static_cast<long>(lmr_bytes_byte_offset(dv)) : -1) +
              " " + std::to_string(static_cast<long>(dv->length));
        // Even when made from a subarray, the view names the root as its owner, so owners do not
        // form a chain.
        EXPECT_EQ(dv->owner, root);
        EXPECT_EQ(dv->kind, LMR_BYTES_UINT8);
        lmr_bytes_release(dv);
      } else {
        got = takeThrown();
      }
      EXPECT_EQ(got, want) << rowText(r);
      // Without a subarray arg is the root itself, and releasing both would drop the same
      // reference twice.
      if (arg != root) lmr_bytes_release(arg);
      lmr_bytes_release(root);
    } else if (op == "get") {
      lmr_bytes* b = mkbuf(hexStr(r[3]));
      lmr_bytes* dv = lmr_dataview_new(b, 0, 0, 0);
      double v = lmr_dataview_get(dv, std::stoi(r[1]), std::stoi(r[2]), hexNum(r[4]));
      // The pending exception is tested first, since the returned number means nothing after a
      // throw. Taking it also clears it for the next row.
      std::string got = lmr_exc_pending() ? takeThrown() : num(v);
      EXPECT_EQ(got, r[5]) << rowText(r);
      lmr_bytes_release(dv);
      lmr_bytes_release(b);
    } else if (op == "set") {
      lmr_bytes* b = lmr_bytes_new(LMR_BYTES_UINT8, 16);
      lmr_bytes* dv = lmr_dataview_new(b, 0, 0, 0);
      lmr_dataview_set(dv, std::stoi(r[1]), std::stoi(r[2]), hexNum(r[3]), hexNum(r[4]));
      // The whole buffer is compared, so a store that touches bytes outside its target shows up
      // too.
      std::string got = lmr_exc_pending() ? takeThrown() : hexOfBytes(b);
      EXPECT_EQ(got, r[5]) << rowText(r);
      lmr_bytes_release(dv);
      lmr_bytes_release(b);
    } else {
      ADD_FAILURE() << "unknown row " << rowText(r);
    }
  }
}

// A td row decodes one buffer in a single call. An sd row feeds its chunks one by one, passes the
// state along as a number and finishes with the end call.
TEST(DecoderTable, TextDecoderAndChunkedStringDecoder) {
  auto rows = table("strdec.txt");
  ASSERT_GT(rows.size(), 800u);
  for (const auto& r : rows) {
    if (r[0] == "td") {
      lmr_bytes* b = mkbuf(hexStr(r[1]));
      EXPECT_EQ(strResult(lmr_text_decode(b)), r[2]) << rowText(r);
      lmr_bytes_release(b);
      continue;
    }
    ASSERT_EQ(r[0], "sd");
    lmr_str* enc = mkstr(r[1]);
    std::vector<std::string> chunks, outs;
    // "-" stands for no chunks at all, which leaves only the end call to check; split would turn
    // it into one piece.
    if (r[2] != "-") chunks = split(r[2], ',');
    if (r[3] != "-") outs = split(r[3], ',');
    // Stops before the loop, which reads outs at the same index as chunks.
    ASSERT_EQ(chunks.size(), outs.size()) << rowText(r);
    double state = 0;
    std::string all;
    for (size_t i = 0; i < chunks.size(); i++) {
      lmr_bytes* c = mkbuf(hexStr(chunks[i]));
      EXPECT_EQ(strResult(lmr_strdec_write(enc, c, state)), outs[i]) << "chunk " << i << " of " << rowText(r);
      // Computed from the old state and the same chunk, hence after the write and before the
      // release.
      state = lmr_strdec_next(enc, c, state);
      lmr_bytes_release(c);
    }
    EXPECT_EQ(strResult(lmr_strdec_end(enc, state)), r[4]) << rowText(r);
    lmr_str_release(enc);
  }
}
