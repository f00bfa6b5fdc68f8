#pragma once
// Repeating timers on the UI thread. The plug-in's code asks for a timer with
// a callback and an interval; which clock drives it is decided here:
//   - the host's Linux run loop, when the caller has one from its host;
//   - otherwise a GLib timeout on the calling thread's default main context;
//   - a manual backend installed by tests, which fires timers by hand.
// Every call is made on the UI thread; the callback runs there too.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Steinberg::Linux {
class IRunLoop;
}

namespace halvo::platform {

using TimerCallback = void (*)(void* context);

// The interval used when a caller gives 0, a negative or a non-finite one.
inline constexpr double kDefaultTimerSeconds = 0.03333333333333333;

// Interval in whole milliseconds (at least 1) for a requested interval in
// seconds.
uint64_t timerIntervalMs(double seconds);

// A running repeating timer. The handle returned by startRepeatingTimer is
// owned by the caller until stopTimer.
class Timer {
 public:
  Timer(TimerCallback callback, void* context, double seconds)
      : callback_(callback), context_(context), seconds_(seconds) {}
  virtual ~Timer() = default;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void fire() { callback_(context_); }
  double seconds() const { return seconds_; }
  // Which backend drives the timer (for diagnostics and tests).
  virtual const char* backendName() const = 0;

 private:
  TimerCallback callback_;
  void* context_;
  double seconds_;
};

class TimerBackend {
 public:
  virtual ~TimerBackend() = default;
  // A started timer, or null when none could be scheduled. `runLoop` is the
  // host's run loop when the caller has one, else null.
  virtual Timer* start(Steinberg::Linux::IRunLoop* runLoop, TimerCallback callback, void* context,
                       double seconds) = 0;
  // Stops and destroys a timer this backend started.
  virtual void stop(Timer* timer) = 0;
};

// Starts a repeating timer; null when the callback is null or nothing could
// be scheduled. A non-positive interval means 1/30 s.
Timer* startRepeatingTimer(Steinberg::Linux::IRunLoop* runLoop, TimerCallback callback, void* context,
                           double seconds);
// Stops a timer and releases the handle; null does nothing.
void stopTimer(Timer* timer);

// Tests: route every new timer to `backend` (null restores the platform
// backends). Timers already running stay with the backend that started them.
void setTimerBackendForTesting(TimerBackend* backend);

// A backend whose timers fire only when a test says so.
class ManualTimerBackend : public TimerBackend {
 public:
  Timer* start(Steinberg::Linux::IRunLoop* runLoop, TimerCallback callback, void* context, double seconds) override;
  void stop(Timer* timer) override;

  // Fires every running timer once, in start order.
  void fireAll();
  size_t runningCount() const { return running_.size(); }
  const std::vector<Timer*>& running() const { return running_; }
  size_t startedCount() const { return started_; }

  ~ManualTimerBackend() override;

 private:
  std::vector<Timer*> running_;
  size_t started_ = 0;
};

}  // namespace halvo::platform
