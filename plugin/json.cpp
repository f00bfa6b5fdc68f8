/*
 * Writes and reads JSON text without depending on the locale, and converts bytes to and from
 * base64. The writers append to a string the caller owns. The parsing functions share a Reader,
 * whose cursor moves forward through a bounded range that needs no terminating null; they skip
 * leading whitespace, report failure by returning false, and mostly accept a null output to parse
 * without storing. Number parsing goes through scanNumber, which finds the extent of the text
 * before std::from_chars converts it. Skipping an unwanted value reuses the same parsers and
 * recurses through arrays and objects up to a depth limit.
 */
#include "plugin/json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>

namespace halvo {

// ---------------------------------------------------------------- writers ---

void jsonAppendNumber(std::string& out, double value) {
  // JSON has no notation for infinities or NaN.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // std::to_chars in scientific form without a precision gives the shortest
  // digits that read back to the same double, in the printf exponent form
  // (sign, at least two exponent digits), independent of the locale. The
  // fixed form is built from those same digits, so large integers print as
  // the shortest digits padded with zeros rather than their exact expansion.
  char sci[64];
  std::to_chars_result result = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const char* p = sci;
  const char* sciEnd = result.ptr;
  std::string_view sign;
  if (*p == '-') {
    sign = "-";
    ++p;
  }
  // The point is dropped here and its place kept in the exponent: 1234.5 arrives as 1.2345e+03 and
  // becomes digits 12345 with exponent 3. Shortest form needs at most 17 digits.
  char digits[32];
  size_t digitCount = 0;
  const char* q = p;
  for (; q < sciEnd && *q != 'e'; ++q)
    if (*q != '.') digits[digitCount++] = *q;
  int exponent = 0;
  // std::from_chars rejects a leading plus, so it is stepped over; a minus is left for it to read.
  std::from_chars(q + 1 + (q[1] == '+' ? 1 : 0), sciEnd, exponent);

  // The largest double has 309 integer digits and the smallest ones need over 300 zeros after the
  // point, so 400 characters hold either.
  char fixed[400];
  size_t fixedLength = 0;
  if (exponent >= 0) {
    // Exponent 3 means four digits before the point, so 12345 becomes 1234.5. Where the digits run
    // out, zeros fill up: 1e+03 becomes 1000.
    size_t integerDigits = static_cast<size_t>(exponent) + 1;
    for (size_t i = 0; i < integerDigits; ++i) fixed[fixedLength++] = i < digitCount ? digits[i] : '0';
    if (digitCount > integerDigits) {
      fixed[fixedLength++] = '.';
      for (size_t i = integerDigits; i < digitCount; ++i) fixed[fixedLength++] = digits[i];
    }
  } else {
    fixed[fixedLength++] = '0';
    fixed[fixedLength++] = '.';
    // One zero fewer than the exponent's size, as the first digit itself takes a place: 1.5e-03
    // becomes 0.0015.
    for (int i = 0; i < -exponent - 1; ++i) fixed[fixedLength++] = '0';
    for (size_t i = 0; i < digitCount; ++i) fixed[fixedLength++] = digits[i];
  }
  out.append(sign);
  const size_t sciLength = static_cast<size_t>(sciEnd - p);
  // The shorter form wins and a tie goes to the fixed one: 10000 is as long as 1e+04 and stays,
  // while 100000 becomes 1e+05. The sign is in neither length.
  if (fixedLength <= sciLength) out.append(fixed, fixedLength);
  else out.append(p, sciLength);
}

void jsonAppendInteger(std::string& out, long long value) {
  // A 64-bit value takes at most 20 characters with its sign, so the conversion cannot run out of
  // room.
  char buffer[24];
  std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void jsonAppendUnsigned(std::string& out, unsigned long long value) {
  char buffer[24];
  std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void jsonAppendQuoted(std::string& out, const char* text, size_t length) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  size_t runStart = 0;
  for (size_t i = 0; i < length; ++i) {
    // Where char is signed, UTF-8 bytes would be negative, fail the 0x20 test and be escaped as
    // control bytes.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c != '"' && c != '\\' && c >= 0x20) continue;
    out.append(text + runStart, i - runStart);
    runStart = i + 1;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(escape, sizeof escape);
    }
  }
  out.append(text + runStart, length - runStart);
  out += '"';
}

void jsonAppendQuoted(std::string& out, const char* text) {
  // Callers must pass a text; a null one is written as the empty string
  // rather than crashing the host.
  if (!text) text = "";
  jsonAppendQuoted(out, text, std::strlen(text));
}

static const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void base64Append(std::string& out, const uint8_t* bytes, size_t count) {
  // Four characters for each group of three bytes begun: 4 bytes need 8.
  out.reserve(out.size() + (count + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= count; i += 3) {
    uint32_t group = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
    out += kBase64Alphabet[(group >> 18) & 63];
    out += kBase64Alphabet[(group >> 12) & 63];
    out += kBase64Alphabet[(group >> 6) & 63];
    out += kBase64Alphabet[group & 63];
  }
  size_t rest = count - i;
  // A single byte fills two characters, the second padded with zero bits: 255 gives /w==.
  if (rest == 1) {
    uint32_t group = uint32_t(bytes[i]) << 16;
    out += kBase64Alphabet[(group >> 18) & 63];
    out += kBase64Alphabet[(group >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t group = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8);
    out += kBase64Alphabet[(group >> 18) & 63];
    out += kBase64Alphabet[(group >> 12) & 63];
    out += kBase64Alphabet[(group >> 6) & 63];
    out += '=';
  }
}

// Padding gives -1 like any foreign character, so the decoder must test for it first.
int base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Accepts only whole groups of four, without whitespace. A wrong length or a result over maximum
// leaves out as it was; a bad character found later leaves the bytes decoded so far, so the
// content counts only when true is returned.
bool base64Decode(const std::string& text, std::vector<uint8_t>& out, size_t maximum) {
  const size_t length = text.size();
  if (length % 4 != 0) return false;
  if (length == 0) {
    out.clear();
    return true;
  }
  // Eight characters ending in two padding signs give 6 - 2 = 4 bytes. The length is at least 4
  // here, so both index expressions stay inside the text.
  size_t size = length / 4 * 3;
  if (text[length - 1] == '=') --size;
  if (text[length - 2] == '=') --size;
  // Tested before reserving, so an oversized text costs no allocation.
  if (size > maximum) return false;
  out.clear();
  out.reserve(size);
  for (size_t g = 0; g < length; g += 4) {
    const bool last = g + 4 == length;
    uint32_t bits = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = text[g + k];
      int digit;
      if (c == '=') {
        // Padding may stand only in the third or fourth place of the last group.
        if (k < 2 || !last) return false;
        digit = 0;
      } else {
        digit = base64Digit(c);
        if (digit < 0) return false;
      }
      bits = (bits << 6) | uint32_t(digit);
    }
    const uint8_t produced[3] = {uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)};
    // The size worked out above cuts off the bytes that exist only because padding counted as zero
    // bits.
    for (size_t k = 0; k < 3 && out.size() < size; ++k) out.push_back(produced[k]);
  }
  return out.size() == size;
}

// ----------------------------------------------------------------- Reader ---

static inline bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skipWhitespace(Reader& r) {
  while (r.cursor < r.end && isJsonSpace(*r.cursor)) ++r.cursor;
}

// Returns the next byte after whitespace without consuming it, or -1 at the end. The unsigned cast
// keeps a 0xFF byte distinct from that -1.
int peekByte(Reader& r) {
  skipWhitespace(r);
  if (r.cursor >= r.end) return -1;
  return static_cast<unsigned char>(*r.cursor);
}

// On a mismatch the whitespace stays consumed but the byte does not, so a caller can try another
// character next.
bool consumeByte(Reader& r, char c) {
  skipWhitespace(r);
  if (r.cursor >= r.end || *r.cursor != c) return false;
  ++r.cursor;
  return true;
}

bool consumeLiteral(Reader& r, const char* literal) {
  skipWhitespace(r);
  size_t n = std::strlen(literal);
  // The length test must come first, or the comparison could read past the end of the input.
  if (static_cast<size_t>(r.end - r.cursor) < n) return false;
  if (std::memcmp(r.cursor, literal, n) != 0) return false;
  r.cursor += n;
  return true;
}

bool parseBool(Reader& r, bool* out) {
  int c = peekByte(r);
  if (c == 't' && consumeLiteral(r, "true")) {
    if (out) *out = true;
    return true;
  }
  if (c == 'f' && consumeLiteral(r, "false")) {
    if (out) *out = false;
    return true;
  }
  return false;
}

// Appends to the output without clearing it. On failure, such as a missing closing quote, the
// output may hold part of the string and the cursor has moved.
bool parseString(Reader& r, std::string* out) {
  skipWhitespace(r);
  if (r.cursor >= r.end || *r.cursor != '"') return false;
  ++r.cursor;
  while (r.cursor < r.end) {
    const char* runStart = r.cursor;
    while (r.cursor < r.end && *r.cursor != '"' && *r.cursor != '\\') ++r.cursor;
    if (out) out->append(runStart, r.cursor);
    if (r.cursor >= r.end) return false;
    char c = *r.cursor++;
    if (c == '"') return true;
    // A backslash: the escape is the next byte.
    if (r.cursor >= r.end) return false;
    char e = *r.cursor++;
    char decoded;
    switch (e) {
      case 'b': decoded = '\b'; break;
      case 'f': decoded = '\f'; break;
      case 'n': decoded = '\n'; break;
      case 'r': decoded = '\r'; break;
      case 't': decoded = '\t'; break;
      case 'u': {
        // The four bytes after \u are taken unchecked; a quote among them
        // does not end the string.
        size_t left = static_cast<size_t>(r.end - r.cursor);
        r.cursor += left < 4 ? left : 4;
        decoded = '?';
        break;
      }
      // Covers the quote, the backslash and the slash, which stand for themselves; an unknown
      // escape also yields its own byte.
      default: decoded = e; break;
    }
    if (out) *out += decoded;
  }
  return false;
}

// -------------------------------------------------------------- numbers ---

static inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
static inline bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
static inline char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// The word must be given in lower case, since only the input is folded.
static bool matchWordIgnoringCase(const char* p, const char* end, const char* word) {
  size_t n = std::strlen(word);
  if (static_cast<size_t>(end - p) < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (lowerAscii(p[i]) != word[i]) return false;
  return true;
}

// Scans an optional exponent (marker, optional sign, at least one digit);
// returns the position after it, or `p` when there is no complete exponent.
static const char* scanExponent(const char* p, const char* end, char marker, long long* exponent) {
  if (p >= end || lowerAscii(*p) != marker) return p;
  const char* q = p + 1;
  bool negative = false;
  if (q < end && (*q == '+' || *q == '-')) {
    negative = *q == '-';
    ++q;
  }
  // Without a digit the marker is not part of the number: 1e+ reads as 1 and leaves e+ unread.
  if (q >= end || !isDigit(*q)) return p;
  long long value = 0;
  while (q < end && isDigit(*q)) {
    // Growth stops at nine digits, which avoids overflow yet lies far beyond a double's range;
    // further digits are still consumed.
    if (value < 100000000) value = value * 10 + (*q - '0');
    ++q;
  }
  *exponent = negative ? -value : value;
  return q;
}

// When std::from_chars reports a result out of range the value is either too
// large (strtod gives infinity) or too small (strtod gives zero). The order of
// magnitude tells which: count where the first non-zero digit sits relative
// to the radix point and add the exponent.
static double outOfRangeValue(const char* digits, const char* digitsEnd, long long exponent, int digitBits) {
  long long position = 0;  // digit positions before the radix point, from the first non-zero digit
  bool seenNonZero = false, afterPoint = false;
  long long leadingFractionZeros = 0;
  for (const char* p = digits; p < digitsEnd; ++p) {
    if (*p == '.') {
      afterPoint = true;
      continue;
    }
    if (!seenNonZero) {
      if (*p == '0') {
        if (afterPoint) ++leadingFractionZeros;
        continue;
      }
      seenNonZero = true;
    }
    if (!afterPoint) ++position;
  }
  if (!seenNonZero) return 0.0;
  // An estimate is enough, since the value is known to be out of range. 1e400 gives 1 + 400, so
  // infinity; 0.001e-400 gives -2 - 400, so zero. A hex digit counts as 4 because its exponent is
  // a power of two.
  long long magnitude = (afterPoint && position == 0 ? -leadingFractionZeros : position) * digitBits + exponent;
  return magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

// Reads one number in strtod syntax from [p, end) without reading past end.
// Returns the position after it, or null when no number starts at p.
static const char* scanNumber(const char* p, const char* end, double* value) {
  const char* s = p;
  bool negative = false;
  // The sign is handled here because std::from_chars does not accept a plus. It is applied at the
  // very end, so negative zero and negative infinity come out right.
  if (s < end && (*s == '+' || *s == '-')) {
    negative = *s == '-';
    ++s;
  }
  if (s >= end) return nullptr;
  double magnitude = 0.0;
  const char* after = nullptr;

  if (matchWordIgnoringCase(s, end, "inf")) {
    after = s + 3;
    // The long spelling is taken only when complete; from infin, just inf is consumed.
    if (matchWordIgnoringCase(after, end, "inity")) after += 5;
    magnitude = std::numeric_limits<double>::infinity();
  } else if (matchWordIgnoringCase(s, end, "nan")) {
    after = s + 3;
    // A parenthesized suffix is consumed and its content ignored; if the closing parenthesis is
    // missing, the number ends before the opening one.
    if (after < end && *after == '(') {
      const char* q = after + 1;
      while (q < end && (isDigit(*q) || (lowerAscii(*q) >= 'a' && lowerAscii(*q) <= 'z') || *q == '_')) ++q;
      if (q < end && *q == ')') after = q + 1;
    }
    magnitude = std::numeric_limits<double>::quiet_NaN();
  } else if (end - s >= 2 && s[0] == '0' && lowerAscii(s[1]) == 'x' &&
             ((s + 2 < end && isHexDigit(s[2])) ||
              (s + 3 < end && s[2] == '.' && isHexDigit(s[3])))) {
    // std::from_chars expects hex digits without the 0x prefix. When no hex digit follows the
    // prefix, the decimal branch reads the 0 and stops at the x.
    const char* digits = s + 2;
    const char* q = digits;
    while (q < end && isHexDigit(*q)) ++q;
    if (q < end && *q == '.') {
      ++q;
      while (q < end && isHexDigit(*q)) ++q;
    }
    const char* digitsEnd = q;
    long long exponent = 0;
    q = scanExponent(q, end, 'p', &exponent);
    std::from_chars_result result = std::from_chars(digits, q, magnitude, std::chars_format::hex);
    if (result.ptr != q) return nullptr;
    // std::from_chars leaves its output unmodified when out of range, so the result has to be
    // worked out separately.
    if (result.ec == std::errc::result_out_of_range) magnitude = outOfRangeValue(digits, digitsEnd, exponent, 4);
    else if (result.ec != std::errc()) return nullptr;
    after = q;
  } else {
    const char* q = s;
    size_t digitCount = 0;
    while (q < end && isDigit(*q)) ++q, ++digitCount;
    if (q < end && *q == '.') {
      ++q;
      while (q < end && isDigit(*q)) ++q, ++digitCount;
    }
    // Digits on one side of the point are enough, so .5 and 5. are numbers while a lone point is
    // not.
    if (digitCount == 0) return nullptr;
    const char* digitsEnd = q;
    long long exponent = 0;
    q = scanExponent(q, end, 'e', &exponent);
    std::from_chars_result result = std::from_chars(s, q, magnitude, std::chars_format::general);
    if (result.ptr != q) return nullptr;
    if (result.ec == std::errc::result_out_of_range) magnitude = outOfRangeValue(s, digitsEnd, exponent, 1);
    else if (result.ec != std::errc()) return nullptr;
    after = q;
  }
  *value = negative ? -magnitude : magnitude;
  return after;
}

bool parseNumber(Reader& r, double* out) {
  skipWhitespace(r);
  double value = 0.0;
  const char* after = scanNumber(r.cursor, r.end, &value);
  if (!after) return false;
  r.cursor = after;
  if (out) *out = value;
  return true;
}

// Tries the number on a copy of the reader, so a failed attempt leaves r in place for the skip.
// True with *isNumber false means another kind of value was skipped and *out was not written.
bool parseNumberOrSkip(Reader& r, double* out, bool* isNumber, int skipDepth) {
  Reader probe = r;
  double value = 0.0;
  if (parseNumber(probe, &value)) {
    r = probe;
    if (out) *out = value;
    *isNumber = true;
    return true;
  }
  *isNumber = false;
  return skipValue(r, nullptr, skipDepth, nullptr);
}

// ------------------------------------------------------------- skipping ---

bool skipObject(Reader& r, int depth) {
  return readObject(r, [&](const std::string&) { return skipValue(r, nullptr, depth + 1, nullptr); });
}

bool skipValue(Reader& r, StateChunk*, int depth, const std::string*) {
  // Nested arrays and objects recurse, each level passing depth + 1, so this limit keeps deeply
  // nested input from exhausting the stack.
  if (depth > kJsonMaxSkipDepth) return false;
  int c = peekByte(r);
  switch (c) {
    case -1: return false;
    case '"': return parseString(r, nullptr);
    case '[': return readArray(r, [&] { return skipValue(r, nullptr, depth + 1, nullptr); });
    case '{': return skipObject(r, depth);
    case 't': return consumeLiteral(r, "true");
    case 'f': return consumeLiteral(r, "false");
    case 'n':
      // A failed match leaves the cursor on the n, so the number parser can still read nan.
      if (consumeLiteral(r, "null")) return true;
      return parseNumber(r, nullptr);  // "nan"
    // Anything else must be a number; a stray closing bracket fails here.
    default: return parseNumber(r, nullptr);
  }
}

bool atDocumentEnd(Reader& r) {
  skipWhitespace(r);
  return r.cursor >= r.end;
}

// Converts toward zero and saturates at the bounds: 2.9 gives 2, and 300 with a hi of 127 gives
// 127. NaN is tested first because it would fail both comparisons and reach the cast, which is
// undefined for values the integer type cannot hold.
int64_t clampToInteger(double value, int64_t lo, int64_t hi, int64_t nanValue) {
  if (std::isnan(value)) return nanValue;
  if (value <= static_cast<double>(lo)) return lo;
  // The largest int64_t rounds up to 2^63 as a double, so >= is needed to keep exactly that value
  // from the cast.
  if (value >= static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(value);
}

}  // namespace halvo
