// Controller-side parameter objects: plain normalized, plain range and
// string-list parameters. UI thread.
#pragma once

#include <string>
#include <vector>

#include "vst3/edit.h"
#include "vst3/helpers/fobject.h"

namespace Steinberg {
namespace Vst {

class Parameter : public FObject {
public:
    Parameter();
    explicit Parameter(const ParameterInfo& info);
    Parameter(const TChar* title, ParamID tag, const TChar* units = nullptr, ParamValue defaultValueNormalized = 0.,
              int32 stepCount = 0, int32 flags = ParameterInfo::kCanAutomate, UnitID unitID = kRootUnitId,
              const TChar* shortTitle = nullptr);

    const ParameterInfo& getInfo() const { return info; }
    ParameterInfo& getInfo() { return info; }
    void setUnitID(UnitID id) { info.unitId = id; }
    UnitID getUnitID() const { return info.unitId; }
    int32 getPrecision() const { return precision; }
    void setPrecision(int32 digits) { precision = digits; }

    virtual ParamValue getNormalized() const { return valueNormalized; }
    // Clamps into [0, 1]; true (and changed()) only when the value changed.
    // NaN is refused (false, value kept).
    virtual bool setNormalized(ParamValue value);

    // "On"/"Off" for toggles (plain value > 0.5), else the plain value with
    // `precision` decimals. False when there is nothing to show.
    virtual bool toString(ParamValue valueNormalized, String128 string) const;
    // Parses a leading number (NaN refused); the plain parameter does not clamp.
    virtual bool fromString(const TChar* string, ParamValue& valueNormalized) const;
    virtual ParamValue toPlain(ParamValue valueNormalized) const { return valueNormalized; }
    virtual ParamValue toNormalized(ParamValue plainValue) const { return plainValue; }

protected:
    ParameterInfo info;
    ParamValue valueNormalized = 0.;
    int32 precision = 4;
};

// Plain range min..max. Continuous (stepCount 0) maps linearly; discrete
// (stepCount n > 1) uses n+1 equal bins from min and expects n == max - min.
class RangeParameter : public Parameter {
public:
    RangeParameter(const TChar* title, ParamID tag, const TChar* units = nullptr, ParamValue minPlain = 0.,
                   ParamValue maxPlain = 1., ParamValue defaultValuePlain = 0., int32 stepCount = 0,
                   int32 flags = ParameterInfo::kCanAutomate, UnitID unitID = kRootUnitId,
                   const TChar* shortTitle = nullptr);
    RangeParameter(const ParameterInfo& paramInfo, ParamValue minPlain, ParamValue maxPlain);

    ParamValue getMin() const { return minPlain; }
    void setMin(ParamValue value) { minPlain = value; }
    ParamValue getMax() const { return maxPlain; }
    void setMax(ParamValue value) { maxPlain = value; }

    bool toString(ParamValue valueNormalized, String128 string) const override;
    // Continuous: clamps the plain value to [min, max]; discrete: an integer, unclamped.
    bool fromString(const TChar* string, ParamValue& valueNormalized) const override;
    ParamValue toPlain(ParamValue valueNormalized) const override;
    ParamValue toNormalized(ParamValue plainValue) const override;

protected:
    ParamValue minPlain;
    ParamValue maxPlain;
};

// A list of texts; N strings give stepCount N-1.
class StringListParameter : public Parameter {
public:
    StringListParameter(const TChar* title, ParamID tag, const TChar* units = nullptr,
                        int32 flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsList,
                        UnitID unitID = kRootUnitId, const TChar* shortTitle = nullptr);
    explicit StringListParameter(const ParameterInfo& paramInfo);

    void appendString(const TChar* string);
    bool replaceString(int32 index, const TChar* string);
    void clear();
    int32 getStringCount() const { return static_cast<int32>(strings.size()); }

    // False for an empty list.
    bool toString(ParamValue valueNormalized, String128 string) const override;
    // Exact, case-sensitive match of one of the texts.
    bool fromString(const TChar* string, ParamValue& valueNormalized) const override;
    ParamValue toPlain(ParamValue valueNormalized) const override;
    ParamValue toNormalized(ParamValue plainValue) const override;

protected:
    std::vector<std::u16string> strings;
};

}  // namespace Vst
}  // namespace Steinberg
