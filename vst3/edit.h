// Controller-side interfaces: the edit controller, the host's component
// handler, MIDI mapping, units and program lists.
#pragma once

#include "vst3/messages.h"
#include "vst3/processing.h"

namespace Steinberg {
// A forward declaration is enough, since createView only returns a pointer to it.
class IPlugView;

namespace Vst {

// Filled by the controller to describe one parameter to the host. It crosses the binary boundary,
// so field order and sizes are fixed; the checks at the end of the namespace stop the build if
// they move.
struct ParameterInfo {
    enum ParameterFlags : int32 {
        kNoFlags = 0,
        kCanAutomate = 1 << 0,
        kIsReadOnly = 1 << 1,
        kIsWrapAround = 1 << 2,
        kIsList = 1 << 3,
        kIsHidden = 1 << 4,
        // The values jump from bit 4 to bit 15 here, so flags cannot be numbered by their position
        // in the list.
        kIsProgramChange = 1 << 15,
        kIsBypass = 1 << 16,
    };

    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    // Counts steps, not states: 0 is continuous, 1 is a toggle, and 2 gives three states at
    // normalized 0, 0.5 and 1.
    int32 stepCount;
    // Normalized to 0..1 like the values exchanged with the host, not in the plain unit shown to
    // the user.
    ParamValue defaultNormalizedValue;
    UnitID unitId;
    int32 flags;
};

// All bits set, which lies above kMaxParamId and so cannot collide with an ID from the valid
// range.
constexpr ParamID kNoParamId = 0xFFFFFFFFu;
constexpr ParamID kMinParamId = 0;
constexpr ParamID kMaxParamId = 0x7FFFFFFFu;

constexpr UnitID kRootUnitId = 0;
// Unit IDs from 0 up are real units, so -1 can mark the root, which has no parent.
constexpr UnitID kNoParentUnitId = -1;
constexpr ProgramListID kNoProgramListId = -1;
// Passed as a program index to say that the whole list changed rather than one program.
constexpr int32 kAllProgramInvalid = -1;

// Independent bits that one restartComponent call can combine: a latency change together with new
// parameter titles is 8 | 16 = 24.
enum RestartFlags : int32 {
    kReloadComponent = 1 << 0,
    kIoChanged = 1 << 1,
    kParamValuesChanged = 1 << 2,
    kLatencyChanged = 1 << 3,
    kParamTitlesChanged = 1 << 4,
    kMidiCCAssignmentChanged = 1 << 5,
    kNoteExpressionChanged = 1 << 6,
    kIoTitlesChanged = 1 << 7,
    kPrefetchableSupportChanged = 1 << 8,
    kRoutingInfoChanged = 1 << 9,
    kKeyswitchChanged = 1 << 10,
    kParamIDMappingChanged = 1 << 11,
};

enum KnobModes : int32 { kCircularMode = 0, kRelativCircularMode = 1, kLinearMode = 2 };

namespace ViewType {
constexpr const char8* kEditor = "editor";
}

// MIDI controller numbers: 0..127 are the MIDI CCs, then the non-CC sources.
enum ControllerNumbers : int16 {
    kCtrlBankSelectMSB = 0,
    kCtrlModWheel = 1,
    kCtrlBreath = 2,
    kCtrlFoot = 4,
    kCtrlPortaTime = 5,
    kCtrlDataEntryMSB = 6,
    kCtrlVolume = 7,
    kCtrlBalance = 8,
    kCtrlPan = 10,
    kCtrlExpression = 11,
    kCtrlBankSelectLSB = 32,
    kCtrlSustainOnOff = 64,
    kCtrlPortaOnOff = 65,
    kCtrlSustenutoOnOff = 66,
    kCtrlSoftPedalOnOff = 67,
    kCtrlAllSoundsOff = 120,
    kCtrlResetAllCtrlers = 121,
    kCtrlLocalCtrlOnOff = 122,
    kCtrlAllNotesOff = 123,
    // From here on the numbers exceed the 7-bit range of MIDI controllers, so these sources never
    // clash with a real CC.
    kAfterTouch = 128,
    kPitchBend = 129,
    // Counts the sources 0 to 129, which makes it the bound for loops and tables over them.
    // kCtrlProgramChange shares the value 130, so one switch cannot have a case for both, and such
    // a table has no slot for the entries from there on.
    kCountCtrlNumber = 130,
    kCtrlProgramChange = 130,
    kCtrlPolyPressure = 131,
    kCtrlQuarterFrame = 132,
};

// Implemented by the host and called by the controller, the opposite direction to IEditController.
// As in the other interfaces here, the order of the methods is the vtable order, so reordering or
// inserting one breaks binary compatibility.
class IComponentHandler : public FUnknown {
public:
    // Opens a gesture on one parameter: beginEdit, then performEdit for each new value, then
    // endEdit with the same ID. The host relies on the bracket to record automation, so a knob
    // drag is one begin, many performs and one end.
    virtual tresult PLUGIN_API beginEdit(ParamID id) = 0;
    virtual tresult PLUGIN_API performEdit(ParamID id, ParamValue valueNormalized) = 0;
    virtual tresult PLUGIN_API endEdit(ParamID id) = 0;
    virtual tresult PLUGIN_API restartComponent(int32 flags) = 0;

