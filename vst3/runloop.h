// Linux run loop: the host drives plug-in timers and file-descriptor handlers
// from its UI thread.
#pragma once

#include "vst3/core.h"

namespace Steinberg {
namespace Linux {

using FileDescriptor = int;
using TimerInterval = uint64;  // milliseconds
// Both types are passed by value across the plug-in boundary, so their widths must not vary.
static_assert(sizeof(FileDescriptor) == 4 && sizeof(TimerInterval) == 8);

class IEventHandler : public FUnknown {
public:
    // Receives the descriptor, so one handler can tell apart several that it was registered for.
    virtual void PLUGIN_API onFDIsSet(FileDescriptor fd) = 0;

    ORVANE_DECLARE_IID(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983)
};

class ITimerHandler : public FUnknown {
public:
    virtual void PLUGIN_API onTimer() = 0;

    ORVANE_DECLARE_IID(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9)
};

// Handlers are identified by pointer: unregistering takes the same handler that was registered,
// without its descriptor or interval. Unregister before a handler is destroyed, or the loop could
// call a dead object.
class IRunLoop : public FUnknown {
public:
    virtual tresult PLUGIN_API registerEventHandler(IEventHandler* handler, FileDescriptor fd) = 0;
    virtual tresult PLUGIN_API unregisterEventHandler(IEventHandler* handler) = 0;
    virtual tresult PLUGIN_API registerTimer(ITimerHandler* handler, TimerInterval milliseconds) = 0;
    virtual tresult PLUGIN_API unregisterTimer(ITimerHandler* handler) = 0;

    ORVANE_DECLARE_IID(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389)
};

}  // namespace Linux
}  // namespace Steinberg
