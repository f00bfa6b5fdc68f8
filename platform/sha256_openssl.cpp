/*
 * Hashes a buffer in one EVP_Digest call, succeeding only when 32 bytes were written.
 */
#include "platform/sha256.h"

#include <openssl/evp.h>

namespace halvo {

bool platformSha256(const uint8_t* data, size_t length, uint8_t digest[32]) {
  unsigned int written = 0;
  return EVP_Digest(data, length, digest, &written, EVP_sha256(), nullptr) == 1 && written == 32;
}

}  // namespace halvo
