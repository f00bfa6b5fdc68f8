// Builders for CC routing tests: one binding, and a map of bindings in order.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "plugin/cc_map.h"

namespace halvo::test {

inline CcBinding ccBinding(uint32_t param, uint8_t cc = 7, uint8_t mode = kCcValueAbsolute,
                           uint8_t takeover = kCcTakeoverNone) {
  CcBinding b;
  b.paramIndex = param;
  b.cc = cc;
  b.valueMode = mode;
  b.takeover = takeover;
  return b;
}

inline CcMap ccMapOf(std::initializer_list<CcBinding> bindings) {
  CcMap m;
  for (const CcBinding& b : bindings) m.bindings[m.count++] = b;
  return m;
}

}  // namespace halvo::test
