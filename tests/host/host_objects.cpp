/*
 * Implements the objects a test host hands to a plug-in across the ABI, recording or simulating
 * what a real host would do. Messages carry typed attribute lists from one side to the other
 * through connection proxies, which forward on one thread and report copies to an observer. Timers
 * and file descriptor events run on a manual clock that moves when a test asks for it. Streams
 * carry state bytes, while parameter queues and event lists have fixed limits and refuse input
 * beyond them. Objects are reference counted, and the two live counters let a test see whether
 * messages or attribute lists were left behind.
 */
#include "tests/host/host_objects.h"

#include "vst3/helpers/ustring.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace halvo::test {

namespace {
// Raised in the constructors and lowered in the destructors, so a value that returns to its
// starting point means nothing leaked. Atomic because objects may be created on one thread and
// released on another.
std::atomic<int> gLiveAttributeLists{0};
std::atomic<int> gLiveMessages{0};
}  // namespace

// ---------------------------------------------------------------- UTF helpers

std::string toUtf8(const char16_t* text, size_t maxUnits) {
    // Null gives an empty string, the same result as empty text.
    if (text == nullptr) return {};
    // The scan stops at the terminator or at maxUnits, whichever comes first, so a fixed array
    // filled to its last unit can be converted without reading past it.
    size_t n = 0;
    while (n < maxUnits && text[n] != 0) ++n;
    return Vst::StringConvert::convert(std::u16string_view(text, n));
}

std::u16string toUtf16(const std::string& utf8) { return Vst::StringConvert::convert(std::string_view(utf8)); }

// ---------------------------------------------------------------- HostAttributeList

HostAttributeList::HostAttributeList() { ++gLiveAttributeLists; }
HostAttributeList::~HostAttributeList() { --gLiveAttributeLists; }
int HostAttributeList::liveCount() { return gLiveAttributeLists.load(); }

tresult PLUGIN_API HostAttributeList::setInt(AttrID id, int64 value) {
    if (id == nullptr) return kInvalidArgument;
    // A new value replaces the whole entry, including one of another kind. After setInt("x", 1)
    // and then setFloat("x", 2.0), getInt("x") returns kResultFalse.
    AttributeValue v;
    v.kind = AttributeValue::Kind::Int;
    v.intValue = value;
    values_[id] = std::move(v);
    return kResultTrue;
}

tresult PLUGIN_API HostAttributeList::getInt(AttrID id, int64& value) {
    if (id == nullptr) return kInvalidArgument;
    auto it = values_.find(id);
    // A value of another kind counts as missing: nothing is converted, and the caller's variable
    // keeps what it held.
    if (it == values_.end() || it->second.kind != AttributeValue::Kind::Int) return kResultFalse;
    value = it->second.intValue;
    return kResultTrue;
}

tresult PLUGIN_API HostAttributeList::setFloat(AttrID id, double value) {
    if (id == nullptr) return kInvalidArgument;
    AttributeValue v;
    v.kind = AttributeValue::Kind::Float;
    v.floatValue = value;
    values_[id] = std::move(v);
    return kResultTrue;
}

tresult PLUGIN_API HostAttributeList::getFloat(AttrID id, double& value) {
    if (id == nullptr) return kInvalidArgument;
    auto it = values_.find(id);
    if (it == values_.end() || it->second.kind != AttributeValue::Kind::Float) return kResultFalse;
    value = it->second.floatValue;
    return kResultTrue;
}

tresult PLUGIN_API HostAttributeList::setString(AttrID id, const TChar* string) {
    if (id == nullptr) return kInvalidArgument;
    AttributeValue v;
    v.kind = AttributeValue::Kind::String;
    // A null string is stored as an empty one, so the key exists afterwards and getString succeeds
    // on it.
    if (string != nullptr) v.stringValue = string;
    values_[id] = std::move(v);
    return kResultTrue;
}

