// orvane_render: plays a list of notes through a VST3 bundle and streams the
// stereo output into a 32-bit float WAV file. The bundle is driven only
// through its exported entry points and interfaces, as a host drives it.
// Run it with --help for the arguments and the limits.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "plugin/kernel_engine.h"
#include "tests/host/headless_host.h"
#include "tools/orvane_render/note_list.h"
#include "tools/orvane_render/wav_stream.h"

namespace {

using namespace orvane_render;
using halvo::test::HeadlessHost;
using halvo::test::toUtf16;
using halvo::test::toUtf8;
using Steinberg::Vst::ParamID;
using Steinberg::Vst::ParameterInfo;
using halvo::kernelMinHostRate;
using halvo::kKernelMaxBlockFrames;
using halvo::kKernelMaxHostRate;
using halvo::kKernelRate;

// Note events the host's event list takes per block; later ones of a block
// move on to the following blocks, in order.
constexpr int32_t kEventsPerBlock = halvo::test::EventList::kMaxEvents;
// The instrument renders in chunks and takes a bounded number of events per
// chunk, all 25 parameters included when they change: note events are spaced
// so that no span of one chunk ever holds more than the rest.
constexpr int kNotesPerChunk = halvo::kKernelProgramEventsPerChunk - HALVO_PARAM_COUNT;
// Host frames that always cover a whole chunk, whether the instrument runs at
// the host's rate or at the kernel rate.
int64_t chunkSpan(double rate) {
  // At host rates above the kernel's, a chunk covers more host frames, rounded up; below it, the
  // chunk's own frame count is the larger and wins. One spare frame is added.
  return std::max<int64_t>(halvo::kKernelChunkFrames,
                           static_cast<int64_t>(std::ceil(halvo::kKernelChunkFrames * rate / kKernelRate))) + 1;
}
constexpr double kMaxRate = kKernelMaxHostRate;
constexpr int kMaxBlock = kKernelMaxBlockFrames;
// Frames of one block converted to the kernel's rate that its buffer holds.
const unsigned long long kFifoFrames = static_cast<unsigned long long>(std::llround(kKernelRate / kernelMinHostRate(1)));

// The lowest whole rate the plug-in accepts with blocks of `block` frames.
double minRateFor(int block) { return std::ceil(kernelMinHostRate(block)); }

// Printed to stdout as part of the help, and to stderr when the arguments are wrong.
const char* const kUsage =
    "usage: orvane_render [--preset NAME|NUMBER] [--param NAME=VALUE]... <bundle.vst3> <notes> <rate> <block> "
    "<out.wav> [seconds]\n"
    "       orvane_render --list <bundle.vst3>\n"
    "       orvane_render --help\n";

// The limits come from the same constants that render() checks against, so help and behaviour stay
// together. The values after the text must match its conversions in order and type, which is why
// some are cast.
void printHelp() {
  std::printf("%s", kUsage);
  std::printf(
      "\n"
      "Plays notes through a VST3 bundle and writes a 32-bit float stereo WAV file.\n"
      "\n"
      "  notes    comma-separated pitch:velocity:start:length, start and length in\n"
      "           seconds, e.g. \"69:1:0:0.5,72:0.8:0.25:0.5\"; pitch 0 to 127,\n"
      "           velocity 0 to 1. Every note ends at least one frame after it starts.\n"
      "  rate     sample rate, a whole number of Hz from 1 to %.0f (the plug-in's\n"
      "           limit), and at least block x %.0f / %llu Hz: the plug-in converts each\n"
      "           block to its %.0f Hz rate through a buffer of at most %llu frames\n"
      "           (so at least %.0f Hz for 512-frame blocks, %.0f Hz for %d).\n"
      "  block    frames per process call, 1 to %d (the plug-in's limit).\n"
      "  seconds  how long to render; by default until the last note-off, as played,\n"
      "           plus 1 s.\n"
      "           A WAV file holds at most %llu frames (%.0f s at 48000 Hz).\n"
      "\n"
      "  --preset NAME|NUMBER   start from a factory preset (see --list)\n"
      "  --param NAME=VALUE     set a parameter by the name a host shows, to a value\n"
      "                         as the host shows it (a number in the parameter's\n"
      "                         range, or one of its choices); repeatable\n"
      "  --list                 print the bundle's presets and parameters\n"
      "\n"
      "At most %d note events fit one block, and at most %d one span of %d frames at\n"
      "48000 Hz (the instrument takes %d events per %d-frame chunk, less its %d\n"
      "parameters); events beyond that move on to the following frames and blocks,\n"
      "in order.\n"
      "Exit status: 0 done, 1 the bundle or the output failed, 2 bad arguments.\n",
      kMaxRate, kKernelRate, kFifoFrames, kKernelRate,
      kFifoFrames, minRateFor(512), minRateFor(kMaxBlock), kMaxBlock,
      kMaxBlock, static_cast<unsigned long long>(kWavMaxFrames), static_cast<double>(kWavMaxFrames) / 48000.0,
      kEventsPerBlock, kNotesPerChunk, static_cast<int>(chunkSpan(48000.0)), halvo::kKernelProgramEventsPerChunk,
      halvo::kKernelChunkFrames, HALVO_PARAM_COUNT);
}

// For bad arguments: prints the message and returns exit status 2, for the caller to pass on.
int refuse(const std::string& message) {
  std::fprintf(stderr, "orvane_render: %s\n", message.c_str());
  return 2;
}

// For a bundle or an output that failed: the same, with exit status 1.
int fail(const std::string& message) {
  std::fprintf(stderr, "orvane_render: %s\n", message.c_str());
  return 1;
}

// `fmt` must hold exactly one conversion for a double. Text beyond 63 characters is cut off.
std::string format(const char* fmt, double value) {
  char text[64];
  std::snprintf(text, sizeof text, fmt, value);
  return text;
}

// Plain decimal digits.
bool readWhole(const std::string& text, double& out) {
  // Signs, points and exponents are refused. Up to 15 digits, every whole number is exact in a
  // double.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 15) return false;
  out = std::strtod(text.c_str(), nullptr);
  return true;
}

std::string lower(std::string s) {
  // Folds ASCII letters only, whatever the locale; the bytes of other UTF-8 characters pass
  // through unchanged.
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// ------------------------------------------------ presets and parameters ---

struct HostParam {
  ParamID id;
  std::string name;
  std::string units;
  int32_t steps;  // 0: continuous; else choices - 1
  double defaultNormalized;
};

struct Catalog {
  std::vector<HostParam> params;
  std::vector<std::string> presets;
  // The preset selector is kept apart from `params`: it is neither listed nor settable with
  // --param. `programSteps` is the divisor that turns a preset index into a normalized value.
  bool hasProgramChange = false;
  ParamID programChange = 0;
  int32_t programSteps = 0;
};

std::string valueText(Steinberg::Vst::IEditController* c, ParamID id, double normalized) {
  Steinberg::Vst::String128 text{};
  // "?" stands in for a value the controller gives no text for, so a table or an error message can
  // still be printed.
  if (c->getParamStringByValue(id, normalized, text) != Steinberg::kResultOk) return "?";
  return toUtf8(reinterpret_cast<const char16_t*>(text), 128);
}

Catalog readCatalog(HeadlessHost& host) {
  Catalog cat;
  Steinberg::Vst::IEditController* c = host.controller();
  for (int32_t i = 0; i < c->getParameterCount(); ++i) {
    ParameterInfo info{};
    if (c->getParameterInfo(i, info) != Steinberg::kResultOk) continue;
    if (info.flags & ParameterInfo::kIsProgramChange) {
      cat.hasProgramChange = true;
      cat.programChange = info.id;
      cat.programSteps = info.stepCount;
      continue;
    }
    // Parameters that a user cannot set or does not see in a host are left out of the table, of
    // --param and of the values sent to the processor.
    if (info.flags & (ParameterInfo::kIsReadOnly | ParameterInfo::kIsHidden)) continue;
    cat.params.push_back({info.id, toUtf8(reinterpret_cast<const char16_t*>(info.title), 128),
                          toUtf8(reinterpret_cast<const char16_t*>(info.units), 128), info.stepCount,
                          info.defaultNormalizedValue});
  }
  auto units = host.queryController<Steinberg::Vst::IUnitInfo>();
  // Presets are optional: without the unit interface or a program list the vector stays empty, and
  // any --preset is refused later. Only the first list is read.
  if (units && units->getProgramListCount() > 0) {
    Steinberg::Vst::ProgramListInfo list{};
    if (units->getProgramListInfo(0, list) == Steinberg::kResultOk) {
      for (int32_t p = 0; p < list.programCount; ++p) {
        Steinberg::Vst::String128 name{};
        // Stops instead of skipping, because a position in `presets` has to equal the program
        // index that resolveSettings sends.
        if (units->getProgramName(list.id, p, name) != Steinberg::kResultOk) break;
        cat.presets.push_back(toUtf8(reinterpret_cast<const char16_t*>(name), 128));
      }
    }
  }
  return cat;
}

std::string rangeText(Steinberg::Vst::IEditController* c, const HostParam& p) {
  // A stepped parameter lists all its choices: with 2 steps, the texts at 0, 0.5 and 1. A
  // continuous one shows the texts of its two ends.
  if (p.steps > 0) {
    std::string out;
    for (int32_t k = 0; k <= p.steps; ++k) {
      if (k) out += ", ";
      out += valueText(c, p.id, static_cast<double>(k) / p.steps);
    }
    return out;
  }
  return valueText(c, p.id, 0.0) + " to " + valueText(c, p.id, 1.0);
}

// Markdown tables, so that the README can hold exactly this output.
void printCatalog(HeadlessHost& host, const Catalog& cat) {
  std::printf("| # | Preset |\n|---|---|\n");
  // Numbered from 1, as --preset expects it.
  for (size_t i = 0; i < cat.presets.size(); ++i) std::printf("| %zu | %s |\n", i + 1, cat.presets[i].c_str());
  std::printf("\n| Parameter | Range | Default | Unit |\n|---|---|---|---|\n");
  for (const HostParam& p : cat.params) {
    std::printf("| %s | %s | %s | %s |\n", p.name.c_str(), rangeText(host.controller(), p).c_str(),
                valueText(host.controller(), p.id, p.defaultNormalized).c_str(), p.units.c_str());
  }
}

// Applies --preset and then every --param to the controller; `values` gets
// the resulting normalized value of every parameter. False with `error`.
bool resolveSettings(HeadlessHost& host, const Catalog& cat, const std::string& preset,
                     const std::vector<std::string>& params, std::map<ParamID, double>& values, std::string& error) {
  Steinberg::Vst::IEditController* c = host.controller();
  if (!preset.empty()) {
    int index = -1;
    double number = 0;
    // A number within the list wins. Anything else, including 0 or a number past the end, is tried
    // as a name, so a preset whose name is made of digits can still be found.
    if (readWhole(preset, number) && number >= 1 && number <= static_cast<double>(cat.presets.size())) {
      index = static_cast<int>(number) - 1;
    }
    // Skipped when the number already settled the index, and ended by the first name that matches,
    // ignoring ASCII case.
    for (size_t i = 0; index < 0 && i < cat.presets.size(); ++i) {
      if (lower(cat.presets[i]) == lower(preset)) index = static_cast<int>(i);
    }
    // Zero steps are refused too, since the index is divided by them next.
    if (index < 0 || !cat.hasProgramChange || cat.programSteps <= 0) {
      error = "--preset \"" + preset + "\": no factory preset has that name or number (1 to " +
              std::to_string(cat.presets.size()) + "; --list shows them)";
      return false;
    }
    // With 5 presets in 4 steps, "--preset 3" is index 2 and sends 2 / 4 = 0.5. This has to come
    // before the --param loop, so that single settings are made on top of the preset.
    c->setParamNormalized(cat.programChange, static_cast<double>(index) / cat.programSteps);
  }
  for (const std::string& setting : params) {
    // Splits at the last '=', so a parameter name may contain one but a value may not.
    const size_t eq = setting.rfind('=');
    const std::string name = eq == std::string::npos ? setting : setting.substr(0, eq);
    const HostParam* p = nullptr;
    for (const HostParam& candidate : cat.params) {
      // The search runs on after a match: if two names differ only in case, the later one is
      // taken.
      if (lower(candidate.name) == lower(name)) p = &candidate;
    }
    const std::string what = "--param \"" + setting + "\"";
    if (eq == std::string::npos) {
      error = what + ": want NAME=VALUE";
      return false;
    }
    if (p == nullptr) {
      error = what + ": no parameter is named \"" + name + "\" (--list shows them)";
      return false;
    }
    const std::string text = setting.substr(eq + 1);
    double normalized = 0;
    bool ok = false;
    if (p->steps > 0) {
      // One of the choices as the host shows them.
      for (int32_t k = 0; k <= p->steps && !ok; ++k) {
        // Unlike the name, the choice must match exactly, upper and lower case included. If two
        // steps share a text, the first is used.
        if (valueText(c, p->id, static_cast<double>(k) / p->steps) == text) {
          normalized = static_cast<double>(k) / p->steps;
          ok = true;
        }
      }
      if (!ok) {
        error = what + ": " + p->name + " takes one of " + rangeText(c, *p);
        return false;
      }
    } else {
      char* end = nullptr;
      const double plain = std::strtod(text.c_str(), &end);
      const double lo = c->normalizedParamToPlain(p->id, 0.0);
      const double hi = c->normalizedParamToPlain(p->id, 1.0);
      const std::u16string wide = toUtf16(text);
      // The text is checked here before the controller sees it, since a parser may ignore trailing
      // characters or clamp a value and so accept a typing error. The controller's own conversion
      // comes last and is what fills `normalized`.
      if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(plain) || plain < lo || plain > hi ||
          c->getParamValueByString(p->id, const_cast<Steinberg::Vst::TChar*>(
                                                  reinterpret_cast<const Steinberg::Vst::TChar*>(wide.c_str())),
                                   normalized) != Steinberg::kResultOk) {
        error = what + ": " + p->name + " takes a number from " + rangeText(c, *p) +
                (p->units.empty() ? "" : " " + p->units);
        return false;
      }
    }
    // Applied at once and in order, so the last of several settings for one parameter counts.
    c->setParamNormalized(p->id, normalized);
  }
  // Reads back all the listed parameters, not just those named on the command line, so that
  // whatever the preset changed in the controller reaches the processor too.
  for (const HostParam& p : cat.params) values[p.id] = c->getParamNormalized(p.id);
  return true;
}

// ---------------------------------------------------------------- render ---

struct Arguments {
  bool help = false;
  bool list = false;
  std::string preset;
  std::vector<std::string> params;
  std::vector<std::string> positional;
};

bool parseArguments(int argc, char** argv, Arguments& args, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      // Only noted here: parsing goes on, so a bad option elsewhere is still reported in place of
      // the help.
      args.help = true;
    } else if (a == "--list") {
      args.list = true;
    } else if (a == "--preset" || a == "--param") {
      // The next argument is taken as the value whatever it looks like, even if it starts with
      // dashes.
      if (i + 1 >= argc) {
        error = a + " needs a value";
        return false;
      }
      if (a == "--preset") {
        args.preset = argv[++i];
      } else {
        args.params.push_back(argv[++i]);
      }
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      // Two leading dashes make an option. A text with a single dash, such as "-5", counts as
      // positional and is judged by the check for its place.
      error = "unknown option " + a;
      return false;
    } else {
      args.positional.push_back(a);
    }
  }
  return true;
}

