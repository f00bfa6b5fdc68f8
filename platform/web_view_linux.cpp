// Linux web view: a helper process of the bundle ("orvane-editor") runs
// WebKitGTK and embeds its window into the host's X11 window. The plug-in
// never loads GTK itself: hosts that link another GTK major version would
// abort. The two sides talk over a socket pair in frames
// (platform/editor_channel.h); the plug-in reads its end on the UI thread
// and never waits for the helper, except for a bounded moment when it ends
// the helper.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/editor_channel.h"
#include "platform/fd_watch.h"
#include "platform/timer.h"
#include "platform/web_view.h"

extern char** environ;

namespace halvo::platform {

namespace {

WebViewBackend* gTestBackend = nullptr;
std::string& helperPathOverride() {
  static std::string path;
  return path;
}

// Outgoing bytes a helper may leave unread before it counts as hung.
constexpr size_t kMaxPendingBytes = 16u << 20;
// How long ending a helper may hold the UI thread before it is killed.
constexpr auto kExitGrace = std::chrono::milliseconds(150);

void logLine(const char* what, const char* detail) {
  std::fprintf(stderr, "halvo-plugin-shell: editor helper: %s%s%s\n", what, detail[0] ? ": " : "", detail);
}

class HelperWebView final : public WebView {
 public:
  ~HelperWebView() override { shutdown(); }

