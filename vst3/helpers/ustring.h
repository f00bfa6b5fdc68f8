// UTF-16 string helpers: a wrapper around caller-owned char16 buffers and
// real UTF-8 <-> UTF-16 conversion.
#pragma once

#include <string>
#include <string_view>

#include "vst3/core.h"

namespace Steinberg {

// Number of code units before the terminator.
int32 strlen16(const char16* string);
// Copies at most dstSize-1 units and always terminates (dstSize > 0).
void strcpy16(char16* dst, int32 dstSize, const char16* src);

// Wraps a caller-owned buffer of `size` units. Copies stop at the source's
// terminator or the capacity and always leave a terminator in the buffer.
class UString {
public:
    UString(char16* buffer, int32 size) : thisBuffer_(buffer), thisSize_(size) {}

    int32 getSize() const { return thisSize_; }
    int32 getLength() const;
    operator const char16*() const { return thisBuffer_; }
    char16* data() { return thisBuffer_; }

    UString& assign(const char16* src, int32 srcSize = -1);
    UString& append(const char16* src, int32 srcSize = -1);
    const UString& copyTo(char16* dst, int32 dstSize) const;

    // Byte-wise widening: not UTF-8 aware (use StringConvert for text).
    UString& fromAscii(const char* src, int32 srcSize = -1);
    UString& assign(const char* src, int32 srcSize = -1) { return fromAscii(src, srcSize); }
    // Unit-wise narrowing into a byte buffer of dstSize bytes (terminated).
    const UString& toAscii(char* dst, int32 dstSize) const;

    // printf-style "%.*f" in the C locale; false when it does not fit.
    bool printFloat(double value, int32 precision = 4);
    // Succeeds when a leading number parses ("1.5x" -> 1.5).
    bool scanFloat(double& value) const;
    bool printInt(int64 value);
    bool scanInt(int64& value) const;

protected:
    char16* thisBuffer_;
    int32 thisSize_;
};

template <int32 N>
class UStringBuffer : public UString {
public:
    UStringBuffer() : UString(data_, N) { data_[0] = 0; }
    explicit UStringBuffer(const char16* src, int32 srcSize = -1) : UStringBuffer() {
        if (src) assign(src, srcSize);
    }
    explicit UStringBuffer(const char* src, int32 srcSize = -1) : UStringBuffer() {
        if (src) fromAscii(src, srcSize);
    }
    UStringBuffer(const UStringBuffer& other) : UStringBuffer() { assign(other.data_); }
    UStringBuffer& operator=(const UStringBuffer& other) {
        assign(other.data_);
        return *this;
    }

private:
    char16 data_[N];
};

using UString128 = UStringBuffer<128>;
using UString256 = UStringBuffer<256>;

namespace Vst {
namespace StringConvert {

// Real UTF-8 <-> UTF-16 conversion; malformed input becomes U+FFFD.
std::u16string convert(std::string_view utf8);
std::string convert(std::u16string_view utf16);
std::string convert(const char16* utf16);
std::string convert(const char16* utf16, int32 maxUnits);
// Writes into dst (maxUnits units incl. terminator). Fails, leaving dst
// untouched, when the result and its terminator do not fit.
bool convert(std::string_view utf8, char16* dst, int32 maxUnits);
// Into a 128-unit string.
inline bool convertToString128(std::string_view utf8, char16* dst128) { return convert(utf8, dst128, 128); }
// Like convert into dst, but truncates (at a code point boundary) instead of failing.
void convertTruncating(std::string_view utf8, char16* dst, int32 maxUnits);

}  // namespace StringConvert
}  // namespace Vst

}  // namespace Steinberg
