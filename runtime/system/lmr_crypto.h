// The runtime's own small cryptographic library: random UUIDs and strings,
// SHA-256, SHA-1 and MD5 with hex or base64 text, HMAC over them, and three
// facts of an X.509 certificate in PEM or DER form (SHA-1 fingerprint and the
// two ends of the validity period). No outside library is used.
//
// Raw functions take pointers and uint64_t byte counts and write into a
// caller buffer of at least 32 bytes; they return the number of bytes
// written (0 for an unknown algorithm name). Other numbers cross as doubles.
// Keys are only ever arguments: nothing secret is stored.
#pragma once

#include "runtime/core/lmr_value.h"

#ifdef __cplusplus
extern "C" {
#endif

lmr_str* lmr_crypto_random_uuid(void);
lmr_str* lmr_crypto_random_string(lmr_str* encoding, double size);

uint64_t lmr_crypto_digest_raw(const char* algorithm, const unsigned char* data, uint64_t count, unsigned char* out);
void lmr_sha256_digest(const unsigned char* data, uint64_t count, unsigned char* out);
void lmr_sha1_digest(const unsigned char* data, uint64_t count, unsigned char* out);
void lmr_md5_digest(const unsigned char* data, uint64_t count, unsigned char* out);
void lmr_sha256_block(uint32_t* state, const unsigned char* block);
void lmr_sha1_block(uint32_t* state, const unsigned char* block);
void lmr_md5_block(uint32_t* state, const unsigned char* block);
uint64_t lmr_crypto_hmac_raw(const char* algorithm, const unsigned char* key, uint64_t key_length,
                             const unsigned char* message, uint64_t message_length, unsigned char* out);

lmr_str* lmr_crypto_hash_digest_str(lmr_str* algorithm, lmr_str* data, lmr_str* encoding);
lmr_str* lmr_crypto_hash_digest_bytes(lmr_str* algorithm, lmr_bytes* data, lmr_str* encoding);
lmr_str* lmr_hash_digest_raw(lmr_str* algorithm, const unsigned char* data, uint64_t count, lmr_str* encoding);

lmr_str* lmr_crypto_x509_fingerprint(lmr_bytes* cert);
lmr_str* lmr_crypto_x509_fingerprint_str(lmr_str* cert);
lmr_str* lmr_crypto_x509_valid_from(lmr_bytes* cert);
lmr_str* lmr_crypto_x509_valid_to(lmr_bytes* cert);
lmr_str* lmr_crypto_x509_valid_from_str(lmr_str* cert);
lmr_str* lmr_crypto_x509_valid_to_str(lmr_str* cert);

// Internal.
lmr_str* lmr_x509_fingerprint_raw(const unsigned char* bytes, uint64_t count);
lmr_str* lmr_x509_validity_raw(const unsigned char* bytes, uint64_t count, int which);  // 0 notBefore, 1 notAfter
int lmr_x509_der(const unsigned char* bytes, uint64_t count, const unsigned char** der, uint64_t* der_length,
                 unsigned char** to_free);
const unsigned char* lmr_der_tl(const unsigned char* p, const unsigned char* end, unsigned* tag, uint64_t* length);
size_t lmr_x509_time_print(unsigned tag, const unsigned char* bytes, uint64_t count, char* out);

#ifdef __cplusplus
}  // extern "C"
#endif
