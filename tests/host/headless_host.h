// A headless VST3 host for tests. It drives a bundle only through the ABI:
// dlopen, the three entry points, the factory and the interfaces. Call it
// from one thread (the "UI" thread); process calls run on the caller's
// thread unless the test moves them.
#pragma once

#include <condition_variable>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/host_objects.h"

namespace halvo::test {

// Checks Name.vst3/Contents/<machine>-linux/Name.so. Empty string when the
// layout is right, else what is wrong; `soPath` receives the library path.
std::string checkBundleLayout(const std::string& bundlePath, std::string* soPath = nullptr);

struct ClassRecord {
    FUID cid;
    std::string category;
    std::string name;
    std::string vendor;  // factory vendor when the class gives none
    std::string version;
    std::string sdkVersion;
    std::string subCategories;
    uint32 classFlags = 0;
    int32 cardinality = 0;
    int infoVersion = 1;  // which getClassInfo answered: 1, 2 or 3 (Unicode)
};

struct FinalReleases {
    // What the last release() of each object returned (0 = destroyed); -1 when never held.
    int64 processor = -1;
    int64 controller = -1;
    int64 factory = -1;
};

class HeadlessHost {
public:
    enum class Flush { NoBuffers, ZeroChannels };

    explicit HeadlessHost(std::string hostName = "Orvane Test Host");
    ~HeadlessHost();
    HeadlessHost(const HeadlessHost&) = delete;
    HeadlessHost& operator=(const HeadlessHost&) = delete;

    // ---- module
    // Layout check, dlopen(RTLD_LAZY | RTLD_LOCAL), the three symbols,
    // ModuleEntry, GetPluginFactory, class infos (3, then 2, then 1) and
    // setHostContext on IPluginFactory3. False with lastError() on failure.
    bool load(const std::string& bundlePath);
    const std::string& lastError() const { return error_; }
    bool loaded() const { return factory_ != nullptr; }
    IPluginFactory* factory() const { return factory_; }
    IPluginFactory3* factory3() const { return factory3_.get(); }
    const PFactoryInfo& factoryInfo() const { return factoryInfo_; }
    const std::vector<ClassRecord>& classes() const { return classes_; }
    const ClassRecord* findClass(const std::string& category) const;
    tresult setHostContextResult() const { return setHostContextResult_; }
    void* moduleHandle() const { return module_; }

    // ---- instances
    // Creates the first "Audio Module Class" (or `cid`) as IComponent and initializes it.
    bool createProcessor(const FUID* cid = nullptr);
    // Creates the controller (`cid`, or the class the processor names),
    // initializes it and gives it the recording component handler.
    bool createController(const FUID* cid = nullptr);
    // Connects both through proxies (a proxy per side).
    bool connect();
    void disconnect();
    // processor getState -> controller setComponentState.
    bool syncController();
    // Everything up to an initialized, connected and synced pair.
    bool createAll();

    IComponent* component() const { return component_.get(); }
    IAudioProcessor* audioProcessor() const { return processor_.get(); }
    IEditController* controller() const { return controller_.get(); }
    template <class I>
    IPtr<I> queryProcessor() const {
        return IPtr<I>::adopt(queryInterfaceOf<I>(component_.get()));
    }
    template <class I>
    IPtr<I> queryController() const {
        return IPtr<I>::adopt(queryInterfaceOf<I>(controller_.get()));
    }

    // ---- set-up ladder (each returns the plug-in's result)
    tresult setBusArrangements(std::vector<SpeakerArrangement> inputs, std::vector<SpeakerArrangement> outputs);
    // Activates (or deactivates) every bus of every kind.
    tresult activateAllBuses(bool state);
    uint32 processContextRequirements();
    tresult setupProcessing(double sampleRate, int32 maxSamplesPerBlock, int32 processMode = kRealtime,
                            int32 sampleSize = kSample32);
    tresult setActive(bool state);
    tresult setProcessing(bool state);
    // Stereo output (and whatever input buses exist stay as they are),
    // all buses active, context requirements, setupProcessing, setActive(true),
    // setProcessing(true). setProcessing's result is not required to be kResultOk.
    bool prepare(double sampleRate = 48000.0, int32 maxSamplesPerBlock = 512);
    // setProcessing(false), setActive(false).
    void stop();

    // ---- processing (no allocation in the host while processing)
    bool queueParameter(ParamID id, int32 sampleOffset, ParamValue value);
    bool queueNoteOn(int16 pitch, float velocity, int32 sampleOffset = 0, int16 channel = 0, int32 noteId = -1);
    bool queueNoteOff(int16 pitch, float velocity = 0.f, int32 sampleOffset = 0, int16 channel = 0, int32 noteId = -1);
    bool queueEvent(const Event& event);
    // One block of numFrames (<= maxSamplesPerBlock); queued input is consumed.
    tresult processBlock(int32 numFrames);
    // numSamples = 0 with queued parameter changes, as hosts flush.
    tresult processFlush(Flush kind);
    // Runs totalFrames in blocks of blockFrames, collecting output bus 0.
    // Returns one vector per channel; *result gets the first failure.
    std::vector<std::vector<float>> render(int32 totalFrames, int32 blockFrames, tresult* result = nullptr);

    // Runs `work` on the host's audio thread (one long-lived thread, started
    // on first use) and waits for it. Messages the plug-in sends from there
    // are dropped by the proxies, as in a real host.
    void runOnAudioThread(const std::function<void()>& work);

