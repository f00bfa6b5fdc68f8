// A second look at the editor from its outside: the halvo-ui file rule and
// MIME table, the page URL, the page object run under Node, the view's size
// rules, platform type, lifecycle order and timers on a fake web view, the
// exported halvo* functions, and the page's manifest as the identity reads it.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "controller/halvo_controller.h"
#include "diagnostics/identity.h"
#include "editor/bridged_web_view.h"
#include "editor/ui_files.h"
#include "editor/web_view_plug_view.h"
#include "platform/timer.h"
#include "platform/web_view.h"

// These declarations are written by hand. C linkage keeps parameter types out of the symbol name,
// so a signature that drifts from its definition would still link and go wrong only at run time.
extern "C" const char* halvoPluginUiRootForDiagnostics();
extern "C" void* halvoStartCadenceClock(void (*callback)(void*), void* context, double seconds);
extern "C" void halvoStopCadenceClock(void* timer);
extern "C" int32_t halvoDiagnosticBridgeAbiVersion();
extern "C" int32_t halvoInstallDiagnosticBridgeSink(Steinberg::FUnknown*, void (*)(void*, const char*, size_t), void*);
extern "C" int32_t halvoDeliverDiagnosticBridgeMessage(Steinberg::FUnknown*, const char*, size_t);
extern "C" int32_t halvoTickDiagnosticCadence(Steinberg::FUnknown*);

namespace {

namespace fs = std::filesystem;
using namespace Steinberg;
using halvo::HalvoController;
using halvo::platform::WebView;
using halvo::platform::WebViewConfig;

// Creates missing parent folders first. Binary mode keeps bytes such as 0x00 and 0xff as they are,
// and the temporary stream closes at the end of the statement, so the file is complete when this
// returns.
void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, not an error, so callers that need content
// have to check for it.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path tempDir() {
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array. A
  // failure gives an empty path, which the callers assert against before they write anything;
  // removing the folder is left to them.
  char pattern[] = "/tmp/orvane-probe-XXXXXX";
  return ::mkdtemp(pattern) != nullptr ? fs::path(pattern) : fs::path();
}

// ------------------------------------------------------------ halvo-ui files

TEST(ProbeMime, EveryRowAnyCaseAndTheFallback) {
  // Each extension is tried in lower case, in upper case and with a capital first letter, so
  // "woff2" is also looked up as "WOFF2" and "Woff2".
  const char* rows[][2] = {{"css", "text/css"},         {"gif", "image/gif"},         {"htm", "text/html"},
                           {"html", "text/html"},       {"ico", "image/x-icon"},      {"jpeg", "image/jpeg"},
                           {"jpg", "image/jpeg"},       {"js", "text/javascript"},    {"json", "application/json"},
                           {"map", "application/json"}, {"mjs", "text/javascript"},   {"png", "image/png"},
                           {"svg", "image/svg+xml"},    {"ttf", "font/ttf"},          {"txt", "text/plain"},
                           {"wasm", "application/wasm"}, {"woff", "font/woff"},       {"woff2", "font/woff2"}};
  for (const auto& row : rows) {
    std::string lower = row[0], upper = row[0], mixed = row[0];
    // toupper is undefined for negative values other than EOF, hence the step through unsigned
    // char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    mixed[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[0])));
    for (const std::string& ext : {lower, upper, mixed}) {
      EXPECT_STREQ(halvo::uiMimeTypeForPath("/x/sub/file." + ext), row[1]) << ext;
    }
  }
  // What counts is the text after the last dot of the last path piece: "a.js.bak" is a "bak" file,
  // the dot in "/x/d.js/file" belongs to a folder, and "/x/html" has no extension at all. "jsx"
  // shows that a known extension is not matched as a prefix.
  for (const char* other : {"/x/a.bin", "/x/a", "/x/a.", "/x/a.tar.gz", "/x/a.jsx", "/x/a.js.bak", "/x/html",
                            "/x/d.js/file", "/x/a.wOfF3"}) {
    EXPECT_STREQ(halvo::uiMimeTypeForPath(other), "application/octet-stream") << other;
  }
}

// A second implementation of the root hash to compare against: FNV-1a order, xor and then
// multiply, wrapping at 64 bits. The start value is not the standard FNV offset basis, so a stock
// FNV-1a gives other results. Reading bytes as unsigned matters for non-ASCII paths, where a
// signed char would be sign-extended before the xor.
uint64_t referenceHash(const std::string& text) {
  uint64_t h = 0x14650FB0739D0383ull;
  for (unsigned char b : text) h = (h ^ b) * 0x100000001B3ull;
  return h;
}

TEST(ProbePageUrl, HashValuesAndSixteenDigits) {
  EXPECT_EQ(halvo::uiRootHash(""), 0x14650fb0739d0383ull);
  EXPECT_EQ(halvo::uiRootHash("abc"), 0xe16801510db89efdull);
  EXPECT_EQ(halvo::uiPageUrl("abc"), "halvo-ui://bundle-e16801510db89efd/index.html");
  const std::string nonAscii = "/home/j\xc3\xb6rg/Orvane.vst3/Contents/Resources/ui";
  EXPECT_EQ(halvo::uiRootHash(nonAscii), referenceHash(nonAscii));
  // A root whose hash has leading zero digits still names 16 of them.
  std::string padded;
  // A hash below 2^56 has a zero top byte, which about one root in 256 gives, so the search
  // normally ends after a few hundred tries and the limit is there to stop an endless loop.
  for (int i = 0; i < 200000 && padded.empty(); ++i) {
    std::string root = "/r" + std::to_string(i);
    if (referenceHash(root) < (1ull << 56)) padded = root;
  }
  ASSERT_FALSE(padded.empty());
  char want[80];
  std::snprintf(want, sizeof want, "halvo-ui://bundle-%016llx/index.html",
                static_cast<unsigned long long>(referenceHash(padded)));
  EXPECT_EQ(halvo::uiPageUrl(padded), want);
  EXPECT_EQ(std::string(want).substr(18, 2), "00");
}

