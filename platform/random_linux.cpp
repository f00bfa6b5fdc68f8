#if defined(__linux__)
#include <sys/random.h>

#include <cerrno>

#include "platform/random.h"

namespace halvo::platform {

bool randomBelow(uint32_t bound, uint32_t& out) {
  if (bound == 0) return false;
  // Draws above the largest multiple of bound are thrown away, so every
  // value below bound is equally likely.
  const uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
  for (int attempt = 0; attempt < 64; ++attempt) {
    uint32_t value = 0;
    ssize_t got = getrandom(&value, sizeof value, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof value)) return false;
    if (value >= limit) continue;
    out = value % bound;
    return true;
  }
  return false;
}

}  // namespace halvo::platform
#endif
