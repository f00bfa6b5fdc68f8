// The editor's pieces in one process: the halvo-ui file rule, the MIME
// table, the page URL, the socket framing, the view on a fake web view, and
// the Linux helper backend against stand-in helper programs.

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "controller/halvo_controller.h"
#include "editor/bridged_web_view.h"
#include "editor/ui_files.h"
#include "editor/web_view_plug_view.h"
#include "platform/editor_channel.h"
#include "platform/timer.h"
#include "platform/web_view.h"

// Exercises the editor from plain functions up to real child processes. The file, URL and framing
// tests call functions directly. The view tests install a fake web-view backend and hand-fired
// timers before the controller exists; the fake writes what reaches it into one log and keeps the
// view's handlers there, so a test can speak as the page and then read the order of events. The
// helper tests install no fake: a shell script plays the helper and writes frames on descriptor 3,
// and tests that wait for it pump the GLib context until a handler has run.
extern "C" const char* halvoPluginUiRootForDiagnostics();

namespace {

namespace fs = std::filesystem;
using namespace Steinberg;
using halvo::HalvoController;
using halvo::platform::WebView;
using halvo::platform::WebViewConfig;

// Makes missing parent folders first, so callers can name deep paths directly. The stream is a
// temporary: it is flushed and closed when the statement ends, so useScript can make the file
// executable and run it straight away.
void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A fresh folder under /tmp; empty when none could be made.
fs::path makeTempDir() {
  // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
  // literal.
  char pattern[] = "/tmp/orvane-editor-test-XXXXXX";
  return ::mkdtemp(pattern) != nullptr ? fs::path(pattern) : fs::path();
}

// A bundle-like tree: B/Contents/Resources/{ui,ui-other}, B/Contents/Info.txt.
class UiTree : public ::testing::Test {
 protected:
  void SetUp() override {
    base = makeTempDir();
    ASSERT_FALSE(base.empty());
    root = base / "B" / "Contents" / "Resources" / "ui";
    writeFile(root / "index.html", "<!doctype html><p>hi</p>");
    writeFile(root / "app.JS", "export {};");
    // The explicit length keeps the leading NUL byte; without it the string would end there and
    // the file would be empty.
    writeFile(root / "data.bin", std::string("\0\1\2", 3));
    writeFile(root / "sub" / "page.css", "p{}");
    writeFile(base / "B" / "Contents" / "Resources" / "ui-other" / "secret.txt", "secret");
    writeFile(base / "B" / "Contents" / "Info.txt", "bundle file");
    // A relative link target is resolved from the folder that holds the link, so this one leads
    // from ui to its sibling ui-other. The sibling's name also starts with "ui", which a bare
    // prefix comparison of paths would take for the served folder.
    fs::create_symlink("../ui-other/secret.txt", root / "leak.txt");
    fs::create_symlink(base / "B" / "Contents", root / "up");
    fs::create_symlink("index.html", root / "alias.html");
  }
  // remove_all deletes the symbolic links themselves and does not follow them, so the link that
  // points up the tree causes no loop.
  void TearDown() override { fs::remove_all(base); }