// Builds a small bundle on disk for the file rule: ordinary files under the UI root, neighbours
// just outside it, symbolic links that stay inside or lead out, and a named pipe. The two helpers
// then ask for a path and check the whole answer, accepted or refused.
class ProbeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    base = tempDir();
    ASSERT_FALSE(base.empty());
    resources = base / "B.vst3" / "Contents" / "Resources";
    root = resources / "ui";
    put(root / "index.html", "<html>index</html>");
    put(root / "Main.MJS", "export const a = 1;");
    // The explicit length is needed because the first byte is zero; built from the bare literal,
    // the string would be empty.
    put(root / "blob.bin", std::string("\0\xff", 2));
    put(root / "with space.txt", "spaced");
    put(root / "dir" / "deep.json", "{}");
    put(root / "empty.txt", "");
    // This folder and the file after it begin with the letters "ui", as the root's own name does.
    // A check that merely compared path prefixes without a separator would let both through.
    put(resources / "ui-other" / "x.html", "sibling");
    put(resources / "uix.html", "prefix file");
    put(base / "B.vst3" / "Contents" / "top.txt", "two up");
    put(base / "outside.txt", "outside");
    fs::create_symlink(base / "outside.txt", root / "abs-link.txt");
    // A relative link target is resolved from the folder holding the link, so this leads from ui
    // to its neighbour ui-other.
    fs::create_symlink("../ui-other", root / "other-dir");
    fs::create_symlink("dir/deep.json", root / "inner-link.json");
    // An ordinary blocking open of a pipe for reading waits for a writer, so code that opened the
    // path before looking at its type could hang here instead of failing.
    ASSERT_EQ(::mkfifo((root / "pipe.txt").c_str(), 0600), 0);
    fs::create_symlink(root, base / "root-link");
  }
  // remove_all deletes symbolic links themselves and does not follow them.
  void TearDown() override { fs::remove_all(base); }

  void expectServed(const std::string& r, const char* path, const char* mime, const std::string& body) {
    halvo::UiFileResult res = halvo::serveUiFile(r, path);
    // An ASSERT in a helper leaves only the helper, so the calling test goes on to its next path.
    ASSERT_TRUE(res.ok) << path;
    EXPECT_STREQ(res.mimeType, mime) << path;
    EXPECT_STREQ(res.textEncoding, "utf-8") << path;
    EXPECT_EQ(res.bytes, body) << path;
  }
  void expectRefused(const std::string& r, const char* path) {
    halvo::UiFileResult res = halvo::serveUiFile(r, path);
    EXPECT_FALSE(res.ok) << path;
    // The literal is checked beside the constant so that a change to the constant's value is
    // caught too.
    EXPECT_EQ(res.errorCode, -1100) << path;
    EXPECT_EQ(res.errorCode, halvo::kUiFileErrorCode);
  }

  fs::path base, resources, root;
};

TEST_F(ProbeFiles, ServedPaths) {
  const std::string r = root.string();
  expectServed(r, "", "text/html", "<html>index</html>");
  expectServed(r, "/", "text/html", "<html>index</html>");
  expectServed(r, "/index.html", "text/html", "<html>index</html>");
  // The name on disk is matched with its capitals, while the MIME lookup ignores them.
  expectServed(r, "/Main.MJS", "text/javascript", "export const a = 1;");
  expectServed(r, "/blob.bin", "application/octet-stream", std::string("\0\xff", 2));
  expectServed(r, "/with%20space.txt", "text/plain", "spaced");
  // %69 is "i" and %68 is "h", so this decodes to /index.html.
  expectServed(r, "/%69ndex.%68tml", "text/html", "<html>index</html>");
  expectServed(r, "/dir/./deep.json", "application/json", "{}");
  // Going up is allowed as long as the result stays inside: dir/.. is the root again. The next
  // path gives the same result with its dots written as %2e, so decoding comes before the dots are
  // resolved.
  expectServed(r, "/dir/../index.html", "text/html", "<html>index</html>");
  expectServed(r, "/dir/%2e%2e/index.html", "text/html", "<html>index</html>");
  expectServed(r, "//dir//deep.json", "application/json", "{}");
  // Links are not refused as such; this one points to dir/deep.json, which lies under the root.
  expectServed(r, "/inner-link.json", "application/json", "{}");
  expectServed(r, "/empty.txt", "text/plain", "");
  // A root with a trailing slash, "." pieces, or reached through a link.
  expectServed(r + "/", "/index.html", "text/html", "<html>index</html>");
  expectServed(r + "/./", "/", "text/html", "<html>index</html>");
  expectServed((base / "root-link").string(), "/index.html", "text/html", "<html>index</html>");
}

