#pragma once
// A strict check of JSON text (RFC 8259): exactly one value, optionally
// surrounded by whitespace, in valid UTF-8. Texts that the controller stores
// from the processor or hands to the page must pass it, so that a damaged or
// hostile payload never reaches the page's script evaluation.

#include <cstddef>
#include <string>

namespace halvo {

// Nesting deeper than this is refused rather than followed.
inline constexpr int kStrictJsonMaxDepth = 512;

bool isStrictJsonValue(const char* text, size_t length);
inline bool isStrictJsonValue(const std::string& text) { return isStrictJsonValue(text.data(), text.size()); }

}  // namespace halvo
