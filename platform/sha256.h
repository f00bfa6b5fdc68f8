#pragma once
// SHA-256 from the platform's crypto library (libcrypto on Linux).

#include <cstddef>
#include <cstdint>

namespace halvo {

// Any thread. Writes the 32-byte digest of `length` bytes at `data`; false
// only when the crypto library cannot run (out of memory).
bool platformSha256(const uint8_t* data, size_t length, uint8_t digest[32]);

}  // namespace halvo