tresult PLUGIN_API HostAttributeList::getString(AttrID id, TChar* string, uint32 sizeInBytes) {
    if (id == nullptr) return kInvalidArgument;
    auto it = values_.find(id);
    if (it == values_.end() || it->second.kind != AttributeValue::Kind::String) return kResultFalse;
    // Tested after the lookup, so a missing key or a wrong kind gives kResultFalse even when the
    // buffer is null.
    if (string == nullptr) return kInvalidArgument;
    // Copies the text and its terminator as far as the buffer goes; a
    // truncated copy is not terminated.
    size_t bytes = (it->second.stringValue.size() + 1) * sizeof(TChar);
    // Sizes are in bytes, not characters. "abc" needs (3 + 1) * 2 = 8 bytes; with sizeInBytes = 6
    // the three letters are copied and the terminator is left out.
    size_t n = std::min<size_t>(bytes, sizeInBytes);
    std::memcpy(string, it->second.stringValue.c_str(), n);
    return kResultTrue;
}

tresult PLUGIN_API HostAttributeList::setBinary(AttrID id, const void* data, uint32 sizeInBytes) {
    if (id == nullptr) return kInvalidArgument;
    AttributeValue v;
    v.kind = AttributeValue::Kind::Binary;
    // The bytes are copied, so the caller may reuse its buffer at once. Null data or a zero size
    // still stores an entry, which getBinary later reports with size 0.
    if (data != nullptr && sizeInBytes > 0) {
        auto* bytes = static_cast<const uint8_t*>(data);
        v.binaryValue.assign(bytes, bytes + sizeInBytes);
    }
    values_[id] = std::move(v);
    return kResultTrue;
}

tresult PLUGIN_API HostAttributeList::getBinary(AttrID id, const void*& data, uint32& sizeInBytes) {
    if (id == nullptr) return kInvalidArgument;
    auto it = values_.find(id);
    if (it == values_.end() || it->second.kind != AttributeValue::Kind::Binary) return kResultFalse;
    // Points into the list's own storage, without a copy. The pointer holds until the same key is
    // set again or the list is destroyed; for an empty entry go by the size, since the pointer may
    // be null.
    data = it->second.binaryValue.data();
    sizeInBytes = static_cast<uint32>(it->second.binaryValue.size());
    return kResultTrue;
}

// ---------------------------------------------------------------- HostMessage

HostMessage::HostMessage() : attributes_(new HostAttributeList) { ++gLiveMessages; }
HostMessage::~HostMessage() {
    // Drops the message's own reference. A list that someone else still holds outlives the message
    // and keeps counting in HostAttributeList::liveCount().
    attributes_->release();
    --gLiveMessages;
}
int HostMessage::liveCount() { return gLiveMessages.load(); }

// The fallback stands for both a missing key and a value of another kind, so a test that must tell
// these from a real value should pass a number the plug-in cannot send.
int64 CapturedMessage::intAttr(const std::string& key, int64 fallback) const {
    auto it = attributes.find(key);
    return it != attributes.end() && it->second.kind == AttributeValue::Kind::Int ? it->second.intValue : fallback;
}

double CapturedMessage::floatAttr(const std::string& key, double fallback) const {
    auto it = attributes.find(key);
    return it != attributes.end() && it->second.kind == AttributeValue::Kind::Float ? it->second.floatValue
                                                                                      : fallback;
}

std::string CapturedMessage::stringAttr(const std::string& key) const {
    auto it = attributes.find(key);
    if (it == attributes.end() || it->second.kind != AttributeValue::Kind::String) return {};
    return toUtf8(it->second.stringValue.c_str());
}

std::string CapturedMessage::binaryAttr(const std::string& key) const {
    auto it = attributes.find(key);
    if (it == attributes.end() || it->second.kind != AttributeValue::Kind::Binary) return {};
    // Raw bytes, zeros included, so use the string's size and not its C string. Empty may mean
    // missing, of another kind, or an empty entry.
    return std::string(it->second.binaryValue.begin(), it->second.binaryValue.end());
}

