/*
 * Turns a table of plain settings into ten arrays of 25 normalized doubles and lists them with an
 * id and a display name. Each array takes one column of kPlain, sends its 25 entries through norm,
 * and is then reached through the pointer in HALVO_FACTORY_PRESETS. norm is an ordinary function,
 * so the language does not promise that the arrays are filled before other files' static
 * initializers run. Code that reads them that early could see zeros. After that they are constant
 * and need no locking.
 */
#include "controller/factory_presets.h"

#include "plugin/params.h"

namespace {

// Plain values, one row per parameter, one column per preset. List rows hold
// option indexes. The stored values are the normalizations of these, so the
// table reads in the units a sound designer works in.
constexpr double kPlain[25][10] = {
    {1, 1, 4, 1, 0, 1, 2, 4, 3, 5},                                        // algo.select
    {2, 2, 2, 2, 2, 2, 2, 2, 2, 2},                                        // op1.ratio
    {0.85, 0.9, 0.55, 0.95, 0.9, 0.7, 0.9, 0.85, 0.6, 0.8},                // op1.level
    {0.001, 0.001, 0.001, 0.002, 0.06, 0.9, 0.001, 0.001, 0.001, 0.01},    // op1.attack
    {1.6, 1.1, 3.5, 0.8, 0.4, 1.5, 0.6, 0.5, 2.2, 2},                      // op1.decay
    {0.55, 0.42, 0, 0.6, 0.75, 0.8, 0, 0, 0.15, 0.7},                      // op1.sustain
    {0.5, 0.4, 1.5, 0.18, 0.25, 2.2, 0.25, 0.3, 1, 0.6},                   // op1.release
    {2, 2, 3, 2, 2, 5, 5, 7, 9, 5},                                        // op2.ratio
    {0.42, 0.62, 0.7, 0.35, 0.5, 0.3, 0.4, 0.4, 0.42, 0.35},               // op2.level
    {0.001, 0.001, 0.002, 0.001, 0.12, 1.4, 0.001, 0.001, 0.001, 0.02},    // op2.attack
    {0.35, 0.45, 2.8, 0.12, 0.6, 2, 0.12, 0.22, 1.6, 1.6},                 // op2.decay
    {0.06, 0.1, 0, 0.02, 0.55, 0.6, 0, 0, 0.05, 0.45},                     // op2.sustain
    {0.3, 0.3, 1.2, 0.1, 0.2, 1.8, 0.1, 0.2, 0.9, 0.5},                    // op2.release
    {14, 14, 9, 0, 2, 4, 8, 1, 3, 8},                                      // op3.ratio
    {0.16, 0.26, 0.45, 0.35, 0.22, 0.3, 0.3, 0.55, 0.4, 0.2},              // op3.level
    {0.001, 0.001, 0.001, 0.004, 0.08, 1.2, 0.001, 0.001, 0.001, 0.01},    // op3.attack
    {0.28, 0.35, 1.6, 2.5, 0.5, 6, 0.08, 0.07, 1, 1.2},                    // op3.decay
    {8, 9, 13, 2, 5, 10, 11, 19, 5, 11},                                   // op4.ratio
    {0.3, 0.5, 0.28, 0.12, 0.14, 0.18, 0.22, 0.3, 0.25, 0.12},             // op4.level
    {0.001, 0.001, 0.001, 0.001, 0.02, 2, 0.001, 0.001, 0.001, 0.005},     // op4.attack
    {0.18, 0.22, 0.9, 0.06, 0.3, 5, 0.05, 0.035, 0.4, 0.8},                // op4.decay
    {0.06, 0.22, 0.12, 0.3, 0.35, 0.05, 0.18, 0.4, 0.15, 0.5},             // fm.feedback
    {0.75, 0.95, 0.6, 0.6, 0.8, 0.35, 0.9, 0.85, 0.7, 0.5},                // fm.velSens
    {1, 1.15, 1, 0.85, 1.05, 0.9, 1, 0.95, 1, 1},                          // fm.brightness
    {0.8, 0.8, 0.8, 0.8, 0.8, 0.8, 0.8, 0.8, 0.8, 0.8},                    // master.level
};

// The parameter table's ranges (list rows run 0 to option count - 1). The
// table is constant-initialized, so it is ready before these arrays are.
double norm(int param, int preset) {
  // The row number doubles as the index into HALVO_PARAMS, so a parameter inserted or moved there
  // needs the same move in kPlain, or values are scaled by another parameter's range.
  const halvo_param_desc& d = HALVO_PARAMS[param];
  // Linear and without a clamp: over a range of 1 to 3 a plain 2 gives (2 - 1) / (3 - 1) = 0.5,
  // and a plain 4 would give 1.5. Each range needs max different from min.
  return (kPlain[param][preset] - d.min) / (d.max - d.min);
}

}  // namespace

