#pragma once
// The plug-in's edit controller: the 25 host parameters, the unit "Root" and
// the program list "Factory Presets", the MIDI mapping, the controller state,
// the traffic with the processor, the cadence clock and the editor bridge.
// Every operation runs on the host's UI thread; nothing here locks.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "controller/bank_control.h"
#include "controller/bridge_host.h"
#include "controller/bridge_message.h"
#include "diagnostics/host_facts.h"
#include "diagnostics/identity.h"
#include "diagnostics/lifecycle.h"
#include "diagnostics/transport.h"
#include "plugin/cc_map.h"
#include "plugin/params.h"
#include "vst3/helpers/edit_controller.h"

namespace Steinberg::Linux {
class IRunLoop;
}

namespace halvo {

namespace platform {
class Timer;
}

class HalvoController;

// Answered only by HalvoController: the diagnostic bridge recognises this
// plug-in's controller by it and refuses every other object. Its ID is made
// when the module loads, so that a controller of another copy of this
// plug-in loaded in the same process (other code, other statics) is refused
// as well.
class IHalvoControllerIdentity : public Steinberg::FUnknown {
 public:
  virtual HalvoController* PLUGIN_API halvoController() = 0;

  static const Steinberg::TUID& moduleIid();
};

inline constexpr Steinberg::Vst::ParamID kProgramChangeTag = 0x3F010001;
inline constexpr Steinberg::Vst::ProgramListID kFactoryProgramListId = 0x3F010001;
inline constexpr double kCadenceSeconds = 0.03333333333333333;

class HalvoController : public Steinberg::Vst::EditControllerEx1,
                        public Steinberg::Vst::IMidiMapping,
                        public IHalvoControllerIdentity,
                        public BridgeHost {
 public:
  // The controller side of BankControl's needs.
  class BankBridge final : public BankControlHost {
   public:
    explicit BankBridge(HalvoController* owner) : owner_(owner) {}
    ~BankBridge() override = default;
    void sendBankJson(const std::string& json) override;
    void editParam(uint32_t index, double plain) override;
    double readParam(uint32_t index) const override;
    void requestRuntimeBank(const std::string& source, const std::string& path, const std::string& sha256,
                            const std::string& instrument) override;
    bool applyPadOverrides(const SamplerPadOverrides& pads) override;
    bool pickFolder(std::string& path, std::string& error) override;
    void notePresetSelected(const std::string& id, const std::string& name) override;

   private:
    HalvoController* owner_;
  };

  HalvoController();
  ~HalvoController() override;

  static Steinberg::FUnknown* createInstance(void* context);

  // FUnknown
  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
  ORVANE_REFCOUNT_METHODS(EditControllerEx1)

  // Names of the class and its bases, for code that checks an object's type
  // by name.
  const char* isA() const { return "HalvoController"; }
  bool isA(const char* name) const;
  bool isTypeOf(const char* name, bool askBaseClass) const;

  // IPluginBase / IEditController
  Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
  Steinberg::tresult PLUGIN_API terminate() override;
  Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;
  Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
  Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
  Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;
  Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID tag,
                                                   Steinberg::Vst::ParamValue value) override;
  Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;

  // IMidiMapping
  Steinberg::tresult PLUGIN_API getMidiControllerAssignment(Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                            Steinberg::Vst::CtrlNumber midiControllerNumber,
                                                            Steinberg::Vst::ParamID& id) override;

  // IHalvoControllerIdentity
  HalvoController* PLUGIN_API halvoController() override { return this; }

  // BridgeHost
  void handleBridgeMessage(const char* data, size_t length) override;
  void setBridgeSink(BridgeSink sink) override;
  void onEditorOpened() override;
  void onEditorClosed() override;
  void onEditorError(const char* reason) override;

  // Presets and the editor echo.
  void applyFactoryPreset(uint32_t row);
  void sendParamChanged(uint32_t id, double normalized);
  bool presetDirty();

  // Lifecycle.
  DiagnosticLifecycleEvent& recordLifecycle(DiagnosticLifecycleKind kind, int64_t frame);
  DiagnosticLifecycleEvent& emitLifecycle(DiagnosticLifecycleKind kind, int64_t frame);
  void publishLastLifecycle();

