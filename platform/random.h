#pragma once
// Numbers from the system's random source.

#include <cstdint>

namespace halvo::platform {

// Any thread. A uniformly drawn number in [0, bound) for bound >= 1; false
// when the random source cannot be read.
bool randomBelow(uint32_t bound, uint32_t& out);

}  // namespace halvo::platform
