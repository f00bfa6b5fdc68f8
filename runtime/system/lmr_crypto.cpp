// Digests (FIPS 180-4 SHA-256 and SHA-1, RFC 1321 MD5), HMAC (RFC 2104),
// random identifiers, and the certificate reader (PEM of RFC 7468, DER).
#include "runtime/system/lmr_crypto.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/core/lmr_bytes.h"
#include "runtime/core/lmr_exception.h"
#include "runtime/core/lmr_number_text.h"
#include "runtime/core/lmr_str.h"
#include "runtime/system/lmr_date.h"
#include "runtime/system/lmr_sysplat.h"

namespace {

// Computes SHA-256, SHA-1 and MD5 digests and HMACs, makes random identifiers, and reads
// fingerprints and validity dates from certificates. Each digest runs its block function through a
// shared padding routine that differs only in byte order, then writes the state out as bytes; hex
// or base64 text is made from those. Certificate calls first reduce PEM or DER input to DER bytes,
// which are then either hashed or walked element by element. That step may allocate a block, which
// its caller frees after the last use of the DER bytes.
const char kHex[] = "0123456789abcdef";
const char kHexUpper[] = "0123456789ABCDEF";
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kPemBegin[] = "-----BEGIN CERTIFICATE-----";  // 27 bytes
const char kPemEnd[] = "-----END CERTIFICATE-----";      // 25 bytes
const char kBadTime[] = "Bad time value";

const uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

const uint32_t kMd5K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Rotation for each step, indexed like kMd5K. All entries lie between 4 and 23, within what rotl
// accepts.
const uint8_t kMd5R[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                           14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                           4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// Here and in rotl, n must be 1 to 31: with 0 the other shift would be by 32, which is undefined
// for a 32-bit value.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
// Builds the word from single bytes, so neither host byte order nor alignment matters. The bytes
// are widened first because a promoted byte of 0x80 or more, shifted by 24, would not fit a signed
// int.
inline uint32_t be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint32_t le32(const unsigned char* p) {
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

using BlockFn = void (*)(uint32_t*, const unsigned char*);

// Whole blocks, then the padded tail of one or two blocks with the bit
// length (big-endian for SHA, little-endian for MD5).
void digestWith(BlockFn block, uint32_t* state, const unsigned char* data, uint64_t count, bool bigEndian) {
  uint64_t done = 0;
  for (; count - done >= 64; done += 64) block(state, data + done);
  unsigned char tail[128] = {0};
  const size_t rest = static_cast<size_t>(count - done);
  // Empty input, or input that is a multiple of 64, leaves nothing to copy. The test also keeps a
  // null data pointer with count 0 away from memcpy.
  if (rest) memcpy(tail, data + done, rest);
  tail[rest] = 0x80;
  // The tail needs the 0x80 marker and 8 length bytes after the data. With 55 bytes left that
  // makes exactly 64 and one block; with 56 it makes 65, so a second block is needed. The unused
  // bytes stay zero from the initialiser.
  const size_t total = rest + 1 + 8 <= 64 ? 64 : 128;
  const uint64_t bits = count * 8;
  for (int i = 0; i < 8; i++)
    tail[total - 8 + i] = static_cast<unsigned char>(bigEndian ? bits >> (56 - 8 * i) : bits >> (8 * i));
  block(state, tail);
  if (total == 128) block(state, tail + 64);
}

void putWords(const uint32_t* state, int words, unsigned char* out, bool bigEndian) {
  for (int i = 0; i < words; i++)
    for (int k = 0; k < 4; k++)
      out[i * 4 + k] = static_cast<unsigned char>(bigEndian ? state[i] >> (24 - 8 * k) : state[i] >> (8 * k));
}

// Writes two digits per byte and no terminating zero, so callers size the buffer exactly and use
// the returned length.
size_t hexInto(char* out, const unsigned char* b, size_t n, const char* digits) {
  for (size_t i = 0; i < n; i++) {
    out[2 * i] = digits[b[i] >> 4];
    out[2 * i + 1] = digits[b[i] & 15];
  }
  return 2 * n;
}

size_t b64Into(char* out, const unsigned char* b, size_t n) {
  size_t o = 0, i = 0;
  // Three bytes form 24 bits, cut into four 6-bit indexes. The leftovers below are padded with
  // zero bits and '=': the single byte 0x4D gives indexes 19 and 16, so "TQ==".
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = (uint32_t{b[i]} << 16) | (uint32_t{b[i + 1]} << 8) | b[i + 2];
    out[o++] = kB64[v >> 18];
    out[o++] = kB64[(v >> 12) & 63];
    out[o++] = kB64[(v >> 6) & 63];
    out[o++] = kB64[v & 63];
  }
  if (n - i == 1) {
    const uint32_t v = uint32_t{b[i]} << 16;
    out[o++] = kB64[v >> 18];
    out[o++] = kB64[(v >> 12) & 63];
    out[o++] = '=';
    out[o++] = '=';
  } else if (n - i == 2) {
    const uint32_t v = (uint32_t{b[i]} << 16) | (uint32_t{b[i + 1]} << 8);
    out[o++] = kB64[v >> 18];
    out[o++] = kB64[(v >> 12) & 63];
    out[o++] = kB64[(v >> 6) & 63];
    out[o++] = '=';
  }
  return o;
}

// Comparing the length first means a script string with an embedded zero or extra bytes cannot
// match on its prefix.
bool isExactly(const lmr_str* s, const char* text) {
  const size_t n = strlen(text);
  return s->len == n && memcmp(s->bytes, text, n) == 0;
}

int b64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // Covers '=' and line breaks too, which lets the PEM loop skip them without special cases.
  return -1;
}

const unsigned char* findBytes(const unsigned char* p, const unsigned char* end, const char* what, size_t n) {
  // Checked before the loop so that q + n is never formed beyond the end of a buffer shorter than
  // the pattern.
  if (static_cast<size_t>(end - p) < n) return nullptr;
  for (const unsigned char* q = p; q + n <= end; q++)
    if (memcmp(q, what, n) == 0) return q;
  return nullptr;
}

lmr_str* textOf(const char* s) { return lmr_str_new(s, strlen(s)); }

// The count is in bytes, not elements: the length is scaled by the element size of the array's
// kind. The returned pointer is borrowed from the array.
const unsigned char* bytesOf(lmr_bytes* a, uint64_t* count) {
  *count = a->length * lmr_bytes_elem_size(a->kind);
  return static_cast<const unsigned char*>(a->data);
}

}  // namespace

