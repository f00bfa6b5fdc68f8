// Binary contract of the declarations: interface IDs, vtable slots, result
// codes and constants. Struct sizes and offsets are checked at compile time
// in the headers themselves; including them all here makes those checks run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "vst3/core.h"
#include "vst3/edit.h"
#include "vst3/events.h"
#include "vst3/factory.h"
#include "vst3/messages.h"
#include "vst3/note_expression.h"
#include "vst3/param_changes.h"
#include "vst3/processing.h"
#include "vst3/runloop.h"
#include "vst3/stream.h"
#include "vst3/view.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Compares the declarations with literals written out here, for values that a separately built
// host and plug-in must agree on in binary form. Two tables drive the larger tests: one row per
// interface ID, turned into text by the hex helper, and one row per virtual method, turned into an
// index by slotOf. The loops use EXPECT rather than ASSERT, so a wrong row is reported by name and
// the rows after it are still checked. The last test reuses the hex helper to tie an ID's text
// form to its bytes in memory. The tests share no state and can run in any order.
std::string hex(const char* bytes) {
    std::string out;
    // Two hex digits plus the terminating null that snprintf writes.
    char buf[3];
    // The length is fixed at 16 because zero bytes are valid inside an ID. The FUnknown ID begins
    // with one, so stopping at a null would give an empty string. The caller must pass at least 16
    // readable bytes.
    for (int i = 0; i < 16; ++i) {
        // Without the cast, a byte such as 0xC0 would be negative where char is signed. It would
        // then widen to FFFFFFC0 and be cut to "FF" by the three-byte buffer.
        std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(bytes[i]));
        out += buf;
    }
    return out;
}

// One row of the ID table. The row owns nothing: its pointers refer to string literals and to the
// interface's own static ID.
struct IidCase {
    const char* name;
    // Raw bytes without a terminator, so they must go through hex and never be printed as a
    // string.
    const char* bytes;
    // Must hold 32 uppercase digits, because hex prints uppercase and the comparison is
    // case-sensitive.
    const char* expected;
};

// The # operator turns the argument into text as written, so a nested name such as Linux::IRunLoop
// keeps its qualifier in the failure message.
#define IID_CASE(I, text) IidCase{#I, I::iid, text}

