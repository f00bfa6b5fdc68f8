// The product bundle's editor in a real X server: the headless host makes an
// X11 window, opens the editor into it and drives the page through real
// input. Checks the page's handshake through the controller, a page edit
// reaching the host, a host edit reaching the page, a screenshot that shows
// something, and that removing the view ends the helper process.

#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/editor/xvfb_session.h"
#include "tests/host/headless_host.h"

// Last: Xlib's macros (None, Bool, Status...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace halvo::test;
using Clock = std::chrono::steady_clock;
using Kind = HandlerCall::Kind;

// Geometry of the page's algorithm strip (editor/ui/style.css).
constexpr int kAlgoLeft = 16, kAlgoTop = 60, kAlgoWidth = 120, kAlgoHeight = 72, kAlgoStep = 128;

struct Rgb {
  int r, g, b;
};

class EditorInXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (xvfb_.display().empty()) {
      // CI asks for the real run; elsewhere a machine without Xvfb skips it.
      if (std::getenv("ORVANE_REQUIRE_XVFB") != nullptr) FAIL() << "Xvfb could not be started";
      GTEST_SKIP() << "Xvfb is not available";
    }
    display_ = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display_, nullptr);
    int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, 960, 820, 0, 0,
                                  BlackPixel(display_, screen));
    XMapWindow(display_, window_);
    XSync(display_, False);
    ASSERT_TRUE(host_.load(ORVANE_BUNDLE_DIR)) << host_.lastError();
    ASSERT_TRUE(host_.createAll());
  }

  void TearDown() override {
    view_.reset();
    if (host_.loaded()) host_.unload();
    if (display_ != nullptr) {
      XDestroyWindow(display_, window_);
      XCloseDisplay(display_);
    }
  }

  // Runs the host's run loop (descriptors and timers) for real time until
  // `done` answers true or the time is up.
  bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
    auto start = Clock::now();
    auto last = start;
    for (;;) {
      if (done()) return true;
      if (Clock::now() - start > std::chrono::milliseconds(timeoutMs)) return false;
      std::vector<pollfd> fds;
      for (const auto& h : host_.runLoop().eventHandlers()) fds.push_back({h.fd, POLLIN, 0});
      ::poll(fds.data(), fds.size(), 10);
      for (const pollfd& p : fds) {
        if (p.revents != 0) host_.runLoop().signalFd(p.fd);
      }
      auto now = Clock::now();
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
      if (ms > 0) {
        host_.runLoop().advance(static_cast<uint64>(ms));
        last = now;
      }
      while (XPending(display_) > 0) {
        XEvent e;
        XNextEvent(display_, &e);
      }
    }
  }

  void pumpFor(int ms) {
    pumpUntil([] { return false; }, ms);
  }

  Rgb pixel(int x, int y) {
    XImage* image = XGetImage(display_, window_, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return {-1, -1, -1};
    unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
  }

  size_t distinctColours() {
    XImage* image = XGetImage(display_, window_, 0, 0, 960, 820, AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    std::set<unsigned long> colours;
    for (int y = 0; y < 820; y += 2) {
      for (int x = 0; x < 960; x += 2) colours.insert(XGetPixel(image, x, y) & 0xFFFFFF);
    }
    XDestroyImage(image);
    return colours.size();
  }

  // The algorithm picture `index` wears the accent colour on its border.
  bool algorithmMarked(int index) {
    Rgb c = pixel(kAlgoLeft + index * kAlgoStep + 1, kAlgoTop + kAlgoHeight / 2);
    return std::abs(c.r - 0xe0) < 12 && std::abs(c.g - 0xa0) < 12 && std::abs(c.b - 0x30) < 12;
  }

  void click(int x, int y) {
    int rootX = 0, rootY = 0;
    Window child;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(display_, -1, rootX, rootY, 0);
    XTestFakeButtonEvent(display_, 1, True, 0);
    XTestFakeButtonEvent(display_, 1, False, 20);
    XFlush(display_);
  }

  std::vector<pid_t> helperProcesses() {
    std::vector<pid_t> out;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return out;
    while (dirent* entry = ::readdir(dir)) {
      pid_t pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
      std::string line;
      std::getline(stat, line);
      size_t close = line.rfind(')');
      if (line.find("(orvane-editor)") == std::string::npos || close == std::string::npos) continue;
      char state = 0;
      int ppid = 0;
      if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid() && state != 'Z') {
        out.push_back(pid);
      }
    }
    ::closedir(dir);
    return out;
  }

  bool pollWithReset() {
    for (const CapturedMessage& m : host_.messagesWithId("halvo.diag.transportPoll")) {
      if (m.intAttr("reset") == 1) return true;
    }
    return false;
  }

  bool editTriple(ParamID id, double value) {
    bool begun = false, performed = false;
    for (const HandlerCall& c : host_.componentHandler().calls()) {
      if (c.id != id) continue;
      if (c.kind == Kind::BeginEdit) begun = true;
      if (c.kind == Kind::PerformEdit && begun && c.value == value) performed = true;
      if (c.kind == Kind::EndEdit && performed) return true;
    }
    return false;
  }

  orvane_editor_test::XvfbSession xvfb_;
  Display* display_ = nullptr;
  Window window_ = 0;
  HeadlessHost host_;
  IPtr<IPlugView> view_;
};