  // base is the temp folder that gets deleted; root is the ui folder inside it that is handed to
  // serveUiFile.
  fs::path base, root;
};

// Each row is one request path against the same tree. The refused rows reach outside the folder in
// plain, percent-encoded and linked form, or name a folder, a missing file or a bad escape.
// Encoded and plain forms must agree: "/sub%2fpage.css" is served like "/sub/page.css", and
// "/%2e%2e/ui-other/secret.txt" is refused like its plain twin.
TEST_F(UiTree, ServesFilesOfTheFolderOnly) {
  struct {
    const char* path;
    const char* mime;  // null: refused with -1100
    // Null here means that the body is not compared. data.bin needs that, because a C string would
    // end at its first byte; its size is checked after the loop instead.
    const char* body;
  } cases[] = {
      {"", "text/html", "<!doctype html><p>hi</p>"},
      {"/", "text/html", "<!doctype html><p>hi</p>"},
      {"/index.html", "text/html", nullptr},
      {"/app.JS", "text/javascript", "export {};"},
      {"/data.bin", "application/octet-stream", nullptr},
      {"/sub/page.css", "text/css", "p{}"},
      {"/sub/../index.html", "text/html", nullptr},
      {"/sub%2fpage.css", "text/css", "p{}"},
      {"/alias.html", "text/html", nullptr},  // a link that stays inside
      {"/../ui-other/secret.txt", nullptr, nullptr},
      {"/%2e%2e/ui-other/secret.txt", nullptr, nullptr},
      {"/%2e%2e%2fui-other%2fsecret.txt", nullptr, nullptr},
      {"/../../Info.txt", nullptr, nullptr},
      {"/%2E%2E/%2E%2E/Info.txt", nullptr, nullptr},
      {"/leak.txt", nullptr, nullptr},   // a link that leads out
      {"/up/Info.txt", nullptr, nullptr},
      {"/sub", nullptr, nullptr},        // a folder
      {"/missing.html", nullptr, nullptr},
      {"/%zz.html", nullptr, nullptr},
      {"/index.html%00.png", nullptr, nullptr},
      {"/index.html%", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    halvo::UiFileResult r = halvo::serveUiFile(root.string(), c.path);
    if (c.mime == nullptr) {
      EXPECT_FALSE(r.ok) << c.path;
      EXPECT_EQ(r.errorCode, -1100) << c.path;
      // A refusal has to come without content, so a caller that overlooks ok still has nothing to
      // hand to the page.
      EXPECT_TRUE(r.bytes.empty()) << c.path;
      continue;
    }
    ASSERT_TRUE(r.ok) << c.path;
    EXPECT_STREQ(r.mimeType, c.mime) << c.path;
    EXPECT_STREQ(r.textEncoding, "utf-8") << c.path;
    if (c.body != nullptr) {
      EXPECT_EQ(r.bytes, c.body) << c.path;
    }
  }
  EXPECT_EQ(halvo::serveUiFile(root.string(), "/data.bin").bytes.size(), 3u);
  // A root given with "." and ".." pieces is standardized first.
  EXPECT_TRUE(halvo::serveUiFile((root / ".." / "ui" / ".").string(), "/").ok);
  EXPECT_FALSE(halvo::serveUiFile("", "/index.html").ok);
  EXPECT_FALSE(halvo::serveUiFile((base / "nowhere").string(), "/index.html").ok);
}

// The extension is matched without regard to case and is taken from the last path piece only:
// "dir.js/file" has none, so it gets the fallback type, as do "a." and the unknown "a.bin".
TEST(UiFiles, MimeTable) {
  struct {
    const char* name;
    const char* mime;
  } cases[] = {{"a.css", "text/css"}, {"a.gif", "image/gif"}, {"a.htm", "text/html"}, {"a.HTML", "text/html"},
               {"a.ico", "image/x-icon"}, {"a.jpeg", "image/jpeg"}, {"a.jpg", "image/jpeg"},
               {"a.js", "text/javascript"}, {"a.json", "application/json"}, {"a.map", "application/json"},
               {"a.mjs", "text/javascript"}, {"a.png", "image/png"}, {"a.svg", "image/svg+xml"},
               {"a.ttf", "font/ttf"}, {"a.txt", "text/plain"}, {"a.wasm", "application/wasm"},
               {"a.woff", "font/woff"}, {"a.woff2", "font/woff2"}, {"a.bin", "application/octet-stream"},
               {"README", "application/octet-stream"}, {"dir.js/file", "application/octet-stream"},
               {"a.", "application/octet-stream"}};
  for (const auto& c : cases) EXPECT_STREQ(halvo::uiMimeTypeForPath(c.name), c.mime) << c.name;
}

// The page URL carries the root's hash as 16 hex digits in its host part, so the two roots here
// get different hosts. The expected values are fixed literals: a change to the hash changes every
// page URL and shows up here.
TEST(UiFiles, PageUrlAndStandardizing) {
  EXPECT_EQ(halvo::uiRootHash(""), 0x14650fb0739d0383ull);
  EXPECT_EQ(halvo::uiRootHash("abc"), 0xe16801510db89efdull);
  EXPECT_EQ(halvo::uiPageUrl(""), "halvo-ui://bundle-14650fb0739d0383/index.html");
  EXPECT_EQ(halvo::uiPageUrl("abc"), "halvo-ui://bundle-e16801510db89efd/index.html");
  // Standardizing works on the text of the path: repeated and trailing slashes go, "." vanishes,
  // and ".." removes the piece before it. At the top there is nothing left to remove, so
  // "/../../x" becomes "/x".
  struct {
    const char* in;
    const char* out;
  } paths[] = {{"/a/b/../c", "/a/c"}, {"//a///b/", "/a/b"}, {"/a/./b/.", "/a/b"}, {"/..", "/"}, {"/../../x", "/x"}};
  for (const auto& p : paths) EXPECT_EQ(halvo::standardizeUiPath(p.in), p.out) << p.in;
}

TEST(UiFiles, Utf8AndDeliveryScript) {
  struct {
    std::string text;
    // The valid rows hold characters of two, three and four bytes. The invalid ones are, in order:
    // a byte that UTF-8 never uses, a lead byte without its continuation, an overlong form of "/",
    // a surrogate, a code point above U+10FFFF, and a three-byte character cut after two bytes.
    bool valid;
  } cases[] = {{"{}", true}, {"\"\xc3\xa9\"", true}, {"\"\xe2\x86\x92\"", true}, {"\"\xf0\x9f\x8e\xb9\"", true},
               {"\"\xff\"", false}, {"\"\xc3\"", false}, {"\"\xc0\xaf\"", false}, {"\"\xed\xa0\x80\"", false},
               {"\"\xf4\x90\x80\x80\"", false}, {"\"\xe2\x86\"", false}};
  for (const auto& c : cases) EXPECT_EQ(halvo::isValidUtf8(c.text), c.valid) << c.text;
  EXPECT_EQ(halvo::deliveryScript("{\"type\":\"x\"}"), "window.halvoHost && window.halvoHost._deliver({\"type\":\"x\"});");
  const std::string page = halvo::pageObjectScript();
  // This guard makes a second run of the script in the same page return early and leave the
  // existing window.halvoHost in place.
  EXPECT_NE(page.find("if (window.halvoHost) return;"), std::string::npos);
  EXPECT_NE(page.find("messageHandlers.halvo"), std::string::npos);
}

// ------------------------------------------------------------------ framing

TEST(EditorChannel, FramesRoundTripAndBadLengthsStopTheReader) {
  // A frame is a four-byte length, low byte first, then a kind byte and the payload; the length
  // counts the kind byte. "a();" therefore has length 5 and takes 9 bytes on the wire, and the
  // empty message has length 1 and takes 5, so the two frames should come out after bytes 9 and
  // 14.
  std::string wire;
  ASSERT_TRUE(halvo::platform::appendEditorFrame(wire, halvo::platform::EditorFrameKind::script, "a();"));
  ASSERT_TRUE(halvo::platform::appendEditorFrame(wire, halvo::platform::EditorFrameKind::pageMessage, ""));
  halvo::platform::EditorFrameReader reader;
  using R = halvo::platform::EditorFrameReader::ReadResult;
  char kind = 0;
  std::string payload;
  // Byte by byte: nothing comes out before a frame is whole.
  int frames = 0;
  for (char byte : wire) {
    reader.feed(&byte, 1);
    // next() hands out one frame per call, so a reader has to be drained in a loop after each
    // feed; one feed may complete several frames.
    while (reader.next(kind, payload) == R::frame) {
      ++frames;
      if (frames == 1) {
        EXPECT_EQ(kind, 'S');
        EXPECT_EQ(payload, "a();");
      } else {
        EXPECT_EQ(kind, 'M');
        EXPECT_EQ(payload, "");
      }
    }
  }
  EXPECT_EQ(frames, 2);
  EXPECT_EQ(reader.next(kind, payload), R::needMore);

  // Only the kind byte follows this length, so the reader must refuse on the length alone and not
  // wait for 4 MiB to arrive. Both literals need their explicit size because they contain NUL
  // bytes.
  const std::string tooLong("\x01\x00\x40\x00S", 5);  // 4 MiB + 1
  // A length of zero is broken too, since even an empty payload has a kind byte to count.
  const std::string empty("\x00\x00\x00\x00", 4);
  for (const std::string& bad : {tooLong, empty}) {
    halvo::platform::EditorFrameReader r;
    r.feed(bad.data(), bad.size());
    EXPECT_EQ(r.next(kind, payload), R::error);
    // Whole, valid frames are fed after the error. The reader must not pick up again, because
    // after a bad length it can't know where the next frame starts.
    r.feed(wire.data(), wire.size());
    EXPECT_EQ(r.next(kind, payload), R::error) << "an error is final";
  }
  // The limit covers the kind byte as well, so a payload of exactly kEditorFrameMaxBytes is
  // already one byte too long. The refused call must leave the output untouched, or half a frame
  // could end up on the wire.
  std::string huge;
  EXPECT_FALSE(halvo::platform::appendEditorFrame(huge, halvo::platform::EditorFrameKind::script,
                                                  std::string(halvo::platform::kEditorFrameMaxBytes, 'x')));
  EXPECT_TRUE(huge.empty());

  int32_t w = 0, h = 0;
  EXPECT_TRUE(halvo::platform::decodeEditorSize(halvo::platform::encodeEditorSize(700, 600), w, h));
  EXPECT_EQ(w, 700);
  EXPECT_EQ(h, 600);
  // Decoding refuses a payload of the wrong length and a size with a zero side, so callers have to
  // check the result before they use w and h.
  EXPECT_FALSE(halvo::platform::decodeEditorSize("1234567", w, h));
  EXPECT_FALSE(halvo::platform::decodeEditorSize(halvo::platform::encodeEditorSize(0, 600), w, h));
}

// ------------------------------------------------------------------ fake web view

struct FakeLog {
  std::vector<std::string> events;  // "create", "script:<text>", "resize:WxH", "destroy"
  std::vector<WebViewConfig> configs;
  // The handlers the view installed last. Calling them plays the page sending a message or the web
  // view failing; they stay here after the web view is destroyed, so call them only while a view
  // is attached.
  halvo::platform::PageMessageHandler page;
  halvo::platform::WebViewFailureHandler failure;
  // Makes create() return null, as when a web view can't be made. The attempt is still logged as
  // "create" and its config is kept.
  bool refuse = false;
};

class FakeWebView : public WebView {
 public:
  explicit FakeWebView(FakeLog& log) : log_(log) {}
  ~FakeWebView() override { log_.events.push_back("destroy"); }
  void evaluateScript(const std::string& script) override { log_.events.push_back("script:" + script); }
  void setPageMessageHandler(halvo::platform::PageMessageHandler handler) override { log_.page = std::move(handler); }
  void setFailureHandler(halvo::platform::WebViewFailureHandler handler) override { log_.failure = std::move(handler); }
  void resize(int32_t w, int32_t h) override {
    log_.events.push_back("resize:" + std::to_string(w) + "x" + std::to_string(h));
  }

 private:
  // Held by reference, and the destructor writes to it, so the log has to outlive the web view.
  FakeLog& log_;
};

class FakeBackend : public halvo::platform::WebViewBackend {
 public:
  FakeLog log;
  std::unique_ptr<WebView> create(const WebViewConfig& config) override {
    log.events.push_back("create");
    log.configs.push_back(config);
    if (log.refuse) return nullptr;
    return std::make_unique<FakeWebView>(log);
  }
};

// Records the BridgeHost calls of the web-view functions.
class RecordingHost : public halvo::BridgeHost {
 public:
  std::vector<std::string> calls;
  // The function the web-view code installs for host-to-page text. Tests call it to send as the
  // controller would; it is empty again once the sink has been cleared.
  halvo::BridgeSink sink;
  void handleBridgeMessage(const char* data, size_t length) override {
    calls.push_back("message:" + std::string(data, length));
  }
  void setBridgeSink(halvo::BridgeSink s) override {
    calls.push_back(s ? "sink" : "sink-cleared");
    sink = std::move(s);
  }
  void onEditorOpened() override { calls.push_back("opened"); }
  void onEditorClosed() override { calls.push_back("closed"); }
  void onEditorError(const char* reason) override { calls.push_back(std::string("error:") + reason); }
};

// A real controller and a real view between a fake web view and timers that run only when fired.
// Tests own the views they make and release them before the fixture shuts down.
class EditorView : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both backends go in before the controller is made, because initialize() already starts the
    // controller's own clock, which must land on the manual timers.
    halvo::platform::setWebViewBackendForTesting(&backend);
    halvo::platform::setTimerBackendForTesting(&timers);
    controller = new HalvoController();
    ASSERT_EQ(controller->initialize(nullptr), kResultOk);
  }
  void TearDown() override {
    // Null when a test has already let go of the controller itself. The fakes are uninstalled only
    // after the controller has ended, so its clock is still stopped on the backend that started
    // it.
    if (controller != nullptr) {
      controller->terminate();
      controller->release();
    }
    halvo::platform::setWebViewBackendForTesting(nullptr);
    halvo::platform::setTimerBackendForTesting(nullptr);
  }
  // Returns a view that the caller must release. The root serves only as text here: it is compared
  // with the config, and the fake web view opens no files.
  IPlugView* makeView() { return halvo::createWebViewEditor(controller, "/opt/orvane/ui"); }
  // The text of each script sent so far, oldest first, with the seven characters of "script:" cut
  // off.
  std::vector<std::string> scripts() const {
    std::vector<std::string> out;
    for (const std::string& e : backend.log.events) {
      if (e.rfind("script:", 0) == 0) out.push_back(e.substr(7));
    }
    return out;
  }
  // Needs at least one logged event, since count() - 1 would wrap around on an empty log.
  const halvo::DiagnosticLifecycleEvent& lastEvent() const {
    const auto& log = controller->lifecycle();
    return log.at(log.count() - 1);
  }

