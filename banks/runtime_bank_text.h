#pragma once
// The two line texts controller and processor agree on a sound pack by, both
// their writers and their readers:
//
// Request of "halvo.loadRuntimeBank" (controller to processor): source "\n"
// path "\n" sha256 "\n" instrument, no line feed at the end.
//
// Result of "halvo.runtimeBankResult" (processor to controller): the outcome
// name "\n" the detail; for a bank the kernel host took, then its instrument
// line, one line per positioning (id TAB name TAB list) and one per preset
// (0x01, id TAB name TAB instrument TAB key=value pairs joined by 0x1F,
// values as "%.17g").
//
// Neither is JSON and neither escapes anything: a tab, line feed or
// 0x01/0x1F byte inside a field changes how it is read. UI thread (both
// sides' message handlers).

#include <cstddef>
#include <string>
#include <vector>

#include "banks/staged_bank.h"

namespace halvo {

struct RuntimeBankRequest {
  std::string source;
  std::string path;
  std::string sha256;
  std::string instrument;
};

std::string runtimeBankRequestText(const std::string& source, const std::string& path, const std::string& sha256,
                                   const std::string& instrument);

// Splits a request text at its first three line feeds; missing fields are
// empty and anything after a fourth line feed is ignored.
RuntimeBankRequest readRuntimeBankRequest(const char* text, size_t size);

// The result text: `name` ("missing" when null), "\n", `detail`, then the
// bank lines when `bank` is not null.
std::string writeRuntimeBankResult(const char* name, const std::string& detail, const StagedBank* bank);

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