TEST(Vst3Abi, InterfaceIdsHaveTheLinuxByteLayout) {
    const IidCase cases[] = {
        IID_CASE(FUnknown, "0000000000000000C000000000000046"),
        IID_CASE(IPluginBase, "22888DDB156E45AE8358B34808190625"),
        IID_CASE(IPluginFactory, "7A4D811C52114A1FAED9D2EE0B43BF9F"),
        IID_CASE(IPluginFactory2, "0007B650F24B4C0BA464EDB9F00B2ABB"),
        IID_CASE(IPluginFactory3, "4555A2ABC1234E579B12291036878931"),
        IID_CASE(IComponent, "E831FF31F2D54301928EBBEE25697802"),
        IID_CASE(IAudioProcessor, "42043F99B7DA453CA569E79D9AAEC33D"),
        IID_CASE(IProcessContextRequirements, "2A654303EF764E3D95B5FE83730EF6D0"),
        IID_CASE(IAudioPresentationLatency, "309ECE78EB7D4FAE8B2225D909FD08B6"),
        IID_CASE(IEditController, "DCD7BBE37742448DA874AACC979C759E"),
        IID_CASE(IEditController2, "7F4EFE59F3204967AC27A3AEAFB63038"),
        IID_CASE(IEditControllerHostEditing, "C127120870594098B9DD34B36BB0195E"),
        IID_CASE(IMidiMapping, "DF0FF9F749B74669B63AB7327ADBF5E5"),
        IID_CASE(IMidiLearn, "6B2449CC419740B5AB3C79DAC5FE5C86"),
        IID_CASE(IUnitInfo, "3D4BD6B5913A4FD2A886E768A5EB92C1"),
        IID_CASE(IUnitHandler, "4B5147F84654486B8DAB30BA163A3C56"),
        IID_CASE(IUnitHandler2, "F89F8CDF699E4BA596AAC9A481452B01"),
        IID_CASE(IProgramListData, "8683B01F7B354F70A2651DEC353AF4FF"),
        IID_CASE(IUnitData, "6C389611D391455DB870B83394A0EFDD"),
        IID_CASE(IConnectionPoint, "70A4156F6E6E4026989148BFAA60D8D1"),
        IID_CASE(IMessage, "936F033BC6C047DBBB0882F813C1E613"),
        IID_CASE(IAttributeList, "1E5F0AEBCC7F4533A254401138AD5EE4"),
        IID_CASE(IStreamAttributes, "D6CE2FFCEFAF4B8C9E74F1BB12DA44B4"),
        IID_CASE(IHostApplication, "58E595CCDB2D49698B6AAF8C36A664E5"),
        IID_CASE(IComponentHandler, "93A0BEA30BD045DB8E890B0CC1E46AC6"),
        IID_CASE(IComponentHandler2, "F040B4B3A36045ECABCDC045B4D5A2CC"),
        IID_CASE(IComponentHandlerBusActivation, "067D02C15B4E274DA92D90FD6EAF7240"),
        IID_CASE(IPlugInterfaceSupport, "4FB58B9E9EAA4E0FAB361C1CCCB56FEA"),
        IID_CASE(IBStream, "C3BF6EA2309947529B6BF9901EE33E9B"),
        IID_CASE(ISizeableStream, "04F9549EE02F4E6E87E86A8747F4E17F"),
        IID_CASE(IPlugView, "5BC32507D06049EAA6151B522B755B29"),
        IID_CASE(IPlugFrame, "367FAF01AFA946938D4DA2A0ED0882A3"),
        IID_CASE(IPlugViewContentScaleSupport, "65ED96908AC445258AADEF7A72EA703F"),
        IID_CASE(IParameterChanges, "A47796630BB64A56B44384A8466FEB9D"),
        IID_CASE(IParamValueQueue, "01263A18ED074F6F98C9D3564686F9BA"),
        IID_CASE(IEventList, "3A2C4214346349FEB2C4F397B9695A44"),
        IID_CASE(Linux::IRunLoop, "18C3536697764F1A9C5B83857A871389"),
        IID_CASE(Linux::IEventHandler, "561E65C913A0496F813A2C35654D7983"),
        IID_CASE(Linux::ITimerHandler, "10BDD94F41424774821FAD8FECA72CA9"),
        IID_CASE(INoteExpressionController, "B7F8F85941234872911695814F3721A3"),
        IID_CASE(IKeyswitchController, "1F2F76D3BFFB4B96B99527A55EBCCEF4"),
    };
    // hex returns a std::string, so this compares characters; two bare char pointers would be
    // compared by address.
    for (const IidCase& c : cases) EXPECT_EQ(hex(c.bytes), c.expected) << c.name;
}

// Under the Itanium ABI a pointer to a virtual member function holds
// 1 + the byte offset of its vtable entry.
template <class PMF>
long slotOf(PMF pmf) {
    // A member function pointer is two words in this ABI. Where it has another size, compilation
    // stops here instead of the copy below reading the wrong bytes.
    static_assert(sizeof(PMF) == 2 * sizeof(void*));
    // Mirrors the two words: the function address or encoded table offset, then the adjustment
    // applied to the object pointer before the call.
    struct Raw {
        uintptr_t ptr;
        uintptr_t adj;
    } raw;
    // The language has no cast from a member function pointer to an integer, so its bytes are
    // copied out. The compiler can still see through the copy.
    std::memcpy(&raw, &pmf, sizeof raw);
    // An even first word is the address of a non-virtual function, and a nonzero adjustment means
    // the method sits in a base that is not at offset zero. Either gives -1, which no row expects,
    // so the row fails.
    if ((raw.ptr & 1) == 0 || raw.adj != 0) return -1;
    // With 8-byte pointers, slot 6 is stored as 1 + 6 * 8 = 49, and (49 - 1) / 8 gives 6 again.
    return static_cast<long>((raw.ptr - 1) / sizeof(void*));
}