// The module stays mapped after the host lets go of it: the compiled program
// keeps its runtime for the life of the module, and the process ends right
// after this, so a leak checker sees nothing unreleased.
void pinModule(const std::string& bundle) {
  std::string modulePath;
  // The handle is dropped on purpose: this extra reference is what keeps the library mapped when
  // the host closes its own. An empty result from checkBundleLayout means the layout is fine and
  // the path is filled in.
  if (halvo::test::checkBundleLayout(bundle, &modulePath).empty()) dlopen(modulePath.c_str(), RTLD_LAZY | RTLD_LOCAL);
}

// The pin follows a successful load and comes before any object is created. On false,
// `host.lastError()` holds the reason for the caller's message.
bool loadBundle(HeadlessHost& host, const std::string& bundle, bool withController) {
  if (!host.load(bundle)) return false;
  pinModule(bundle);
  return host.createProcessor() && (!withController || host.createController());
}

int listBundle(const Arguments& args) {
  // No rate or block size is needed here, because the bundle is asked for its controller's data
  // and is never prepared for processing.
  if (args.positional.size() != 1) return refuse("--list takes one argument, the bundle");
  HeadlessHost host("orvane_render");
  if (!loadBundle(host, args.positional[0], true)) return fail(args.positional[0] + ": " + host.lastError());
  printCatalog(host, readCatalog(host));
  host.unload();
  return 0;
}

