// Messages between processor and controller, and the host application context.
#pragma once

#include "vst3/processing.h"

namespace Steinberg {
namespace Vst {

// Typed values stored under a string id. Calls cross the plug-in boundary through the vtable, so
// the order and signatures of the virtual methods must stay fixed, here and in the other
// interfaces.
class IAttributeList : public FUnknown {
public:
    using AttrID = const char8*;

    virtual tresult PLUGIN_API setInt(AttrID id, int64 value) = 0;
    virtual tresult PLUGIN_API getInt(AttrID id, int64& value) = 0;
    virtual tresult PLUGIN_API setFloat(AttrID id, double value) = 0;
    virtual tresult PLUGIN_API getFloat(AttrID id, double& value) = 0;
    // No length is passed, so the string has to be terminated.
    virtual tresult PLUGIN_API setString(AttrID id, const TChar* string) = 0;
    // sizeInBytes counts bytes, not characters.
    virtual tresult PLUGIN_API getString(AttrID id, TChar* string, uint32 sizeInBytes) = 0;
    virtual tresult PLUGIN_API setBinary(AttrID id, const void* data, uint32 sizeInBytes) = 0;
    // Hands back a pointer and a size, whereas getString fills a buffer supplied by the caller.
    virtual tresult PLUGIN_API getBinary(AttrID id, const void*& data, uint32& sizeInBytes) = 0;

    ORVANE_DECLARE_IID(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4)
};

class IStreamAttributes : public FUnknown {
public:
    // The array parameter is really a pointer, so the compiler does not check that the caller
    // provides 128 units.
    virtual tresult PLUGIN_API getFileName(String128 name) = 0;
    virtual IAttributeList* PLUGIN_API getAttributes() = 0;

    ORVANE_DECLARE_IID(0xD6CE2FFC, 0xEFAF4B8C, 0x9E74F1BB, 0x12DA44B4)
};

// Pairs an identifying string with an attribute list that carries the payload.
class IMessage : public FUnknown {
public:
    virtual FIDString PLUGIN_API getMessageID() = 0;
    virtual void PLUGIN_API setMessageID(FIDString id) = 0;
    // Owned by the message; no reference added.
    virtual IAttributeList* PLUGIN_API getAttributes() = 0;

    ORVANE_DECLARE_IID(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613)
};

// Each side is given the other's connection point, and messages then arrive through notify.
class IConnectionPoint : public FUnknown {
public:
    virtual tresult PLUGIN_API connect(IConnectionPoint* other) = 0;
    virtual tresult PLUGIN_API disconnect(IConnectionPoint* other) = 0;
    virtual tresult PLUGIN_API notify(IMessage* message) = 0;

    ORVANE_DECLARE_IID(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1)
};

class IHostApplication : public FUnknown {
public:
    virtual tresult PLUGIN_API getName(String128 name) = 0;
    // For a message or an attribute list pass that interface's IID as both cid and iid.
    virtual tresult PLUGIN_API createInstance(TUID cid, TUID iid, void** obj) = 0;

    ORVANE_DECLARE_IID(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5)
};

// Lets a plug-in ask about an interface by its IID alone, without needing an object that
// implements it.
class IPlugInterfaceSupport : public FUnknown {
public:
    virtual tresult PLUGIN_API isPlugInterfaceSupported(const TUID iid) = 0;

    ORVANE_DECLARE_IID(0x4FB58B9E, 0x9EAA4E0F, 0xAB361C1C, 0xCCB56FEA)
};

}  // namespace Vst
}  // namespace Steinberg
