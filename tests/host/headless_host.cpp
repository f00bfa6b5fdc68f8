/*
 * Plays the host for a VST 3 bundle without a window system. The order is load, createProcessor,
 * createController, connect and prepare, and these setup steps leave a reason in error_ when they
 * return false. Queued parameter points and events wait for the next process call, which consumes
 * them; what that call puts out stays readable until the following one. Messages between the two
 * sides pass through recording proxies. Teardown runs backwards: instances, factory, ModuleExit,
 * then the library itself.
 */
#include "tests/host/headless_host.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstring>

namespace halvo::test {

namespace {

// stat follows symbolic links, so a link to a folder passes. A path that cannot be read counts as
// no directory.
bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// strnlen stops at the end of the field, so a text that fills it without a NUL is still read
// within bounds.
std::string fixedText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

}  // namespace

// Returns an empty string when the layout is right, otherwise the first problem found; soPath is
// written only on success. On an x86_64 machine /tmp/Foo.vst3/ must hold
// Contents/x86_64-linux/Foo.so.
std::string checkBundleLayout(const std::string& bundlePath, std::string* soPath) {
    std::string path = bundlePath;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (!isDirectory(path)) return "bundle is not a directory: " + path;
    // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, so the whole path is
    // taken as the name.
    std::string name = path.substr(path.find_last_of('/') + 1);
    const std::string suffix = ".vst3";
    // The <= also refuses a folder named just .vst3, whose stem would be empty.
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return "bundle name does not end in .vst3: " + name;
    }
    std::string stem = name.substr(0, name.size() - suffix.size());
    std::string contents = path + "/Contents";
    if (!isDirectory(contents)) return "missing Contents folder";
    struct utsname machine {};
    if (::uname(&machine) != 0) return "cannot read the machine name";
    // The folder name follows the machine this runs on, so a bundle built only for another
    // architecture is reported as missing its folder.
    std::string archFolder = std::string(machine.machine) + "-linux";
    std::string archDir = contents + "/" + archFolder;
    if (!isDirectory(archDir)) return "missing Contents/" + archFolder + " folder";
    std::string library = archDir + "/" + stem + ".so";
    if (!isRegularFile(library)) return "missing Contents/" + archFolder + "/" + stem + ".so (library name must equal the bundle stem)";
    if (soPath) *soPath = library;
    return {};
}

// The run loop comes first because the host application and the plug frame are both given a
// pointer to it.
HeadlessHost::HeadlessHost(std::string hostName) : hostName_(std::move(hostName)) {
    runLoop_ = IPtr<ManualRunLoop>::adopt(new ManualRunLoop);
    hostApp_ = IPtr<HostApplication>::adopt(new HostApplication(hostName_, runLoop_.get()));
    handler_ = IPtr<ComponentHandlerRecorder>::adopt(new ComponentHandlerRecorder);
    frame_ = IPtr<PlugFrameRecorder>::adopt(new PlugFrameRecorder(runLoop_.get()));
    inputChanges_ = IPtr<ParameterChanges>::adopt(new ParameterChanges);
    outputChanges_ = IPtr<ParameterChanges>::adopt(new ParameterChanges);
    inputEvents_ = IPtr<EventList>::adopt(new EventList);
    outputEvents_ = IPtr<EventList>::adopt(new EventList);
}

// The thread has to be joined before its member is destroyed, since destroying a joinable
// std::thread ends the process.
HeadlessHost::~HeadlessHost() {
    unload();
    stopAudioThread();
}

// Runs work on one lasting thread, started at the first call, and blocks until it is done, so
// successive calls see the same thread id. Work must not call this method itself: the worker would
// then wait for a job that only it could run.
void HeadlessHost::runOnAudioThread(const std::function<void()>& work) {
    std::unique_lock<std::mutex> lock(audioMutex_);
    if (!audioThread_.joinable()) {
        // Without this reset, a thread started after stopAudioThread would find the old quit flag
        // and leave.
        audioQuit_ = false;
        audioThread_ = std::thread([this] {
            std::unique_lock<std::mutex> guard(audioMutex_);
            for (;;) {
                // The condition is tested under the lock before sleeping, so a job posted before
                // the thread first gets here is not missed, and a spurious wake-up does nothing.
                audioCv_.wait(guard, [this] { return audioQuit_ || audioWork_ != nullptr; });
                // Work is looked at before the quit flag, so a job already posted still runs
                // before the thread leaves.
                if (audioWork_ != nullptr) {
                    const std::function<void()>* job = audioWork_;
                    // The mutex is not held while the job runs, so the job may take long without
                    // blocking others on the lock.
                    guard.unlock();
                    (*job)();
                    guard.lock();
                    // Clearing the pointer tells the caller that the job is done. It must come
                    // after the call, because the function object belongs to the caller and may be
                    // gone once runOnAudioThread returns.
                    audioWork_ = nullptr;
                    audioCv_.notify_all();
                } else if (audioQuit_) {
                    return;
                }
            }
        });
    }
    // Only the address is stored; the wait below keeps the referenced function alive for long
    // enough.
    audioWork_ = &work;
    audioCv_.notify_all();
    // Waiting releases the mutex, which lets the worker pick up the job.
    audioCv_.wait(lock, [this] { return audioWork_ == nullptr; });
}

