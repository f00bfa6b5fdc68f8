#pragma once
// The pieces of the editor that do not depend on any web view: the file
// rule of the "halvo-ui" scheme, the MIME table, the page URL, the page
// object script and the script that delivers one controller text to the
// page. The plug-in and the editor helper process both use them, so the
// page is served and addressed the same way whichever side runs the web view.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvo {

inline constexpr const char* kUiScheme = "halvo-ui";
// The error code every refused request is answered with.
inline constexpr int kUiFileErrorCode = -1100;

// MIME type for a file name by its extension, compared in lower case;
// "application/octet-stream" for an unknown extension or none.
const char* uiMimeTypeForPath(std::string_view path);

struct UiFileResult {
  bool ok = false;
  int errorCode = kUiFileErrorCode;  // meaningful when !ok
  const char* mimeType = "";
  const char* textEncoding = "utf-8";
  std::string bytes;
};

// Serves one request of the page: `root` is the UI folder, `urlPath` the
// path of the request URL as it arrived (percent-encoded). An empty path or
// "/" means "/index.html". The decoded, standardized path must stay inside
// the root, and so must the file's real path after symbolic links; only
// regular files are served. Every refusal is errorCode -1100. Any thread.
UiFileResult serveUiFile(const std::string& root, std::string_view urlPath);

// Lexical standardization of an absolute path: repeated and trailing
// slashes, "." and ".." resolved ("/.." stays "/"). Not for relative paths.
std::string standardizeUiPath(std::string_view path);

// 64-bit hash of the root's UTF-8 bytes that names the page's host.
uint64_t uiRootHash(std::string_view root);
// "halvo-ui://bundle-<16 hex digits>/index.html".
std::string uiPageUrl(std::string_view root);

// The script injected at document start in the main frame: window.halvoHost,
// which posts strings to the native message handler named "halvo".
std::string pageObjectScript();

// True for well-formed UTF-8 (no overlongs, no surrogates, nothing above
// U+10FFFF).
bool isValidUtf8(std::string_view text);

// The script that hands one controller text to the page's handlers.
std::string deliveryScript(std::string_view text);

}  // namespace halvo
