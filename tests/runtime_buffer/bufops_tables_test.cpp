// Buffer operations against the Node table: results, the bytes left in the
// buffer, and the class, code and text of every thrown error.
#include "tests/runtime_buffer/support.h"

using namespace buftest;

namespace {

// A number result in table form, or the pending exception.
std::string numResult(double v) { return lmr_exc_pending() ? takeThrown() : hexOf(v); }

// The 0xAA filling makes untouched bytes visible in the result, and countAndBytes relies on the
// same value to recognise an unchanged buffer.
lmr_bytes* filledBuf(int length) {
  lmr_bytes* b = lmr_bytes_new(LMR_BYTES_UINT8, length);
  memset(b->data, 0xAA, static_cast<size_t>(length));
  return b;
}

// "<result>:<bytes>" for operations that return a count and change a buffer.
std::string countAndBytes(double n, lmr_bytes* b) {
  // An exception takes precedence over the count. If the buffer no longer holds only 0xAA, the
  // text gets a "changed" prefix, so the row fails even when the error itself is the expected one.
  // Only buffers from filledBuf can therefore be passed in.
  if (lmr_exc_pending()) {
    std::string before = hexOfBytes(b);
    std::string t = takeThrown();
    // A failed check leaves the buffer as it was.
    return before == hex(std::string(b->length, '\xAA')) ? t : "changed " + before + " " + t;
  }
  return hexOf(n) + ":" + hexOfBytes(b);
}

// A field of "-" stands for an empty list. The buffers are not released here: their references go
// to the list, and releasing the list is the caller's only duty.
lmr_arr* bufList(const std::string& field) {
  lmr_arr* list = lmr_arr_new(LMR_ARR_BYTES, 0);
  if (field != "-")
    for (const auto& h : split(field, ',')) lmr_arr_push_ref(list, mkbuf(hexStr(h)));
  return list;
}

}  // namespace

