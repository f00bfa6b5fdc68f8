// Host-side objects of the headless test host: attribute lists, messages,
// the host application, streams, parameter changes, event lists, the run
// loop, the component handler and the plug-in frame. They depend only on
// the ABI declarations in vst3/, never on the plug-in helper classes.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vst3/edit.h"
#include "vst3/events.h"
#include "vst3/factory.h"
#include "vst3/messages.h"
#include "vst3/param_changes.h"
#include "vst3/processing.h"
#include "vst3/runloop.h"
#include "vst3/stream.h"
#include "vst3/view.h"

namespace halvo::test {

using namespace Steinberg;
using namespace Steinberg::Vst;

std::string toUtf8(const char16_t* text, size_t maxUnits = static_cast<size_t>(-1));
std::u16string toUtf16(const std::string& utf8);

// Reference counting and queryInterface for host objects. The count starts
// at 1; release() deletes at 0. FUnknown is answered with the first interface.
template <class First, class... Rest>
class HostObject : public First, public Rest... {
public:
    HostObject() = default;
    HostObject(const HostObject&) = delete;
    HostObject& operator=(const HostObject&) = delete;
    virtual ~HostObject() = default;

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (obj == nullptr) return kInvalidArgument;
        if (iidEqual(iid, FUnknown::iid)) {
            addRef();
            *obj = static_cast<FUnknown*>(static_cast<First*>(this));
            return kResultOk;
        }
        if (matchInterface<First>(iid, obj) || (matchInterface<Rest>(iid, obj) || ...)) return kResultOk;
        if (queryExtra(iid, obj)) return kResultOk;
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++refCount_; }
    uint32 PLUGIN_API release() override {
        uint32 remaining = --refCount_;
        if (remaining == 0) delete this;
        return remaining;
    }
    uint32 refCount() const { return refCount_.load(); }
    FUnknown* unknown() { return static_cast<FUnknown*>(static_cast<First*>(this)); }

protected:
    // Further interfaces answered by other objects (e.g. a run loop); hands out a reference.
    virtual bool queryExtra(const TUID, void**) { return false; }

private:
    template <class I>
    bool matchInterface(const TUID iid, void** obj) {
        if (!iidEqual(iid, I::iid)) return false;
        addRef();
        *obj = static_cast<I*>(this);
        return true;
    }
    std::atomic<uint32> refCount_{1};
};

// ---------------------------------------------------------------- attributes and messages

struct AttributeValue {
    enum class Kind { Int, Float, String, Binary };
    Kind kind = Kind::Int;
    int64 intValue = 0;
    double floatValue = 0;
    std::u16string stringValue;
    std::vector<uint8_t> binaryValue;
};

class HostAttributeList : public HostObject<IAttributeList> {
public:
    HostAttributeList();
    ~HostAttributeList() override;

    tresult PLUGIN_API setInt(AttrID id, int64 value) override;
    tresult PLUGIN_API getInt(AttrID id, int64& value) override;
    tresult PLUGIN_API setFloat(AttrID id, double value) override;
    tresult PLUGIN_API getFloat(AttrID id, double& value) override;
    tresult PLUGIN_API setString(AttrID id, const TChar* string) override;
    tresult PLUGIN_API getString(AttrID id, TChar* string, uint32 sizeInBytes) override;
    tresult PLUGIN_API setBinary(AttrID id, const void* data, uint32 sizeInBytes) override;
    tresult PLUGIN_API getBinary(AttrID id, const void*& data, uint32& sizeInBytes) override;

    const std::map<std::string, AttributeValue>& values() const { return values_; }
    // Host objects of this type alive in the process (leak checks).
    static int liveCount();

private:
    std::map<std::string, AttributeValue> values_;
};

class HostMessage : public HostObject<IMessage> {
public:
    HostMessage();
    ~HostMessage() override;

    FIDString PLUGIN_API getMessageID() override { return id_.c_str(); }
    void PLUGIN_API setMessageID(FIDString id) override { id_ = id != nullptr ? id : ""; }
    IAttributeList* PLUGIN_API getAttributes() override { return attributes_; }

    HostAttributeList* attributeList() const { return attributes_; }
    static int liveCount();

private:
    std::string id_;
    HostAttributeList* attributes_;
};

// A copy of a message as it crossed a connection proxy.
struct CapturedMessage {
    enum class Direction { ProcessorToController, ControllerToProcessor };
    Direction direction = Direction::ProcessorToController;
    std::string id;
    std::map<std::string, AttributeValue> attributes;
    tresult result = kResultOk;  // what the receiver's notify returned