void HeadlessHost::stopAudioThread() {
    {
        // The lock must end before the join, since the worker needs the mutex to wake up and see
        // the flag.
        std::lock_guard<std::mutex> lock(audioMutex_);
        if (!audioThread_.joinable()) return;
        audioQuit_ = true;
    }
    audioCv_.notify_all();
    audioThread_.join();
}

// Refuses a second module until unload has run. Each failure after dlopen closes the library again
// and clears module_, so load can be called anew.
bool HeadlessHost::load(const std::string& bundlePath) {
    if (module_ != nullptr) {
        error_ = "a module is loaded already";
        return false;
    }
    std::string soPath;
    error_ = checkBundleLayout(bundlePath, &soPath);
    if (!error_.empty()) return false;

    // RTLD_LOCAL keeps the bundle's symbols from resolving references in libraries loaded later;
    // RTLD_LAZY binds functions at their first call.
    module_ = ::dlopen(soPath.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (module_ == nullptr) {
        const char* why = ::dlerror();
        error_ = std::string("dlopen failed: ") + (why ? why : "?");
        return false;
    }
    auto getFactory = reinterpret_cast<GetFactoryProc>(::dlsym(module_, "GetPluginFactory"));
    auto moduleEntry = reinterpret_cast<ModuleEntryFunc>(::dlsym(module_, "ModuleEntry"));
    auto moduleExit = reinterpret_cast<ModuleExitFunc>(::dlsym(module_, "ModuleExit"));
    // All three entry points are looked up before this test, so the message can list every missing
    // one.
    if (getFactory == nullptr || moduleEntry == nullptr || moduleExit == nullptr) {
        error_ = std::string("missing entry point:") + (getFactory ? "" : " GetPluginFactory") +
                 (moduleEntry ? "" : " ModuleEntry") + (moduleExit ? "" : " ModuleExit");
        ::dlclose(module_);
        module_ = nullptr;
        return false;
    }
    // Must succeed before the factory is asked for. When it returns false, ModuleExit is not
    // called, just the library closed.
    if (!moduleEntry(module_)) {
        error_ = "ModuleEntry returned false";
        ::dlclose(module_);
        module_ = nullptr;
        return false;
    }
    // Stored only after a successful ModuleEntry, so that unload calls ModuleExit exactly when
    // there was an entry to match it.
    moduleExit_ = moduleExit;
    factory_ = getFactory();
    if (factory_ == nullptr) {
        error_ = "GetPluginFactory returned null";
        // ModuleEntry has succeeded by now, so ModuleExit has to run before the library is closed,
        // unlike in the failures above.
        moduleExitResult_ = moduleExit_();
        moduleExit_ = nullptr;
        ::dlclose(module_);
        module_ = nullptr;
        return false;
    }
    finalReleases_ = FinalReleases{};

    factoryInfo_ = PFactoryInfo();
    factory_->getFactoryInfo(&factoryInfo_);
    // The newer factory interfaces are optional. A null pointer here makes the class loop fall
    // back to an older query.
    factory2_ = IPtr<IPluginFactory2>::adopt(queryInterfaceOf<IPluginFactory2>(factory_));
    factory3_ = IPtr<IPluginFactory3>::adopt(queryInterfaceOf<IPluginFactory3>(factory_));
    std::string factoryVendor = fixedText(factoryInfo_.vendor, sizeof(factoryInfo_.vendor));

    classes_.clear();
    int32 count = factory_->countClasses();
    // Asks for the richest class description first and falls back step by step; infoVersion
    // records which query answered.
    for (int32 i = 0; i < count; ++i) {
        ClassRecord record;
        PClassInfoW infoW;
        PClassInfo2 info2;
        PClassInfo info1;
        if (factory3_ && factory3_->getClassInfoUnicode(i, &infoW) == kResultTrue) {
            record.cid = FUID(infoW.cid);
            record.category = fixedText(infoW.category, sizeof(infoW.category));
            record.name = toUtf8(infoW.name, 64);
            record.vendor = toUtf8(infoW.vendor, 64);
            record.version = toUtf8(infoW.version, 64);
            record.sdkVersion = toUtf8(infoW.sdkVersion, 64);
            record.subCategories = fixedText(infoW.subCategories, sizeof(infoW.subCategories));
            record.classFlags = infoW.classFlags;
            record.cardinality = infoW.cardinality;
            record.infoVersion = 3;
        } else if (factory2_ && factory2_->getClassInfo2(i, &info2) == kResultTrue) {
            record.cid = FUID(info2.cid);
            record.category = fixedText(info2.category, sizeof(info2.category));
            record.name = fixedText(info2.name, sizeof(info2.name));
            record.vendor = fixedText(info2.vendor, sizeof(info2.vendor));
            record.version = fixedText(info2.version, sizeof(info2.version));
            record.sdkVersion = fixedText(info2.sdkVersion, sizeof(info2.sdkVersion));
            record.subCategories = fixedText(info2.subCategories, sizeof(info2.subCategories));
            record.classFlags = info2.classFlags;
            record.cardinality = info2.cardinality;
            record.infoVersion = 2;
        } else if (factory_->getClassInfo(i, &info1) == kResultTrue) {
            record.cid = FUID(info1.cid);
            record.category = fixedText(info1.category, sizeof(info1.category));
            record.name = fixedText(info1.name, sizeof(info1.name));
            record.cardinality = info1.cardinality;
            record.infoVersion = 1;
        } else {
            // An index that no query answers is left out, so classes_ can be shorter than
            // countClasses says.
            continue;
        }
        // PClassInfo carries no vendor, and the newer forms may leave it empty; the factory's
        // vendor then stands in.
        if (record.vendor.empty()) record.vendor = factoryVendor;
        classes_.push_back(std::move(record));
    }
    // The result is kept for inspection and does not make load fail. kNotImplemented stands for a
    // factory without IPluginFactory3.
    setHostContextResult_ = factory3_ ? factory3_->setHostContext(hostApp_->unknown()) : kNotImplemented;
    return true;
}

// Returns the first match, or null. The pointer leads into classes_, so it is invalid once load or
// unload clears that list.
const ClassRecord* HeadlessHost::findClass(const std::string& category) const {
    for (const ClassRecord& record : classes_) {
        if (record.category == category) return &record;
    }
    return nullptr;
}

// With a null cid the first class of the audio effect category is used.
bool HeadlessHost::createProcessor(const FUID* cid) {
    if (factory_ == nullptr) {
        error_ = "no module loaded";
        return false;
    }
    FUID classId;
    if (cid != nullptr) {
        classId = *cid;
    } else if (const ClassRecord* record = findClass(kVstAudioEffectClass)) {
        classId = record->cid;
    } else {
        error_ = "no Audio Module Class";
        return false;
    }
    void* obj = nullptr;
    tresult result = factory_->createInstance(classId.data(), IComponent::iid, &obj);
    if (result != kResultOk || obj == nullptr) {
        error_ = "createInstance(processor) failed: " + std::to_string(result);
        return false;
    }
    component_ = IPtr<IComponent>::adopt(static_cast<IComponent*>(obj));
    // -1 means not released yet; the return value of the final release replaces it, so a reference
    // still held elsewhere can be noticed.
    finalReleases_.processor = -1;
    // Each successful query adds a reference to the same object, which must be given back before
    // the final release for its count to mean anything.
    processor_ = IPtr<IAudioProcessor>::adopt(queryInterfaceOf<IAudioProcessor>(component_.get()));
    processorPoint_ = IPtr<IConnectionPoint>::adopt(queryInterfaceOf<IConnectionPoint>(component_.get()));
    result = component_->initialize(hostApp_->unknown());
    if (result != kResultOk) {
        error_ = "processor initialize failed: " + std::to_string(result);
        // A failed initialize is followed by release, never terminate.
        processorPoint_.reset();
        processor_.reset();
        // Taking the raw pointer out leaves component_ empty and makes the release explicit, so
        // that its return value can be stored.
        finalReleases_.processor = component_.take()->release();
        return false;
    }
    // From here on the component needs a terminate call. Even if the check below fails, it stays
    // held, and releaseInstances terminates it.
    processorInitialized_ = true;
    if (!processor_) {
        error_ = "processor does not answer IAudioProcessor";
        return false;
    }
    return true;
}

// Without a classId the processor is asked for its controller's id, so createProcessor must have
// run first. With one, the controller can be created alone.
bool HeadlessHost::createController(const FUID* classId) {
    if (factory_ == nullptr) {
        error_ = "no module loaded";
        return false;
    }
    TUID cid = {};
    if (classId != nullptr) {
        classId->toTUID(cid);
    } else if (!component_) {
        error_ = "no processor";
        return false;
    } else if (component_->getControllerClassId(cid) != kResultTrue) {
        error_ = "getControllerClassId failed";
        return false;
    }
    void* obj = nullptr;
    tresult result = factory_->createInstance(cid, IEditController::iid, &obj);
    if (result != kResultOk || obj == nullptr) {
        error_ = "createInstance(controller) failed: " + std::to_string(result);
        return false;
    }
    controller_ = IPtr<IEditController>::adopt(static_cast<IEditController*>(obj));
    finalReleases_.controller = -1;
    controllerPoint_ = IPtr<IConnectionPoint>::adopt(queryInterfaceOf<IConnectionPoint>(controller_.get()));
    // On failure this follows the same path as the processor: drop the extra interface, release
    // without terminate, keep the count.
    result = controller_->initialize(hostApp_->unknown());
    if (result != kResultOk) {
        error_ = "controller initialize failed: " + std::to_string(result);
        controllerPoint_.reset();
        finalReleases_.controller = controller_.take()->release();
        return false;
    }
    controllerInitialized_ = true;
    // The handler is set only after initialize has succeeded.
    controller_->setComponentHandler(handler_.get());
    return true;
}

// Puts one proxy in front of each side and connects it to the other side's point, so traffic in
// both directions is recorded.
bool HeadlessHost::connect() {
    if (!processorPoint_ || !controllerPoint_) {
        error_ = "a side has no IConnectionPoint";
        return false;
    }
    auto record = [this](const CapturedMessage& message) {
        {
            std::lock_guard<std::mutex> lock(messagesMutex_);
            messages_.push_back(message);
        }
        // Called after the lock is released, so an observer may call messages() or
        // clearMessages(), which take the same mutex. It runs on the thread that recorded the
        // message.
        if (observer_) observer_(message);
    };
    processorProxy_ = IPtr<ConnectionProxy>::adopt(
        new ConnectionProxy(processorPoint_.get(), CapturedMessage::Direction::ProcessorToController, record));
    controllerProxy_ = IPtr<ConnectionProxy>::adopt(
        new ConnectionProxy(controllerPoint_.get(), CapturedMessage::Direction::ControllerToProcessor, record));
    tresult a = processorProxy_->connect(controllerPoint_.get());
    tresult b = controllerProxy_->connect(processorPoint_.get());
    // The two codes in the message are the processor side's and the controller side's, in that
    // order. The proxies remain after a failure until disconnect drops them.
    if (a != kResultOk || b != kResultOk) {
        error_ = "connect failed: " + std::to_string(a) + "/" + std::to_string(b);
        return false;
    }
    return true;
}

// Needs the connection points, so it has to run before they are reset. Each half is checked
// separately, which makes it usable after a partial setup and harmless to repeat.
void HeadlessHost::disconnect() {
    if (processorProxy_ && controllerPoint_) processorProxy_->disconnect(controllerPoint_.get());
    if (controllerProxy_ && processorPoint_) controllerProxy_->disconnect(processorPoint_.get());
    processorProxy_.reset();
    controllerProxy_.reset();
}

// Hands the processor's state to the controller, so that both start from the same values.
bool HeadlessHost::syncController() {
    tresult result = kResultOk;
    std::vector<uint8_t> state = processorState(&result);
    if (result != kResultOk) {
        error_ = "processor getState failed: " + std::to_string(result);
        return false;
    }
    result = setControllerComponentState(state);
    if (result != kResultOk) {
        error_ = "controller setComponentState failed: " + std::to_string(result);
        return false;
    }
    return true;
}

// The chain stops at the first failure, whose reason is then in error_. The order matters: the
// controller's id comes from the processor, connecting needs both points, and syncing needs both
// instances.
bool HeadlessHost::createAll() { return createProcessor() && createController() && connect() && syncController(); }

tresult HeadlessHost::setBusArrangements(std::vector<SpeakerArrangement> inputs,
                                         std::vector<SpeakerArrangement> outputs) {
    if (!processor_) return kNotInitialized;
    return processor_->setBusArrangements(inputs.data(), static_cast<int32>(inputs.size()), outputs.data(),
                                          static_cast<int32>(outputs.size()));
}

// Stops at the first bus that refuses, leaving the buses before it already switched.
tresult HeadlessHost::activateAllBuses(bool state) {
    if (!component_) return kNotInitialized;
    for (int32 type : {kAudio, kEvent}) {
        for (int32 dir : {kInput, kOutput}) {
            int32 count = component_->getBusCount(type, dir);
            for (int32 i = 0; i < count; ++i) {
                tresult result = component_->activateBus(type, dir, i, state ? 1 : 0);
                if (result != kResultOk) return result;
            }
        }
    }
    return kResultOk;
}

// Returns 0 as well when the processor does not offer the interface.
uint32 HeadlessHost::processContextRequirements() {
    auto requirements = queryProcessor<IProcessContextRequirements>();
    return requirements ? requirements->getProcessContextRequirements() : 0;
}

// Call it after the bus arrangements are settled, since the buffers are sized from them. If the
// processor refuses the setup, the earlier block size, rate and buffers stay in force.
tresult HeadlessHost::setupProcessing(double sampleRate, int32 maxSamplesPerBlock, int32 processMode,
                                      int32 sampleSize) {
    if (!processor_) return kNotInitialized;
    ProcessSetup setup{processMode, sampleSize, maxSamplesPerBlock, sampleRate};
    tresult result = processor_->setupProcessing(setup);
    if (result == kResultOk) {
        maxBlock_ = maxSamplesPerBlock;
        sampleRate_ = sampleRate;
        processMode_ = processMode;
        allocateBuffers();
        // Starts the transport again at position zero, with 120 beats per minute in 4/4.
        processContext_ = ProcessContext{};
        processContext_.sampleRate = sampleRate;
        processContext_.tempo = 120.0;
        processContext_.timeSigNumerator = 4;
        processContext_.timeSigDenominator = 4;
        processContext_.state = ProcessContext::kTempoValid | ProcessContext::kTimeSigValid |
                                ProcessContext::kProjectTimeMusicValid | ProcessContext::kContTimeValid;
    }
    return result;
}

tresult HeadlessHost::setActive(bool state) {
    if (!component_) return kNotInitialized;
    tresult result = component_->setActive(state ? 1 : 0);
    // The flag follows only a successful call, so after a refused activation stop will not try to
    // deactivate.
    if (result == kResultOk) active_ = state;
    return result;
}

tresult HeadlessHost::setProcessing(bool state) {
    if (!processor_) return kNotInitialized;
    // Set whatever the processor answers, so stop sends the matching setProcessing(false) even if
    // the result here was not kResultOk.
    processing_ = state;
    return processor_->setProcessing(state ? 1 : 0);
}

// Takes the processor from created to processing: arrangements, bus activation, setup, activation,
// start. It returns at the first failure and does not undo the steps before it.
bool HeadlessHost::prepare(double sampleRate, int32 maxSamplesPerBlock) {
    if (!component_ || !processor_) {
        error_ = "no processor";
        return false;
    }
    // Inputs are offered back in the arrangement the processor reports; outputs are all requested
    // as stereo.
    std::vector<SpeakerArrangement> inputs;
    for (int32 i = 0; i < component_->getBusCount(kAudio, kInput); ++i) {
        SpeakerArrangement arr = 0;
        processor_->getBusArrangement(kInput, i, arr);
        inputs.push_back(arr);
    }
    std::vector<SpeakerArrangement> outputs(static_cast<size_t>(component_->getBusCount(kAudio, kOutput)),
                                            SpeakerArr::kStereo);
    tresult result = setBusArrangements(inputs, outputs);
    // Any answer but kResultTrue counts as failure, even if the processor would go on with an
    // arrangement of its own.
    if (result != kResultTrue) {
        error_ = "setBusArrangements failed: " + std::to_string(result);
        return false;
    }
    if ((result = activateAllBuses(true)) != kResultOk) {
        error_ = "activateBus failed: " + std::to_string(result);
        return false;
    }
    // The answer is not used; the call is made so that the processor sees the query before
    // setupProcessing.
    processContextRequirements();
    if ((result = setupProcessing(sampleRate, maxSamplesPerBlock)) != kResultOk) {
        error_ = "setupProcessing failed: " + std::to_string(result);
        return false;
    }
    if ((result = setActive(true)) != kResultOk) {
        error_ = "setActive(true) failed: " + std::to_string(result);
        return false;
    }
    // The result is ignored, so a processor that does not implement this call still counts as
    // prepared.
    setProcessing(true);
    return true;
}

// Undoes prepare in reverse: processing ends before deactivation. The flags are cleared even if a
// call is refused, so a second stop does nothing.
void HeadlessHost::stop() {
    if (processing_) setProcessing(false);
    if (active_) setActive(false);
    processing_ = false;
    active_ = false;
}

// Builds zeroed storage for each bus at the full block size. A stereo bus with maxBlock_ 512 gets
// two vectors of 512 floats.
void HeadlessHost::allocateBuffers() {
    outputBuffers_.clear();
    outputPointers_.clear();
    inputBuffers_.clear();
    inputPointers_.clear();
    // The processor reaches the samples through two levels of raw pointers: bus to pointer array,
    // pointer array to channel data. Resizing any of these vectors later without rebuilding the
    // pointers would leave them dangling.
    auto build = [&](BusDirection dir, auto& buffers, auto& pointers, auto& busBuffers) {
        int32 count = component_->getBusCount(kAudio, dir);
        buffers.resize(static_cast<size_t>(count));
        pointers.resize(static_cast<size_t>(count));
        busBuffers.assign(static_cast<size_t>(count), AudioBusBuffers{});
        for (int32 b = 0; b < count; ++b) {
            SpeakerArrangement arr = 0;
            processor_->getBusArrangement(dir, b, arr);
            int32 channels = SpeakerArr::getChannelCount(arr);
            buffers[b].assign(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(maxBlock_), 0.f));
            // At least one slot so the pointer array always exists.
            pointers[b].assign(static_cast<size_t>(std::max(channels, 1)), nullptr);
            for (int32 c = 0; c < channels; ++c) pointers[b][c] = buffers[b][c].data();
            busBuffers[b].numChannels = channels;
            busBuffers[b].silenceFlags = 0;
            busBuffers[b].channelBuffers32 = pointers[b].data();
        }
    };
    build(kOutput, outputBuffers_, outputPointers_, outputBusBuffers_);
    build(kInput, inputBuffers_, inputPointers_, inputBusBuffers_);
}

