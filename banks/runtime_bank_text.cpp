/*
 * Writes and reads the request and result texts. The writers join fields with separator bytes, and
 * the readers cut them with splitFields, whose fixed number of fields lets them index without
 * checking how much text arrived. In a reply, the first byte marks a preset line, while the
 * instrument line is known by its place as the third line; other lines after it are positionings.
 * A change to one side's order or separators therefore needs the same change on the other.
 */
#include "banks/runtime_bank_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "plugin/json.h"

namespace halvo {

namespace {

constexpr char kPresetMark = '\x01';
constexpr char kPairSeparator = '\x1F';

void appendPresetLine(std::string& out, const StagedPreset& preset) {
  out += kPresetMark;
  out += preset.id;
  out += '\t';
  out += preset.name;
  out += '\t';
  out += preset.instrument;
  out += '\t';
  // The separator goes before each pair but the first. Pairs (cutoff, 0.5) and (gain, 2) become
  // `cutoff=0.5`, the 0x1F byte and `gain=2`.
  for (size_t i = 0; i < preset.params.size(); ++i) {
    if (i != 0) out += kPairSeparator;
    out += preset.params[i].first;
    out += '=';
    appendG17(out, preset.params[i].second);
  }
}

// The number at the start of `text` in strtod syntax (leading white space
// skipped, trailing bytes ignored); false when there is none or it is not
// finite.
bool leadingFiniteNumber(const std::string& text, double& value) {
  Reader r(text.data(), text.size());
  while (r.cursor < r.end && (*r.cursor == ' ' || (*r.cursor >= '\t' && *r.cursor <= '\r'))) ++r.cursor;
  return parseNumber(r, &value) && std::isfinite(value);
}

// Every field of `text`, cut at each separator.
std::vector<std::string> splitAll(const std::string& text, char separator) {
  // One field more than there are separators, so nothing is left joined. Empty text gives one
  // empty field, never an empty vector.
  return splitFields(text, separator, static_cast<size_t>(std::count(text.begin(), text.end(), separator)) + 1);
}

bool readPresetLine(const std::string& line, StagedPreset& preset) {
  // Drops the mark byte; the caller has checked that it is there. With four fields asked for,
  // `fields[3]` exists even on a short line.
  std::vector<std::string> fields = splitFields(line.substr(1), '\t', 4);
  preset.id = fields[0];
  preset.name = fields[1];
  preset.instrument = fields[2];
  for (const std::string& piece : splitAll(fields[3], kPairSeparator)) {
    const size_t equals = piece.find('=');
    // A bad pair is skipped by itself and the others are kept. The cut is at the first `=`, so
    // `a=b=1` has the value text `b=1`, which is no number, and is dropped.
    if (piece.empty() || equals == std::string::npos || equals == 0) continue;
    double value = 0.0;
    if (!leadingFiniteNumber(piece.substr(equals + 1), value)) continue;
    preset.params.emplace_back(piece.substr(0, equals), value);
  }
  return !preset.id.empty() && !preset.params.empty();
}

}  // namespace

std::string runtimeBankRequestText(const std::string& source, const std::string& path, const std::string& sha256,
                                   const std::string& instrument) {
  return source + "\n" + path + "\n" + sha256 + "\n" + instrument;
}

RuntimeBankRequest readRuntimeBankRequest(const char* text, size_t size) {
  // A null text is read as an empty one and gives four empty fields.
  std::vector<std::string> fields = splitFields(text != nullptr ? std::string(text, size) : std::string(), '\n', 4);
  // The last field keeps the rest of the text; only its first line counts.
  fields[3].resize(std::min(fields[3].size(), fields[3].find('\n')));
  return RuntimeBankRequest{std::move(fields[0]), std::move(fields[1]), std::move(fields[2]), std::move(fields[3])};
}

std::string writeRuntimeBankResult(const char* name, const std::string& detail, const StagedBank* bank) {
  std::string out = name != nullptr ? name : "missing";
  out += '\n';
  out += detail;
  if (bank == nullptr) return out;
  out += '\n';
  // Written even when all three fields are empty, because the reader finds this line by its
  // position. Leaving it out would make the first positioning be read as the instrument.
  out += bank->instrumentId + "\t" + bank->instrumentName + "\t" + bank->instrumentList;
  for (const StagedPositioning& p : bank->positionings) {
    out += '\n';
    out += p.id + "\t" + p.name + "\t" + p.list;
  }
  for (const StagedPreset& preset : bank->presets) {
    out += '\n';
    appendPresetLine(out, preset);
  }
  return out;
}

RuntimeBankReply readRuntimeBankReply(const std::string& text) {
  RuntimeBankReply reply;
  const std::vector<std::string> lines = splitAll(text, '\n');
  reply.outcome = lines[0];
  // Line 2, the detail, is not read.
  for (size_t i = 2; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // Skipped lines still count in `i`, so an empty third line does not move the instrument's
    // place to the fourth.
    if (line.empty()) continue;
    if (line[0] == kPresetMark) {
      StagedPreset preset;
      // A preset that readPresetLine turns down is left out without failing the reply.
      if (readPresetLine(line, preset)) reply.presets.push_back(std::move(preset));
    } else if (i == 2) {
      std::vector<std::string> fields = splitFields(line, '\t', 3);
      reply.instrumentId = std::move(fields[0]);
      reply.instrumentName = std::move(fields[1]);
      reply.instrumentList = std::move(fields[2]);
    } else {
      reply.positioningLines.push_back(line);
    }
  }
  return reply;
}

// For example, `a,b,c,d` cut at commas with a count of 3 gives `a`, `b` and `c,d`; `a` alone gives
// `a` and two empty fields.
std::vector<std::string> splitFields(const std::string& text, char separator, size_t count) {
  std::vector<std::string> fields(count);
  // Needed because the last field is addressed as `count - 1`, which would wrap around at zero.
  if (count == 0) return fields;
  size_t start = 0;
  for (size_t i = 0; i + 1 < count; ++i) {
    size_t stop = text.find(separator, start);
    if (stop == std::string::npos) {
      fields[i] = text.substr(start);
      return fields;
    }
    fields[i] = text.substr(start, stop - start);
    start = stop + 1;
  }
  // When the text ends with the separator just used, `start` equals its size, for which substr
  // returns an empty string.
  fields[count - 1] = text.substr(start);
  return fields;
}

// 17 significant digits are enough to tell any two doubles apart, at the price of longer texts:
// 0.1 becomes 0.10000000000000001. The longest finite result has 24 characters, well within the
// buffer.
void appendG17(std::string& out, double value) {
  char digits[64];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 17);
  if (ec != std::errc()) return;
  out.append(digits, end);
}

}  // namespace halvo
