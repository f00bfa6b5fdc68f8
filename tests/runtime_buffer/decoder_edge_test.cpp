// What the decoder tables cannot show: the state number carried between
// calls, its reading of out-of-range counts, and the fatal traps.
#include "tests/runtime_buffer/support.h"

using namespace buftest;

namespace {

// Owns its encoding string for its whole life and carries the state from call to call. A fresh
// Decoder starts at 0, which means that no bytes are held.
struct Decoder {
  explicit Decoder(const char* encoding) : enc(mkstr(encoding)) {}
  ~Decoder() { lmr_str_release(enc); }
  // Text of one chunk; the state moves on as compiled code moves it.
  std::string write(const std::string& bytes) {
    lmr_bytes* b = mkbuf(bytes);
    // Both calls take the state from before the chunk, so the text has to be made before the state
    // is overwritten, and b has to live until both are done.
    std::string text = strResult(lmr_strdec_write(enc, b, state));
    state = lmr_strdec_next(enc, b, state);
    lmr_bytes_release(b);
    return text;
  }
  std::string end() { return strResult(lmr_strdec_end(enc, state)); }
  lmr_str* enc;
  double state = 0;
};

}  // namespace

TEST(StringDecoderState, Utf8PendingBytesTravelInTheNumber) {
  Decoder d("utf8");
  EXPECT_EQ(d.write("\xE2\x82"), ".");
  // The low byte counts the held bytes and the bytes above it hold them in order of arrival: 2 +
  // 57856 + 8519680 = 8577538.
  EXPECT_EQ(d.state, 2 + 256.0 * 0xE2 + 65536.0 * 0x82);
  EXPECT_EQ(d.write("\xAC"), hex("\xE2\x82\xAC"));
  EXPECT_EQ(d.state, 0);
  EXPECT_EQ(d.write("a\xF0"), "61");
  EXPECT_EQ(d.state, 1 + 256.0 * 0xF0);
  // A sequence still unfinished at the end becomes one U+FFFD, which is EF BF BD.
  EXPECT_EQ(d.end(), hex("\xEF\xBF\xBD"));

  // A state written by other code: a count above 3 reads as 3.
  lmr_str* enc = mkstr("utf8");
  lmr_bytes* b = mkbuf("\x80");
  const double three = 3 + 256.0 * 0xF0 + 65536.0 * 0x9F + 16777216.0 * 0x98;
  // Adding 4 turns the count into 7 and leaves the held F0 9F 98 alone, so 80 still completes
  // U+1F600.
  EXPECT_EQ(strResult(lmr_strdec_write(enc, b, three + 4)), hex("\xF0\x9F\x98\x80"));
  EXPECT_EQ(lmr_strdec_next(enc, b, three + 4), 0);
  lmr_bytes_release(b);
  lmr_str_release(enc);
}

TEST(StringDecoderState, Base64KeepsTheRemainderOfThree) {
  Decoder d("base64");
  EXPECT_EQ(d.write("a"), ".");
  EXPECT_EQ(d.state, 1 + 256.0 * 'a');
  EXPECT_EQ(d.write("b"), ".");
  // Three bytes make a whole group of four characters, so nothing is left to hold.
  EXPECT_EQ(d.write("c"), hex("YWJj"));
  EXPECT_EQ(d.state, 0);
  EXPECT_EQ(d.write("d"), ".");
  // One leftover byte gives two characters and two padding signs; base64url below leaves the
  // padding out.
  EXPECT_EQ(d.end(), hex("ZA=="));
  Decoder u("base64url");
  EXPECT_EQ(u.write("d"), ".");
  EXPECT_EQ(u.end(), hex("ZA"));
}

TEST(StringDecoderState, Utf16HighSurrogateWaitsForItsPartner) {
  Decoder d("utf16le");
  EXPECT_EQ(d.write(std::string("\x3D\xD8", 2)), ".");
  EXPECT_EQ(d.state, 2 + 256.0 * 0x3D + 65536.0 * 0xD8);
  // The explicit length is needed here, because a string built from the bare literal would stop at
  // the zero byte and be empty.
  EXPECT_EQ(d.write(std::string("\x00", 1)), ".");
  EXPECT_EQ(d.state, 3 + 256.0 * 0x3D + 65536.0 * 0xD8);
  // The held 3D D8 00 and this DE form the units D83D DE00, which is U+1F600.
  EXPECT_EQ(d.write(std::string("\xDE", 1)), hex("\xF0\x9F\x98\x80"));
  EXPECT_EQ(d.state, 0);
  EXPECT_EQ(d.write(std::string("\x3D\xD8", 2)), ".");
  EXPECT_EQ(d.end(), hex("\xEF\xBF\xBD"));
}