  FakeBackend backend;
  halvo::platform::ManualTimerBackend timers;
  HalvoController* controller = nullptr;
  // An invented window number carried in a pointer. The fakes only record it, so it must never be
  // dereferenced.
  void* const parent = reinterpret_cast<void*>(static_cast<uintptr_t>(0x2a00001));
};

// Width is held to 600..1500 and height to 520..1300, while the top left corner stays put. The
// inverted rectangle {50, 50, 40, 40} has width -10, which is raised to 600, so right becomes 650;
// its height goes to 520 and bottom to 570.
TEST_F(EditorView, SizeRules) {
  IPlugView* view = makeView();
  ASSERT_NE(view, nullptr);
  ViewRect r;
  ASSERT_EQ(view->getSize(&r), kResultTrue);
  EXPECT_EQ(r.right, 960);
  EXPECT_EQ(r.bottom, 820);
  EXPECT_EQ(view->canResize(), kResultTrue);
  struct {
    ViewRect in;
    ViewRect out;
  } cases[] = {{{0, 0, 100, 100}, {0, 0, 600, 520}},
               {{0, 0, 4000, 4000}, {0, 0, 1500, 1300}},
               {{10, 20, 810, 720}, {10, 20, 810, 720}},
               {{50, 50, 40, 40}, {50, 50, 650, 570}}};
  for (const auto& c : cases) {
    // onSize and checkSizeConstraint both write the limited size back into their argument, so each
    // gets its own copy of the row.
    ViewRect in = c.in;
    EXPECT_EQ(view->onSize(&in), kResultTrue);
    ViewRect stored;
    view->getSize(&stored);
    EXPECT_EQ(stored.left, c.out.left);
    EXPECT_EQ(stored.right, c.out.right);
    EXPECT_EQ(stored.bottom, c.out.bottom);
    EXPECT_EQ(in.right, c.out.right) << "limited in place";
    ViewRect asked = c.in;
    EXPECT_EQ(view->checkSizeConstraint(&asked), kResultTrue);
    EXPECT_EQ(asked.right, c.out.right);
    EXPECT_EQ(asked.bottom, c.out.bottom);
  }
  EXPECT_EQ(view->onSize(nullptr), kResultFalse);
  EXPECT_EQ(view->checkSizeConstraint(nullptr), kInvalidArgument);
  view->release();
}