// The offset counts samples from the start of the next process call, which consumes the point.
bool HeadlessHost::queueParameter(ParamID id, int32 sampleOffset, ParamValue value) {
    return inputChanges_->addPoint(id, sampleOffset, value);
}

bool HeadlessHost::queueNoteOn(int16 pitch, float velocity, int32 sampleOffset, int16 channel, int32 noteId) {
    // The braces zero the fields not set below, the bus index among them, so the note goes to
    // event bus 0.
    Event e{};
    e.type = Event::kNoteOnEvent;
    e.sampleOffset = sampleOffset;
    e.noteOn.channel = channel;
    e.noteOn.pitch = pitch;
    e.noteOn.velocity = velocity;
    e.noteOn.noteId = noteId;
    return queueEvent(e);
}

bool HeadlessHost::queueNoteOff(int16 pitch, float velocity, int32 sampleOffset, int16 channel, int32 noteId) {
    Event e{};
    e.type = Event::kNoteOffEvent;
    e.sampleOffset = sampleOffset;
    e.noteOff.channel = channel;
    e.noteOff.pitch = pitch;
    e.noteOff.velocity = velocity;
    e.noteOff.noteId = noteId;
    return queueEvent(e);
}

bool HeadlessHost::queueEvent(const Event& event) {
    // addEvent takes a non-const reference, hence the copy.
    Event copy = event;
    return inputEvents_->addEvent(copy) == kResultTrue;
}

