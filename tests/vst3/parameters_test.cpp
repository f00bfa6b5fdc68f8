// Parameter conversions and texts, and program lists.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "vst3/helpers/edit_controller.h"
#include "vst3/helpers/ustring.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

std::u16string text(const Parameter& p, double normalized) {
    String128 out = {};
    if (!p.toString(normalized, out)) return u"<none>";
    return out;
}

TEST(Parameter, SetNormalizedClampsAndReportsChange) {
    IPtr<Parameter> p = IPtr<Parameter>::adopt(new Parameter(u"Level", 7, u"dB", 0.25));
    EXPECT_DOUBLE_EQ(p->getNormalized(), 0.25);
    EXPECT_TRUE(p->setNormalized(1.7));
    EXPECT_DOUBLE_EQ(p->getNormalized(), 1.0);
    // The 1.7 above was stored as 1.0, so writing 1.0 again changes nothing and returns false.
    EXPECT_FALSE(p->setNormalized(1.0));
    EXPECT_TRUE(p->setNormalized(-3));
    EXPECT_DOUBLE_EQ(p->getNormalized(), 0.0);
    // NaN can be neither clamped nor compared, so it must report no change and leave a usable
    // number behind. Infinity, below, is clamped like any other value that is too large.
    EXPECT_FALSE(p->setNormalized(std::nan("")));
    EXPECT_DOUBLE_EQ(p->getNormalized(), 0.0);
    EXPECT_TRUE(p->setNormalized(INFINITY));
    EXPECT_DOUBLE_EQ(p->getNormalized(), 1.0);

    const ParameterInfo& info = p->getInfo();
    EXPECT_EQ(info.id, 7u);
    EXPECT_EQ(std::u16string(info.title), u"Level");
    EXPECT_EQ(std::u16string(info.units), u"dB");
    EXPECT_EQ(info.flags, ParameterInfo::kCanAutomate);
    EXPECT_DOUBLE_EQ(info.defaultNormalizedValue, 0.25);
}

TEST(Parameter, TextsAndParsing) {
    IPtr<Parameter> plain = IPtr<Parameter>::adopt(new Parameter(u"P", 1));
    // The last argument is the step count: 1 gives two states, shown as words, where the plain
    // parameter above prints four decimals. The switch-over is strict, so exactly 0.5 still reads
    // "Off".
    IPtr<Parameter> toggle = IPtr<Parameter>::adopt(new Parameter(u"T", 2, nullptr, 0, 1));
    EXPECT_EQ(text(*plain, 0.15), u"0.1500");
    EXPECT_EQ(text(*toggle, 0.5), u"Off");
    EXPECT_EQ(text(*toggle, 0.51), u"On");

    double value = 0;
    // Parsing takes the leading number and ignores what follows it. A text with no number in front
    // fails, and so does "nan", although it spells a floating-point value.
    EXPECT_TRUE(plain->fromString(u"1.5x", value));
    EXPECT_DOUBLE_EQ(value, 1.5);
    EXPECT_TRUE(plain->fromString(u"2", value));
    EXPECT_DOUBLE_EQ(value, 2.0);  // not clamped
    EXPECT_FALSE(plain->fromString(u"abc", value));
    EXPECT_FALSE(plain->fromString(u"nan", value));
}

TEST(RangeParameter, ContinuousRange) {
    IPtr<RangeParameter> freq =
        IPtr<RangeParameter>::adopt(new RangeParameter(u"Freq", 1, u"Hz", 20, 20000, 1000));
    // The default is given in plain units and stored normalized: (1000 - 20) / (20000 - 20) = 980
    // / 19980, about 0.049049.
    EXPECT_NEAR(freq->getInfo().defaultNormalizedValue, 0.049049, 1e-6);
    EXPECT_NEAR(freq->getNormalized(), 0.049049, 1e-6);
    EXPECT_DOUBLE_EQ(freq->toPlain(0.5), 10010.0);
    EXPECT_DOUBLE_EQ(freq->toNormalized(20000), 1.0);
    EXPECT_EQ(text(*freq, 0.5), u"10010.0000");
    double value = 0;
    // The typed text is a plain value in Hz while the result is normalized, so 50000 ends at 1.0
    // and not at 20000.
    EXPECT_TRUE(freq->fromString(u"50000", value));
    EXPECT_DOUBLE_EQ(value, 1.0);  // clamped to max
    EXPECT_TRUE(freq->fromString(u"5", value));
    EXPECT_DOUBLE_EQ(value, 0.0);  // clamped to min
}

