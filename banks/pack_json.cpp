/*
 * Parses a byte vector into a tree of JsonValue by recursive descent. parseJsonDocument points a
 * JsonReader at a copy of the text; `value` picks the kind from the next character and calls
 * itself for array items and object members, while the other methods advance the same cursor. A
 * false from `value` or `string` ends the whole parse, so it is passed straight up and the cursor
 * is not rewound.
 */
#include "banks/pack_json.h"

#include <locale.h>
#include <stdlib.h>

#include <cstring>

namespace halvo {

namespace {

// Bounds the recursion of `value`, and so the stack a document can use. The top-level value has
// depth 0, so 33 nested arrays still parse and the 34th fails.
constexpr int kMaxDepth = 32;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hexadecimal digits at p (the caller has checked that they exist).
bool hex4(const char* p, unsigned& unit) {
  unit = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hexDigit(p[i]);
    if (d < 0) return false;
    unit = unit << 4 | static_cast<unsigned>(d);
  }
  return true;
}

// The UTF-8 form for 0x800 to 0xFFFF: 4, 6 and 6 bits. For example 0x20AC gives E2 82 AC.
void appendThreeBytes(std::string& out, unsigned u) {
  out += static_cast<char>(0xE0 | u >> 12);
  out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
  out += static_cast<char>(0x80 | (u & 0x3F));
}

}  // namespace

// The pointer leads into the tree, so it is good only while this value keeps that member.
const JsonValue* JsonValue::find(const char* key) const {
  if (type != Object) return nullptr;
  auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}

// A member of another type counts as missing. `fallback` must not be null, since it is turned into
// a std::string.
std::string JsonValue::str(const char* key, const char* fallback) const {
  const JsonValue* v = find(key);
  if (v != nullptr && v->type == String) return v->text;
  return fallback;
}

void JsonReader::skipWhitespace() {
  while (position < end && (*position == ' ' || *position == '\t' || *position == '\n' || *position == '\r'))
    ++position;
}

// Moves the cursor only on a match, so `value` can try one word after another from the same place.
// The length is compared first to keep memcmp inside the text. Only the prefix is tested: in
// `truex` the word matches and the caller then fails on the `x`.
bool JsonReader::literal(const char* word) {
  const size_t n = std::strlen(word);
  if (static_cast<size_t>(end - position) < n || std::memcmp(position, word, n) != 0) return false;
  position += n;
  return true;
}

// Reads object keys as well as string values. Bytes other than the quote and backslash are copied
// as they are, so UTF-8 in the source passes through. Text that ends before the closing quote
// fails.
bool JsonReader::string(std::string& out) {
  if (position >= end || *position != '"') return false;
  out.clear();
  ++position;
  while (position < end) {
    const char c = *position++;
    if (c == '"') return true;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (position >= end) return false;
    const char e = *position++;
    switch (e) {
      case '"': case '/': case '\\': out += e; break;
      case 'b': out += '\x08'; break;
      case 'f': out += '\x0C'; break;
      case 'n': out += '\x0A'; break;
      case 'r': out += '\x0D'; break;
      case 't': out += '\x09'; break;
      case 'u': {
        unsigned u = 0;
        // The length test has to come first, because hex4 reads four characters without checking.
        if (end - position < 4 || !hex4(position, u)) return false;
        position += 4;
        if (u >= 0xD800 && u <= 0xDBFF) {
          unsigned low = 0;
          if (end - position >= 6 && position[0] == '\\' && position[1] == 'u' && hex4(position + 2, low) &&
              low >= 0xDC00 && low <= 0xDFFF) {
            position += 6;
            // Joins a surrogate pair into one code point, as UTF-8 has no pairs. D83D and DE00
            // give 0x10000 + 0x3D * 1024 + 0x200 = 0x1F600, written as F0 9F 98 80.
            const unsigned cp = 0x10000 + (u - 0xD800) * 1024 + (low - 0xDC00);
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          } else {
            // A high surrogate without its partner does not fail the document; it is written by
            // itself as three bytes. What follows has not been consumed and is read on the next
            // turn.
            appendThreeBytes(out, u);
          }
        } else if (u < 0x80) {
          out += static_cast<char>(u);
        } else if (u < 0x800) {
          // Two bytes hold 5 and 6 bits: 0xE9 gives C3 A9.
          out += static_cast<char>(0xC0 | u >> 6);
          out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
          appendThreeBytes(out, u);
        }
        break;
      }
      default: return false;
    }
  }
  return false;
}

