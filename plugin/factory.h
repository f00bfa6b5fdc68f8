// The module's class factory: the factory record and the class records.
#pragma once

#include "vst3/helpers/plugin_factory.h"

namespace halvo {

// Builds the process-wide factory with every class registered. Called once
// per factory life by GetPluginFactory.
Steinberg::CPluginFactory* buildPluginFactory();

}  // namespace halvo
