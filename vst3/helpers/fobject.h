// FObject: the reference-counted base of every helper object.
#pragma once

#include <atomic>
#include <vector>

#include "vst3/core.h"

namespace Steinberg {

// Reference count starts at 1 (the creator's reference); release() deletes
// the object at 0. queryInterface answers FUnknown and a module-private ID
// used for safe down-casts inside this module; derived classes check their
// own interfaces first and then call their base's queryInterface.
class FObject : public FUnknown {
public:
    FObject() = default;
    virtual ~FObject();
    FObject(const FObject&) = delete;
    FObject& operator=(const FObject&) = delete;

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
    uint32 PLUGIN_API addRef() override;
    uint32 PLUGIN_API release() override;

    int32 getRefCount() const { return refCount_.load(std::memory_order_relaxed); }
    FUnknown* unknownCast() { return static_cast<FUnknown*>(this); }

    // ID generated at module load; answered only by objects of this module.
    static const TUID& privateIid();
    // The FObject behind an interface pointer of this module, or null.
    static FObject* fromUnknown(FUnknown* unknown);

    // Change notification: dependents are told through update() (UI thread).
    enum ChangeMessage : int32 { kChanged = 0, kWillChange = 1, kWillDestroy = 2, kDestroyed = 3 };
    void addDependent(FObject* dependent);
    void removeDependent(FObject* dependent);
    virtual void changed(int32 message = kChanged);
    virtual void update(FObject* changedObject, int32 message);

private:
    std::atomic<int32> refCount_{1};
    std::vector<FObject*> dependents_;
};

// Forwards the FUnknown reference methods of every interface base of a class
// that derives from an FObject-based class and extra interfaces.
#define ORVANE_REFCOUNT_METHODS(Base)                                     \
    ::Steinberg::uint32 PLUGIN_API addRef() override { return Base::addRef(); } \
    ::Steinberg::uint32 PLUGIN_API release() override { return Base::release(); }

#define ORVANE_FUNKNOWN_METHODS(Base)                                                       \
    ::Steinberg::tresult PLUGIN_API queryInterface(const ::Steinberg::TUID iid, void** obj) \
        override {                                                                          \
        return Base::queryInterface(iid, obj);                                              \
    }                                                                                       \
    ORVANE_REFCOUNT_METHODS(Base)

}  // namespace Steinberg
