#pragma once
// The objects a host's Linux run loop holds for the plug-in (timer and
// descriptor handlers). Reference counted, because the host may keep its
// references a little longer than the plug-in's timer or watch lives; once
// the owner is gone (detach), a late call from the host does nothing.

#include <atomic>

#include "vst3/runloop.h"

namespace halvo::platform {

template <class Interface, class Owner>
class RunLoopHandler : public Interface {
 public:
  explicit RunLoopHandler(Owner* owner) : owner_(owner) {}

  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
    if (Steinberg::queryAs<Interface>(this, iid, obj) || Steinberg::queryAs<Steinberg::FUnknown>(this, iid, obj)) {
      return Steinberg::kResultOk;
    }
    *obj = nullptr;
    return Steinberg::kNoInterface;
  }
  Steinberg::uint32 PLUGIN_API addRef() override { return ++refs_; }
  Steinberg::uint32 PLUGIN_API release() override {
    Steinberg::uint32 left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  void detach() { owner_ = nullptr; }

 protected:
  virtual ~RunLoopHandler() = default;
  // Calls the owner's fire(), unless it is gone.
  void fireOwner() {
    if (owner_ != nullptr) owner_->fire();
  }

 private:
  Owner* owner_;
  std::atomic<Steinberg::uint32> refs_{1};
};

}  // namespace halvo::platform
