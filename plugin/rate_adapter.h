// The sample-rate adapter's interpolation: 32-tap windowed-sinc tables of
// 1024 phases, and one tap window applied to a FIFO channel. Pure DSP, used
// by the kernel host's rate-converted path (kernel_rate_adapter.cpp).
#pragma once

#include <cstdint>

namespace halvo {

inline constexpr int kRateAdapterTaps = 32;
inline constexpr int kRateAdapterPhases = 1024;
// Frames of history and look-ahead on each side of a tap window.
inline constexpr int kRateAdapterHalfWindow = 16;
// Kernel frames of output delay.
inline constexpr int kRateAdapterOutputDelay = 20;

// Fills `taps` (kRateAdapterPhases x kRateAdapterTaps floats) with the table
// for cutoff `fc` (a fraction of the lower Nyquist rate, 0 < fc <= 1), each
// phase normalized to unit sum where its sum is not 0, and `sums` with the
// sum of each phase's stored floats. UI thread (set-up).
void buildRateAdapterTable(double fc, float* taps, double* sums);

// One output sample: the window `taps` (one phase, 32 floats, tap t weighing
// the sample t - 15 frames from `pos`) over channel frames pos - 15 .. pos + 16,
// where `channel` holds the `fill` frames that start at absolute frame `base`
// (fill >= 1). Positions outside the held frames are clamped to the first or
// last one. The weighted sum is divided by `tapSum`; a phase whose
// coefficients sum to 0 gives the held sample nearest `pos` instead.
// Audio thread.
float rateAdapterWindow(const float* taps, double tapSum, const float* channel, uint64_t base, uint64_t fill,
                        uint64_t pos);

}  // namespace halvo
