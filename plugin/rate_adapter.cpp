/*
 * Builds a table of normalized windowed-sinc coefficients and applies one row of it to a stretch
 * of channel samples. Each row serves one fractional position between two frames, and its stored
 * sum must be passed along with it, because the window function divides by that sum. Nothing is
 * kept between calls; the caller owns the table, the sums and the samples.
 */
#include "plugin/rate_adapter.h"

#include <cmath>

namespace halvo {

void buildRateAdapterTable(double fc, float* taps, double* sums) {
    constexpr double kPi = 3.14159265358979323846;
    for (int p = 0; p < kRateAdapterPhases; ++p) {
        float* row = taps + static_cast<long>(p) * kRateAdapterTaps;
        double sum = 0.0;
        for (int t = 0; t < kRateAdapterTaps; ++t) {
            // The distance from tap to output position, scaled by the cutoff. With fc = 1 and
            // phase 512, taps 15 and 16 lie at 0.5 and -0.5, halfway between two frames.
            const double x = fc * (static_cast<double>(p) / kRateAdapterPhases - static_cast<double>(t - 15));
            // The limit of sin(x)/x at zero is 1; dividing there would give NaN.
            const double s = std::fabs(x) < 1e-12 ? 1.0 : std::sin(kPi * x) / (kPi * x);
            const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * t / 31.0);
            const double c = w * fc * s;
            row[t] = static_cast<float>(c);
            sum += c;
        }
        if (sum != 0.0) {
            for (int t = 0; t < kRateAdapterTaps; ++t) row[t] = static_cast<float>(static_cast<double>(row[t]) / sum);
        }
        // The runtime divides by what the stored floats add up to.
        double stored = 0.0;
        for (int t = 0; t < kRateAdapterTaps; ++t) stored += static_cast<double>(row[t]);
        sums[p] = stored;
    }
}

float rateAdapterWindow(const float* taps, double tapSum, const float* channel, uint64_t base, uint64_t fill,
                        uint64_t pos) {
    if (fill == 0) return 0.0f;
    const uint64_t last = base + fill - 1;
    auto at = [&](int64_t absolute) {
        // The lower bound is compared as signed, so a negative position is caught before the
        // unsigned casts could make it huge.
        const uint64_t i = absolute < static_cast<int64_t>(base) ? base
                           : static_cast<uint64_t>(absolute) > last ? last
                                                                    : static_cast<uint64_t>(absolute);
        return channel[i - base];
    };
    const int64_t centre = static_cast<int64_t>(pos);
    if (tapSum == 0.0) return at(centre);
    double acc = 0.0;
    // With base 100 and 64 held frames, positions 115 to 147 take this path; others need clamping.
    if (pos >= base + 15 && pos + 16 <= last) {
        // The whole window lies inside the held frames: no clamping. Eight
        // running sums the compiler can keep in vector registers; float
        // sums of 32 products stay far below the interpolation's own error.
        const float* x = channel + (pos - 15 - base);
        float lanes[8] = {};
        for (int t = 0; t < kRateAdapterTaps; t += 8) {
            for (int l = 0; l < 8; ++l) lanes[l] += taps[t + l] * x[t + l];
        }
        acc = static_cast<double>(((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) +
                                  ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7])));
    } else {
        for (int t = 0; t < kRateAdapterTaps; ++t)
            acc += static_cast<double>(taps[t]) * static_cast<double>(at(centre + t - 15));
    }
    return static_cast<float>(acc / tapSum);
}

}  // namespace halvo