// One process call with this host's queues and context; the queued input
// changes and events are consumed by it. Buses are passed only when asked.
tresult HeadlessHost::runProcess(int32 numFrames, bool withBuses) {
    ProcessData data{};
    data.processMode = processMode_;
    data.symbolicSampleSize = kSample32;
    data.numSamples = numFrames;
    if (withBuses) {
        data.numInputs = static_cast<int32>(inputBusBuffers_.size());
        data.numOutputs = static_cast<int32>(outputBusBuffers_.size());
        data.inputs = inputBusBuffers_.empty() ? nullptr : inputBusBuffers_.data();
        data.outputs = outputBusBuffers_.empty() ? nullptr : outputBusBuffers_.data();
    }
    // With passNullInputs_ set the processor sees no queues at all, yet anything queued is still
    // cleared below.
    data.inputParameterChanges = passNullInputs_ ? nullptr : inputChanges_.get();
    data.outputParameterChanges = outputChanges_.get();
    data.inputEvents = passNullInputs_ ? nullptr : inputEvents_.get();
    data.outputEvents = outputEvents_.get();
    data.processContext = useContext_ ? &processContext_ : nullptr;
    tresult result = processor_->process(data);
    // Cleared even when process fails, so input from a failed call does not turn up in the next
    // one.
    inputChanges_->clear();
    inputEvents_->clear();
    return result;
}