// The type name is compared exactly, including case. attached() repeats the check for itself and
// also refuses a null parent, and a refusal leaves no web view and no timer behind.
TEST_F(EditorView, OnlyTheX11WindowTypeIsTaken) {
  IPlugView* view = makeView();
  EXPECT_EQ(view->isPlatformTypeSupported("X11EmbedWindowID"), kResultTrue);
  for (const char* type : {"NSView", "HWND", "WaylandSurfaceID", "x11embedwindowid", ""}) {
    EXPECT_EQ(view->isPlatformTypeSupported(type), kResultFalse) << type;
    EXPECT_EQ(view->attached(parent, type), kResultFalse) << type;
  }
  EXPECT_EQ(view->isPlatformTypeSupported(nullptr), kResultFalse);
  EXPECT_EQ(view->attached(parent, nullptr), kResultFalse);
  EXPECT_EQ(view->attached(nullptr, "X11EmbedWindowID"), kResultFalse);
  EXPECT_TRUE(backend.log.events.empty()) << "nothing was created";
  EXPECT_EQ(timers.startedCount(), 1u) << "only the controller's own clock";
  view->release();
}

// Walks one view through attach, traffic both ways, removal, a second attach and release without
// removed(). The order of events at removal is part of what is checked.
TEST_F(EditorView, AttachWiresPageAndControllerAndRemoveUndoesIt) {
  IPlugView* view = makeView();
  const size_t timersBefore = timers.runningCount();
  ASSERT_EQ(view->attached(parent, "X11EmbedWindowID"), kResultOk);
  ASSERT_EQ(backend.log.configs.size(), 1u);
  // A reference into the vector: the second attach below adds another config and may move the
  // elements, so it must not be used after that.
  const WebViewConfig& config = backend.log.configs[0];
  EXPECT_EQ(config.uiRoot, "/opt/orvane/ui");
  EXPECT_EQ(config.pageUrl, halvo::uiPageUrl("/opt/orvane/ui"));
  EXPECT_EQ(config.pageObjectScript, halvo::pageObjectScript());
  EXPECT_EQ(config.frame.width, 960);
  EXPECT_EQ(config.frame.height, 820);
  EXPECT_EQ(config.parent, parent);
  EXPECT_EQ(timers.runningCount(), timersBefore + 1) << "the view's 30 Hz timer";
  EXPECT_EQ(lastEvent().kind, halvo::DiagnosticLifecycleKind::editorOpened);

  // A page message reaches the controller; its answer reaches the page.
  ASSERT_TRUE(backend.log.page);
  const std::string ready = "{\"type\":\"halvo.ready\"}";
  // Stands for the page posting a message. The controller answers within this call, so the script
  // can be read right away without firing a timer.
  backend.log.page(ready.data(), ready.size());
  std::vector<std::string> s = scripts();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].rfind("window.halvoHost && window.halvoHost._deliver({\"type\":\"halvo.hello\",", 0), 0u);
  EXPECT_EQ(s[0].substr(s[0].size() - 3), "});");

  // A host change is echoed to the page; a resize reaches the web view.
  ASSERT_EQ(controller->setParamNormalized(2, 0.5), kResultOk);
  EXPECT_NE(scripts().back().find("\"type\":\"halvo.paramChanged\",\"path\":\"op1.level\",\"value\":0.5"),
            std::string::npos);
  ViewRect r{0, 0, 100, 100};
  view->onSize(&r);
  EXPECT_EQ(backend.log.events.back(), "resize:600x520");

  // Removal: "editorClosed" still reaches a lifecycle subscriber, then the
  // sink goes, then the web view.
  const std::string subscribe = "{\"type\":\"halvo.diag.subscribe\",\"feeds\":[\"lifecycle\"]}";
  backend.log.page(subscribe.data(), subscribe.size());
  // Drops whatever the subscription itself sent, so that the two entries checked next come from
  // removed() alone.
  backend.log.events.clear();
  EXPECT_EQ(view->removed(), kResultOk);
  ASSERT_EQ(backend.log.events.size(), 2u);
  EXPECT_NE(backend.log.events[0].find("\"kind\":\"editorClosed\""), std::string::npos) << backend.log.events[0];
  EXPECT_EQ(backend.log.events[1], "destroy");
  EXPECT_EQ(timers.runningCount(), timersBefore);
  // The controller is still alive and its parameter changes, but with the sink cleared nothing may
  // reach the destroyed web view.
  controller->setParamNormalized(2, 0.25);
  EXPECT_EQ(backend.log.events.size(), 2u) << "no sink after removal";

  // Attaching again makes a new web view.
  ASSERT_EQ(view->attached(parent, "X11EmbedWindowID"), kResultOk);
  EXPECT_EQ(backend.log.configs.size(), 2u);
  view->release();  // the destructor detaches like removed()
  EXPECT_EQ(backend.log.events.back(), "destroy");
  EXPECT_EQ(timers.runningCount(), timersBefore);
}

