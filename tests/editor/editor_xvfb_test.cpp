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
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <spawn.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

// The XEmbed case runs GTK in this test program; what GTK and D-Bus keep
// for the life of the process is theirs, not the plug-in's.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libglib-2.0.so\nleak:libgtk-3.so\n"; }

namespace {

using namespace halvo::test;
using Clock = std::chrono::steady_clock;
using Kind = HandlerCall::Kind;

// Geometry of the page's algorithm strip (editor/ui/style.css).
constexpr int kAlgoLeft = 16, kAlgoTop = 60, kAlgoWidth = 120, kAlgoHeight = 72, kAlgoStep = 128;

struct Rgb {
  int r, g, b;
};

// One X server for the whole test program.
orvane_editor_test::XvfbSession& xvfb() {
  static orvane_editor_test::XvfbSession session;
  return session;
}

class EditorInXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (xvfb().display().empty()) {
      // CI asks for the real run; elsewhere a machine without Xvfb skips it.
      if (std::getenv("ORVANE_REQUIRE_XVFB") != nullptr) FAIL() << "Xvfb could not be started";
      GTEST_SKIP() << "Xvfb is not available";
    }
    display_ = XOpenDisplay(xvfb().display().c_str());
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
      if (pumpGtk_) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
      }
    }
  }

  void pumpFor(int ms) {
    pumpUntil([] { return false; }, ms);
  }

  Rgb pixel(int x, int y) { return pixelOf(window_, x, y); }

  Rgb pixelOf(Window window, int x, int y) {
    XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return {-1, -1, -1};
    unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
  }

  size_t distinctColours() { return distinctColoursOf(window_); }

  size_t distinctColoursOf(Window window) {
    XImage* image = XGetImage(display_, window, 0, 0, 960, 820, AllPlanes, ZPixmap);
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

  Display* display_ = nullptr;
  Window window_ = 0;
  bool pumpGtk_ = false;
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
  std::string grab = "import -display " + xvfb().display() + " -window " + std::to_string(window_) + " " + png +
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

  // The host makes its window larger and tells the view: the page follows.
  XResizeWindow(display_, window_, 1200, 900);
  ViewRect larger{0, 0, 1200, 900};
  ASSERT_EQ(view_->onSize(&larger), kResultOk);
  auto header = [&] {
    Rgb c = pixel(1150, 20);
    return c.r == 0x1f && c.g == 0x23 && c.b == 0x2b;  // the page's header colour
  };
  EXPECT_TRUE(pumpUntil(header, 10000)) << "the page did not grow with the window";

  // Removing the view ends the helper at once.
  EXPECT_EQ(view_->removed(), kResultOk);
  EXPECT_TRUE(helperProcesses().empty());
  for (pid_t pid : helpers) EXPECT_NE(::kill(pid, 0), 0) << "helper " << pid << " still exists";
}

// A host window that speaks XEmbed (a GTK socket in this process): the
// helper's window is taken up by the embedder and the page shows inside it.
TEST_F(EditorInXvfb, ShowsInsideAnXEmbedSocket) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  pumpGtk_ = true;
  GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(top), 960, 820);
  GtkWidget* socket = gtk_socket_new();
  gtk_container_add(GTK_CONTAINER(top), socket);
  bool plugged = false;
  g_signal_connect(socket, "plug-added", G_CALLBACK(+[](GtkSocket*, gpointer flag) { *static_cast<bool*>(flag) = true; }),
                   &plugged);
  gtk_widget_show_all(top);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  Window socketId = gtk_socket_get_id(GTK_SOCKET(socket));
  ASSERT_NE(socketId, 0u);

  view_ = host_.createView("editor");
  ASSERT_TRUE(view_);
  host_.clearMessages();
  ASSERT_EQ(view_->attached(reinterpret_cast<void*>(socketId), kPlatformTypeX11EmbedWindowID), kResultOk);
  EXPECT_TRUE(pumpUntil([&] { return plugged; }, 15000)) << "the socket never took the helper's window";
  EXPECT_TRUE(pumpUntil([&] { return pollWithReset(); }, 30000)) << "the page never answered the hello";
  Window topId = gdk_x11_window_get_xid(gtk_widget_get_window(top));
  auto marked = [&] {
    Rgb c = pixelOf(topId, kAlgoLeft + kAlgoStep + 1, kAlgoTop + kAlgoHeight / 2);
    return std::abs(c.r - 0xe0) < 12 && std::abs(c.g - 0xa0) < 12 && std::abs(c.b - 0x30) < 12;
  };
  EXPECT_TRUE(pumpUntil(marked, 10000)) << "the page does not show inside the socket";
  EXPECT_GT(distinctColoursOf(topId), 16u);
  EXPECT_EQ(view_->removed(), kResultOk);
  EXPECT_TRUE(helperProcesses().empty());
  gtk_widget_destroy(top);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// A window ID that names no window: the helper gives up without opening a
// window of its own, and leaves.
TEST_F(EditorInXvfb, MissingHostWindowOpensNothing) {
  // Mapped windows on the root: what a user would see (GDK keeps an
  // unmapped leader window of its own there).
  auto topLevels = [&] {
    Window root, parent, *children = nullptr;
    unsigned int count = 0, mapped = 0;
    XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count);
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(display_, children[i], &a) != 0 && a.map_state != IsUnmapped) ++mapped;
    }
    if (children != nullptr) XFree(children);
    return mapped;
  };
  const unsigned int before = topLevels();
  view_ = host_.createView("editor");
  ASSERT_TRUE(view_);
  ASSERT_EQ(view_->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(0x7ffff0)), kPlatformTypeX11EmbedWindowID),
            kResultOk);
  EXPECT_TRUE(pumpUntil([&] { return helperProcesses().empty(); }, 15000)) << "the helper stayed";
  EXPECT_EQ(topLevels(), before);
  EXPECT_EQ(view_->removed(), kResultOk);
}

// The helper on its own: a frame over the size cap from its peer ends it
// with the protocol error status, without hanging.
TEST_F(EditorInXvfb, HelperRefusesAnOversizedFrame) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const std::string helper = std::string(ORVANE_BUNDLE_DIR) + "/Contents/x86_64-linux/orvane-editor";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string parent = std::to_string(window_);
  std::string root = std::string(ORVANE_BUNDLE_DIR) + "/Contents/Resources/ui";
  std::string url = "halvo-ui://bundle-0000000000000000/index.html";
  const char* argv[] = {helper.c_str(), "--socket-fd", "3", "--parent", parent.c_str(), "--root", root.c_str(),
                        "--url", url.c_str(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, helper.c_str(), &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  const char bogus[] = {'\xff', '\xff', '\xff', '\x7f', 'S'};
  ASSERT_EQ(::send(fds[0], bogus, sizeof bogus, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof bogus));
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 1000 && done == 0; ++i) {
    done = ::waitpid(pid, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "the helper did not end";
  }
  ::close(fds[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

}  // namespace