// Makes a copy that stays readable after the message is released. A null message yields a record
// with just the direction set; the delivery result is filled in later by ConnectionProxy::notify.
CapturedMessage captureMessage(IMessage* message, CapturedMessage::Direction direction) {
    CapturedMessage captured;
    captured.direction = direction;
    if (message == nullptr) return captured;
    const char* id = message->getMessageID();
    captured.id = id != nullptr ? id : "";
    // Attributes are readable in full only from our own list type.
    IAttributeList* list = message->getAttributes();
    // With a foreign list, or none, the cast gives null and the record keeps its id but has no
    // attributes.
    if (auto* ours = dynamic_cast<HostAttributeList*>(list)) captured.attributes = ours->values();
    return captured;
}

// ---------------------------------------------------------------- ManualRunLoop

tresult PLUGIN_API ManualRunLoop::registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) {
    if (handler == nullptr) return kInvalidArgument;
    // Each registration is its own entry, so one handler may watch several descriptors.
    handlers_.push_back({handler, fd});
    return kResultTrue;
}

tresult PLUGIN_API ManualRunLoop::unregisterEventHandler(Linux::IEventHandler* handler) {
    auto before = handlers_.size();
    // Removes every entry of this handler, whatever its descriptor; kResultFalse means it had
    // none.
    handlers_.erase(std::remove_if(handlers_.begin(), handlers_.end(),
                                   [&](const EventHandler& h) { return h.handler == handler; }),
                    handlers_.end());
    return handlers_.size() != before ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API ManualRunLoop::registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) {
    // A zero interval must be refused: in advance() such a timer's due time would not move past
    // the target and the loop would not end.
    if (handler == nullptr || milliseconds == 0) return kInvalidArgument;
    // First due one full interval from the current virtual time: registered at 100 with an
    // interval of 30, it fires at 130.
    timers_.push_back({handler, milliseconds, now_ + milliseconds});
    return kResultTrue;
}

tresult PLUGIN_API ManualRunLoop::unregisterTimer(Linux::ITimerHandler* handler) {
    auto before = timers_.size();
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.handler == handler; }),
                  timers_.end());
    return timers_.size() != before ? kResultTrue : kResultFalse;
}

// Calls each registered timer once, due or not. The clock and the due times stay as they are, so a
// later advance() fires as if this had not happened.
int ManualRunLoop::fireAllTimers() {
    // Handlers may (un)register while being called.
    std::vector<Timer> snapshot = timers_;
    int fired = 0;
    for (const Timer& t : snapshot) {
        // Looks in the live list, not the copy: a handler that an earlier callback unregistered
        // may already be destroyed and must not be called. Timers added during the pass are not in
        // the copy and wait for the next call.
        bool stillRegistered = std::any_of(timers_.begin(), timers_.end(),
                                           [&](const Timer& r) { return r.handler == t.handler; });
        if (!stillRegistered) continue;
        t.handler->onTimer();
        ++fired;
    }
    return fired;
}

// Moves the virtual clock and fires timers in due order, repeating those that come due more than
// once. With intervals of 30 and 50 registered at time 0, advance(100) fires at 30, 50, 60, 90 and
// 100 and returns 5.
int ManualRunLoop::advance(uint64 milliseconds) {
    uint64 target = now_ + milliseconds;
    int fired = 0;
    for (;;) {
        // The earliest due timer not later than the target.
        Timer* next = nullptr;
        for (Timer& t : timers_) {
            // The strict comparison gives a tie to the timer registered first.
            if (t.nextDue <= target && (next == nullptr || t.nextDue < next->nextDue)) next = &t;
        }
        if (next == nullptr) break;
        // The clock stands at the due time during the callback, so a timer registered from inside
        // it counts from that moment and not from the target.
        now_ = next->nextDue;
        // Rescheduling and copying the handler come before the call because the callback may
        // change timers_, after which `next` can dangle. The search starts afresh each round for
        // the same reason. Adding the interval to the old due time keeps the rhythm free of drift.
        next->nextDue += next->interval;
        Linux::ITimerHandler* handler = next->handler;
        handler->onTimer();
        ++fired;
    }
    // Covers the rest of the span after the last timer, or all of it when none was due.
    now_ = target;
    return fired;
}

