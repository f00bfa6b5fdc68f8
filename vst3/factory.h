// Plug-in base and factory interfaces with their class records.
#pragma once

#include "vst3/core.h"

namespace Steinberg {

// initialize and terminate form a pair around an object's working life. ComponentBase, for
// instance, stores the context in the first and drops it in the second.
class IPluginBase : public FUnknown {
public:
    virtual tresult PLUGIN_API initialize(FUnknown* context) = 0;
    virtual tresult PLUGIN_API terminate() = 0;

    ORVANE_DECLARE_IID(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625)
};

namespace detail {
// Copies like strncpy: zero-pads, no forced terminator when the source fills the field.
inline void copyField(char8* dst, const char8* src, size_t size) {
    // One index serves both loops, so the zero fill resumes where the copy stopped. With "abc" and
    // size 64, bytes 0 to 2 are copied and 3 to 63 are zeroed.
    size_t i = 0;
    // A null source skips the copy and leaves i at 0, so the whole field becomes zeros.
    if (src != nullptr) {
        for (; i < size && src[i] != 0; ++i) dst[i] = src[i];
    }
    for (; i < size; ++i) dst[i] = 0;
}
}  // namespace detail

// Plain fixed-size record passed across the module boundary; its layout is pinned by the
// assertions at the end of the header.
struct PFactoryInfo {
    // Flags combine by bitwise or. Bit 2 is unassigned here: the values go 1, 2, 8, 16.
    enum FactoryFlags {
        kNoFlags = 0,
        kClassesDiscardable = 1 << 0,
        kLicenseCheck = 1 << 1,
        kComponentNonDiscardable = 1 << 3,
        kUnicode = 1 << 4,
    };
    enum { kURLSize = 256, kEmailSize = 128, kNameSize = 64 };

    // A 64-character vendor fills the array with no terminating zero, so readers must bound their
    // reads by kNameSize. The other text fields follow the same rule.
    char8 vendor[kNameSize];
    char8 url[kURLSize];
    char8 email[kEmailSize];
    int32 flags;

    // Clearing the object as raw bytes works because it has only plain data members. A virtual
    // method or a member with its own constructor would make this invalid.
    PFactoryInfo() { std::memset(this, 0, sizeof(*this)); }
    // No prior clearing is needed: copyField writes each text field in full, flags is assigned,
    // and the record has no padding.
    PFactoryInfo(const char8* vendorText, const char8* urlText, const char8* emailText, int32 flagBits) {
        detail::copyField(vendor, vendorText, kNameSize);
        detail::copyField(url, urlText, kURLSize);
        detail::copyField(email, emailText, kEmailSize);
        flags = flagBits;
    }
};

struct PClassInfo {
    // The largest int32, matching the type of the cardinality field.
    enum ClassCardinality { kManyInstances = 0x7FFFFFFF };
    enum { kCategorySize = 32, kNameSize = 64 };

    // Raw identifier bytes, copied with memcpy. They may contain zeros, so string functions must
    // not be used on them.
    TUID cid;
    int32 cardinality;
    char8 category[kCategorySize];
    char8 name[kNameSize];

    PClassInfo() { std::memset(this, 0, sizeof(*this)); }
    // An array parameter is really a pointer, so the copy length comes from sizeof(TUID);
    // sizeof(classId) would give the pointer size.
    PClassInfo(const TUID classId, int32 card, const char8* categoryText, const char8* nameText) {
        std::memcpy(cid, classId, sizeof(TUID));
        cardinality = card;
        detail::copyField(category, categoryText, kCategorySize);
        detail::copyField(name, nameText, kNameSize);
    }
};

// The first 116 bytes match PClassInfo field for field; the extra fields are appended after them.
struct PClassInfo2 {
    enum { kCategorySize = 32, kNameSize = 64, kVendorSize = 64, kVersionSize = 64, kSubCategoriesSize = 128 };

    TUID cid;
    int32 cardinality;
    char8 category[kCategorySize];
    char8 name[kNameSize];
    uint32 classFlags;
    char8 subCategories[kSubCategoriesSize];
    char8 vendor[kVendorSize];
    char8 version[kVersionSize];
    char8 sdkVersion[kVersionSize];

    PClassInfo2() { std::memset(this, 0, sizeof(*this)); }
    PClassInfo2(const TUID classId, int32 card, const char8* categoryText, const char8* nameText,
                int32 flags, const char8* subCategoriesText, const char8* vendorText,
                const char8* versionText, const char8* sdkVersionText) {
        std::memset(this, 0, sizeof(*this));
        std::memcpy(cid, classId, sizeof(TUID));
        cardinality = card;
        detail::copyField(category, categoryText, kCategorySize);
        detail::copyField(name, nameText, kNameSize);
        // The parameter is signed but the field is not. The cast keeps the bit pattern, so -1
        // becomes 0xFFFFFFFF.
        classFlags = static_cast<uint32>(flags);
        detail::copyField(subCategories, subCategoriesText, kSubCategoriesSize);
        detail::copyField(vendor, vendorText, kVendorSize);
        detail::copyField(version, versionText, kVersionSize);
        detail::copyField(sdkVersion, sdkVersionText, kVersionSize);
    }
};

// Wide counterpart of PClassInfo2. Only name, vendor, version and sdkVersion become char16; the
// category fields stay 8-bit. The size constants count characters, so a 64-character wide field
// takes 128 bytes.
struct PClassInfoW {
    enum { kCategorySize = 32, kNameSize = 64, kVendorSize = 64, kVersionSize = 64, kSubCategoriesSize = 128 };