TEST_F(ProbeFiles, RefusedPaths) {
  const std::string r = root.string();
  // Several targets exist, so their place must be the reason for refusal: /../../top.txt climbs
  // from ui through Resources to Contents, where top.txt lies. %2f decodes to a slash and must not
  // hide a climb. After decoding, %00 would end a C path string at index.html. The last three are
  // escapes that are cut short or not hexadecimal.
  for (const char* path :
       {"/../ui-other/x.html", "/..%2fui-other%2fx.html", "/%2E%2E/ui-other/x.html", "/../uix.html",
        "/../../top.txt", "/dir/../../../top.txt", "/%2e%2e/%2e%2e/top.txt", "/../../../outside.txt",
        "/abs-link.txt", "/other-dir/x.html", "/pipe.txt", "/dir", "/dir/", "/.", "/missing.js",
        "/index.html%00", "/%", "/%4", "/%g0.html"}) {
    expectRefused(r, path);
  }
  // The root itself can be unusable: empty, missing, or a file where a folder is needed. "/" then
  // gets no index page.
  expectRefused("", "/index.html");
  expectRefused((base / "nope").string(), "/");
  expectRefused((root / "index.html").string(), "/");
}

// ------------------------------------------------------------ page scripts

TEST(ProbeScripts, DeliveryScriptIsTheTextWrappedUnchanged) {
  // The message goes in as a JavaScript expression, without quotes, so the page receives an object
  // and not a string. The window.halvoHost test makes the script do nothing in a page that lacks
  // the object.
  EXPECT_EQ(halvo::deliveryScript("{\"type\":\"halvo.hello\"}"),
            "window.halvoHost && window.halvoHost._deliver({\"type\":\"halvo.hello\"});");
  EXPECT_EQ(halvo::deliveryScript("[1,\"a\\\"b\"]"), "window.halvoHost && window.halvoHost._deliver([1,\"a\\\"b\"]);");
  EXPECT_EQ(halvo::deliveryScript(""), "window.halvoHost && window.halvoHost._deliver();");
}

// Runs the page object in Node against a stand-in for the native handler.
TEST(ProbeScripts, PageObjectBehavesAsThePageExpects) {
  if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node not installed";
  fs::path dir = tempDir();
  ASSERT_FALSE(dir.empty());
  put(dir / "page.js", halvo::pageObjectScript());
  // The harness makes window an alias of globalThis before loading the script, which expects a
  // browser's global object. (0, eval) is an indirect eval and runs the text in global scope, as a
  // page script would. One handler is registered twice and another throws, to show that duplicates
  // are kept and that an error does not stop the handlers after it.
  const std::string harness = R"JS(
const fs = require('fs');
const posted = [];
const errors = [];
globalThis.window = globalThis;
window.webkit = { messageHandlers: { halvo: { postMessage: (s) => posted.push(s) } } };
console.error = (...a) => errors.push(a.map(String).join(' '));
const src = fs.readFileSync(process.argv[2], 'utf8');
(0, eval)(src);
const out = {};
const host = window.halvoHost;
out.hasHost = typeof host === 'object' && host !== null;
host.postMessage({ type: 'halvo.ready', n: [1, 2] });
out.posted = posted.slice();
out.postedType = typeof posted[0];
const seen = [];
const h1 = (m) => seen.push('a:' + m.type);
host.onMessage(h1);
host.onMessage(() => { throw new Error('boom'); });
host.onMessage(h1);
host.onMessage((m) => seen.push('b:' + typeof m));
host._deliver({ type: 'x' });
out.seen = seen.slice();
out.errors = errors.length;
// Running the script again keeps the first object and its handlers.
(0, eval)(src);
out.same = window.halvoHost === host;
seen.length = 0;
window.halvoHost && window.halvoHost._deliver({"type":"y"});
out.seen2 = seen;
process.stdout.write(JSON.stringify(out));
)JS";
  put(dir / "harness.js", harness);
  // The paths are not quoted for the shell, which works because the temporary folder's name has no
  // spaces. Standard error goes to the same file, so a Node failure appears in the assertion's
  // message.
  const std::string cmd = "node " + (dir / "harness.js").string() + " " + (dir / "page.js").string() + " > " +
                          (dir / "out.json").string() + " 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(dir / "out.json");
  const std::string out = slurp(dir / "out.json");
  EXPECT_NE(out.find("\"hasHost\":true"), std::string::npos) << out;
  // postMessage hands the native side JSON text, so the posted entry is a string inside JSON and
  // its quotes are escaped twice here.
  EXPECT_NE(out.find("\"posted\":[\"{\\\"type\\\":\\\"halvo.ready\\\",\\\"n\\\":[1,2]}\"]"), std::string::npos) << out;
  EXPECT_NE(out.find("\"postedType\":\"string\""), std::string::npos) << out;
  // Handlers run in the order they were added: the duplicate gives "a:x" twice, the throwing one
  // between them adds a single console error, and the last one still sees an object.
  EXPECT_NE(out.find("\"seen\":[\"a:x\",\"a:x\",\"b:object\"]"), std::string::npos) << out;
  EXPECT_NE(out.find("\"errors\":1"), std::string::npos) << out;
  EXPECT_NE(out.find("\"same\":true"), std::string::npos) << out;
  EXPECT_NE(out.find("\"seen2\":[\"a:y\",\"a:y\",\"b:object\"]"), std::string::npos) << out;
  fs::remove_all(dir);
}

// ------------------------------------------------------------ the view

struct Log {
  // The backend and its web views write to this one list, so the order of events can be checked
  // across creation, scripts, resizing and destruction.
  std::vector<std::string> events;
  std::vector<WebViewConfig> configs;
  // Holds the handler last set on the web view. Tests call it to play the page; clearing the
  // handler empties it.
  halvo::platform::PageMessageHandler page;
  // When set, create still logs the attempt and its configuration but returns null.
  bool refuse = false;
};

