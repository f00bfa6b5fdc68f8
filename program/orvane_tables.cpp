// Constant tables of the instrument: factory values, frequency ratios and the
// parameter keys.
#include "program/lm_program.h"

// Holds the instrument's constants in arrays that share one parameter numbering: the factory value
// at an index belongs to the key at the same index. A new voice copies the values, and
// lm_processor_setParameter searches the keys for the index to write. Moving a parameter means
// changing both arrays and the fixed offsets in orvaneOperatorParam together.
const double lm_orvane_factory_values[ORVANE_PARAM_COUNT] = {
    1,      // algo.select
    2,      // op1.ratio
    0.85,   // op1.level
    0.001,  // op1.attack
    1.6,    // op1.decay
    0.55,   // op1.sustain
    0.5,    // op1.release
    2,      // op2.ratio
    0.42,   // op2.level
    0.001,  // op2.attack
    0.35,   // op2.decay
    0.06,   // op2.sustain
    0.3,    // op2.release
    14,     // op3.ratio
    0.16,   // op3.level
    0.001,  // op3.attack
    0.28,   // op3.decay
    8,      // op4.ratio
    0.3,    // op4.level
    0.001,  // op4.attack
    0.18,   // op4.decay
    0.06,   // fm.feedback
    0.75,   // fm.velSens
    1,      // fm.brightness
    0.8,    // master.level
};

// Entries 0 to 14 multiply the note's frequency; 15 to 19 are frequencies in Hz. The ratio
// parameters are indexes into this table, so the factory value 2 for op1.ratio selects a
// multiplier of 1.
const double lm_orvane_ratio_table[20] = {
    0.5, 0.7071067811865476, 1, 1.4142135623730951, 1.5, 2, 2.5, 2.8284271247461903, 3, 3.53,
    4, 5, 6, 7, 8, 55, 110, 220, 440, 1100,
};

namespace {

// The size includes the literal's terminating zero.
#define LM_KEY(name, text) lmr_str_lit<sizeof(text)> name = LMR_STR_LIT(text)

LM_KEY(k0, "algo.select");
LM_KEY(k1, "op1.ratio");
LM_KEY(k2, "op1.level");
LM_KEY(k3, "op1.attack");
LM_KEY(k4, "op1.decay");
LM_KEY(k5, "op1.sustain");
LM_KEY(k6, "op1.release");
LM_KEY(k7, "op2.ratio");
LM_KEY(k8, "op2.level");
LM_KEY(k9, "op2.attack");
LM_KEY(k10, "op2.decay");
LM_KEY(k11, "op2.sustain");
LM_KEY(k12, "op2.release");
LM_KEY(k13, "op3.ratio");
LM_KEY(k14, "op3.level");
LM_KEY(k15, "op3.attack");
LM_KEY(k16, "op3.decay");
LM_KEY(k17, "op4.ratio");
LM_KEY(k18, "op4.level");
LM_KEY(k19, "op4.attack");
LM_KEY(k20, "op4.decay");
LM_KEY(k21, "fm.feedback");
LM_KEY(k22, "fm.velSens");
LM_KEY(k23, "fm.brightness");
LM_KEY(k24, "master.level");

}  // namespace

// Each text length gives a different literal type, so the cast to lmr_str relies on matching
// layouts.
#define LM_AS_STR(k) reinterpret_cast<lmr_str*>(&k)

lmr_str* const lm_orvane_param_keys[ORVANE_PARAM_COUNT] = {
    LM_AS_STR(k0),  LM_AS_STR(k1),  LM_AS_STR(k2),  LM_AS_STR(k3),  LM_AS_STR(k4),
    LM_AS_STR(k5),  LM_AS_STR(k6),  LM_AS_STR(k7),  LM_AS_STR(k8),  LM_AS_STR(k9),
    LM_AS_STR(k10), LM_AS_STR(k11), LM_AS_STR(k12), LM_AS_STR(k13), LM_AS_STR(k14),
    LM_AS_STR(k15), LM_AS_STR(k16), LM_AS_STR(k17), LM_AS_STR(k18), LM_AS_STR(k19),
    LM_AS_STR(k20), LM_AS_STR(k21), LM_AS_STR(k22), LM_AS_STR(k23), LM_AS_STR(k24),
};