tresult HeadlessHost::processBlock(int32 numFrames) {
    if (!processor_) return kNotInitialized;
    // The buffers hold maxBlock_ frames, so a longer block would run past them. Zero frames are
    // accepted.
    if (numFrames < 0 || numFrames > maxBlock_) return kInvalidArgument;
    // Zeroes the part about to be rendered and resets the flags, so output the processor fails to
    // write reads as silence rather than as the previous block. Frames beyond numFrames keep their
    // older content.
    for (size_t b = 0; b < outputBuffers_.size(); ++b) {
        for (auto& channel : outputBuffers_[b]) std::fill(channel.begin(), channel.begin() + numFrames, 0.f);
        outputBusBuffers_[b].silenceFlags = 0;
        outputBusBuffers_[b].numChannels = static_cast<int32>(outputBuffers_[b].size());
    }
    for (size_t b = 0; b < inputBusBuffers_.size(); ++b) {
        inputBusBuffers_[b].numChannels = static_cast<int32>(inputBuffers_[b].size());
    }
    // The output queues are emptied before the call, not after it, so that the caller can read
    // them once it returns.
    outputChanges_->clear();
    outputEvents_->clear();

    tresult result = runProcess(numFrames, true);
    if (useContext_) {
        // The clock moves on even when process returned an error.
        processContext_.projectTimeSamples += numFrames;
        processContext_.continousTimeSamples += numFrames;
        // Musical time counts quarter notes: 24000 frames at 48000 Hz are 0.5 seconds, and at
        // tempo 120 that adds 0.5 * 120 / 60 = 1. The check avoids dividing by a zero rate.
        if (sampleRate_ > 0) processContext_.projectTimeMusic += numFrames / sampleRate_ * processContext_.tempo / 60.0;
    }
    return result;
}