// Stands in for the platform web view and turns each call into a line of the log. It holds only a
// reference, and even its destructor writes there, so the log has to outlive each web view.
class ProbeWebView : public WebView {
 public:
  explicit ProbeWebView(Log& log) : log_(log) {}
  ~ProbeWebView() override { log_.events.push_back("destroy"); }
  void evaluateScript(const std::string& script) override { log_.events.push_back("script:" + script); }
  void setPageMessageHandler(halvo::platform::PageMessageHandler h) override {
    // The handler is tested before the move, since a moved-from std::function has no specified
    // content.
    log_.events.push_back(h ? "handler" : "handler-cleared");
    log_.page = std::move(h);
  }
  void setFailureHandler(halvo::platform::WebViewFailureHandler) override {}
  void resize(int32_t w, int32_t h) override {
    log_.events.push_back("resize:" + std::to_string(w) + "x" + std::to_string(h));
  }

 private:
  Log& log_;
};

class ProbeBackend : public halvo::platform::WebViewBackend {
 public:
  Log log;
  std::unique_ptr<WebView> create(const WebViewConfig& config) override {
    log.events.push_back("create");
    log.configs.push_back(config);
    if (log.refuse) return nullptr;
    return std::make_unique<ProbeWebView>(log);
  }
};

// Sets up a real controller on a fake web view and hand-driven timers, so tests decide when a tick
// happens and read all effects from logs. Both backends go in before the controller is created, so
// a timer it starts lands on the fake one.
class ProbeView : public ::testing::Test {
 protected:
  void SetUp() override {
    halvo::platform::setWebViewBackendForTesting(&backend);
    halvo::platform::setTimerBackendForTesting(&timers);
    controller = new HalvoController();
    ASSERT_EQ(controller->initialize(nullptr), kResultOk);
    // The controller may run timers of its own. Tests compare with this count, not with zero, to
    // see what the editor adds.
    baseTimers = timers.runningCount();
  }
  void TearDown() override {
    // The controller is shut down first and then loses the reference that new gave it. The
    // backends are reset afterwards, because its timers may still belong to the fake one until
    // then.
    controller->terminate();
    controller->release();
    halvo::platform::setWebViewBackendForTesting(nullptr);
    halvo::platform::setTimerBackendForTesting(nullptr);
  }
  // Returns the evaluated scripts in order, without the seven characters of "script:".
  std::vector<std::string> scripts() const {
    std::vector<std::string> out;
    for (const std::string& e : backend.log.events)
      if (e.rfind("script:", 0) == 0) out.push_back(e.substr(7));
    return out;
  }
  // Reduces the controller's lifecycle log to editor entries, in log order. String fields are
  // appended after a colon, as in "editorError:webview allocation failed"; fields of other types
  // are left out, so tests do not depend on them.
  std::vector<std::string> editorEvents() const {
    std::vector<std::string> out;
    const auto& log = controller->lifecycle();
    for (uint32_t i = 0; i < log.count(); ++i) {
      const auto& e = log.at(i);
      if (e.kind == halvo::DiagnosticLifecycleKind::editorOpened ||
          e.kind == halvo::DiagnosticLifecycleKind::editorClosed ||
          e.kind == halvo::DiagnosticLifecycleKind::editorError) {
        std::string s = halvo::diagnosticLifecycleKindName(e.kind);
        for (uint32_t f = 0; f < e.fieldCount; ++f)
          if (e.fields[f].type == halvo::kLifecycleFieldString) s += std::string(":") + e.fields[f].text;
        out.push_back(s);
      }
    }
    return out;
  }

  ProbeBackend backend;
  halvo::platform::ManualTimerBackend timers;
  HalvoController* controller = nullptr;
  size_t baseTimers = 0;
  // Not a real window. The fakes pass the pointer along and tests compare it, so it must not be
  // dereferenced.
  void* const parent = reinterpret_cast<void*>(static_cast<uintptr_t>(0x3c00007));
  const std::string root = "/srv/orvane/Contents/Resources/ui";
};

