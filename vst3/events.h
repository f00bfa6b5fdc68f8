// Events delivered to the processor with each block, and the list carrying them.
#pragma once

#include "vst3/processing.h"

namespace Steinberg {
namespace Vst {

// Two int16 fields fill the first four bytes, so the 4-byte fields that follow need no padding: 2
// + 2 + 4 * 4 = 20 bytes.
struct NoteOnEvent {
    int16 channel;
    int16 pitch;
    float tuning;
    float velocity;
    int32 length;
    int32 noteId;
};

// The field order differs from NoteOnEvent: here velocity sits at offset 4 and tuning comes last,
// at 12. Copy between the two by field name, not as raw bytes.
struct NoteOffEvent {
    int16 channel;
    int16 pitch;
    float velocity;
    int32 noteId;
    float tuning;
};

// Carries a pointer and a byte count, not the bytes themselves. Copying the event copies only the
// pointer, so the sender's buffer must outlive each use of it.
struct DataEvent {
    enum DataTypes : uint32 { kMidiSysEx = 0 };
    uint32 size;
    uint32 type;
    const uint8* bytes;
};

struct PolyPressureEvent {
    int16 channel;
    int16 pitch;
    float pressure;
    int32 noteId;
};

// The text is held by pointer with its length in textLen, so a copied event still refers to the
// sender's characters.
struct ChordEvent {
    int16 root;
    int16 bassNote;
    int16 mask;
    uint16 textLen;
    const TChar* text;
};

// Three 2-byte fields end at offset 6, and two bytes of padding bring the pointer to 8.
struct ScaleEvent {
    int16 root;
    int16 mask;
    uint16 textLen;
    const TChar* text;
};

// Single-byte fields only, hence alignment 1. controlNumber is unsigned and can hold numbers above
// 127, while the int8 fields stop there.
struct LegacyMIDICCOutEvent {
    uint8 controlNumber;
    int8 channel;
    int8 value;
    int8 value2;
};

struct NoteExpressionValueEvent {
    NoteExpressionTypeID typeId;
    int32 noteId;
    NoteExpressionValue value;
};

// Same size and offsets as NoteExpressionValueEvent, but the last eight bytes are an integer. Only
// Event::type tells the two apart.
struct NoteExpressionIntValueEvent {
    NoteExpressionTypeID typeId;
    int32 noteId;
    uint64 value;
};

// The largest payload at 24 bytes, so it sets the size of the union in Event.
struct NoteExpressionTextEvent {
    NoteExpressionTypeID typeId;
    int32 noteId;
    uint32 textLen;
    const TChar* text;
};

// A common header followed by one payload. The type field says which union member was written;
// reading a different one is undefined behaviour, so check type first.
struct Event {
    enum EventFlags : uint16 {
        kIsLive = 1 << 0,
        kUserReserved1 = 1 << 14,
        kUserReserved2 = 1 << 15,
    };
    // These values are stored in the uint16 type field, and 65535 is the highest it can hold. The
    // numbering does not follow the order of the union members below.
    enum EventTypes : uint16 {
        kNoteOnEvent = 0,
        kNoteOffEvent = 1,
        kDataEvent = 2,
        kPolyPressureEvent = 3,
        kNoteExpressionValueEvent = 4,
        kNoteExpressionTextEvent = 5,
        kChordEvent = 6,
        kScaleEvent = 7,
        kNoteExpressionIntValueEvent = 8,
        kLegacyMIDICCOutEvent = 65535,
    };

    int32 busIndex;
    int32 sampleOffset;
    TQuarterNotes ppqPosition;
    uint16 flags;
    uint16 type;
    // Each member starts at the same address. The header ends at 20, and the 8-byte alignment of
    // the pointer members moves the union to 24.
    union {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        DataEvent data;
        PolyPressureEvent polyPressure;
        NoteExpressionValueEvent noteExpressionValue;
        NoteExpressionIntValueEvent noteExpressionIntValue;
        NoteExpressionTextEvent noteExpressionText;
        ChordEvent chord;
        ScaleEvent scale;
        LegacyMIDICCOutEvent midiCCOut;
    };
};

// Note IDs a plug-in may pick for itself.
constexpr int32 kNoteIdUserRangeLowerBound = -10000;
// Both bounds are negative, so the lower one is further from zero. IDs counted up from 0 cannot
// collide with this range.
constexpr int32 kNoteIdUserRangeUpperBound = -1000;

// Calls cross the plug-in boundary through the virtual table, so the order and signatures of these
// methods are part of the binary contract.
class IEventList : public FUnknown {
public:
    virtual int32 PLUGIN_API getEventCount() = 0;
    // Fills the caller's Event; check the result before using it.
    virtual tresult PLUGIN_API getEvent(int32 index, Event& e) = 0;
    virtual tresult PLUGIN_API addEvent(Event& e) = 0;

