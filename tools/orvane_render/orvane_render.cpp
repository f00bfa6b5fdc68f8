// orvane_render: plays a list of notes through a VST3 bundle and writes the
// stereo output as a 32-bit float WAV file.
//
//   orvane_render <bundle.vst3> <notes> <rate> <block> <out.wav> [seconds]
//
// notes: comma-separated pitch:velocity:start:length (start and length in
// seconds), e.g. "69:1:0:0.5,72:0.8:0.25:0.5". The rendering lasts until the
// last note off plus one second, or `seconds` when given. The bundle is
// driven only through its exported entry points and interfaces.
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/host/headless_host.h"

namespace {

struct Note {
  int pitch;
  double velocity;
  double start;
  double length;
};

struct NoteEvent {
  int64_t frame;
  bool on;
  int pitch;
  float velocity;
};

bool parseNumber(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool parseNotes(const std::string& list, std::vector<Note>* notes, std::string* error) {
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    if (comma == std::string::npos) comma = list.size();
    const std::string item = list.substr(pos, comma - pos);
    double fields[4];
    size_t at = 0;
    for (int f = 0; f < 4; ++f) {
      size_t colon = f < 3 ? item.find(':', at) : item.size();
      if (colon == std::string::npos || !parseNumber(item.substr(at, colon - at), &fields[f])) {
        *error = "bad note \"" + item + "\" (want pitch:velocity:start:length)";
        return false;
      }
      at = colon + 1;
    }
    Note n{(int)fields[0], fields[1], fields[2], fields[3]};
    if (fields[0] != n.pitch || n.pitch < 0 || n.pitch > 127 || n.velocity < 0 || n.velocity > 1 ||
        n.start < 0 || n.length < 0) {
      *error = "note out of range: \"" + item + "\"";
      return false;
    }
    notes->push_back(n);
    pos = comma + 1;
  }
  return true;
}

void put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}
void putTag(std::vector<uint8_t>& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

// RIFF/WAVE, format 3 (IEEE float), 2 channels, 32 bits, with a fact chunk.
bool writeWav(const char* path, const std::vector<float>& left, const std::vector<float>& right,
              uint32_t rate) {
  const uint32_t frames = (uint32_t)left.size();
  const uint32_t dataBytes = frames * 8;
  std::vector<uint8_t> header;
  putTag(header, "RIFF");
  put32(header, 4 + (8 + 18) + (8 + 4) + (8 + dataBytes));
  putTag(header, "WAVE");
  putTag(header, "fmt ");
  put32(header, 18);
  put16(header, 3);  // WAVE_FORMAT_IEEE_FLOAT
  put16(header, 2);
  put32(header, rate);
  put32(header, rate * 8);
  put16(header, 8);
  put16(header, 32);
  put16(header, 0);  // no extension
  putTag(header, "fact");
  put32(header, 4);
  put32(header, frames);
  putTag(header, "data");
  put32(header, dataBytes);
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
  std::vector<uint8_t> data;
  data.reserve(dataBytes);
  for (uint32_t i = 0; i < frames; ++i) {
    for (float s : {left[i], right[i]}) {
      uint32_t bits;
      std::memcpy(&bits, &s, 4);
      put32(data, bits);
    }
  }
  ok = ok && std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

int usage(const char* self) {
  std::fprintf(stderr, "usage: %s <bundle.vst3> <pitch:velocity:start:length,...> <rate> <block> <out.wav> [seconds]\n",
               self);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) return usage(argv[0]);
  std::vector<Note> notes;
  std::string error;
  if (!parseNotes(argv[2], &notes, &error)) {
    std::fprintf(stderr, "orvane_render: %s\n", error.c_str());
    return 2;
  }
  double rate = 0, block = 0, seconds = -1;
  if (!parseNumber(argv[3], &rate) || rate <= 0 || rate != std::floor(rate) || rate > 1e6 ||
      !parseNumber(argv[4], &block) || block < 1 || block != std::floor(block) || block > 65536 ||
      (argc == 7 && (!parseNumber(argv[6], &seconds) || seconds < 0))) {
    std::fprintf(stderr, "orvane_render: rate and block must be positive integers, seconds >= 0\n");
    return 2;
  }

  std::vector<NoteEvent> events;
  double end = 0;
  for (const Note& n : notes) {
    events.push_back({(int64_t)std::llround(n.start * rate), true, n.pitch, (float)n.velocity});
    events.push_back({(int64_t)std::llround((n.start + n.length) * rate), false, n.pitch, 0.f});
    end = std::max(end, n.start + n.length);
  }
  // Note offs before note ons at the same frame, otherwise in list order.
  std::stable_sort(events.begin(), events.end(), [](const NoteEvent& a, const NoteEvent& b) {
    return a.frame != b.frame ? a.frame < b.frame : (!a.on && b.on);
  });
  const int64_t totalFrames = (int64_t)std::llround((seconds >= 0 ? seconds : end + 1.0) * rate);

  halvo::test::HeadlessHost host("orvane_render");
  if (!host.load(argv[1]) || !host.createProcessor() || !host.prepare(rate, (int32_t)block)) {
    std::fprintf(stderr, "orvane_render: %s\n", host.lastError().c_str());
    return 1;
  }
  std::vector<float> left, right;
  left.reserve((size_t)totalFrames);
  right.reserve((size_t)totalFrames);
  size_t next = 0;
  for (int64_t start = 0; start < totalFrames; start += (int64_t)block) {
    const int32_t n = (int32_t)std::min<int64_t>((int64_t)block, totalFrames - start);
    for (; next < events.size() && events[next].frame < start + n; ++next) {
      const NoteEvent& e = events[next];
      const int32_t offset = (int32_t)std::max<int64_t>(0, e.frame - start);
      const bool queued = e.on ? host.queueNoteOn((int16_t)e.pitch, e.velocity, offset)
                               : host.queueNoteOff((int16_t)e.pitch, 0.f, offset);
      if (!queued) std::fprintf(stderr, "orvane_render: event list full, note %d dropped\n", e.pitch);
    }
    const auto result = host.processBlock(n);
    if (result != 0) {
      std::fprintf(stderr, "orvane_render: process failed (%d) at frame %lld\n", (int)result,
                   (long long)start);
      return 1;
    }
    const float* l = host.output(0, 0);
    const float* r = host.outputChannelCount(0) > 1 ? host.output(0, 1) : l;
    left.insert(left.end(), l, l + n);
    right.insert(right.end(), r, r + n);
  }
  // The compiled program keeps its runtime for the life of the module, so
  // the module stays mapped after the host lets go of it: the process ends
  // right after this, and a leak checker then sees nothing unreleased.
  std::string modulePath;
  if (halvo::test::checkBundleLayout(argv[1], &modulePath).empty()) dlopen(modulePath.c_str(), RTLD_LAZY | RTLD_LOCAL);
  host.unload();
  if (!writeWav(argv[5], left, right, (uint32_t)rate)) {
    std::fprintf(stderr, "orvane_render: cannot write %s\n", argv[5]);
    return 1;
  }
  std::printf("%s: %lld frames at %g Hz\n", argv[5], (long long)totalFrames, rate);
  return 0;
}
