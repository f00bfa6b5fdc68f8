// Linux backends of the timer layer: the host's run loop, else GLib.

#include <glib.h>

#include <cmath>

#include "platform/runloop_handler.h"
#include "platform/timer.h"
#include "vst3/runloop.h"

namespace halvo::platform {

namespace {

using Steinberg::kResultOk;
using Steinberg::Linux::IRunLoop;
using Steinberg::Linux::ITimerHandler;

// Null selects the platform backend. Consulted only when a timer starts, so swapping it leaves
// running timers alone.
TimerBackend* gTestBackend = nullptr;

class RunLoopTimerHandler final : public RunLoopHandler<ITimerHandler, Timer> {
 public:
  using RunLoopHandler::RunLoopHandler;
  void PLUGIN_API onTimer() override { fireOwner(); }
};

class RunLoopTimer final : public Timer {
 public:
  RunLoopTimer(IRunLoop* loop, TimerCallback callback, void* context, double seconds)
      : Timer(callback, context, seconds), loop_(loop), handler_(new RunLoopTimerHandler(this)) {
    loop_->addRef();
  }
  ~RunLoopTimer() override {
    // Unregister while both references are held, then detach before release: the host may still
    // hold the handler, and a late onTimer must find no owner.
    if (registered_) loop_->unregisterTimer(handler_);
    handler_->detach();
    handler_->release();
    loop_->release();
  }
  bool schedule() {
    // The destructor unregisters only after a successful registration.
    registered_ = loop_->registerTimer(handler_, timerIntervalMs(seconds())) == kResultOk;
    return registered_;
  }
  const char* backendName() const override { return "runloop"; }

 private:
  IRunLoop* loop_;
  RunLoopTimerHandler* handler_;
  bool registered_ = false;
};

class GLibTimer final : public Timer {
 public:
  GLibTimer(TimerCallback callback, void* context, double seconds) : Timer(callback, context, seconds) {}
  ~GLibTimer() override {
    if (source_ != nullptr) {
      // Ends the timeouts by removing the source from its context; the unref then gives up this
      // object's own reference.
      g_source_destroy(source_);
      g_source_unref(source_);
    }
  }
  bool schedule() {
    GMainContext* mainContext = g_main_context_ref_thread_default();
    // The interval is capped at 86400000 ms, so it fits a 32-bit guint.
    source_ = g_timeout_source_new(static_cast<guint>(timerIntervalMs(seconds())));
    g_source_set_callback(source_, &GLibTimer::onTimeout, this, nullptr);
    bool attached = g_source_attach(source_, mainContext) != 0;
    g_main_context_unref(mainContext);
    return attached;
  }
  const char* backendName() const override { return "glib"; }

 private:
  static gboolean onTimeout(gpointer self) {
    // The callback may stop and delete this timer, so nothing here reads a member afterwards.
    static_cast<GLibTimer*>(self)->fire();
    return G_SOURCE_CONTINUE;
  }
  GSource* source_ = nullptr;
};

class PlatformBackend final : public TimerBackend {
 public:
  Timer* start(IRunLoop* runLoop, TimerCallback callback, void* context, double seconds) override {
    if (runLoop != nullptr) {
      auto* timer = new RunLoopTimer(runLoop, callback, context, seconds);
      if (timer->schedule()) return timer;
      delete timer;  // the host refused: fall back to GLib
    }
    auto* timer = new GLibTimer(callback, context, seconds);
    if (timer->schedule()) return timer;
    delete timer;
    return nullptr;
  }
  void stop(Timer* timer) override { delete timer; }
};

PlatformBackend gPlatformBackend;

// Every handle remembers the backend that made it, so that stopTimer works
// after a test swapped backends.
struct HandleRecord {
  Timer* timer;
  // Borrowed: a backend must outlive its records. ManualTimerBackend removes its own when
  // destroyed.
  TimerBackend* backend;
};
// Holds one record for each timer that startRepeatingTimer returned and that is still running.
// There is no lock, as all calls come from the UI thread.
std::vector<HandleRecord>& handles() {
  static std::vector<HandleRecord> list;
  return list;
}

}  // namespace

// Rounds to the nearest millisecond, then clamps to 1 ms through one day. The default 1/30 s gives
// floor(33.33 + 0.5) = 33; 0.0004 s gives floor(0.9) = 0, raised to 1.
uint64_t timerIntervalMs(double seconds) {
  if (!(seconds > 0.0) || !std::isfinite(seconds)) seconds = kDefaultTimerSeconds;
  double ms = std::floor(seconds * 1000.0 + 0.5);
  if (ms < 1.0) ms = 1.0;
  if (ms > 86400000.0) ms = 86400000.0;
  return static_cast<uint64_t>(ms);
}

Timer* startRepeatingTimer(IRunLoop* runLoop, TimerCallback callback, void* context, double seconds) {
  if (callback == nullptr) return nullptr;
  // Normalised here as well, so that seconds() reports the interval in effect and a test backend
  // receives it too.
  if (!(seconds > 0.0) || !std::isfinite(seconds)) seconds = kDefaultTimerSeconds;
  TimerBackend* backend = gTestBackend != nullptr ? gTestBackend : &gPlatformBackend;
  Timer* timer = backend->start(runLoop, callback, context, seconds);
  if (timer != nullptr) handles().push_back({timer, backend});
  return timer;
}

void stopTimer(Timer* timer) {
  if (timer == nullptr) return;
  auto& list = handles();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->timer == timer) {
      // Copied out first because erase invalidates the iterator. The record goes before the timer,
      // so the list never holds a deleted one. A handle that is not listed is ignored.
      TimerBackend* backend = it->backend;
      list.erase(it);
      backend->stop(timer);
      return;
    }
  }
}

void setTimerBackendForTesting(TimerBackend* backend) { gTestBackend = backend; }

namespace {

class ManualTimer final : public Timer {
 public:
  using Timer::Timer;
  const char* backendName() const override { return "manual"; }
};

}  // namespace

// Schedules nothing and ignores the run loop; the timer only joins running_, where fireAll finds
// it.
Timer* ManualTimerBackend::start(IRunLoop*, TimerCallback callback, void* context, double seconds) {
  auto* timer = new ManualTimer(callback, context, seconds);
  running_.push_back(timer);
  ++started_;
  return timer;
}

void ManualTimerBackend::stop(Timer* timer) {
  for (auto it = running_.begin(); it != running_.end(); ++it) {
    if (*it == timer) {
      running_.erase(it);
      delete timer;
      return;
    }
  }
}

void ManualTimerBackend::fireAll() {
  // A callback may stop timers; fire from a snapshot and skip stopped ones.
  std::vector<Timer*> snapshot = running_;
  // Timers started by a callback are not in the snapshot and first fire on the next call.
  for (Timer* timer : snapshot) {
    // Compares pointers only, so a timer deleted by an earlier callback is never dereferenced.
    for (Timer* live : running_) {
      if (live == timer) {
        timer->fire();
        // Needed for more than speed: the callback may have changed running_, which invalidates
        // this loop's iterators.
        break;
      }
    }
  }
}

// Deletes the timers still running along with their handle records, so a later stopTimer on one
// finds nothing and does not call this destroyed backend.
ManualTimerBackend::~ManualTimerBackend() {
  auto& list = handles();
  for (Timer* timer : running_) {
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->timer == timer) {
        list.erase(it);
        break;
      }
    }
    delete timer;
  }
  // New timers go to the platform backend again.
  if (gTestBackend == this) gTestBackend = nullptr;
}

}  // namespace halvo::platform
