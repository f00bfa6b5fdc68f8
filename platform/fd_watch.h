#pragma once
// Calls a function on the UI thread whenever a file descriptor has data to
// read (or was closed by its peer): through the host's Linux run loop when
// the caller has one, else a GLib watch on the calling thread's default main
// context, as the timers do. UI thread only.

namespace Steinberg::Linux {
class IRunLoop;
}

namespace halvo::platform {

using FdCallback = void (*)(void* context, int fd);

class FdWatch;

// Null when neither the run loop nor GLib took the descriptor.
FdWatch* watchReadable(Steinberg::Linux::IRunLoop* runLoop, int fd, FdCallback callback, void* context);
// Stops the watch; the callback is not called again. Null does nothing.
void stopWatch(FdWatch* watch);
// "runloop" or "glib".
const char* watchBackendName(const FdWatch* watch);

}  // namespace halvo::platform