TEST(RangeParameter, DiscreteBinsIgnoreMax) {
    IPtr<RangeParameter> p = IPtr<RangeParameter>::adopt(new RangeParameter(u"D", 1, nullptr, -2, 2, 0, 4));
    struct Case {
        double normalized;
        double plain;
    };
    // Four steps make five bins, each 0.2 wide: the index is floor(normalized * 5), capped at 4,
    // plus the minimum of -2. So 0.19 gives 0.95, bin 0, plain -2, while 0.2 gives bin 1, plain
    // -1. The cap matters at 1.0, which would otherwise land in a sixth bin.
    for (Case c : {Case{0.19, -2}, Case{0.2, -1}, Case{0.5, 0}, Case{0.8, 2}, Case{1.0, 2}, Case{0.0, -2}}) {
        EXPECT_DOUBLE_EQ(p->toPlain(c.normalized), c.plain) << c.normalized;
    }
    // The way back divides by the steps and not by the bins: (1 - -2) / 4 = 0.75.
    EXPECT_DOUBLE_EQ(p->toNormalized(1), 0.75);
    EXPECT_EQ(text(*p, 0.55), u"0");
    EXPECT_EQ(text(*p, 0.7), u"1");
    double value = 0;
    EXPECT_TRUE(p->fromString(u"7", value));
    // (7 - -2) / 4 = 2.25, so a caller that parses a stepped parameter has to expect results above
    // 1.
    EXPECT_DOUBLE_EQ(value, 2.25);  // integer, unclamped

    IPtr<RangeParameter> wide = IPtr<RangeParameter>::adopt(new RangeParameter(u"W", 2, nullptr, 0, 10, 0, 4));
    // With four steps from 0 the top bin is plain 4, although the maximum was given as 10.
    EXPECT_DOUBLE_EQ(wide->toPlain(1.0), 4.0);

    IPtr<RangeParameter> toggle = IPtr<RangeParameter>::adopt(new RangeParameter(u"T", 3, nullptr, 0, 100, 0, 1));
    // A single step does not select bins: the value is scaled over the whole range, 0.4 * 100 =
    // 40, and the text then compares that plain value.
    EXPECT_EQ(text(*toggle, 0.4), u"On");  // plain 40 > 0.5
}

TEST(StringListParameter, IndexMappingAndTexts) {
    IPtr<StringListParameter> wave = IPtr<StringListParameter>::adopt(new StringListParameter(u"Wave", 5));
    // The step count is the number of entries minus one, hence -1 while the list is empty. Flags 9
    // is kCanAutomate (1) plus kIsList (8).
    EXPECT_EQ(wave->getInfo().stepCount, -1);
    EXPECT_EQ(wave->getInfo().flags, 9);
    EXPECT_EQ(text(*wave, 0.5), u"<none>");  // empty list: no text, no crash
    EXPECT_DOUBLE_EQ(wave->toPlain(0.7), 0.0);

    wave->appendString(u"Saw");
    wave->appendString(u"Square");
    wave->appendString(u"Sine");
    EXPECT_EQ(wave->getInfo().stepCount, 2);
    // Three entries make three bins: 0.33 * 3 = 0.99 is index 0, 0.34 * 3 = 1.02 is index 1 and
    // 0.67 * 3 = 2.01 is index 2. At 1.0 the index is held at the last entry.
    EXPECT_EQ(text(*wave, 0.33), u"Saw");
    EXPECT_EQ(text(*wave, 0.34), u"Square");
    EXPECT_EQ(text(*wave, 0.67), u"Sine");
    EXPECT_EQ(text(*wave, 1.0), u"Sine");
    EXPECT_DOUBLE_EQ(wave->toNormalized(1), 0.5);

    double value = -1;
    // A text is looked up by exact, case-sensitive comparison; index 2 of two steps gives 2 / 2 =
    // 1.0.
    EXPECT_TRUE(wave->fromString(u"Sine", value));
    EXPECT_DOUBLE_EQ(value, 1.0);
    EXPECT_FALSE(wave->fromString(u"sine", value));

    EXPECT_TRUE(wave->replaceString(1, u"Pulse"));
    // Index 3 is one past the last of three entries, so nothing is replaced.
    EXPECT_FALSE(wave->replaceString(3, u"Noise"));
    EXPECT_EQ(text(*wave, 0.5), u"Pulse");
    wave->clear();
    EXPECT_EQ(wave->getInfo().stepCount, -1);
    EXPECT_EQ(text(*wave, 0.0), u"<none>");
}

