/*
 * Implements the parts shared by plug-in objects: host context, peer connection, messaging, and a
 * component's bus lists. initialize stores the context that allocateMessage later uses to obtain
 * messages from the host, and connect stores the peer that receives them. Text travels from
 * sendTextMessage to the peer's notify, which unpacks it for receiveText. Buses are owned by four
 * lists, chosen by media type and direction, which terminate empties before the context and peer
 * are dropped.
 */
#include "vst3/helpers/component.h"

#include "vst3/helpers/ustring.h"

namespace Steinberg {
namespace Vst {

// ---------------------------------------------------------------- ComponentBase

ComponentBase::~ComponentBase() = default;

tresult PLUGIN_API ComponentBase::initialize(FUnknown* context) {
    // A second initialize without terminate in between is refused. The test looks at the stored
    // context, not at a separate flag.
    if (hostContext_) return kResultFalse;
    hostContext_.reset(context);
    return kResultOk;
}

tresult PLUGIN_API ComponentBase::terminate() {
    hostContext_.reset();
    if (peerConnection_) {
        // The connection is moved into a local before the call. If the peer answers by calling
        // disconnect on this object, it finds no connection and returns, while the local still
        // holds the peer.
        IPtr<IConnectionPoint> peer = std::move(peerConnection_);
        peer->disconnect(this);
    }
    return kResultOk;
}

tresult PLUGIN_API ComponentBase::connect(IConnectionPoint* other) {
    if (other == nullptr) return kInvalidArgument;
    // One peer at a time; a new one is refused until the current one is disconnected.
    if (peerConnection_) return kResultFalse;
    peerConnection_.reset(other);
    return kResultOk;
}

tresult PLUGIN_API ComponentBase::disconnect(IConnectionPoint* other) {
    // Only the connected peer itself can end the connection, compared by pointer.
    if (peerConnection_ && other == peerConnection_.get()) {
        peerConnection_.reset();
        return kResultOk;
    }
    return kResultFalse;
}

tresult PLUGIN_API ComponentBase::notify(IMessage* message) {
    if (message == nullptr) return kInvalidArgument;
    const char8* id = message->getMessageID();
    // Other message IDs return kResultFalse, so an override can try this method first and handle
    // what it declines.
    if (id == nullptr || std::strcmp(id, "TextMessage") != 0) return kResultFalse;
    IAttributeList* attributes = message->getAttributes();
    if (attributes == nullptr) return kResultFalse;
    TChar text[256] = {};
    // The size is passed in bytes: 256 two-byte characters make 512.
    if (attributes->getString("Text", text, sizeof(text)) != kResultOk) return kResultFalse;
    text[255] = 0;  // the list need not terminate a truncated string
    std::string utf8 = StringConvert::convert(text);
    // The pointer belongs to a local string, so receiveText must copy the text if it needs it
    // later.
    return receiveText(utf8.c_str());
}

tresult ComponentBase::receiveText(const char8*) { return kResultOk; }

// Returns a message reference the caller owns, or null when there is no host application or
// creation fails. The senders below wrap it with adopt so it is released on each path.
IMessage* ComponentBase::allocateMessage() const {
    IHostApplication* host = queryInterfaceOf<IHostApplication>(hostContext_.get());
    if (host == nullptr) return nullptr;
    // createInstance gets a local, writable copy of the constant ID, which serves as both class
    // and interface ID.
    TUID iid;
    std::memcpy(iid, IMessage::iid, sizeof(TUID));
    void* obj = nullptr;
    IMessage* message = nullptr;
    if (host->createInstance(iid, iid, &obj) == kResultOk && obj != nullptr) {
        message = static_cast<IMessage*>(obj);
    }
    // Balances the reference obtained by queryInterfaceOf, whether or not a message was created.
    host->release();
    return message;
}

// The result is whatever the peer's notify returns, so a failure may mean the peer did not
// recognise the message.
tresult ComponentBase::sendMessage(IMessage* message) const {
    if (message == nullptr || !peerConnection_) return kResultFalse;
    return peerConnection_->notify(message);
}

tresult ComponentBase::sendTextMessage(const char8* text) const {
    IPtr<IMessage> message = IPtr<IMessage>::adopt(allocateMessage());
    if (!message) return kResultFalse;
    message->setMessageID("TextMessage");
    TChar buffer[256];
    // The buffer matches the one in notify, so longer text is cut to fit here. Null is sent as
    // empty text.
    StringConvert::convertTruncating(text != nullptr ? text : "", buffer, 256);
    message->getAttributes()->setString("Text", buffer);
    return sendMessage(message.get());
}

// Sends an ID with no attributes. A peer using ComponentBase::notify unchanged answers
// kResultFalse.
tresult ComponentBase::sendMessageID(const char8* messageID) const {
    IPtr<IMessage> message = IPtr<IMessage>::adopt(allocateMessage());
    if (!message) return kResultFalse;
    message->setMessageID(messageID);
    return sendMessage(message.get());
}

tresult PLUGIN_API ComponentBase::queryInterface(const TUID iid, void** obj) {
    if (queryAs<IPluginBase>(this, iid, obj) || queryAs<IConnectionPoint>(this, iid, obj)) return kResultOk;
    return FObject::queryInterface(iid, obj);
}

// ---------------------------------------------------------------- buses

Bus::Bus(const TChar* name, BusType busType, int32 flags)
    : name_(name != nullptr ? name : u""), busType_(busType), flags_(flags) {}

// A string cannot be built from a null pointer, so null becomes an empty name.
void Bus::setName(const TChar* newName) { name_ = newName != nullptr ? newName : u""; }

bool Bus::getInfo(BusInfo& info) {
    // Clears leftovers beyond the end of a shorter name. sizeof counts bytes, while the 128 below
    // counts characters.
    std::memset(info.name, 0, sizeof(info.name));
    strcpy16(info.name, 128, name_.c_str());
    info.busType = busType_;
    info.flags = static_cast<uint32>(flags_);
    return true;
}

AudioBus::AudioBus(const TChar* name, BusType busType, int32 flags, SpeakerArrangement arr)
    : Bus(name, busType, flags), speakerArr_(arr) {}

bool AudioBus::getInfo(BusInfo& info) {
    // Derived from the current arrangement on each call, so the count follows changes made by
    // setBusArrangements.
    info.channelCount = SpeakerArr::getChannelCount(speakerArr_);
    return Bus::getInfo(info);
}

EventBus::EventBus(const TChar* name, BusType busType, int32 flags, int32 channelCount)
    : Bus(name, busType, flags), channelCount_(channelCount) {}

bool EventBus::getInfo(BusInfo& info) {
    info.channelCount = channelCount_;
    return Bus::getInfo(info);
}

// Takes over the caller's reference without adding one; the returned pointer is only borrowed.
Bus* BusList::append(Bus* bus) {
    if (bus == nullptr) return nullptr;
    buses_.push_back(IPtr<Bus>::adopt(bus));
    return bus;
}

Bus* BusList::at(int32 index) const {
    // The negative test must precede the cast to size_t, which would turn -1 into a huge index.
    if (index < 0 || index >= size()) return nullptr;
    return buses_[static_cast<size_t>(index)].get();
}

// ---------------------------------------------------------------- Component

Component::Component() = default;

// Any direction other than kInput lands in the output list, whereas getBusList returns null for
// unknown directions.
AudioBus* Component::addAudioBus(BusDirection dir, const TChar* name, SpeakerArrangement arr, BusType busType,
                                 int32 flags) {
    auto* bus = new AudioBus(name, busType, flags, arr);
    (dir == kInput ? audioInputs : audioOutputs).append(bus);
    return bus;
}

EventBus* Component::addEventBus(BusDirection dir, const TChar* name, int32 channels, BusType busType,
                                 int32 flags) {
    auto* bus = new EventBus(name, busType, flags, channels);
    (dir == kInput ? eventInputs : eventOutputs).append(bus);
    return bus;
}

// Shared lookup for the host-facing bus methods; callers must handle null for an unknown type or
// direction.
BusList* Component::getBusList(MediaType type, BusDirection dir) {
    if (type == kAudio) return dir == kInput ? &audioInputs : dir == kOutput ? &audioOutputs : nullptr;
    if (type == kEvent) return dir == kInput ? &eventInputs : dir == kOutput ? &eventOutputs : nullptr;
    return nullptr;
}

void Component::removeAudioBusses() {
    audioInputs.clear();
    audioOutputs.clear();
}

void Component::removeEventBusses() {
    eventInputs.clear();
    eventOutputs.clear();
}

void Component::removeAllBusses() {
    removeAudioBusses();
    removeEventBusses();
}

tresult PLUGIN_API Component::initialize(FUnknown* context) { return ComponentBase::initialize(context); }

// Buses are gone after this, so a later initialize has to add them again.
tresult PLUGIN_API Component::terminate() {
    removeAllBusses();
    return ComponentBase::terminate();
}

tresult PLUGIN_API Component::getControllerClassId(TUID classId) {
    // Until a subclass sets a valid controllerClass, the host is told there is no separate
    // controller ID.
    if (!controllerClass.isValid() || classId == nullptr) return kResultFalse;
    controllerClass.toTUID(classId);
    return kResultTrue;
}

tresult PLUGIN_API Component::setIoMode(IoMode) { return kNotImplemented; }

int32 PLUGIN_API Component::getBusCount(MediaType type, BusDirection dir) {
    BusList* list = getBusList(type, dir);
    return list != nullptr ? list->size() : 0;
}

tresult PLUGIN_API Component::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& info) {
    BusList* list = getBusList(type, dir);
    Bus* bus = list != nullptr ? list->at(index) : nullptr;
    if (bus == nullptr) return kInvalidArgument;
    // A bus does not know its own type or direction, so they are filled in here; getInfo adds the
    // name, channel count, bus type and flags.
    info.mediaType = type;
    info.direction = dir;
    return bus->getInfo(info) ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API Component::getRoutingInfo(RoutingInfo&, RoutingInfo&) { return kNotImplemented; }

tresult PLUGIN_API Component::activateBus(MediaType type, BusDirection dir, int32 index, TBool state) {
    BusList* list = getBusList(type, dir);
    Bus* bus = list != nullptr ? list->at(index) : nullptr;
    if (bus == nullptr) return kInvalidArgument;
    // Only marks the bus; no buffers are touched.
    bus->setActive(state);
    return kResultTrue;
}

tresult PLUGIN_API Component::setActive(TBool) { return kResultOk; }

// A component with settings to save must override both this and getState.
tresult PLUGIN_API Component::setState(IBStream*) { return kNotImplemented; }

tresult PLUGIN_API Component::getState(IBStream*) { return kNotImplemented; }

// Tries IComponent, then ComponentBase's interfaces, and finally FObject.
tresult PLUGIN_API Component::queryInterface(const TUID iid, void** obj) {
    if (queryAs<IComponent>(this, iid, obj)) return kResultOk;
    return ComponentBase::queryInterface(iid, obj);
}

}  // namespace Vst
}  // namespace Steinberg