TEST_F(ProbeView, SizesAndClamps) {
  IPlugView* view = halvo::createWebViewEditor(controller, root.c_str());
  ASSERT_NE(view, nullptr);
  ViewRect r;
  ASSERT_EQ(view->getSize(&r), kResultOk);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 960);
  EXPECT_EQ(r.bottom, 820);
  EXPECT_EQ(view->canResize(), kResultTrue);
  // The two calls answer a null rectangle differently: false here, invalid argument from the
  // constraint check.
  EXPECT_EQ(view->onSize(nullptr), kResultFalse);
  EXPECT_EQ(view->checkSizeConstraint(nullptr), kInvalidArgument);

  // Width is held to 600..1500 and height to 520..1300, with left and top kept and the far edges
  // recomputed. For {-20, -10, 5000, 100} the width 5020 becomes 1500, so right is 1480; the
  // height 110 becomes 520, so bottom is 510. The inverted rectangle has width -200 and is raised
  // to 600 like any small one.
  struct {
    ViewRect in;
    ViewRect out;
  } cases[] = {
      {{0, 0, 100, 100}, {0, 0, 600, 520}},
      {{0, 0, 4000, 4000}, {0, 0, 1500, 1300}},
      {{0, 0, 800, 700}, {0, 0, 800, 700}},
      {{0, 0, 600, 520}, {0, 0, 600, 520}},
      {{0, 0, 1500, 1300}, {0, 0, 1500, 1300}},
      {{50, 30, 150, 130}, {50, 30, 650, 550}},
      {{-20, -10, 5000, 100}, {-20, -10, 1480, 510}},
      {{300, 300, 100, 100}, {300, 300, 900, 820}},  // inverted: width below the minimum
  };
  for (const auto& c : cases) {
    ViewRect a = c.in;
    EXPECT_EQ(view->checkSizeConstraint(&a), kResultTrue);
    EXPECT_EQ(a.left, c.out.left);
    EXPECT_EQ(a.top, c.out.top);
    EXPECT_EQ(a.right, c.out.right);
    EXPECT_EQ(a.bottom, c.out.bottom);
    // onSize applies the same limits by itself: it corrects the caller's rectangle and also stores
    // the corrected one, so a host that skips the constraint check gets the same size.
    ViewRect b = c.in;
    EXPECT_EQ(view->onSize(&b), kResultOk);
    EXPECT_EQ(b.right, c.out.right);
    EXPECT_EQ(b.bottom, c.out.bottom);
    ViewRect stored;
    view->getSize(&stored);
    EXPECT_EQ(stored.left, c.out.left);
    EXPECT_EQ(stored.top, c.out.top);
    EXPECT_EQ(stored.right, c.out.right);
    EXPECT_EQ(stored.bottom, c.out.bottom);
  }
  // Sizing a view that is not attached must not create a web view.
  EXPECT_EQ(std::count(backend.log.events.begin(), backend.log.events.end(), "create"), 0);

  // Attached, the web view follows the stored size; it starts at the size
  // the view had when it was attached.
  ViewRect pre{0, 0, 700, 600};
  view->onSize(&pre);
  ASSERT_EQ(view->attached(parent, halvo::platform::kEditorPlatformType), kResultTrue);
  ASSERT_EQ(backend.log.configs.size(), 1u);
  EXPECT_EQ(backend.log.configs[0].frame.x, 0);
  EXPECT_EQ(backend.log.configs[0].frame.y, 0);
  EXPECT_EQ(backend.log.configs[0].frame.width, 700);
  EXPECT_EQ(backend.log.configs[0].frame.height, 600);
  // Both sides measure 8990 and are cut to the maximum. The offset of 10 does not reach the web
  // view, which gets width and height only.
  ViewRect big{10, 10, 9000, 9000};
  view->onSize(&big);
  EXPECT_EQ(backend.log.events.back(), "resize:1500x1300");
  view->removed();
  view->release();
}

TEST_F(ProbeView, PlatformTypes) {
  IPlugView* view = halvo::createWebViewEditor(controller, root.c_str());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->isPlatformTypeSupported("X11EmbedWindowID"), kResultTrue);
  // The type has to match exactly: another case or a trailing space is refused. attached makes the
  // same check on its own, since a host might not ask first.
  for (const char* t : {"NSView", "HWND", "x11embedwindowid", "X11EmbedWindowID ", "", "UIView"}) {
    EXPECT_EQ(view->isPlatformTypeSupported(t), kResultFalse) << t;
    EXPECT_EQ(view->attached(parent, t), kResultFalse) << t;
  }
  EXPECT_EQ(view->isPlatformTypeSupported(nullptr), kResultFalse);
  EXPECT_EQ(view->attached(parent, nullptr), kResultFalse);
  EXPECT_EQ(view->attached(nullptr, "X11EmbedWindowID"), kResultFalse);
  // A refused attach leaves no trace: no web view, no timer and no lifecycle entry.
  EXPECT_TRUE(backend.log.events.empty());
  EXPECT_EQ(timers.runningCount(), baseTimers);
  EXPECT_TRUE(editorEvents().empty());
  view->release();
}

TEST_F(ProbeView, AttachRemoveAndReattach) {
  IPlugView* view = halvo::createWebViewEditor(controller, root.c_str());
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->attached(parent, "X11EmbedWindowID"), kResultTrue);
  ASSERT_EQ(backend.log.configs.size(), 1u);
  // A reference into a vector. The second attach below adds a configuration and may move the
  // elements, so this must not be used after that point.
  const WebViewConfig& cfg = backend.log.configs[0];
  EXPECT_EQ(cfg.uiRoot, root);
  EXPECT_EQ(cfg.pageUrl, halvo::uiPageUrl(root));
  EXPECT_EQ(cfg.pageObjectScript, halvo::pageObjectScript());
  EXPECT_EQ(cfg.parent, parent);
  EXPECT_EQ(cfg.frame.width, 960);
  EXPECT_EQ(cfg.frame.height, 820);
  EXPECT_EQ(editorEvents(), std::vector<std::string>({"editorOpened"}));

  // One more timer, at 1/30 s.
  ASSERT_EQ(timers.runningCount(), baseTimers + 1);
  EXPECT_NEAR(timers.running().back()->seconds(), 1.0 / 30.0, 1e-12);
  timers.fireAll();  // the cadence tick runs without a processor

  // The page is wired: its "halvo.ready" gets the hello back.
  ASSERT_TRUE(backend.log.page);
  const std::string ready = "{\"type\":\"halvo.ready\"}";
  backend.log.page(ready.data(), ready.size());
  ASSERT_FALSE(scripts().empty());
  // Only the start is compared, because the hello message carries more fields after its type.
  EXPECT_EQ(scripts().back().rfind("window.halvoHost && window.halvoHost._deliver({\"type\":\"halvo.hello\"", 0), 0u);
  // The page subscribes to the lifecycle feed so that the closing event is sent to it as a script.
  const std::string sub = "{\"type\":\"halvo.diag.subscribe\",\"feeds\":[\"lifecycle\"]}";
  backend.log.page(sub.data(), sub.size());

  // Removal: "editorClosed" still reaches the page, then nothing more does.
  backend.log.events.clear();
  EXPECT_EQ(view->removed(), kResultOk);
  EXPECT_EQ(timers.runningCount(), baseTimers);
  bool closedSeen = false;
  // If no destroy were logged, destroyAt would stay 0 and the comparison below would fail, so it
  // also proves that the web view was destroyed.
  size_t closedAt = 0, destroyAt = 0;
  for (size_t i = 0; i < backend.log.events.size(); ++i) {
    const std::string& e = backend.log.events[i];
    if (e.rfind("script:", 0) == 0 && e.find("editorClosed") != std::string::npos && !closedSeen) {
      closedSeen = true;
      closedAt = i;
    }
    if (e == "destroy") destroyAt = i;
  }
  EXPECT_TRUE(closedSeen);
  EXPECT_LT(closedAt, destroyAt);
  EXPECT_EQ(editorEvents(), std::vector<std::string>({"editorOpened", "editorClosed"}));
  const size_t after = backend.log.events.size();
  // A parameter change is something an open page could be told about. After removal it must not
  // add a single event to the web view's log.
  controller->setParamNormalized(0, 0.25);
  EXPECT_EQ(backend.log.events.size(), after);
  EXPECT_EQ(view->removed(), kResultOk);  // a second removal does nothing more
  EXPECT_EQ(editorEvents().size(), 2u);

  // Attached again: a new web view and a new page load.
  ASSERT_EQ(view->attached(parent, "X11EmbedWindowID"), kResultTrue);
  EXPECT_EQ(backend.log.configs.size(), 2u);
  EXPECT_EQ(timers.runningCount(), baseTimers + 1);
  EXPECT_EQ(editorEvents(), std::vector<std::string>({"editorOpened", "editorClosed", "editorOpened"}));
  // Destroyed while attached: the same teardown as removal.
  backend.log.events.clear();
  view->release();
  EXPECT_EQ(timers.runningCount(), baseTimers);
  EXPECT_NE(std::find(backend.log.events.begin(), backend.log.events.end(), "destroy"), backend.log.events.end());
  EXPECT_EQ(editorEvents().back(), "editorClosed");
}