int ManualRunLoop::signalFd(Linux::FileDescriptor fd) {
    // Iterates over a copy, because a callback may change handlers_ and invalidate the iterators.
    // Handlers added meanwhile wait for the next signal.
    std::vector<EventHandler> snapshot = handlers_;
    int called = 0;
    for (const EventHandler& h : snapshot) {
        if (h.fd != fd) continue;
        h.handler->onFDIsSet(fd);
        ++called;
    }
    return called;
}

// Drops all registrations without calling anyone. The clock keeps its time.
void ManualRunLoop::forgetAll() {
    timers_.clear();
    handlers_.clear();
}

// ---------------------------------------------------------------- HostApplication

HostApplication::HostApplication(std::string name, ManualRunLoop* runLoop) : name_(std::move(name)), runLoop_(runLoop) {}

tresult PLUGIN_API HostApplication::getName(String128 name) {
    if (name == nullptr) return kInvalidArgument;
    std::u16string wide = toUtf16(name_);
    // String128 holds 128 units, and one is kept for the terminator: a name of 200 units is cut to
    // 127, with the zero at index 127.
    size_t n = std::min<size_t>(wide.size(), 127);
    std::memcpy(name, wide.data(), n * sizeof(char16_t));
    name[n] = 0;
    return kResultOk;
}

tresult PLUGIN_API HostApplication::createInstance(TUID cid, TUID iid, void** obj) {
    if (obj == nullptr) return kInvalidArgument;
    *obj = nullptr;
    FUnknown* created = nullptr;
    // The class is chosen by interface id, and just messages and attribute lists can be made;
    // anything else returns kResultFalse with *obj null.
    if (iidEqual(cid, IMessage::iid)) {
        created = static_cast<IMessage*>(new HostMessage);
    } else if (iidEqual(cid, IAttributeList::iid)) {
        created = static_cast<IAttributeList*>(new HostAttributeList);
    } else {
        return kResultFalse;
    }
    // queryInterface takes a reference for the caller and release() gives up the one from
    // creation, so the caller ends up as sole owner. If iid is not supported, that release
    // destroys the new object.
    tresult result = created->queryInterface(iid, obj);
    created->release();
    return result == kResultOk ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API HostApplication::isPlugInterfaceSupported(const TUID iid) {
    const char* supported[] = {IComponent::iid, IAudioProcessor::iid, IEditController::iid, IConnectionPoint::iid,
                               IUnitInfo::iid, IMidiMapping::iid, IEditController2::iid,
                               IProcessContextRequirements::iid, IPlugView::iid};
    for (const char* s : supported) {
        if (iidEqual(iid, s)) return kResultTrue;
    }
    return kResultFalse;
}

bool HostApplication::queryExtra(const TUID iid, void** obj) {
    if (runLoop_ == nullptr || !iidEqual(iid, Linux::IRunLoop::iid)) return false;
    // The caller receives its own reference to the run loop that the test drives, so timers
    // registered through it fire from advance(). Without a run loop the query is declined and obj
    // is left alone.
    runLoop_->addRef();
    *obj = static_cast<Linux::IRunLoop*>(runLoop_);
    return true;
}

// ---------------------------------------------------------------- MemoryStream

tresult PLUGIN_API MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead) {
    // Cleared first so that the early error return also reports zero bytes.
    if (numBytesRead) *numBytesRead = 0;
    if (buffer == nullptr && numBytes > 0) return kInvalidArgument;
    int64 size = static_cast<int64>(data_.size());
    // seek() may leave the position below zero or past the end; both mean nothing is available.
    // The read then returns kResultOk with a count of 0, so callers must check the count.
    int64 available = position_ < 0 ? 0 : std::max<int64>(0, size - position_);
    // A short read is not an error: with 10 bytes stored and the position at 8, asking for 4 gives
    // 2. A negative request is treated as 0.
    int64 n = std::min<int64>(std::max<int32>(numBytes, 0), available);
    if (n > 0) {
        std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
        position_ += n;
    }
    if (numBytesRead) *numBytesRead = static_cast<int32>(n);
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten) {
    if (numBytesWritten) *numBytesWritten = 0;
    if (buffer == nullptr) return kInvalidArgument;
    // Writing below the start cannot be satisfied.
    if (position_ < 0 || numBytes < 0) return kResultFalse;
    // A stream past 2 GiB cannot be read back through int32 counts anyway.
    if (position_ > INT32_MAX - static_cast<int64>(numBytes)) return kOutOfMemory;
    size_t end = static_cast<size_t>(position_) + static_cast<size_t>(numBytes);
    if (end > capacity_) {
        // Rounds up to whole blocks of 4096 so that many small writes do not each reallocate: an
        // end of 5000 reserves 8192.
        capacity_ = (end + 4095) / 4096 * 4096;
        data_.reserve(capacity_);
    }
    // Grows but does not shrink, so overwriting in the middle keeps the tail. A gap left by
    // seeking past the end is filled with zeros: with 10 bytes stored, writing 4 at position 20
    // zeroes bytes 10 to 19 and makes the size 24.
    if (end > data_.size()) data_.resize(end, 0);
    std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(numBytes));
    position_ = static_cast<int64>(end);
    if (numBytesWritten) *numBytesWritten = numBytes;
    return kResultOk;
}

