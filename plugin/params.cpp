/*
 * Holds the parameter table as constant data, plus the conversion from plain to normalized values
 * that its default columns follow. Rows are found by position, so a row's place, its ID and the
 * index used by callers must stay equal. List rows point at label arrays whose order gives each
 * index its meaning.
 */
#include "plugin/params.h"

// A normalized value stores a position, not a name, so order and length both matter. With six
// labels 0.6 selects index 3, "Split"; a seventh label would make the same 0.6 select index 4.
const char* const halvo_param_0_options[6] = {"Stack", "Twin", "Fan", "Split", "Pair", "Additive"};

// One macro feeds all four operator ratio lists, so an edit here reaches each of them. The arrays
// have a fixed size of 20: an extra label fails to compile, but a missing one leaves a null
// pointer at the end.
#define HALVO_RATIO_LABELS                                                                    \
    {"0.50", "0.71", "1.00", "1.41", "1.50", "2.00", "2.50", "2.83", "3.00", "3.53", "4.00", \
     "5.00", "6.00", "7.00", "8.00", "55 Hz", "110 Hz", "220 Hz", "440 Hz", "1.1 kHz"}

const char* const halvo_param_1_options[20] = HALVO_RATIO_LABELS;
const char* const halvo_param_7_options[20] = HALVO_RATIO_LABELS;
const char* const halvo_param_13_options[20] = HALVO_RATIO_LABELS;
const char* const halvo_param_17_options[20] = HALVO_RATIO_LABELS;

#undef HALVO_RATIO_LABELS

