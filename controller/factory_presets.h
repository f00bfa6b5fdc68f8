#pragma once
// The ten factory presets: id, name and 25 normalized values in HALVO_PARAMS
// order. The controller's program list and the bank keeper share the table.

#include <cstdint>

struct halvo_factory_preset {
  const char* id;
  const char* name;
  const double* normalizedValues;  // 25 values
};

inline constexpr uint32_t HALVO_FACTORY_PRESET_COUNT = 10;

extern const double halvo_factory_preset_0_normalized_values[25];
extern const double halvo_factory_preset_1_normalized_values[25];
extern const double halvo_factory_preset_2_normalized_values[25];
extern const double halvo_factory_preset_3_normalized_values[25];
extern const double halvo_factory_preset_4_normalized_values[25];
extern const double halvo_factory_preset_5_normalized_values[25];
extern const double halvo_factory_preset_6_normalized_values[25];
extern const double halvo_factory_preset_7_normalized_values[25];
extern const double halvo_factory_preset_8_normalized_values[25];
extern const double halvo_factory_preset_9_normalized_values[25];

extern const halvo_factory_preset HALVO_FACTORY_PRESETS[HALVO_FACTORY_PRESET_COUNT];