// The position is not clamped; read() and write() deal with one outside the data. An unknown mode
// returns before the position or the result changes.
tresult PLUGIN_API MemoryStream::seek(int64 pos, int32 mode, int64* result) {
    switch (mode) {
        case kIBSeekSet: position_ = pos; break;
        case kIBSeekCur: position_ += pos; break;
        case kIBSeekEnd: position_ = static_cast<int64>(data_.size()) + pos; break;
        default: return kInvalidArgument;
    }
    if (result) *result = position_;
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::tell(int64* pos) {
    if (pos == nullptr) return kInvalidArgument;
    *pos = position_;
    return kResultOk;
}

// ---------------------------------------------------------------- WindowStream

tresult PLUGIN_API WindowStream::read(void* buffer, int32 numBytes, int32* numBytesRead) {
    if (numBytesRead) *numBytesRead = 0;
    if (buffer == nullptr && numBytes > 0) return kInvalidArgument;
    // Needs no guard against a negative value, because seek() clamps the position to the data and
    // a read stops at its end.
    int64 available = static_cast<int64>(data_.size()) - position_;
    int64 n = std::min<int64>(std::max<int32>(numBytes, 0), available);
    if (n > 0) {
        std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
        position_ += n;
    }
    if (numBytesRead) *numBytesRead = static_cast<int32>(n);
    return kResultOk;
}

// This stream is read-only, so a write reports zero bytes and kNotImplemented.
tresult PLUGIN_API WindowStream::write(void*, int32, int32* numBytesWritten) {
    if (numBytesWritten) *numBytesWritten = 0;
    return kNotImplemented;
}

tresult PLUGIN_API WindowStream::seek(int64 pos, int32 mode, int64* result) {
    int64 target = 0;
    switch (mode) {
        case kIBSeekSet: target = pos; break;
        case kIBSeekCur: target = position_ + pos; break;
        case kIBSeekEnd: target = static_cast<int64>(data_.size()) + pos; break;
        default: return kInvalidArgument;
    }
    // Unlike MemoryStream, an out-of-range target is pulled to the nearest end and still succeeds.
    // With 100 bytes, seeking -150 from the end lands at 0, which the caller learns through
    // `result`.
    position_ = std::clamp<int64>(target, 0, static_cast<int64>(data_.size()));
    if (result) *result = position_;
    return kResultOk;
}

tresult PLUGIN_API WindowStream::tell(int64* pos) {
    if (pos == nullptr) return kInvalidArgument;
    *pos = position_;
    return kResultOk;
}

// ---------------------------------------------------------------- parameter changes

tresult PLUGIN_API ParamValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value) {
    if (index < 0 || index >= count_) return kResultFalse;
    sampleOffset = offsets_[index];
    value = values_[index];
    // Keeps the highest index read so far plus one, which shows how far into the queue a reader
    // went. Reading an earlier point again does not lower it.
    if (index + 1 > pointsRead_.load()) pointsRead_.store(index + 1);
    return kResultTrue;
}

