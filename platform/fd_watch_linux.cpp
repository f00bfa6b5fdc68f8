// Readability watches over the host's run loop, else GLib.

#include <glib-unix.h>
#include <glib.h>


#include "platform/fd_watch.h"
#include "platform/runloop_handler.h"
#include "vst3/runloop.h"

namespace halvo::platform {

using Steinberg::kResultOk;
using Steinberg::Linux::FileDescriptor;
using Steinberg::Linux::IEventHandler;
using Steinberg::Linux::IRunLoop;

// One watched descriptor with its callback, behind the two backends below. The descriptor is only
// borrowed: nothing here closes it.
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

class RunLoopEventHandler final : public RunLoopHandler<IEventHandler, FdWatch> {
 public:
  using RunLoopHandler::RunLoopHandler;
  // The argument is ignored because the owner passes its own descriptor to the callback.
  void PLUGIN_API onFDIsSet(FileDescriptor) override { fireOwner(); }
};

class RunLoopWatch final : public FdWatch {
 public:
  RunLoopWatch(IRunLoop* loop, int fd, FdCallback callback, void* context)
      : FdWatch(fd, callback, context), loop_(loop), handler_(new RunLoopEventHandler(this)) {
    loop_->addRef();
  }
  ~RunLoopWatch() override {
    // Unregister while both references are still held. The host may keep the handler longer, so
    // detach() must precede release(): a late call then finds no owner instead of a deleted watch.
    if (registered_) loop_->unregisterEventHandler(handler_);
    handler_->detach();
    handler_->release();
    loop_->release();
  }
  bool schedule() {
    // Stays false when the host refuses, so the destructor skips unregistering.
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
      // Destroying takes the source out of its context, which ends the callbacks; the unref then
      // drops the reference schedule() got on creation.
      g_source_destroy(source_);
      g_source_unref(source_);
    }
  }
  bool schedule() {
    GMainContext* mainContext = g_main_context_ref_thread_default();
    // Hang-up and error are included so that a closed peer also wakes the callback.
    source_ = g_unix_fd_source_new(fd(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    // GLib calls a descriptor source with three arguments, so onReady has that signature and is
    // cast to the generic type.
    g_source_set_callback(source_, reinterpret_cast<GSourceFunc>(reinterpret_cast<void*>(&GLibWatch::onReady)), this,
                          nullptr);
    bool attached = g_source_attach(source_, mainContext) != 0;
    g_main_context_unref(mainContext);
    return attached;
  }
  const char* backendName() const override { return "glib"; }

 private:
  static gboolean onReady(gint, GIOCondition, gpointer self) {
    // The callback may delete this watch, so no member is read after fire().
    static_cast<GLibWatch*>(self)->fire();
    return G_SOURCE_CONTINUE;
  }
  GSource* source_ = nullptr;
};

}  // namespace

FdWatch* watchReadable(IRunLoop* runLoop, int fd, FdCallback callback, void* context) {
  // Rejected before any backend is tried, since fire() calls the callback without a null check.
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
