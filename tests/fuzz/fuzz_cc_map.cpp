// Reads arbitrary bytes as a CC map document. Whatever parses must write out
// as text that parses again, and writing settles after one pass (values the
// writer cannot express, such as a NaN range end, drop out on the first).
#include <cstddef>
#include <cstdint>
#include <string>

#include "plugin/cc_map.h"
#include "tests/fuzz/fuzz_support.h"

using namespace halvo;

static std::string writeMap(const CcMap& map) {
  std::string out;
  writeCcMapJson(out, map);
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CcMap map;
  if (!parseCcMapJson(reinterpret_cast<const char*>(data), size, map)) return 0;
  fuzz::require(map.count <= kCcMapCapacity, "count beyond capacity", "");
  std::string first = writeMap(map);
  fuzz::requireNoControlBytes(first);
  CcMap second;
  fuzz::require(parseCcMapJson(first.data(), first.size(), second), "written map does not parse", first);
  std::string again = writeMap(second);
  CcMap third;
  fuzz::require(parseCcMapJson(again.data(), again.size(), third), "rewritten map does not parse", again);
  fuzz::require(third == second, "map changed on a lossless pass", again);
  fuzz::require(writeMap(third) == again, "writing does not settle", again);
  return 0;
}
