#pragma once
// Cutting texts into fixed-size fields without breaking UTF-8. Diagnostic
// texts (some from the processor, the host or the platform) end up in
// documents for the editor page, which must stay valid UTF-8.

#include <cstddef>

namespace halvo {

// Any thread; touches only its arguments. Copies `src` (null: empty) into the
// fixed text field `dst` of `capacity` bytes, NUL-terminated, zeros after the
// text. A text too long for the field is cut before the UTF-8 character that
// would not fit whole, and each byte that starts no well-formed UTF-8
// character is kept as '?'.
void copyDiagnosticText(char* dst, size_t capacity, const char* src);

}  // namespace halvo