  // Processor traffic and adopted facts.
  void adoptCcMap(const CcMap& map, bool notifyEditor);
  void sendCcMapToProcessor();
  void adoptHostFacts(const HostFacts& incoming);
  void adoptTransportFact(const TransportFact& fact);
  // UI thread. One cadence tick; it also delivers a restart that a program
  // change posted since the last tick.
  void tickCadence();
  double cadenceIntervalSeconds() const;
  void pollTransport();
  void drainProcessorFeeds();
  void sendResetCounters();
  void sendPresetLoadedToProcessor(const std::string& id);
  void sendBankState(const char* reason, const char* error, const char* requestedId);
  void sendToUi(const std::string& text);

  // Placeholders for diagnostics this build does not offer.
  void bridgeHostTempo(const TransportFact&) {}
  void handleStimulus(const std::string&, const std::string&) {}
  void sendStimulusToProcessor(const std::string&) {}
  void sendDiagnosticReport() {}
  bool applyPresetStimulus(const std::string&) { return false; }
  void adoptSignalMessage(const void*, size_t) {}

  // Bridge replies.
  void sendHello();
  void replayLifecycle();

  // Read access for diagnostics and tests.
  const DiagnosticLifecycleLog& lifecycle() const { return lifecycleLog; }
  DiagnosticLifecycleLog& lifecycleForTesting() { return lifecycleLog; }
  const HostFacts& currentHostFacts() const { return hostFacts; }
  const PresetStateFacts& presetFacts() const { return presetState; }
  const CcMap& currentCcMap() const { return ccMap; }
  bool hasAdoptedCcMap() const { return hasCcMap; }
  const std::string& runtimeHealthReport() const { return runtimeReport; }
  uint32_t subscribedFeeds() const { return feedMask; }
  double subscribedRateHz() const { return feedRateHz; }
  bool cadenceClockRunning() const { return cadenceTimer != nullptr; }
  bool paramValuesRestartPending() const { return restartPending; }
  BankControl& bankKeeper() { return *bankControl; }
  // The run loop of the host context, for editor views whose frame offers none.
  Steinberg::Linux::IRunLoop* runLoopForViews() const { return hostRunLoop; }

 private:
  friend class BankBridge;

  void captureHostIdentity(Steinberg::FUnknown* context);
  void refreshPresetFacts();
  void startCadenceClock();
  void stopCadenceClock();
  static void onCadenceTimer(void* context);
  // Hosts call setParamNormalized while holding locks that their own
  // restartComponent takes again, so the program change only posts the
  // restart; the next tick of the cadence clock (the host's run loop when it
  // offers one) delivers it once, after the host's call has returned.
  void postParamValuesRestart() { restartPending = true; }
  void deliverPendingRestart();

  // Parameter helpers.
  const halvo_param_desc* paramForKey(const std::string& key) const;
  double plainOf(uint32_t id, double normalized) const;
  void setParamFromState(uint32_t id, double normalized);

  // Messages to the processor; false when nothing could be sent.
  bool sendBytesMessage(const char* id, const void* data, size_t size);
  bool sendTransportPoll(bool reset);

  // Bridge dispatch steps.
  void subscribeFeeds(const BridgeMessage& message);
  void replyState();
  void restoreStateFromBridge(const BridgeMessage& message, size_t messageBytes);

  // Runtime-health texts from the processor that the controller keeps.
  void adoptRuntimeReport(const char* data, size_t size);

  BankBridge bankBridge;
  std::unique_ptr<BankControl> bankControl;
  BridgeSink bridgeSink;
  int32_t lastEditorParam = -1;
  double lastEditorNormalized = -1.0;
  CcMap ccMap{};
  bool hasCcMap = false;
  std::string runtimeReport;
  HostFacts hostFacts{};
  bool helloSent = false;
  uint32_t hostChangeSeq = 0;
  PresetStateFacts presetState{};
  double factoryValues[HALVO_PARAM_COUNT] = {};
  bool factoryApplied = false;
  uint32_t feedMask = 0;
  double feedRateHz = 0.0;
  DiagnosticLifecycleLog lifecycleLog;
  TransportFact lastTransport{};
  bool hasLastTransport = false;
  double lastTransportSentMs = -1.0;
  bool transportResetPending = false;
  platform::Timer* cadenceTimer = nullptr;
  bool restartPending = false;
  double lastTempo = 0.0;
  int32_t lastNumerator = 0;
  int32_t lastDenominator = 0;
  // The host's run loop, when its context offers one: the cadence clock runs
  // on it instead of a GLib timeout.
  Steinberg::Linux::IRunLoop* hostRunLoop = nullptr;
};

}  // namespace halvo
