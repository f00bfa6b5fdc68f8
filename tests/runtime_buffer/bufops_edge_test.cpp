// What the Buffer table cannot show: copies between views of one storage,
// fills with long patterns inside a range, writes that end at the buffer's
// end, and a few messages read as text.
#include <cmath>
#include <cstring>

#include "tests/runtime_buffer/support.h"

using namespace buftest;

namespace {

std::string thrownMessage() {
  std::string t = takeThrown();
  auto last = t.rfind(':');
  return last == std::string::npos ? t : hexStr(t.substr(last + 1));
}

}  // namespace

TEST(BufferCopy, OverlappingViewsOfOneStorage) {
  lmr_bytes* b = mkbuf("0123456789");
  // Forward overlap: the whole buffer into itself two bytes on.
  EXPECT_EQ(lmr_bytes_copy_into(b, b, 1, 2, 0, 0), 8);
  EXPECT_EQ(hexStr(hexOfBytes(b)), "0101234567");
  // Backward overlap through two views of the same storage.
  lmr_bytes* src = lmr_bytes_subarray(b, 3, 10);
  lmr_bytes* dst = lmr_bytes_subarray(b, 1, 10);
  EXPECT_EQ(lmr_bytes_copy_into(src, dst, 3, 0, 0, 7), 7);
  EXPECT_EQ(hexStr(hexOfBytes(b)), "0123456767");
  // sourceEnd beyond the source is cut to it.
  EXPECT_EQ(lmr_bytes_copy_into(src, dst, 3, 8, 0, 100), 1);
  lmr_bytes_release(dst);
  lmr_bytes_release(src);
  lmr_bytes_release(b);
}

TEST(BufferFill, LongPatternsRepeatFromTheirFirstByteInsideTheRange) {
  lmr_bytes* b = lmr_bytes_new(LMR_BYTES_UINT8, 23);
  lmr_bytes* pat = mkbuf("abcdefg");
  lmr_bytes* r = lmr_bytes_fill(b, pat, 2, 2, 21);
  lmr_bytes_release(r);
  EXPECT_EQ(hexStr(hexOfBytes(b)), std::string("\0\0abcdefgabcdefgabcde\0\0", 23));
  // A multi-byte character pattern is cut wherever the range ends.
  lmr_str* s = mkstr("\xE2\x82\xAC");
  lmr_str* enc = mkstr("utf8");
  r = lmr_bytes_fill_str(b, s, enc, 1, 18, 0);
  lmr_bytes_release(r);
  EXPECT_EQ(hexOfBytes(b).substr(36), "e282ace282");
  // The empty string fills zeros; an empty buffer pattern throws.
  lmr_str* empty = mkstr("");
  r = lmr_bytes_fill_str(b, empty, enc, 0, 0, 0);
  lmr_bytes_release(r);
  EXPECT_EQ(hexOfBytes(b), std::string(46, '0'));
  lmr_bytes* none = mkbuf("");
  EXPECT_EQ(lmr_bytes_fill(b, none, 0, 0, 0), nullptr);
  EXPECT_EQ(thrownMessage(), "The argument 'value' is invalid. Received <Buffer >");
  lmr_bytes_release(none);
  lmr_str_release(empty);
  lmr_str_release(enc);
  lmr_str_release(s);
  lmr_bytes_release(pat);
  lmr_bytes_release(b);
}

TEST(BufferWrite, AtAndPastTheEnd) {
  lmr_bytes* b = lmr_bytes_new(LMR_BYTES_UINT8, 4);
  lmr_str* s = mkstr("\xC3\xA9\xC3\xA9\xC3\xA9");
  lmr_str* utf8 = mkstr("utf8");
  lmr_str* latin1 = mkstr("latin1");
  // Room for three bytes takes one whole character and not half the next.
  EXPECT_EQ(lmr_bytes_write_str(b, s, utf8, 0, 1, 0), 2);
  EXPECT_EQ(hexOfBytes(b), "00c3a900");
  EXPECT_EQ(lmr_bytes_write_str(b, s, utf8, 1, 3, 1), 0);
  EXPECT_EQ(lmr_bytes_write_str(b, s, latin1, 1, 3, 1), 1);
  EXPECT_EQ(hexOfBytes(b), "00c3a9e9");
  // Offset at the end writes nothing; beyond it throws.
  EXPECT_EQ(lmr_bytes_write_str(b, s, utf8, 0, 4, 0), 0);
  EXPECT_FALSE(lmr_exc_pending());
  EXPECT_EQ(lmr_bytes_write_str(b, s, utf8, 0, 5, 0), 0);
  EXPECT_EQ(thrownMessage(), "The value of \"offset\" is out of range. It must be >= 0 && <= 4. Received 5");
  // Numbers: the last fitting offset works, one more throws and writes nothing.
  EXPECT_EQ(lmr_bytes_write_num(b, LMR_BUF_UINT16, 1, 0xBEEF, 2), 4);
  EXPECT_EQ(lmr_bytes_write_num(b, LMR_BUF_UINT16, 1, 0xBEEF, 3), 0);
  EXPECT_EQ(thrownMessage(), "The value of \"offset\" is out of range. It must be >= 0 and <= 2. Received 3");
  EXPECT_EQ(lmr_bytes_write_var(b, 0, 1, 281474976710656.0, 0, 6), 0);
  EXPECT_EQ(thrownMessage(),
            "The value of \"value\" is out of range. It must be >= 0 and < 2 ** 48. Received 281_474_976_710_656");
  EXPECT_EQ(lmr_bytes_write_num(b, LMR_BUF_UINT8, 0, NAN, 0), 1);
  EXPECT_EQ(hexOfBytes(b), "00c3efbe");
  lmr_bytes* one = lmr_bytes_new(LMR_BYTES_UINT8, 1);
  EXPECT_EQ(lmr_bytes_read_num(one, LMR_BUF_UINT16, 1, 0), 0);
  EXPECT_EQ(thrownMessage(), "Attempt to access memory outside buffer bounds");
  // A type above Double spans four bytes: reads give 0, writes an unsigned 32-bit integer.
  EXPECT_EQ(lmr_bytes_write_num(b, 9, 0, 0x01020304, 0), 4);
  EXPECT_EQ(hexOfBytes(b), "01020304");
  EXPECT_EQ(lmr_bytes_read_num(b, 9, 0, 0), 0);
  EXPECT_FALSE(lmr_exc_pending());
  lmr_bytes_release(one);
  lmr_str_release(latin1);
  lmr_str_release(utf8);
  lmr_str_release(s);
  lmr_bytes_release(b);
}

TEST(BufferConcat, TotalLengthCutsAndPads) {
  lmr_arr* list = lmr_arr_new(LMR_ARR_BYTES, 0);
  lmr_arr_push_ref(list, mkbuf("abc"));
  lmr_arr_push_ref(list, mkbuf("defg"));
  lmr_bytes* five = lmr_bytes_concat_len(list, 5);
  EXPECT_EQ(hexStr(hexOfBytes(five)), "abcde");
  lmr_bytes* nine = lmr_bytes_concat_len(list, 9);
  EXPECT_EQ(hexOfBytes(nine), hex("abcdefg") + "0000");
  lmr_bytes_release(nine);
  lmr_bytes_release(five);
  lmr_arr_release(list);
}
