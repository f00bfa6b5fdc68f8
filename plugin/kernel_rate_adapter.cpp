// The kernel host's sample-rate adapter: when the program refuses the host
// rate, the instance runs at 48000 Hz and every block goes through here.
// Host input is converted to the kernel rate, the instance renders in chunks,
// and its output is converted back, both ways on exact rational positions
// (host rate = rateNumerator / rateDenominator), so nothing drifts however
// long the instance runs. Output host frame n shows kernel frame
// (n - 16) * 48000 / rate - 20; an event at host frame h plays at kernel
// frame h * 48000 / rate.
#include <algorithm>
#include <cstring>

#include "plugin/kernel_engine.h"
#include "plugin/param_word.h"
#include "plugin/program_lock.h"
#include "plugin/rate_adapter.h"

namespace halvo {

namespace {

using i128 = __int128;
using u128 = unsigned __int128;

constexpr uint64_t kKernelRateInt = 48000;

// Floor of a / b for b > 0.
i128 floorDiv(i128 a, i128 b) {
    i128 q = a / b;
    if ((a % b) != 0 && a < 0) --q;
    return q;
}

// Removes `count` frames from the front of both channels of a FIFO.
void dropFront(std::vector<float>& fifo, uint64_t capacity, uint64_t fill, uint64_t count) {
    if (count == 0) return;
    const size_t keep = static_cast<size_t>(fill - count);
    for (int ch = 0; ch < 2; ++ch) {
        float* half = fifo.data() + static_cast<size_t>(ch) * capacity;
        std::memmove(half, half + count, sizeof(float) * keep);
    }
}

}  // namespace

void KernelEngine::buildRateAdapter() {
    const size_t frames = static_cast<size_t>(2 * fifoCapacity);
    inputFifo.assign(frames, 0.0f);
    outputFifo.assign(frames, 0.0f);
    kernelInput.assign(frames, 0.0f);
    const size_t table = static_cast<size_t>(kRateAdapterPhases) * kRateAdapterTaps;
    hostToKernelTaps.assign(table, 0.0f);
    kernelToHostTaps.assign(table, 0.0f);
    hostToKernelSums.assign(kRateAdapterPhases, 0.0);
    kernelToHostSums.assign(kRateAdapterPhases, 0.0);
    const double rate = static_cast<double>(rateNumerator) / static_cast<double>(rateDenominator);
    buildRateAdapterTable(std::min(kKernelRate / rate, 1.0), hostToKernelTaps.data(), hostToKernelSums.data());
    buildRateAdapterTable(std::min(rate / kKernelRate, 1.0), kernelToHostTaps.data(), kernelToHostSums.data());
}

void KernelEngine::resetRateAdapterState() {
    inputFill = 0;
    outputFill = 0;
    kernelNext = 0;
    inputBase = 0;
    outputBase = 0;
    hostOutputFrames = 0;
    hostInputFrames = 0;
    kernelRendered = 0;
    inputLoudEnd = 0;
    rateAdapterFailed = false;
}

// Host frames older than the window of the next kernel frame are dropped.
void KernelEngine::trimRateAdapterInput() {
    const u128 d = static_cast<u128>(rateDenominator) * kKernelRateInt;
    const u128 h = static_cast<u128>(kernelNext) * rateNumerator / d;
    const u128 keep = h < kRateAdapterHalfWindow ? 0 : h - kRateAdapterHalfWindow;
    if (keep <= inputBase) return;
    const uint64_t count = static_cast<uint64_t>(std::min<u128>(keep - inputBase, inputFill));
    dropFront(inputFifo, fifoCapacity, inputFill, count);
    inputFill -= count;
    inputBase += count;
}

// Kernel frames older than the window of the next host output frame are dropped.
void KernelEngine::trimRateAdapterOutput() {
    const i128 num = static_cast<i128>(rateNumerator);
    const i128 d = static_cast<i128>(rateDenominator) * kKernelRateInt;
    i128 k = floorDiv((static_cast<i128>(hostOutputFrames) - kRateAdapterHalfWindow) * d -
                          static_cast<i128>(kRateAdapterOutputDelay) * num,
                      num);
    if (k < 0) k = 0;
    const i128 keep = k >= kRateAdapterHalfWindow + 1 ? k - kRateAdapterHalfWindow : 0;
    if (keep <= static_cast<i128>(outputBase)) return;
    const uint64_t count = static_cast<uint64_t>(std::min<i128>(keep - static_cast<i128>(outputBase), outputFill));
    dropFront(outputFifo, fifoCapacity, outputFill, count);
    outputFill -= count;
    outputBase += count;
}

// The kernel frame of a stamped event: nearest (halves up), never earlier
// than the next frame to render, so late events play at once.
uint64_t KernelEngine::kernelFrameOf(const KernelEvent& e) const {
    const u128 num = rateNumerator;
    const u128 k = (static_cast<u128>(e.hostFrame) * rateDenominator * kKernelRateInt + num / 2) / num;
    const uint64_t frame = static_cast<uint64_t>(k);
    return frame < kernelRendered ? kernelRendered : frame;
}

bool KernelEngine::processHandleV2RateConverted(const float* const* inputs, int numInputs, float* const* outputs,
                                                int numOutputs, int frames) {
    if (frames < 1 || numOutputs < 1 || outputs == nullptr || frames > maxBlockFrames || programHandle == 0 ||
        inputData == nullptr || outputData == nullptr)
        return false;
    const uint64_t num = rateNumerator;
    const uint64_t d = rateDenominator * kKernelRateInt;  // kernel frames per host frame = d / num
    const uint64_t cap = fifoCapacity;

    // Stamp new events with their absolute host frame, then order the queue by it.
    for (int i = 0; i < eventCount; ++i) {
        KernelEvent& e = events[i];
        if (e.stamped) continue;
        e.hostFrame = hostInputFrames + static_cast<uint64_t>(e.sampleOffset > 0 ? e.sampleOffset : 0);
        e.stamped = true;
    }
    sortEventsBy([](const KernelEvent& e) { return e.hostFrame; });

    trimRateAdapterInput();
    trimRateAdapterOutput();

    // Append the block's host input (zeros for a channel the host does not give).
    if (inputFill + static_cast<uint64_t>(frames) > cap) return false;
    for (int ch = 0; ch < 2; ++ch) {
        float* to = inputFifo.data() + static_cast<size_t>(ch) * cap + inputFill;
        const float* from = inputs != nullptr && numInputs > ch ? inputs[ch] : nullptr;
        if (from == nullptr) {
            std::memset(to, 0, sizeof(float) * static_cast<size_t>(frames));
            continue;
        }
        std::memcpy(to, from, sizeof(float) * static_cast<size_t>(frames));
        for (int i = frames; i > 0; --i) {
            if (from[i - 1] != 0.0f) {
                inputLoudEnd = std::max(inputLoudEnd, inputBase + inputFill + static_cast<uint64_t>(i));
                break;
            }
        }
    }
    inputFill += static_cast<uint64_t>(frames);

    // Convert host input to the kernel rate while the look-ahead allows; the
    // count of frames derived is the number of kernel frames to render.
    // r and frac step exactly: k * num = r * d + frac with 0 <= frac < d.
    uint64_t derived = 0;
    {
        const u128 product = static_cast<u128>(kernelNext) * num;
        uint64_t r = static_cast<uint64_t>(product / d);
        uint64_t frac = static_cast<uint64_t>(product - static_cast<u128>(r) * d);
        const uint64_t stepWhole = num / d;
        const uint64_t stepFrac = num % d;
        const uint64_t halfD = rateDenominator * (kKernelRateInt / 2);
        const uint64_t end = inputBase + inputFill;
        for (uint64_t n = 0; n < cap; ++n) {
            if (r + kRateAdapterHalfWindow >= end) break;
            // A window over silent input (a host without input buses) is 0.
            const uint64_t windowStart = r >= inputBase + 15 ? r - 15 : inputBase;
            if (windowStart >= inputLoudEnd) {
                kernelInput[n] = 0.0f;
                kernelInput[cap + n] = 0.0f;
            } else {
                uint64_t phase = (frac * kRateAdapterPhases + halfD) / d;
                if (phase > kRateAdapterPhases - 1) phase = kRateAdapterPhases - 1;
                const float* taps = hostToKernelTaps.data() + phase * kRateAdapterTaps;
                const double sum = hostToKernelSums[phase];
                for (int ch = 0; ch < 2; ++ch) {
                    kernelInput[static_cast<size_t>(ch) * cap + n] =
                        rateAdapterWindow(taps, sum, inputFifo.data() + static_cast<size_t>(ch) * cap, inputBase,
                                          inputFill, r);
                }
            }
            ++kernelNext;
            ++derived;
            r += stepWhole;
            frac += stepFrac;
            if (frac >= d) {
                frac -= d;
                ++r;
            }
        }
    }

    // Parameters whose change lands on the very first kernel frame are not republished.
    bool mask[HALVO_PARAM_COUNT] = {};
    for (int i = 0; i < eventCount; ++i) {
        const KernelEvent& e = events[i];
        if (e.kind == kKernelEventParameter && e.index < HALVO_PARAM_COUNT && kernelFrameOf(e) == 0)
            mask[e.index] = true;
    }

    // Render. The queue is in host-frame order and kernel frames grow with
    // host frames, so the events delivered so far are always a prefix.
    int delivered = 0;
    bool chunkFailed = false;
    for (uint64_t c = 0; c < derived; c += kKernelChunkFrames) {
        const uint64_t chunk = std::min<uint64_t>(derived - c, kKernelChunkFrames);
        const uint64_t s = kernelRendered;
        publishDirtyProductParameters(mask);
        while (delivered < eventCount) {
            const KernelEvent& e = events[delivered];
            const uint64_t k = kernelFrameOf(e);
            if (k >= s + chunk) break;
            const uint32_t frame = static_cast<uint32_t>(k - s);
            if (e.kind == kKernelEventParameter) {
                storeParam(paramValues[e.index], e.value);
                pushProductParameter(e.index, frame, e.value, "queue");
            } else if (e.kind == kKernelEventNoteOn) {
                ProgramLock lock;
                lmpr_orvane_9d51c8e3f217_push_event(programHandle, kProgramEventNoteOn, frame,
                                                    static_cast<uint32_t>(e.pitch), e.value);
            } else if (e.kind == kKernelEventNoteOff) {
                ProgramLock lock;
                lmpr_orvane_9d51c8e3f217_push_event(programHandle, kProgramEventNoteOff, frame,
                                                    static_cast<uint32_t>(e.pitch), 0.0);
            }
            ++delivered;
        }
        double status;
        {
            ProgramLock lock;
            status = lmpr_orvane_9d51c8e3f217_process(programHandle, static_cast<uint32_t>(chunk));
        }
        if (status == 0.0) {
            if (outputFill + chunk > cap) return false;
            for (int ch = 0; ch < 2; ++ch) {
                std::memcpy(outputFifo.data() + static_cast<size_t>(ch) * cap + outputFill,
                            outputData + (ch == 1 ? kKernelChunkFrames : 0), sizeof(float) * chunk);
            }
            outputFill += chunk;
        } else {
            chunkFailed = true;
        }
        kernelRendered += chunk;
    }
    if (chunkFailed) return false;

    // Convert the kernel output back to the host rate:
    // (n - 16) * d - 20 * num = q * num + rem with 0 <= rem < num.
    hostInputFrames += static_cast<uint64_t>(frames);
    {
        const i128 numerator = (static_cast<i128>(hostOutputFrames) - kRateAdapterHalfWindow) * static_cast<i128>(d) -
                               static_cast<i128>(kRateAdapterOutputDelay) * static_cast<i128>(num);
        i128 q = floorDiv(numerator, static_cast<i128>(num));
        uint64_t rem = static_cast<uint64_t>(numerator - q * static_cast<i128>(num));
        const uint64_t stepWhole = d / num;
        const uint64_t stepRem = d % num;
        const i128 held = static_cast<i128>(outputBase) + static_cast<i128>(outputFill);
        for (int i = 0; i < frames; ++i) {
            float left = 0.0f;
            float right = 0.0f;
            if (q >= static_cast<i128>(outputBase) && q + kRateAdapterHalfWindow < held) {
                uint64_t phase = (rem * kRateAdapterPhases + num / 2) / num;
                if (phase > kRateAdapterPhases - 1) phase = kRateAdapterPhases - 1;
                const float* taps = kernelToHostTaps.data() + phase * kRateAdapterTaps;
                const double sum = kernelToHostSums[phase];
                const uint64_t pos = static_cast<uint64_t>(q);
                left = rateAdapterWindow(taps, sum, outputFifo.data(), outputBase, outputFill, pos);
                right = rateAdapterWindow(taps, sum, outputFifo.data() + cap, outputBase, outputFill, pos);
            }
            for (int ch = 0; ch < numOutputs; ++ch) {
                if (outputs[ch] != nullptr) outputs[ch][i] = ch == 1 ? right : left;
            }
            q += static_cast<i128>(stepWhole);
            rem += stepRem;
            if (rem >= num) {
                rem -= num;
                ++q;
            }
        }
    }
    hostOutputFrames += static_cast<uint64_t>(frames);
    trimRateAdapterOutput();

    // Delivered events leave the queue; later ones wait for their block.
    if (delivered > 0) {
        std::memmove(events, events + delivered, sizeof(KernelEvent) * static_cast<size_t>(eventCount - delivered));
        eventCount -= delivered;
    }
    outputSilent = channelsSilent(outputs, numOutputs, frames);
    return true;
}

}  // namespace halvo