// Fields are filled by position. The normalized default is written out by hand and has to be
// recomputed when a range, option count or plain default changes: for "op1.decay", (1.6 - 0.005) /
// (8 - 0.005) = 0.1995. Too few rows would still compile, leaving zeroed rows with null strings.
const halvo_param_desc HALVO_PARAMS[HALVO_PARAM_COUNT] = {
    {0, "algo.select", "Algorithm", "Algorithm", halvo_param_kind::list, 0, 5, 0, 1, 0.2, "", 6, halvo_param_0_options},
    {1, "op1.ratio", "Op 1 Ratio", "Operator 1", halvo_param_kind::list, 0, 19, 0, 2, 0.10526315789473684, "", 20, halvo_param_1_options},
    {2, "op1.level", "Op 1 Level", "Operator 1", halvo_param_kind::continuous, 0, 1, 0, 0.85, 0.85, "", 0, nullptr},
    {3, "op1.attack", "Op 1 Attack", "Operator 1", halvo_param_kind::continuous, 0, 3, 0, 0.001, 0.0003333333333333333, "s", 0, nullptr},
    {4, "op1.decay", "Op 1 Decay", "Operator 1", halvo_param_kind::continuous, 0.005, 8, 0, 1.6, 0.19949968730456538, "s", 0, nullptr},
    {5, "op1.sustain", "Op 1 Sustain", "Operator 1", halvo_param_kind::continuous, 0, 1, 0, 0.55, 0.55, "", 0, nullptr},
    {6, "op1.release", "Op 1 Release", "Operator 1", halvo_param_kind::continuous, 0.01, 6, 0, 0.5, 0.08180300500834724, "s", 0, nullptr},
    {7, "op2.ratio", "Op 2 Ratio", "Operator 2", halvo_param_kind::list, 0, 19, 0, 2, 0.10526315789473684, "", 20, halvo_param_7_options},
    {8, "op2.level", "Op 2 Level", "Operator 2", halvo_param_kind::continuous, 0, 1, 0, 0.42, 0.42, "", 0, nullptr},
    {9, "op2.attack", "Op 2 Attack", "Operator 2", halvo_param_kind::continuous, 0, 3, 0, 0.001, 0.0003333333333333333, "s", 0, nullptr},
    {10, "op2.decay", "Op 2 Decay", "Operator 2", halvo_param_kind::continuous, 0.005, 8, 0, 0.35, 0.04315196998123827, "s", 0, nullptr},
    {11, "op2.sustain", "Op 2 Sustain", "Operator 2", halvo_param_kind::continuous, 0, 1, 0, 0.06, 0.06, "", 0, nullptr},
    {12, "op2.release", "Op 2 Release", "Operator 2", halvo_param_kind::continuous, 0.01, 6, 0, 0.3, 0.04841402337228714, "s", 0, nullptr},
    {13, "op3.ratio", "Op 3 Ratio", "Operator 3", halvo_param_kind::list, 0, 19, 0, 14, 0.7368421052631579, "", 20, halvo_param_13_options},
    {14, "op3.level", "Op 3 Level", "Operator 3", halvo_param_kind::continuous, 0, 1, 0, 0.16, 0.16, "", 0, nullptr},
    {15, "op3.attack", "Op 3 Attack", "Operator 3", halvo_param_kind::continuous, 0, 3, 0, 0.001, 0.0003333333333333333, "s", 0, nullptr},
    {16, "op3.decay", "Op 3 Decay", "Operator 3", halvo_param_kind::continuous, 0.005, 8, 0, 0.28, 0.03439649781113196, "s", 0, nullptr},
    {17, "op4.ratio", "Op 4 Ratio", "Operator 4", halvo_param_kind::list, 0, 19, 0, 8, 0.42105263157894735, "", 20, halvo_param_17_options},
    {18, "op4.level", "Op 4 Level", "Operator 4", halvo_param_kind::continuous, 0, 1, 0, 0.3, 0.3, "", 0, nullptr},
    {19, "op4.attack", "Op 4 Attack", "Operator 4", halvo_param_kind::continuous, 0, 3, 0, 0.001, 0.0003333333333333333, "s", 0, nullptr},
    {20, "op4.decay", "Op 4 Decay", "Operator 4", halvo_param_kind::continuous, 0.005, 8, 0, 0.18, 0.02188868042526579, "s", 0, nullptr},
    {21, "fm.feedback", "Feedback", "Global", halvo_param_kind::continuous, 0, 1, 0, 0.06, 0.06, "", 0, nullptr},
    {22, "fm.velSens", "Vel \xE2\x86\x92 Index", "Global", halvo_param_kind::continuous, 0, 1, 0, 0.75, 0.75, "", 0, nullptr},
    {23, "fm.brightness", "Brightness", "Global", halvo_param_kind::continuous, 0, 2, 0, 1, 0.5, "", 0, nullptr},
    {24, "master.level", "Level", "Master", halvo_param_kind::continuous, 0, 1, 0, 0.8, 0.8, "", 0, nullptr},
};

// Out-of-range input is clamped to the nearest end, while a NaN passes through list and continuous
// rows unchanged.
double halvo_param_normalize(const halvo_param_desc* d, double plain) {
    switch (d->kind) {
    case halvo_param_kind::list: {
        // With fewer than two options the divisor below would be zero or negative.
        if (d->optionCount < 2) return 0.0;
        const double top = static_cast<double>(d->optionCount - 1);
        double v = plain;
        if (v < 0.0) v = 0.0;
        if (v > top) v = top;
        // The scale comes from the option count, not from the row's min and max: index 14 of 20
        // gives 14/19 = 0.7368. Fractions are not rounded.
        return v / top;
    }
    case halvo_param_kind::toggle:
        // Any nonzero plain value counts as on, unlike the reverse conversion, which switches at
        // 0.5.
        return plain == 0.0 ? 0.0 : 1.0;
    case halvo_param_kind::continuous:
    default: {
        // An empty range would divide by zero, so its single value maps to 0.
        if (d->min == d->max) return 0.0;
        // Linear in the range, without applying the step: brightness 1 in 0..2 gives 0.5.
        double v = (plain - d->min) / (d->max - d->min);
        if (v < 0.0) v = 0.0;
        if (v > 1.0) v = 1.0;
        return v;
    }
    }
}
