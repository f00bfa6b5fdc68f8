// Shared helpers of the collection tests: a trap sink that prints the trap
// record readably (so death tests can match it), and readers for the pending
// exception.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/core/lmr.h"

namespace coltest {

// Prints "TRAP[" message "|" code "|" entry "]" on stderr; the record's
// 0x01 lead byte is dropped and its 0x1F separators become '|'.
inline void printingSink(void*, const unsigned char* record, unsigned long length, unsigned long long) {
  std::string out = "TRAP[";
  for (unsigned long i = 1; i < length; i++) out += record[i] == 0x1F ? '|' : static_cast<char>(record[i]);
  out += "]\n";
  fwrite(out.data(), 1, out.size(), stderr);
  fflush(stderr);
}

inline void installSink() { lmr_library_set_sink(printingSink, nullptr); }

// The regex of a trap record as printingSink shows it: the message (a regex),
// then the code.
inline std::string trapRegex(const std::string& message, const char* code) {
  return "TRAP\\[" + message + "\\|" + code + "\\|";
}

inline std::string str(lmr_str* s) { return std::string(s->bytes, s->len); }

// Takes the pending exception, returns its text ("RangeError: ...") and
// checks that it is an error of the class range [first, last].
struct Thrown {
  bool pending = false;
  bool isClass = false;
  std::string text;
};

inline Thrown takeThrown(int64_t first, int64_t last) {
  Thrown t;
  t.pending = lmr_exc_pending();
  if (!t.pending) return t;
  lmr_caught* c = lmr_exc_take();
  t.isClass = lmr_caught_instanceof(c, first, last);
  lmr_str* s = lmr_caught_to_string(c);
  t.text = str(s);
  lmr_str_release(s);
  lmr_caught_release(c);
  return t;
}

inline Thrown takeRangeError() { return takeThrown(LMR_ERROR_CLASS_RANGE, LMR_ERROR_CLASS_RANGE); }

inline std::string dataPath(const char* name) {
  return std::string(ORVANE_SOURCE_DIR) + "/tests/runtime_collections/data/" + name;
}

// ---- case tables (see tools/gen_collections_cases.mjs for the encoding) ----

inline double hexNum(const std::string& h) {
  uint64_t bits = std::stoull(h, nullptr, 16);
  double d;
  memcpy(&d, &bits, 8);
  return d;
}

inline uint64_t bitsOf(double d) {
  uint64_t b;
  memcpy(&b, &d, 8);
  return b;
}

inline std::string hexOf(double d) {
  char buf[20];
  snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(bitsOf(d)));
  return buf;
}

inline std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

inline std::vector<double> hexNums(const std::string& list) {
  std::vector<double> out;
  if (list == "-") return out;
  for (const std::string& h : split(list, ',')) out.push_back(hexNum(h));
  return out;
}

inline std::string hexStr(const std::string& h) {
  std::string out;
  if (h == "-" || h == ".") return out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

inline std::vector<std::string> hexStrs(const std::string& list) {
  std::vector<std::string> out;
  if (list == "-") return out;
  for (const std::string& h : split(list, ',')) out.push_back(hexStr(h));
  return out;
}

// Lines of the data file at path without its comment lines, each split at
// sep. The runtime suites share it for their own data folders.
inline std::vector<std::vector<std::string>> readTableAt(const std::string& path, char sep = ' ') {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "missing data file " << path;
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    rows.push_back(split(line, sep));
  }
  return rows;
}

// A table of this suite's data folder, split at blanks.
inline std::vector<std::vector<std::string>> readTable(const char* name) { return readTableAt(dataPath(name)); }

// A string the test owns a reference to.
inline lmr_str* mkstr(const std::string& s) { return lmr_str_new(s.data(), s.size()); }

}  // namespace coltest
