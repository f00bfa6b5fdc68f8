// Differential check of the Reader's number syntax against the C library's
// strtod in the C locale: the same bytes consumed and the same value (NaN
// payloads and signs aside). strtod needs a terminated copy; the Reader gets
// the bytes exactly as they are.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin/json.h"
#include "tests/fuzz/fuzz_support.h"

using namespace halvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  // strtod also skips the C locale's other white space and stops at a NUL;
  // the Reader skips only TAB, LF, CR and SPACE and reads NUL as a byte.
  if (size && std::strchr(" \t\n\r\v\f", text[0]) != nullptr) return 0;
  if (text.find('\0') != std::string::npos) return 0;

  char* stop = nullptr;
  const double expected = std::strtod(text.c_str(), &stop);
  const size_t expectedUsed = static_cast<size_t>(stop - text.c_str());

  Reader r(text.data(), text.size());
  double value = 0.0;
  const bool ok = parseNumber(r, &value);
  fuzz::require(ok == (expectedUsed > 0), "accepts differently from strtod", text);
  if (!ok) return 0;
  fuzz::require(static_cast<size_t>(r.cursor - text.data()) == expectedUsed, "consumes differently from strtod", text);
  if (std::isnan(expected)) {
    fuzz::require(std::isnan(value), "NaN expected", text);
  } else {
    fuzz::require(std::memcmp(&value, &expected, sizeof value) == 0, "value differs from strtod", text);
  }
  return 0;
}
