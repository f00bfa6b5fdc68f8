// CPluginFactory: the module's class factory (IPluginFactory 1-3).
#pragma once

#include <mutex>
#include <vector>

#include "vst3/factory.h"
#include "vst3/runloop.h"
#include "vst3/helpers/fobject.h"

namespace Steinberg {

// Creates one object (count 1) for a registered class.
using CreateInstanceFunc = FUnknown* (*)(void* context);
using HostContextCallback = void (*)(FUnknown* context, void* data);

class CPluginFactory : public FObject, public IPluginFactory3 {
public:
    explicit CPluginFactory(const PFactoryInfo& info);
    ~CPluginFactory() override;

    // Registration (before the host sees the factory). False for a null info
    // or create function, or a class ID registered already.
    bool registerClass(const PClassInfo* info, CreateInstanceFunc createFunc, void* context = nullptr);
    bool registerClass(const PClassInfo2* info, CreateInstanceFunc createFunc, void* context = nullptr);
    bool registerClass(const PClassInfoW* info, CreateInstanceFunc createFunc, void* context = nullptr);
    bool isClassRegistered(const FUID& cid) const;
    void addHostContextCallback(HostContextCallback callback, void* data);

    // The run loop from the last setHostContext (no reference added), or null.
    Linux::IRunLoop* getRunLoop() const { return runLoop_.get(); }

    // IPluginFactory
    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override;
    int32 PLUGIN_API countClasses() override;
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override;
    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override;
    // IPluginFactory2
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override;
    // IPluginFactory3
    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override;
    tresult PLUGIN_API setHostContext(FUnknown* context) override;

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
    ORVANE_REFCOUNT_METHODS(FObject)

private:
    struct ClassEntry {
        PClassInfo2 info8;
        PClassInfoW info16;
        bool isUnicode = false;  // registered in UTF-16 form only
        CreateInstanceFunc createFunc = nullptr;
        void* context = nullptr;
    };
    bool addEntry(ClassEntry&& entry);

    PFactoryInfo factoryInfo_;
    std::vector<ClassEntry> classes_;
    std::vector<std::pair<HostContextCallback, void*>> hostCallbacks_;
    IPtr<Linux::IRunLoop> runLoop_;
};

// Process-wide factory slot for GetPluginFactory: the first call builds the
// factory with `build` and hands over its creation reference; later calls
// return the same object with one more reference. The slot empties when the
// factory is destroyed, so a reload builds a new one. Any thread.
IPluginFactory* sharedPluginFactory(CPluginFactory* (*build)());

}  // namespace Steinberg