TEST_F(ProbeView, FailuresNameTheirReason) {
  // No UI folder: the standard-error line, the editor error, no view.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(halvo::createWebViewEditor(controller, nullptr), nullptr);
  EXPECT_EQ(halvo::createWebViewEditor(controller, ""), nullptr);
  // The controller looks up the UI folder by itself. The test program is not in a bundle, so this
  // path ends in the same error as the null and empty roots above.
  EXPECT_EQ(controller->createView("editor"), nullptr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string line = "halvo-plugin-shell: no UI bundle found; editor disabled\n";
  size_t n = 0;
  // Counts the occurrences by searching again one character past each hit; one line is expected
  // for each of the three failed attempts.
  for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++n;
  EXPECT_EQ(n, 3u) << err;
  EXPECT_EQ(editorEvents(), std::vector<std::string>(3, "editorError:no ui bundle in plugin"));
  // The view name is case-sensitive. An unknown or null name is simply not an editor request, so
  // it returns null without logging an editor error.
  EXPECT_EQ(controller->createView("Editor"), nullptr);
  EXPECT_EQ(controller->createView(nullptr), nullptr);
  EXPECT_EQ(editorEvents().size(), 3u);

  // The web view cannot be made.
  backend.log.refuse = true;
  IPlugView* view = halvo::createWebViewEditor(controller, root.c_str());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->attached(parent, "X11EmbedWindowID"), kResultFalse);
  EXPECT_EQ(editorEvents().back(), "editorError:webview allocation failed");
  // A failed attach must not leave the cadence timer running.
  EXPECT_EQ(timers.runningCount(), baseTimers);
  EXPECT_EQ(view->removed(), kResultOk);
  // The editor was not opened, so removing the view must not log a close: the error stays the last
  // entry.
  EXPECT_EQ(editorEvents().back(), "editorError:webview allocation failed");
  view->release();
}

// Takes the controller's place as bridge host, so the calls a bridged web view makes can be
// checked by themselves. It writes down each call in order and keeps the current sink, through
// which a test can send text to the page.
class Recorder : public halvo::BridgeHost {
 public:
  std::vector<std::string> calls;
  halvo::BridgeSink sink;
  void handleBridgeMessage(const char* d, size_t n) override { calls.push_back("msg:" + std::string(d, n)); }
  void setBridgeSink(halvo::BridgeSink s) override {
    calls.push_back(s ? "sink" : "sink-cleared");
    sink = std::move(s);
  }
  void onEditorOpened() override { calls.push_back("opened"); }
  void onEditorClosed() override { calls.push_back("closed"); }
  void onEditorError(const char* r) override { calls.push_back(std::string("error:") + r); }
};