// Expands to the initializer for one preset column, since a function cannot return a built-in
// array. A 26th entry would not compile, but a forgotten one would silently become 0, so keep the
// calls in step with the rows of kPlain.
#define HALVO_PRESET_VALUES(r)                                                                          \
  {norm(0, r),  norm(1, r),  norm(2, r),  norm(3, r),  norm(4, r),  norm(5, r),  norm(6, r),           \
   norm(7, r),  norm(8, r),  norm(9, r),  norm(10, r), norm(11, r), norm(12, r), norm(13, r),          \
   norm(14, r), norm(15, r), norm(16, r), norm(17, r), norm(18, r), norm(19, r), norm(20, r),          \
   norm(21, r), norm(22, r), norm(23, r), norm(24, r)}

// The number in the name, the macro argument and the kPlain column have to agree. A const at
// namespace scope is private to its file unless declared extern, as it is here and in the header.
extern const double halvo_factory_preset_0_normalized_values[25] = HALVO_PRESET_VALUES(0);
extern const double halvo_factory_preset_1_normalized_values[25] = HALVO_PRESET_VALUES(1);
extern const double halvo_factory_preset_2_normalized_values[25] = HALVO_PRESET_VALUES(2);
extern const double halvo_factory_preset_3_normalized_values[25] = HALVO_PRESET_VALUES(3);
extern const double halvo_factory_preset_4_normalized_values[25] = HALVO_PRESET_VALUES(4);
extern const double halvo_factory_preset_5_normalized_values[25] = HALVO_PRESET_VALUES(5);
extern const double halvo_factory_preset_6_normalized_values[25] = HALVO_PRESET_VALUES(6);
extern const double halvo_factory_preset_7_normalized_values[25] = HALVO_PRESET_VALUES(7);
extern const double halvo_factory_preset_8_normalized_values[25] = HALVO_PRESET_VALUES(8);
extern const double halvo_factory_preset_9_normalized_values[25] = HALVO_PRESET_VALUES(9);

#undef HALVO_PRESET_VALUES

// The position in this table is the preset's index, counted from 0, while the id text counts from
// 1: row 0 is "factory-1". The controller adds program names in this order and later picks a row
// by the same index, so reordering rows changes which preset a stored program value selects. A
// missing row would compile and leave null pointers.
extern const halvo_factory_preset HALVO_FACTORY_PRESETS[HALVO_FACTORY_PRESET_COUNT] = {
    {"factory-1", "E-Piano Glass", halvo_factory_preset_0_normalized_values},
    {"factory-2", "E-Piano Bark", halvo_factory_preset_1_normalized_values},
    {"factory-3", "Bright Bells", halvo_factory_preset_2_normalized_values},
    {"factory-4", "Warm Bass", halvo_factory_preset_3_normalized_values},
    {"factory-5", "Brassy", halvo_factory_preset_4_normalized_values},
    {"factory-6", "Airy Pad", halvo_factory_preset_5_normalized_values},
    {"factory-7", "Pluck Attack", halvo_factory_preset_6_normalized_values},
    {"factory-8", "Log Drum", halvo_factory_preset_7_normalized_values},
    {"factory-9", "Split Bell", halvo_factory_preset_8_normalized_values},
    {"factory-10", "Pure Tones", halvo_factory_preset_9_normalized_values},
};