    ORVANE_DECLARE_IID(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6)
};

// An optional extension, reached by calling queryInterface on the host's handler; a host without
// it refuses, so callers need a fallback.
class IComponentHandler2 : public FUnknown {
public:
    virtual tresult PLUGIN_API setDirty(TBool state) = 0;
    virtual tresult PLUGIN_API requestOpenEditor(FIDString name) = 0;
    // Brackets edits of several parameters that belong together; each parameter still needs its
    // own beginEdit and endEdit inside the group.
    virtual tresult PLUGIN_API startGroupEdit() = 0;
    virtual tresult PLUGIN_API finishGroupEdit() = 0;

    ORVANE_DECLARE_IID(0xF040B4B3, 0xA36045EC, 0xABCDC045, 0xB4D5A2CC)
};

class IComponentHandlerBusActivation : public FUnknown {
public:
    // Only a request: the host decides, and the bus changes state when the host activates it on
    // the component.
    virtual tresult PLUGIN_API requestBusActivation(MediaType type, BusDirection dir, int32 index, TBool state) = 0;

    ORVANE_DECLARE_IID(0x067D02C1, 0x5B4E274D, 0xA92D90FD, 0x6EAF7240)
};

// Derives from IPluginBase, so the inherited methods occupy the vtable slots before these.
class IEditController : public IPluginBase {
public:
    // Receives the state saved by the processing component, so that the controller can show
    // matching values; setState and getState carry the controller's own data instead.
    virtual tresult PLUGIN_API setComponentState(IBStream* state) = 0;
    virtual tresult PLUGIN_API setState(IBStream* state) = 0;
    virtual tresult PLUGIN_API getState(IBStream* state) = 0;
    virtual int32 PLUGIN_API getParameterCount() = 0;
    // Takes a position from 0 to getParameterCount() - 1, while the later parameter methods take
    // the ID found in the returned info. The two need not be equal.
    virtual tresult PLUGIN_API getParameterInfo(int32 paramIndex, ParameterInfo& info) = 0;
    virtual tresult PLUGIN_API getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) = 0;
    virtual tresult PLUGIN_API getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) = 0;
    // Together with plainParamToNormalized this must form a round trip, or values shift when the
    // host converts back and forth. For a linear 0 to 200 range, 0.25 becomes 50 and 50 becomes
    // 0.25.
    virtual ParamValue PLUGIN_API normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
    virtual ParamValue PLUGIN_API plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
    virtual ParamValue PLUGIN_API getParamNormalized(ParamID id) = 0;
    // Brings the controller up to date with a value the host already has, so it is not answered
    // with performEdit, which would send the change back.
    virtual tresult PLUGIN_API setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult PLUGIN_API setComponentHandler(IComponentHandler* handler) = 0;
    // The caller owns the returned reference and must release it; null means there is no view of
    // that name.
    virtual IPlugView* PLUGIN_API createView(FIDString name) = 0;