// Neighbouring literals join into one name such as "IComponent::setState". The method must not be
// overloaded, since slotOf could not then deduce which one is meant.
#define SLOT(I, method, expected) {#I "::" #method, slotOf(&I::method), expected}

// One row of the slot table. The slot is computed while the table is being built, before the loop
// compares it.
struct SlotCase {
    const char* name;
    long slot;
    long expected;
};

// FUnknown takes slots 0 to 2, so an interface derived straight from it starts at 3. One derived
// from IPluginBase starts at 5, after initialize and terminate. The factory interfaces extend one
// another, so their numbers run on from 3 to 9. Inserting or moving a method shifts the slots
// behind it, and a caller using the old order would then reach the wrong function.
TEST(Vst3Abi, VtableSlotsFollowTheDeclaredOrder) {
    const SlotCase cases[] = {
        SLOT(FUnknown, queryInterface, 0), SLOT(FUnknown, addRef, 1), SLOT(FUnknown, release, 2),
        SLOT(IPluginBase, initialize, 3), SLOT(IPluginBase, terminate, 4),
        SLOT(IPluginFactory, getFactoryInfo, 3), SLOT(IPluginFactory, countClasses, 4),
        SLOT(IPluginFactory, getClassInfo, 5), SLOT(IPluginFactory, createInstance, 6),
        SLOT(IPluginFactory2, getClassInfo2, 7), SLOT(IPluginFactory3, getClassInfoUnicode, 8),
        SLOT(IPluginFactory3, setHostContext, 9),
        SLOT(IComponent, getControllerClassId, 5), SLOT(IComponent, setIoMode, 6), SLOT(IComponent, getBusCount, 7),
        SLOT(IComponent, getBusInfo, 8), SLOT(IComponent, getRoutingInfo, 9), SLOT(IComponent, activateBus, 10),
        SLOT(IComponent, setActive, 11), SLOT(IComponent, setState, 12), SLOT(IComponent, getState, 13),
        SLOT(IAudioProcessor, setBusArrangements, 3), SLOT(IAudioProcessor, getBusArrangement, 4),
        SLOT(IAudioProcessor, canProcessSampleSize, 5), SLOT(IAudioProcessor, getLatencySamples, 6),
        SLOT(IAudioProcessor, setupProcessing, 7), SLOT(IAudioProcessor, setProcessing, 8),
        SLOT(IAudioProcessor, process, 9), SLOT(IAudioProcessor, getTailSamples, 10),
        SLOT(IProcessContextRequirements, getProcessContextRequirements, 3),
        SLOT(IAudioPresentationLatency, setAudioPresentationLatencySamples, 3),
        SLOT(IEditController, setComponentState, 5), SLOT(IEditController, setState, 6),
        SLOT(IEditController, getState, 7), SLOT(IEditController, getParameterCount, 8),
        SLOT(IEditController, getParameterInfo, 9), SLOT(IEditController, getParamStringByValue, 10),
        SLOT(IEditController, getParamValueByString, 11), SLOT(IEditController, normalizedParamToPlain, 12),
        SLOT(IEditController, plainParamToNormalized, 13), SLOT(IEditController, getParamNormalized, 14),
        SLOT(IEditController, setParamNormalized, 15), SLOT(IEditController, setComponentHandler, 16),
        SLOT(IEditController, createView, 17),
        SLOT(IEditController2, setKnobMode, 3), SLOT(IEditController2, openHelp, 4),
        SLOT(IEditController2, openAboutBox, 5),
        SLOT(IEditControllerHostEditing, beginEditFromHost, 3), SLOT(IEditControllerHostEditing, endEditFromHost, 4),
        SLOT(IMidiMapping, getMidiControllerAssignment, 3), SLOT(IMidiLearn, onLiveMIDIControllerInput, 3),
        SLOT(IUnitInfo, getUnitCount, 3), SLOT(IUnitInfo, getUnitInfo, 4), SLOT(IUnitInfo, getProgramListCount, 5),
        SLOT(IUnitInfo, getProgramListInfo, 6), SLOT(IUnitInfo, getProgramName, 7),
        SLOT(IUnitInfo, getProgramInfo, 8), SLOT(IUnitInfo, hasProgramPitchNames, 9),
        SLOT(IUnitInfo, getProgramPitchName, 10), SLOT(IUnitInfo, getSelectedUnit, 11),
        SLOT(IUnitInfo, selectUnit, 12), SLOT(IUnitInfo, getUnitByBus, 13), SLOT(IUnitInfo, setUnitProgramData, 14),
        SLOT(IUnitHandler, notifyUnitSelection, 3), SLOT(IUnitHandler, notifyProgramListChange, 4),
        SLOT(IUnitHandler2, notifyUnitByBusChange, 3),
        SLOT(IProgramListData, programDataSupported, 3), SLOT(IProgramListData, getProgramData, 4),
        SLOT(IProgramListData, setProgramData, 5),
        SLOT(IUnitData, unitDataSupported, 3), SLOT(IUnitData, getUnitData, 4), SLOT(IUnitData, setUnitData, 5),
        SLOT(IConnectionPoint, connect, 3), SLOT(IConnectionPoint, disconnect, 4), SLOT(IConnectionPoint, notify, 5),
        SLOT(IMessage, getMessageID, 3), SLOT(IMessage, setMessageID, 4), SLOT(IMessage, getAttributes, 5),
        SLOT(IAttributeList, setInt, 3), SLOT(IAttributeList, getInt, 4), SLOT(IAttributeList, setFloat, 5),
        SLOT(IAttributeList, getFloat, 6), SLOT(IAttributeList, setString, 7), SLOT(IAttributeList, getString, 8),
        SLOT(IAttributeList, setBinary, 9), SLOT(IAttributeList, getBinary, 10),
        SLOT(IHostApplication, getName, 3), SLOT(IHostApplication, createInstance, 4),
        SLOT(IPlugInterfaceSupport, isPlugInterfaceSupported, 3),
        SLOT(IComponentHandler, beginEdit, 3), SLOT(IComponentHandler, performEdit, 4),
        SLOT(IComponentHandler, endEdit, 5), SLOT(IComponentHandler, restartComponent, 6),
        SLOT(IComponentHandler2, setDirty, 3), SLOT(IComponentHandler2, requestOpenEditor, 4),
        SLOT(IComponentHandler2, startGroupEdit, 5), SLOT(IComponentHandler2, finishGroupEdit, 6),
        SLOT(IComponentHandlerBusActivation, requestBusActivation, 3),
        SLOT(IBStream, read, 3), SLOT(IBStream, write, 4), SLOT(IBStream, seek, 5), SLOT(IBStream, tell, 6),
        SLOT(ISizeableStream, getStreamSize, 3), SLOT(ISizeableStream, setStreamSize, 4),
        SLOT(IPlugView, isPlatformTypeSupported, 3), SLOT(IPlugView, attached, 4), SLOT(IPlugView, removed, 5),
        SLOT(IPlugView, onWheel, 6), SLOT(IPlugView, onKeyDown, 7), SLOT(IPlugView, onKeyUp, 8),
        SLOT(IPlugView, getSize, 9), SLOT(IPlugView, onSize, 10), SLOT(IPlugView, onFocus, 11),
        SLOT(IPlugView, setFrame, 12), SLOT(IPlugView, canResize, 13), SLOT(IPlugView, checkSizeConstraint, 14),
        SLOT(IPlugFrame, resizeView, 3), SLOT(IPlugViewContentScaleSupport, setContentScaleFactor, 3),
        SLOT(IParameterChanges, getParameterCount, 3), SLOT(IParameterChanges, getParameterData, 4),
        SLOT(IParameterChanges, addParameterData, 5),
        SLOT(IParamValueQueue, getParameterId, 3), SLOT(IParamValueQueue, getPointCount, 4),
        SLOT(IParamValueQueue, getPoint, 5), SLOT(IParamValueQueue, addPoint, 6),
        SLOT(IEventList, getEventCount, 3), SLOT(IEventList, getEvent, 4), SLOT(IEventList, addEvent, 5),
        SLOT(Linux::IEventHandler, onFDIsSet, 3), SLOT(Linux::ITimerHandler, onTimer, 3),
        SLOT(Linux::IRunLoop, registerEventHandler, 3), SLOT(Linux::IRunLoop, unregisterEventHandler, 4),
        SLOT(Linux::IRunLoop, registerTimer, 5), SLOT(Linux::IRunLoop, unregisterTimer, 6),
        SLOT(INoteExpressionController, getNoteExpressionCount, 3),
        SLOT(INoteExpressionController, getNoteExpressionInfo, 4),
        SLOT(INoteExpressionController, getNoteExpressionStringByValue, 5),
        SLOT(INoteExpressionController, getNoteExpressionValueByString, 6),
        SLOT(IKeyswitchController, getKeyswitchCount, 3), SLOT(IKeyswitchController, getKeyswitchInfo, 4),
    };
    for (const SlotCase& c : cases) EXPECT_EQ(c.slot, c.expected) << c.name;
}

