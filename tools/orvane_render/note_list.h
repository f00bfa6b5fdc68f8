// The renderer's note list: "pitch:velocity:start:length,..." with start and
// length in seconds, checked number by number, and turned into note-on and
// note-off events at frames of the render.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane_render {

struct Note {
  int pitch;        // 0..127
  double velocity;  // 0..1
  double start;     // seconds, >= 0
  double length;    // seconds, >= 0
};

struct NoteEvent {
  int64_t frame;
  bool on;
  int16_t pitch;
  float velocity;
};

// A finite decimal number and nothing else (no spaces, infinities or NaN).
bool readFiniteNumber(const std::string& text, double& out);

// False with `error` naming the note and what is wrong with it.
bool parseNoteList(const std::string& text, std::vector<Note>& notes, std::string& error);

// Events in frame order, note-offs before note-ons of the same frame,
// otherwise in list order. Every note gets its note-off, at the earliest one
// frame after its note-on. False with `error` when a note would end after
// `maxFrames` frames at `rate`. `endFrame` receives the frame of the last
// note-off (0 without notes).
bool scheduleNotes(const std::vector<Note>& notes, const std::string& text, double rate, uint64_t maxFrames,
                   std::vector<NoteEvent>& events, int64_t& endFrame, std::string& error);

// The frame at which each event (in the order of `events`) reaches the
// plug-in: at its own frame, or later when it does not fit, in order. A
// block of `blockFrames` takes at most `perBlock` events, no `perSpan + 1`
// consecutive events lie within `span` frames, offsets never go backwards,
// and a note-off comes at least one frame after its note-on in the same
// block. Blocks start at multiples of `blockFrames`.
std::vector<int64_t> planDelivery(const std::vector<NoteEvent>& events, int32_t blockFrames, int32_t perBlock,
                                  int32_t perSpan, int64_t span);

}  // namespace orvane_render