TEST(BufferOpsTable, MatchesNode) {
  auto rows = table("bufops.txt");
  // Without this a missing or truncated table would pass, since the loop would check few rows or
  // none.
  ASSERT_GT(rows.size(), 2000u);
  for (const auto& r : rows) {
    const std::string& op = r[0];
    if (op == "eq") {
      lmr_bytes *a = mkbuf(hexStr(r[1])), *b = mkbuf(hexStr(r[2]));
      EXPECT_EQ(std::to_string(lmr_bytes_equals(a, b)), r[3]) << rowText(r);
      lmr_bytes_release(a);
      lmr_bytes_release(b);
    } else if (op == "cmp") {
      lmr_bytes *a = mkbuf(hexStr(r[1])), *b = mkbuf(hexStr(r[2]));
      double v = lmr_bytes_compare(a, b, std::stoi(r[3]), hexNum(r[4]), hexNum(r[5]), hexNum(r[6]), hexNum(r[7]));
      // The call must come before numResult, which looks at the pending exception first and uses
      // the number only when there is none.
      EXPECT_EQ(numResult(v), r[8]) << rowText(r);
      lmr_bytes_release(a);
      lmr_bytes_release(b);
    } else if (op == "idx") {
      lmr_bytes *a = mkbuf(hexStr(r[1])), *n = mkbuf(hexStr(r[2]));
      double v = lmr_bytes_index_of(a, n, std::stoi(r[3]), hexNum(r[4]), std::stoi(r[5]));
      EXPECT_EQ(numResult(v), r[6]) << rowText(r);
      lmr_bytes_release(a);
      lmr_bytes_release(n);
    } else if (op == "idxn") {
      lmr_bytes* a = mkbuf(hexStr(r[1]));
      EXPECT_EQ(numResult(lmr_bytes_index_of_num(a, std::stoi(r[2]), hexNum(r[3]), hexNum(r[4]))), r[5])
          << rowText(r);
      lmr_bytes_release(a);
    } else if (op == "fill") {
      lmr_bytes* b = filledBuf(std::stoi(r[1]));
      const int count = std::stoi(r[4]);
      const double off = hexNum(r[5]), end = hexNum(r[6]);
      lmr_bytes* got = nullptr;
      // The third field tells how the fourth is read: "b" for the hex of a buffer pattern, "s" for
      // an encoding and a string, otherwise a number.
      if (r[2] == "b") {
        lmr_bytes* p = mkbuf(hexStr(r[3]));
        got = lmr_bytes_fill(b, p, count, off, end);
        lmr_bytes_release(p);
      } else if (r[2] == "s") {
        // The field is the encoding name, a colon, then the string's bytes in hex. Hex digits
        // contain no colon, so the first one is the separator.
        auto colon = r[3].find(':');
        lmr_str* enc = mkstr(r[3].substr(0, colon));
        lmr_str* s = mkstr(hexStr(r[3].substr(colon + 1)));
        got = lmr_bytes_fill_str(b, s, enc, count, off, end);
        lmr_str_release(s);
        lmr_str_release(enc);
      } else {
        got = lmr_bytes_fill_num(b, hexNum(r[3]), count, off, end);
      }
      // Success must return the same buffer with one more reference: rc is 2, one for b and one
      // for got. Both are released, got here and b after the branch.
      if (got) {
        EXPECT_EQ(got, b);
        EXPECT_EQ(b->rc, 2);
        lmr_bytes_release(got);
        EXPECT_EQ(hexOfBytes(b), r[7]) << rowText(r);
      } else {
        // A null result should come with an exception. The 0 is only a filler: if nothing is
        // pending, it produces a count and bytes where the row has an error text.
        EXPECT_EQ(countAndBytes(0, b), r[7]) << rowText(r);
      }
      lmr_bytes_release(b);
    } else if (op == "copy") {
      lmr_bytes* src = mkbuf(hexStr(r[1]));
      lmr_bytes* t = filledBuf(std::stoi(r[2]));
      double n = lmr_bytes_copy_into(src, t, std::stoi(r[3]), hexNum(r[4]), hexNum(r[5]), hexNum(r[6]));
      EXPECT_EQ(countAndBytes(n, t), r[7]) << rowText(r);
      lmr_bytes_release(t);
      lmr_bytes_release(src);
    } else if (op == "swap") {
      lmr_bytes* b = mkbuf(hexStr(r[1]));
      lmr_bytes* got = lmr_bytes_swap(b, std::stoi(r[2]));
      // The swap works in place, so the bytes are read from b and got only tells success from a
      // throw.
      EXPECT_EQ(got ? hexOfBytes(b) : takeThrown(), r[3]) << rowText(r);
      lmr_bytes_release(got);
      lmr_bytes_release(b);
    } else if (op == "write") {
      lmr_bytes* b = filledBuf(std::stoi(r[1]));
      lmr_str* s = mkstr(hexStr(r[2]));
      lmr_str* enc = mkstr(r[3]);
      // The fifth field says whether the length in the seventh applies; when it is 0, the write
      // may run to the end of the buffer.
      double n = lmr_bytes_write_str(b, s, enc, std::stoi(r[4]), hexNum(r[5]), hexNum(r[6]));
      EXPECT_EQ(countAndBytes(n, b), r[7]) << rowText(r);
      lmr_str_release(enc);
      lmr_str_release(s);
      lmr_bytes_release(b);
    } else if (op == "concat") {
      lmr_arr* list = bufList(r[1]);
      // "-" selects the form without a total length. A given length may cut or pad: "abc" and
      // "defg" with 5 give "abcde", and with 9 two zero bytes follow.
      lmr_bytes* got = r[2] == "-" ? lmr_bytes_concat(list) : lmr_bytes_concat_len(list, hexNum(r[2]));
      EXPECT_EQ(got ? hexOfBytes(got) : takeThrown(), r[3]) << rowText(r);
      lmr_bytes_release(got);
      lmr_arr_release(list);
    } else if (op == "read") {
      lmr_bytes* b = mkbuf(hexStr(r[1]));
      EXPECT_EQ(numResult(lmr_bytes_read_num(b, std::stoi(r[2]), std::stoi(r[3]), hexNum(r[4]))), r[5])
          << rowText(r);
      lmr_bytes_release(b);
    } else if (op == "writen") {
      lmr_bytes* b = filledBuf(std::stoi(r[1]));
      // The arguments after the type are the byte order, the value and the offset. With order 1
      // the low byte comes first, so 0xBEEF as 16 bits is stored as ef be.
      double n = lmr_bytes_write_num(b, std::stoi(r[2]), std::stoi(r[3]), hexNum(r[4]), hexNum(r[5]));
      EXPECT_EQ(countAndBytes(n, b), r[6]) << rowText(r);
      lmr_bytes_release(b);
    } else if (op == "readv") {
      lmr_bytes* b = mkbuf(hexStr(r[1]));
      double v = lmr_bytes_read_var(b, std::stoi(r[2]), std::stoi(r[3]), hexNum(r[4]), hexNum(r[5]));
      EXPECT_EQ(numResult(v), r[6]) << rowText(r);
      lmr_bytes_release(b);
    } else if (op == "writev") {
      lmr_bytes* b = filledBuf(std::stoi(r[1]));
      // Here the byte count follows the offset, and it also limits the value: six unsigned bytes
      // hold values below 2 ** 48.
      double n = lmr_bytes_write_var(b, std::stoi(r[2]), std::stoi(r[3]), hexNum(r[4]), hexNum(r[5]), hexNum(r[6]));
      EXPECT_EQ(countAndBytes(n, b), r[7]) << rowText(r);
      lmr_bytes_release(b);
    } else {
      // A row kind without a branch fails instead of being skipped, so a new kind in the table
      // needs its own branch here.
      ADD_FAILURE() << "unknown row " << rowText(r);
    }
    // An exception left pending would be taken by the next row's numResult or countAndBytes as its
    // own, so each row must end with none.
    EXPECT_FALSE(lmr_exc_pending()) << rowText(r);
  }
}
