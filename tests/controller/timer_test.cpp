/*
 * Checks repeating timers on three backends: one fired by hand, GLib, and a host run loop. Each
 * test starts a timer through startRepeatingTimer, lets it fire in the way its backend needs, and
 * stops it through stopTimer. Callbacks reach their data through the context pointer, so that data
 * has to outlive the timer.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <cmath>

#include "platform/timer.h"
#include "vst3/runloop.h"

namespace {

using namespace halvo::platform;
using Steinberg::kResultOk;
using Steinberg::kResultFalse;
using Steinberg::tresult;
using Steinberg::TUID;
using Steinberg::uint32;

void count(void* context) { ++*static_cast<int*>(context); }

// Installs the manual backend for one test. The destructor also runs when an ASSERT returns early,
// and it clears the registered pointer before the backend member is destroyed, so later tests
// don't reach a dead object.
struct ManualBackendScope {
  ManualTimerBackend backend;
  ManualBackendScope() { setTimerBackendForTesting(&backend); }
  ~ManualBackendScope() { setTimerBackendForTesting(nullptr); }
};

TEST(Timer, IntervalRule) {
  // Zero, negative, NaN and infinite seconds fall back to 33 ms. Other values are rounded to whole
  // milliseconds, 33.4 to 33 and 33.5 to 34, but not down to zero: 0.1 ms becomes 1.
  struct {
    double seconds;
    uint64_t ms;
  } cases[] = {{0.0, 33}, {-1.0, 33}, {std::nan(""), 33}, {INFINITY, 33}, {0.0334, 33},
               {0.0335, 34}, {0.0001, 1}, {1.5, 1500}};
  for (const auto& c : cases) EXPECT_EQ(timerIntervalMs(c.seconds), c.ms) << c.seconds;
}

TEST(Timer, ManualBackendFiresOnlyWhenAsked) {
  ManualBackendScope scope;
  int a = 0, b = 0;
  // A null callback yields no timer at all.
  EXPECT_EQ(startRepeatingTimer(nullptr, nullptr, &a, 0.1), nullptr);
  Timer* ta = startRepeatingTimer(nullptr, &count, &a, 0.0);
  Timer* tb = startRepeatingTimer(nullptr, &count, &b, 0.5);
  ASSERT_NE(ta, nullptr);
  ASSERT_NE(tb, nullptr);
  EXPECT_STREQ(ta->backendName(), "manual");
  EXPECT_DOUBLE_EQ(ta->seconds(), kDefaultTimerSeconds);
  EXPECT_EQ(a, 0);
  scope.backend.fireAll();
  scope.backend.fireAll();
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 2);
  stopTimer(ta);
  // Stopping null is accepted and must leave tb running, which the next fireAll shows.
  stopTimer(nullptr);
  scope.backend.fireAll();
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 3);
  EXPECT_EQ(scope.backend.runningCount(), 1u);
  stopTimer(tb);
  EXPECT_EQ(scope.backend.runningCount(), 0u);
}

// A callback that stops its own timer and another one while firing.
struct SelfStopper {
  Timer* self = nullptr;
  Timer* other = nullptr;
  int fired = 0;
};
// Runs inside fireAll, so both timers are stopped while the backend is still going through them.
// Both pointers must be set before the first firing.
void stopBoth(void* context) {
  auto* s = static_cast<SelfStopper*>(context);
  ++s->fired;
  stopTimer(s->other);
  stopTimer(s->self);
}

TEST(Timer, ManualBackendSurvivesCallbacksThatStopTimers) {
  ManualBackendScope scope;
  SelfStopper s;
  int other = 0;
  s.self = startRepeatingTimer(nullptr, &stopBoth, &s, 0.1);
  s.other = startRepeatingTimer(nullptr, &count, &other, 0.1);
  scope.backend.fireAll();
  EXPECT_EQ(s.fired, 1);
  EXPECT_EQ(other, 0);  // stopped before its turn
  EXPECT_EQ(scope.backend.runningCount(), 0u);
}

TEST(Timer, GLibBackendRunsOnTheThreadDefaultContextAndStops) {
  // The test owns this context and makes it the thread default before the timer starts, so
  // iterating it drives the timer. It is popped before its last reference is dropped.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  int fired = 0;
  Timer* timer = startRepeatingTimer(nullptr, &count, &fired, 0.005);
  ASSERT_NE(timer, nullptr);
  EXPECT_STREQ(timer->backendName(), "glib");
  // Three firings of a 5 ms timer need about 15 ms; the deadline leaves room for a slow machine.
  // Passing TRUE makes each iteration wait for work instead of spinning.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (fired < 3 && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(context, TRUE);
  EXPECT_GE(fired, 3);
  stopTimer(timer);
  int after = fired;
  // The window spans eight periods, so a timer still attached would fire in it. FALSE matters
  // here, because a blocking iteration could wait forever once the timer is gone.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(40);
  while (std::chrono::steady_clock::now() < until) g_main_context_iteration(context, FALSE);
  EXPECT_EQ(fired, after);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

// A host run loop that records what the plug-in registers.
class RecordingRunLoop final : public Steinberg::Linux::IRunLoop {
 public:
  tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler*, int) override { return kResultFalse; }
  tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler*) override { return kResultFalse; }
  // Holds a reference to the handler until unregisterTimer gives it back. With refuse set it
  // returns before touching anything.
  tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* h, Steinberg::Linux::TimerInterval ms) override {
    if (refuse) return kResultFalse;
    handler = h;
    h->addRef();
    intervalMs = ms;
    return kResultOk;
  }
  tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* h) override {
    // A handler other than the stored one is turned away, so unregistered counts only matching
    // removals.
    if (h != handler) return kResultFalse;
    handler->release();
    handler = nullptr;
    ++unregistered;
    return kResultOk;
  }
  tresult PLUGIN_API queryInterface(const TUID, void** obj) override {
    *obj = nullptr;
    return Steinberg::kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return ++refs; }
  uint32 PLUGIN_API release() override { return --refs; }

  Steinberg::Linux::ITimerHandler* handler = nullptr;
  uint64_t intervalMs = 0;
  int unregistered = 0;
  bool refuse = false;
  // Starts at 1 for the test's own reference. Reaching zero deletes nothing, since the tests keep
  // the loop on the stack.
  std::atomic<uint32> refs{1};
};

TEST(Timer, HostRunLoopIsPreferredAndReleased) {
  RecordingRunLoop loop;
  int fired = 0;
  Timer* timer = startRepeatingTimer(&loop, &count, &fired, 0.0);
  ASSERT_NE(timer, nullptr);
  EXPECT_STREQ(timer->backendName(), "runloop");
  ASSERT_NE(loop.handler, nullptr);
  EXPECT_EQ(loop.intervalMs, 33u);
  EXPECT_EQ(loop.refs.load(), 2u);  // the timer holds the loop
  // The test plays the host here: each onTimer call must reach the callback once.
  loop.handler->onTimer();
  loop.handler->onTimer();
  EXPECT_EQ(fired, 2);
  // Stopping must both unregister the handler and drop the timer's reference, taking refs from 2
  // back to 1.
  stopTimer(timer);
  EXPECT_EQ(loop.unregistered, 1);
  EXPECT_EQ(loop.handler, nullptr);
  EXPECT_EQ(loop.refs.load(), 1u);
}

TEST(Timer, RefusingRunLoopFallsBackToGLib) {
  RecordingRunLoop loop;
  loop.refuse = true;
  int fired = 0;
  Timer* timer = startRepeatingTimer(&loop, &count, &fired, 0.0);
  ASSERT_NE(timer, nullptr);
  EXPECT_STREQ(timer->backendName(), "glib");
  // After a refusal the GLib timer must not keep a reference to the loop.
  EXPECT_EQ(loop.refs.load(), 1u);
  stopTimer(timer);
}

}  // namespace
