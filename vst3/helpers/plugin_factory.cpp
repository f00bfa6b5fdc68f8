/*
 * Keeps a list of registered classes, describes them to the host by index and creates instances by
 * class ID. Registration brings each class into one entry form that holds a UTF-16 description,
 * which is also where IDs are compared. A mutex-guarded slot lets callers share one factory; it
 * holds a plain pointer, so the callers' references alone decide how long the factory lives.
 */
#include "vst3/helpers/plugin_factory.h"

#include "vst3/helpers/ustring.h"

namespace Steinberg {

namespace {

std::mutex& factorySlotMutex() {
    static std::mutex mutex;
    return mutex;
}

CPluginFactory*& factorySlot() {
    static CPluginFactory* factory = nullptr;
    return factory;
}

}  // namespace

CPluginFactory::CPluginFactory(const PFactoryInfo& info) : factoryInfo_(info) {}

CPluginFactory::~CPluginFactory() {
    std::lock_guard<std::mutex> lock(factorySlotMutex());
    // A factory that is not the shared one must leave the slot alone.
    if (factorySlot() == this) factorySlot() = nullptr;
}

bool CPluginFactory::addEntry(ClassEntry&& entry) {
    // Looks at info16 only, so each registerClass overload has to fill info16.cid before it calls
    // here.
    if (entry.createFunc == nullptr || isClassRegistered(FUID(entry.info16.cid))) return false;
    classes_.push_back(std::move(entry));
    return true;
}

bool CPluginFactory::registerClass(const PClassInfo* info, CreateInstanceFunc createFunc, void* context) {
    if (info == nullptr) return false;
    // The older struct has just these four fields; the rest of info2 keeps its default values.
    PClassInfo2 info2;
    std::memcpy(info2.cid, info->cid, sizeof(TUID));
    info2.cardinality = info->cardinality;
    std::memcpy(info2.category, info->category, sizeof(info2.category));
    std::memcpy(info2.name, info->name, sizeof(info2.name));
    return registerClass(&info2, createFunc, context);
}

bool CPluginFactory::registerClass(const PClassInfo2* info, CreateInstanceFunc createFunc, void* context) {
    if (info == nullptr) return false;
    ClassEntry entry;
    entry.info8 = *info;
    // The UTF-16 copy lets getClassInfoUnicode serve classes registered in 8-bit form too.
    entry.info16 = PClassInfoW(*info);
    entry.createFunc = createFunc;
    entry.context = context;
    return addEntry(std::move(entry));
}

bool CPluginFactory::registerClass(const PClassInfoW* info, CreateInstanceFunc createFunc, void* context) {
    if (info == nullptr) return false;
    ClassEntry entry;
    entry.info16 = *info;
    // info8 stays at its defaults here, and this flag keeps the 8-bit getters from presenting it
    // as a real description.
    entry.isUnicode = true;
    entry.createFunc = createFunc;
    entry.context = context;
    return addEntry(std::move(entry));
}

bool CPluginFactory::isClassRegistered(const FUID& cid) const {
    for (const ClassEntry& entry : classes_) {
        if (cid == entry.info16.cid) return true;
    }
    return false;
}

void CPluginFactory::addHostContextCallback(HostContextCallback callback, void* data) {
    if (callback != nullptr) hostCallbacks_.emplace_back(callback, data);
}

tresult PLUGIN_API CPluginFactory::getFactoryInfo(PFactoryInfo* info) {
    if (info == nullptr) return kInvalidArgument;
    *info = factoryInfo_;
    return kResultOk;
}

int32 PLUGIN_API CPluginFactory::countClasses() { return static_cast<int32>(classes_.size()); }

tresult PLUGIN_API CPluginFactory::getClassInfo(int32 index, PClassInfo* info) {
    if (info == nullptr || index < 0 || index >= countClasses()) return kInvalidArgument;
    const ClassEntry& entry = classes_[static_cast<size_t>(index)];
    if (entry.isUnicode) {
        *info = PClassInfo();
        // The index is valid but the class has no 8-bit description, so the caller gets a blank
        // struct and kResultFalse rather than kInvalidArgument.
        return kResultFalse;
    }
    std::memcpy(info->cid, entry.info8.cid, sizeof(TUID));
    info->cardinality = entry.info8.cardinality;
    std::memcpy(info->category, entry.info8.category, sizeof(info->category));
    std::memcpy(info->name, entry.info8.name, sizeof(info->name));
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfo2(int32 index, PClassInfo2* info) {
    if (info == nullptr || index < 0 || index >= countClasses()) return kInvalidArgument;
    const ClassEntry& entry = classes_[static_cast<size_t>(index)];
    if (entry.isUnicode) {
        *info = PClassInfo2();
        return kResultFalse;
    }
    *info = entry.info8;
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info) {
    if (info == nullptr || index < 0 || index >= countClasses()) return kInvalidArgument;
    *info = classes_[static_cast<size_t>(index)].info16;
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::createInstance(FIDString cid, FIDString iid, void** obj) {
    if (obj == nullptr) return kInvalidArgument;
    *obj = nullptr;
    if (cid == nullptr || iid == nullptr) return kInvalidArgument;
    for (const ClassEntry& entry : classes_) {
        if (!iidEqual(entry.info16.cid, cid)) continue;
        FUnknown* instance = entry.createFunc(entry.context);
        if (instance == nullptr) return kNoInterface;
        void* result = nullptr;
        // The new object starts with count 1. A successful query raises it to 2 and the release
        // brings it back to 1; after a failed query the release destroys the object.
        tresult status = instance->queryInterface(iid, &result);
        // The caller keeps only the reference from queryInterface.
        instance->release();
        if (status != kResultOk || result == nullptr) return kNoInterface;
        *obj = result;
        return kResultOk;
    }
    return kNoInterface;
}

tresult PLUGIN_API CPluginFactory::setHostContext(FUnknown* context) {
    // Runs before runLoop_ is replaced, so a callback that calls getRunLoop() still gets the
    // previous one. The callbacks run on every platform, even where the method then returns
    // kNotImplemented.
    for (auto& [callback, data] : hostCallbacks_) callback(context, data);
#if defined(__linux__)
    runLoop_ = IPtr<Linux::IRunLoop>::adopt(queryInterfaceOf<Linux::IRunLoop>(context));
    return kResultTrue;
#else
    return kNotImplemented;
#endif
}

tresult PLUGIN_API CPluginFactory::queryInterface(const TUID iid, void** obj) {
    if (queryAs<IPluginFactory>(this, iid, obj) || queryAs<IPluginFactory2>(this, iid, obj) ||
        queryAs<IPluginFactory3>(this, iid, obj)) {
        return kResultOk;
    }
    // FUnknown is answered by the FObject base, which fromUnknown relies on for its cast.
    return FObject::queryInterface(iid, obj);
}

IPluginFactory* sharedPluginFactory(CPluginFactory* (*build)()) {
    std::lock_guard<std::mutex> lock(factorySlotMutex());
    CPluginFactory*& slot = factorySlot();
    if (slot != nullptr) {
        slot->addRef();
        return slot;
    }
    if (build == nullptr) return nullptr;
    // Runs with the slot mutex held, so build must not call sharedPluginFactory or destroy a
    // CPluginFactory, as both lock the same mutex. If it returns null the slot stays empty and the
    // next call tries again.
    slot = build();
    return slot;
}

}  // namespace Steinberg