TEST_F(EditorInXvfb, OpensDrivesAndCloses) {
  view_ = host_.createView("editor");
  ASSERT_TRUE(view_);
  EXPECT_EQ(view_->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
  EXPECT_EQ(view_->isPlatformTypeSupported(kPlatformTypeNSView), kResultFalse);
  ViewRect size;
  ASSERT_EQ(view_->getSize(&size), kResultTrue);
  EXPECT_EQ(size.getWidth(), 960);
  EXPECT_EQ(size.getHeight(), 820);

  host_.clearMessages();
  ASSERT_EQ(view_->attached(reinterpret_cast<void*>(window_), kPlatformTypeX11EmbedWindowID), kResultOk);
  std::vector<pid_t> helpers = helperProcesses();
  ASSERT_EQ(helpers.size(), 1u) << "one editor helper process while attached";

  // The page posts "halvo.ready", gets the hello and subscribes to the
  // diagnostics feeds; the subscription polls the processor with a reset.
  ASSERT_TRUE(pumpUntil([&] { return pollWithReset(); }, 30000)) << "the page never answered the hello";
  // Let it paint.
  ASSERT_TRUE(pumpUntil([&] { return algorithmMarked(1); }, 10000)) << "\"Twin\" is not marked";
  EXPECT_FALSE(algorithmMarked(3));

  std::filesystem::create_directories(ORVANE_ARTIFACT_DIR);
  const std::string png = std::string(ORVANE_ARTIFACT_DIR) + "/editor-xvfb.png";
  std::filesystem::remove(png);
  size_t colours = distinctColours();
  EXPECT_GT(colours, 16u) << "the editor window looks blank";
  std::string grab = "import -display " + xvfb_.display() + " -window " + std::to_string(window_) + " " + png +
                     " >/dev/null 2>&1";
  EXPECT_EQ(std::system(grab.c_str()), 0);
  EXPECT_TRUE(std::filesystem::exists(png));

  // A click on "Split" moves the algorithm from the page: one gesture.
  host_.componentHandler().clear();
  click(kAlgoLeft + 3 * kAlgoStep + kAlgoWidth / 2, kAlgoTop + kAlgoHeight / 2);
  EXPECT_TRUE(pumpUntil([&] { return editTriple(0, 0.6); }, 10000)) << "no begin/perform/end for the algorithm";
  EXPECT_TRUE(pumpUntil([&] { return algorithmMarked(3) && !algorithmMarked(1); }, 5000));

  // The host moves it to "Pair": the page marks that picture.
  ASSERT_EQ(host_.controller()->setParamNormalized(0, 0.8), kResultOk);
  EXPECT_TRUE(pumpUntil([&] { return algorithmMarked(4) && !algorithmMarked(3); }, 10000))
      << "the host's change did not reach the page";

  // Removing the view ends the helper at once.
  EXPECT_EQ(view_->removed(), kResultOk);
  EXPECT_TRUE(helperProcesses().empty());
  for (pid_t pid : helpers) EXPECT_NE(::kill(pid, 0), 0) << "helper " << pid << " still exists";
}

}  // namespace
