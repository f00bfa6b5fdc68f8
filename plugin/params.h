// The static parameter table shared by the kernel host, the controller and
// the document codecs. IDs equal row indices and match the program's
// parameter indices one to one.
#pragma once

#include <cstdint>

enum class halvo_param_kind : int32_t {
    continuous = 0,
    list = 1,
    toggle = 2,
};

struct halvo_param_desc {
    uint32_t id;
    const char* key;
    const char* name;
    const char* group;
    halvo_param_kind kind;
    double min;
    double max;
    double step;  // 0: unquantized
    double defaultPlain;
    double defaultNormalized;  // == halvo_param_normalize(defaultPlain)
    const char* units;          // never null
    int32_t optionCount;        // list kind only, else 0
    const char* const* options; // list kind only, else null
};

inline constexpr uint32_t HALVO_PARAM_COUNT = 25;

extern const char* const halvo_param_0_options[6];
extern const char* const halvo_param_1_options[20];
extern const char* const halvo_param_7_options[20];
extern const char* const halvo_param_13_options[20];
extern const char* const halvo_param_17_options[20];

extern const halvo_param_desc HALVO_PARAMS[HALVO_PARAM_COUNT];

// Plain value to normalized [0, 1] by the descriptor's kind. Any thread.
double halvo_param_normalize(const halvo_param_desc* d, double plain);