TEST(StringDecoderState, Utf16PairSplitAtAnOddByteStaysWhole) {
  const std::string smiley = hex("\xF0\x9F\x98\x80");
  Decoder a("utf16le");
  // 41 00 is written as A at once, while the high surrogate and the first byte of its partner are
  // held, three bytes in all.
  EXPECT_EQ(a.write(std::string("A\0\x3D\xD8\x00", 5)), "41");
  EXPECT_EQ(a.state, 3 + 256.0 * 0x3D + 65536.0 * 0xD8);
  EXPECT_EQ(a.write("\xDE"), smiley);
  Decoder b("utf16le");
  // Here the first cut falls inside the high surrogate itself, so the state grows from one byte to
  // two before the partner comes.
  EXPECT_EQ(b.write("\x3D"), ".");
  EXPECT_EQ(b.write("\xD8"), ".");
  EXPECT_EQ(b.write(std::string("\x00\xDE", 2)), smiley);
  EXPECT_EQ(b.state, 0);
}

TEST(StringDecoderState, SingleByteEncodingsNeverHoldBytes) {
  for (const char* e : {"hex", "ascii", "latin1"}) {
    Decoder d(e);
    d.state = 2 + 256.0 * 0xE2;  // ignored
    d.write("\xE2");
    EXPECT_EQ(d.state, 0) << e;
    EXPECT_EQ(d.end(), ".") << e;
  }
}

TEST(Utf8Decode, NullSpanTrapsAndEmptyIsFine) {
  // The sink prints the trap record on stderr, where EXPECT_DEATH looks for its pattern.
  coltest::installSink();
  EXPECT_EQ(strResult(lmr_bytes_decode_utf8(nullptr, 0)), ".");
  EXPECT_DEATH(lmr_bytes_decode_utf8(nullptr, 3),
               "native callback passed a NULL span with nonzero length");
  // The output size is checked before a byte is read.
  const unsigned char one = 'a';
  EXPECT_DEATH(lmr_bytes_decode_utf8(&one, UINT64_MAX / 3), coltest::trapRegex("lumac: out of memory\n", "LM4017"));
}

TEST(DataViewEdge, TypesAboveNineSpanEightBytesAndDoNothing) {
  lmr_bytes* b = mkbuf("\x01\x02\x03\x04\x05\x06\x07\x08\x09");
  lmr_bytes* dv = lmr_dataview_new(b, 0, 0, 0);
  // Offset 1 plus eight bytes just fits the nine-byte buffer, so the result is 0 with no
  // exception; offset 2 below needs ten and throws.
  EXPECT_EQ(lmr_dataview_get(dv, 10, 1, 1), 0);
  EXPECT_FALSE(lmr_exc_pending());
  lmr_dataview_set(dv, 12, 1, 0, 255);
  EXPECT_EQ(hexOfBytes(b), "010203040506070809");
  lmr_dataview_get(dv, 10, 1, 2);
  EXPECT_EQ(takeThrown().substr(0, 13), "!RangeError:-");
  // 64-bit integer stores check the offset and write nothing.
  lmr_dataview_set(dv, LMR_DV_BIGINT64, 0, 1, -1);
  EXPECT_EQ(hexOfBytes(b), "010203040506070809");
  lmr_dataview_set(dv, LMR_DV_BIGUINT64, 0, 2, 1);
  // Taking the exception also clears it, so the calls below start with none pending.
  EXPECT_NE(takeThrown(), "");
  lmr_bytes_release(dv);
  // The view keeps the storage alive.
  lmr_bytes* sub = lmr_bytes_subarray(b, 4, 9);
  lmr_bytes* view = lmr_dataview_new(sub, 1, 2, 3);
  lmr_bytes_release(sub);
  lmr_bytes_release(b);
  // The view starts at byte 2 of the root, not of sub, so it reads 03 04, high byte first.
  EXPECT_EQ(lmr_dataview_get(view, LMR_DV_UINT16, 0, 0), 0x0304);
  lmr_bytes_release(view);
}