// The view holds its own reference to the controller, so messages, ticks and removal must work
// after the host has terminated and released it.
TEST_F(EditorView, ViewKeepsItsControllerAlive) {
  IPlugView* view = makeView();
  ASSERT_EQ(view->attached(parent, "X11EmbedWindowID"), kResultOk);
  // The host lets go of the controller first.
  controller->terminate();
  controller->release();
  // Keeps TearDown from ending and releasing the same controller twice.
  controller = nullptr;
  const std::string ready = "{\"type\":\"halvo.ready\"}";
  backend.log.page(ready.data(), ready.size());
  EXPECT_EQ(scripts().size(), 1u);
  timers.fireAll();  // the view's tick still has its controller
  EXPECT_EQ(view->removed(), kResultOk);
  view->release();
}

TEST_F(EditorView, FailuresAreReportedAndCreateNothing) {
  // A web view that cannot be made.
  backend.log.refuse = true;
  IPlugView* view = makeView();
  const size_t timersBefore = timers.runningCount();
  EXPECT_EQ(view->attached(parent, "X11EmbedWindowID"), kResultFalse);
  EXPECT_EQ(lastEvent().kind, halvo::DiagnosticLifecycleKind::editorError);
  EXPECT_STREQ(lastEvent().fields[0].text, "webview allocation failed");
  EXPECT_EQ(timers.runningCount(), timersBefore);
  view->release();

  // A web view that dies later: the controller hears why.
  backend.log.refuse = false;
  view = makeView();
  ASSERT_EQ(view->attached(parent, "X11EmbedWindowID"), kResultOk);
  ASSERT_TRUE(backend.log.failure);
  // Page messages that are not JSON get the reader's answer, nothing more.
  for (std::string bad : {std::string("not json"), std::string("{\"type\":\"\xff\"") , std::string()}) {
    const size_t before = backend.log.events.size();
    testing::internal::CaptureStderr();
    backend.log.page(bad.data(), bad.size());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "halvo-plugin-shell: malformed bridge message (" + std::to_string(bad.size()) + " bytes)\n");
    EXPECT_EQ(backend.log.events.size(), before);
  }
  backend.log.failure("editor process ended");
  EXPECT_EQ(lastEvent().kind, halvo::DiagnosticLifecycleKind::editorError);
  EXPECT_STREQ(lastEvent().fields[0].text, "editor process ended");
  view->release();

  // No UI folder: the line on standard error and no view. The test program
  // is no bundle, so its own folder has none either.
  for (const char* root : {"", static_cast<const char*>(nullptr)}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(halvo::createWebViewEditor(controller, root), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "halvo-plugin-shell: no UI bundle found; editor disabled\n");
    EXPECT_EQ(lastEvent().kind, halvo::DiagnosticLifecycleKind::editorError);
    EXPECT_STREQ(lastEvent().fields[0].text, "no ui bundle in plugin");
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(controller->createView("editor"), nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(controller->createView("other"), nullptr);
  EXPECT_EQ(controller->createView(nullptr), nullptr);
}

TEST_F(EditorView, BridgedWebViewOrderAndUtf8Filter) {
  RecordingHost host;
  halvo::platform::WebViewFrame frame{0, 0, 700, 600};
  // Without a host there is nobody to report to, so the call just returns null; with a host but no
  // root, the host hears the reason.
  EXPECT_EQ(halvoCreateBridgedWebView(nullptr, "/ui", frame, parent, nullptr), nullptr);
  EXPECT_EQ(halvoCreateBridgedWebView(&host, nullptr, frame, parent, nullptr), nullptr);
  EXPECT_EQ(host.calls, std::vector<std::string>({"error:no ui root"}));
  EXPECT_TRUE(backend.log.events.empty());
  host.calls.clear();

  halvo::BridgedWebView* made = halvoCreateBridgedWebView(&host, "/ui", frame, parent, nullptr);
  ASSERT_NE(made, nullptr);
  // The sink is in place before the host is told that the editor is open, so the host can already
  // send from onEditorOpened. Detaching mirrors this: "closed" comes while the sink still works,
  // and only then is it cleared.
  EXPECT_EQ(host.calls, std::vector<std::string>({"sink", "opened"}));
  host.sink("{\"a\":1}");
  // Not valid UTF-8, so it is dropped before a script is built: three texts go in and two scripts
  // come out.
  host.sink(std::string("\"\xff\""));
  host.sink(std::string("\"\xe2\x86\x92\""));
  EXPECT_EQ(scripts(), std::vector<std::string>({"window.halvoHost && window.halvoHost._deliver({\"a\":1});",
                                                 "window.halvoHost && window.halvoHost._deliver(\"\xe2\x86\x92\");"}));
  backend.log.page("{}", 2);
  EXPECT_EQ(host.calls.back(), "message:{}");

  host.calls.clear();
  backend.log.events.clear();
  halvoDetachBridgedWebView(made, &host);
  EXPECT_EQ(host.calls, std::vector<std::string>({"closed", "sink-cleared"}));
  EXPECT_EQ(backend.log.events, std::vector<std::string>({"destroy"}));
  halvoDetachBridgedWebView(nullptr, nullptr);  // nothing to do

  backend.log.refuse = true;
  host.calls.clear();
  EXPECT_EQ(halvoCreateBridgedWebView(&host, "/ui", frame, parent, nullptr), nullptr);
  // A web view that can't be made leaves the host with the error alone: no sink was set and no
  // "opened" was sent, so nothing has to be undone.
  EXPECT_EQ(host.calls, std::vector<std::string>({"error:webview allocation failed"}));
}

TEST(EditorRoots, DiagnosticsTextAndImageAddress) {
  EXPECT_EQ(halvoUiRootForImageAddress(nullptr), "");
  // This test program is not inside a bundle.
  EXPECT_EQ(halvoUiRootForImageAddress(reinterpret_cast<const void*>(&halvo::pluginUiRoot)), "");
  const char* first = halvoPluginUiRootForDiagnostics();
  // Copied before the second call, so the comparison of the two texts stays meaningful even if
  // both calls return the same buffer.
  std::string copy = first;
  const char* second = halvoPluginUiRootForDiagnostics();
  EXPECT_EQ(copy, second);
  EXPECT_EQ(copy, "");
}

// ------------------------------------------------------------------ helper backend

// Stand-in helper programs, written as shell scripts into a temp folder.
class HelperBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = makeTempDir();
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override {
    // Clears the path so that no later test tries to start a script from the folder deleted next.
    halvo::platform::setEditorHelperPathForTesting("");
    fs::remove_all(dir);
  }
  // Has to run before start(), which launches whatever the path names. The body is run by /bin/sh
  // and must be marked executable; it talks to the plug-in by writing frames to descriptor 3.
  void useScript(const std::string& body) {
    fs::path path = dir / "helper.sh";
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    halvo::platform::setEditorHelperPathForTesting(path.string());
  }
  std::unique_ptr<WebView> start() {
    WebViewConfig config;
    config.uiRoot = "/ui";
    config.pageUrl = halvo::uiPageUrl("/ui");
    config.frame = {0, 0, 960, 820};
    config.parent = reinterpret_cast<void*>(static_cast<uintptr_t>(0x400001));
    return halvo::platform::createWebView(config);
  }
  // Runs the default GLib context (where the fallback watch lives).
  bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(2000);
    }
    return true;
  }
  fs::path dir;
};

