// Digests, HMAC, random identifiers and the certificate reader against
// Node's crypto (data/digests.txt, hmac.txt, random_size.txt, certs.txt and
// the certificates in data/certs/, from tools/gen_system_crypto_cases.mjs),
// plus hand-built DER for the time-text edge cases and malformed input.
#include <set>

#include "runtime/system/lmr_crypto.h"
#include "tests/runtime_core/rc_test_util.h"
#include "tests/runtime_system/sys_support.h"

namespace {

using namespace systest;

using rc::hexOf;

// Runs the digest, HMAC, random and certificate functions and compares their text with recorded
// rows or with values built here. Arguments are reference-counted: digestText, factsOfStr and
// factsOfBytes create and release their own, while the caller of u8 has to release what it
// returns. Certificate checks go through CertFacts, whether the input is PEM text, PEM bytes or
// DER. For inputs no file supplies, tlv and certWith assemble a small certificate byte by byte. A
// refused call returns null and leaves its error for thrown().
lmr_bytes* u8(const std::string& s) {
  return lmr_bytes_from_data(s.data(), s.size());
}

std::string digestText(const char* alg, const std::string& data, const char* enc) {
  lmr_bytes* b = u8(data);
  lmr_str* a = S(alg);
  lmr_str* e = S(enc);
  std::string out = take(lmr_crypto_hash_digest_bytes(a, b, e));
  lmr_bytes_release(b);
  lmr_str_release(a);
  lmr_str_release(e);
  return out;
}

TEST(Crypto, DigestsMatchNode) {
  auto rows = readTable("digests.txt");
  ASSERT_GT(rows.size(), 100u);
  // Row layout: input in hex, then SHA-256, SHA-1 and MD5 in hex, then SHA-256 and SHA-1 in
  // base64.
  for (auto& r : rows) {
    const std::string data = hexStr(r[0]);
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    // Sized for the longest of the three. The shorter digests leave old bytes behind them, so only
    // their first 20 or 16 bytes are compared.
    unsigned char out[32];
    EXPECT_EQ(lmr_crypto_digest_raw("sha256", p, data.size(), out), 32u);
    EXPECT_EQ(hexOf(out, 32), r[1]) << data.size();
    EXPECT_EQ(lmr_crypto_digest_raw("sha1", p, data.size(), out), 20u);
    EXPECT_EQ(hexOf(out, 20), r[2]) << data.size();
    EXPECT_EQ(lmr_crypto_digest_raw("md5", p, data.size(), out), 16u);
    EXPECT_EQ(hexOf(out, 16), r[3]) << data.size();
    EXPECT_EQ(digestText("sha256", data, "hex"), r[1]);
    EXPECT_EQ(digestText("sha1", data, "hex"), r[2]);
    EXPECT_EQ(digestText("sha256", data, "base64"), r[4]);
    EXPECT_EQ(digestText("sha1", data, "latin1"), r[5]);  // any other encoding: base64
    EXPECT_EQ(digestText("md5", data, "hex"), r[1]);      // only "sha1" selects SHA-1
  }
}

TEST(Crypto, StandardVectorsNamesAndTypedArrayBytes) {
  lmr_str* abc = S("abc");
  lmr_str* sha256 = S("sha256");
  lmr_str* sha1 = S("sha1");
  lmr_str* hex = S("hex");
  EXPECT_EQ(take(lmr_crypto_hash_digest_str(sha256, abc, hex)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(take(lmr_crypto_hash_digest_str(sha1, abc, hex)), "a9993e364706816aba3e25717850c26c9cd0d89d");
  unsigned char out[32];
  // A marker pattern, so that a write by a refused call would show.
  memset(out, 0xEE, sizeof out);
  // Names must match exactly, in lower case and without a hyphen; anything else returns a length
  // of 0.
  for (const char* bad : {"SHA256", "sha-256", "", "md4"})
    EXPECT_EQ(lmr_crypto_digest_raw(bad, reinterpret_cast<const unsigned char*>("abc"), 3, out), 0u);
  EXPECT_EQ(out[0], 0xEE);  // nothing written
  // A typed array contributes length x element size bytes.
  lmr_bytes* f = lmr_bytes_new(LMR_BYTES_FLOAT64, 3);
  lmr_bytes_set(f, 1, 1.5);
  // Three doubles of 8 bytes make 24. Hashing the same memory as plain bytes must give the same
  // digest as hashing the typed array.
  std::string raw(static_cast<char*>(f->data), 24);
  EXPECT_EQ(take(lmr_crypto_hash_digest_bytes(sha256, f, hex)), digestText("sha256", raw, "hex"));
  lmr_bytes_release(f);
  for (lmr_str* s : {abc, sha256, sha1, hex}) lmr_str_release(s);
}

TEST(Crypto, HmacMatchesNode) {
  auto rows = readTable("hmac.txt");
  ASSERT_GT(rows.size(), 100u);
  for (auto& r : rows) {
    const std::string key = hexStr(r[1]), msg = hexStr(r[2]);
    unsigned char out[32];
    const uint64_t n = lmr_crypto_hmac_raw(r[0].c_str(), reinterpret_cast<const unsigned char*>(key.data()),
                                           key.size(), reinterpret_cast<const unsigned char*>(msg.data()), msg.size(),
                                           out);
    // n is the length the call reported, so an algorithm it did not know would give an empty
    // string and fail against the row.
    EXPECT_EQ(hexOf(out, n), r[3]) << r[0] << " key " << key.size() << " msg " << msg.size();
  }
  // A key longer than a block is replaced by its digest.
  unsigned char key[65], keyDigest[32], a[32], b[32];
  for (int i = 0; i < 65; i++) key[i] = static_cast<unsigned char>(i * 3);
  // SHA-256 works on 64-byte blocks, so 65 bytes is the shortest key that HMAC hashes first.
  // Passing the digest as the key must then give the same result.
  lmr_sha256_digest(key, 65, keyDigest);
  const unsigned char msg[] = "message";
  EXPECT_EQ(lmr_crypto_hmac_raw("sha256", key, 65, msg, 7, a), 32u);
  EXPECT_EQ(lmr_crypto_hmac_raw("sha256", keyDigest, 32, msg, 7, b), 32u);
  EXPECT_EQ(hexOf(a, 32), hexOf(b, 32));
  EXPECT_EQ(lmr_crypto_hmac_raw("sha512", key, 65, msg, 7, a), 0u);
  // The short key skips the step that hashes long keys, so the unknown name must be refused on
  // this path too.
  EXPECT_EQ(lmr_crypto_hmac_raw("sha512", key, 3, msg, 7, a), 0u);
}

TEST(Crypto, RandomUuidsAndStrings) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; i++) {
    const std::string u = take(lmr_crypto_random_uuid());
    ASSERT_EQ(u.size(), 36u);
    // Position 14 is the version digit, 4 for random identifiers. Position 19 begins with the
    // variant bits 10, which leaves only 8, 9, a or b.
    EXPECT_EQ(u[14], '4');
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
    for (int dash : {8, 13, 18, 23}) EXPECT_EQ(u[dash], '-');
    for (size_t k = 0; k < u.size(); k++)
      if (u[k] != '-') {
        EXPECT_NE(std::string("0123456789abcdef").find(u[k]), std::string::npos);
      }
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 200u);
  lmr_str* hex = S("hex");
  lmr_str* b64 = S("base64");
  EXPECT_EQ(take(lmr_crypto_random_string(hex, 0)), "");
  EXPECT_EQ(take(lmr_crypto_random_string(b64, 0)), "");
  const std::string one = take(lmr_crypto_random_string(b64, 1));
  // Base64 turns each three bytes into four characters and pads the last group: one byte ends in
  // "==", two in "=", and 300 bytes make exactly 400 characters.
  EXPECT_EQ(one.size(), 4u);
  EXPECT_EQ(one.substr(2), "==");
  const std::string two = take(lmr_crypto_random_string(b64, 2));
  EXPECT_EQ(two.size(), 4u);
  EXPECT_EQ(two[3], '=');
  EXPECT_NE(two[2], '=');
  EXPECT_EQ(take(lmr_crypto_random_string(hex, 2.9)).size(), 4u);  // two bytes
  EXPECT_EQ(take(lmr_crypto_random_string(b64, 300)).size(), 400u);
  auto rows = readTable("random_size.txt");
  ASSERT_GT(rows.size(), 50u);
  for (auto& r : rows) {
    const double size = hexNum(r[0]);
    if (r[1] == "-") {
      if (size > 4096) continue;  // accepted; not drawn for real here
      const std::string s = take(lmr_crypto_random_string(hex, size));
      EXPECT_EQ(s.size(), 2 * static_cast<size_t>(size));
      EXPECT_EQ(thrown(), "none");
      continue;
    }
    EXPECT_EQ(lmr_crypto_random_string(hex, size), nullptr);
    // A refused size is recorded as the error code, a colon and the message in hex.
    const size_t colon = r[1].find(':');
    EXPECT_EQ(thrown(), "RangeError|" + r[1].substr(0, colon) + "|" + hexStr(r[1].substr(colon + 1))) << size;
  }
  // Sizes the table leaves out: large integers are written as plain number
  // text, without digit groups.
  EXPECT_EQ(lmr_crypto_random_string(hex, 4294967297.0), nullptr);
  EXPECT_EQ(thrown(), "RangeError|ERR_OUT_OF_RANGE|The value of \"size\" is out of range. It must be >= 0 && <= "
                      "2147483647. Received 4294967297");
  lmr_str_release(hex);
  lmr_str_release(b64);
}

std::string readFile(const std::string& path) {
  // Binary mode, since DER may hold any byte value.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct CertFacts {
  std::string fingerprint, from, to;
};

CertFacts factsOfStr(const std::string& cert) {
  lmr_str* s = S(cert);
  CertFacts f{take(lmr_crypto_x509_fingerprint_str(s)), take(lmr_crypto_x509_valid_from_str(s)),
              take(lmr_crypto_x509_valid_to_str(s))};
  lmr_str_release(s);
  return f;
}

CertFacts factsOfBytes(const std::string& cert) {
  lmr_bytes* b = u8(cert);
  CertFacts f{take(lmr_crypto_x509_fingerprint(b)), take(lmr_crypto_x509_valid_from(b)),
              take(lmr_crypto_x509_valid_to(b))};
  lmr_bytes_release(b);
  return f;
}

TEST(Crypto, CertificatesMatchNode) {
  // Split at tabs because the dates contain spaces. The columns are file name, fingerprint, start
  // and end of validity.
  auto rows = readTable("certs.txt", '\t');
  ASSERT_GE(rows.size(), 5u);
  const std::string dir = dataPath("certs/");
  for (auto& r : rows) {
    const std::string pem = readFile(dir + r[0] + ".pem");
    const std::string der = readFile(dir + r[0] + ".der");
    ASSERT_FALSE(pem.empty());
    ASSERT_FALSE(der.empty());
    // The byte functions take PEM as well as DER, and all three routes must agree.
    for (const CertFacts& f : {factsOfStr(pem), factsOfBytes(pem), factsOfBytes(der)}) {
      EXPECT_EQ(f.fingerprint, r[1]) << r[0];
      EXPECT_EQ(f.from, r[2]) << r[0];
      EXPECT_EQ(f.to, r[3]) << r[0];
    }
    // Text around the PEM block, and a second certificate after it.
    const std::string other = readFile(dir + rows[0][0] + ".pem");
    // The leading line has to be skipped and the first block used. In the first row the appended
    // certificate is the same one, so only later rows would show a wrong pick.
    const CertFacts wrapped = factsOfStr("subject=whatever\n" + pem + other);
    EXPECT_EQ(wrapped.fingerprint, r[1]);
    EXPECT_EQ(wrapped.to, r[3]);
    // Without its end line the body runs to the end of the input.
    const std::string noEnd = pem.substr(0, pem.find("-----END"));
    EXPECT_EQ(factsOfStr(noEnd).fingerprint, r[1]);
    // DER with trailing bytes: the fingerprint covers them too.
    const std::string trailing = der + std::string("\x00\x01", 2);
    unsigned char sha[20];
    lmr_sha1_digest(reinterpret_cast<const unsigned char*>(trailing.data()), trailing.size(), sha);
    std::string want;
    for (int i = 0; i < 20; i++) {
      // Just fits a colon, two digits and the terminator.
      char two[4];
      snprintf(two, sizeof two, "%s%02X", i ? ":" : "", sha[i]);
      want += two;
    }
    const CertFacts t = factsOfBytes(trailing);
    EXPECT_EQ(t.fingerprint, want);
    EXPECT_EQ(t.from, r[2]);
  }
}

TEST(Crypto, MalformedCertificates) {
  const std::string pem = readFile(dataPath("certs/ec-v3.pem"));
  const std::string der = readFile(dataPath("certs/ec-v3.der"));
  const std::string noStart = "Error|ERR_OSSL_PEM_NO_START_LINE|error:0480006C:PEM routines::no start line";
  // None of these offers a usable start: one begins with tag 0x31 rather than 0x30, one has lost
  // its first dash, and one has the wrong label.
  for (const std::string& bad : {std::string(""), std::string("not a certificate"), std::string("\x31\x02\x05\x00", 4),
                                 pem.substr(1), std::string("-----BEGIN CERT-----\nAAAA\n")}) {
    lmr_str* s = S(bad);
    EXPECT_EQ(lmr_crypto_x509_fingerprint_str(s), nullptr);
    EXPECT_EQ(thrown(), noStart);
    EXPECT_EQ(lmr_crypto_x509_valid_from_str(s), nullptr);
    EXPECT_EQ(thrown(), noStart);
    lmr_bytes* b = u8(bad);
    EXPECT_EQ(lmr_crypto_x509_valid_to(b), nullptr);
    EXPECT_EQ(thrown(), noStart);
    lmr_bytes_release(b);
    lmr_str_release(s);
  }
  // Readable containers with unreadable contents: a fingerprint, and "Bad
  // time value" for the validity.
  const std::string truncatedPem = pem.substr(0, pem.size() / 2);
  const std::string garbledPem = "-----BEGIN CERTIFICATE-----\n!!!! not base64 at all ####\n-----END CERTIFICATE-----\n";
  // A first byte of 0x30 is enough to be taken as DER, so even that single byte gets a
  // fingerprint. The last two claim lengths that cannot be met: 0x84 announces four length bytes
  // worth 4294967295, and 0x89 announces nine that never come. The reader must stay within the
  // input.
  for (const std::string& odd : {truncatedPem, garbledPem, der.substr(0, 40), der.substr(0, 1), std::string("\x30", 1),
                                 std::string("\x30\x84\xff\xff\xff\xff", 6), std::string("\x30\x89", 2)}) {
    const CertFacts f = factsOfBytes(odd);
    // Twenty SHA-1 bytes as two digits each, with 19 colons between them: 40 + 19 = 59.
    EXPECT_EQ(f.fingerprint.size(), 59u);
    EXPECT_EQ(f.from, "Bad time value");
    EXPECT_EQ(f.to, "Bad time value");
    EXPECT_EQ(thrown(), "none");
  }
}

// DER element with a short or long length.
std::string tlv(unsigned char tag, const std::string& content) {
  std::string out(1, static_cast<char>(tag));
  // Below 128 one byte holds the length. Above that, 0x82 announces two more, high byte first: 150
  // becomes 82 00 96. Content must stay under 65536 bytes.
  if (content.size() < 0x80) {
    out += static_cast<char>(content.size());
  } else {
    out += '\x82';
    out += static_cast<char>(content.size() >> 8);
    out += static_cast<char>(content.size() & 0xFF);
  }
  return out + content;
}

std::string certWith(unsigned char tag1, const std::string& t1, unsigned char tag2, const std::string& t2,
                     bool withVersion) {
  std::string tbs;
  // The version element is optional in a certificate, so the reader has to find the validity with
  // and without it.
  if (withVersion) tbs += tlv(0xA0, tlv(0x02, "\x02"));
  tbs += tlv(0x02, "\x01");                     // serial
  tbs += tlv(0x30, tlv(0x06, "\x2a\x03"));      // algorithm
  tbs += tlv(0x30, std::string(150, 'i'));      // issuer, long enough for a two-byte length
  // The validity: two time elements whose tags and texts the caller picks, well formed or not.
  tbs += tlv(0x30, tlv(tag1, t1) + tlv(tag2, t2));
  tbs += tlv(0x30, "");                         // subject
  return tlv(0x30, tlv(0x30, tbs) + tlv(0x30, "") + tlv(0x03, "\x00"));
}

TEST(Crypto, ValidityTimeTexts) {
  // A two-digit year from 50 on belongs to the 1900s and a lower one to the 2000s, so 50 is 1950
  // and 49 is 2049. Only the month is checked for range, as it selects a name; day numbers below
  // 10 are padded with a space.
  const struct {
    unsigned char tag;
    std::string text, want;
  } cases[] = {
      {0x17, "500101000000Z", "Jan  1 00:00:00 1950 GMT"},
      {0x17, "491231235959Z", "Dec 31 23:59:59 2049 GMT"},
      {0x18, "20991105091530Z", "Nov  5 09:15:30 2099 GMT"},
      {0x18, "00010228000000Z", "Feb 28 00:00:00 1 GMT"},
      {0x17, "200999776655Z", "Sep 99 77:66:55 2020 GMT"},  // day and time as written
      {0x17, "201301000000Z", "Bad time value"},            // month 13
      {0x17, "200001000000Z", "Bad time value"},            // month 0
      {0x17, "500101000000.5Z", "Bad time value"},          // fractional seconds
      {0x17, "500101000000+0100", "Bad time value"},        // an offset instead of Z
      {0x18, "500101000000Z", "Bad time value"},            // GeneralizedTime needs 15 bytes
      {0x17, "5001010000a0Z", "Bad time value"},
      {0x04, "500101000000Z", "Bad time value"},            // not a time tag
  };
  for (bool version : {true, false}) {
    for (auto& c : cases) {
      // The end time is fixed and valid, so a bad start time must not spoil it. The call further
      // down puts the same case in the end position.
      const CertFacts f = factsOfBytes(certWith(c.tag, c.text, 0x18, "20500101000000Z", version));
      EXPECT_EQ(f.from, c.want) << c.text << " version " << version;
      EXPECT_EQ(f.to, "Jan  1 00:00:00 2050 GMT");
      EXPECT_EQ(factsOfBytes(certWith(0x17, "500101000000Z", c.tag, c.text, version)).to, c.want) << c.text;
    }
  }
  // A Validity holding only one time has no notAfter.
  std::string one = certWith(0x17, "500101000000Z", 0x17, "500101000000Z", true);
  // Finds the two adjacent time elements, each 15 bytes long: tag, length and 13 characters.
  const size_t at = one.find(tlv(0x17, "500101000000Z") + tlv(0x17, "500101000000Z"));
  ASSERT_NE(at, std::string::npos);
  // Replaces the two-byte validity header and the 30 bytes after it with another 32, one time and
  // 15 filler bytes, so that the lengths of the enclosing elements stay right.
  one.replace(at - 2, 2 + 30, tlv(0x30, tlv(0x17, "500101000000Z") + std::string(15, '\x05')));
  EXPECT_EQ(factsOfBytes(one).to, "Bad time value");
  EXPECT_EQ(factsOfBytes(one).from, "Jan  1 00:00:00 1950 GMT");
}

}  // namespace
