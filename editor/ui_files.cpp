// The web-view-independent half of the editor: file serving, MIME types,
// the page URL and the page's scripts.

#include "editor/ui_files.h"

#include "plugin/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace halvo {

namespace {

// A request path becomes file bytes in stages: percent-decoding, joining to the root, lexical
// standardization, a containment check, link resolution, a second containment check and the read.
// A failure at any stage returns a result that still has ok false and the refusal code, and
// success is marked only after the read. The two page scripts form a pair, since one defines
// window.halvoHost and the other calls its _deliver. No state is kept between calls.
struct MimeRow {
  const char* extension;
  const char* type;
};

// Extensions are lower case and without the dot, because the lookup lowers the file's extension
// and then compares exactly.
constexpr MimeRow kMimeTable[] = {
    {"css", "text/css"},           {"gif", "image/gif"},          {"htm", "text/html"},
    {"html", "text/html"},         {"ico", "image/x-icon"},       {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},         {"js", "text/javascript"},     {"json", "application/json"},
    {"map", "application/json"},   {"mjs", "text/javascript"},    {"png", "image/png"},
    {"svg", "image/svg+xml"},      {"ttf", "font/ttf"},           {"txt", "text/plain"},
    {"wasm", "application/wasm"},  {"woff", "font/woff"},         {"woff2", "font/woff2"},
};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// False for a broken escape or an escaped NUL, which no file name holds.
bool percentDecode(std::string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c != '%') {
      if (c == '\0') return false;
      out += c;
      continue;
    }
    // Two characters must follow the percent sign: "%41" passes with i + 2 = 2 and size 3, while
    // "%4" has size 2 and is refused.
    if (i + 2 >= in.size()) return false;
    int hi = hexValue(in[i + 1]);
    int lo = hexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    // "%2e" gives 2 * 16 + 14 = 46, a dot, so escaped dots are resolved like plain ones later.
    // Decoding is done once: "%252e" becomes the text "%2e".
    char decoded = static_cast<char>(hi * 16 + lo);
    if (decoded == '\0') return false;
    out += decoded;
    i += 2;
  }
  return true;
}

// Both paths must already be standardized, with no trailing slash. The character after the prefix
// must be a slash, otherwise /a/ui2/x would count as inside /a/ui. The root "/" needs its own case
// because it already ends in that slash.
bool inside(const std::string& root, const std::string& path) {
  if (path == root) return true;
  if (root == "/") return !path.empty() && path[0] == '/';
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// Gives an empty string when the path cannot be resolved, a missing file included; serveUiFile
// treats that as a refusal.
std::string realPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return {};
  return buffer;
}

// Opened without blocking: a FIFO in the folder must be refused, not waited on.
bool readRegularFile(const std::string& path, std::string& out) {
  // The caller passes a resolved path, so a symbolic link found here as the last component
  // appeared after the check, and O_NOFOLLOW makes the open fail.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  // The type is read from the open descriptor, so it describes the same file that is read below.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  out.clear();
  // Only a size hint: the loop reads until end of file, even if the length changes meanwhile.
  out.reserve(static_cast<size_t>(st.st_size));
  char piece[65536];
  for (;;) {
    ssize_t n = ::read(fd, piece, sizeof piece);
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(piece, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace

const char* uiMimeTypeForPath(std::string_view path) {
  size_t slash = path.rfind('/');
  // Only the last component is searched, so the dot in /v1.2/readme is not taken for an extension.
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const MimeRow& row : kMimeTable) {
    if (ext == row.extension) return row.type;
  }
  return "application/octet-stream";
}

std::string standardizeUiPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t next = path.find('/', i);
    if (next == std::string_view::npos) next = path.size();
    std::string_view part = path.substr(i, next - i);
    if (part == "..") {
      // A ".." with nothing left to remove is dropped: "/a/../../b" becomes "/b".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = next + 1;
  }
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

UiFileResult serveUiFile(const std::string& root, std::string_view urlPath) {
  UiFileResult result;
  // A relative root is refused first, since standardizing would silently turn "ui" into "/ui".
  if (root.empty() || root[0] != '/') return result;
  std::string decoded;
  if (!percentDecode(urlPath, decoded)) return result;
  if (decoded.empty() || decoded == "/") decoded = "/index.html";

  const std::string base = standardizeUiPath(root);
  // The doubled slash from the join is collapsed here. With root /p/ui, the request "/../x"
  // becomes /p/x, which the next check refuses.
  const std::string wanted = standardizeUiPath(base + "/" + decoded);
  if (!inside(base, wanted)) return result;

  // The lexical check keeps ".." out; the real paths keep symbolic links
  // inside the folder from leading out of it.
  const std::string realBase = realPath(base);
  const std::string realWanted = realPath(wanted);
  if (realBase.empty() || realWanted.empty() || !inside(realBase, realWanted)) return result;
  if (!readRegularFile(realWanted, result.bytes)) {
    result.bytes.clear();
    return result;
  }
  result.ok = true;
  result.errorCode = 0;
  // The type follows the requested name, not the name of a link's target.
  result.mimeType = uiMimeTypeForPath(wanted);
  return result;
}

uint64_t uiRootHash(std::string_view root) {
  uint64_t h = 0x14650FB0739D0383ull;
  // Taking bytes as unsigned keeps values above 127 from being sign-extended into the high bits.
  // The product wraps modulo 2^64, and the root is hashed as given, without standardizing it.
  for (unsigned char b : root) {
    h ^= b;
    h *= 0x100000001B3ull;
  }
  return h;
}

std::string uiPageUrl(std::string_view root) {
  // The text takes 18 + 16 + 11 = 45 characters and a terminator, so it fits.
  char text[64];
  std::snprintf(text, sizeof text, "halvo-ui://bundle-%016llx/index.html",
                static_cast<unsigned long long>(uiRootHash(root)));
  return text;
}

// The early return keeps registered handlers if the script runs again in the same page. Messages
// leave as JSON text and are dropped when there is no native handler. Incoming ones reach the
// handlers in registration order, and one that throws is logged without stopping the rest.
std::string pageObjectScript() {
  return R"JS((function () {
  if (window.halvoHost) return;
  var handlers = [];
  var native = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.halvo;
  window.halvoHost = {
    postMessage: function (message) {
      var text = JSON.stringify(message);
      if (native) native.postMessage(text);
    },
    onMessage: function (handler) {
      handlers.push(handler);
    },
    _deliver: function (message) {
      for (var i = 0; i < handlers.length; i++) {
        try {
          handlers[i](message);
        } catch (e) {
          console.error(e);
        }
      }
    }
  };
})();
)JS";
}

bool isValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    size_t length = utf8SequenceLength(p + i, text.size() - i);
    // Zero marks an ill-formed sequence; going on with it would never advance i.
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// The text goes in unquoted as an argument, so {"a":1} reaches the handlers as an object, not a
// string. The leading test makes the script do nothing in a page without the page object.
std::string deliveryScript(std::string_view text) {
  std::string script = "window.halvoHost && window.halvoHost._deliver(";
  script.append(text);
  script += ");";
  return script;
}

}  // namespace halvo