    ORVANE_DECLARE_IID(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E)
};

class IEditController2 : public FUnknown {
public:
    virtual tresult PLUGIN_API setKnobMode(KnobMode mode) = 0;
    // A nonzero onlyCheck asks whether help exists without opening it; openAboutBox follows the
    // same rule.
    virtual tresult PLUGIN_API openHelp(TBool onlyCheck) = 0;
    virtual tresult PLUGIN_API openAboutBox(TBool onlyCheck) = 0;

    ORVANE_DECLARE_IID(0x7F4EFE59, 0xF3204967, 0xAC27A3AE, 0xAFB63038)
};

class IEditControllerHostEditing : public FUnknown {
public:
    // The counterpart of beginEdit for gestures that start in the host; each call is paired with
    // endEditFromHost for the same ID.
    virtual tresult PLUGIN_API beginEditFromHost(ParamID paramID) = 0;
    virtual tresult PLUGIN_API endEditFromHost(ParamID paramID) = 0;

    ORVANE_DECLARE_IID(0xC1271208, 0x70594098, 0xB9DD34B3, 0x6BB0195E)
};

// Lets the host turn incoming MIDI controllers into parameter changes. Hosts may keep the answers,
// so a changed assignment has to be announced with kMidiCCAssignmentChanged.
class IMidiMapping : public FUnknown {
public:
    virtual tresult PLUGIN_API getMidiControllerAssignment(int32 busIndex, int16 channel,
                                                           CtrlNumber midiControllerNumber, ParamID& id) = 0;

    ORVANE_DECLARE_IID(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5)
};

class IMidiLearn : public FUnknown {
public:
    virtual tresult PLUGIN_API onLiveMIDIControllerInput(int32 busIndex, int16 channel, CtrlNumber midiCC) = 0;

    ORVANE_DECLARE_IID(0x6B2449CC, 0x419740B5, 0xAB3C79DA, 0xC5FE5C86)
};

// Units form a tree through parentUnitId, and programListId links a unit to its programs or holds
// kNoProgramListId.
struct UnitInfo {
    UnitID id;
    UnitID parentUnitId;
    String128 name;
    ProgramListID programListId;
};

struct ProgramListInfo {
    ProgramListID id;
    String128 name;
    int32 programCount;
};

class IUnitHandler : public FUnknown {
public:
    virtual tresult PLUGIN_API notifyUnitSelection(UnitID unitId) = 0;
    virtual tresult PLUGIN_API notifyProgramListChange(ProgramListID listId, int32 programIndex) = 0;

    ORVANE_DECLARE_IID(0x4B5147F8, 0x4654486B, 0x8DAB30BA, 0x163A3C56)
};

class IUnitHandler2 : public FUnknown {
public:
    virtual tresult PLUGIN_API notifyUnitByBusChange() = 0;

    ORVANE_DECLARE_IID(0xF89F8CDF, 0x699E4BA5, 0x96AAC9A4, 0x81452B01)
};

