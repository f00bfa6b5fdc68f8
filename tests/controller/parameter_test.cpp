/*
 * Checks how a parameter built from a table row describes itself to the host and converts between
 * normalized values, plain values and text. Hosts use UTF-16, so two helpers translate to and from
 * ordinary strings. Out-of-range input is pulled to the nearest end, while text that cannot be
 * read is refused and leaves the caller's value alone. Rows of kinds missing from the table are
 * made by hand at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "plugin/parameter.h"
#include "vst3/helpers/ustring.h"

namespace {

using halvo::HalvoParameter;
using Steinberg::Vst::String128;
namespace StringConvert = Steinberg::Vst::StringConvert;

// The array starts zeroed, so a conversion that writes nothing reads back as an empty string.
std::string show(const HalvoParameter& p, double normalized) {
  String128 text{};
  EXPECT_TRUE(p.toString(normalized, text));
  return StringConvert::convert(text);
}

bool read(const HalvoParameter& p, const char* text, double& normalized) {
  // Kept in a named variable because the pointer passed on the next line must stay valid during
  // the call.
  std::u16string wide = StringConvert::convert(std::string_view(text));
  return p.fromString(reinterpret_cast<const Steinberg::Vst::TChar*>(wide.c_str()), normalized);
}

TEST(HalvoParameter, InfoFromTheTable) {
  for (uint32_t i = 0; i < HALVO_PARAM_COUNT; ++i) {
    HalvoParameter p(HALVO_PARAMS[i]);
    const auto& info = p.getInfo();
    // Hosts address parameters by id, and the id has to equal the row's index in the table.
    EXPECT_EQ(info.id, i);
    EXPECT_EQ(StringConvert::convert(info.title), HALVO_PARAMS[i].name);
    EXPECT_EQ(StringConvert::convert(info.shortTitle), HALVO_PARAMS[i].name);
    EXPECT_EQ(StringConvert::convert(info.units), HALVO_PARAMS[i].units);
    EXPECT_EQ(info.defaultNormalizedValue, HALVO_PARAMS[i].defaultNormalized);
    EXPECT_EQ(p.getNormalized(), HALVO_PARAMS[i].defaultNormalized);
    EXPECT_EQ(info.unitId, 0);
    EXPECT_EQ(info.flags, Steinberg::Vst::ParameterInfo::kCanAutomate);
    // The step count is the number of gaps, so a list of 20 options has 19 steps. Zero stands for
    // a continuous parameter.
    int expectedSteps = HALVO_PARAMS[i].kind == halvo_param_kind::list ? HALVO_PARAMS[i].optionCount - 1 : 0;
    EXPECT_EQ(info.stepCount, expectedSteps) << i;
  }
  HalvoParameter algo(HALVO_PARAMS[0]), ratio(HALVO_PARAMS[1]), vel(HALVO_PARAMS[22]);
  EXPECT_EQ(algo.getInfo().stepCount, 5);
  EXPECT_EQ(ratio.getInfo().stepCount, 19);
  // The arrow lies outside ASCII and must arrive as a single UTF-16 unit.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(vel.getInfo().title)), u"Vel \u2192 Index");
}

TEST(HalvoParameter, DisplayText) {
  HalvoParameter algo(HALVO_PARAMS[0]), ratio(HALVO_PARAMS[1]), attack(HALVO_PARAMS[3]), decay(HALVO_PARAMS[4]);
  // List values map to the nearest option: 2 / 19 = 0.105 shows index 2, "1.00". Attack runs from
  // 0 to 3, so 0.5 shows 1.5. NaN selects no option and gives empty text, but the conversion still
  // succeeds.
  struct {
    const HalvoParameter* p;
    double normalized;
    const char* text;
  } cases[] = {
      {&ratio, 0.10526315789473684, "1.00"}, {&ratio, 1.0, "1.1 kHz"}, {&ratio, 0.0, "0.50"},
      {&ratio, 7.0, "1.1 kHz"},              {&ratio, -3.0, "0.50"},   {&algo, 0.5, "Split"},
      {&algo, 0.2, "Twin"},                  {&attack, 0.5, "1.5"},    {&attack, 0.0, "0"},
      {&attack, 2.0, "3"},                   {&decay, 1.0, "8"},       {&decay, 0.0, "0.005"},
      {&ratio, std::nan(""), ""},            {&attack, std::nan(""), "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(*c.p, c.normalized), c.text) << c.normalized;
}

TEST(HalvoParameter, TextInput) {
  HalvoParameter algo(HALVO_PARAMS[0]), attack(HALVO_PARAMS[3]), ratio(HALVO_PARAMS[1]);
  // A list first looks for an exact label and then for an index. So "3" gives 3 / 5 = 0.6, while
  // "2.00" is the label at index 5 and gives 5 / 19, not 2 / 19. For numbers, leading blanks and a
  // unit after the number are ignored.
  struct {
    const HalvoParameter* p;
    const char* text;
    bool ok;
    double normalized;
  } cases[] = {
      {&algo, "Pair", true, 0.8},      {&algo, "3", true, 0.6},       {&algo, "pair", false, -1},
      {&algo, "x", false, -1},         {&algo, "99", true, 1.0},      {&algo, "-4", true, 0.0},
      {&attack, "1.5 s", true, 0.5},   {&attack, "9", true, 1.0},     {&attack, "  0.75", true, 0.25},
      {&attack, "-1", true, 0.0},      {&attack, "", false, -1},      {&attack, "nan", false, -1},
      {&ratio, "1.1 kHz", true, 1.0},  {&ratio, "2.00", true, 5.0 / 19},
  };
  for (const auto& c : cases) {
    // The start value -1 is outside the normalized range, so it can remain only if a refused text
    // wrote nothing.
    double value = -1;
    EXPECT_EQ(read(*c.p, c.text, value), c.ok) << c.text;
    EXPECT_DOUBLE_EQ(value, c.normalized) << c.text;
  }
}

TEST(HalvoParameter, ConversionsMatchTheTable) {
  for (uint32_t i = 0; i < HALVO_PARAM_COUNT; ++i) {
    HalvoParameter p(HALVO_PARAMS[i]);
    EXPECT_EQ(p.toNormalized(HALVO_PARAMS[i].defaultPlain), HALVO_PARAMS[i].defaultNormalized) << i;
    // Converting back to plain multiplies and adds, which may round, so a tiny difference is
    // allowed here.
    EXPECT_NEAR(p.toPlain(HALVO_PARAMS[i].defaultNormalized), HALVO_PARAMS[i].defaultPlain, 1e-12) << i;
  }
}

// The table has no toggle row and no step; the rules still hold for rows
// that have them.
TEST(HalvoParameter, ToggleAndSteppedRows) {
  static const halvo_param_desc toggle{30, "t", "Toggle", "G", halvo_param_kind::toggle, 0, 1, 0, 0, 0, "", 0, nullptr};
  static const halvo_param_desc stepped{31, "s", "Stepped", "G", halvo_param_kind::continuous, 0, 10, 0.5, 0, 0, "dB",
                                        0, nullptr};
  HalvoParameter t(toggle), s(stepped);
  EXPECT_EQ(t.getInfo().stepCount, 1);
  EXPECT_EQ(show(t, 0.5), "on");
  // The switch point is 0.5, which itself counts as on.
  EXPECT_EQ(show(t, 0.49), "off");
  double v = -1;
  EXPECT_TRUE(read(t, "true", v));
  EXPECT_EQ(v, 1.0);
  EXPECT_TRUE(read(t, "off", v));
  EXPECT_EQ(v, 0.0);
  // A number other than 0 or 1 is accepted too, and 2 ends up as 1.
  EXPECT_TRUE(read(t, "2", v));
  EXPECT_EQ(v, 1.0);
  v = -1;
  EXPECT_FALSE(read(t, "On", v));
  EXPECT_EQ(v, -1);
  // Plain values snap to the nearest multiple of 0.5. 0.26 is 2.6, or 5.2 steps, and becomes 2.5;
  // 0.276 is 5.52 steps and becomes 3.
  EXPECT_EQ(s.toPlain(0.26), 2.5);
  EXPECT_EQ(s.toPlain(0.274), 2.5);
  EXPECT_EQ(s.toPlain(0.276), 3.0);
  // The text shows the snapped value and not the raw 2.76.
  EXPECT_EQ(show(s, 0.276), "3");
}

}  // namespace