bool JsonReader::value(JsonValue& out, int depth) {
  if (depth > kMaxDepth) return false;
  skipWhitespace();
  if (position >= end) return false;
  const char c = *position;
  if (c == '"') {
    out.type = JsonValue::String;
    return string(out.text);
  }
  if (c == '[') {
    out.type = JsonValue::Array;
    ++position;
    skipWhitespace();
    if (position < end && *position == ']') {
      ++position;
      return true;
    }
    for (;;) {
      // The item is built in place. The reference passed down stays valid because the recursion
      // adds only to that item's own children, never to this vector.
      out.items.emplace_back();
      if (!value(out.items.back(), depth + 1)) return false;
      skipWhitespace();
      if (position >= end) return false;
      const char sep = *position++;
      if (sep == ']') return true;
      // After a comma the loop demands another item, so `[1,]` fails when `value` meets the
      // bracket.
      if (sep != ',') return false;
    }
  }
  if (c == '{') {
    out.type = JsonValue::Object;
    ++position;
    skipWhitespace();
    if (position < end && *position == '}') {
      ++position;
      return true;
    }
    std::string key;
    for (;;) {
      skipWhitespace();
      if (!string(key)) return false;
      skipWhitespace();
      if (position >= end || *position != ':') return false;
      ++position;
      // A fresh value for each member, so a repeated key replaces the earlier value whole instead
      // of adding to its items.
      JsonValue member;
      if (!value(member, depth + 1)) return false;
      out.members[key] = std::move(member);
      skipWhitespace();
      if (position >= end) return false;
      const char sep = *position++;
      if (sep == '}') return true;
      if (sep != ',') return false;
    }
  }
  if (literal("true")) {
    out.type = JsonValue::Boolean;
    out.boolean = true;
    return true;
  }
  if (literal("false")) {
    out.type = JsonValue::Boolean;
    out.boolean = false;
    return true;
  }
  if (literal("null")) {
    out.type = JsonValue::Null;
    return true;
  }
  // The text ends with a NUL byte, so strtod stops inside it. Numbers always
  // read with a point, whatever locale the host process has set.
  // strtod would skip form feeds and vertical tabs, which are no whitespace here.
  if (*position == '\f' || *position == '\v') return false;
  // Created on the first number and kept for the life of the process. If it cannot be created,
  // plain strtod with the current locale is used.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  char* stop = nullptr;
  const double number = cLocale ? strtod_l(position, &stop, cLocale) : strtod(position, &stop);
  // Any character that starts no known value also ends up here: strtod converts nothing, `stop`
  // stays at `position` and the parse fails.
  if (stop == position || stop > end) return false;
  out.type = JsonValue::Number;
  out.number = number;
  position = stop;
  return true;
}

// Pass a fresh `out`, since array items are appended to whatever it holds. The local copy may go
// on return because the tree keeps its own strings. Empty input fails in `value`.
bool parseJsonDocument(const std::vector<uint8_t>& bytes, JsonValue& out) {
  std::string text(bytes.begin(), bytes.end());
  JsonReader reader;
  reader.position = text.c_str();
  reader.end = reader.position + text.size();
  if (!reader.value(out, 0)) return false;
  reader.skipWhitespace();
  return reader.position == reader.end;
}

}  // namespace halvo
