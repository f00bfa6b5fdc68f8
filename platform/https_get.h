#pragma once
// Downloads over HTTPS, with the certificate and the host name verified.

#include <cstdint>
#include <string>
#include <vector>

namespace halvo::platform {

struct HttpsGetSettings {
  // Certificate authorities to trust instead of the system's (a PEM file).
  // Only tests set it, to trust their own loopback server.
  std::string caBundle;
  // The download fails when no byte moves for this long (connecting and the
  // TLS handshake included), or when it takes longer than the total.
  double noProgressSeconds = 30.0;
  double totalSeconds = 300.0;
};

// UI thread. The URL's scheme in lower case; false when the text is no
// absolute URL.
bool urlScheme(const std::string& url, std::string& scheme);

// UI thread; blocks until the download ends. GETs the URL over HTTPS, every
// redirect included (a redirect elsewhere fails). True with the body when the
// final answer is HTTP 200; otherwise false with a text that says why:
// "HTTP " + status for another status, or a description of the failure.
bool httpsGet(const std::string& url, const HttpsGetSettings& settings, std::vector<uint8_t>& body,
              std::string& error);

}  // namespace halvo::platform
