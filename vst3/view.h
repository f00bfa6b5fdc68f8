// Editor views and the host frame around them.
#pragma once

#include "vst3/core.h"

namespace Steinberg {

// Holds edges rather than a size, so moving a rect means changing all four fields.
struct ViewRect {
    int32 left;
    int32 top;
    int32 right;
    int32 bottom;

    ViewRect(int32 l = 0, int32 t = 0, int32 r = 0, int32 b = 0) : left(l), top(t), right(r), bottom(b) {}
    // The right edge is exclusive: left 10 and right 410 give 400. Nothing is clamped, so swapped
    // edges yield a negative width.
    int32 getWidth() const { return right - left; }
    int32 getHeight() const { return bottom - top; }
};

// Platform window types a view may be asked to embed into.
constexpr const char8* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";
constexpr const char8* kPlatformTypeWaylandSurfaceID = "WaylandSurfaceID";
constexpr const char8* kPlatformTypeHWND = "HWND";
constexpr const char8* kPlatformTypeNSView = "NSView";
constexpr const char8* kPlatformTypeUIView = "UIView";
constexpr const char8* kPlatformTypeHIView = "HIView";

// Declared early because setFrame takes a pointer to it, while resizeView in turn takes an
// IPlugView pointer.
class IPlugFrame;

// Host and plug-in call each other through the vtable, so the order and signatures of these
// virtuals are a binary contract; inserting or moving one shifts later slots and breaks modules
// already built.
class IPlugView : public FUnknown {
public:
    virtual tresult PLUGIN_API isPlatformTypeSupported(FIDString type) = 0;
    virtual tresult PLUGIN_API attached(void* parent, FIDString type) = 0;
    virtual tresult PLUGIN_API removed() = 0;
    virtual tresult PLUGIN_API onWheel(float distance) = 0;
    virtual tresult PLUGIN_API onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult PLUGIN_API onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult PLUGIN_API getSize(ViewRect* size) = 0;
    virtual tresult PLUGIN_API onSize(ViewRect* newSize) = 0;
    virtual tresult PLUGIN_API onFocus(TBool state) = 0;
    virtual tresult PLUGIN_API setFrame(IPlugFrame* frame) = 0;
    virtual tresult PLUGIN_API canResize() = 0;
    virtual tresult PLUGIN_API checkSizeConstraint(ViewRect* rect) = 0;

    ORVANE_DECLARE_IID(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29)
};

class IPlugFrame : public FUnknown {
public:
    // Runs from view to host, the opposite direction to onSize, which tells the view its new size.
    virtual tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* newSize) = 0;

    ORVANE_DECLARE_IID(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3)
};

class IPlugViewContentScaleSupport : public FUnknown {
public:
    using ScaleFactor = float;
    // The factor is passed by value across the binary boundary, so both sides must agree on its
    // width.
    static_assert(sizeof(ScaleFactor) == 4);
    virtual tresult PLUGIN_API setContentScaleFactor(ScaleFactor factor) = 0;

    ORVANE_DECLARE_IID(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F)
};

// Four int32 fields fill 16 bytes without padding; an added or reordered field stops the build
// here.
static_assert(sizeof(ViewRect) == 16 && alignof(ViewRect) == 4);
ORVANE_OFFSET_CHECK(ViewRect, left, 0);
ORVANE_OFFSET_CHECK(ViewRect, top, 4);
ORVANE_OFFSET_CHECK(ViewRect, right, 8);
ORVANE_OFFSET_CHECK(ViewRect, bottom, 12);

}  // namespace Steinberg