// A call with zero frames that delivers the queued changes and events without moving the
// transport. The kind decides whether buses are passed with no channels or not passed at all.
tresult HeadlessHost::processFlush(Flush kind) {
    if (!processor_) return kNotInitialized;
    outputChanges_->clear();
    outputEvents_->clear();
    const bool withBuses = kind == Flush::ZeroChannels;
    if (withBuses) {
        for (auto& bus : outputBusBuffers_) bus.numChannels = 0;
        for (auto& bus : inputBusBuffers_) bus.numChannels = 0;
    }
    tresult result = runProcess(0, withBuses);
    // Puts the real channel counts back, taken from the buffers, since a flush may have set them
    // to 0.
    for (size_t b = 0; b < outputBusBuffers_.size(); ++b) {
        outputBusBuffers_[b].numChannels = static_cast<int32>(outputBuffers_[b].size());
    }
    for (size_t b = 0; b < inputBusBuffers_.size(); ++b) {
        inputBusBuffers_[b].numChannels = static_cast<int32>(inputBuffers_[b].size());
    }
    return result;
}

// Collects the first output bus only. If a block fails, the frames rendered so far are returned
// and the code goes to result, if given. Events queued beforehand belong to the first block.
std::vector<std::vector<float>> HeadlessHost::render(int32 totalFrames, int32 blockFrames, tresult* result) {
    std::vector<std::vector<float>> out(outputBuffers_.empty() ? 0 : outputBuffers_[0].size());
    if (result) *result = kResultOk;
    // A block size of zero or less would never advance the loop. One above maxBlock_ is refused by
    // processBlock, unless so few frames are asked for that the block still fits.
    if (blockFrames <= 0) {
        if (result) *result = kInvalidArgument;
        return out;
    }
    for (int32 done = 0; done < totalFrames;) {
        // The last block is cut to fit: 1000 frames in blocks of 256 run as 256, 256, 256 and 232.
        int32 n = std::min(blockFrames, totalFrames - done);
        tresult r = processBlock(n);
        if (r != kResultOk) {
            if (result) *result = r;
            return out;
        }
        for (size_t c = 0; c < out.size(); ++c) {
            out[c].insert(out[c].end(), outputBuffers_[0][c].begin(), outputBuffers_[0][c].begin() + n);
        }
        done += n;
    }
    return out;
}

