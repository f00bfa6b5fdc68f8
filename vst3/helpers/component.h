// ComponentBase (initialize/terminate and the connection point), buses and
// Component (IComponent with four bus lists).
#pragma once

#include <string>
#include <vector>

#include "vst3/messages.h"
#include "vst3/processing.h"
#include "vst3/helpers/fobject.h"

namespace Steinberg {
namespace Vst {

// Common base of processor and controller. UI thread unless noted.
class ComponentBase : public FObject, public IPluginBase, public IConnectionPoint {
public:
    ComponentBase() = default;
    ~ComponentBase() override;

    // IPluginBase
    tresult PLUGIN_API initialize(FUnknown* context) override;
    tresult PLUGIN_API terminate() override;

    // IConnectionPoint
    tresult PLUGIN_API connect(IConnectionPoint* other) override;
    tresult PLUGIN_API disconnect(IConnectionPoint* other) override;
    // Understands only "TextMessage"; subclasses override for their own messages.
    tresult PLUGIN_API notify(IMessage* message) override;

    FUnknown* getHostContext() const { return hostContext_.get(); }
    IConnectionPoint* getPeer() const { return peerConnection_.get(); }

    // A new message from the host (caller owns the reference), or null without a host.
    IMessage* allocateMessage() const;
    // peer->notify(message), or kResultFalse without a peer or message.
    tresult sendMessage(IMessage* message) const;
    // "TextMessage" with attribute "Text" (at most 255 characters).
    tresult sendTextMessage(const char8* text) const;
    // An empty message with the given ID.
    tresult sendMessageID(const char8* messageID) const;
    // Receives the UTF-8 text of a "TextMessage".
    virtual tresult receiveText(const char8* text);

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
    ORVANE_REFCOUNT_METHODS(FObject)

private:
    IPtr<FUnknown> hostContext_;
    IPtr<IConnectionPoint> peerConnection_;
};

class Bus : public FObject {
public:
    Bus(const TChar* name, BusType busType, int32 flags);

    bool isActive() const { return active_; }
    void setActive(TBool state) { active_ = state != 0; }
    const std::u16string& getName() const { return name_; }
    void setName(const TChar* newName);
    BusType getBusType() const { return busType_; }
    void setBusType(BusType type) { busType_ = type; }
    int32 getFlags() const { return flags_; }
    void setFlags(uint32 flags) { flags_ = static_cast<int32>(flags); }
    // Fills name, bus type and flags (the caller sets type, direction, channels).
    virtual bool getInfo(BusInfo& info);

private:
    std::u16string name_;
    BusType busType_;
    int32 flags_;
    bool active_ = false;
};

class AudioBus : public Bus {
public:
    AudioBus(const TChar* name, BusType busType, int32 flags, SpeakerArrangement arr);

    SpeakerArrangement getArrangement() const { return speakerArr_; }
    void setArrangement(SpeakerArrangement arr) { speakerArr_ = arr; }
    bool getInfo(BusInfo& info) override;

private:
    SpeakerArrangement speakerArr_;
};

class EventBus : public Bus {
public:
    EventBus(const TChar* name, BusType busType, int32 flags, int32 channelCount);

    int32 getChannelCount() const { return channelCount_; }
    bool getInfo(BusInfo& info) override;

private:
    int32 channelCount_;
};

// Owns its buses (one reference each).
class BusList {
public:
    BusList(MediaType type, BusDirection dir) : type_(type), direction_(dir) {}

    MediaType getType() const { return type_; }
    BusDirection getDirection() const { return direction_; }
    int32 size() const { return static_cast<int32>(buses_.size()); }
    bool empty() const { return buses_.empty(); }
    // Takes over the creation reference of `bus`.
    Bus* append(Bus* bus);
    Bus* at(int32 index) const;
    void clear() { buses_.clear(); }

private:
    MediaType type_;
    BusDirection direction_;
    std::vector<IPtr<Bus>> buses_;
};

// IComponent with four bus lists. Buses are created inactive and removed in
// terminate, so subclasses create them in initialize.
class Component : public ComponentBase, public IComponent {
public:
    Component();

    // The controller class must be known from construction (hosts ask before initialize).
    void setControllerClass(const FUID& cid) { controllerClass = cid; }
    void setControllerClass(const TUID cid) { controllerClass = FUID(cid); }

    AudioBus* addAudioBus(BusDirection dir, const TChar* name, SpeakerArrangement arr, BusType busType,
                          int32 flags);
    EventBus* addEventBus(BusDirection dir, const TChar* name, int32 channels, BusType busType, int32 flags);
    BusList* getBusList(MediaType type, BusDirection dir);
    void removeAudioBusses();
    void removeEventBusses();
    void removeAllBusses();

    // IPluginBase (both bases)
    tresult PLUGIN_API initialize(FUnknown* context) override;
    tresult PLUGIN_API terminate() override;

    // IComponent
    tresult PLUGIN_API getControllerClassId(TUID classId) override;
    tresult PLUGIN_API setIoMode(IoMode mode) override;
    int32 PLUGIN_API getBusCount(MediaType type, BusDirection dir) override;
    tresult PLUGIN_API getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& info) override;
    tresult PLUGIN_API getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) override;
    tresult PLUGIN_API activateBus(MediaType type, BusDirection dir, int32 index, TBool state) override;
    tresult PLUGIN_API setActive(TBool state) override;
    tresult PLUGIN_API setState(IBStream* state) override;
    tresult PLUGIN_API getState(IBStream* state) override;

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
    ORVANE_REFCOUNT_METHODS(ComponentBase)

protected:
    FUID controllerClass;
    BusList audioInputs{kAudio, kInput};
    BusList audioOutputs{kAudio, kOutput};
    BusList eventInputs{kEvent, kInput};
    BusList eventOutputs{kEvent, kOutput};
};

}  // namespace Vst
}  // namespace Steinberg
