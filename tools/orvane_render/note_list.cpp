/*
 * Turns the text of a note list into timed events and decides at which frame each one is handed
 * over. parseNoteList splits and checks the text, scheduleNotes turns the resulting notes into a
 * sorted list of note-ons and note-offs, and planDelivery moves events later where too many come
 * close together. Each stage relies on the one before: the frame conversion expects non-negative
 * times, and the delivery plan expects events in frame order with pitches from 0 to 127. No state
 * is kept between calls.
 */
#include "tools/orvane_render/note_list.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iterator>

namespace orvane_render {

namespace {

// Keeps empty items: "a," gives "a" and "", and an empty text gives one empty item. A trailing
// comma or an empty note list is therefore reported as a malformed note and not ignored.
std::vector<std::string> splitList(const std::string& text, char separator) {
  std::vector<std::string> items;
  size_t pos = 0;
  for (;;) {
    const size_t at = text.find(separator, pos);
    items.push_back(text.substr(pos, at == std::string::npos ? std::string::npos : at - pos));
    if (at == std::string::npos) return items;
    pos = at + 1;
  }
}

std::string noteName(size_t index, const std::string& item) {
  return "note " + std::to_string(index + 1) + " \"" + item + "\"";
}

}  // namespace

bool readFiniteNumber(const std::string& text, double& out) {
  // strtod skips leading white space on its own, so spaces have to be refused before it runs.
  if (text.empty() || text.find_first_of(" \t\n\r\f\v") != std::string::npos) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The number must reach the end of the text, which refuses "0.5x". The finite check refuses
  // "inf" and "nan", and also "1e999", which overflows to infinity.
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

// Notes are appended to `notes`, and those read before a bad one stay there when it returns false.
bool parseNoteList(const std::string& text, std::vector<Note>& notes, std::string& error) {
  const std::vector<std::string> items = splitList(text, ',');
  for (size_t i = 0; i < items.size(); ++i) {
    const std::vector<std::string> fields = splitList(items[i], ':');
    double f[4];
    if (fields.size() != 4 || !readFiniteNumber(fields[0], f[0]) || !readFiniteNumber(fields[1], f[1]) ||
        !readFiniteNumber(fields[2], f[2]) || !readFiniteNumber(fields[3], f[3])) {
      error = noteName(i, items[i]) + " is not pitch:velocity:start:length (four finite numbers)";
      return false;
    }
    const char* problem = nullptr;
    // Comparing with the floor refuses 60.5. The range check also keeps the later casts exact and
    // the pitch usable as an array index in planDelivery.
    if (f[0] != std::floor(f[0]) || f[0] < 0 || f[0] > 127) {
      problem = "the pitch must be a whole number from 0 to 127";
    } else if (f[1] < 0 || f[1] > 1) {
      problem = "the velocity must be from 0 to 1";
    } else if (f[2] < 0) {
      problem = "the start must be at least 0 seconds";
    } else if (f[3] < 0) {
      problem = "the length must be at least 0 seconds";
    }
    if (problem != nullptr) {
      error = noteName(i, items[i]) + ": " + problem;
      return false;
    }
    notes.push_back({static_cast<int>(f[0]), f[1], f[2], f[3]});
  }
  return true;
}

bool scheduleNotes(const std::vector<Note>& notes, const std::string& text, double rate, uint64_t maxFrames,
                   std::vector<NoteEvent>& events, int64_t& endFrame, std::string& error) {
  // The text is split again only so that an error can quote the note as it was typed.
  const std::vector<std::string> items = splitList(text, ',');
  events.clear();
  endFrame = 0;
  for (size_t i = 0; i < notes.size(); ++i) {
    const Note& n = notes[i];
    // In doubles first: a start of 1e300 seconds has no frame number.
    const double on = std::round(n.start * rate);
    // The end is rounded as a whole, not as start plus a rounded length, so rounding errors do not
    // add up. A note of length 0 at 0.25 s and 48000 Hz starts at 12000 and ends at 12001.
    const double off = std::max(on + 1, std::round((n.start + n.length) * rate));
    // Written as a negation, and before the casts: infinity fails here, and what passes fits an
    // int64_t.
    if (!(off <= static_cast<double>(maxFrames))) {
      char limit[160];
      std::snprintf(limit, sizeof limit, "%llu frames (%.6g s at %.0f Hz)",
                    static_cast<unsigned long long>(maxFrames), static_cast<double>(maxFrames) / rate, rate);
      error = noteName(i, i < items.size() ? items[i] : std::string()) +
              " ends after the longest render a WAV file holds, " + limit;
      return false;
    }
    events.push_back({static_cast<int64_t>(on), true, static_cast<int16_t>(n.pitch), static_cast<float>(n.velocity)});
    events.push_back({static_cast<int64_t>(off), false, static_cast<int16_t>(n.pitch), 0.f});
    endFrame = std::max(endFrame, static_cast<int64_t>(off));
  }
  // Putting the note-off first lets a pitch end and start again on the same frame without the new
  // note being released. The stable sort keeps list order for the remaining ties.
  std::stable_sort(events.begin(), events.end(), [](const NoteEvent& a, const NoteEvent& b) {
    return a.frame != b.frame ? a.frame < b.frame : (!a.on && b.on);
  });
  return true;
}

// Walks the blocks in order and gives each event the earliest frame that all limits allow.
// `perBlock` must be at least 1, since a block that takes nothing would never advance `next`.
std::vector<int64_t> planDelivery(const std::vector<NoteEvent>& events, int32_t blockFrames, int32_t perBlock,
                                  int32_t perSpan, int64_t span) {
  std::vector<int64_t> at(events.size());
  // Delivery frames of the last `perSpan` events, oldest first.
  std::deque<int64_t> recent;
  size_t next = 0;
  int64_t start = 0;
  while (next < events.size()) {
    // Blocks without events are skipped.
    start = std::max(start, events[next].frame / blockFrames * blockFrames);
    int32_t lastOffset = 0, queued = 0;
    int32_t onAt[128];
    // With -1 the note-off rule below yields `start + 0`, so a note-off whose note-on was in an
    // earlier block is not delayed.
    std::fill(std::begin(onAt), std::end(onAt), -1);
    for (; next < events.size() && events[next].frame < start + blockFrames && queued < perBlock; ++next) {
      const NoteEvent& e = events[next];
      int64_t t = std::max<int64_t>(start + lastOffset, e.frame);
      if (!e.on) t = std::max<int64_t>(t, start + onAt[e.pitch] + 1);
      // Once `perSpan` deliveries are remembered, the oldest sets the limit. With 2 events per 100
      // frames and the last two at 10 and 40, the next comes at 110 or later.
      if (perSpan > 0 && static_cast<int32_t>(recent.size()) == perSpan) t = std::max(t, recent.front() + span);
      // The event does not fit this block. It is tried again in the next one, so nothing may be
      // recorded about it before this point.
      if (t >= start + blockFrames) break;
      lastOffset = static_cast<int32_t>(t - start);
      if (e.on) onAt[e.pitch] = lastOffset;
      if (perSpan > 0 && static_cast<int32_t>(recent.size()) == perSpan) recent.pop_front();
      if (perSpan > 0) recent.push_back(t);
      at[next] = t;
      ++queued;
    }
    start += blockFrames;
  }
  return at;
}

}  // namespace orvane_render