TEST_F(ProbeView, BridgedWebViewOrderUtf8AndDetach) {
  Recorder host;
  const halvo::platform::WebViewFrame frame{0, 0, 960, 820};
  // Without a host there is nobody to tell, so this call records nothing. The missing root in the
  // next call accounts for the single error expected after both.
  EXPECT_EQ(halvoCreateBridgedWebView(nullptr, root.c_str(), frame, parent, nullptr), nullptr);
  EXPECT_EQ(halvoCreateBridgedWebView(&host, nullptr, frame, parent, nullptr), nullptr);
  EXPECT_EQ(host.calls, std::vector<std::string>({"error:no ui root"}));
  EXPECT_TRUE(backend.log.events.empty());
  host.calls.clear();

  halvo::BridgedWebView* made = halvoCreateBridgedWebView(&host, root.c_str(), frame, parent, nullptr);
  ASSERT_NE(made, nullptr);
  // The sink is set before the host hears that the editor is open, so whatever the host sends in
  // answer already has a way to the page.
  EXPECT_EQ(host.calls, std::vector<std::string>({"sink", "opened"}));
  ASSERT_TRUE(host.sink);
  host.sink("{\"k\":1}");
  host.sink("\"\xc3\x28\"");  // invalid UTF-8: dropped
  // These three bytes encode the surrogate U+D800, which UTF-8 forbids. In the line before, 0x28
  // is no continuation byte. Both are dropped without stopping the valid text that follows.
  host.sink("\"\xed\xa0\x80\"");
  host.sink("\"ok\"");
  EXPECT_EQ(scripts(), std::vector<std::string>({"window.halvoHost && window.halvoHost._deliver({\"k\":1});",
                                                 "window.halvoHost && window.halvoHost._deliver(\"ok\");"}));
  ASSERT_TRUE(backend.log.page);
  // The handler takes a pointer and a length; 12 is the exact length of this text.
  backend.log.page("{\"type\":\"p\"}", 12);
  EXPECT_EQ(host.calls.back(), "msg:{\"type\":\"p\"}");

  halvo::BridgeSink kept = host.sink;  // a copy held elsewhere must not keep delivering into a dead page
  host.calls.clear();
  halvoDetachBridgedWebView(made, &host);
  // The close is announced while the sink is still set, so the host can send a last message before
  // losing the page.
  EXPECT_EQ(host.calls, std::vector<std::string>({"closed", "sink-cleared"}));
  EXPECT_FALSE(host.sink);
  // Even without a web view the host is told of the close and its sink is cleared, so detaching
  // may be repeated; with both pointers null the call does nothing visible.
  halvoDetachBridgedWebView(nullptr, &host);
  EXPECT_EQ(host.calls, std::vector<std::string>({"closed", "sink-cleared", "closed", "sink-cleared"}));
  halvoDetachBridgedWebView(nullptr, nullptr);
  kept = nullptr;
  EXPECT_NE(std::find(backend.log.events.begin(), backend.log.events.end(), "destroy"), backend.log.events.end());
}

// Covers a host that lets go of the controller while the editor is still attached. Removing and
// releasing the view afterwards has to work without the caller's reference to the controller.
TEST_F(ProbeView, ControllerReleasedFirst) {
  IPlugView* view = halvo::createWebViewEditor(controller, root.c_str());
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->attached(parent, "X11EmbedWindowID"), kResultTrue);
  controller->terminate();
  controller->release();
  HalvoController* gone = controller;
  controller = new HalvoController();  // for TearDown
  controller->initialize(nullptr);
  (void)gone;
  EXPECT_EQ(view->removed(), kResultOk);
  view->release();
}

// ------------------------------------------------------------ exports

struct Counter {
  int n = 0;
  // A static member has no hidden this argument, so it fits the plain callback type; the counter
  // comes back through the context pointer.
  static void tick(void* c) { ++static_cast<Counter*>(c)->n; }
};

TEST(ProbeExports, CadenceClock) {
  halvo::platform::ManualTimerBackend timers;
  halvo::platform::setTimerBackendForTesting(&timers);
  Counter c;
  // A missing callback is refused with null, and no timer is started.
  EXPECT_EQ(halvoStartCadenceClock(nullptr, &c, 0.5), nullptr);
  EXPECT_EQ(timers.runningCount(), 0u);
  struct {
    // Zero and negative intervals fall back to a thirtieth of a second; a positive one is used as
    // given.
    double asked, got;
  } cases[] = {{0.0, 0.03333333333333333}, {-2.0, 0.03333333333333333}, {0.25, 0.25}};
  for (const auto& k : cases) {
    void* t = halvoStartCadenceClock(&Counter::tick, &c, k.asked);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(timers.runningCount(), 1u);
    EXPECT_DOUBLE_EQ(timers.running()[0]->seconds(), k.got) << k.asked;
    c.n = 0;
    // Fired twice to show that the clock repeats and is not spent after one tick.
    timers.fireAll();
    timers.fireAll();
    EXPECT_EQ(c.n, 2);
    halvoStopCadenceClock(t);
    // The count has to be back at zero before the next round, which takes running()[0] to be its
    // own clock.
    EXPECT_EQ(timers.runningCount(), 0u);
  }
  halvoStopCadenceClock(nullptr);
  halvo::platform::setTimerBackendForTesting(nullptr);
  // A thirtieth of a second is 33.33 ms and is cut to whole milliseconds.
  EXPECT_EQ(halvo::platform::timerIntervalMs(0.0), 33u);
  EXPECT_EQ(halvo::platform::timerIntervalMs(-1.0), 33u);
}

TEST(ProbeExports, UiRootForDiagnosticsIsPerThread) {
  const char* a = halvoPluginUiRootForDiagnostics();
  ASSERT_NE(a, nullptr);
  // Copied at once, because the second call may reuse the storage behind the pointer.
  const std::string first = a;
  const char* b = halvoPluginUiRootForDiagnostics();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(first, b);
  EXPECT_EQ(first, halvo::pluginUiRoot());  // the test program is no bundle
  EXPECT_EQ(first, "");
  std::string other;
  // The text is copied into a string inside the thread, as storage that belongs to a thread ends
  // with it. The join makes the result visible to the check below.
  std::thread([&] { other = halvoPluginUiRootForDiagnostics(); }).join();
  EXPECT_EQ(other, first);
  EXPECT_EQ(halvoUiRootForImageAddress(nullptr), "");
}

struct Texts {
  std::vector<std::string> got;
  // Copies the bytes by length, so it needs no terminating zero and does not rely on the buffer
  // after the call.
  static void sink(void* c, const char* d, size_t n) { static_cast<Texts*>(c)->got.emplace_back(d, n); }
};

