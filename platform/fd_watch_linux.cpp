// Readability watches over the host's run loop, else GLib.

#include <glib-unix.h>
#include <glib.h>

#include <atomic>

#include "platform/fd_watch.h"
#include "vst3/runloop.h"

namespace halvo::platform {

using Steinberg::FUnknown;
using Steinberg::kNoInterface;
using Steinberg::kResultOk;
using Steinberg::TUID;
using Steinberg::tresult;
using Steinberg::uint32;
using Steinberg::Linux::FileDescriptor;
using Steinberg::Linux::IEventHandler;
using Steinberg::Linux::IRunLoop;

class FdWatch {
 public:
  FdWatch(int fd, FdCallback callback, void* context) : fd_(fd), callback_(callback), context_(context) {}
  virtual ~FdWatch() = default;
  void fire() { callback_(context_, fd_); }
  int fd() const { return fd_; }
  virtual const char* backendName() const = 0;

 private:
  int fd_;
  FdCallback callback_;
  void* context_;
};

namespace {

// The object the host's run loop holds; reference counted because the host
// may keep it a little longer than the watch lives.
class RunLoopEventHandler final : public IEventHandler {
 public:
  explicit RunLoopEventHandler(FdWatch* owner) : owner_(owner) {}
  void PLUGIN_API onFDIsSet(FileDescriptor) override {
    if (owner_ != nullptr) owner_->fire();
  }
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
    if (Steinberg::queryAs<IEventHandler>(this, iid, obj) || Steinberg::queryAs<FUnknown>(this, iid, obj)) {
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return ++refs_; }
  uint32 PLUGIN_API release() override {
    uint32 left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  void detach() { owner_ = nullptr; }

 private:
  ~RunLoopEventHandler() = default;
  FdWatch* owner_;
  std::atomic<uint32> refs_{1};
};

class RunLoopWatch final : public FdWatch {
 public:
  RunLoopWatch(IRunLoop* loop, int fd, FdCallback callback, void* context)
      : FdWatch(fd, callback, context), loop_(loop), handler_(new RunLoopEventHandler(this)) {
    loop_->addRef();
  }
  ~RunLoopWatch() override {
    if (registered_) loop_->unregisterEventHandler(handler_);
    handler_->detach();
    handler_->release();
    loop_->release();
  }
  bool schedule() {
    registered_ = loop_->registerEventHandler(handler_, fd()) == kResultOk;
    return registered_;
  }
  const char* backendName() const override { return "runloop"; }

 private:
  IRunLoop* loop_;
  RunLoopEventHandler* handler_;
  bool registered_ = false;
};

class GLibWatch final : public FdWatch {
 public:
  using FdWatch::FdWatch;
  ~GLibWatch() override {
    if (source_ != nullptr) {
      g_source_destroy(source_);
      g_source_unref(source_);
    }
  }
  bool schedule() {
    GMainContext* mainContext = g_main_context_ref_thread_default();
    source_ = g_unix_fd_source_new(fd(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_callback(source_, reinterpret_cast<GSourceFunc>(reinterpret_cast<void*>(&GLibWatch::onReady)), this,
                          nullptr);
    bool attached = g_source_attach(source_, mainContext) != 0;
    g_main_context_unref(mainContext);
    return attached;
  }
  const char* backendName() const override { return "glib"; }

 private:
  static gboolean onReady(gint, GIOCondition, gpointer self) {
    static_cast<GLibWatch*>(self)->fire();
    return G_SOURCE_CONTINUE;
  }
  GSource* source_ = nullptr;
};

}  // namespace

FdWatch* watchReadable(IRunLoop* runLoop, int fd, FdCallback callback, void* context) {
  if (fd < 0 || callback == nullptr) return nullptr;
  if (runLoop != nullptr) {
    auto* watch = new RunLoopWatch(runLoop, fd, callback, context);
    if (watch->schedule()) return watch;
    delete watch;  // the host refused: fall back to GLib
  }
  auto* watch = new GLibWatch(fd, callback, context);
  if (watch->schedule()) return watch;
  delete watch;
  return nullptr;
}

void stopWatch(FdWatch* watch) { delete watch; }

const char* watchBackendName(const FdWatch* watch) { return watch != nullptr ? watch->backendName() : ""; }

}  // namespace halvo::platform