tresult PLUGIN_API ParamValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index) {
    // Points are kept in sample order; a point at an existing offset replaces it.
    for (int32 i = 0; i < count_; ++i) {
        // Replacing needs no room, so it works in a full queue too.
        if (offsets_[i] == sampleOffset) {
            values_[i] = value;
            index = i;
            return kResultTrue;
        }
        // The first later offset marks the insertion place. Adding 32 to offsets 0, 64, 128 stops
        // at i = 1, moves 64 and 128 up one slot, and returns index 1.
        if (offsets_[i] > sampleOffset) {
            if (count_ >= kMaxPoints) return kResultFalse;
            // Runs from the end downwards so that each entry is copied before its slot is
            // overwritten.
            for (int32 k = count_; k > i; --k) {
                offsets_[k] = offsets_[k - 1];
                values_[k] = values_[k - 1];
            }
            offsets_[i] = sampleOffset;
            values_[i] = value;
            ++count_;
            index = i;
            return kResultTrue;
        }
    }
    // Reached when the queue is empty or the offset lies after all the others, so the point is
    // appended.
    if (count_ >= kMaxPoints) return kResultFalse;
    offsets_[count_] = sampleOffset;
    values_[count_] = value;
    index = count_++;
    return kResultTrue;
}

ParameterChanges::ParameterChanges() {
    // The whole pool is created up front, so handing out a queue later needs no allocation while
    // audio is being processed.
    for (auto& q : queues_) q = new ParamValueQueue;
}

ParameterChanges::~ParameterChanges() {
    for (auto* q : queues_) q->release();
}

IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData(int32 index) {
    // Checks against the queues in use, not the pool size; the idle ones stay hidden from the
    // plug-in.
    if (index < 0 || index >= count_) return nullptr;
    return queues_[index];
}

IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData(const ParamID& id, int32& index) {
    for (int32 i = 0; i < count_; ++i) {
        // One queue per parameter: asking again for the same id returns the existing queue, so its
        // points are merged there.
        if (queues_[i]->getParameterId() == id) {
            index = i;
            return queues_[i];
        }
    }
    // With the pool used up the caller gets null and `index` is left unset.
    if (count_ >= kMaxQueues) return nullptr;
    // The slot comes from the pool and may have served another parameter, so it is given its new
    // id before anyone sees it.
    queues_[count_]->reset(id);
    index = count_;
    return queues_[count_++];
}

// False means that either no queue was free or the parameter's queue was full.
bool ParameterChanges::addPoint(ParamID id, int32 sampleOffset, ParamValue value) {
    int32 index = 0;
    IParamValueQueue* queue = addParameterData(id, index);
    if (queue == nullptr) return false;
    int32 pointIndex = 0;
    return queue->addPoint(sampleOffset, value, pointIndex) == kResultTrue;
}

std::vector<std::pair<int32, ParamValue>> ParameterChanges::pointsOf(ParamID id) {
    std::vector<std::pair<int32, ParamValue>> points;
    for (int32 i = 0; i < count_; ++i) {
        if (queues_[i]->getParameterId() != id) continue;
        for (int32 p = 0; p < queues_[i]->getPointCount(); ++p) {
            int32 offset = 0;
            ParamValue value = 0;
            // Goes through getPoint, so a test that calls this also raises the queue's record of
            // points read. Check that record first.
            queues_[i]->getPoint(p, offset, value);
            points.emplace_back(offset, value);
        }
    }
    return points;
}

tresult PLUGIN_API EventList::getEvent(int32 index, Event& e) {
    // Out of range gives kInvalidArgument here, where the parameter queue gives kResultFalse.
    if (index < 0 || index >= count_) return kInvalidArgument;
    e = events_[index];
    return kResultTrue;
}

tresult PLUGIN_API EventList::addEvent(Event& e) {
    if (count_ >= kMaxEvents) return kResultFalse;
    // Events keep the order of the calls and are not sorted by offset, so the caller must add them
    // in sample order. The copy is shallow: data an event points to must stay alive while the list
    // is in use.
    events_[count_++] = e;
    return kResultTrue;
}

