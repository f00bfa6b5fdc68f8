/*
 * Downloads a URL into memory with libcurl, and extracts a URL's scheme with libcurl's own parser.
 * Each download gets a fresh easy handle and blocks in curl_easy_perform, which calls onData for
 * received bytes and onProgress for the stall clock. Both callbacks share one Transfer on
 * httpsGet's stack and note there why they ended a transfer. failureText reads those notes before
 * the curl code. Both public functions need curlReady to succeed first.
 */
#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "platform/https_get.h"

namespace halvo::platform {

namespace {

// Initialises libcurl once for the process. A failure is remembered too: later calls return false
// without another try.
bool curlReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

struct Transfer {
  std::vector<uint8_t>* body = nullptr;
  std::chrono::steady_clock::time_point lastProgress;
  // No byte count is -1, so the first onProgress call counts as progress and restarts the stall
  // clock.
  curl_off_t lastDown = -1;
  curl_off_t lastUp = -1;
  double noProgressSeconds = 30.0;
  bool stalled = false;
  bool outOfMemory = false;
};

size_t onData(char* data, size_t size, size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  const size_t bytes = size * count;
  // An exception must not unwind through libcurl's C frames, so a failed allocation becomes a flag
  // and a short count.
  try {
    transfer->body->insert(transfer->body->end(), reinterpret_cast<uint8_t*>(data),
                           reinterpret_cast<uint8_t*>(data) + bytes);
  } catch (...) {
    transfer->outOfMemory = true;
    return 0;  // ends the transfer
  }
  transfer->lastProgress = std::chrono::steady_clock::now();
  return bytes;
}

// Called about once a second and whenever bytes move: a transfer that stays
// still for the whole no-progress time is ended, also while it connects.
int onProgress(void* context, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* transfer = static_cast<Transfer*>(context);
  const auto now = std::chrono::steady_clock::now();
  if (down != transfer->lastDown || up != transfer->lastUp) {
    transfer->lastDown = down;
    transfer->lastUp = up;
    transfer->lastProgress = now;
    return 0;
  }
  const double still = std::chrono::duration<double>(now - transfer->lastProgress).count();
  if (still < transfer->noProgressSeconds) return 0;
  transfer->stalled = true;
  // Non-zero makes curl abort; the stalled flag lets failureText report a time-out instead of an
  // abort.
  return 1;
}

// Rounds up and clamps to 1 ms through one day: 0.0015 s gives 2 ms. The result is never 0, which
// curl would take as "use the default" or "no limit".
long wholeMilliseconds(double seconds) {
  // Negated so that NaN lands here as well.
  if (!(seconds > 0.001)) return 1;
  if (seconds > 86400.0) return 86400000;
  return static_cast<long>(std::ceil(seconds * 1000.0));
}

std::string failureText(CURLcode code, const Transfer& transfer, const char* detail) {
  // The flags come first because curl's own code only says that a callback ended the transfer.
  if (transfer.stalled) return "the request timed out";
  if (transfer.outOfMemory) return "the download does not fit in memory";
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return "the request timed out";
    case CURLE_URL_MALFORMAT:
      return "the URL is not valid";
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "the server redirected the download away from https";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "a server with the specified hostname could not be found";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "the proxy server could not be found";
    case CURLE_COULDNT_CONNECT:
      return "could not connect to the server";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return "the certificate for this server is invalid";
    case CURLE_SSL_CONNECT_ERROR:
      return "a secure connection to the server cannot be made";
    case CURLE_TOO_MANY_REDIRECTS:
      return "too many redirects";
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
      return "the network connection was lost";
    case CURLE_OUT_OF_MEMORY:
      return "the download does not fit in memory";
    default:
      break;
  }
  std::string text = "the download failed (";
  text += curl_easy_strerror(code);
  if (detail != nullptr && detail[0] != '\0') {
    text += ": ";
    text += detail;
  }
  text += ')';
  return text;
}

}  // namespace

bool urlScheme(const std::string& url, std::string& scheme) {
  scheme.clear();
  if (!curlReady()) return false;
  CURLU* handle = curl_url();
  if (handle == nullptr) return false;
  bool ok = false;
  char* part = nullptr;
  // The flag admits schemes this libcurl cannot transfer, so they are reported rather than
  // rejected. Text without a scheme fails to parse.
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(handle, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part != nullptr) {
    // tolower is undefined for negative char values, hence the unsigned cast.
    for (const char* c = part; *c != '\0'; ++c) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    ok = true;
  }
  // part is still null when parsing failed, which curl_free accepts.
  curl_free(part);
  curl_url_cleanup(handle);
  return ok;
}

bool httpsGet(const std::string& url, const HttpsGetSettings& settings, std::vector<uint8_t>& body,
              std::string& error) {
  body.clear();
  error.clear();
  if (!curlReady()) {
    error = "the download service cannot start";
    return false;
  }
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    error = "the download service cannot start";
    return false;
  }
  Transfer transfer;
  transfer.body = &body;
  transfer.noProgressSeconds = settings.noProgressSeconds > 0 ? settings.noProgressSeconds : 30.0;
  transfer.lastProgress = std::chrono::steady_clock::now();
  // curl writes here during the transfer, so the buffer must live until the handle is cleaned up.
  char detail[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // https for the first request and for every redirect.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 16L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 demands that the certificate matches the host name.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.caBundle.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, settings.caBundle.c_str());
    // Clears the default certificate directory, so that only the given bundle is trusted.
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  // No signals inside a host's process; time-outs come from the clocks below.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, wholeMilliseconds(transfer.noProgressSeconds));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, wholeMilliseconds(settings.totalSeconds > 0 ? settings.totalSeconds
                                                                                         : 300.0));
  // Progress calls are off by default; without this onProgress would never run and stalls would go
  // unnoticed.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  // Nothing persists between downloads: no cookies, no cached connections.
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);

  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  // Read before cleanup frees the handle. After redirects this is the last response's status.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);

  if (code != CURLE_OK) {
    error = failureText(code, transfer, detail);
    // Bytes received before the failure are dropped, so a caller never sees a partial body.
    body.clear();
    return false;
  }
  // curl reports success for error statuses too, so a 404 arrives here with its error page in the
  // body. The page is dropped and the error becomes "HTTP 404".
  if (status != 200) {
    char text[32];
    std::snprintf(text, sizeof text, "HTTP %ld", status);
    error = text;
    body.clear();
    return false;
  }
  return true;
}

}  // namespace halvo::platform