// Returns null for a bus or channel out of range. The samples are overwritten by the next
// processBlock, and the pointer dies when the buffers are allocated again.
const float* HeadlessHost::output(int32 bus, int32 channel) const {
    if (bus < 0 || bus >= outputBusCount()) return nullptr;
    const auto& channels = outputBuffers_[static_cast<size_t>(bus)];
    if (channel < 0 || channel >= static_cast<int32>(channels.size())) return nullptr;
    return channels[static_cast<size_t>(channel)].data();
}

int32 HeadlessHost::outputChannelCount(int32 bus) const {
    if (bus < 0 || bus >= outputBusCount()) return 0;
    return static_cast<int32>(outputBuffers_[static_cast<size_t>(bus)].size());
}

uint64 HeadlessHost::outputSilenceFlags(int32 bus) const {
    if (bus < 0 || bus >= outputBusCount()) return 0;
    return outputBusBuffers_[static_cast<size_t>(bus)].silenceFlags;
}

// Returns whatever was written to the stream even when getState failed, so callers should look at
// result before using the bytes.
std::vector<uint8_t> HeadlessHost::processorState(tresult* result) {
    IPtr<MemoryStream> stream = IPtr<MemoryStream>::adopt(new MemoryStream);
    tresult r = component_ ? component_->getState(stream.get()) : kNotInitialized;
    if (result) *result = r;
    return stream->bytes();
}

std::vector<uint8_t> HeadlessHost::controllerState(tresult* result) {
    IPtr<MemoryStream> stream = IPtr<MemoryStream>::adopt(new MemoryStream);
    tresult r = controller_ ? controller_->getState(stream.get()) : kNotInitialized;
    if (result) *result = r;
    return stream->bytes();
}