// ---------------------------------------------------------------- ComponentHandlerRecorder

namespace {
HandlerCall makeCall(HandlerCall::Kind kind, ParamID id = 0, double value = 0, int32 flags = 0, std::string text = {}) {
    HandlerCall call;
    call.kind = kind;
    call.id = id;
    call.value = value;
    call.flags = flags;
    call.text = std::move(text);
    return call;
}
}  // namespace

void ComponentHandlerRecorder::record(HandlerCall call) {
    // A call from a thread other than the owner is counted but still recorded and answered
    // normally; such calls are why the list needs the lock.
    if (std::this_thread::get_id() != owner_) ++offThread_;
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
}

std::vector<HandlerCall> ComponentHandlerRecorder::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, so a test can walk it while further calls arrive.
    return calls_;
}

void ComponentHandlerRecorder::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Empties the list of calls; the off-thread count is kept.
    calls_.clear();
}

tresult PLUGIN_API ComponentHandlerRecorder::beginEdit(ParamID id) {
    // Edits are accepted in any order. Whether begin, perform and end pair up is for the test to
    // check from the recorded calls.
    record(makeCall(HandlerCall::Kind::BeginEdit, id));
    return kResultTrue;
}

tresult PLUGIN_API ComponentHandlerRecorder::performEdit(ParamID id, ParamValue valueNormalized) {
    record(makeCall(HandlerCall::Kind::PerformEdit, id, valueNormalized));
    return kResultTrue;
}

tresult PLUGIN_API ComponentHandlerRecorder::endEdit(ParamID id) {
    record(makeCall(HandlerCall::Kind::EndEdit, id));
    return kResultTrue;
}

tresult PLUGIN_API ComponentHandlerRecorder::restartComponent(int32 flags) {
    // The request is noted and nothing is restarted; a test that wants the effect must act on the
    // flags itself.
    record(makeCall(HandlerCall::Kind::RestartComponent, 0, 0, flags));
    return kResultTrue;
}

tresult PLUGIN_API ComponentHandlerRecorder::setDirty(TBool state) {
    // The dirty state travels in `flags`, as HandlerCall has no field of its own for it.
    record(makeCall(HandlerCall::Kind::SetDirty, 0, 0, state));
    return kResultTrue;
}

tresult PLUGIN_API ComponentHandlerRecorder::requestOpenEditor(FIDString name) {
    record(makeCall(HandlerCall::Kind::RequestOpenEditor, 0, 0, 0, name != nullptr ? name : ""));
    return kResultTrue;
}

tresult PLUGIN_API ComponentHandlerRecorder::startGroupEdit() {
    record(makeCall(HandlerCall::Kind::StartGroupEdit));
    return kResultTrue;
}

tresult PLUGIN_API ComponentHandlerRecorder::finishGroupEdit() {
    record(makeCall(HandlerCall::Kind::FinishGroupEdit));
    return kResultTrue;
}

tresult PLUGIN_API ComponentHandlerRecorder::notifyUnitSelection(UnitID unitId) {
    // The unit id is stored in the unsigned `id` field, so -1 reads back as 4294967295 until it is
    // cast to UnitID.
    record(makeCall(HandlerCall::Kind::NotifyUnitSelection, static_cast<ParamID>(unitId)));
    return kResultTrue;
}

tresult PLUGIN_API ComponentHandlerRecorder::notifyProgramListChange(ProgramListID listId, int32 programIndex) {
    // The list id goes into `id` and the program index into `flags`.
    record(makeCall(HandlerCall::Kind::NotifyProgramListChange, static_cast<ParamID>(listId), 0, programIndex));
    return kResultTrue;
}

tresult PLUGIN_API ComponentHandlerRecorder::queryInterface(const TUID iid, void** obj) {
    // With a switch off, the object denies that interface, which imitates a host lacking it. The
    // switches are read at each query, so set them before the plug-in asks; a pointer it already
    // holds keeps working.
    if ((!answerHandler2 && iidEqual(iid, IComponentHandler2::iid)) ||
        (!answerUnitHandler && iidEqual(iid, IUnitHandler::iid))) {
        if (obj) *obj = nullptr;
        return kNoInterface;
    }
    return HostObject::queryInterface(iid, obj);
}

