// CPluginView: a plug-in view with its rectangle, parent and frame, and
// EditorView, which tells its controller about its lifetime. UI thread.
#pragma once

#include "vst3/view.h"
#include "vst3/helpers/fobject.h"

namespace Steinberg {

class CPluginView : public FObject, public IPlugView {
public:
    explicit CPluginView(const ViewRect* rect = nullptr);
    ~CPluginView() override;

    const ViewRect& getRect() const { return rect; }
    void setRect(const ViewRect& r) { rect = r; }
    bool isAttached() const { return systemWindow != nullptr; }
    void* getSystemWindow() const { return systemWindow; }
    IPlugFrame* getFrame() const { return plugFrame.get(); }

    // Hooks for subclasses.
    virtual void attachedToParent() {}
    virtual void removedFromParent() {}

    // IPlugView. isPlatformTypeSupported says kNotImplemented for every type:
    // a real view overrides it.
    tresult PLUGIN_API isPlatformTypeSupported(FIDString type) override;
    tresult PLUGIN_API attached(void* parent, FIDString type) override;
    tresult PLUGIN_API removed() override;
    tresult PLUGIN_API onWheel(float distance) override;
    tresult PLUGIN_API onKeyDown(char16 key, int16 keyCode, int16 modifiers) override;
    tresult PLUGIN_API onKeyUp(char16 key, int16 keyCode, int16 modifiers) override;
    tresult PLUGIN_API getSize(ViewRect* size) override;
    tresult PLUGIN_API onSize(ViewRect* newSize) override;
    tresult PLUGIN_API onFocus(TBool state) override;
    tresult PLUGIN_API setFrame(IPlugFrame* frame) override;
    tresult PLUGIN_API canResize() override;
    tresult PLUGIN_API checkSizeConstraint(ViewRect* rect) override;

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
    ORVANE_REFCOUNT_METHODS(FObject)

protected:
    ViewRect rect;
    void* systemWindow = nullptr;
    IPtr<IPlugFrame> plugFrame;
};

namespace Vst {
class EditController;

// Holds a reference to its controller and reports attach, remove and destruction.
class EditorView : public CPluginView {
public:
    explicit EditorView(EditController* controller, const ViewRect* size = nullptr);
    ~EditorView() override;

    EditController* getController() const { return controller_; }

    tresult PLUGIN_API attached(void* parent, FIDString type) override;
    tresult PLUGIN_API removed() override;

private:
    EditController* controller_;
};

}  // namespace Vst
}  // namespace Steinberg
