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

}  // namespace orvane_render
