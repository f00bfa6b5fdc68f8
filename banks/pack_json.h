#pragma once
// The sound-pack JSON reader: a whole value tree for bank.json, instrument
// and preset documents. Escapes are decoded to UTF-8, object members are kept
// sorted byte-wise by key (a repeated key replaces the earlier value), and a
// value more than 32 levels below the top-level one fails the document.
// Plain functions on the caller's thread; nothing is shared.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace halvo {

struct JsonValue {
  enum Type : uint8_t { Null = 0, Boolean = 1, Number = 2, String = 3, Array = 4, Object = 5 };

  uint8_t type = Null;
  bool boolean = false;
  double number = 0.0;
  std::string text;
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;

  // The member's value, or null when this is no object or has no such member.
  const JsonValue* find(const char* key) const;
  // The member's text when it is a string, otherwise `fallback`.
  std::string str(const char* key, const char* fallback) const;

  bool isNumber() const { return type == Number; }
  bool isString() const { return type == String; }
  bool isArray() const { return type == Array; }
  bool isObject() const { return type == Object; }
};

// The parsing cursor over a NUL-terminated copy of the document.
struct JsonReader {
  const char* position = nullptr;
  const char* end = nullptr;

  bool value(JsonValue& out, int depth);
  bool string(std::string& out);
  bool literal(const char* word);
  void skipWhitespace();
};

// True when the bytes hold exactly one JSON value (whitespace around it
// allowed). On failure `out` holds whatever was built so far.
bool parseJsonDocument(const std::vector<uint8_t>& bytes, JsonValue& out);

}  // namespace halvo