TEST_F(ProbeView, DiagnosticBridgeExports) {
  EXPECT_EQ(halvoDiagnosticBridgeAbiVersion(), 2);
  Texts a, b;
  // An object with several COM-style interfaces can contain more than one FUnknown base. Going
  // through IEditController picks one of them, and the same pointer is used for each export.
  FUnknown* unk = static_cast<Vst::IEditController*>(controller);
  // These exports answer 0 when refused and 1 when accepted. A null object or null message text is
  // refused.
  EXPECT_EQ(halvoInstallDiagnosticBridgeSink(nullptr, &Texts::sink, &a), 0);
  EXPECT_EQ(halvoDeliverDiagnosticBridgeMessage(nullptr, "{}", 2), 0);
  EXPECT_EQ(halvoTickDiagnosticCadence(nullptr), 0);
  EXPECT_EQ(halvoDeliverDiagnosticBridgeMessage(unk, nullptr, 0), 0);

  ASSERT_EQ(halvoInstallDiagnosticBridgeSink(unk, &Texts::sink, &a), 1);
  const std::string ready = "{\"type\":\"halvo.ready\"}";
  ASSERT_EQ(halvoDeliverDiagnosticBridgeMessage(unk, ready.data(), ready.size()), 1);
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_NE(a.got[0].find("\"type\":\"halvo.hello\""), std::string::npos);
  // 1 means that the text was handed over, not that it was understood, so malformed input also
  // gives 1.
  EXPECT_EQ(halvoDeliverDiagnosticBridgeMessage(unk, "nonsense", 8), 1);
  EXPECT_EQ(halvoTickDiagnosticCadence(unk), 1);

  // The editor takes the receiver's place; detaching it clears the sink.
  IPlugView* view = halvo::createWebViewEditor(controller, root.c_str());
  ASSERT_EQ(view->attached(parent, "X11EmbedWindowID"), kResultTrue);
  // There is a single sink and the last one installed wins: first a, then the editor, now b. The
  // next message must therefore reach b alone.
  ASSERT_EQ(halvoInstallDiagnosticBridgeSink(unk, &Texts::sink, &b), 1);
  const size_t aBefore = a.got.size();
  halvoDeliverDiagnosticBridgeMessage(unk, ready.data(), ready.size());
  EXPECT_EQ(b.got.size(), 1u);
  EXPECT_EQ(a.got.size(), aBefore);
  view->removed();
  const size_t bBefore = b.got.size();
  halvoDeliverDiagnosticBridgeMessage(unk, ready.data(), ready.size());
  // Removing the view clears whatever sink is set, even this one, which was installed after the
  // editor's.
  EXPECT_EQ(b.got.size(), bBefore);
  view->release();

  // A null callback is a valid request to uninstall and is answered with 1, unlike a null object.
  ASSERT_EQ(halvoInstallDiagnosticBridgeSink(unk, nullptr, nullptr), 1);
  const uint32_t before = controller->lifecycle().count();
  const std::string get = "{\"type\":\"halvo.getState\"}";
  EXPECT_EQ(halvoDeliverDiagnosticBridgeMessage(unk, get.data(), get.size()), 1);
  bool saved = false;
  // Looks only at entries added since the message. With no sink there is no reply to read, so the
  // stateSaved entry is the proof that the request was still carried out.
  for (uint32_t i = before; i < controller->lifecycle().count(); ++i)
    saved |= controller->lifecycle().at(i).kind == halvo::DiagnosticLifecycleKind::stateSaved;
  EXPECT_TRUE(saved);
}

// ------------------------------------------------------------ the manifest

#ifdef ORVANE_BUNDLE_DIR
TEST(ProbeManifest, ShippedManifestGivesTheIdentityItsUiFacts) {
  // The folder comes from a build definition, and this test is compiled only when that is set.
  const fs::path manifest = fs::path(ORVANE_BUNDLE_DIR) / "Contents" / "Resources" / "ui" / "manifest.json";
  const std::string text = slurp(manifest);
  ASSERT_FALSE(text.empty());
  halvo::UiBundleFacts facts = halvo::uiBundleFactsFromManifest(text);
  EXPECT_EQ(std::strlen(facts.buildTime), 20u) << facts.buildTime;  // 2026-12-19T07:00:00Z
  EXPECT_STRNE(facts.sourceRevision, "");
  // A SHA-256 digest has 32 bytes, so 64 hexadecimal digits; the next check also rules out
  // capitals.
  EXPECT_EQ(std::strlen(facts.sha256), 64u);
  EXPECT_EQ(std::string(facts.sha256).find_first_not_of("0123456789abcdef"), std::string::npos);
  // The same facts come from a bundle laid out like the product's.
  fs::path dir = tempDir();
  ASSERT_FALSE(dir.empty());
  put(dir / "O.vst3" / "Contents" / "Resources" / "ui" / "manifest.json", text);
  // No file is created at this path. The lookup has to work from the path text alone, going from
  // Contents/x86_64-linux to Contents/Resources/ui.
  const std::string image = (dir / "O.vst3" / "Contents" / "x86_64-linux" / "Orvane.so").string();
  halvo::UiBundleFacts viaImage = halvo::readUiBundleFactsForImage(image.c_str());
  EXPECT_STREQ(viaImage.buildTime, facts.buildTime);
  EXPECT_STREQ(viaImage.sourceRevision, facts.sourceRevision);
  EXPECT_STREQ(viaImage.sha256, facts.sha256);
  fs::remove_all(dir);
}
#endif

}  // namespace
