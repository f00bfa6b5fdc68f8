// Shared helpers of the buffer tests: the generated tables in data/
// (tools/gen_runtime_buffer_cases.mjs) and the pending exception written the
// way the tables write it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/core/lmr.h"
#include "tests/runtime_collections/support.h"

namespace buftest {

using coltest::hexNum;
using coltest::hexOf;
using coltest::hexStr;
using coltest::split;

// Rows of a table in tests/runtime_buffer/data/, comment lines left out.
std::vector<std::vector<std::string>> table(const char* name);

// A table row as one line, for failure messages.
std::string rowText(const std::vector<std::string>& row);

// Lower-case hex of bytes, "." when empty (the tables' form).
std::string hex(const void* data, size_t n);
inline std::string hex(const std::string& s) { return hex(s.data(), s.size()); }
inline std::string hexOfStr(lmr_str* s) { return hex(s->bytes, s->len); }
inline std::string hexOfBytes(lmr_bytes* b) { return hex(b->data, b->length); }

lmr_str* mkstr(const std::string& bytes);
lmr_bytes* mkbuf(const std::string& bytes);

// Takes the pending exception as "!<name>:<code or ->:<hex of the message>";
// "" when nothing is pending.
std::string takeThrown();

// A string result in table form, released; a null result must come with a
// pending exception, which is taken instead.
std::string strResult(lmr_str* s);

}  // namespace buftest