TEST_F(HelperBackend, MissingHelperMakesNoView) {
  halvo::platform::setEditorHelperPathForTesting((dir / "absent").string());
  testing::internal::CaptureStderr();
  EXPECT_EQ(start(), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("halvo-plugin-shell: editor helper: not found"), std::string::npos) << err;
}

TEST_F(HelperBackend, HelperThatExitsAtOnceIsReported) {
  useScript("exit 1");
  // A helper that starts and exits at once still yields a view. Its end is reported later through
  // the failure handler, and not as a null result here.
  std::unique_ptr<WebView> view = start();
  ASSERT_NE(view, nullptr);
  std::string reason;
  view->setFailureHandler([&](const char* r) { reason = r; });
  ASSERT_TRUE(pumpUntil([&] { return !reason.empty(); }, 5000));
  EXPECT_EQ(reason, "editor process ended");
  view->evaluateScript("ignored();");  // after the end: nothing happens
}

TEST_F(HelperBackend, FramesFromTheHelperReachThePage) {
  // Length 13 = kind 'M' + {"type":"x"}, then a failure text (length 5), then the end.
  useScript("printf '\\015\\000\\000\\000M{\"type\":\"x\"}' >&3; printf '\\005\\000\\000\\000Eoops' >&3; exit 0");
  std::unique_ptr<WebView> view = start();
  ASSERT_NE(view, nullptr);
  std::vector<std::string> messages;
  std::string reason;
  // The handler gets the payload without the kind byte: 12 of the 13 bytes the length counts. The
  // failure text is sent after the message, so waiting for the reason is enough to know that the
  // message has been handled.
  view->setPageMessageHandler([&](const char* d, size_t n) { messages.emplace_back(d, n); });
  view->setFailureHandler([&](const char* r) { reason = r; });
  ASSERT_TRUE(pumpUntil([&] { return !reason.empty(); }, 5000));
  EXPECT_EQ(messages, std::vector<std::string>({"{\"type\":\"x\"}"}));
  EXPECT_EQ(reason, "oops") << "the helper's own reason wins";
}

