// Optional note-expression and keyswitch description interfaces (controller side).
#pragma once

#include "vst3/processing.h"

namespace Steinberg {
namespace Vst {

// The unsigned base type matches NoteExpressionTypeID and is needed for kInvalidTypeID, which does
// not fit in an int32.
enum NoteExpressionTypeIDs : uint32 {
    kVolumeTypeID = 0,
    kPanTypeID = 1,
    kTuningTypeID = 2,
    kVibratoTypeID = 3,
    kExpressionTypeID = 4,
    kBrightnessTypeID = 5,
    kTextTypeID = 6,
    kPhonemeTypeID = 7,
    // Custom ids start far above the predefined ones, which end at 7.
    kCustomStart = 100000,
    kCustomEnd = 200000,
    kInvalidTypeID = 0xFFFFFFFFu,
};

// Three doubles take 24 bytes and stepCount 4; four bytes of tail padding bring the size to 32.
struct NoteExpressionValueDescription {
    NoteExpressionValue defaultValue;
    NoteExpressionValue minimum;
    NoteExpressionValue maximum;
    int32 stepCount;
};

struct NoteExpressionTypeInfo {
    // Single bits that can be combined: bipolar and absolute together give 1 | 4 = 5.
    enum NoteExpressionTypeFlags : int32 {
        kIsBipolar = 1 << 0,
        kIsOneShot = 1 << 1,
        kIsAbsolute = 1 << 2,
        // Tells the reader that associatedParameterId holds a usable id; test it before using that
        // field.
        kAssociatedParameterIDValid = 1 << 3,
    };
    NoteExpressionTypeID typeId;
    String128 title;
    String128 shortTitle;
    // Display text for the value's unit of measure, whereas unitId below is a number.
    String128 units;
    int32 unitId;
    // The id, three 256-byte strings and unitId add up to 776, a multiple of 8, so the doubles in
    // here need no padding before them.
    NoteExpressionValueDescription valueDesc;
    ParamID associatedParameterId;
    int32 flags;
};

// Has no eight-byte members, so it aligns to 4: one id, two strings and five integers make 4 + 512
// + 20 = 536 bytes.
struct KeyswitchInfo {
    KeyswitchTypeID typeId;
    String128 title;
    String128 shortTitle;
    int32 keyswitchMin;
    int32 keyswitchMax;
    int32 keyRemapped;
    int32 unitId;
    int32 flags;
};

// The count applies to one bus and channel, and the info call then takes an index below that count
// with the same bus and channel.
class INoteExpressionController : public FUnknown {
public:
    virtual int32 PLUGIN_API getNoteExpressionCount(int32 busIndex, int16 channel) = 0;
    virtual tresult PLUGIN_API getNoteExpressionInfo(int32 busIndex, int16 channel, int32 noteExpressionIndex,
                                                     NoteExpressionTypeInfo& info) = 0;
    // Value to text, written into a buffer of 128 units. getNoteExpressionValueByString goes the
    // opposite way and returns the normalized value through its reference.
    virtual tresult PLUGIN_API getNoteExpressionStringByValue(int32 busIndex, int16 channel,
                                                              NoteExpressionTypeID id,
                                                              NoteExpressionValue valueNormalized,
                                                              String128 string) = 0;
    virtual tresult PLUGIN_API getNoteExpressionValueByString(int32 busIndex, int16 channel,
                                                              NoteExpressionTypeID id, const TChar* string,
                                                              NoteExpressionValue& valueNormalized) = 0;

    ORVANE_DECLARE_IID(0xB7F8F859, 0x41234872, 0x91169581, 0x4F3721A3)
};

class IKeyswitchController : public FUnknown {
public:
    virtual int32 PLUGIN_API getKeyswitchCount(int32 busIndex, int16 channel) = 0;
    virtual tresult PLUGIN_API getKeyswitchInfo(int32 busIndex, int16 channel, int32 keySwitchIndex,
                                                KeyswitchInfo& info) = 0;

    ORVANE_DECLARE_IID(0x1F2F76D3, 0xBFFB4B96, 0xB99527A5, 0x5EBCCEF4)
};

// These checks turn a changed field type, order or packing into a compile error, because host and
// plug-in read the same bytes without sharing a build.
static_assert(sizeof(NoteExpressionValueDescription) == 32 && alignof(NoteExpressionValueDescription) == 8);
ORVANE_OFFSET_CHECK(NoteExpressionValueDescription, defaultValue, 0);
ORVANE_OFFSET_CHECK(NoteExpressionValueDescription, minimum, 8);
ORVANE_OFFSET_CHECK(NoteExpressionValueDescription, maximum, 16);
ORVANE_OFFSET_CHECK(NoteExpressionValueDescription, stepCount, 24);

static_assert(sizeof(NoteExpressionTypeInfo) == 816 && alignof(NoteExpressionTypeInfo) == 8);
ORVANE_OFFSET_CHECK(NoteExpressionTypeInfo, typeId, 0);
ORVANE_OFFSET_CHECK(NoteExpressionTypeInfo, title, 4);
ORVANE_OFFSET_CHECK(NoteExpressionTypeInfo, shortTitle, 260);
ORVANE_OFFSET_CHECK(NoteExpressionTypeInfo, units, 516);
ORVANE_OFFSET_CHECK(NoteExpressionTypeInfo, unitId, 772);
ORVANE_OFFSET_CHECK(NoteExpressionTypeInfo, valueDesc, 776);
ORVANE_OFFSET_CHECK(NoteExpressionTypeInfo, associatedParameterId, 808);
ORVANE_OFFSET_CHECK(NoteExpressionTypeInfo, flags, 812);

// Every offset follows directly from the previous field's size; a gap would mean a member had
// changed type.
static_assert(sizeof(KeyswitchInfo) == 536 && alignof(KeyswitchInfo) == 4);
ORVANE_OFFSET_CHECK(KeyswitchInfo, typeId, 0);
ORVANE_OFFSET_CHECK(KeyswitchInfo, title, 4);
ORVANE_OFFSET_CHECK(KeyswitchInfo, shortTitle, 260);
ORVANE_OFFSET_CHECK(KeyswitchInfo, keyswitchMin, 516);
ORVANE_OFFSET_CHECK(KeyswitchInfo, keyswitchMax, 520);
ORVANE_OFFSET_CHECK(KeyswitchInfo, keyRemapped, 524);
ORVANE_OFFSET_CHECK(KeyswitchInfo, unitId, 528);
ORVANE_OFFSET_CHECK(KeyswitchInfo, flags, 532);

}  // namespace Vst
}  // namespace Steinberg
