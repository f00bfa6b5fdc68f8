#pragma once
// The host-visible parameter object built from one row of HALVO_PARAMS:
// title, units, step count and default, and the conversions between
// normalized values, plain values and display text. UI thread.

#include "plugin/params.h"
#include "vst3/helpers/parameters.h"

namespace halvo {

class HalvoParameter : public Steinberg::Vst::Parameter {
 public:
  explicit HalvoParameter(const halvo_param_desc& desc);
  ~HalvoParameter() override;

  bool toString(Steinberg::Vst::ParamValue normalized, Steinberg::Vst::String128 text) const override;
  bool fromString(const Steinberg::Vst::TChar* text, Steinberg::Vst::ParamValue& normalized) const override;
  Steinberg::Vst::ParamValue toPlain(Steinberg::Vst::ParamValue normalized) const override;
  Steinberg::Vst::ParamValue toNormalized(Steinberg::Vst::ParamValue plain) const override;

  const halvo_param_desc& descriptor() const { return *desc_; }

 private:
  const halvo_param_desc* desc_;  // static row, never owned
};

// Plain value of a row for a normalized value, as the parameter object
// computes it (lists: nearest index; toggles: 0 or 1; continuous: the range,
// quantized to the row's step when it has one). Any thread.
double halvoParamToPlain(const halvo_param_desc& desc, double normalized);

}  // namespace halvo
