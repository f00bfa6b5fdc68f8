#pragma once
// JSON text as the shell writes and reads it: appending writers over
// std::string and one small reading cursor shared by every document reader
// (state, CC map, pad overrides, editor messages).
//
// Writers never clear the string they append to. Numbers are written and read
// without the C library's locale-dependent conversions.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halvo {

struct StateChunk;

// ---------------------------------------------------------------- writers ---

// Appends `value` as the shortest digits that read back to the same double, in
// fixed or exponent notation, whichever is shorter (fixed on a tie; exponent
// with a sign and at least two digits: 100000 -> 1e+05). NaN and infinities
// append null.
void jsonAppendNumber(std::string& out, double value);

// Appends a plain decimal integer (no exponent, no fraction).
void jsonAppendInteger(std::string& out, long long value);
void jsonAppendUnsigned(std::string& out, unsigned long long value);

// Appends a quoted string. The double quote and the backslash get a backslash;
// bytes below 0x20 are written as \u00xx (lower-case hex) so the result is
// always valid JSON; every other byte (0x7F and above included) is copied.
// `text` should not be null (a null text is written as "").
void jsonAppendQuoted(std::string& out, const char* text);
// Same for a counted text; an embedded NUL is written \u0000.
void jsonAppendQuoted(std::string& out, const char* text, size_t length);
inline void jsonAppendQuoted(std::string& out, const std::string& text) {
  jsonAppendQuoted(out, text.data(), text.size());
}

// Standard base64 (A-Z a-z 0-9 + /, "=" padding, no line breaks).
void base64Append(std::string& out, const uint8_t* bytes, size_t count);
// 0..63 for a base64 character, -1 for anything else.
int base64Digit(char c);
// Replaces `out` with the decoded bytes; false on malformed text or when the
// decoded size would exceed `maximum` (checked before anything is decoded).
// After false the contents of `out` are unspecified.
bool base64Decode(const std::string& text, std::vector<uint8_t>& out, size_t maximum);

// ----------------------------------------------------------------- Reader ---

// A cursor over a text held elsewhere. The text needs no NUL terminator and is
// never read at or beyond `end`. After a primitive fails the cursor position
// is unspecified and the caller abandons the text.
struct Reader {
  const char* cursor = nullptr;
  const char* end = nullptr;

  Reader() = default;
  Reader(const char* text, size_t length) : cursor(text), end(text + length) {}

  bool atEnd() const { return cursor >= end; }
};

// Nesting limit of skipValue: a value met at a depth above this fails.
inline constexpr int kJsonMaxSkipDepth = 32;

// Skips TAB, LF, CR and SPACE (nothing else counts as whitespace).
void skipWhitespace(Reader& r);
// Skips whitespace and returns the next byte without consuming it, or -1 at
// the end of the text.
int peekByte(Reader& r);
// Skips whitespace; consumes `c` and returns true when it is the next byte.
bool consumeByte(Reader& r, char c);
// Skips whitespace; consumes the literal (e.g. "true") when it lies wholly
// within the text.
bool consumeLiteral(Reader& r, const char* literal);
// Skips whitespace, then true/false as a bool. Anything else fails.
bool parseBool(Reader& r, bool* out);

// Reads one string, appending its decoded text to `out` (null: only skips).
// Escapes b f n r t decode to their control bytes, \u plus the next four bytes
// (whatever they are) to one "?", any other escaped byte to itself.
bool parseString(Reader& r, std::string* out);

// Reads one number in the C library's strtod syntax (C locale): optional sign,
// decimal digits with optional fraction and exponent, hexadecimal floating
// forms (0x...p...), "inf", "infinity" and "nan" (optionally "nan(chars)"), in
// any case. The cursor moves only on success.
bool parseNumber(Reader& r, double* out);

// Skips one complete value met at nesting depth `depth`; fails beyond depth 32
// (tested before anything else, so a number at depth 33 fails too). The chunk
// and key take no part in skipping.
bool skipValue(Reader& r, StateChunk* chunk, int depth, const std::string* key);
inline bool skipValue(Reader& r, int depth) { return skipValue(r, nullptr, depth, nullptr); }

// Skips one object whose member values lie at depth + 1.
bool skipObject(Reader& r, int depth);

// Reads an object member by member: for each member the key is read into a
// fresh string and `member(key)` must read (or skip) the value and return
// whether that worked. Commas, colons, braces and the empty object are handled
// here; a comma directly before "}" fails.
template <class MemberFn>
bool readObject(Reader& r, MemberFn&& member) {
  if (!consumeByte(r, '{')) return false;
  if (consumeByte(r, '}')) return true;
  for (;;) {
    std::string key;
    if (!parseString(r, &key)) return false;
    if (!consumeByte(r, ':')) return false;
    if (!member(static_cast<const std::string&>(key))) return false;
    int c = peekByte(r);
    if (c == ',') {
      ++r.cursor;
      continue;
    }
    if (c == '}') {
      ++r.cursor;
      return true;
    }
    return false;
  }
}

// Reads an array element by element; `element()` reads one element.
template <class ElementFn>
bool readArray(Reader& r, ElementFn&& element) {
  if (!consumeByte(r, '[')) return false;
  if (consumeByte(r, ']')) return true;
  for (;;) {
    if (!element()) return false;
    int c = peekByte(r);
    if (c == ',') {
      ++r.cursor;
      continue;
    }
    if (c == ']') {
      ++r.cursor;
      return true;
    }
    return false;
  }
}

// Reads a number when the value at the cursor is one; otherwise skips the
// value at `skipDepth`. `*isNumber` tells which happened. False only when the
// value could be neither read nor skipped.
bool parseNumberOrSkip(Reader& r, double* out, bool* isNumber, int skipDepth);

// True when only whitespace remains.
bool atDocumentEnd(Reader& r);

// Conversions of document numbers to integers that are defined for every
// double: the value is clamped to [lo, hi] first; NaN gives `nanValue`.
int64_t clampToInteger(double value, int64_t lo, int64_t hi, int64_t nanValue);

}  // namespace halvo
