/*
 * Maps each parameter between three forms: the normalized value the host stores, the plain value
 * the kernel uses, and the text a user reads or types. Both display and plain conversion round a
 * list value through the same helper, so the label and the index agree. In the other direction,
 * typed text is tried as a word or label first and as a number second. The only state read is the
 * descriptor row captured at construction.
 */
#include "plugin/parameter.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin/json.h"
#include "vst3/helpers/ustring.h"

namespace halvo {

using Steinberg::Vst::ParamValue;
using Steinberg::Vst::String128;
using Steinberg::Vst::TChar;
namespace StringConvert = Steinberg::Vst::StringConvert;

namespace {

// A String128 parameter is really a pointer, so the size is taken from the type. Clearing the full
// field first leaves no old characters behind a shorter text.
void setText(String128 field, const char* utf8) {
  std::memset(field, 0, sizeof(String128));
  StringConvert::convertTruncating(utf8 != nullptr ? utf8 : "", field, 128);
}

// A list of n choices has n - 1 steps, so six options give 5. A list with fewer than two still
// reports 1, because the host takes 0 to mean continuous.
int32_t stepCountOf(const halvo_param_desc& d) {
  switch (d.kind) {
    case halvo_param_kind::list:
      return d.optionCount < 2 ? 1 : d.optionCount - 1;
    case halvo_param_kind::toggle:
      return 1;
    default:
      return 0;
  }
}

// The option index a list shows for a normalized value, as a double so that
// a NaN stays visible to the caller.
double listIndex(const halvo_param_desc& d, double normalized) {
  // Adding 0.5 before the floor picks the nearest index: with six options, 0.2 gives floor(1.5) =
  // 1. It also absorbs rounding in stored fractions such as 2/19.
  double index = std::floor((d.optionCount - 1) * normalized + 0.5);
  if (index < 0) index = 0;
  if (index > d.optionCount - 1) index = d.optionCount - 1;
  return index;
}

}  // namespace

double halvoParamToPlain(const halvo_param_desc& d, double normalized) {
  switch (d.kind) {
    case halvo_param_kind::list:
      return listIndex(d, normalized);
    case halvo_param_kind::toggle:
      return normalized >= 0.5 ? 1.0 : 0.0;
    default: {
      double n = normalized;
      if (n < 0) n = 0;
      if (n > 1) n = 1;
      double value = d.min + n * (d.max - d.min);
      // Quantizing comes after clamping and snaps to multiples of the step counted from zero, not
      // from the row's minimum.
      if (d.step != 0) value = d.step * std::floor(value / d.step + 0.5);
      return value;
    }
  }
}

// Keeps the address of the row, not a copy, so the row must outlive this object.
HalvoParameter::HalvoParameter(const halvo_param_desc& desc) : desc_(&desc) {
  info.id = desc.id;
  setText(info.title, desc.name);
  setText(info.shortTitle, desc.name);
  setText(info.units, desc.units);
  info.stepCount = stepCountOf(desc);
  info.defaultNormalizedValue = desc.defaultNormalized;
  info.unitId = Steinberg::Vst::kRootUnitId;
  info.flags = Steinberg::Vst::ParameterInfo::kCanAutomate;
  valueNormalized = desc.defaultNormalized;
}

HalvoParameter::~HalvoParameter() = default;

ParamValue HalvoParameter::toPlain(ParamValue normalized) const { return halvoParamToPlain(*desc_, normalized); }

ParamValue HalvoParameter::toNormalized(ParamValue plain) const { return halvo_param_normalize(desc_, plain); }

bool HalvoParameter::toString(ParamValue normalized, String128 text) const {
  if (text == nullptr) return false;
  const halvo_param_desc& d = *desc_;
  std::string out;
  // A list row without a label array falls through to the last branch and shows its index as a
  // number.
  if (d.kind == halvo_param_kind::list && d.options != nullptr) {
    double index = listIndex(d, normalized);
    if (index >= 0 && index <= d.optionCount - 1) {  // false for NaN
      const char* label = d.options[static_cast<int>(index)];
      if (label != nullptr) out = label;
    }
  } else if (d.kind == halvo_param_kind::toggle) {
    out = normalized >= 0.5 ? "on" : "off";
  } else {
    double plain = toPlain(normalized);
    if (std::isnan(plain)) {
      out = "nan";  // only a NaN from the host gets here
    } else {
      jsonAppendNumber(out, plain);
    }
  }
  setText(text, out.c_str());
  return true;
}

bool HalvoParameter::fromString(const TChar* text, ParamValue& normalized) const {
  if (text == nullptr) return false;
  std::string s = StringConvert::convert(text);
  if (s.size() > 255) s.resize(255);
  const halvo_param_desc& d = *desc_;

  if (d.kind == halvo_param_kind::toggle) {
    if (s == "on" || s == "true") {
      normalized = 1.0;
      return true;
    }
    if (s == "off" || s == "false") {
      normalized = 0.0;
      return true;
    }
  }
  // Labels win over numbers. On a ratio row "2.00" matches the sixth label and gives 5/19, while
  // "2" matches none and is read below as index 2, giving 2/19.
  if (d.kind == halvo_param_kind::list && d.options != nullptr) {
    for (int32_t i = 0; i < d.optionCount; ++i) {
      if (d.options[i] != nullptr && s == d.options[i]) {
        normalized = d.optionCount > 1 ? static_cast<double>(i) / (d.optionCount - 1) : 0.0;
        return true;
      }
    }
  }

  // A decimal number from the start; the C locale's strtod would also read
  // hexadecimal and words like "inf", so read through the shared reader,
  // which implements the same syntax locale-independently.
  Reader r(s.data(), s.size());
  double value = 0.0;
  // strtod skips any leading white space, the reader only JSON's; widen it.
  while (r.cursor < r.end && (*r.cursor == ' ' || *r.cursor == '\t' || *r.cursor == '\n' || *r.cursor == '\v' ||
                              *r.cursor == '\f' || *r.cursor == '\r')) {
    ++r.cursor;
  }
  if (!parseNumber(r, &value)) return false;

  double result = 0.0;
  // A fractional list position is kept: 2.5 becomes 2.5/19, and rounding waits until the value is
  // displayed or converted to plain.
  switch (d.kind) {
    case halvo_param_kind::list: {
      if (d.optionCount < 2) {
        result = 0.0;
      } else {
        double v = value;
        if (v < 0) v = 0;
        if (v > d.optionCount - 1) v = d.optionCount - 1;
        result = v / (d.optionCount - 1);
      }
      break;
    }
    case halvo_param_kind::toggle:
      result = value == 0 ? 0.0 : 1.0;
      break;
    default: {
      if (d.min == d.max) {
        result = 0.0;
      } else {
        double n = (value - d.min) / (d.max - d.min);
        if (n < 0) n = 0;
        if (n > 1) n = 1;
        result = n;
      }
      break;
    }
  }
  if (std::isnan(result)) return false;  // "nan" typed by a user is no value
  normalized = result;
  return true;
}

}  // namespace halvo
