/*
 * Supplies default view behaviour: it stores the rectangle, parent window and frame, and declines
 * input and resizing. Attaching and removing update the stored window first and then call the
 * subclass hook. EditorView adds reports to its controller around those steps.
 */
#include "vst3/helpers/plugin_view.h"

#include "vst3/helpers/edit_controller.h"

namespace Steinberg {

CPluginView::CPluginView(const ViewRect* r) {
    if (r != nullptr) rect = *r;
}

CPluginView::~CPluginView() = default;

tresult PLUGIN_API CPluginView::isPlatformTypeSupported(FIDString) { return kNotImplemented; }

tresult PLUGIN_API CPluginView::attached(void* parent, FIDString) {
    systemWindow = parent;
    attachedToParent();
    return kResultOk;
}

tresult PLUGIN_API CPluginView::removed() {
    systemWindow = nullptr;
    // The window pointer is already null here, so the hook sees isAttached() as false.
    removedFromParent();
    return kResultOk;
}

tresult PLUGIN_API CPluginView::onWheel(float) { return kResultFalse; }
tresult PLUGIN_API CPluginView::onKeyDown(char16, int16, int16) { return kResultFalse; }
tresult PLUGIN_API CPluginView::onKeyUp(char16, int16, int16) { return kResultFalse; }

tresult PLUGIN_API CPluginView::getSize(ViewRect* size) {
    if (size == nullptr) return kInvalidArgument;
    *size = rect;
    return kResultTrue;
}

tresult PLUGIN_API CPluginView::onSize(ViewRect* newSize) {
    // A null size keeps the old rectangle and still reports success.
    if (newSize != nullptr) rect = *newSize;
    return kResultTrue;
}

tresult PLUGIN_API CPluginView::onFocus(TBool) { return kResultFalse; }

tresult PLUGIN_API CPluginView::setFrame(IPlugFrame* frame) {
    plugFrame.reset(frame);
    return kResultTrue;
}

tresult PLUGIN_API CPluginView::canResize() { return kResultFalse; }
tresult PLUGIN_API CPluginView::checkSizeConstraint(ViewRect*) { return kResultFalse; }

tresult PLUGIN_API CPluginView::queryInterface(const TUID iid, void** obj) {
    if (queryAs<IPlugView>(this, iid, obj)) return kResultOk;
    return FObject::queryInterface(iid, obj);
}

namespace Vst {

EditorView::EditorView(EditController* controller, const ViewRect* size) : CPluginView(size), controller_(controller) {
    // Held until the destructor, so the controller outlives the view's last report to it.
    if (controller_ != nullptr) controller_->addRef();
}

EditorView::~EditorView() {
    if (controller_ != nullptr) {
        // Must come before the release, which may destroy the controller.
        controller_->editorDestroyed(this);
        controller_->release();
    }
}

tresult PLUGIN_API EditorView::attached(void* parent, FIDString type) {
    tresult result = CPluginView::attached(parent, type);
    // Reported after the base call, so the controller finds the window already stored.
    if (controller_ != nullptr) controller_->editorAttached(this);
    return result;
}

tresult PLUGIN_API EditorView::removed() {
    // Reported before the base call, while the window pointer is still set.
    if (controller_ != nullptr) controller_->editorRemoved(this);
    return CPluginView::removed();
}

}  // namespace Vst
}  // namespace Steinberg
