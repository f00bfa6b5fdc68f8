/*
 * Works on bounded, zero-terminated UTF-16 text in buffers the caller owns, and converts between
 * UTF-8 and UTF-16. The UString members stop at a terminator or at the capacity, whichever comes
 * first. Numbers are printed as bytes and then widened into the buffer; scans go the other way,
 * through StringConvert, before parsing. UTF-8 given to StringConvert passes through decodeUtf8,
 * which moves the caller's index forward on every call, so malformed bytes cannot stall the loops
 * that use it.
 */
#include "vst3/helpers/ustring.h"

#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace Steinberg {

int32 strlen16(const char16* string) {
    if (string == nullptr) return 0;
    int32 n = 0;
    while (string[n] != 0) ++n;
    return n;
}

void strcpy16(char16* dst, int32 dstSize, const char16* src) {
    if (dst == nullptr || dstSize <= 0) return;
    int32 i = 0;
    if (src != nullptr) {
        // One slot is held back for the terminator, so a dstSize of 4 takes three units. A null
        // source skips the loop and yields an empty string.
        for (; i < dstSize - 1 && src[i] != 0; ++i) dst[i] = src[i];
    }
    dst[i] = 0;
}

// The capacity bounds the search, so a buffer without a terminator reports thisSize_ instead of
// being read past its end.
int32 UString::getLength() const {
    int32 n = 0;
    while (n < thisSize_ && thisBuffer_[n] != 0) ++n;
    return n;
}

UString& UString::assign(const char16* src, int32 srcSize) {
    if (thisSize_ <= 0) return *this;
    int32 limit = thisSize_ - 1;
    // A negative srcSize means "up to the terminator". A count can only lower the limit: with a
    // capacity of 8, srcSize 3 gives 3, while 20 leaves it at 7.
    if (srcSize >= 0 && srcSize < limit) limit = srcSize;
    int32 i = 0;
    if (src != nullptr) {
        for (; i < limit && src[i] != 0; ++i) thisBuffer_[i] = src[i];
    }
    thisBuffer_[i] = 0;
    return *this;
}

UString& UString::append(const char16* src, int32 srcSize) {
    int32 length = getLength();
    // Stops when there is no room for another unit besides the terminator.
    if (length >= thisSize_ - 1) return *this;
    // A second view over the tail starts on the old terminator, so assign overwrites it and
    // applies its limits to the space left. Capacity 8 and length 5 give a view of 3: two new
    // units and a terminator.
    UString rest(thisBuffer_ + length, thisSize_ - length);
    rest.assign(src, srcSize);
    return *this;
}

const UString& UString::copyTo(char16* dst, int32 dstSize) const {
    if (dst == nullptr || dstSize <= 0) return *this;
    int32 limit = dstSize - 1;
    // The wrapped buffer may lack a terminator, so its own size caps the read as well as the room
    // in dst.
    if (thisSize_ < limit) limit = thisSize_;
    int32 i = 0;
    for (; i < limit && thisBuffer_[i] != 0; ++i) dst[i] = thisBuffer_[i];
    dst[i] = 0;
    return *this;
}

UString& UString::fromAscii(const char* src, int32 srcSize) {
    if (thisSize_ <= 0) return *this;
    int32 limit = thisSize_ - 1;
    if (srcSize >= 0 && srcSize < limit) limit = srcSize;
    int32 i = 0;
    if (src != nullptr) {
        // Widens the (signed) byte, as the C++ conversion does.
        for (; i < limit && src[i] != 0; ++i) thisBuffer_[i] = static_cast<char16>(src[i]);
    }
    thisBuffer_[i] = 0;
    return *this;
}

const UString& UString::toAscii(char* dst, int32 dstSize) const {
    if (dst == nullptr || dstSize <= 0) return *this;
    int32 limit = dstSize - 1;
    if (thisSize_ < limit) limit = thisSize_;
    int32 i = 0;
    // Keeps only the low eight bits of each unit: U+0141 comes out as 0x41, the letter A.
    for (; i < limit && thisBuffer_[i] != 0; ++i) dst[i] = static_cast<char>(thisBuffer_[i]);
    dst[i] = 0;
    return *this;
}

namespace {

// Formats with '.' as the decimal point whatever the process locale says.
bool printInto(UString& target, const char* format, auto value, int32 precision, bool withPrecision) {
    char text[128];
    // The '*' in the format consumes precision before value, so the two calls must match the two
    // kinds of format.
    int n = withPrecision ? std::snprintf(text, sizeof text, format, precision, value)
                          : std::snprintf(text, sizeof text, format, value);
    // snprintf returns the length it needed, which exposes truncation in text. Testing the
    // target's size here too, with room for the terminator, leaves the target unchanged on
    // failure: eight characters need a size of at least 9.
    if (n < 0 || n >= static_cast<int>(sizeof text) || n >= target.getSize()) return false;
    const char* decimalPoint = std::localeconv()->decimal_point;
    if (decimalPoint != nullptr && decimalPoint[0] != '.' && decimalPoint[0] != 0) {
        for (int i = 0; i < n; ++i) {
            if (text[i] == decimalPoint[0]) text[i] = '.';
        }
    }
    target.fromAscii(text);
    return true;
}

}  // namespace

