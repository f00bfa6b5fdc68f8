#include "plugin/factory.h"

#include "controller/halvo_controller.h"
#include "plugin/processor.h"

using namespace Steinberg;

namespace halvo {

namespace {

const PFactoryInfo& factoryRecord() {
    static const PFactoryInfo info("Halvo Music", "https://halvomusic.example", "support@halvomusic.example",
                                   PFactoryInfo::kUnicode);
    return info;
}

const PClassInfo2& processorClassRecord() {
    static const PClassInfo2 info(kProcessorUid.toTUID(), PClassInfo::kManyInstances, Vst::kVstAudioEffectClass,
                                  "Orvane", Vst::kDistributable, Vst::PlugType::kInstrumentSynth, nullptr, "0.1.0",
                                  Vst::kVstVersionString);
    return info;
}

}  // namespace

CPluginFactory* buildPluginFactory() {
    auto* factory = new CPluginFactory(factoryRecord());
    factory->registerClass(&processorClassRecord(), &HalvoProcessor::createInstance);
    // The controller class, after the processor.
    static const PClassInfo2 controllerInfo(kControllerUid.toTUID(), PClassInfo::kManyInstances,
                                            Vst::kVstComponentControllerClass, "Orvane Controller", 0, "", nullptr,
                                            "0.1.0", Vst::kVstVersionString);
    factory->registerClass(&controllerInfo, &HalvoController::createInstance);
    return factory;
}

}  // namespace halvo
