// Basic VST3 ABI types, result codes, interface IDs and the FUnknown root
// interface. Declarations only describe the binary contract: interfaces are
// abstract classes with pure virtual methods, no data and no destructor, so
// their vtables hold exactly the declared methods in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#define PLUGIN_API __stdcall
#define ORVANE_COM_COMPATIBLE 1
#else
#define PLUGIN_API
#define ORVANE_COM_COMPATIBLE 0
#endif

// Symbols that must leave the bundle (module entry points, bridge functions).
#if defined(_WIN32)
#define ORVANE_EXPORT __declspec(dllexport)
#else
#define ORVANE_EXPORT __attribute__((visibility("default")))
#endif

// Compile-time guard of a field offset of an ABI struct.
#define ORVANE_OFFSET_CHECK(type, field, offset) \
    static_assert(offsetof(type, field) == (offset), #type "." #field " offset")

namespace Steinberg {

using int8 = char;
using uint8 = uint8_t;
using uchar = unsigned char;
using int16 = int16_t;
using uint16 = uint16_t;
using int32 = int32_t;
using uint32 = uint32_t;
using int64 = int64_t;
using uint64 = uint64_t;
using TSize = int64;
using tresult = int32;
using TBool = uint8;
using char8 = char;
using char16 = char16_t;
using tchar = char16;
using CString = const char8*;
using FIDString = const char8*;
using UCoord = int32;
using TUID = char[16];

static_assert(sizeof(int8) == 1 && sizeof(uint8) == 1 && sizeof(int16) == 2 && sizeof(uint16) == 2);
static_assert(sizeof(int32) == 4 && sizeof(uint32) == 4 && sizeof(int64) == 8 && sizeof(uint64) == 8);
static_assert(sizeof(TSize) == 8 && sizeof(tresult) == 4 && sizeof(UCoord) == 4);
static_assert(sizeof(TBool) == 1 && sizeof(char16) == 2 && sizeof(TUID) == 16 && sizeof(FIDString) == 8);

#if ORVANE_COM_COMPATIBLE
enum : int32 {
    kNoInterface = static_cast<int32>(0x80004002L),
    kResultOk = 0,
    kResultTrue = kResultOk,
    kResultFalse = 1,
    kInvalidArgument = static_cast<int32>(0x80070057L),
    kNotImplemented = static_cast<int32>(0x80004001L),
    kInternalError = static_cast<int32>(0x80004005L),
    kNotInitialized = static_cast<int32>(0x8000FFFFL),
    kOutOfMemory = static_cast<int32>(0x8007000EL),
};
#else
enum : int32 {
    kNoInterface = -1,
    kResultOk = 0,
    kResultTrue = kResultOk,
    kResultFalse = 1,
    kInvalidArgument = 2,
    kNotImplemented = 3,
    kInternalError = 4,
    kNotInitialized = 5,
    kOutOfMemory = 6,
};
#endif

// Lays four 32-bit words out as the 16 ID bytes of this platform. Without COM
// compatibility the bytes are the words in big-endian order; with it the first
// eight bytes follow the GUID field layout (Data1 LE, Data2 LE, Data3 LE).
constexpr char uidByte(uint32 l1, uint32 l2, uint32 l3, uint32 l4, int index) {
    uint32 word = index < 4 ? l1 : index < 8 ? l2 : index < 12 ? l3 : l4;
    int pos = index & 3;
#if ORVANE_COM_COMPATIBLE
    if (index < 4) {
        pos = 3 - pos;
    } else if (index < 8) {
        constexpr int comOrder[4] = {1, 0, 3, 2};
        pos = comOrder[pos];
    }
#endif
    return static_cast<char>((word >> (24 - 8 * pos)) & 0xFFu);
}

#define ORVANE_UID_BYTES(l1, l2, l3, l4)                                                          \
    {                                                                                             \
        ::Steinberg::uidByte(l1, l2, l3, l4, 0), ::Steinberg::uidByte(l1, l2, l3, l4, 1),        \
            ::Steinberg::uidByte(l1, l2, l3, l4, 2), ::Steinberg::uidByte(l1, l2, l3, l4, 3),    \
            ::Steinberg::uidByte(l1, l2, l3, l4, 4), ::Steinberg::uidByte(l1, l2, l3, l4, 5),    \
            ::Steinberg::uidByte(l1, l2, l3, l4, 6), ::Steinberg::uidByte(l1, l2, l3, l4, 7),    \
            ::Steinberg::uidByte(l1, l2, l3, l4, 8), ::Steinberg::uidByte(l1, l2, l3, l4, 9),    \
            ::Steinberg::uidByte(l1, l2, l3, l4, 10), ::Steinberg::uidByte(l1, l2, l3, l4, 11),  \
            ::Steinberg::uidByte(l1, l2, l3, l4, 12), ::Steinberg::uidByte(l1, l2, l3, l4, 13),  \
            ::Steinberg::uidByte(l1, l2, l3, l4, 14), ::Steinberg::uidByte(l1, l2, l3, l4, 15)   \
    }

// Declares the interface's ID as `Interface::iid` (a static member: no
// effect on layout or vtable).
#define ORVANE_DECLARE_IID(l1, l2, l3, l4) \
    static constexpr ::Steinberg::TUID iid = ORVANE_UID_BYTES(l1, l2, l3, l4);

inline bool iidEqual(const void* a, const void* b) {
    return a != nullptr && b != nullptr && std::memcmp(a, b, sizeof(TUID)) == 0;
}

class FUnknown {
public:
    virtual tresult PLUGIN_API queryInterface(const TUID iid, void** obj) = 0;
    virtual uint32 PLUGIN_API addRef() = 0;
    virtual uint32 PLUGIN_API release() = 0;

    ORVANE_DECLARE_IID(0x00000000, 0x00000000, 0xC0000000, 0x00000046)
};

// queryInterface helper for implementations: when `iid` names interface I,
// hands out `self` as an I* with one added reference. A null `obj` matches
// nothing, so the chain ends in the base class's refusal.
template <class I, class Self>
inline bool queryAs(Self* self, const TUID iid, void** obj) {
    if (obj == nullptr || !iidEqual(iid, I::iid)) {
        return false;
    }
    I* asInterface = static_cast<I*>(self);
    asInterface->addRef();
    *obj = asInterface;
    return true;
}

// Asks `unknown` for interface I; returns an added reference or null.
template <class I>
inline I* queryInterfaceOf(FUnknown* unknown) {
    if (unknown == nullptr) {
        return nullptr;
    }
    void* obj = nullptr;
    if (unknown->queryInterface(I::iid, &obj) != kResultOk) {
        return nullptr;
    }
    return static_cast<I*>(obj);
}

// Minimal owning pointer for interface references (one reference held).
template <class I>
class IPtr {
public:
    IPtr() = default;
    // Adopts an existing reference (no addRef).
    static IPtr adopt(I* p) {
        IPtr r;
        r.ptr_ = p;
        return r;
    }
    // Shares a reference (addRef).
    explicit IPtr(I* p) : ptr_(p) {
        if (ptr_) ptr_->addRef();
    }
    IPtr(const IPtr& o) : IPtr(o.ptr_) {}
    IPtr(IPtr&& o) noexcept : ptr_(o.ptr_) { o.ptr_ = nullptr; }
    IPtr& operator=(const IPtr& o) {
        if (this != &o) reset(o.ptr_);
        return *this;
    }
    IPtr& operator=(IPtr&& o) noexcept {
        if (this != &o) {
            release();
            ptr_ = o.ptr_;
            o.ptr_ = nullptr;
        }
        return *this;
    }
    ~IPtr() { release(); }

    void reset(I* p = nullptr) {
        if (p) p->addRef();
        release();
        ptr_ = p;
    }
    I* get() const { return ptr_; }
    I* operator->() const { return ptr_; }
    I& operator*() const { return *ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    // Gives the reference away.
    I* take() {
        I* p = ptr_;
        ptr_ = nullptr;
        return p;
    }

private:
    void release() {
        if (ptr_) {
            I* p = ptr_;
            ptr_ = nullptr;
            p->release();
        }
    }
    I* ptr_ = nullptr;
};

// A class or interface ID: 16 bytes built from four words with the
// platform's byte rule. The default value is all zero and counts as invalid.
class FUID {
public:
    FUID() { std::memset(data_, 0, sizeof(TUID)); }
    FUID(uint32 l1, uint32 l2, uint32 l3, uint32 l4) { from4Int(l1, l2, l3, l4); }
    explicit FUID(const TUID uid) { std::memcpy(data_, uid, sizeof(TUID)); }

    static FUID fromTUID(const TUID uid) { return FUID(uid); }

    bool isValid() const {
        for (char c : data_) {
            if (c != 0) return true;
        }
        return false;
    }
    void from4Int(uint32 l1, uint32 l2, uint32 l3, uint32 l4) {
        for (int i = 0; i < 16; ++i) data_[i] = uidByte(l1, l2, l3, l4, i);
    }
    void to4Int(uint32& l1, uint32& l2, uint32& l3, uint32& l4) const {
        l1 = getLong1();
        l2 = getLong2();
        l3 = getLong3();
        l4 = getLong4();
    }
    uint32 getLong1() const { return wordAt(0); }
    uint32 getLong2() const { return wordAt(1); }
    uint32 getLong3() const { return wordAt(2); }
    uint32 getLong4() const { return wordAt(3); }

    // 32 upper-case hex digits into a buffer of at least 33 bytes.
    void toString(char8* string) const {
        if (string == nullptr) return;
        std::snprintf(string, 33, "%08X%08X%08X%08X", getLong1(), getLong2(), getLong3(), getLong4());
    }
    // Exactly 32 hex digits, either case; anything else leaves the ID untouched.
    bool fromString(const char8* string) {
        if (string == nullptr || std::strlen(string) != 32) return false;
        uint32 words[4] = {0, 0, 0, 0};
        for (int i = 0; i < 32; ++i) {
            char c = string[i];
            int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (v < 0) return false;
            words[i / 8] = (words[i / 8] << 4) | static_cast<uint32>(v);
        }
        from4Int(words[0], words[1], words[2], words[3]);
        return true;
    }
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" into a buffer of at least 39 bytes.
    void toRegistryString(char8* string) const {
        if (string == nullptr) return;
        uint32 l2 = getLong2();
        uint32 l3 = getLong3();
        std::snprintf(string, 39, "{%08X-%04X-%04X-%04X-%04X%08X}", getLong1(), l2 >> 16, l2 & 0xFFFFu, l3 >> 16,
                      l3 & 0xFFFFu, getLong4());
    }
    // "INLINE_UID (0x........, 0x........, 0x........, 0x........)" into >= 64 bytes.
    void printInlineUid(char8* string) const {
        if (string == nullptr) return;
        std::snprintf(string, 64, "INLINE_UID (0x%08X, 0x%08X, 0x%08X, 0x%08X)", getLong1(), getLong2(),
                      getLong3(), getLong4());
    }

    void toTUID(TUID result) const { std::memcpy(result, data_, sizeof(TUID)); }
    const TUID& toTUID() const { return data_; }
    const char* data() const { return data_; }

    bool operator==(const FUID& o) const { return std::memcmp(data_, o.data_, sizeof(TUID)) == 0; }
    bool operator!=(const FUID& o) const { return !(*this == o); }
    bool operator<(const FUID& o) const { return std::memcmp(data_, o.data_, sizeof(TUID)) < 0; }
    bool operator==(const TUID uid) const { return std::memcmp(data_, uid, sizeof(TUID)) == 0; }

private:
    // Inverse of uidByte: word `wordIndex` read back from the platform layout.
    uint32 wordAt(int wordIndex) const {
        uint32 word = 0;
        for (int pos = 0; pos < 4; ++pos) {
            int byteIndex = wordIndex * 4 + pos;
#if ORVANE_COM_COMPATIBLE
            if (wordIndex == 0) {
                byteIndex = 3 - pos;
            } else if (wordIndex == 1) {
                constexpr int comOrder[4] = {1, 0, 3, 2};
                byteIndex = 4 + comOrder[pos];
            }
#endif
            word = (word << 8) | static_cast<uint8>(data_[byteIndex]);
        }
        return word;
    }

    TUID data_;
};

}  // namespace Steinberg
