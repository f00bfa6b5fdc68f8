// Helpers for tests that drive KernelEngine against the program double.
#pragma once

#include <string>
#include <vector>

#include "plugin/kernel_engine.h"
#include "tests/program_double/program_double.h"

namespace halvo::test {

inline std::vector<orvane_double_call> doubleCalls(uint32_t entry = 0) {
    std::vector<orvane_double_call> calls;
    const uint32_t n = orvane_double_call_count();
    for (uint32_t i = 0; i < n; ++i) {
        orvane_double_call c{};
        orvane_double_get_call(i, &c);
        if (entry == 0 || c.entry == entry) calls.push_back(c);
    }
    return calls;
}

// Planar float buffers for one host block.
struct Buffers {
    std::vector<std::vector<float>> channels;
    std::vector<float*> pointers;
    Buffers(int numChannels, int frames, float fill = 7.0f)
        : channels(static_cast<size_t>(numChannels), std::vector<float>(static_cast<size_t>(frames), fill)) {
        for (auto& c : channels) pointers.push_back(c.data());
    }
    float* const* data() { return pointers.data(); }
    int count() const { return static_cast<int>(pointers.size()); }
};

// The value the double renders at frame i of its n-th process call.
inline float patternValue(uint32_t call, uint32_t frame) { return static_cast<float>(call * 256u + frame + 1u); }

inline std::vector<halvo_runtime_diagnostic> ringRecords(const KernelEngine& engine) {
    const auto& ring = engine.diagnosticsRing();
    return {ring.records, ring.records + ring.count};
}

}  // namespace halvo::test