TEST(ProgramList, ParameterIsMadeLazilyWithListIdAndStaysInStep) {
    IPtr<ProgramList> list = IPtr<ProgramList>::adopt(new ProgramList(u"Factory", 42, 3));
    EXPECT_EQ(list->addProgram(u"Init"), 0);
    EXPECT_EQ(list->addProgram(u"Bell"), 1);

    Parameter* p = list->getParameter();
    ParameterContainer container;
    ASSERT_EQ(container.addParameter(p), p);  // the container takes the handed-out reference
    EXPECT_EQ(list->getParameter(), p);

    const ParameterInfo& info = p->getInfo();
    EXPECT_EQ(info.id, 42u);
    EXPECT_EQ(std::u16string(info.title), u"Factory");
    EXPECT_EQ(info.unitId, 3);
    EXPECT_EQ(info.flags, ParameterInfo::kCanAutomate | ParameterInfo::kIsList | ParameterInfo::kIsProgramChange);
    EXPECT_EQ(info.stepCount, 1);

    // The parameter already exists here, so a program added or renamed in the list has to be
    // passed on to it as well.
    EXPECT_EQ(list->addProgram(u"Organ"), 2);
    EXPECT_EQ(p->getInfo().stepCount, 2);
    EXPECT_EQ(text(*p, 1.0), u"Organ");
    EXPECT_EQ(list->setProgramName(0, u"Default"), kResultTrue);
    EXPECT_EQ(text(*p, 0.0), u"Default");
    EXPECT_EQ(list->setProgramName(5, u"x"), kResultFalse);
    EXPECT_EQ(list->getInfo().programCount, 3);

    // The list keeps its own reference: dropping the container's leaves it usable.
    container.removeAll();
    EXPECT_EQ(list->setProgramName(1, u"Chime"), kResultTrue);
    EXPECT_EQ(text(*list->getParameter(), 0.5), u"Chime");
}

TEST(ParameterContainer, LookupRemovalAndDuplicates) {
    ParameterContainer c;
    Parameter* a = c.addParameter(u"A");  // tag -1: next index (0)
    Parameter* b = c.addParameter(u"B", nullptr, 0, 0, ParameterInfo::kCanAutomate, 10);
    Parameter* d = c.addParameter(u"D");  // index 2
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getInfo().id, 0u);
    EXPECT_EQ(d->getInfo().id, 2u);
    EXPECT_EQ(c.getParameter(10), b);
    // Id 10 already belongs to B. The addition returns null and the count stays at 3.
    EXPECT_EQ(c.addParameter(new Parameter(u"Dup", 10)), nullptr);
    EXPECT_EQ(c.getParameterCount(), 3);

    // Removal goes by id, not by index. The parameters behind the removed one move down, so B is
    // found at index 0 afterwards and index 2 is out of range.
    EXPECT_TRUE(c.removeParameter(0));
    EXPECT_FALSE(c.removeParameter(0));
    EXPECT_EQ(c.getParameter(10), b);  // lookups still right after removal
    EXPECT_EQ(c.getParameter(2), d);
    EXPECT_EQ(c.getParameterByIndex(0), b);
    EXPECT_EQ(c.getParameterByIndex(2), nullptr);
    EXPECT_EQ(c.getParameterByIndex(-1), nullptr);
}

}  // namespace
