#include "plugin/factory.h"

#include "controller/halvo_controller.h"
#include "plugin/processor.h"

using namespace Steinberg;

namespace halvo {

// The test bundle around the program double is no instrument: it has a name
// that says so and class IDs of its own, so that a host can never take it
// for the product.
#ifdef ORVANE_TEST_DOUBLE_BUNDLE
#define ORVANE_CLASS_NAME "Orvane Test Double"
#else
#define ORVANE_CLASS_NAME "Orvane"
#endif

namespace {

#ifdef ORVANE_TEST_DOUBLE_BUNDLE
const FUID kBundleProcessorUid(0x4F52564Eu, 0x54535450u, 0x9D51C8E3u, 0xF217D001u);
const FUID kBundleControllerUid(0x4F52564Eu, 0x54535443u, 0x9D51C8E3u, 0xF217D002u);

// The processor reports this bundle's controller class.
FUnknown* createBundleProcessor(void* context) {
    FUnknown* object = HalvoProcessor::createInstance(context);
    static_cast<HalvoProcessor*>(static_cast<Vst::IAudioProcessor*>(object))->setControllerClass(kBundleControllerUid);
    return object;
}
#else
const FUID& kBundleProcessorUid = kProcessorUid;
const FUID& kBundleControllerUid = kControllerUid;
FUnknown* createBundleProcessor(void* context) { return HalvoProcessor::createInstance(context); }
#endif

const PFactoryInfo& factoryRecord() {
    static const PFactoryInfo info("Halvo Music", "https://halvomusic.example", "support@halvomusic.example",
                                   PFactoryInfo::kUnicode);
    return info;
}

const PClassInfo2& processorClassRecord() {
    static const PClassInfo2 info(kBundleProcessorUid.toTUID(), PClassInfo::kManyInstances, Vst::kVstAudioEffectClass,
                                  ORVANE_CLASS_NAME, Vst::kDistributable, Vst::PlugType::kInstrumentSynth, nullptr, "0.1.0",
                                  Vst::kVstVersionString);
    return info;
}

}  // namespace

CPluginFactory* buildPluginFactory() {
    auto* factory = new CPluginFactory(factoryRecord());
    factory->registerClass(&processorClassRecord(), &createBundleProcessor);
    // The controller class, after the processor.
    static const PClassInfo2 controllerInfo(kBundleControllerUid.toTUID(), PClassInfo::kManyInstances,
                                            Vst::kVstComponentControllerClass, ORVANE_CLASS_NAME " Controller", 0, "", nullptr,
                                            "0.1.0", Vst::kVstVersionString);
    factory->registerClass(&controllerInfo, &HalvoController::createInstance);
    return factory;
}

}  // namespace halvo
