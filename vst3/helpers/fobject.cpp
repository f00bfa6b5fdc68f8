/*
 * Provides reference counting, interface lookup and change notification for the helper objects. An
 * ID generated at run time lets fromUnknown turn an interface pointer back into an FObject through
 * an ordinary queryInterface call. Changes go from changed() on the subject to update() on its
 * dependents.
 */
#include "vst3/helpers/fobject.h"

#include <algorithm>
#include <chrono>

namespace Steinberg {

namespace {

// Generated once per module load, so another module's objects never answer it.
struct PrivateIid {
    TUID bytes;
    PrivateIid() {
        uint64 seed = static_cast<uint64>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                      static_cast<uint64>(reinterpret_cast<uintptr_t>(this));
        for (int i = 0; i < 16; ++i) {
            // splitmix64 step
            seed += 0x9E3779B97F4A7C15ull;
            uint64 z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            z ^= z >> 31;
            bytes[i] = static_cast<char>(z & 0xFF);
        }
    }
};

const PrivateIid& privateIidStorage() {
    // Built on the first call under C++'s thread-safe static initialisation; later calls must see
    // the same 16 bytes or fromUnknown would stop matching.
    static const PrivateIid iid;
    return iid;
}

}  // namespace

FObject::~FObject() = default;

const TUID& FObject::privateIid() { return privateIidStorage().bytes; }

tresult PLUGIN_API FObject::queryInterface(const TUID iid, void** obj) {
    if (obj == nullptr) return kInvalidArgument;
    if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, privateIid())) {
        addRef();
        *obj = static_cast<FUnknown*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API FObject::addRef() { return static_cast<uint32>(refCount_.fetch_add(1, std::memory_order_relaxed) + 1); }

uint32 PLUGIN_API FObject::release() {
    // Acquire-release makes other threads' earlier writes visible before the delete. The result is
    // kept in a local because the object may be gone after the decrement.
    int32 remaining = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (remaining == 0) {
        delete this;
        return 0;
    }
    return static_cast<uint32>(remaining);
}

FObject* FObject::fromUnknown(FUnknown* unknown) {
    if (unknown == nullptr) return nullptr;
    void* obj = nullptr;
    if (unknown->queryInterface(privateIid(), &obj) != kResultOk || obj == nullptr) return nullptr;
    auto* object = static_cast<FObject*>(static_cast<FUnknown*>(obj));
    // Drops the reference queryInterface added, so the returned pointer is borrowed and the
    // caller's own reference must keep the object alive.
    object->release();
    return object;
}

void FObject::addDependent(FObject* dependent) {
    if (dependent == nullptr) return;
    if (std::find(dependents_.begin(), dependents_.end(), dependent) == dependents_.end()) {
        // Stored without a reference, so a dependent must be removed before it is destroyed.
        dependents_.push_back(dependent);
    }
}

void FObject::removeDependent(FObject* dependent) {
    dependents_.erase(std::remove(dependents_.begin(), dependents_.end(), dependent), dependents_.end());
}

void FObject::changed(int32 message) {
    // A dependent may remove itself while being told.
    std::vector<FObject*> snapshot = dependents_;
    for (FObject* dependent : snapshot) {
        dependent->update(this, message);
    }
}

void FObject::update(FObject*, int32) {}

}  // namespace Steinberg