// No interface may carry data or extra vtable entries: one pointer each.
TEST(Vst3Abi, InterfacesAreOneVtablePointer) {
    // A data member or a second polymorphic base would make the type larger than the one pointer
    // expected here.
    EXPECT_EQ(sizeof(FUnknown), sizeof(void*));
    EXPECT_EQ(sizeof(IComponent), sizeof(void*));
    EXPECT_EQ(sizeof(IEditController), sizeof(void*));
    // The end of a chain of derived interfaces. Single inheritance shares one table pointer
    // however long the chain is.
    EXPECT_EQ(sizeof(IPluginFactory3), sizeof(void*));
    EXPECT_EQ(sizeof(IPlugView), sizeof(void*));
}

TEST(Vst3Abi, ResultCodesAndConstants) {
    // Failure codes lie on both sides of zero, so a result has to be compared with a named code
    // and not tested by its sign.
    EXPECT_EQ(kNoInterface, -1);
    EXPECT_EQ(kResultOk, 0);
    // Shares the value 0 with kResultOk, so either name matches a success. kResultFalse is 1,
    // which means a result used directly as a condition would read the wrong way round.
    EXPECT_EQ(kResultTrue, 0);
    EXPECT_EQ(kResultFalse, 1);
    EXPECT_EQ(kInvalidArgument, 2);
    EXPECT_EQ(kNotImplemented, 3);
    EXPECT_EQ(kInternalError, 4);
    EXPECT_EQ(kNotInitialized, 5);
    EXPECT_EQ(kOutOfMemory, 6);

    EXPECT_EQ(PFactoryInfo::kUnicode, 16);
    EXPECT_EQ(PFactoryInfo::kComponentNonDiscardable, 8);
    EXPECT_EQ(PClassInfo::kManyInstances, 0x7FFFFFFF);
    EXPECT_EQ(ParameterInfo::kIsProgramChange, 0x8000);
    EXPECT_EQ(ParameterInfo::kIsBypass, 0x10000);
    // One comparison covers two flags: 9 is binary 1001, so together they occupy bits 0 and 3 and
    // nothing else.
    EXPECT_EQ(ParameterInfo::kCanAutomate | ParameterInfo::kIsList, 9);
    EXPECT_EQ(Event::kLegacyMIDICCOutEvent, 65535);
    EXPECT_EQ(Event::kNoteExpressionIntValueEvent, 8);
    EXPECT_EQ(kParamIDMappingChanged, 2048);
    EXPECT_EQ(kCountCtrlNumber, 130);
    EXPECT_EQ(kPitchBend, 129);
    // The u suffix keeps both sides unsigned, which avoids signed/unsigned comparison warnings
    // inside EXPECT_EQ.
    EXPECT_EQ(ProcessContext::kContTimeValid, 0x20000u);
    EXPECT_EQ(ProcessContext::kChordValid, 0x40000u);
    EXPECT_EQ(IProcessContextRequirements::kNeedTransportState, 1024u);
    EXPECT_EQ(kInfiniteTail, 0xFFFFFFFFu);
    // The channel count is derived from the arrangement value. Bus information depends on it, so a
    // wrong count would give a bus the wrong number of channels.
    EXPECT_EQ(SpeakerArr::getChannelCount(SpeakerArr::kStereo), 2);
    EXPECT_EQ(SpeakerArr::getChannelCount(SpeakerArr::kMono), 1);
    EXPECT_EQ(SpeakerArr::getChannelCount(SpeakerArr::k51), 6);
    // STREQ compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(kVstAudioEffectClass, "Audio Module Class");
    EXPECT_STREQ(kVstComponentControllerClass, "Component Controller Class");
}