bool UString::printFloat(double value, int32 precision) {
    return printInto(*this, "%.*f", value, precision, true);
}

bool UString::printInt(int64 value) {
    // The cast makes the argument match %lld whatever type int64 is. The precision of 0 is
    // ignored.
    return printInto(*this, "%lld", static_cast<long long>(value), 0, false);
}

namespace {

// Leading number of a UTF-16 text, independent of the process locale.
template <class T>
bool scanLeading(const char16* buffer, int32 size, T& value) {
    // The string must outlive p and end, which point into it.
    std::string text = Vst::StringConvert::convert(buffer, size);
    const char* p = text.c_str();
    const char* end = p + text.size();
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')) ++p;
    // from_chars accepts a minus sign but neither leading white space nor a plus, so both are
    // skipped by hand: " +42 Hz" gives 42.
    if (p < end && *p == '+') ++p;
    T parsed{};
    auto result = std::from_chars(p, end, parsed);
    // Parsing into a local keeps the caller's value intact when there is no number or it is out of
    // range. Text after the number is ignored.
    if (result.ec != std::errc()) return false;
    value = parsed;
    return true;
}

}  // namespace

bool UString::scanFloat(double& value) const { return scanLeading(thisBuffer_, thisSize_, value); }

// An integer parse ends at the decimal point, so "1.5" gives 1 here and 1.5 in scanFloat.
bool UString::scanInt(int64& value) const { return scanLeading(thisBuffer_, thisSize_, value); }

namespace Vst {
namespace StringConvert {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i], advancing i; malformed -> U+FFFD.
char32_t decodeUtf8(std::string_view text, size_t& i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    int extra = 0;
    char32_t cp = 0;
    // Smallest code point that needs this sequence length; anything below it is an overlong form.
    // C0 80 decodes to 0, under 0x80, and is rejected.
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
        minimum = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    size_t k = i + 1;
    for (int e = 0; e < extra; ++e, ++k) {
        if (k >= text.size() || (byte(k) & 0xC0) != 0x80) {
            // The offending byte is left for the next call, since it may start a character: E2 41
            // gives U+FFFD and then A.
            i = k;
            return kReplacement;
        }
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (byte(k) & 0x3F);
    }
    i = k;
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
    return cp;
}

int unitsFor(char32_t cp) { return cp >= 0x10000 ? 2 : 1; }

void appendUtf16(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        // Leaves 20 bits, ten for each surrogate: U+1F600 becomes 0xF600, which splits into D83D
        // and DE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::u16string convert(std::string_view utf8) {
    std::u16string out;
    // No UTF-8 byte produces more than one unit, so this reservation is enough.
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) appendUtf16(out, decodeUtf8(utf8, i));
    return out;
}

std::string convert(std::u16string_view utf16) {
    std::string out;
    // Only a starting size, as one unit can need three bytes.
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t unit = utf16[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            char32_t cp = 0x10000 + ((unit - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            appendUtf8(out, cp);
            // The low surrogate is already used; the loop's own increment passes the high one.
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            appendUtf8(out, kReplacement);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

std::string convert(const char16* utf16) {
    if (utf16 == nullptr) return {};
    return convert(std::u16string_view(utf16, static_cast<size_t>(strlen16(utf16))));
}

std::string convert(const char16* utf16, int32 maxUnits) {
    if (utf16 == nullptr || maxUnits <= 0) return {};
    size_t n = 0;
    while (n < static_cast<size_t>(maxUnits) && utf16[n] != 0) ++n;
    return convert(std::u16string_view(utf16, n));
}

bool convert(std::string_view utf8, char16* dst, int32 maxUnits) {
    if (dst == nullptr || maxUnits <= 0) return false;
    // Measure first so a failure leaves dst untouched.
    size_t units = 0;
    size_t i = 0;
    while (i < utf8.size()) units += static_cast<size_t>(unitsFor(decodeUtf8(utf8, i)));
    // The extra one is the terminator. The count from unitsFor must agree with the branches below,
    // or the second pass could overrun dst.
    if (units + 1 > static_cast<size_t>(maxUnits)) return false;
    size_t out = 0;
    i = 0;
    while (i < utf8.size()) {
        char32_t cp = decodeUtf8(utf8, i);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            dst[out++] = static_cast<char16_t>(0xD800 + (cp >> 10));
            dst[out++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            dst[out++] = static_cast<char16_t>(cp);
        }
    }
    dst[out] = 0;
    return true;
}

void convertTruncating(std::string_view utf8, char16* dst, int32 maxUnits) {
    if (dst == nullptr || maxUnits <= 0) return;
    size_t out = 0;
    size_t capacity = static_cast<size_t>(maxUnits) - 1;
    size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp = decodeUtf8(utf8, i);
        // A surrogate pair is written whole or not at all. With maxUnits 4, "ab" plus an emoji
        // would need 4 of the 3 usable units, so dst ends up as "ab".
        if (out + static_cast<size_t>(unitsFor(cp)) > capacity) break;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            dst[out++] = static_cast<char16_t>(0xD800 + (cp >> 10));
            dst[out++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            dst[out++] = static_cast<char16_t>(cp);
        }
    }
    dst[out] = 0;
}

}  // namespace StringConvert
}  // namespace Vst

}  // namespace Steinberg