    // After processBlock: output bus `bus`, channel `channel`, numFrames samples.
    const float* output(int32 bus, int32 channel) const;
    int32 outputBusCount() const { return static_cast<int32>(outputBuffers_.size()); }
    int32 outputChannelCount(int32 bus) const;
    uint64 outputSilenceFlags(int32 bus) const;
    ParameterChanges& inputChanges() { return *inputChanges_; }
    ParameterChanges& outputChanges() { return *outputChanges_; }
    EventList& inputEvents() { return *inputEvents_; }
    EventList& outputEvents() { return *outputEvents_; }
    ProcessContext& processContext() { return processContext_; }
    // Pass processContext() with each block (default true) and advance it.
    void setUseProcessContext(bool use) { useContext_ = use; }
    // Pass null parameter-change / event pointers (default false).
    void setPassNullInputs(bool passNull) { passNullInputs_ = passNull; }
    int32 maxSamplesPerBlock() const { return maxBlock_; }

    // ---- state
    std::vector<uint8_t> processorState(tresult* result = nullptr);
    std::vector<uint8_t> controllerState(tresult* result = nullptr);
    tresult setProcessorState(const std::vector<uint8_t>& bytes);
    tresult setControllerComponentState(const std::vector<uint8_t>& bytes);
    tresult setControllerState(const std::vector<uint8_t>& bytes);
    // Loading as hosts do: processor setState, controller setComponentState
    // with the same bytes, then controller setState.
    tresult loadState(const std::vector<uint8_t>& processorBytes, const std::vector<uint8_t>& controllerBytes);

    // ---- messages
    std::vector<CapturedMessage> messages() const;
    std::vector<CapturedMessage> messagesWithId(const std::string& id) const;
    void clearMessages();
    // Also called for every message crossing the proxies.
    void setMessageObserver(ConnectionProxy::Observer observer) { observer_ = std::move(observer); }
    int droppedMessages() const;
    // A host message for sending to one side by hand (caller owns the reference).
    IPtr<HostMessage> newMessage(const std::string& id) const;
    tresult sendToProcessor(IMessage* message);
    tresult sendToController(IMessage* message);

    // ---- host objects
    HostApplication& hostApplication() { return *hostApp_; }
    ComponentHandlerRecorder& componentHandler() { return *handler_; }
    ManualRunLoop& runLoop() { return *runLoop_; }
    PlugFrameRecorder& plugFrame() { return *frame_; }

    // ---- view
    // controller->createView(name), with the frame set when one came back.
    IPtr<IPlugView> createView(const char* name = "editor");

    // ---- teardown: stop, disconnect, terminate controller then processor,
    // release both, release the factory, ModuleExit, dlclose.
    void unload();
    const FinalReleases& finalReleases() const { return finalReleases_; }
    bool moduleExitResult() const { return moduleExitResult_; }

private:
    tresult runProcess(int32 numFrames, bool withBuses);
    void releaseInstances();
    void allocateBuffers();
    void stopAudioThread();

    std::string hostName_;
    std::string error_;
    void* module_ = nullptr;
    bool (*moduleExit_)() = nullptr;
    IPluginFactory* factory_ = nullptr;
    IPtr<IPluginFactory2> factory2_;
    IPtr<IPluginFactory3> factory3_;
    PFactoryInfo factoryInfo_;
    std::vector<ClassRecord> classes_;
    tresult setHostContextResult_ = kNotImplemented;

    IPtr<ManualRunLoop> runLoop_;
    IPtr<HostApplication> hostApp_;
    IPtr<ComponentHandlerRecorder> handler_;
    IPtr<PlugFrameRecorder> frame_;

    IPtr<IComponent> component_;
    IPtr<IAudioProcessor> processor_;
    IPtr<IEditController> controller_;
    bool processorInitialized_ = false;
    bool controllerInitialized_ = false;
    IPtr<ConnectionProxy> processorProxy_;   // given to the processor, forwards to the controller
    IPtr<ConnectionProxy> controllerProxy_;  // given to the controller, forwards to the processor
    IPtr<IConnectionPoint> processorPoint_;
    IPtr<IConnectionPoint> controllerPoint_;
    ConnectionProxy::Observer observer_;
    mutable std::mutex messagesMutex_;
    std::vector<CapturedMessage> messages_;

    bool active_ = false;
    bool processing_ = false;
    int32 maxBlock_ = 0;
    double sampleRate_ = 0;
    int32 processMode_ = kRealtime;
    std::vector<std::vector<std::vector<float>>> outputBuffers_;  // bus -> channel -> samples
    std::vector<std::vector<float*>> outputPointers_;
    std::vector<std::vector<std::vector<float>>> inputBuffers_;
    std::vector<std::vector<float*>> inputPointers_;
    std::vector<AudioBusBuffers> outputBusBuffers_;
    std::vector<AudioBusBuffers> inputBusBuffers_;
    IPtr<ParameterChanges> inputChanges_;
    IPtr<ParameterChanges> outputChanges_;
    IPtr<EventList> inputEvents_;
    IPtr<EventList> outputEvents_;
    ProcessContext processContext_{};
    bool useContext_ = true;
    bool passNullInputs_ = false;

    FinalReleases finalReleases_;
    bool moduleExitResult_ = false;

    std::thread audioThread_;
    std::mutex audioMutex_;
    std::condition_variable audioCv_;
    const std::function<void()>* audioWork_ = nullptr;
    bool audioQuit_ = false;
};

}  // namespace halvo::test