class IUnitInfo : public FUnknown {
public:
    virtual int32 PLUGIN_API getUnitCount() = 0;
    // Indexed by position below getUnitCount(), whereas selectUnit and getUnitByBus work with unit
    // IDs.
    virtual tresult PLUGIN_API getUnitInfo(int32 unitIndex, UnitInfo& info) = 0;
    virtual int32 PLUGIN_API getProgramListCount() = 0;
    virtual tresult PLUGIN_API getProgramListInfo(int32 listIndex, ProgramListInfo& info) = 0;
    virtual tresult PLUGIN_API getProgramName(ProgramListID listId, int32 programIndex, String128 name) = 0;
    virtual tresult PLUGIN_API getProgramInfo(ProgramListID listId, int32 programIndex, CString attributeId,
                                              String128 attributeValue) = 0;
    virtual tresult PLUGIN_API hasProgramPitchNames(ProgramListID listId, int32 programIndex) = 0;
    virtual tresult PLUGIN_API getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch,
                                                   String128 name) = 0;
    virtual UnitID PLUGIN_API getSelectedUnit() = 0;
    virtual tresult PLUGIN_API selectUnit(UnitID unitId) = 0;
    virtual tresult PLUGIN_API getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel,
                                            UnitID& unitId) = 0;
    // The first argument has two meanings: a program list ID when programIndex names a program, or
    // a unit ID when programIndex is negative.
    virtual tresult PLUGIN_API setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) = 0;

    ORVANE_DECLARE_IID(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1)
};

class IProgramListData : public FUnknown {
public:
    // Asked before the transfer calls, since support can differ from list to list;
    // unitDataSupported plays the same part for units.
    virtual tresult PLUGIN_API programDataSupported(ProgramListID listId) = 0;
    virtual tresult PLUGIN_API getProgramData(ProgramListID listId, int32 programIndex, IBStream* data) = 0;
    virtual tresult PLUGIN_API setProgramData(ProgramListID listId, int32 programIndex, IBStream* data) = 0;

    ORVANE_DECLARE_IID(0x8683B01F, 0x7B354F70, 0xA2651DEC, 0x353AF4FF)
};

class IUnitData : public FUnknown {
public:
    virtual tresult PLUGIN_API unitDataSupported(UnitID unitId) = 0;
    virtual tresult PLUGIN_API getUnitData(UnitID unitId, IBStream* data) = 0;
    virtual tresult PLUGIN_API setUnitData(UnitID unitId, IBStream* data) = 0;

    ORVANE_DECLARE_IID(0x6C389611, 0xD391455D, 0xB870B833, 0x94A0EFDD)
};

// The 4-byte ID and three 256-byte strings end at 772, and stepCount brings that to 776, a
// multiple of 8. The double therefore needs no padding before it, and the last two fields end at
// exactly 792.
static_assert(sizeof(ParameterInfo) == 792 && alignof(ParameterInfo) == 8);
ORVANE_OFFSET_CHECK(ParameterInfo, id, 0);
ORVANE_OFFSET_CHECK(ParameterInfo, title, 4);
ORVANE_OFFSET_CHECK(ParameterInfo, shortTitle, 260);
ORVANE_OFFSET_CHECK(ParameterInfo, units, 516);
ORVANE_OFFSET_CHECK(ParameterInfo, stepCount, 772);
ORVANE_OFFSET_CHECK(ParameterInfo, defaultNormalizedValue, 776);
ORVANE_OFFSET_CHECK(ParameterInfo, unitId, 784);
ORVANE_OFFSET_CHECK(ParameterInfo, flags, 788);

// Only 4-byte and 2-byte members, so alignment is 4 and nothing is padded: 4 + 4 + 256 + 4 = 268.
static_assert(sizeof(UnitInfo) == 268 && alignof(UnitInfo) == 4);
ORVANE_OFFSET_CHECK(UnitInfo, id, 0);
ORVANE_OFFSET_CHECK(UnitInfo, parentUnitId, 4);
ORVANE_OFFSET_CHECK(UnitInfo, name, 8);
ORVANE_OFFSET_CHECK(UnitInfo, programListId, 264);

static_assert(sizeof(ProgramListInfo) == 264 && alignof(ProgramListInfo) == 4);
ORVANE_OFFSET_CHECK(ProgramListInfo, id, 0);
ORVANE_OFFSET_CHECK(ProgramListInfo, name, 4);
ORVANE_OFFSET_CHECK(ProgramListInfo, programCount, 260);

}  // namespace Vst
}  // namespace Steinberg
