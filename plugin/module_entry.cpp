// The bundle's exported entry points.
#include "plugin/factory.h"
#include "vst3/helpers/module_entry.h"

extern "C" {

ORVANE_EXPORT Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory() {
    return Steinberg::sharedPluginFactory(&halvo::buildPluginFactory);
}

// Passes the host's library handle to the shared moduleLifetime object, the same one ModuleExit
// leaves, so the two calls belong in pairs.
ORVANE_EXPORT bool ModuleEntry(void* sharedLibraryHandle) {
    return Steinberg::moduleLifetime().enter(sharedLibraryHandle, nullptr);
}

ORVANE_EXPORT bool ModuleExit() { return Steinberg::moduleLifetime().exit(nullptr); }

}  // extern "C"