TEST_F(HelperBackend, TruncatedFrameIsNotDelivered) {
  // Says 13 bytes follow, sends 4, and ends.
  useScript("printf '\\015\\000\\000\\000M{\"t' >&3; exit 0");
  std::unique_ptr<WebView> view = start();
  ASSERT_NE(view, nullptr);
  int messages = 0;
  std::string reason;
  view->setPageMessageHandler([&](const char*, size_t) { ++messages; });
  view->setFailureHandler([&](const char* r) { reason = r; });
  ASSERT_TRUE(pumpUntil([&] { return !reason.empty(); }, 5000));
  // A frame that never became whole is thrown away and not passed on in part; only the end of the
  // helper is reported.
  EXPECT_EQ(messages, 0);
  EXPECT_EQ(reason, "editor process ended");
}

TEST_F(HelperBackend, OversizedFrameFromTheHelperEndsIt) {
  // The length bytes, low byte first, read 0x7fffffff, far above the 4 MiB limit. The script then
  // stays alive, so the failure can only come from the broken length and not from the helper's
  // exit.
  useScript("printf '\\377\\377\\377\\177M' >&3; exec sleep 30");
  std::unique_ptr<WebView> view = start();
  ASSERT_NE(view, nullptr);
  std::string reason;
  testing::internal::CaptureStderr();
  view->setFailureHandler([&](const char* r) { reason = r; });
  ASSERT_TRUE(pumpUntil([&] { return !reason.empty(); }, 5000));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(reason, "editor process not responding");
  EXPECT_NE(err.find("broken frame"), std::string::npos);
}