// ---------------------------------------------------------------- PlugFrameRecorder

tresult PLUGIN_API PlugFrameRecorder::resizeView(IPlugView* view, ViewRect* newSize) {
    if (view == nullptr || newSize == nullptr) return kInvalidArgument;
    // Recorded before the view is told, so a further request made from within onSize comes after
    // this one in the list.
    resizes.push_back({view, *newSize});
    // When off, the request is recorded and answered with kResultTrue but the view gets no onSize.
    // When on, width and height decide: a rectangle that merely moves, say from (0,0,400,300) to
    // (10,10,410,310), causes no call.
    if (applyResize) {
        ViewRect current;
        view->getSize(&current);
        // onSize only when the size really changes.
        if (current.getWidth() != newSize->getWidth() || current.getHeight() != newSize->getHeight()) {
            view->onSize(newSize);
        }
    }
    return kResultTrue;
}

bool PlugFrameRecorder::queryExtra(const TUID iid, void** obj) {
    if (runLoop_ == nullptr || !iidEqual(iid, Linux::IRunLoop::iid)) return false;
    // Offers the run loop through the frame as well, with a reference for the caller, so a view
    // can find it without the host application.
    runLoop_->addRef();
    *obj = static_cast<Linux::IRunLoop*>(runLoop_);
    return true;
}

// ---------------------------------------------------------------- ConnectionProxy

ConnectionProxy::ConnectionProxy(IConnectionPoint* source, CapturedMessage::Direction direction, Observer observer)
    : source_(source), direction_(direction), observer_(std::move(observer)), owner_(std::this_thread::get_id()) {}

ConnectionProxy::~ConnectionProxy() = default;

tresult PLUGIN_API ConnectionProxy::connect(IConnectionPoint* other) {
    if (other == nullptr) return kInvalidArgument;
    // One connection at a time: the current one must be taken down before another is accepted.
    if (destination_) return kResultFalse;
    // Set before the source is told, so that a message it sends from inside its own connect()
    // already has a destination.
    destination_.reset(other);
    tresult result = source_ != nullptr ? source_->connect(this) : kResultFalse;
    // Undone on failure, so that the proxy drops what it sends nowhere and a later connect() can
    // try again.
    if (result != kResultOk) destination_.reset();
    return result;
}

tresult PLUGIN_API ConnectionProxy::disconnect(IConnectionPoint* other) {
    if (other == nullptr) return kInvalidArgument;
    if (!destination_) return kResultFalse;
    // Here the source already knows it is leaving, so it is not called back; that could send it
    // into disconnect() a second time.
    if (other == source_) {
        // The plug-in side leaving (it calls disconnect(proxy) from terminate).
        destination_.reset();
        return kResultOk;
    }
    if (other == destination_.get()) {
        // The host taking the connection down.
        if (source_ != nullptr) source_->disconnect(this);
        // Cleared after the source has been told, so messages it sends while disconnecting can
        // still be delivered.
        destination_.reset();
        return kResultOk;
    }
    // An unknown pointer leaves the connection as it is.
    return kResultFalse;
}

tresult PLUGIN_API ConnectionProxy::notify(IMessage* message) {
    // owner_ is the thread that built the proxy. A message from any other thread, or without a
    // destination, is counted and refused, and the observer does not hear of it.
    if (!destination_ || std::this_thread::get_id() != owner_) {
        ++dropped_;
        return kResultFalse;
    }
    CapturedMessage captured;
    // Captured before delivery, because the receiver may change the attributes. Skipped without an
    // observer, as nobody would read the copy.
    if (observer_) captured = captureMessage(message, direction_);
    tresult result = destination_->notify(message);
    // Called after delivery so that the record holds the receiver's result. A reply sent from
    // inside the receiver's notify() is therefore observed before the message that caused it.
    if (observer_) {
        captured.result = result;
        observer_(captured);
    }
    return result;
}

}  // namespace halvo::test