    bool has(const std::string& key) const { return attributes.count(key) != 0; }
    int64 intAttr(const std::string& key, int64 fallback = 0) const;
    double floatAttr(const std::string& key, double fallback = 0) const;
    std::string stringAttr(const std::string& key) const;  // UTF-8
    std::string binaryAttr(const std::string& key) const;  // bytes as text
};

// ---------------------------------------------------------------- run loop

// A run loop the test pumps by hand: nothing runs unless the test asks.
class ManualRunLoop : public HostObject<Linux::IRunLoop> {
public:
    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override;
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override;
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override;
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override;

    struct Timer {
        Linux::ITimerHandler* handler;
        Linux::TimerInterval interval;
        uint64 nextDue;
    };
    struct EventHandler {
        Linux::IEventHandler* handler;
        Linux::FileDescriptor fd;
    };
    const std::vector<Timer>& timers() const { return timers_; }
    const std::vector<EventHandler>& eventHandlers() const { return handlers_; }

    // Calls every registered timer once; returns how many fired.
    int fireAllTimers();
    // Moves the virtual clock on, firing each timer as often as it fell due.
    int advance(uint64 milliseconds);
    // Calls the handlers registered for fd.
    int signalFd(Linux::FileDescriptor fd);
    // Drops all registrations without calling them (after the plug-in is gone).
    void forgetAll();

private:
    std::vector<Timer> timers_;
    std::vector<EventHandler> handlers_;
    uint64 now_ = 0;
};

// ---------------------------------------------------------------- host application

class HostApplication : public HostObject<IHostApplication, IPlugInterfaceSupport> {
public:
    explicit HostApplication(std::string name, ManualRunLoop* runLoop);

    tresult PLUGIN_API getName(String128 name) override;
    tresult PLUGIN_API createInstance(TUID cid, TUID iid, void** obj) override;
    tresult PLUGIN_API isPlugInterfaceSupported(const TUID iid) override;

protected:
    bool queryExtra(const TUID iid, void** obj) override;

private:
    std::string name_;
    ManualRunLoop* runLoop_;
};

// ---------------------------------------------------------------- streams

// Growable memory stream: one position for reading and writing; seeks are
// never refused (past the end and below zero); reads past the end are short
// (kResultOk with the true count); writes past the end grow the stream.
class MemoryStream : public HostObject<IBStream> {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<uint8_t> bytes) : data_(std::move(bytes)) {}

    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override;
    tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override;
    tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override;
    tresult PLUGIN_API tell(int64* pos) override;

    const std::vector<uint8_t>& bytes() const { return data_; }
    int64 position() const { return position_; }
    size_t capacity() const { return capacity_; }

private:
    std::vector<uint8_t> data_;
    size_t capacity_ = 0;  // grows in 4096-byte steps
    int64 position_ = 0;
};

// Read-only window onto a chunk (as a preset file hands state over):
// positions relative to the chunk, seeks clamped to [0, size], reads stop at
// the end, writes are refused.
class WindowStream : public HostObject<IBStream> {
public:
    explicit WindowStream(std::vector<uint8_t> chunk) : data_(std::move(chunk)) {}

    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override;
    tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override;
    tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override;
    tresult PLUGIN_API tell(int64* pos) override;

private:
    std::vector<uint8_t> data_;
    int64 position_ = 0;
};

// ---------------------------------------------------------------- process data

// Fixed-capacity queue: adding points never allocates.
class ParamValueQueue : public HostObject<IParamValueQueue> {
public:
    static constexpr int32 kMaxPoints = 512;

    void reset(ParamID id) {
        id_ = id;
        count_ = 0;
    }
    ParamID PLUGIN_API getParameterId() override { return id_; }
    int32 PLUGIN_API getPointCount() override { return count_; }
    tresult PLUGIN_API getPoint(int32 index, int32& sampleOffset, ParamValue& value) override;
    tresult PLUGIN_API addPoint(int32 sampleOffset, ParamValue value, int32& index) override;

    int32 pointsRead() const { return pointsRead_.load(); }

private:
    ParamID id_ = kNoParamId;
    int32 count_ = 0;
    std::atomic<int32> pointsRead_{0};
    int32 offsets_[kMaxPoints] = {};
    ParamValue values_[kMaxPoints] = {};
};

// Fixed capacity of queues, allocated once.
class ParameterChanges : public HostObject<IParameterChanges> {
public:
    static constexpr int32 kMaxQueues = 128;

    ParameterChanges();
    ~ParameterChanges() override;

    int32 PLUGIN_API getParameterCount() override { return count_; }
    IParamValueQueue* PLUGIN_API getParameterData(int32 index) override;
    IParamValueQueue* PLUGIN_API addParameterData(const ParamID& id, int32& index) override;