    ORVANE_DECLARE_IID(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44)
};

static_assert(sizeof(NoteOnEvent) == 20 && alignof(NoteOnEvent) == 4);
ORVANE_OFFSET_CHECK(NoteOnEvent, channel, 0);
ORVANE_OFFSET_CHECK(NoteOnEvent, pitch, 2);
ORVANE_OFFSET_CHECK(NoteOnEvent, tuning, 4);
ORVANE_OFFSET_CHECK(NoteOnEvent, velocity, 8);
ORVANE_OFFSET_CHECK(NoteOnEvent, length, 12);
ORVANE_OFFSET_CHECK(NoteOnEvent, noteId, 16);

static_assert(sizeof(NoteOffEvent) == 16 && alignof(NoteOffEvent) == 4);
ORVANE_OFFSET_CHECK(NoteOffEvent, channel, 0);
ORVANE_OFFSET_CHECK(NoteOffEvent, pitch, 2);
ORVANE_OFFSET_CHECK(NoteOffEvent, velocity, 4);
ORVANE_OFFSET_CHECK(NoteOffEvent, noteId, 8);
ORVANE_OFFSET_CHECK(NoteOffEvent, tuning, 12);

// Holds only with 8-byte pointers; with 4-byte ones the size would be 12.
static_assert(sizeof(DataEvent) == 16 && alignof(DataEvent) == 8);
ORVANE_OFFSET_CHECK(DataEvent, size, 0);
ORVANE_OFFSET_CHECK(DataEvent, type, 4);
ORVANE_OFFSET_CHECK(DataEvent, bytes, 8);

static_assert(sizeof(PolyPressureEvent) == 12 && alignof(PolyPressureEvent) == 4);
ORVANE_OFFSET_CHECK(PolyPressureEvent, channel, 0);
ORVANE_OFFSET_CHECK(PolyPressureEvent, pitch, 2);
ORVANE_OFFSET_CHECK(PolyPressureEvent, pressure, 4);
ORVANE_OFFSET_CHECK(PolyPressureEvent, noteId, 8);

static_assert(sizeof(ChordEvent) == 16 && alignof(ChordEvent) == 8);
ORVANE_OFFSET_CHECK(ChordEvent, root, 0);
ORVANE_OFFSET_CHECK(ChordEvent, bassNote, 2);
ORVANE_OFFSET_CHECK(ChordEvent, mask, 4);
ORVANE_OFFSET_CHECK(ChordEvent, textLen, 6);
ORVANE_OFFSET_CHECK(ChordEvent, text, 8);

static_assert(sizeof(ScaleEvent) == 16 && alignof(ScaleEvent) == 8);
ORVANE_OFFSET_CHECK(ScaleEvent, root, 0);
ORVANE_OFFSET_CHECK(ScaleEvent, mask, 2);
ORVANE_OFFSET_CHECK(ScaleEvent, textLen, 4);
ORVANE_OFFSET_CHECK(ScaleEvent, text, 8);

static_assert(sizeof(LegacyMIDICCOutEvent) == 4 && alignof(LegacyMIDICCOutEvent) == 1);
ORVANE_OFFSET_CHECK(LegacyMIDICCOutEvent, controlNumber, 0);
ORVANE_OFFSET_CHECK(LegacyMIDICCOutEvent, channel, 1);
ORVANE_OFFSET_CHECK(LegacyMIDICCOutEvent, value, 2);
ORVANE_OFFSET_CHECK(LegacyMIDICCOutEvent, value2, 3);

static_assert(sizeof(NoteExpressionValueEvent) == 16 && alignof(NoteExpressionValueEvent) == 8);
ORVANE_OFFSET_CHECK(NoteExpressionValueEvent, typeId, 0);
ORVANE_OFFSET_CHECK(NoteExpressionValueEvent, noteId, 4);
ORVANE_OFFSET_CHECK(NoteExpressionValueEvent, value, 8);

static_assert(sizeof(NoteExpressionIntValueEvent) == 16 && alignof(NoteExpressionIntValueEvent) == 8);
ORVANE_OFFSET_CHECK(NoteExpressionIntValueEvent, typeId, 0);
ORVANE_OFFSET_CHECK(NoteExpressionIntValueEvent, noteId, 4);
ORVANE_OFFSET_CHECK(NoteExpressionIntValueEvent, value, 8);

// Bytes 12 to 15 are padding between textLen and the pointer.
static_assert(sizeof(NoteExpressionTextEvent) == 24 && alignof(NoteExpressionTextEvent) == 8);
ORVANE_OFFSET_CHECK(NoteExpressionTextEvent, typeId, 0);
ORVANE_OFFSET_CHECK(NoteExpressionTextEvent, noteId, 4);
ORVANE_OFFSET_CHECK(NoteExpressionTextEvent, textLen, 8);
ORVANE_OFFSET_CHECK(NoteExpressionTextEvent, text, 16);

// 24 bytes of header and padding plus the 24-byte text payload give 48. A larger payload would
// change the stride of event arrays and stop the build here.
static_assert(sizeof(Event) == 48 && alignof(Event) == 8);
ORVANE_OFFSET_CHECK(Event, busIndex, 0);
ORVANE_OFFSET_CHECK(Event, sampleOffset, 4);
ORVANE_OFFSET_CHECK(Event, ppqPosition, 8);
ORVANE_OFFSET_CHECK(Event, flags, 16);
ORVANE_OFFSET_CHECK(Event, type, 18);
ORVANE_OFFSET_CHECK(Event, noteOn, 24);
ORVANE_OFFSET_CHECK(Event, noteOff, 24);
ORVANE_OFFSET_CHECK(Event, data, 24);
ORVANE_OFFSET_CHECK(Event, midiCCOut, 24);

}  // namespace Vst
}  // namespace Steinberg
