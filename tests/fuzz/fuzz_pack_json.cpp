// Reads arbitrary bytes as a sound-pack JSON document. Whatever parses stays
// within the nesting limit, and writing the tree out again and reading that
// back gives the same tree (byte-exact strings and keys, bit-exact numbers).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "banks/pack_json.h"
#include "tests/fuzz/fuzz_support.h"

using namespace halvo;

// A scalar or an empty container has depth 0, because inner starts at -1. For [[1]] the number
// gives 0, the inner array 1 and the outer array 2.
static int depthOf(const JsonValue& v) {
  int inner = -1;
  for (const JsonValue& item : v.items) inner = std::max(inner, depthOf(item));
  for (const auto& [key, member] : v.members) inner = std::max(inner, depthOf(member));
  return inner + 1;
}

// Escapes just the quote, the backslash and bytes below 0x20. The loop variable is unsigned so
// that bytes from 0x80 up do not compare as negative; they go out unchanged, which keeps strings
// byte-exact.
static void writeString(std::string& out, const std::string& text) {
  out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

static void write(std::string& out, const JsonValue& v) {
  switch (v.type) {
    case JsonValue::Null: out += "null"; break;
    case JsonValue::Boolean: out += v.boolean ? "true" : "false"; break;
    case JsonValue::Number: {
      char text[40];
      // Seventeen significant digits are enough to read the same double back.
      std::snprintf(text, sizeof text, "%.17g", v.number);
      out += text;
      break;
    }
    case JsonValue::String: writeString(out, v.text); break;
    case JsonValue::Array:
      out += '[';
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ',';
        write(out, v.items[i]);
      }
      out += ']';
      break;
    default:
      out += '{';
      for (auto it = v.members.begin(); it != v.members.end(); ++it) {
        if (it != v.members.begin()) out += ',';
        writeString(out, it->first);
        out += ':';
        write(out, it->second);
      }
      out += '}';
  }
}

// Members are compared pairwise in iteration order, so the same keys in another order would count
// as a difference.
static bool same(const JsonValue& a, const JsonValue& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case JsonValue::Boolean: return a.boolean == b.boolean;
    case JsonValue::Number:
      // Comparing bytes tells -0.0 from 0.0, which == would call equal. NaNs match each other
      // whatever their payload.
      return std::memcmp(&a.number, &b.number, sizeof a.number) == 0 || (std::isnan(a.number) && std::isnan(b.number));
    case JsonValue::String: return a.text == b.text;
    case JsonValue::Array:
      if (a.items.size() != b.items.size()) return false;
      for (size_t i = 0; i < a.items.size(); ++i)
        if (!same(a.items[i], b.items[i])) return false;
      return true;
    case JsonValue::Object: {
      // Equal sizes let the loop below test one iterator for the end and advance both.
      if (a.members.size() != b.members.size()) return false;
      auto x = a.members.begin();
      for (auto y = b.members.begin(); y != b.members.end(); ++x, ++y)
        if (x->first != y->first || !same(x->second, y->second)) return false;
      return true;
    }
    default: return true;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JsonValue tree;
  if (!parseJsonDocument(std::vector<uint8_t>(data, data + size), tree)) return 0;
  // Checked before write and same run, as both recurse once per nesting level.
  fuzz::require(depthOf(tree) <= 32, "tree deeper than the nesting limit", "");
  std::string text;
  write(text, tree);
  JsonValue again;
  fuzz::require(parseJsonDocument(std::vector<uint8_t>(text.begin(), text.end()), again), "written tree does not parse",
                text);
  fuzz::require(same(tree, again), "tree changed on a round trip", text);
  return 0;
}
