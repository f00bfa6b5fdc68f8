/*
 * Counts module entries and exits under one mutex, so that init runs on the step from 0 to 1 and
 * deinit on the step from 1 to 0.
 */
#include "vst3/helpers/module_entry.h"

namespace Steinberg {

bool ModuleLifetime::enter(void* handle, ModuleInitFunc init) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (++count_ == 1) {
        handle_ = handle;
        // Runs with the mutex held, so init must not call back into this object; the same holds
        // for deinit in exit().
        if (init != nullptr && !init()) {
            count_ = 0;
            handle_ = nullptr;
            return false;
        }
    }
    return true;
}

bool ModuleLifetime::exit(ModuleInitFunc deinit) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ <= 0) {
        count_ = 0;
        return false;
    }
    if (--count_ == 0) {
        bool ok = deinit == nullptr || deinit();
        handle_ = nullptr;
        return ok;
    }
    return true;
}

int32 ModuleLifetime::count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

void* ModuleLifetime::handle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handle_;
}

ModuleLifetime& moduleLifetime() {
    static ModuleLifetime lifetime;
    return lifetime;
}

}  // namespace Steinberg