    TUID cid;
    int32 cardinality;
    char8 category[kCategorySize];
    char16 name[kNameSize];
    uint32 classFlags;
    char8 subCategories[kSubCategoriesSize];
    char16 vendor[kVendorSize];
    char16 version[kVersionSize];
    char16 sdkVersion[kVersionSize];

    PClassInfoW() { std::memset(this, 0, sizeof(*this)); }
    // Builds the UTF-16 record from an 8-bit one (UTF-8 aware; see helpers/ustring.h).
    explicit PClassInfoW(const PClassInfo2& info);
};

// Classes are listed by index, from 0 up to countClasses() - 1, but created by class ID. On
// success createInstance hands the caller a reference that it must release.
class IPluginFactory : public FUnknown {
public:
    virtual tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32 PLUGIN_API countClasses() = 0;
    virtual tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) = 0;
    virtual tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) = 0;

    ORVANE_DECLARE_IID(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F)
};

// Adds its method after the inherited ones, so the slots that IPluginFactory callers use keep
// their positions. It has its own interface ID, by which callers ask for it.
class IPluginFactory2 : public IPluginFactory {
public:
    virtual tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) = 0;

    ORVANE_DECLARE_IID(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB)
};

class IPluginFactory3 : public IPluginFactory2 {
public:
    // Takes the same kind of index as getClassInfo but fills the wide record.
    virtual tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
    virtual tresult PLUGIN_API setHostContext(FUnknown* context) = 0;

    ORVANE_DECLARE_IID(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931)
};

// Signatures of the module's exported entry points.
using GetFactoryProc = IPluginFactory* (*)();
using ModuleEntryFunc = bool (*)(void* sharedLibraryHandle);
using ModuleExitFunc = bool (*)();

// 64 + 256 + 128 bytes of text put flags at 448, and its four bytes make 452.
static_assert(sizeof(PFactoryInfo) == 452 && alignof(PFactoryInfo) == 4);
ORVANE_OFFSET_CHECK(PFactoryInfo, vendor, 0);
ORVANE_OFFSET_CHECK(PFactoryInfo, url, 64);
ORVANE_OFFSET_CHECK(PFactoryInfo, email, 320);
ORVANE_OFFSET_CHECK(PFactoryInfo, flags, 448);

static_assert(sizeof(PClassInfo) == 116 && alignof(PClassInfo) == 4);
ORVANE_OFFSET_CHECK(PClassInfo, cid, 0);
ORVANE_OFFSET_CHECK(PClassInfo, cardinality, 16);
ORVANE_OFFSET_CHECK(PClassInfo, category, 20);
ORVANE_OFFSET_CHECK(PClassInfo, name, 52);

// The PClassInfo part ends at 116; 4 + 128 + 3 * 64 more bytes give 440.
static_assert(sizeof(PClassInfo2) == 440 && alignof(PClassInfo2) == 4);
ORVANE_OFFSET_CHECK(PClassInfo2, cid, 0);
ORVANE_OFFSET_CHECK(PClassInfo2, cardinality, 16);
ORVANE_OFFSET_CHECK(PClassInfo2, category, 20);
ORVANE_OFFSET_CHECK(PClassInfo2, name, 52);
ORVANE_OFFSET_CHECK(PClassInfo2, classFlags, 116);
ORVANE_OFFSET_CHECK(PClassInfo2, subCategories, 120);
ORVANE_OFFSET_CHECK(PClassInfo2, vendor, 248);
ORVANE_OFFSET_CHECK(PClassInfo2, version, 312);
ORVANE_OFFSET_CHECK(PClassInfo2, sdkVersion, 376);

// The wide name occupies 52 to 179, so classFlags moves from 116 to 180 and the later fields shift
// with it.
static_assert(sizeof(PClassInfoW) == 696 && alignof(PClassInfoW) == 4);
ORVANE_OFFSET_CHECK(PClassInfoW, cid, 0);
ORVANE_OFFSET_CHECK(PClassInfoW, cardinality, 16);
ORVANE_OFFSET_CHECK(PClassInfoW, category, 20);
ORVANE_OFFSET_CHECK(PClassInfoW, name, 52);
ORVANE_OFFSET_CHECK(PClassInfoW, classFlags, 180);
ORVANE_OFFSET_CHECK(PClassInfoW, subCategories, 184);
ORVANE_OFFSET_CHECK(PClassInfoW, vendor, 312);
ORVANE_OFFSET_CHECK(PClassInfoW, version, 440);
ORVANE_OFFSET_CHECK(PClassInfoW, sdkVersion, 568);

}  // namespace Steinberg
