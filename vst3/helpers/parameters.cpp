/*
 * Converts parameter values between the normalized range 0 to 1, plain values and display text.
 * The stored value is normalized, and the virtual toPlain and toNormalized supply each class's
 * mapping for the text methods. Stepped ranges and string lists share binIndex, so both pick steps
 * by the same rule. A string list derives its step count from its contents, so its strings and
 * stepCount must change together.
 */
#include "vst3/helpers/parameters.h"

#include <cmath>

#include "vst3/helpers/ustring.h"

namespace Steinberg {
namespace Vst {

namespace {

void setText(String128 field, const TChar* text) {
    // Clears the whole field first, so no old characters remain behind a shorter text.
    std::memset(field, 0, sizeof(String128));
    strcpy16(field, 128, text);
}

// n+1 equal bins over [0, 1]; the index is kept within [0, n].
int64 binIndex(ParamValue valueNormalized, int32 stepCount) {
    // With stepCount 4 there are five bins: 0.5 gives trunc(2.5) = 2, while 1.0 gives 5 and is cut
    // to 4 below.
    double scaled = std::trunc(valueNormalized * (stepCount + 1));
    // Written as a negated test so that NaN also ends up in bin 0 instead of reaching the integer
    // cast.
    if (!(scaled > 0)) return 0;
    if (scaled > stepCount) return stepCount;
    return static_cast<int64>(scaled);
}

}  // namespace

// ---------------------------------------------------------------- Parameter

Parameter::Parameter() { std::memset(&info, 0, sizeof(info)); }

Parameter::Parameter(const ParameterInfo& paramInfo) : info(paramInfo), valueNormalized(paramInfo.defaultNormalizedValue) {}

Parameter::Parameter(const TChar* title, ParamID tag, const TChar* units, ParamValue defaultValueNormalized,
                     int32 stepCount, int32 flags, UnitID unitID, const TChar* shortTitle) {
    std::memset(&info, 0, sizeof(info));
    setText(info.title, title);
    setText(info.units, units);
    setText(info.shortTitle, shortTitle);
    info.id = tag;
    info.stepCount = stepCount;
    info.defaultNormalizedValue = defaultValueNormalized;
    info.flags = flags;
    info.unitId = unitID;
    valueNormalized = defaultValueNormalized;
}

bool Parameter::setNormalized(ParamValue value) {
    // NaN fails both clamp comparisons and never equals the stored value, so without this test it
    // would be stored and announced.
    if (std::isnan(value)) return false;
    if (value > 1.0) value = 1.0;
    if (value < 0.0) value = 0.0;
    if (value == valueNormalized) return false;
    valueNormalized = value;
    // Comes after the store, so dependents that read the parameter in update() get the new value.
    changed();
    return true;
}

bool Parameter::toString(ParamValue value, String128 string) const {
    if (string == nullptr) return false;
    UString wrapper(string, 128);
    if (info.stepCount == 1) {
        // Strictly greater, so a plain value of exactly 0.5 reads "Off".
        wrapper.fromAscii(toPlain(value) > 0.5 ? "On" : "Off");
        return true;
    }
    return wrapper.printFloat(toPlain(value), precision);
}

bool Parameter::fromString(const TChar* string, ParamValue& value) const {
    if (string == nullptr) return false;
    // UString takes a writable buffer, hence the const_cast; the length includes the terminator.
    UString wrapper(const_cast<TChar*>(string), strlen16(string) + 1);
    double parsed = 0;
    if (!wrapper.scanFloat(parsed) || std::isnan(parsed)) return false;
    value = parsed;
    return true;
}

// ---------------------------------------------------------------- RangeParameter

RangeParameter::RangeParameter(const TChar* title, ParamID tag, const TChar* units, ParamValue minValue,
                               ParamValue maxValue, ParamValue defaultValuePlain, int32 stepCount, int32 flags,
                               UnitID unitID, const TChar* shortTitle)
    : Parameter(title, tag, units, 0., stepCount, flags, unitID, shortTitle), minPlain(minValue), maxPlain(maxValue) {
    // The base constructor got a placeholder 0 because minPlain and maxPlain are not set until it
    // has finished. A default of 70 in a range of 20 to 220 becomes 50 / 200 = 0.25.
    info.defaultNormalizedValue = valueNormalized = RangeParameter::toNormalized(defaultValuePlain);
}

RangeParameter::RangeParameter(const ParameterInfo& paramInfo, ParamValue minValue, ParamValue maxValue)
    : Parameter(paramInfo), minPlain(minValue), maxPlain(maxValue) {
    // The info carries a plain default here.
    info.defaultNormalizedValue = valueNormalized = RangeParameter::toNormalized(paramInfo.defaultNormalizedValue);
}

ParamValue RangeParameter::toPlain(ParamValue value) const {
    // With minimum 1 and stepCount 4, the value 0.5 falls in bin 2 and gives 3; toNormalized(3)
    // returns 2 / 4 = 0.5, so whole steps survive the round trip.
    if (info.stepCount > 1) return minPlain + static_cast<double>(binIndex(value, info.stepCount));
    return minPlain + value * (maxPlain - minPlain);
}

ParamValue RangeParameter::toNormalized(ParamValue plain) const {
    if (info.stepCount > 1) return (plain - minPlain) / info.stepCount;
    // An empty range would divide by zero, so its single plain value maps to 0.
    if (maxPlain == minPlain) return 0.;
    return (plain - minPlain) / (maxPlain - minPlain);
}

bool RangeParameter::toString(ParamValue value, String128 string) const {
    if (string == nullptr) return false;
    if (info.stepCount > 1) {
        UString wrapper(string, 128);
        return wrapper.printInt(static_cast<int64>(toPlain(value)));
    }
    return Parameter::toString(value, string);
}

bool RangeParameter::fromString(const TChar* string, ParamValue& value) const {
    if (string == nullptr) return false;
    UString wrapper(const_cast<TChar*>(string), strlen16(string) + 1);
    if (info.stepCount > 1) {
        int64 plain = 0;
        if (!wrapper.scanInt(plain)) return false;
        // With minimum 1 and stepCount 4, the text "7" gives 6 / 4 = 1.5; setNormalized would
        // clamp that to 1.
        value = toNormalized(static_cast<double>(plain));
        return true;
    }
    double plain = 0;
    if (!wrapper.scanFloat(plain) || std::isnan(plain)) return false;
    if (plain > maxPlain) plain = maxPlain;
    if (plain < minPlain) plain = minPlain;
    value = toNormalized(plain);
    return true;
}

// ---------------------------------------------------------------- StringListParameter

StringListParameter::StringListParameter(const TChar* title, ParamID tag, const TChar* units, int32 flags,
                                         UnitID unitID, const TChar* shortTitle)
    : Parameter(title, tag, units, 0., -1, flags, unitID, shortTitle) {}

StringListParameter::StringListParameter(const ParameterInfo& paramInfo) : Parameter(paramInfo) {
    // The list starts empty, so the step count in the caller's info is replaced by the empty-list
    // value.
    info.stepCount = -1;
}

void StringListParameter::appendString(const TChar* string) {
    strings.emplace_back(string != nullptr ? string : u"");
    // Goes from -1 to 0 with the first string. The stored normalized value stays put, so growing
    // the list can change the text it selects: 0.5 means index 1 of three strings but index 2 of
    // five.
    info.stepCount++;
}

bool StringListParameter::replaceString(int32 index, const TChar* string) {
    if (index < 0 || index >= getStringCount()) return false;
    strings[static_cast<size_t>(index)] = string != nullptr ? string : u"";
    return true;
}

void StringListParameter::clear() {
    strings.clear();
    info.stepCount = -1;
}

ParamValue StringListParameter::toPlain(ParamValue value) const {
    // Covers the empty list (-1) and a single string (0); in toNormalized the same test also
    // prevents a division by zero.
    if (info.stepCount <= 0) return 0;
    return static_cast<double>(binIndex(value, info.stepCount));
}

ParamValue StringListParameter::toNormalized(ParamValue plain) const {
    if (info.stepCount <= 0) return 0;
    return plain / info.stepCount;
}

bool StringListParameter::toString(ParamValue value, String128 string) const {
    if (string == nullptr) return false;
    auto index = static_cast<size_t>(toPlain(value));
    // An empty list yields index 0 from toPlain, and this check turns that into false.
    if (index >= strings.size()) return false;
    strcpy16(string, 128, strings[index].c_str());
    return true;
}

bool StringListParameter::fromString(const TChar* string, ParamValue& value) const {
    if (string == nullptr) return false;
    for (size_t i = 0; i < strings.size(); ++i) {
        // The first match wins, so a duplicate text yields the lower index.
        if (strings[i] == string) {
            value = toNormalized(static_cast<double>(i));
            return true;
        }
    }
    return false;
}

}  // namespace Vst
}  // namespace Steinberg
