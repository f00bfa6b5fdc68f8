// Shared helpers of the runtime core tests.
#pragma once

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "runtime/core/lmr.h"

namespace rc {

inline lmr_str* str(const std::string& s) { return lmr_str_new(s.data(), s.size()); }
inline std::string text(const lmr_str* s) { return std::string(s->bytes, s->len); }

inline std::string hexOf(const unsigned char* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; i++) {
    out += d[p[i] >> 4];
    out += d[p[i] & 15];
  }
  return out;
}
inline std::string hexOf(const std::string& s) {
  return hexOf(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

inline std::string unhex(const std::string& h) {
  std::string out;
  if (h == "-") return out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

// A trap sink for death tests: prints the record as hex on one line, so the
// parent can match its exact bytes.
inline void hexSink(void*, const unsigned char* record, unsigned long length, unsigned long long site) {
  std::string line = "REC:" + hexOf(record, length) + (site ? ":SITE\n" : ":NOSITE\n");
  fwrite(line.data(), 1, line.size(), stderr);
  fflush(stderr);
}

// The regex a death test expects for a record.
inline std::string recordRegex(const std::string& record) { return "REC:" + hexOf(record) + ":SITE"; }

// A collector-managed test record with up to four counted children of its
// own kind, tracing them all. Frees are logged by id.
struct Node {
  int64_t rc;
  Node* kids[4];
  int id;
};

inline std::vector<int>& freedLog() {
  static std::vector<int> log;
  return log;
}

inline void nodeTrace(void* o, lmr_visit_fn visit, void* ctx) {
  Node* n = static_cast<Node*>(o);
  for (Node* k : n->kids) visit(k, ctx);
}

inline void nodeGcFree(void* o) {
  freedLog().push_back(static_cast<Node*>(o)->id);
  lmr_cyc_free(o);
}

inline void nodeRelease(void* o) {
  Node* n = static_cast<Node*>(o);
  if (!n || n->rc == -1) return;
  if (--n->rc > 0) {
    lmr_cyc_on_release(n);
    return;
  }
  lmr_cyc_on_dead(n);
  for (Node* k : n->kids) nodeRelease(k);
  freedLog().push_back(n->id);
  lmr_cyc_free(n);
}

inline void* nodeRetain(void* o) {
  Node* n = static_cast<Node*>(o);
  if (n->rc != -1) {
    n->rc++;
    lmr_gc_mark_black(n);
  }
  return n;
}

inline Node* newNode(int id) {
  Node* n = static_cast<Node*>(lmr_cyc_alloc(sizeof(Node), nodeTrace, nodeGcFree));
  n->rc = 1;
  n->id = id;
  return n;
}

// parent->kids[slot] = child, with a counted reference.
inline void link(Node* parent, int slot, Node* child) {
  nodeRetain(child);
  parent->kids[slot] = child;
}

}  // namespace rc