TEST_F(HelperBackend, HungHelperNeverBlocksTheCaller) {
  // It never reads: the plug-in's writes pile up until the cap, without
  // waiting, and ending it takes a bounded moment.
  useScript("exec sleep 30");
  std::unique_ptr<WebView> view = start();
  ASSERT_NE(view, nullptr);
  std::string reason;
  view->setFailureHandler([&](const char* r) { reason = r; });
  // 1 MiB per script is below the frame limit, so it is the pile of unread data that fails and not
  // a single frame. Up to 40 MiB are offered.
  const std::string chunk(1 << 20, 'x');
  auto before = std::chrono::steady_clock::now();
  // The context is not pumped here: the failure has to show up between plain evaluateScript calls,
  // which also ends the loop early.
  for (int i = 0; i < 40 && reason.empty(); ++i) view->evaluateScript(chunk);
  auto writing = std::chrono::steady_clock::now() - before;
  EXPECT_EQ(reason, "editor process not responding");
  EXPECT_LT(writing, std::chrono::seconds(2));

  // An ignored signal stays ignored across exec, so the sleep that replaces the shell does not
  // react to TERM either. Destroying the view must still return within a second.
  useScript("trap '' TERM; exec sleep 30");  // ignores the polite request
  view = start();
  ASSERT_NE(view, nullptr);
  before = std::chrono::steady_clock::now();
  view.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
}

}  // namespace