// Checks what it can before loading the bundle, so that a typing error costs nothing and leaves no
// output file. main() guarantees five or six positional arguments: bundle, notes, rate, block,
// output and optionally seconds.
int render(const Arguments& args) {
  const std::vector<std::string>& pos = args.positional;
  const std::string& bundle = pos[0];
  const std::string& outPath = pos[4];

  double rate = 0, block = 0;
  // The block comes before the rate although it is typed after it, because the lowest rate depends
  // on it.
  if (!readFiniteNumber(pos[3], block) || block != std::floor(block) || block < 1) {
    return refuse("block \"" + pos[3] + "\": want a whole number of frames, at least 1");
  }
  if (block > kMaxBlock) {
    return refuse("block " + pos[3] + " is more than the plug-in's largest block, " + std::to_string(kMaxBlock) +
                  " frames");
  }
  if (!readFiniteNumber(pos[2], rate) || rate != std::floor(rate) || rate < 1) {
    return refuse("rate \"" + pos[2] + "\": want a whole number of Hz (a WAV file holds whole rates), at least 1");
  }
  if (rate > kMaxRate) {
    return refuse("rate " + pos[2] + " is more than the plug-in's highest rate, " + format("%.0f", kMaxRate) + " Hz");
  }
  const int blockFrames = static_cast<int>(block);
  // The cast above is exact, as the block is by now a whole number within the limit.
  if (rate < minRateFor(blockFrames)) {
    return refuse("rate " + pos[2] + " Hz is too low for " + pos[3] + "-frame blocks: the plug-in converts each " +
                  "block to " + format("%.0f", kKernelRate) + " Hz through a buffer of at most " +
                  std::to_string(kFifoFrames) + " frames, so it needs at least " +
                  format("%.0f", minRateFor(blockFrames)) + " Hz (or smaller blocks)");
  }

  std::vector<Note> notes;
  std::vector<NoteEvent> events;
  int64_t lastOff = 0;
  std::string error;
  // The second call runs only if the first succeeded, so an incomplete list is not scheduled.
  // Either one leaves its message in `error`.
  if (!parseNoteList(pos[1], notes, error) || !scheduleNotes(notes, pos[1], rate, kWavMaxFrames, events, lastOff, error)) {
    return refuse(error);
  }
  // Where each event reaches the plug-in: events closer together than it
  // takes them are played later, in order.
  const int64_t span = chunkSpan(rate);
  // Uses the same block grid as the render loop below, which starts at frame 0 and advances by
  // `blockFrames`. The limits per block hold only while the two agree.
  const std::vector<int64_t> playedAt = planDelivery(events, blockFrames, kEventsPerBlock, kNotesPerChunk, span);
  // The last note-off as played, plus one second.
  double frames = static_cast<double>(playedAt.empty() ? lastOff : std::max(lastOff, playedAt.back())) + rate;
  // A given length replaces the default completely. It may end before the last note, and 0 seconds
  // gives a file with a header and no frames.
  if (pos.size() == 6) {
    double seconds = 0;
    if (!readFiniteNumber(pos[5], seconds) || seconds < 0) {
      return refuse("seconds \"" + pos[5] + "\": want a finite number of seconds, at least 0");
    }
    frames = std::round(seconds * rate);
  }
  // Still in doubles, because a huge number of seconds can overflow to infinity; written as a
  // negation, the test refuses that before the cast.
  if (!(frames <= static_cast<double>(kWavMaxFrames))) {
    // A whole count while it stays readable (1e300 seconds would print 300 digits).
    return refuse("the render would be " + format(frames < 1e15 ? "%.0f" : "%.3g", frames) +
                  " frames, more than a WAV file holds (" + std::to_string(kWavMaxFrames) + " frames, " +
                  format("%.0f", kWavMaxFrames / rate) + " s at " + pos[2] + " Hz)");
  }
  const int64_t totalFrames = static_cast<int64_t>(frames);

  HeadlessHost host("orvane_render");
  // Without settings no controller is created, `values` stays empty and the processor starts from
  // its own defaults.
  const bool needController = !args.preset.empty() || !args.params.empty();
  if (!loadBundle(host, bundle, needController)) return fail(bundle + ": " + host.lastError());
  std::map<ParamID, double> values;
  // Still exit status 2, though the bundle is loaded: names and ranges are known only once the
  // controller can be asked.
  if (needController && !resolveSettings(host, readCatalog(host), args.preset, args.params, values, error)) {
    return refuse(error);
  }
  // The output before any rendering: a path that cannot be written is found
  // at once.
  WavStream wav;
  if (!wav.open(outPath)) return fail("cannot open " + outPath + " for writing: " + wav.error());
  if (!host.prepare(rate, blockFrames)) {
    // From here on, every way out that fails calls discard() first, so that the stream can drop
    // the unfinished output.
    wav.discard();
    return fail("the plug-in refused " + pos[2] + " Hz with " + pos[3] + "-frame blocks (" + host.lastError() + ")");
  }
  if (!values.empty()) {
    // The settings reach the processor before the first note, as a host's
    // parameter flush.
    for (const auto& [id, value] : values) host.queueParameter(id, 0, value);
    // The flush carries parameter changes without audio buffers, so the settings use up no frame
    // of the render.
    if (host.processFlush(HeadlessHost::Flush::NoBuffers) != Steinberg::kResultOk) {
      wav.discard();
      return fail("the plug-in refused the parameter settings");
    }
  }
  // The length is settled beforehand and goes into the header first. The loop below has to write
  // exactly `totalFrames` frames to match it.
  if (!wav.writeHeader(static_cast<uint32_t>(rate), static_cast<uint64_t>(totalFrames))) {
    wav.discard();
    return fail("cannot write " + outPath + ": " + wav.error());
  }

  // `next` runs on across the blocks. Delivery frames never go backwards, so one pass over the
  // events is enough.
  size_t next = 0;
  int64_t lateEvents = 0, maxLateness = 0;
  for (int64_t start = 0; start < totalFrames; start += blockFrames) {
    // The last block may be shorter: 1000 frames in blocks of 512 are rendered as 512 and 488.
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(blockFrames, totalFrames - start));
    // Earlier blocks have consumed all events before `start`, so the offset lies from 0 to n - 1.
    // In a short last block, events past its end stay unplayed.
    for (; next < events.size() && playedAt[next] < start + n; ++next) {
      const NoteEvent& e = events[next];
      const int32_t offset = static_cast<int32_t>(playedAt[next] - start);
      const bool queued = e.on ? host.queueNoteOn(e.pitch, e.velocity, offset) : host.queueNoteOff(e.pitch, 0.f, offset);
      if (!queued) {
        wav.discard();
        return fail("the host's event list refused a note event at frame " + std::to_string(playedAt[next]));
      }
      // Lateness is counted for the message at the end and does not stop the render.
      if (playedAt[next] > e.frame) {
        ++lateEvents;
        maxLateness = std::max<int64_t>(maxLateness, playedAt[next] - e.frame);
      }
    }
    const Steinberg::tresult result = host.processBlock(n);
    if (result != Steinberg::kResultOk) {
      wav.discard();
      return fail("the plug-in's process call failed (" + std::to_string(result) + ") at frame " +
                  std::to_string(start));
    }
    const float* l = host.output(0, 0);
    // A mono plug-in gets its one channel written to both sides.
    const float* r = host.outputChannelCount(0) > 1 ? host.output(0, 1) : l;
    if (!wav.writeFrames(l, r, n)) {
      wav.discard();
      return fail("cannot write " + outPath + ": " + wav.error());
    }
  }
  host.unload();
  // A failing close counts as a failed write and is checked before success is reported.
  if (!wav.close()) {
    wav.discard();
    return fail("cannot write " + outPath + ": " + wav.error());
  }
  // Late events are a warning on stderr; the exit status stays 0.
  if (lateEvents > 0) {
    std::fprintf(stderr,
                 "orvane_render: %lld note events came closer together than the plug-in takes them (%d per block, "
                 "%d per %lld frames) and were played up to %lld frames later\n",
                 static_cast<long long>(lateEvents), kEventsPerBlock, kNotesPerChunk, static_cast<long long>(span),
                 static_cast<long long>(maxLateness));
  }
  // Events that full lists carried past an end given as `seconds` (those
  // after the end were cut off by the chosen length, as asked).
  size_t carriedOff = 0;
  // Adds 1 for each unplayed event whose own frame was inside the render. With 48000 frames, an
  // event at 47990 that was moved to 48010 counts, while one at 50000 does not.
  for (size_t i = next; i < events.size(); ++i) carriedOff += events[i].frame < totalFrames;
  if (carriedOff > 0) {
    std::fprintf(stderr, "orvane_render: %zu note events were carried past the end of the render by full event "
                 "lists and were not played\n", carriedOff);
  }
  std::printf("%s: %lld frames at %s Hz\n", outPath.c_str(), static_cast<long long>(totalFrames), pos[2].c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  std::string error;
  // Wrong options show the usage as well, unlike the errors from refuse(), which name one bad
  // value.
  if (!parseArguments(argc, argv, args, error)) {
    std::fprintf(stderr, "orvane_render: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  // Help wins over --list, and both are handled before the argument count, because neither needs
  // the full set that a render takes.
  if (args.help) {
    printHelp();
    return 0;
  }
  if (args.list) return listBundle(args);
  if (args.positional.size() != 5 && args.positional.size() != 6) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  return render(args);
}