TEST(Vst3Abi, FuidStringForms) {
    // The four words differ and none reads the same with its bytes reversed, so swapped words or
    // swapped bytes would show in the texts below.
    FUID id(0x12345678, 0x9ABCDEF0, 0x0F1E2D3C, 0x4B5A6978);
    // Reused for the three text forms. The longest, the INLINE_UID one, has 59 characters and
    // needs 60 bytes with its terminator.
    char text[64];
    id.toString(text);
    EXPECT_STREQ(text, "123456789ABCDEF00F1E2D3C4B5A6978");
    // Each word lies in memory with its highest byte first: 0x12345678 is stored as 12 34 56 78,
    // whatever the byte order of the machine's integers.
    EXPECT_EQ(hex(id.data()), "123456789ABCDEF00F1E2D3C4B5A6978");  // memory order on Linux
    id.toRegistryString(text);
    EXPECT_STREQ(text, "{12345678-9ABC-DEF0-0F1E-2D3C4B5A6978}");
    id.printInlineUid(text);
    EXPECT_STREQ(text, "INLINE_UID (0x12345678, 0x9ABCDEF0, 0x0F1E2D3C, 0x4B5A6978)");
    EXPECT_EQ(id.getLong1(), 0x12345678u);
    EXPECT_EQ(id.getLong4(), 0x4B5A6978u);

    FUID parsed;
    EXPECT_FALSE(parsed.isValid());
    // Lowercase digits are accepted on input even though toString writes uppercase.
    EXPECT_TRUE(parsed.fromString("123456789abcdef00f1e2d3c4b5a6978"));
    EXPECT_EQ(parsed, id);
    FUID untouched;
    // In turn: 31 digits, 33 digits, the right length with a final character that is not a hex
    // digit, and an empty string.
    const char* bad[] = {"123456789ABCDEF00F1E2D3C4B5A697", "123456789ABCDEF00F1E2D3C4B5A69780",
                         "123456789ABCDEF00F1E2D3C4B5A697G", ""};
    for (const char* text : bad) {
        EXPECT_FALSE(untouched.fromString(text)) << text;
        // The same object goes through every bad text, so a failed parse must leave nothing
        // behind. The text ending in G has 31 good digits before the bad one, which would expose a
        // partial write.
        EXPECT_FALSE(untouched.isValid()) << text;
    }
}

}  // namespace
