// Shared helpers of the system-library tests: a temporary folder per test,
// the pending error read back as class, code and message, and the readers of
// the Node-generated tables in data/.
#pragma once

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/core/lmr.h"

namespace systest {

inline lmr_str* S(const std::string& s) { return lmr_str_new(s.data(), s.size()); }
inline std::string text(const lmr_str* s) { return std::string(s->bytes, s->len); }

// Takes a string result and releases it.
inline std::string take(lmr_str* s) {
  if (!s) return "<null>";
  std::string t = text(s);
  lmr_str_release(s);
  return t;
}

// The pending exception as "Class|code|message"; "none" when nothing is
// pending. Non-error values give "value".
inline std::string thrown() {
  if (!lmr_exc_pending()) return "none";
  lmr_caught* c = lmr_exc_take();
  std::string out = "value";
  if (c->value.kind == LMR_EXC_OBJECT && lmr_error_is(c->value.ref)) {
    lmr_error* e = static_cast<lmr_error*>(c->value.ref);
    out = text(e->name) + "|" + (e->code ? text(e->code) : "") + "|" + text(e->message);
  }
  lmr_caught_release(c);
  return out;
}

inline std::string unhex(const std::string& h) {
  std::string out;
  if (h == "-") return out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

inline double hexNum(const std::string& h) {
  uint64_t bits = std::stoull(h, nullptr, 16);
  double d;
  memcpy(&d, &bits, 8);
  return d;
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

inline std::string dataPath(const char* name) {
  return std::string(ORVANE_SOURCE_DIR) + "/tests/runtime_system/data/" + name;
}

// Lines of a data file without comments, split at sep.
inline std::vector<std::vector<std::string>> readTable(const char* name, char sep = ' ') {
  std::ifstream in(dataPath(name));
  EXPECT_TRUE(in.good()) << "missing data file " << dataPath(name);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    rows.push_back(split(line, sep));
  }
  return rows;
}

inline std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

// A fresh folder under /tmp, removed (links never followed) afterwards.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/orvane-systest-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
    lmr_exc_clear();
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir, ec);
    EXPECT_FALSE(lmr_exc_pending()) << thrown();
  }
  std::string p(const std::string& rel) const { return dir + "/" + rel; }
  void put(const std::string& rel, const std::string& content) {
    std::ofstream(p(rel), std::ios::binary) << content;
  }
  std::string get(const std::string& rel) const {
    std::ifstream in(p(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir;
};

}  // namespace systest

#include <sys/wait.h>
#include <unistd.h>

namespace systest {

struct ChildResult {
  std::string out;  // standard output and standard error, in the order written
  int status = -1;  // exit status, or 128 + the signal that ended it
};

// Runs f in a child process whose standard output and standard error both go
// into one pipe (so their order shows), then exits with f's result.
template <typename F>
ChildResult runChild(F f, bool separateStderr = false, std::string* err = nullptr) {
  int out[2], er[2];
  ChildResult r;
  if (pipe(out) != 0 || pipe(er) != 0) return r;
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    close(er[0]);
    dup2(out[1], 1);
    dup2(separateStderr ? er[1] : out[1], 2);
    int code = f();
    fflush(stdout);
    fflush(stderr);
    _exit(code);
  }
  close(out[1]);
  close(er[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  std::string e;
  while ((n = read(er[0], buf, sizeof buf)) > 0) e.append(buf, static_cast<size_t>(n));
  if (err) *err = e;
  close(out[0]);
  close(er[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace systest
