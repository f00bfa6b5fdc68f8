/*
 * Turns what the runtime returns into the text form of the tables, so that a test can compare
 * strings, buffers and errors as plain text. The two result helpers consume what they read:
 * takeThrown clears the pending exception, and strResult releases its string or, on null, hands
 * over to takeThrown.
 */
#include "tests/runtime_buffer/support.h"

namespace buftest {

std::vector<std::vector<std::string>> table(const char* name) {
  // The collection tests' reader, which looks in its own data folder.
  return coltest::readTable(("../../runtime_buffer/data/" + std::string(name)).c_str());
}

std::string rowText(const std::vector<std::string>& row) {
  std::string t;
  for (const auto& f : row) t += f + " ";
  return t;
}

std::string hex(const void* data, size_t n) {
  if (n == 0) return ".";
  static const char digits[] = "0123456789abcdef";
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::string out;
  for (size_t i = 0; i < n; i++) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

lmr_str* mkstr(const std::string& bytes) { return lmr_str_new(bytes.data(), bytes.size()); }

lmr_bytes* mkbuf(const std::string& bytes) { return lmr_bytes_from_data(bytes.data(), bytes.size()); }

std::string takeThrown() {
  if (!lmr_exc_pending()) return "";
  lmr_exc_cell* cell = lmr_exc_current_cell();
  // Stays as it is when the thrown value is not an error object.
  std::string out = "!?";
  if (cell->kind == LMR_EXC_OBJECT && lmr_error_is(cell->ref)) {
    lmr_error* e = static_cast<lmr_error*>(cell->ref);
    out = "!" + std::string(e->name->bytes, e->name->len) + ":" +
          (e->code ? std::string(e->code->bytes, e->code->len) : std::string("-")) + ":" +
          hex(e->message->bytes, e->message->len);
  }
  // Comes after the text is built, because e is reached through the cell that is cleared here.
  lmr_exc_clear();
  return out;
}

std::string strResult(lmr_str* s) {
  if (!s) {
    std::string t = takeThrown();
    return t.empty() ? "null without exception" : t;
  }
  std::string out = hexOfStr(s);
  lmr_str_release(s);
  // A result together with an exception is wrong, so the text is made to match no table row.
  if (lmr_exc_pending()) return "pending after " + out + " " + takeThrown();
  return out;
}

}  // namespace buftest