extern "C" {

void lmr_sha256_block(uint32_t* h, const unsigned char* block) {
  uint32_t w[64];
  for (int i = 0; i < 16; i++) w[i] = be32(block + 4 * i);
  // Expands the 16 message words to 64, each from four earlier ones. Sums wrap modulo 2^32 on
  // purpose, which unsigned arithmetic guarantees.
  for (int i = 16; i < 64; i++) {
    const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; i++) {
    const uint32_t S1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
    const uint32_t ch = (e & f) ^ (~e & g);
    const uint32_t t1 = k + S1 + ch + kSha256K[i] + w[i];
    const uint32_t S0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
    const uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
    const uint32_t t2 = S0 + maj;
    // The variables move down one place, starting from the last, so each is read before it is
    // overwritten. Here k is the eighth working variable, since h already names the state.
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Adding to the old state, not replacing it, chains the blocks: each result depends on every
  // block before it.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += k;
}

void lmr_sha1_block(uint32_t* h, const unsigned char* block) {
  uint32_t w[80];
  for (int i = 0; i < 16; i++) w[i] = be32(block + 4 * i);
  for (int i = 16; i < 80; i++) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; i++) {
    uint32_t f, k;
    // Four phases of 20 rounds each choose their own mixing function and constant; the schedule
    // and rotation of variables are the same throughout.
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5a827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8f1bbcdc;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6;
    }
    const uint32_t t = rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = t;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

void lmr_md5_block(uint32_t* h, const unsigned char* block) {
  uint32_t m[16];
  for (int i = 0; i < 16; i++) m[i] = le32(block + 4 * i);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
  for (int i = 0; i < 64; i++) {
    uint32_t f;
    int g;
    // Each phase reads all 16 words once in its own order. The first index is 0 for step 0, 81 %
    // 16 = 1 for step 16, 101 % 16 = 5 for step 32 and 336 % 16 = 0 for step 48.
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // Keeps the old d, which becomes the next a. The assignment to a must wait until after the sum
    // for b, which still needs the old a; f was computed before any variable moved.
    const uint32_t t = d;
    d = c;
    c = b;
    b = b + rotl(a + f + kMd5K[i] + m[g], kMd5R[i]);
    a = t;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
}

void lmr_sha256_digest(const unsigned char* data, uint64_t count, unsigned char* out) {
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  digestWith(lmr_sha256_block, h, data, count, true);
  putWords(h, 8, out, true);
}

void lmr_sha1_digest(const unsigned char* data, uint64_t count, unsigned char* out) {
  uint32_t h[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  digestWith(lmr_sha1_block, h, data, count, true);
  putWords(h, 5, out, true);
}

void lmr_md5_digest(const unsigned char* data, uint64_t count, unsigned char* out) {
  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  digestWith(lmr_md5_block, h, data, count, false);
  putWords(h, 4, out, false);
}

// Returns the digest size, or 0 for an unknown name with out left untouched. Names match exactly,
// including case, and out needs room for 32 bytes if the algorithm can vary.
uint64_t lmr_crypto_digest_raw(const char* algorithm, const unsigned char* data, uint64_t count, unsigned char* out) {
  if (strcmp(algorithm, "sha256") == 0) {
    lmr_sha256_digest(data, count, out);
    return 32;
  }
  if (strcmp(algorithm, "sha1") == 0) {
    lmr_sha1_digest(data, count, out);
    return 20;
  }
  if (strcmp(algorithm, "md5") == 0) {
    lmr_md5_digest(data, count, out);
    return 16;
  }
  return 0;
}

uint64_t lmr_crypto_hmac_raw(const char* algorithm, const unsigned char* key, uint64_t key_length,
                             const unsigned char* message, uint64_t message_length, unsigned char* out) {
  // All three digests work on 64-byte blocks, so one key size fits them all. Shorter keys keep
  // zeros at the end; a 100-byte key under sha1 becomes 20 digest bytes and 44 zeros.
  unsigned char k[64] = {0};
  if (key_length > 64) {
    if (!lmr_crypto_digest_raw(algorithm, key, key_length, k)) return 0;
  } else if (key_length) {
    memcpy(k, key, key_length);
  }
  // Keeps the allocation size below from wrapping around.
  if (message_length > SIZE_MAX - 64) return 0;
  // The digest functions take one contiguous range, so the padded key and the message are joined
  // in a temporary block.
  unsigned char* inner = static_cast<unsigned char*>(malloc(64 + message_length));
  if (!inner) return 0;
  for (int i = 0; i < 64; i++) inner[i] = k[i] ^ 0x36;
  if (message_length) memcpy(inner + 64, message, message_length);
  unsigned char innerDigest[32];
  const uint64_t n = lmr_crypto_digest_raw(algorithm, inner, 64 + message_length, innerDigest);
  free(inner);
  // For a key of up to 64 bytes this is where an unknown algorithm first shows.
  if (!n) return 0;
  unsigned char outer[64 + 32];
  for (int i = 0; i < 64; i++) outer[i] = k[i] ^ 0x5c;
  memcpy(outer + 64, innerDigest, n);
  return lmr_crypto_digest_raw(algorithm, outer, 64 + n, out);
}

lmr_str* lmr_hash_digest_raw(lmr_str* algorithm, const unsigned char* data, uint64_t count, lmr_str* encoding) {
  unsigned char d[32];
  size_t n;
  // Any name other than "sha1" selects SHA-256, and any encoding other than "hex" selects base64.
  if (isExactly(algorithm, "sha1")) {
    lmr_sha1_digest(data, count, d);
    n = 20;
  } else {
    lmr_sha256_digest(data, count, d);
    n = 32;
  }
  // Sized for the longest result, 32 bytes as 64 hex digits with no terminator. Base64 needs at
  // most 44.
  char text[64];
  const size_t len = isExactly(encoding, "hex") ? hexInto(text, d, n, kHex) : b64Into(text, d, n);
  return lmr_str_new(text, len);
}

lmr_str* lmr_crypto_hash_digest_str(lmr_str* algorithm, lmr_str* data, lmr_str* encoding) {
  return lmr_hash_digest_raw(algorithm, reinterpret_cast<const unsigned char*>(data->bytes), data->len, encoding);
}

lmr_str* lmr_crypto_hash_digest_bytes(lmr_str* algorithm, lmr_bytes* data, lmr_str* encoding) {
  uint64_t n;
  const unsigned char* p = bytesOf(data, &n);
  return lmr_hash_digest_raw(algorithm, p, n, encoding);
}

lmr_str* lmr_crypto_random_uuid(void) {
  unsigned char b[16];
  lmr_sys_random(b, sizeof b);
  // Sets the version 4 and variant bits that mark a random UUID, keeping the other random bits:
  // 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char text[36];
  size_t o = 0;
  for (int i = 0; i < 16; i++) {
    // Dashes before these bytes give the 8-4-4-4-12 grouping, 32 digits and 4 dashes filling the
    // 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) text[o++] = '-';
    o += hexInto(text + o, b + i, 1, kHex);
  }
  return lmr_str_new(text, o);
}

lmr_str* lmr_crypto_random_string(lmr_str* encoding, double size) {
  // Written as a negated range test so that NaN, for which every comparison is false, is rejected
  // as well.
  if (!(size >= 0 && size <= 2147483647.0)) {
    char num[LMR_F64_TEXT_BUF];
    size_t nl = lmr_f64_to_str(num, size);
    char msg[128];
    int n = snprintf(msg, sizeof msg,
                     "The value of \"size\" is out of range. It must be >= 0 && <= 2147483647. Received %.*s",
                     static_cast<int>(nl), num);
    lmr_throw_error_msg_code(LMR_ERROR_CLASS_RANGE, msg, static_cast<size_t>(n), "ERR_OUT_OF_RANGE");
    return nullptr;
  }
  // A fraction is dropped, so 3.7 asks for 3 bytes. The size counts random bytes, not characters:
  // 16 gives 32 hex digits or 24 base64 characters.
  const size_t count = static_cast<size_t>(size);
  // A request for 0 bytes may return null from malloc, which would be mistaken for running out of
  // memory.
  unsigned char* b = static_cast<unsigned char*>(malloc(count ? count : 1));
  if (!b) lmr_arr_oom();
  lmr_sys_random(b, count);
  const bool hex = isExactly(encoding, "hex");
  const size_t cap = hex ? count * 2 : (count + 2) / 3 * 4;
  char* text = static_cast<char*>(malloc(cap ? cap : 1));
  if (!text) lmr_arr_oom();
  const size_t len = hex ? hexInto(text, b, count, kHex) : b64Into(text, b, count);
  free(b);
  lmr_str* s = lmr_str_new(text, len);
  free(text);
  return s;
}

// ---- certificates ----

int lmr_x509_der(const unsigned char* bytes, uint64_t count, const unsigned char** der, uint64_t* der_length,
                 unsigned char** to_free) {
  *to_free = nullptr;
  const unsigned char* end = bytes + count;
  // The PEM marker is looked for first and anywhere in the input, so text ahead of the certificate
  // is allowed. Only the first certificate is read.
  const unsigned char* begin = findBytes(bytes, end, kPemBegin, 27);
  if (begin) {
    const unsigned char* body = begin + 27;
    const unsigned char* stop = findBytes(body, end, kPemEnd, 25);
    // Without an end marker, everything up to the end of the input is taken as the body.
    if (!stop) stop = end;
    const uint64_t bodyLen = static_cast<uint64_t>(stop - body);
    // Every four symbols give three bytes, and the extra 6 cover the rounding and an incomplete
    // last group. A body of 7 symbols gets 9 bytes and needs 5.
    unsigned char* out = static_cast<unsigned char*>(malloc(bodyLen / 4 * 3 + 6));
    if (!out) lmr_arr_oom();
    uint64_t o = 0;
    uint32_t acc = 0;
    int have = 0;
    for (const unsigned char* p = body; p < stop; p++) {
      const int v = b64Value(*p);
      if (v < 0) continue;
      acc = (acc << 6) | static_cast<uint32_t>(v);
      if (++have == 4) {
        out[o++] = static_cast<unsigned char>(acc >> 16);
        out[o++] = static_cast<unsigned char>(acc >> 8);
        out[o++] = static_cast<unsigned char>(acc);
        acc = 0;
        have = 0;
      }
    }
    // Two leftover symbols hold 12 bits, so one byte remains after dropping 4; three hold 18 bits,
    // so two bytes remain after dropping 2. A single leftover symbol has too few bits for a byte
    // and is ignored.
    if (have == 2) {
      out[o++] = static_cast<unsigned char>(acc >> 4);
    } else if (have == 3) {
      out[o++] = static_cast<unsigned char>(acc >> 10);
      out[o++] = static_cast<unsigned char>(acc >> 2);
    }
    *der = out;
    *der_length = o;
    *to_free = out;
    return 1;
  }
  // DER is accepted on its first byte alone, the SEQUENCE tag. The result then points into the
  // caller's buffer and to_free stays null, so those bytes must outlive its use.
  if (count > 0 && bytes[0] == 0x30) {
    *der = bytes;
    *der_length = count;
    return 1;
  }
  static const char kMsg[] = "error:0480006C:PEM routines::no start line";
  lmr_throw_error_msg_code(LMR_ERROR_CLASS_ERROR, kMsg, sizeof kMsg - 1, "ERR_OSSL_PEM_NO_START_LINE");
  return 0;
}

// Reads one element header and returns the start of its content, or null with tag and length
// unset. On success the content is known to end no later than end, so callers can add the length
// to step to the next element.
const unsigned char* lmr_der_tl(const unsigned char* p, const unsigned char* end, unsigned* tag, uint64_t* length) {
  if (p > end || end - p < 2) return nullptr;
  const unsigned t = p[0];
  uint64_t len = p[1];
  p += 2;
  // In the long form the low seven bits count the length bytes that follow. The header 30 82 01 0A
  // has two of them, giving 0x010A = 266. A count of 0, the indefinite form, is refused, and more
  // than 8 would not fit len.
  if (len >= 0x80) {
    const unsigned n = len & 0x7F;
    if (n < 1 || n > 8 || static_cast<uint64_t>(end - p) < n) return nullptr;
    len = 0;
    for (unsigned i = 0; i < n; i++) len = (len << 8) | *p++;
  }
  if (len > static_cast<uint64_t>(end - p)) return nullptr;
  *tag = t;
  *length = len;
  return p;
}

size_t lmr_x509_time_print(unsigned tag, const unsigned char* b, uint64_t count, char* out) {
  // UTCTime must be YYMMDDhhmmssZ and GeneralizedTime YYYYMMDDhhmmssZ. Fractions, zone offsets and
  // other tags yield 0, meaning no text.
  const uint64_t need = tag == 0x17 ? 13 : tag == 0x18 ? 15 : 0;
  if (!need || count != need || b[count - 1] != 'Z') return 0;
  for (uint64_t i = 0; i + 1 < count; i++)
    if (b[i] < '0' || b[i] > '9') return 0;
  auto two = [&](uint64_t at) { return (b[at] - '0') * 10 + (b[at + 1] - '0'); };
  int year;
  uint64_t at;
  if (tag == 0x17) {
    const int yy = two(0);
    // Two-digit years pivot at 50: 49 means 2049 and 50 means 1950.
    year = yy < 50 ? 2000 + yy : 1900 + yy;
    at = 2;
  } else {
    year = two(0) * 100 + two(2);
    at = 4;
  }
  const int month = two(at);
  // The month indexes a table below, so it must be checked before use.
  if (month < 1 || month > 12) return 0;
  // The caller's buffer must hold 32 bytes. The day is padded with a space and the clock fields
  // with zeros, so day 05 prints as a space and 5.
  const int n = snprintf(out, 32, "%s %2d %02d:%02d:%02d %d GMT", lmr_month_abbrev[month - 1], two(at + 2),
                         two(at + 4), two(at + 6), two(at + 8), year);
  return n > 0 && n < 32 ? static_cast<size_t>(n) : 0;
}

lmr_str* lmr_x509_fingerprint_raw(const unsigned char* bytes, uint64_t count) {
  const unsigned char* der;
  uint64_t n;
  unsigned char* block;
  if (!lmr_x509_der(bytes, count, &der, &n, &block)) return nullptr;
  unsigned char d[20];
  lmr_sha1_digest(der, n, d);
  // Freed only after hashing, as der may point into this block. For DER input the block is null,
  // which free accepts.
  free(block);
  // Room for 40 hex digits and 19 colons, without a terminator.
  char text[59];
  size_t o = 0;
  for (int i = 0; i < 20; i++) {
    if (i) text[o++] = ':';
    o += hexInto(text + o, d + i, 1, kHexUpper);
  }
  return lmr_str_new(text, o);
}

lmr_str* lmr_x509_validity_raw(const unsigned char* bytes, uint64_t count, int which) {
  const unsigned char* der;
  uint64_t n;
  unsigned char* block;
  if (!lmr_x509_der(bytes, count, &der, &n, &block)) return nullptr;
  // The answer unless parsing succeeds. A malformed certificate thus gives this text and no
  // exception; only input that is neither PEM nor DER throws and returns null.
  const char* result = kBadTime;
  char text[32];
  // The steps run in a lambda so that each early return still reaches the free below.
  [&] {
    if (n < 2) return;
    const unsigned char* end = der + n;
    unsigned tag;
    uint64_t len;
    const unsigned char* outer = lmr_der_tl(der, end, &tag, &len);
    if (!outer || tag != 0x30 || len < 2) return;
    const unsigned char* outerEnd = outer + len;
    const unsigned char* tbs = lmr_der_tl(outer, outerEnd, &tag, &len);
    if (!tbs || tag != 0x30) return;
    const unsigned char* tbsEnd = tbs + len;
    const unsigned char* p = tbs;
    int counter = 0;
    // Skips the fields ahead of the validity period: the optional version tagged 0xA0, then serial
    // number, signature algorithm and issuer. With a version the counter runs 1, 2, 3, 4; without
    // one the serial number sets it to 2 at once, so both cases stop after the issuer.
    while (counter < 4) {
      const unsigned char* content = lmr_der_tl(p, tbsEnd, &tag, &len);
      if (!content) return;
      counter = (tag == 0xA0 || counter > 0) ? counter + 1 : 2;
      p = content + len;
    }
    const unsigned char* validity = lmr_der_tl(p, tbsEnd, &tag, &len);
    if (!validity || tag != 0x30 || len < 2) return;
    const unsigned char* validityEnd = validity + len;
    const unsigned char* t = lmr_der_tl(validity, validityEnd, &tag, &len);
    if (!t) return;
    // The first element is the start of validity; a nonzero which steps over its content to the
    // end date.
    if (which) {
      t = lmr_der_tl(t + len, validityEnd, &tag, &len);
      if (!t) return;
    }
    if (tag != 0x17 && tag != 0x18) return;
    if (lmr_x509_time_print(tag, t, len, text)) result = text;
  }();
  free(block);
  return textOf(result);
}

lmr_str* lmr_crypto_x509_fingerprint(lmr_bytes* cert) {
  uint64_t n;
  const unsigned char* p = bytesOf(cert, &n);
  return lmr_x509_fingerprint_raw(p, n);
}

lmr_str* lmr_crypto_x509_fingerprint_str(lmr_str* cert) {
  return lmr_x509_fingerprint_raw(reinterpret_cast<const unsigned char*>(cert->bytes), cert->len);
}

// The array and string forms differ only in how they find the bytes. The last argument selects the
// date, 0 for the start and 1 for the end.
lmr_str* lmr_crypto_x509_valid_from(lmr_bytes* cert) {
  uint64_t n;
  const unsigned char* p = bytesOf(cert, &n);
  return lmr_x509_validity_raw(p, n, 0);
}

lmr_str* lmr_crypto_x509_valid_to(lmr_bytes* cert) {
  uint64_t n;
  const unsigned char* p = bytesOf(cert, &n);
  return lmr_x509_validity_raw(p, n, 1);
}

lmr_str* lmr_crypto_x509_valid_from_str(lmr_str* cert) {
  return lmr_x509_validity_raw(reinterpret_cast<const unsigned char*>(cert->bytes), cert->len, 0);
}

lmr_str* lmr_crypto_x509_valid_to_str(lmr_str* cert) {
  return lmr_x509_validity_raw(reinterpret_cast<const unsigned char*>(cert->bytes), cert->len, 1);
}

}  // extern "C"