tresult HeadlessHost::setProcessorState(const std::vector<uint8_t>& bytes) {
    if (!component_) return kNotInitialized;
    IPtr<MemoryStream> stream = IPtr<MemoryStream>::adopt(new MemoryStream(bytes));
    return component_->setState(stream.get());
}

tresult HeadlessHost::setControllerComponentState(const std::vector<uint8_t>& bytes) {
    if (!controller_) return kNotInitialized;
    IPtr<MemoryStream> stream = IPtr<MemoryStream>::adopt(new MemoryStream(bytes));
    return controller_->setComponentState(stream.get());
}

tresult HeadlessHost::setControllerState(const std::vector<uint8_t>& bytes) {
    if (!controller_) return kNotInitialized;
    IPtr<MemoryStream> stream = IPtr<MemoryStream>::adopt(new MemoryStream(bytes));
    return controller_->setState(stream.get());
}

// Restores in a fixed order: the processor's state, the same bytes to the controller, then the
// controller's own state. The first failure ends it, and what was already restored stays.
tresult HeadlessHost::loadState(const std::vector<uint8_t>& processorBytes,
                                const std::vector<uint8_t>& controllerBytes) {
    tresult result = setProcessorState(processorBytes);
    if (result != kResultOk) return result;
    result = setControllerComponentState(processorBytes);
    if (result != kResultOk) return result;
    return setControllerState(controllerBytes);
}

// Returns a copy made under the lock, so the caller can walk it while new messages arrive.
std::vector<CapturedMessage> HeadlessHost::messages() const {
    std::lock_guard<std::mutex> lock(messagesMutex_);
    return messages_;
}

std::vector<CapturedMessage> HeadlessHost::messagesWithId(const std::string& id) const {
    std::vector<CapturedMessage> matching;
    std::lock_guard<std::mutex> lock(messagesMutex_);
    for (const auto& m : messages_) {
        if (m.id == id) matching.push_back(m);
    }
    return matching;
}

void HeadlessHost::clearMessages() {
    std::lock_guard<std::mutex> lock(messagesMutex_);
    messages_.clear();
}

// The counts live in the proxies, so this returns 0 before connect and after disconnect.
int HeadlessHost::droppedMessages() const {
    return (processorProxy_ ? processorProxy_->droppedMessages() : 0) +
           (controllerProxy_ ? controllerProxy_->droppedMessages() : 0);
}

IPtr<HostMessage> HeadlessHost::newMessage(const std::string& id) const {
    auto message = IPtr<HostMessage>::adopt(new HostMessage);
    message->setMessageID(id.c_str());
    return message;
}

// Notifies the processor's connection point directly, past the proxies, so the message does not
// appear in messages().
tresult HeadlessHost::sendToProcessor(IMessage* message) {
    return processorPoint_ ? processorPoint_->notify(message) : kNotInitialized;
}

tresult HeadlessHost::sendToController(IMessage* message) {
    return controllerPoint_ ? controllerPoint_->notify(message) : kNotInitialized;
}

// The result is empty without a controller or when the controller has no such view. The caller
// must let go of the view before unload, because its code lives in the library.
IPtr<IPlugView> HeadlessHost::createView(const char* name) {
    if (!controller_) return {};
    IPtr<IPlugView> view = IPtr<IPlugView>::adopt(controller_->createView(name));
    if (view) view->setFrame(frame_.get());
    return view;
}

// Disconnects while both points still exist, then terminates only what was initialized. The
// additional interfaces are given back next, so that the last two releases return the counts worth
// keeping.
void HeadlessHost::releaseInstances() {
    disconnect();
    if (controller_ && controllerInitialized_) controller_->terminate();
    if (component_ && processorInitialized_) component_->terminate();
    controllerInitialized_ = false;
    processorInitialized_ = false;
    controllerPoint_.reset();
    processorPoint_.reset();
    processor_.reset();
    if (controller_) finalReleases_.controller = controller_.take()->release();
    if (component_) finalReleases_.processor = component_.take()->release();
}

// Each step checks its own pointer, so this works after a partial load and can be repeated.
void HeadlessHost::unload() {
    if (component_ || controller_) {
        stop();
        releaseInstances();
    }
    if (factory_ != nullptr) {
        // The two queried interfaces hold references to the factory and go first, so that the
        // count stored below is the final one.
        factory3_.reset();
        factory2_.reset();
        finalReleases_.factory = factory_->release();
        factory_ = nullptr;
    }
    // ModuleExit runs after the instances and the factory are released, and before dlclose,
    // because its code is in the library.
    if (moduleExit_ != nullptr) {
        moduleExitResult_ = moduleExit_();
        moduleExit_ = nullptr;
    }
    if (module_ != nullptr) {
        ::dlclose(module_);
        module_ = nullptr;
    }
    classes_.clear();
}

}  // namespace halvo::test
