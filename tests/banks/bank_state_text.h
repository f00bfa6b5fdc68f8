#pragma once
// Expected "halvo.bankState" texts, built piece by piece as the page gets them.

#include <string>

#include "controller/factory_presets.h"

namespace halvo::test {

// The ten factory presets as bank-state items.
inline std::string factoryItems() {
  std::string out;
  for (uint32_t i = 0; i < HALVO_FACTORY_PRESET_COUNT; ++i) {
    if (i != 0) out += ',';
    out += "{\"id\":\"" + std::string(HALVO_FACTORY_PRESETS[i].id) + "\",\"name\":\"" + HALVO_FACTORY_PRESETS[i].name +
           "\"}";
  }
  return out;
}

inline const std::string kFactoryPresetsMember = "{\"bankScoped\":false,\"items\":[" + factoryItems() + "]}";

// `middle` is the "runtime" member (with its comma) or empty, `tail` the
// "error" member or empty.
inline std::string bankState(const std::string& reason, const std::string& middle, const std::string& presets,
                             const std::string& tail, const std::string& pads = "{}") {
  return "{\"type\":\"halvo.bankState\",\"reason\":\"" + reason + "\",\"stateVersion\":1,\"pads\":" + pads +
         ",\"banks\":[]" + middle + ",\"presets\":" + presets + tail + "}";
}

inline std::string errorTail(const std::string& code, const std::string& requested) {
  return ",\"error\":{\"code\":\"" + code + "\",\"requestedId\":\"" + requested + "\"}";
}

}  // namespace halvo::test