    void clear() { count_ = 0; }
    // Convenience for tests: one point on the queue of `id`.
    bool addPoint(ParamID id, int32 sampleOffset, ParamValue value);
    // Every point of one parameter, in order.
    std::vector<std::pair<int32, ParamValue>> pointsOf(ParamID id);

private:
    ParamValueQueue* queues_[kMaxQueues];
    int32 count_ = 0;
};

class EventList : public HostObject<IEventList> {
public:
    static constexpr int32 kMaxEvents = 1024;

    int32 PLUGIN_API getEventCount() override { return count_; }
    tresult PLUGIN_API getEvent(int32 index, Event& e) override;
    tresult PLUGIN_API addEvent(Event& e) override;

    void clear() { count_ = 0; }
    const Event* events() const { return events_; }

private:
    Event events_[kMaxEvents] = {};
    int32 count_ = 0;
};

// ---------------------------------------------------------------- handler and frame

struct HandlerCall {
    enum class Kind { BeginEdit, PerformEdit, EndEdit, RestartComponent, SetDirty, RequestOpenEditor,
                      StartGroupEdit, FinishGroupEdit, NotifyUnitSelection, NotifyProgramListChange };
    Kind kind = Kind::BeginEdit;
    ParamID id = 0;          // parameter, unit or list ID
    double value = 0;        // performEdit value
    int32 flags = 0;         // restart flags, dirty state or program index
    std::string text;        // requestOpenEditor name
};

// Records every call; answers IComponentHandler2 and IUnitHandler only when enabled.
class ComponentHandlerRecorder : public HostObject<IComponentHandler, IComponentHandler2, IUnitHandler> {
public:
    tresult PLUGIN_API beginEdit(ParamID id) override;
    tresult PLUGIN_API performEdit(ParamID id, ParamValue valueNormalized) override;
    tresult PLUGIN_API endEdit(ParamID id) override;
    tresult PLUGIN_API restartComponent(int32 flags) override;
    tresult PLUGIN_API setDirty(TBool state) override;
    tresult PLUGIN_API requestOpenEditor(FIDString name) override;
    tresult PLUGIN_API startGroupEdit() override;
    tresult PLUGIN_API finishGroupEdit() override;
    tresult PLUGIN_API notifyUnitSelection(UnitID unitId) override;
    tresult PLUGIN_API notifyProgramListChange(ProgramListID listId, int32 programIndex) override;
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;

    bool answerHandler2 = true;
    bool answerUnitHandler = true;

    std::vector<HandlerCall> calls() const;
    void clear();
    // Calls made from a thread other than the one that created the recorder.
    int callsOffThread() const { return offThread_.load(); }

private:
    void record(HandlerCall call);
    mutable std::mutex mutex_;
    std::vector<HandlerCall> calls_;
    std::thread::id owner_ = std::this_thread::get_id();
    std::atomic<int> offThread_{0};
};

// Records resize requests; applies them through onSize as hosts do. Answers
// IRunLoop with the host's run loop.
class PlugFrameRecorder : public HostObject<IPlugFrame> {
public:
    explicit PlugFrameRecorder(ManualRunLoop* runLoop) : runLoop_(runLoop) {}

    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* newSize) override;

    struct Resize {
        IPlugView* view;
        ViewRect rect;
    };
    std::vector<Resize> resizes;
    bool applyResize = true;

protected:
    bool queryExtra(const TUID iid, void** obj) override;

private:
    ManualRunLoop* runLoop_;
};

// ---------------------------------------------------------------- connection proxy

// Stands between processor and controller. notify is forwarded to the peer
// only on the thread that created the proxy; elsewhere it is dropped
// (kResultFalse), as hosts do for messages sent from the audio thread.
class ConnectionProxy : public HostObject<IConnectionPoint> {
public:
    using Observer = std::function<void(const CapturedMessage&)>;

    ConnectionProxy(IConnectionPoint* source, CapturedMessage::Direction direction, Observer observer);
    ~ConnectionProxy() override;

    tresult PLUGIN_API connect(IConnectionPoint* other) override;
    tresult PLUGIN_API disconnect(IConnectionPoint* other) override;
    tresult PLUGIN_API notify(IMessage* message) override;

    int droppedMessages() const { return dropped_.load(); }

private:
    IConnectionPoint* source_;  // the side this proxy was given to (not owned)
    IPtr<IConnectionPoint> destination_;
    CapturedMessage::Direction direction_;
    Observer observer_;
    std::thread::id owner_;
    std::atomic<int> dropped_{0};
};

CapturedMessage captureMessage(IMessage* message, CapturedMessage::Direction direction);

}  // namespace halvo::test
