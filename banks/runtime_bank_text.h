#pragma once
// The two line texts controller and processor agree on a sound pack by: the
// request of "halvo.loadRuntimeBank" and the result of
// "halvo.runtimeBankResult". Neither is JSON and neither escapes anything: a
// tab, line feed or 0x01/0x1F byte inside a field changes how it is read.
// UI thread (both sides' message handlers).

#include <cstddef>
#include <string>
#include <vector>

#include "banks/staged_bank.h"

namespace halvo {

// source + LF + path + LF + sha256 + LF + instrument, no line feed at the end.
std::string runtimeBankRequestText(const std::string& source, const std::string& path, const std::string& sha256,
                                   const std::string& instrument);

// The result text: the outcome name ("missing" when null), LF and the detail;
// for a bank, then its instrument line, one line per positioning
// (id TAB name TAB list) and one per preset (0x01, id TAB name TAB instrument
// TAB key=value pairs joined by 0x1F, values as "%.17g").
std::string encodeRuntimeBankReply(const char* outcomeName, const std::string& detail, const StagedBank* bank);

// A result text as the controller reads it. The detail line is not kept.
struct RuntimeBankReply {
  std::string outcome;  // line 1, whole
  std::string instrumentId;
  std::string instrumentName;
  std::string instrumentList;
  std::vector<std::string> positioningLines;  // kept whole: id TAB name TAB list
  std::vector<StagedPreset> presets;          // only presets with an id and at least one pair
};
RuntimeBankReply readRuntimeBankReply(const std::string& text);

// Exactly `count` fields: the text cut at its first count - 1 separators, the
// last field keeping the rest; fields the text does not reach are empty.
std::vector<std::string> splitFields(const std::string& text, char separator, size_t count);

// Appends `value` as printf's "%.17g" would in the C locale, whatever the
// process locale is.
void appendG17(std::string& out, double value);

}  // namespace halvo
