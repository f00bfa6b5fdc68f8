// UString and the UTF-8 / UTF-16 conversions.
#include <gtest/gtest.h>

#include <string>

#include "vst3/helpers/ustring.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

TEST(UString, CopiesTruncateAndAlwaysTerminate) {
    char16 buffer[8];
    // The size counts the terminator: of 8 units, 7 hold text.
    UString target(buffer, 8);
    target.assign(u"0123456789");
    EXPECT_EQ(std::u16string(buffer), u"0123456");
    EXPECT_EQ(target.getLength(), 7);

    // Appending fills what is left, so after "ab" five more units fit and the rest is dropped.
    target.assign(u"ab").append(u"cdefghij");
    EXPECT_EQ(std::u16string(buffer), u"abcdefg");

    char16 small[4];
    target.copyTo(small, 4);
    EXPECT_EQ(std::u16string(small), u"abc");

    char narrow[5];
    target.toAscii(narrow, 5);
    EXPECT_STREQ(narrow, "abcd");
}

TEST(UString, FromAsciiWidensBytesNotUtf8) {
    UString128 text("caf\xC3\xA9");
    const char16* units = text;
    // The bytes are widened one by one as signed chars, so 0xC3 is sign-extended to 0xFFC3 and the
    // two-byte character stays two units. Real UTF-8 has to go through StringConvert.
    EXPECT_EQ(units[3], char16(0xFFC3));
    EXPECT_EQ(units[4], char16(0xFFA9));
    EXPECT_EQ(units[5], 0);
}

TEST(UString, NumbersPrintAndScan) {
    UString128 text;
    // Without a precision argument four decimals are printed, rounded: 0.123456 becomes 0.1235.
    ASSERT_TRUE(text.printFloat(0.123456));
    EXPECT_EQ(std::u16string(text), u"0.1235");
    ASSERT_TRUE(text.printFloat(2.5, 1));
    EXPECT_EQ(std::u16string(text), u"2.5");
    ASSERT_TRUE(text.printInt(-42));
    EXPECT_EQ(std::u16string(text), u"-42");

    struct Case {
        const char16* input;
        bool ok;
        double value;
    };
    // Scanning skips leading spaces, accepts an exponent and stops at the first character that
    // does not fit. Without a number at the front it fails.
    const Case cases[] = {{u"1.5x", true, 1.5}, {u"  -2.25", true, -2.25}, {u"abc", false, 0}, {u"", false, 0},
                          {u"1e3", true, 1000}};
    for (const Case& c : cases) {
        UString128 input(c.input);
        double value = -99;
        EXPECT_EQ(input.scanFloat(value), c.ok) << std::string(input.getLength(), '?');
        if (c.ok) {
            EXPECT_DOUBLE_EQ(value, c.value);
        }
    }
    int64 integer = 0;
    EXPECT_TRUE(UString128(u"17 apples").scanInt(integer));
    EXPECT_EQ(integer, 17);
    EXPECT_FALSE(UString128(u"x17").scanInt(integer));
}

TEST(StringConvert, RoundTripsUnicode) {
    const std::string utf8 = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB9";  // café € 🎹
    std::u16string wide = StringConvert::convert(utf8);
    // Six characters and spaces up to index 6 take one unit each, and the emoji takes two. Its
    // pair comes from 0x1F3B9 - 0x10000 = 0xF3B9: the upper bits 0x3C give 0xD83C, the lower ten
    // bits 0x3B9 give 0xDFB9.
    ASSERT_EQ(wide.size(), 9u);
    EXPECT_EQ(wide[3], u'\u00E9');
    EXPECT_EQ(wide[5], u'\u20AC');
    EXPECT_EQ(wide[7], 0xD83C);  // surrogate pair for U+1F3B9
    EXPECT_EQ(wide[8], 0xDFB9);
    EXPECT_EQ(StringConvert::convert(wide), utf8);
}

TEST(StringConvert, MalformedInputBecomesReplacement) {
    // The literal is split because "\xFFb" would be read as one longer hex escape.
    EXPECT_EQ(StringConvert::convert(std::string("a\xFF" "b")), u"a\uFFFDb");
    EXPECT_EQ(StringConvert::convert(std::string("\xC3")), u"\uFFFD");           // truncated sequence
    // The two bytes would decode to 0x2F, which fits one byte. The pair yields a single
    // replacement, not one per byte.
    EXPECT_EQ(StringConvert::convert(std::string("\xC0\xAF")), u"\uFFFD");       // overlong
    const char16_t lone[] = {0xD800, u'x', 0};
    EXPECT_EQ(StringConvert::convert(lone), "\xEF\xBF\xBDx");
}

TEST(StringConvert, FixedBufferFailsWhenTooLongAndLeavesItUntouched) {
    char16 buffer[128];
    ASSERT_TRUE(StringConvert::convert("caf\xC3\xA9", buffer, 128));
    EXPECT_EQ(std::u16string(buffer), u"caf\u00E9");

    std::string exact(127, 'a');
    // 127 units plus the terminator fill the buffer exactly; 128 units, tried below, leave no room
    // for the terminator and fail.
    EXPECT_TRUE(StringConvert::convert(exact, buffer, 128));
    EXPECT_EQ(strlen16(buffer), 127);

    // A marker in the first unit shows whether a failed conversion wrote anything.
    buffer[0] = u'Z';
    EXPECT_FALSE(StringConvert::convert(std::string(130, 'a'), buffer, 128));
    EXPECT_FALSE(StringConvert::convert(std::string(128, 'a'), buffer, 128));
    EXPECT_EQ(buffer[0], u'Z');
}

TEST(StringConvert, TruncatingStopsAtCodePointBoundary) {
    char16 buffer[4];
    // Three units fit; the emoji needs two and must not be split.
    StringConvert::convertTruncating("ab\xF0\x9F\x8E\xB9", buffer, 4);
    EXPECT_EQ(std::u16string(buffer), u"ab");
    StringConvert::convertTruncating("abcdef", buffer, 4);
    EXPECT_EQ(std::u16string(buffer), u"abc");
}

}  // namespace
