// Module entry bookkeeping for the exported ModuleEntry/ModuleExit.
#pragma once

#include <mutex>

#include "vst3/core.h"

namespace Steinberg {

using ModuleInitFunc = bool (*)();

// Counts entries: the first enter() records the handle and runs init (a
// failed init undoes the count); the exit() matching the first enter() runs
// deinit; an exit() without an enter() returns false.
class ModuleLifetime {
public:
    bool enter(void* handle, ModuleInitFunc init);
    bool exit(ModuleInitFunc deinit);
    int32 count() const;
    void* handle() const;

private:
    mutable std::mutex mutex_;
    int32 count_ = 0;
    void* handle_ = nullptr;
};

// The module's own instance (what the exported entry points use).
ModuleLifetime& moduleLifetime();
// The dlopen handle given to the first ModuleEntry, or null.
inline void* moduleHandle() { return moduleLifetime().handle(); }

}  // namespace Steinberg