  bool start(const WebViewConfig& config) {
    runLoop_ = config.runLoop;
    const std::string exe = editorHelperPath();
    if (exe.empty() || ::access(exe.c_str(), X_OK) != 0) {
      logLine("not found", exe.c_str());
      return false;
    }
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      logLine("no socket pair", std::strerror(errno));
      return false;
    }
    int sndbuf = 1 << 20;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    // The child's end becomes its descriptor 3; dup2 clears close-on-exec.
    int childEnd = fds[1];
    if (childEnd == 3) {
      childEnd = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 4);
      ::close(fds[1]);
      if (childEnd < 0) {
        ::close(fds[0]);
        return false;
      }
    }
    char parent[32], width[16], height[16];
    std::snprintf(parent, sizeof parent, "%lu", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(config.parent)));
    std::snprintf(width, sizeof width, "%d", static_cast<int>(config.frame.width));
    std::snprintf(height, sizeof height, "%d", static_cast<int>(config.frame.height));
    std::vector<std::string> args = {exe,      "--socket-fd", "3",   "--parent", parent,      "--width",
                                     width,    "--height",    height, "--root",  config.uiRoot, "--url",
                                     config.pageUrl};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childEnd, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The helper gets default signal handling whatever the host installed.
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, exe.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(childEnd);
    if (spawned != 0) {
      logLine("cannot start", std::strerror(spawned));
      ::close(fds[0]);
      return false;
    }
    pid_ = pid;
    fd_ = fds[0];
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    watch_ = watchReadable(runLoop_, fd_, &HelperWebView::onReadable, this);
    if (watch_ == nullptr) {
      logLine("no way to read its socket on this thread", "");
      shutdown();
      return false;
    }
    return true;
  }

  void evaluateScript(const std::string& script) override { send(EditorFrameKind::script, script); }

  void setPageMessageHandler(PageMessageHandler handler) override { pageHandler_ = std::move(handler); }
  void setFailureHandler(WebViewFailureHandler handler) override { failureHandler_ = std::move(handler); }

  void resize(int32_t width, int32_t height) override {
    send(EditorFrameKind::size, encodeEditorSize(width, height));
  }

  pid_t pid() const { return pid_; }

 private:
  static void onReadable(void* self, int) { static_cast<HelperWebView*>(self)->readAvailable(); }
  static void onFlushTimer(void* self) { static_cast<HelperWebView*>(self)->flush(); }

  void send(EditorFrameKind kind, const std::string& payload) {
    if (fd_ < 0) return;
    if (pending_.size() > kMaxPendingBytes) {
      fail("editor process not responding");
      return;
    }
    if (!appendEditorFrame(pending_, kind, payload)) {
      logLine("frame too large, dropped", "");
      return;
    }
    flush();
  }

  void flush() {
    while (fd_ >= 0 && pendingSent_ < pending_.size()) {
      ssize_t n = ::send(fd_, pending_.data() + pendingSent_, pending_.size() - pendingSent_,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        pendingSent_ += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      fail("editor process ended");
      return;
    }
    if (pendingSent_ == pending_.size()) {
      pending_.clear();
      pendingSent_ = 0;
      if (flushTimer_ != nullptr) {
        stopTimer(flushTimer_);
        flushTimer_ = nullptr;
      }
    } else if (flushTimer_ == nullptr) {
      // The helper is behind: try again shortly rather than wait for it.
      flushTimer_ = startRepeatingTimer(runLoop_, &HelperWebView::onFlushTimer, this, 0.01);
    }
  }

  void readAvailable() {
    char piece[65536];
    for (int rounds = 0; fd_ >= 0 && rounds < 64; ++rounds) {
      ssize_t n = ::recv(fd_, piece, sizeof piece, MSG_DONTWAIT);
      if (n > 0) {
        reader_.feed(piece, static_cast<size_t>(n));
        if (!dispatchFrames()) return;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      fail(failureReason_.empty() ? "editor process ended" : failureReason_.c_str());
      return;
    }
    if (fd_ >= 0 && !pending_.empty()) flush();
  }

  // False when the connection was given up (this object may then be closed).
  bool dispatchFrames() {
    char kind;
    std::string payload;
    for (;;) {
      switch (reader_.next(kind, payload)) {
        case EditorFrameReader::ReadResult::needMore:
          return true;
        case EditorFrameReader::ReadResult::error:
          logLine("broken frame from the helper", "");
          fail("editor process not responding");
          return false;
        case EditorFrameReader::ReadResult::frame:
          break;
      }
      switch (static_cast<EditorFrameKind>(kind)) {
        case EditorFrameKind::pageMessage:
          if (pageHandler_) {
            PageMessageHandler handler = pageHandler_;  // it may replace itself
            handler(payload.data(), payload.size());
          }
          if (fd_ < 0) return false;
          break;
        case EditorFrameKind::failure:
          failureReason_ = payload.substr(0, 200);
          break;
        default:
          break;  // unknown kinds from a newer helper are passed over
      }
    }
  }

  void fail(const char* reason) {
    std::string why = reason;
    shutdown();
    if (failureHandler_) {
      WebViewFailureHandler handler = std::move(failureHandler_);
      failureHandler_ = nullptr;
      handler(why.c_str());
    }
  }

  void shutdown() {
    if (flushTimer_ != nullptr) {
      stopTimer(flushTimer_);
      flushTimer_ = nullptr;
    }
    if (watch_ != nullptr) {
      stopWatch(watch_);
      watch_ = nullptr;
    }
    if (fd_ >= 0) {
      ::close(fd_);  // the helper ends when its socket closes
      fd_ = -1;
    }
    pending_.clear();
    pendingSent_ = 0;
    if (pid_ > 0) {
      reap(pid_);
      pid_ = -1;
    }
  }

  // Ends the helper and collects it, so that no orphan or zombie stays
  // behind. A helper that does not leave within the grace time is killed.
  static void reap(pid_t pid) {
    ::kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + kExitGrace;
    for (;;) {
      pid_t done = ::waitpid(pid, nullptr, WNOHANG);
      if (done == pid || (done < 0 && errno != EINTR)) return;
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  Steinberg::Linux::IRunLoop* runLoop_ = nullptr;
  pid_t pid_ = -1;
  int fd_ = -1;
  FdWatch* watch_ = nullptr;
  Timer* flushTimer_ = nullptr;
  std::string pending_;
  size_t pendingSent_ = 0;
  EditorFrameReader reader_;
  std::string failureReason_;
  PageMessageHandler pageHandler_;
  WebViewFailureHandler failureHandler_;
};

class HelperBackend final : public WebViewBackend {
 public:
  std::unique_ptr<WebView> create(const WebViewConfig& config) override {
    if (config.parent == nullptr) return nullptr;
    auto view = std::make_unique<HelperWebView>();
    if (!view->start(config)) return nullptr;
    return view;
  }
};

}  // namespace

std::string editorHelperPath() {
  if (!helperPathOverride().empty()) return helperPathOverride();
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&editorHelperPath), &info) == 0 || info.dli_fname == nullptr) return {};
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  path.resize(slash + 1);
  path += "orvane-editor";
  return path;
}

void setEditorHelperPathForTesting(const std::string& path) { helperPathOverride() = path; }

std::unique_ptr<WebView> createWebView(const WebViewConfig& config) {
  if (gTestBackend != nullptr) return gTestBackend->create(config);
  HelperBackend backend;
  return backend.create(config);
}

void setWebViewBackendForTesting(WebViewBackend* backend) { gTestBackend = backend; }

}  // namespace halvo::platform
