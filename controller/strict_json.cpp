/*
 * Validates JSON text in one forward pass, without building values or copying anything. A
 * recursive-descent scanner keeps a cursor and an end pointer; each rule moves the cursor past
 * what it accepts and returns false at the first departure. A failure may leave the cursor
 * mid-token, so it ends the whole scan instead of leading to another attempt. The entry point runs
 * one value from depth 1 and then requires that only whitespace is left.
 */
#include "controller/strict_json.h"

#include "plugin/utf8.h"

#include <cstdint>

namespace halvo {

namespace {

// Both pointers refer to the caller's buffer. Bytes are unsigned so that 0x80 and above compare as
// 128 to 255, not as negative numbers.
struct StrictScanner {
  const unsigned char* p;
  const unsigned char* end;

  bool atEnd() const { return p >= end; }

  void skipWhitespace() {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  }

  // Moves p only on a full match and ignores what follows: in "truex" the word matches, and the
  // caller then refuses the x.
  bool literal(const char* word) {
    const unsigned char* q = p;
    for (; *word != '\0'; ++word, ++q) {
      if (q >= end || *q != static_cast<unsigned char>(*word)) return false;
    }
    p = q;
    return true;
  }

  static bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
  static bool isHex(unsigned char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

  bool number() {
    if (p < end && *p == '-') ++p;
    if (p >= end) return false;
    // A leading 0 ends the integer part, so "01" leaves the 1 behind for the caller to refuse.
    if (*p == '0') {
      ++p;
    } else if (*p >= '1' && *p <= '9') {
      while (p < end && isDigit(*p)) ++p;
    } else {
      // value() sends every unrecognised first byte to number(), so stray characters are refused
      // here.
      return false;
    }
    if (p < end && *p == '.') {
      ++p;
      // A point or an exponent needs at least one digit after it: "1.5e-3" passes, "1." and "1e+"
      // do not.
      if (p >= end || !isDigit(*p)) return false;
      while (p < end && isDigit(*p)) ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < end && (*p == '+' || *p == '-')) ++p;
      if (p >= end || !isDigit(*p)) return false;
      while (p < end && isDigit(*p)) ++p;
    }
    return true;
  }

  // One UTF-8 sequence starting at p (p points at a byte >= 0x80): shortest
  // form only, no surrogates, nothing above U+10FFFF.
  bool utf8Sequence() {
    size_t length = utf8SequenceLength(p, static_cast<size_t>(end - p));
    p += length;
    // A length of 0 marks an invalid sequence and leaves p in place; string() must stop on it, or
    // it would loop forever on the same byte.
    return length != 0;
  }

  bool string() {
    ++p;  // opening quote
    while (p < end) {
      unsigned char c = *p;
      if (c == '"') {
        ++p;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        ++p;
        if (p >= end) return false;
        unsigned char e = *p;
        if (e == 'u') {
          // p stands on the u, so 5 bytes cover it and its four hex digits.
          if (end - p < 5) return false;
          for (int i = 1; i <= 4; ++i) {
            if (!isHex(p[i])) return false;
          }
          p += 5;
        } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
                   e == 't') {
          ++p;
        } else {
          return false;
        }
        continue;
      }
      if (c >= 0x80) {
        if (!utf8Sequence()) return false;
        continue;
      }
      ++p;
    }
    return false;
  }

  bool value(int depth) {
    // Bounds the recursion and thus the stack. The outermost value has depth 1, so 512 nested
    // arrays pass only if the innermost is empty; an element in it would have depth 513.
    if (depth > kStrictJsonMaxDepth) return false;
    skipWhitespace();
    if (atEnd()) return false;
    switch (*p) {
      case '{': {
        ++p;
        skipWhitespace();
        // The empty object is settled before the loop, so a comma inside the loop must be followed
        // by another key and {"a":1,} fails.
        if (p < end && *p == '}') {
          ++p;
          return true;
        }
        for (;;) {
          skipWhitespace();
          // string() skips its first byte unseen, so the quote has to be tested before the call.
          if (atEnd() || *p != '"' || !string()) return false;
          skipWhitespace();
          if (atEnd() || *p != ':') return false;
          ++p;
          if (!value(depth + 1)) return false;
          skipWhitespace();
          if (atEnd()) return false;
          if (*p == ',') {
            ++p;
            continue;
          }
          if (*p == '}') {
            ++p;
            return true;
          }
          return false;
        }
      }
      case '[': {
        ++p;
        skipWhitespace();
        if (p < end && *p == ']') {
          ++p;
          return true;
        }
        for (;;) {
          // After a comma this call meets the bracket of "[1,]" and fails in number().
          if (!value(depth + 1)) return false;
          skipWhitespace();
          if (atEnd()) return false;
          if (*p == ',') {
            ++p;
            continue;
          }
          if (*p == ']') {
            ++p;
            return true;
          }
          return false;
        }
      }
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }
};

}  // namespace

bool isStrictJsonValue(const char* text, size_t length) {
  if (text == nullptr) return false;
  StrictScanner s{reinterpret_cast<const unsigned char*>(text), reinterpret_cast<const unsigned char*>(text) + length};
  if (!s.value(1)) return false;
  // Trailing whitespace is allowed, a second value is not: "1 2" stops at the 2 and fails.
  s.skipWhitespace();
  return s.atEnd();
}

}  // namespace halvo
