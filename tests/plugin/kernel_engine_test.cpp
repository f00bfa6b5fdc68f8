/*
 * Exercises KernelEngine against a test double of the orvane program, which logs its calls and can
 * be told to refuse or fail. Tests push events, render blocks and then compare the logged calls,
 * the output samples and the diagnostics. Set-up failures go straight into the engine's diagnostic
 * ring, while failures on the audio path wait in a realtime queue until drainRuntimeDiagnostics
 * moves them there. The double's log and scripts are shared by the whole process, so they are
 * reset around the fixture's tests and again wherever a test needs call counts to start from zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

#include "banks/runtime_bank_messages.h"
#include "banks/staged_bank.h"
#include "plugin/kernel_engine.h"
#include "plugin/pad_overrides.h"
#include "plugin/processor.h"
#include "plugin/state_document.h"
#include "tests/plugin/kernel_test_support.h"

namespace halvo::test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Resets the double both before and after a test, because a script such as a refused rate would
// otherwise carry over into the next one.
class KernelEngineTest : public ::testing::Test {
protected:
    void SetUp() override { orvane_double_reset(); }
    void TearDown() override { orvane_double_reset(); }

    // A ready engine at 48000 Hz with the double's log cleared.
    std::unique_ptr<KernelEngine> readyEngine(int maxBlock = 512) {
        auto engine = std::make_unique<KernelEngine>();
        // EXPECT is used because ASSERT returns without a value and does not compile in a function
        // that returns one.
        EXPECT_TRUE(engine->setup(48000.0, maxBlock));
        // Clears the calls made by set-up, so the first process call in a test is number 1 for
        // patternValue. The instance created above stays usable.
        orvane_double_reset();
        return engine;
    }
};

// ------------------------------------------------------------------ set-up ---

TEST_F(KernelEngineTest, RatesAreKeptAsReducedFractions) {
    // The decimal rate becomes an exact fraction in lowest terms: 48000.5 is 480005/10 and reduces
    // to 96001/2. All four rates are accepted by the double, so no conversion is involved.
    struct Case {
        double rate;
        uint64_t num, den;
    } cases[] = {{44100.0, 44100, 1}, {44100.1, 441001, 10}, {48000.5, 96001, 2}, {1000.5, 2001, 2}};
    for (const Case& c : cases) {
        KernelEngine engine;
        ASSERT_TRUE(engine.setup(c.rate, 256)) << c.rate;
        EXPECT_EQ(engine.numerator(), c.num) << c.rate;
        EXPECT_EQ(engine.denominator(), c.den) << c.rate;
        EXPECT_EQ(engine.rate(), static_cast<double>(c.num) / static_cast<double>(c.den));
        EXPECT_TRUE(engine.isReady());
        EXPECT_FALSE(engine.isRateConverted());
    }
}

TEST_F(KernelEngineTest, InvalidFormatsAreRejectedWithDiagnosticAndLines) {
    // The ceiling flag marks the case that prints a second line: 16385 is one frame over the
    // limit. The other block sizes fail for being zero or negative.
    struct Case {
        double rate;
        int block;
        const char* line;
        bool ceiling;
    } cases[] = {
        {0.0, 512, "sampleRate=0, maxBlockFrames=512", false},
        {kNaN, 512, "sampleRate=nan, maxBlockFrames=512", false},
        {-kInf, 512, "sampleRate=-inf, maxBlockFrames=512", false},
        {5000000.0, 512, "sampleRate=5000000, maxBlockFrames=512", false},
        {48000.0, 0, "sampleRate=48000, maxBlockFrames=0", false},
        {48000.0, -5, "sampleRate=48000, maxBlockFrames=-5", false},
        {48000.0, 16385, "sampleRate=48000, maxBlockFrames=16385", true},
    };
    for (const Case& c : cases) {
        KernelEngine engine;
        // A valid set-up comes first, so there is a ready engine and a stored format that the
        // rejected call could damage.
        ASSERT_TRUE(engine.setup(44100.0, 64));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(engine.setup(c.rate, c.block));
        const std::string err = testing::internal::GetCapturedStderr();
        std::string expected = std::string("halvo-plugin-shell: rejected host format (") + c.line + ")\n";
        if (c.ceiling) {
            expected +=
                "halvo-plugin-shell: maxBlockFrames exceeds the 16384-frame ceiling; render long fixtures as a "
                "LOOP of <=16384-frame blocks rather than declaring the whole fixture as one block\n";
        }
        EXPECT_EQ(err, expected);
        EXPECT_FALSE(engine.isReady());
        // Nothing beyond the ready flags changes: the old format stays.
        EXPECT_EQ(engine.rate(), 44100.0);
        EXPECT_EQ(engine.maxBlock(), 64);
        const auto records = ringRecords(engine);
        // No drain is needed, because set-up writes to the ring directly. The ceiling case also
        // leaves a single record; its extra text goes to stderr only.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].code, 14u);
        EXPECT_EQ(records[0].severity, HALVO_SEVERITY_ERROR);
        EXPECT_EQ(records[0].phase, HALVO_PHASE_CONFIGURE);
        EXPECT_STREQ(records[0].message, "host processing configuration is invalid");
        EXPECT_STREQ(records[0].detail, "");
    }
}

TEST_F(KernelEngineTest, FifoCapacityLimitFailsQuietly) {
    KernelEngine engine;
    testing::internal::CaptureStderr();
    // A rate of 1 Hz passes the format check, so nothing is printed. At that rate 64 host frames
    // last 64 seconds, which is 3072000 frames at 48000 Hz, far more than the FIFO may hold.
    EXPECT_FALSE(engine.setup(1.0, 64));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const auto records = ringRecords(engine);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].code, 14u);
    EXPECT_STREQ(records[0].message, "host rate requires unsupported SRC FIFO capacity");
    EXPECT_EQ(engine.rate(), 1.0);  // stored before the capacity check
    EXPECT_EQ(engine.maxBlock(), 64);
    // The capacity check comes before the program is touched, so no instance has to be cleaned up.
    EXPECT_EQ(orvane_double_count_of(ORVANE_DOUBLE_CREATE), 0u);

    // The boundary: 48000 Hz with the largest block needs 3 * 16384 + 8 frames.
    ASSERT_TRUE(engine.setup(48000.0, 16384));
    // The capacity is the larger of two needs: the block's length in 48000 Hz frames plus 64, and
    // three host blocks plus 8. Here that is 16448 against 49160.
    EXPECT_EQ(engine.fifoCapacityFrames(), 16384u + 64u > 3u * 16384u + 8u ? 16384u + 64u : 3u * 16384u + 8u);
    ASSERT_TRUE(engine.setup(44100.0, 441));
    // 441 frames at 44100 Hz are 480 at 48000 Hz, so the choice is between 544 and 1331, and 1331
    // wins.
    EXPECT_EQ(engine.fifoCapacityFrames(), 480u + 64u > 3u * 441u + 8u ? 544u : 3u * 441u + 8u);
}

TEST_F(KernelEngineTest, SetupCreatesAFreshInstanceEveryTime) {
    {
        KernelEngine warm;  // whichever set-up comes first in the process initialises the runtime
        ASSERT_TRUE(warm.setup(48000.0, 256));
    }
    // Clears the log after the warm-up, so the runtime initialisation it may have caused does not
    // count in the checks at the end.
    orvane_double_reset();
    KernelEngine engine;
    ASSERT_TRUE(engine.setup(48000.0, 256));
    // Kept to prove that the instance destroyed by the second set-up is this one.
    const uint32_t first = engine.instanceToken();
    ASSERT_TRUE(engine.setup(48000.0, 256));
    const auto calls = doubleCalls();
    // destroy of the old handle precedes the new create; views follow it.
    std::vector<uint32_t> entries;
    for (const auto& c : calls) entries.push_back(c.entry);
    // The log covers both set-ups, so the second one is examined from the end: its last four calls
    // are destroy, create, input view and output view.
    const size_t n = entries.size();
    ASSERT_GE(n, 4u);
    EXPECT_EQ(entries[n - 4], ORVANE_DOUBLE_DESTROY);
    EXPECT_EQ(calls[n - 4].handle, first);
    EXPECT_EQ(entries[n - 3], ORVANE_DOUBLE_CREATE);
    // The program is created for chunks of 128 frames although the host declared 256; longer
    // blocks are split when rendered.
    EXPECT_EQ(calls[n - 3].maxBlock, 128u);
    EXPECT_EQ(calls[n - 3].inputs, 0u);
    EXPECT_EQ(calls[n - 3].outputs, 2u);
    EXPECT_EQ(calls[n - 3].value, 48000.0);
    EXPECT_EQ(entries[n - 2], ORVANE_DOUBLE_INPUT_VIEW);
    EXPECT_EQ(entries[n - 1], ORVANE_DOUBLE_OUTPUT_VIEW);
    EXPECT_NE(engine.instanceToken(), first);
    // The runtime is initialised once per process, whatever the number of set-ups.
    EXPECT_EQ(orvane_double_count_of(ORVANE_DOUBLE_RUNTIME_INIT), 0u);
    EXPECT_EQ(orvane_double_count_of(ORVANE_DOUBLE_SET_PANIC_SINK), 0u);
}

TEST_F(KernelEngineTest, DestructionDestroysTheInstance) {
    // The count is compared with its value before the test instead of with 0, so instances alive
    // elsewhere do not matter.
    const uint32_t before = orvane_double_live_instances();
    {
        KernelEngine engine;
        ASSERT_TRUE(engine.setup(48000.0, 256));
        EXPECT_EQ(orvane_double_live_instances(), before + 1);
    }
    EXPECT_EQ(orvane_double_live_instances(), before);
}

TEST_F(KernelEngineTest, CreateAndViewFailuresLeaveTheHostNotReady) {
    // A refused create leaves two records, 1 for the creation and 15 for the set-up as a whole. A
    // missing or short view leaves just the 15.
    struct Case {
        const char* name;
        void (*script)();
        std::vector<uint32_t> codes;
    } cases[] = {
        {"both creates refused", [] { orvane_double_refuse_all_creates(1); }, {1, 15}},
        {"null output view", [] { orvane_double_output_view_fault(1); }, {15}},
        {"short output view", [] { orvane_double_output_view_fault(2); }, {15}},
        {"null input view", [] { orvane_double_null_input_view(1); }, {15}},
    };
    for (const Case& c : cases) {
        // Clears the previous case's script, which would otherwise add its own fault to this one.
        orvane_double_reset();
        c.script();
        KernelEngine engine;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(engine.setup(48000.0, 256)) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "halvo-plugin-shell: kernel setup failed at 48000 Hz\n")
            << c.name;
        EXPECT_FALSE(engine.isReady());
        const auto records = ringRecords(engine);
        ASSERT_EQ(records.size(), c.codes.size()) << c.name;
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].code, c.codes[i]) << c.name;
            EXPECT_EQ(records[i].severity, HALVO_SEVERITY_FATAL);
            EXPECT_EQ(records[i].phase, HALVO_PHASE_CONFIGURE);
        }
        EXPECT_STREQ(records.back().message, "kernel runtime is unavailable after setup");
        if (c.codes.size() == 2) {
            EXPECT_STREQ(records[0].message, "product kernel instance creation failed");
        }

        // Rendering while not ready: silence, a failed block and (4, fatal).
        orvane_double_reset();
        Buffers out(2, 64);
        engine.pushNoteOn(60, 1.0, 0, 0, 0);
        engine.processBlock(nullptr, 0, out.data(), out.count(), 64);
        EXPECT_TRUE(engine.blockFailed());
        EXPECT_TRUE(engine.silent());
        // The queue is emptied even though nothing was rendered; otherwise the note would turn up
        // in a later block.
        EXPECT_EQ(engine.queuedEventCount(), 0);
        for (auto& ch : out.channels)
            for (float s : ch) ASSERT_EQ(s, 0.0f);
        EXPECT_EQ(orvane_double_count_of(ORVANE_DOUBLE_PROCESS), 0u);
        // Failures on the audio path reach the ring only through this call. Being not ready is
        // fatal, while the same code from a ready engine is an error.
        engine.drainRuntimeDiagnostics();
        const auto drained = ringRecords(engine);
        EXPECT_EQ(drained.back().code, 4u);
        EXPECT_EQ(drained.back().severity, HALVO_SEVERITY_FATAL);
        EXPECT_STREQ(drained.back().message, "audio process callback failed; output was cleared");
    }
}

TEST_F(KernelEngineTest, RefusedHostRateFallsBackToKernelRateBehindTheAdapter) {
    orvane_double_refuse_rate(96000.0);
    KernelEngine engine;
    ASSERT_TRUE(engine.setup(96000.0, 256));
    EXPECT_TRUE(engine.isRateConverted());
    const auto creates = doubleCalls(ORVANE_DOUBLE_CREATE);
    // The host rate is tried first and 48000 Hz second. An engine that ends on the second try runs
    // behind the sample-rate adapter.
    ASSERT_EQ(creates.size(), 2u);
    EXPECT_EQ(creates[0].value, 96000.0);
    EXPECT_EQ(creates[1].value, 48000.0);

    for (int block = 0; block < 2; ++block) {
        Buffers out(2, 64);
        engine.processBlock(nullptr, 0, out.data(), out.count(), 64);
        EXPECT_FALSE(engine.blockFailed());
        EXPECT_FALSE(engine.adapterFailed());
    }
    // 64 host frames at 96000 Hz correspond to 32 at 48000 Hz, but the first block renders only
    // 24. The kernel count is therefore not simply half the host count, while the host counts
    // below match exactly.
    EXPECT_EQ(engine.kernelFramesRendered(), 24u + 32u);
    EXPECT_EQ(engine.hostFramesReceived(), 128u);
    EXPECT_EQ(engine.hostFramesProduced(), 128u);

    // A program failure inside the adapter fails it until the next set-up.
    orvane_double_fail_process(1, 5.0);
    for (int block = 0; block < 2; ++block) {
        Buffers out(2, 64);
        engine.pushNoteOn(60, 0.5, 3, 0, 0);
        engine.processBlock(nullptr, 0, out.data(), out.count(), 64);
        EXPECT_TRUE(engine.blockFailed());
        EXPECT_TRUE(engine.adapterFailed());
        EXPECT_TRUE(engine.silent());
        // A failed adapter still consumes the events of the block, so they can't pile up while the
        // engine is silent.
        EXPECT_EQ(engine.queuedEventCount(), 0);
        for (auto& ch : out.channels)
            for (float s : ch) ASSERT_EQ(s, 0.0f);
    }
    // The failure also sets the count of rendered kernel frames back to zero from the 56 reached
    // above.
    EXPECT_EQ(engine.kernelFramesRendered(), 0u);
    engine.drainRuntimeDiagnostics();
    const auto records = ringRecords(engine);
    // One record per failed block, with code 2 for the adapter instead of the general 4.
    ASSERT_EQ(records.size(), 2u);
    for (const auto& r : records) {
        EXPECT_EQ(r.code, 2u);
        EXPECT_EQ(r.severity, HALVO_SEVERITY_ERROR);
        EXPECT_STREQ(r.message, "sample-rate adapter failed; output was cleared");
    }

    // A set-up that the program accepts at the host rate clears the failure.
    orvane_double_reset();
    ASSERT_TRUE(engine.setup(44100.0, 256));
    EXPECT_FALSE(engine.adapterFailed());
    EXPECT_FALSE(engine.isRateConverted());
}

TEST_F(KernelEngineTest, RefusedKernelRateItselfFailsSetup) {
    orvane_double_refuse_rate(48000.0);
    KernelEngine engine;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(engine.setup(48000.0, 256));
    // Ends the capture and drops the text, which keeps the expected error line out of the test
    // log.
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(engine.isRateConverted());
    // The second create is attempted even though the host rate equals the fallback rate.
    EXPECT_EQ(doubleCalls(ORVANE_DOUBLE_CREATE).size(), 2u);
}

// --------------------------------------------------------------- rendering ---

TEST_F(KernelEngineTest, BlockRendersInChunksWithEventsAtTheirFrames) {
    auto engine = readyEngine();
    engine->pushNoteOn(61, 0.5, 300, 0, 0);  // beyond the block: dropped
    engine->pushNoteOn(62, 0.25, -1, 0, 0);  // before the block: dropped
    // The events are pushed out of time order on purpose; the engine has to sort them before it
    // cuts the block into chunks.
    engine->pushNoteOn(60, 0.75, 200, 0, 3);
    engine->pushNoteOff(60, 0, 0, 0);
    engine->pushParamNormalized(2, 0.5, 127);
    engine->pushNoteOff(64, 128, 0, 0);
    Buffers out(4, 300);
    engine->processBlock(nullptr, 0, out.data(), out.count(), 300);
    EXPECT_FALSE(engine->blockFailed());
    EXPECT_FALSE(engine->silent());
    EXPECT_EQ(engine->queuedEventCount(), 0);

    const auto processes = doubleCalls(ORVANE_DOUBLE_PROCESS);
    // 300 frames split into 128, 128 and a last chunk of 44.
    ASSERT_EQ(processes.size(), 3u);
    EXPECT_EQ(processes[0].frame, 128u);
    EXPECT_EQ(processes[1].frame, 128u);
    EXPECT_EQ(processes[2].frame, 44u);

    // Sequence of pushes and processes as the program saw them.
    std::vector<std::string> seen;
    // Turns the log into short strings so that the interleaving can be compared in one go.
    // "E2@72:60" is a push of kind 2 at frame 72 with argument 60. Frames are relative to the
    // chunk: offset 200 lies 72 frames into the second chunk, and offset 128 is its frame 0.
    for (const auto& c : doubleCalls()) {
        if (c.entry == ORVANE_DOUBLE_PROCESS) seen.push_back("P" + std::to_string(c.frame));
        if (c.entry == ORVANE_DOUBLE_PUSH_EVENT)
            seen.push_back("E" + std::to_string(c.kind) + "@" + std::to_string(c.frame) + ":" + std::to_string(c.a));
    }
    const std::vector<std::string> expected = {"E3@0:60", "E1@127:2", "P128", "E3@0:64", "E2@72:60", "P128", "P44"};
    EXPECT_EQ(seen, expected);
    const auto pushes = doubleCalls(ORVANE_DOUBLE_PUSH_EVENT);
    EXPECT_EQ(pushes[1].value, 0.5);   // op1.level 0..1
    EXPECT_EQ(pushes[2].value, 0.0);   // note off value
    EXPECT_EQ(pushes[3].value, 0.75);  // velocity unchanged
    EXPECT_EQ(engine->paramValue(2), 0.5);

    // Channel 0 and every channel past 1 carry the program's channel 0;
    // channel 1 its channel 1.
    const uint32_t starts[3] = {0, 128, 256};
    for (int chunk = 0; chunk < 3; ++chunk) {
        // The double's pattern depends on the number of the process call, counted from 1, so a
        // chunk written to the wrong place would show.
        const uint32_t call = static_cast<uint32_t>(chunk + 1);
        for (uint32_t i = 0; i < processes[chunk].frame; ++i) {
            const size_t at = starts[chunk] + i;
            ASSERT_EQ(out.channels[0][at], patternValue(call, i));
            ASSERT_EQ(out.channels[1][at], -patternValue(call, i));
            ASSERT_EQ(out.channels[2][at], patternValue(call, i));
            ASSERT_EQ(out.channels[3][at], patternValue(call, i));
        }
    }
}

TEST_F(KernelEngineTest, EqualOffsetsKeepPushOrder) {
    auto engine = readyEngine();
    engine->pushNoteOn(70, 0.5, 10, 0, 0);
    engine->pushNoteOff(71, 10, 0, 0);
    engine->pushNoteOn(72, 0.5, 5, 0, 0);
    engine->pushNoteOn(73, 0.5, 10, 0, 0);
    // This off shares offset 10 with the on for the same pitch. A sort that does not keep equal
    // offsets in order could deliver it first and leave the note sounding.
    engine->pushNoteOff(70, 10, 0, 0);
    Buffers out(2, 64);
    engine->processBlock(nullptr, 0, out.data(), out.count(), 64);
    std::vector<uint32_t> order;
    for (const auto& c : doubleCalls(ORVANE_DOUBLE_PUSH_EVENT)) {
        EXPECT_EQ(c.result, 0.0);
        order.push_back(c.a);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{72, 70, 71, 73, 70}));
}

TEST_F(KernelEngineTest, NullChannelsAreSkippedAndMonoGetsChannelZero) {
    auto engine = readyEngine();
    std::vector<float> left(40, 9.0f);
    // Only index 1 is a real buffer. It must receive the program's second channel, the negated
    // pattern, so skipping a null must not shift the numbering.
    float* channels[3] = {nullptr, left.data(), nullptr};
    engine->processBlock(nullptr, 0, channels, 3, 40);
    EXPECT_FALSE(engine->blockFailed());
    EXPECT_EQ(left[0], -patternValue(1, 0));

    std::vector<float> mono(40, 9.0f);
    float* one[1] = {mono.data()};
    engine->processBlock(nullptr, 0, one, 1, 40);
    // The pattern number is 2 because this is the second process call since the log was cleared.
    EXPECT_EQ(mono[39], patternValue(2, 39));
}

TEST_F(KernelEngineTest, SilenceIsReportedOnlyForAllZeroBlocks) {
    auto engine = readyEngine();
    Buffers out(2, 32);
    orvane_double_render_silence(1);
    engine->processBlock(nullptr, 0, out.data(), out.count(), 32);
    EXPECT_TRUE(engine->silent());
    orvane_double_render_silence(0);
    engine->processBlock(nullptr, 0, out.data(), out.count(), 32);
    EXPECT_FALSE(engine->silent());
}

TEST_F(KernelEngineTest, UnrenderableBlocksAreSilentFailures) {
    // Declares 256 frames, so the 257-frame case is one too many.
    auto engine = readyEngine(256);
    struct Case {
        const char* name;
        int channels;
        bool nullArray;
        int frames;
    } cases[] = {{"larger than declared", 2, false, 257}, {"no outputs", 0, false, 64}, {"null array", 2, true, 64}};
    for (const Case& c : cases) {
        // Restarts the call count, which has to be 0 below: these blocks are turned down before
        // the program is entered.
        orvane_double_reset();
        // Allocates one channel even for the case without outputs; the engine is told 0 channels
        // there.
        Buffers out(c.channels == 0 ? 1 : c.channels, c.frames);
        engine->pushNoteOn(60, 0.5, 0, 0, 0);
        engine->processBlock(nullptr, 0, c.nullArray ? nullptr : out.data(), c.channels, c.frames);
        EXPECT_TRUE(engine->blockFailed()) << c.name;
        EXPECT_TRUE(engine->silent()) << c.name;
        EXPECT_EQ(engine->queuedEventCount(), 0) << c.name;
        EXPECT_EQ(orvane_double_call_count(), 0u) << c.name;
        if (c.channels > 0 && !c.nullArray) {
            // Where there is a buffer, the whole of it is cleared, including frame 257 beyond the
            // declared maximum.
            for (float s : out.channels[0]) ASSERT_EQ(s, 0.0f) << c.name;
        }
    }
    engine->drainRuntimeDiagnostics();
    const auto records = ringRecords(*engine);
    // The three blocks were drained together, which leaves one record for each in the ring.
    ASSERT_EQ(records.size(), 3u);
    for (const auto& r : records) {
        EXPECT_EQ(r.code, 4u);
        EXPECT_EQ(r.severity, HALVO_SEVERITY_ERROR);
        EXPECT_EQ(r.phase, HALVO_PHASE_PROCESS);
        EXPECT_STREQ(r.detail, "audio callback");
    }
}

TEST_F(KernelEngineTest, FailedChunkIsZeroedAndTheNextOneStillRenders) {
    auto engine = readyEngine();
    // One process call fails, which is the first chunk of the 200-frame block.
    orvane_double_fail_process(1, 2.0);
    Buffers out(2, 200);
    engine->processBlock(nullptr, 0, out.data(), out.count(), 200);
    EXPECT_TRUE(engine->blockFailed());
    for (int i = 0; i < 128; ++i) ASSERT_EQ(out.channels[0][i], 0.0f);
    // The second chunk carries pattern number 1, as the failed call did not advance the pattern.
    // It was still logged, so the process count below is 2.
    EXPECT_EQ(out.channels[0][128], patternValue(1, 0));
    EXPECT_EQ(orvane_double_count_of(ORVANE_DOUBLE_PROCESS), 2u);
    engine->drainRuntimeDiagnostics();
    ASSERT_EQ(ringRecords(*engine).size(), 1u);
    EXPECT_EQ(ringRecords(*engine)[0].code, 4u);
    // The next block succeeds again.
    engine->processBlock(nullptr, 0, out.data(), out.count(), 64);
    EXPECT_FALSE(engine->blockFailed());
}

TEST_F(KernelEngineTest, FirstChunkAfterSetupRepublishesChangedValuesOnly) {
    KernelEngine engine;
    engine.setParamValue(5, 0.25);                                  // differs
    engine.setParamValue(8, HALVO_PARAMS[8].defaultPlain);          // equal to factory
    engine.setParamValue(24, 0.1);                                  // differs, but queued at offset 0 below
    // The values above were stored before any instance existed. A new instance knows the factory
    // defaults only, so the first chunk has to bring it up to date.
    ASSERT_TRUE(engine.setup(48000.0, 512));
    orvane_double_reset();
    // A queued change at offset 0 replaces the catch-up push for the same parameter, so 24 is sent
    // once with 0.5 and 0.1 never reaches the program.
    engine.pushParamNormalized(24, 0.5, 0);
    Buffers out(2, 256);
    engine.processBlock(nullptr, 0, out.data(), out.count(), 256);
    const auto pushes = doubleCalls(ORVANE_DOUBLE_PUSH_EVENT);
    // The block has two chunks, yet there are two pushes in all: the second chunk finds nothing
    // left to send.
    ASSERT_EQ(pushes.size(), 2u);
    EXPECT_EQ(pushes[0].kind, 1u);
    EXPECT_EQ(pushes[0].a, 5u);
    EXPECT_EQ(pushes[0].frame, 0u);
    EXPECT_EQ(pushes[0].value, 0.25);
    EXPECT_EQ(pushes[1].a, 24u);
    EXPECT_EQ(pushes[1].value, 0.5);
    // Accepted values are not sent again.
    orvane_double_reset();
    engine.processBlock(nullptr, 0, out.data(), out.count(), 256);
    EXPECT_EQ(orvane_double_count_of(ORVANE_DOUBLE_PUSH_EVENT), 0u);
    // A NaN that got in from a restored value would differ forever; values
    // set from the UI thread reach the next chunk.
    engine.setParamValue(5, 0.75);
    orvane_double_reset();
    engine.processBlock(nullptr, 0, out.data(), out.count(), 64);
    ASSERT_EQ(doubleCalls(ORVANE_DOUBLE_PUSH_EVENT).size(), 1u);
    EXPECT_EQ(doubleCalls(ORVANE_DOUBLE_PUSH_EVENT)[0].value, 0.75);
}

TEST_F(KernelEngineTest, RefusedParameterIsSentAgainRefusedNoteIsNot) {
    auto engine = readyEngine();
    // Parameter 2 is refused once with result 3, while note-ons are refused with result 2. That
    // leaves the parameter's second attempt free to succeed.
    orvane_double_refuse_param(2, 3.0, 1);
    orvane_double_refuse_kind(2, 2.0);
    engine->pushParamNormalized(2, 0.5, 10);
    engine->pushNoteOn(60, 0.5, 20, 0, 0);
    Buffers out(2, 300);
    engine->processBlock(nullptr, 0, out.data(), out.count(), 300);
    const auto pushes = doubleCalls(ORVANE_DOUBLE_PUSH_EVENT);
    // Three pushes over three chunks: the parameter at frame 10, the note at frame 20, and the
    // parameter again in the second chunk. The third chunk sends nothing.
    ASSERT_EQ(pushes.size(), 3u);
    EXPECT_EQ(pushes[0].a, 2u);
    EXPECT_EQ(pushes[0].frame, 10u);
    EXPECT_EQ(pushes[0].result, 3.0);
    EXPECT_EQ(pushes[1].kind, 2u);
    EXPECT_EQ(pushes[1].result, 2.0);
    // Retried at frame 0 of the next chunk, then accepted.
    EXPECT_EQ(pushes[2].a, 2u);
    EXPECT_EQ(pushes[2].frame, 0u);
    EXPECT_EQ(pushes[2].value, 0.5);
    EXPECT_EQ(pushes[2].result, 0.0);
    EXPECT_FALSE(engine->blockFailed());  // refusals are not block failures
    engine->drainRuntimeDiagnostics();
    const auto records = ringRecords(*engine);
    ASSERT_EQ(records.size(), 1u);  // the note only; parameter refusals are retried
    EXPECT_EQ(records[0].code, 22u);
    EXPECT_STREQ(records[0].message, "runtime diagnostic observed on the audio callback");
}

TEST_F(KernelEngineTest, OutOfRangePitchIsRefusedByTheProgramNotTheHost) {
    auto engine = readyEngine();
    engine->pushNoteOn(128, 0.5, 0, 0, 0);
    engine->pushNoteOn(-1, 0.5, 0, 0, 0);
    engine->pushNoteOff(-32768, 0, 0, 0);
    Buffers out(2, 16);
    engine->processBlock(nullptr, 0, out.data(), out.count(), 16);
    EXPECT_FALSE(engine->blockFailed());
    // The pitches are passed on unchecked and the program answers with result 2. The loop alone
    // would also pass with no pushes; the record count below shows that three were made.
    for (const auto& c : doubleCalls(ORVANE_DOUBLE_PUSH_EVENT)) EXPECT_EQ(c.result, 2.0);
    engine->drainRuntimeDiagnostics();
    EXPECT_EQ(ringRecords(*engine).size(), 3u);
}

TEST_F(KernelEngineTest, ZeroFrameBlockOnlyAppliesQueuedValues) {
    auto engine = readyEngine();
    engine->pushParamNormalized(3, 1.0, 0);
    // Offset 40 lies outside a block of zero frames but still applies here, unlike in a block that
    // renders. Normalized 0.5 on the range 0..3 is 1.5.
    engine->pushParamNormalized(3, 0.5, 40);  // later offset wins after sorting
    engine->pushNoteOn(60, 0.5, 0, 0, 0);
    // Null outputs are accepted for zero frames. The note is discarded with the rest of the queue,
    // and the program is not entered.
    engine->processBlock(nullptr, 0, nullptr, 0, 0);
    EXPECT_EQ(engine->paramValue(3), 1.5);
    EXPECT_EQ(engine->queuedEventCount(), 0);
    EXPECT_FALSE(engine->blockFailed());
    EXPECT_EQ(orvane_double_call_count(), 0u);
}

// ------------------------------------------------------- queue and values ---

TEST_F(KernelEngineTest, NormalizedValuesBecomePlainByTheirRows) {
    KernelEngine engine;
    // Input is limited to 0..1 before scaling, so infinities end at the range limits. Parameter 0
    // has whole steps over 0..5: 0.5 gives 2.5, which rounds up to 3. Parameter 4 keeps its
    // fraction and starts at 0.005, not 0.
    struct Case {
        uint32_t id;
        double normalized;
        double plain;
    } cases[] = {
        {3, 1.0, 3.0},  {0, 0.5, 3.0},  {0, -4.0, 0.0}, {0, kInf, 5.0}, {1, 1.0, 19.0},
        {4, 0.0, 0.005}, {4, 2.0, 8.0}, {23, 0.25, 0.5}, {24, -kInf, 0.0},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(engine.pushParamNormalized(c.id, c.normalized, 7));
        // The engine is shared by the cases, so the queue grows and the newest entry is the one to
        // look at.
        const KernelEvent& e = engine.queuedEvent(engine.queuedEventCount() - 1);
        EXPECT_EQ(e.kind, kKernelEventParameter);
        EXPECT_EQ(e.index, c.id);
        EXPECT_EQ(e.sampleOffset, 7);
        EXPECT_DOUBLE_EQ(e.value, c.plain) << c.id << " " << c.normalized;
    }
    const int queued = engine.queuedEventCount();
    // 25 is the first index past the parameters. NaN is refused outright because, unlike infinity,
    // it has no nearest limit.
    EXPECT_FALSE(engine.pushParamNormalized(25, 0.5, 0));
    EXPECT_FALSE(engine.pushParamNormalized(2, kNaN, 0));
    EXPECT_EQ(engine.queuedEventCount(), queued);
}

TEST_F(KernelEngineTest, NonFiniteValuesNeverEnterTheParameterValues) {
    KernelEngine engine;
    engine.setParamValue(2, 0.3);
    // Non-finite values are ignored here and the last good value stays, whereas
    // pushParamNormalized clamps infinities.
    engine.setParamValue(2, kNaN);
    engine.setParamValue(2, kInf);
    engine.setParamValue(2, -kInf);
    engine.setParamValue(99, 1.0);
    EXPECT_EQ(engine.paramValue(2), 0.3);
    // Reading an unknown index gives 0.0, so callers can't tell it from a parameter that is set to
    // 0.
    EXPECT_EQ(engine.paramValue(99), 0.0);
    EXPECT_EQ(engine.paramNormalized(99), 0.0);
    EXPECT_DOUBLE_EQ(engine.paramNormalized(23), 0.5);
}

TEST_F(KernelEngineTest, FullQueueRefusesPushes) {
    KernelEngine engine;
    // Queueing works before any set-up. The loop fills the queue to its last slot.
    for (int i = 0; i < kKernelEventCapacity; ++i) ASSERT_TRUE(engine.pushNoteOff(60, i, 0, 0));
    // From here on pushes of each kind are refused, and nothing already queued is overwritten.
    EXPECT_FALSE(engine.pushNoteOff(60, 0, 0, 0));
    EXPECT_FALSE(engine.pushNoteOn(60, 0.5, 0, 0, 0));
    EXPECT_FALSE(engine.pushParamNormalized(1, 0.5, 0));
    EXPECT_FALSE(engine.pushController(1, 1, 0, 0, 0));
    EXPECT_EQ(engine.queuedEventCount(), kKernelEventCapacity);
}

TEST_F(KernelEngineTest, NoteFieldsAndControllers) {
    KernelEngine engine;
    // The channel keeps its low four bits: 0x13 becomes 3, and 17 in the controller push below
    // becomes 1.
    ASSERT_TRUE(engine.pushNoteOn(60, 0.3, 5, 0, 0x13));
    const KernelEvent on = engine.queuedEvent(0);
    EXPECT_EQ(on.kind, kKernelEventNoteOn);
    EXPECT_EQ(on.value, 0.3);  // no velocity rows: unchanged
    EXPECT_EQ(on.channel, 3u);
    EXPECT_EQ(on.pitch, 60);
    EXPECT_FALSE(on.stamped);
    // Controller numbers and values above 127 are refused, not clamped, and take no place in the
    // queue: the next accepted event is at index 1.
    EXPECT_FALSE(engine.pushController(128, 1, 0, 0, 0));
    EXPECT_FALSE(engine.pushController(1, 128, 0, 0, 0));
    ASSERT_TRUE(engine.pushController(7, 100, 3, 0, 17));
    const KernelEvent cc = engine.queuedEvent(1);
    EXPECT_EQ(cc.kind, kKernelEventController);
    EXPECT_EQ(cc.index, 7u);
    // The controller value is stored as received, not scaled to 0..1.
    EXPECT_EQ(cc.value, 100.0);
    EXPECT_EQ(cc.channel, 1u);
    EXPECT_EQ(engine.resolveSamplerVelocity(60, 0.3), 0.3);
}

TEST_F(KernelEngineTest, ControllerEventsAreNotDelivered) {
    auto engine = readyEngine();
    engine->pushController(7, 100, 3, 0, 0);
    Buffers out(2, 16);
    engine->processBlock(nullptr, 0, out.data(), out.count(), 16);
    // Controllers can be queued but are dropped at rendering without a push, a failed block or a
    // diagnostic.
    EXPECT_EQ(orvane_double_count_of(ORVANE_DOUBLE_PUSH_EVENT), 0u);
    EXPECT_FALSE(engine->blockFailed());
    engine->drainRuntimeDiagnostics();
    EXPECT_EQ(ringRecords(*engine).size(), 0u);
}

TEST_F(KernelEngineTest, VariationIsClamped) {
    KernelEngine engine;
    // 16 is the value before anyone sets one; the accepted range is 0..19.
    EXPECT_EQ(engine.variation(), 16);
    struct Case {
        int in, out;
    } cases[] = {{-3, 0}, {40, 19}, {0, 0}, {19, 19}, {7, 7}, {INT32_MIN, 0}, {INT32_MAX, 19}};
    for (const Case& c : cases) {
        engine.setVariation(c.in);
        EXPECT_EQ(engine.variation(), c.out) << c.in;
    }
}

// --------------------------------------------------------------- diagnostics ---

TEST_F(KernelEngineTest, RingKeepsTheFirst32AndCountsTheRest) {
    KernelEngine engine;
    testing::internal::CaptureStderr();
    // One more failure than the ring holds. The earliest 32 stay, since the first failures usually
    // explain the later ones.
    for (int i = 0; i < 33; ++i) EXPECT_FALSE(engine.setup(0.0, 512));
    testing::internal::GetCapturedStderr();
    const auto& ring = engine.diagnosticsRing();
    EXPECT_EQ(ring.version, 1u);
    EXPECT_EQ(ring.count, 32u);
    EXPECT_EQ(ring.dropped, 1u);
    // Sequence numbers start at 1 and a dropped record uses one up as well, so 33 attempts leave
    // 34 as the next. A gap in the numbers therefore reveals a loss.
    EXPECT_EQ(ring.nextSequence, 34u);
    EXPECT_EQ(ring.firstErrorSequence, 1u);
    for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(ring.records[i].sequence, i + 1);

    KernelEngine warnings;
    warnings.recordDiagnostic(25, HALVO_SEVERITY_WARNING, HALVO_PHASE_PROCESS, "w", nullptr);
    warnings.recordDiagnostic(26, HALVO_SEVERITY_INFO, HALVO_PHASE_LOAD, nullptr, "d");
    // Warnings and infos do not count as the first error, and 0 means there was none. The error
    // recorded below is the third record, hence sequence 3.
    EXPECT_EQ(warnings.diagnosticsRing().firstErrorSequence, 0u);
    EXPECT_STREQ(warnings.diagnosticsRing().records[0].detail, "");
    EXPECT_STREQ(warnings.diagnosticsRing().records[1].message, "");
    warnings.recordDiagnostic(4, HALVO_SEVERITY_ERROR, HALVO_PHASE_PROCESS, "e", "");
    EXPECT_EQ(warnings.diagnosticsRing().firstErrorSequence, 3u);
}

TEST_F(KernelEngineTest, LongTextsAreCutToTheirFields) {
    KernelEngine engine;
    const std::string message(300, 'm');
    const std::string detail(200, 'd');
    engine.recordDiagnostic(26, HALVO_SEVERITY_INFO, HALVO_PHASE_BUILD, message.c_str(), detail.c_str());
    const halvo_runtime_diagnostic& r = engine.diagnosticsRing().records[0];
    // 191 and 127 characters remain, so that the terminating zero still fits into the field.
    EXPECT_EQ(std::string(r.message), message.substr(0, 191));
    EXPECT_EQ(std::string(r.detail), detail.substr(0, 127));
    EXPECT_EQ(r.reserved, 0);
}

TEST_F(KernelEngineTest, RealtimeQueueOverflowIsReportedAtTheNextDrain) {
    KernelEngine engine;
    engine.drainRuntimeDiagnostics();  // nothing pending: nothing recorded
    EXPECT_EQ(engine.diagnosticsRing().count, 0u);
    EXPECT_EQ(engine.diagnosticsRing().nextSequence, 1u);
    EXPECT_FALSE(engine.realtimeDiagnosticsPending());
    for (int i = 0; i < 40; ++i) {
        // Cycles through codes 4, 2 and 22, because the message text is chosen from the code when
        // the queue is drained.
        const uint32_t code = i % 3 == 0 ? 4 : i % 3 == 1 ? 2 : 22;
        engine.recordRealtimeDiagnostic(code, HALVO_SEVERITY_ERROR, HALVO_PHASE_PROCESS);
    }
    EXPECT_TRUE(engine.realtimeDiagnosticsPending());
    // 40 pushes meet 32 places, so 8 are lost and the drain adds one record about the overflow.
    engine.drainRuntimeDiagnostics();
    EXPECT_FALSE(engine.realtimeDiagnosticsPending());
    const auto records = ringRecords(engine);
    // The 32 kept pushes fill the ring; the overflow record that follows
    // them consumes sequence 33 and is counted as dropped.
    ASSERT_EQ(records.size(), 32u);
    EXPECT_STREQ(records[0].message, "audio process callback failed; output was cleared");
    EXPECT_STREQ(records[1].message, "sample-rate adapter failed; output was cleared");
    EXPECT_STREQ(records[2].message, "runtime diagnostic observed on the audio callback");
    EXPECT_EQ(records[2].code, 22u);
    EXPECT_STREQ(records[31].detail, "audio callback");
    // The 32 kept records and the overflow record take sequences 1 to 33. The 8 lost pushes never
    // had a sequence of their own.
    EXPECT_EQ(engine.diagnosticsRing().nextSequence, 34u);
    EXPECT_EQ(engine.diagnosticsRing().dropped, 1u);
    // The queue has room again after the drain.
    engine.recordRealtimeDiagnostic(4, HALVO_SEVERITY_ERROR, HALVO_PHASE_PROCESS);
    EXPECT_TRUE(engine.realtimeDiagnosticsPending());
}

TEST_F(KernelEngineTest, OverflowRecordCarriesTheDropCount) {
    RealtimeDiagnosticQueue queue;
    for (int i = 0; i < 40; ++i) queue.push(22, HALVO_SEVERITY_ERROR, HALVO_PHASE_PROCESS);
    EXPECT_EQ(queue.writeIndex.load() - queue.readIndex.load(), 32u);
    EXPECT_EQ(queue.dropped.load(), 8u);
    // Drain into a ring that still has room for everything to see the record.
    halvo_runtime_diagnostic_ring ring = halvo_runtime_diagnostic_ring_initial();
    // Leaves two entries to read, so the ring gets those two and the overflow record has room as
    // the third.
    queue.readIndex.store(queue.writeIndex.load() - 2);  // pretend 30 were taken earlier
    queue.drainInto(ring);
    ASSERT_EQ(ring.count, 3u);
    EXPECT_EQ(ring.records[2].code, 25u);
    EXPECT_EQ(ring.records[2].severity, HALVO_SEVERITY_WARNING);
    EXPECT_EQ(ring.records[2].phase, HALVO_PHASE_PROCESS);
    EXPECT_STREQ(ring.records[2].message, "audio diagnostic queue overflowed");
    EXPECT_STREQ(ring.records[2].detail, "dropped=8; source=audio callback");
    // Draining takes the drop count with it, so the same loss is not reported twice.
    EXPECT_EQ(queue.dropped.load(), 0u);
    // Free-running indices survive wrapping past 2^32.
    RealtimeDiagnosticQueue wrapped;
    // Starts 16 steps before the 32-bit wrap. After 32 pushes the write index is 0x10, and the
    // unsigned difference to the read index is still 32, so the 33rd push is recognised as too
    // many.
    wrapped.writeIndex.store(0xFFFFFFF0u);
    wrapped.readIndex.store(0xFFFFFFF0u);
    for (int i = 0; i < 33; ++i) wrapped.push(4, HALVO_SEVERITY_ERROR, HALVO_PHASE_PROCESS);
    EXPECT_EQ(wrapped.dropped.load(), 1u);
    halvo_runtime_diagnostic_ring second = halvo_runtime_diagnostic_ring_initial();
    wrapped.drainInto(second);
    EXPECT_EQ(second.count, 32u);
    // This is the overflow record itself, which found the ring full.
    EXPECT_EQ(second.dropped, 1u);
}

TEST_F(KernelEngineTest, BankFailuresAreRecordedWithTheirTexts) {
    KernelEngine engine;
    // An Ok outcome is not a failure and leaves no record, whatever texts come with it.
    engine.recordRuntimeBankFailure(RuntimeBankOutcome::Ok, "x", "y");
    EXPECT_EQ(engine.diagnosticsRing().count, 0u);
    engine.recordRuntimeBankFailure(RuntimeBankOutcome::BankTooLarge,
                                    "the engine refused the staged bank (arena capacity)", "user-folder");
    // Null texts are written as empty strings, so the detail keeps both of its fields.
    engine.recordRuntimeBankFailure(RuntimeBankOutcome::BankHashMismatch, nullptr, nullptr);
    engine.recordBankRecallFailure(BankRecallOutcome::None, "kit-a");
    engine.recordBankRecallFailure(BankRecallOutcome::HashMismatch, nullptr);
    const auto records = ringRecords(engine);
    // The recall with outcome None recorded nothing, which leaves three records. A hash mismatch
    // has code 28 in both paths, but the phase tells loading from state recall.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].code, 27u);
    EXPECT_EQ(records[0].severity, HALVO_SEVERITY_ERROR);
    EXPECT_EQ(records[0].phase, HALVO_PHASE_LOAD);
    EXPECT_STREQ(records[0].message,
                 "runtime bank load refused (bank-too-large): the engine refused the staged bank (arena capacity)");
    EXPECT_STREQ(records[0].detail, "{\"reason\":\"bank-too-large\",\"source\":\"user-folder\"}");
    EXPECT_EQ(records[1].code, 28u);
    EXPECT_STREQ(records[1].message, "runtime bank load refused (bank-hash-mismatch): ");
    EXPECT_STREQ(records[1].detail, "{\"reason\":\"bank-hash-mismatch\",\"source\":\"\"}");
    EXPECT_EQ(records[2].code, 28u);
    EXPECT_EQ(records[2].phase, HALVO_PHASE_STATE);
    EXPECT_STREQ(records[2].detail, "{\"bank\":\"\",\"banks\":0}");
}

TEST_F(KernelEngineTest, RecalledBankIsAlwaysMissing) {
    KernelEngine engine;
    StateChunk chunk;
    // 0 means that the state names no bank, either because none is present or because its id is
    // empty. 2 means that a bank was named but can't be found, and only that leaves a record.
    EXPECT_EQ(engine.recallSampleBank(chunk), 0);
    chunk.bank.present = true;
    EXPECT_EQ(engine.recallSampleBank(chunk), 0);  // no id
    std::strcpy(chunk.bank.id, "kit-a");
    EXPECT_EQ(engine.recallSampleBank(chunk), 2);
    const auto records = ringRecords(engine);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].code, 27u);
    EXPECT_EQ(records[0].phase, HALVO_PHASE_STATE);
    EXPECT_STREQ(records[0].message,
                 "state recall named a bank this build does not contain; parameters kept, output silent, no bank "
                 "substituted");
    EXPECT_STREQ(records[0].detail, "{\"bank\":\"kit-a\",\"banks\":0}");
    // A long id is cut with the rest of the detail.
    std::memset(chunk.bank.id, 'k', sizeof chunk.bank.id - 1);
    engine.recallSampleBank(chunk);
    // The cut also removes the closing part of the JSON, so a detail with a long id is not
    // complete JSON.
    EXPECT_EQ(std::strlen(engine.diagnosticsRing().records[1].detail), 127u);
    // Publishing a bank is refused and the engine does not keep a reference to it.
    EXPECT_FALSE(engine.publishRuntimeBank(std::make_shared<const StagedBank>()));
    EXPECT_EQ(engine.heldRuntimeBank(), nullptr);
    EXPECT_FALSE(engine.requestSampleBankIndex(0));
}

// ------------------------------------------------------------ pad overrides ---

SamplerPadOverrides padSet(size_t n, const char* prefix = "pad") {
    // Builds entries that pass validation: distinct non-empty keys and a mask that is not zero.
    // Tests then spoil one property at a time.
    SamplerPadOverrides set;
    for (size_t i = 0; i < n; ++i) {
        SamplerPadOverride o;
        o.key = std::string(prefix) + std::to_string(i);
        o.mask = kPadGain;
        o.gain = 0.5;
        set.entries.push_back(o);
    }
    return set;
}

TEST_F(KernelEngineTest, PadOverrideSetsAreValidatedAndPublished) {
    KernelEngine engine;
    ASSERT_TRUE(engine.publishSamplerPadOverrides(padSet(2, "a")));
    // A weak pointer, so that the test does not itself keep the set alive and hide whether the
    // engine released it.
    std::weak_ptr<const SamplerPadOverrides> first = engine.publishedPadOverrides();
    EXPECT_EQ(engine.padOverridesGenerationValue(), 1u);

    SamplerPadOverrides longKey = padSet(1);
    longKey.entries[0].key = std::string(161, 'k');
    SamplerPadOverrides emptyKey = padSet(1);
    emptyKey.entries[0].key.clear();
    SamplerPadOverrides noMask = padSet(3);
    // The bad entry is the last of three, which shows that one invalid entry refuses the whole set
    // and not just itself.
    noMask.entries[2].mask = 0;
    // 257 entries and a key of 161 characters are each one over the limit; the edge set below sits
    // exactly on both limits and is accepted.
    const SamplerPadOverrides refused[] = {padSet(257), longKey, emptyKey, noMask};
    for (const auto& set : refused) {
        EXPECT_FALSE(engine.publishSamplerPadOverrides(set));
        // A refused set changes nothing: the earlier set stays published and the generation does
        // not move, so a reader has no reason to reload.
        EXPECT_EQ(engine.publishedPadOverrides()->entries[0].key, "a0");
        EXPECT_EQ(engine.padOverridesGenerationValue(), 1u);
    }
    SamplerPadOverrides edge = padSet(256);
    edge.entries[0].key = std::string(160, 'k');
    ASSERT_TRUE(engine.publishSamplerPadOverrides(edge));
    EXPECT_EQ(engine.padOverridesGenerationValue(), 2u);
    EXPECT_TRUE(first.expired());  // nothing acknowledges a set: the old one is released at once
    EXPECT_EQ(engine.retiredPadOverrideCount(), 0u);
    EXPECT_EQ(engine.publishedPadOverrides()->size(), 256u);

    // An empty set is valid and is how overrides are cleared. It counts as a new generation, and
    // readers get an empty set, not a null pointer.
    ASSERT_TRUE(engine.publishSamplerPadOverrides(SamplerPadOverrides{}));
    EXPECT_TRUE(engine.publishedPadOverrides()->empty());
    EXPECT_EQ(engine.padOverridesGenerationValue(), 3u);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(engine.padVelocitySensitivityTable()[i], 1.0f);
}

// ----------------------------------------------------------- sampler paths ---

TEST_F(KernelEngineTest, SamplerOnlyPathsKeepTheirContract) {
    auto engine = readyEngine();
    engine->pushParamNormalized(2, 0.25, 3);
    engine->pushNoteOn(60, 0.5, 9, 0, 0);
    engine->pushNoteOff(61, 500, 0, 0);
    engine->pushController(1, 2, 0, 0, 0);
    // Writes 13 bytes per event: the kind in one byte, then frame, index or pitch, and value in
    // four bytes each. The controller event is left out, so four queued events give three entries.
    engine->appendEventsToHistory(64);
    const std::vector<uint8_t>& h = engine->eventHistory();
    ASSERT_EQ(h.size(), 3u * 13u);
    EXPECT_EQ(h[0], 1);
    EXPECT_EQ(h[1], 3);  // frame 3, little-endian
    EXPECT_EQ(h[5], 2);  // parameter 2
    // The top byte is widened to unsigned before the shift, because moving a value of 128 or more
    // into the sign bit of an int is not portable. 25000 is 0.25 in units of 1/100000.
    const int32_t v0 = static_cast<int32_t>(h[9] | h[10] << 8 | h[11] << 16 | static_cast<uint32_t>(h[12]) << 24);
    EXPECT_EQ(v0, 25000);
    EXPECT_EQ(h[13], 2);
    EXPECT_EQ(h[26], 3);
    EXPECT_EQ(h[27], 63);  // offset 500 limited to the last frame
    EXPECT_EQ(engine->paramValue(2), 0.25);

    Buffers out(2, 16);
    // Gives silence and leaves the queued events alone; the flush below is what empties the queue.
    engine->renderInstrumentBlock(out.data(), out.count(), 16);
    EXPECT_EQ(out.channels[1][15], 0.0f);

    engine->flushParameterEvents();
    EXPECT_EQ(engine->queuedEventCount(), 0);

    engine->setParamValue(4, 2.0);
    engine->setVariation(3);
    // Clears the log so that the single program reset counted below can only come from
    // resetParams.
    orvane_double_reset();
    engine->resetParams();
    EXPECT_EQ(engine->paramValue(4), HALVO_PARAMS[4].defaultPlain);
    EXPECT_EQ(engine->variation(), 16);
    EXPECT_TRUE(engine->eventHistory().empty());
    EXPECT_EQ(orvane_double_count_of(ORVANE_DOUBLE_RESET), 1u);

    float a[4] = {1, 2, 3, 4};
    float b[4] = {};
    KernelEngine::renderChannel(a, b, 4);
    EXPECT_EQ(b[3], 4.0f);
    // Source and destination may be the same buffer; the samples then stay as they are.
    KernelEngine::renderChannel(a, a, 4);
    EXPECT_EQ(a[0], 1.0f);
}

// --------------------------------------------------------------- the lock ---

TEST_F(KernelEngineTest, ProgramIsNeverEnteredByTwoThreadsAtOnce) {
    const uint32_t overlapsBefore = orvane_double_overlaps();
    // Counts the two render threads and this one. Each takes one off and spins until all have
    // arrived, so the work starts at the same moment.
    std::atomic<int> waiting{3};
    auto startTogether = [&waiting] {
        waiting.fetch_sub(1);
        while (waiting.load() > 0) {
        }
    };
    auto render = [&startTogether] {
        KernelEngine engine;
        // EXPECT matters here: ASSERT would leave the lambda before startTogether, and the other
        // threads would spin forever.
        EXPECT_TRUE(engine.setup(48000.0, 256));
        Buffers out(2, 256);
        startTogether();
        for (int i = 0; i < 2000; ++i) {
            // Each thread has an engine of its own, so a lock kept per engine would not prevent
            // overlaps; the exclusion has to cover the whole process.
            engine.pushNoteOn(60, 0.5, i % 256, 0, 0);
            engine.pushParamNormalized(static_cast<uint32_t>(i % 25), (i % 10) / 10.0, 5);
            engine.processBlock(nullptr, 0, out.data(), out.count(), 256);
        }
    };
    std::thread a(render);
    std::thread b(render);
    startTogether();
    for (int i = 0; i < 200; ++i) {
        // Building and dropping an engine in each pass makes create and destroy compete with the
        // render calls of the other threads.
        KernelEngine ui;
        ui.setup(44100.0, 128);
    }
    // Both threads have to finish before the overlap count is final and before the captured locals
    // go out of scope.
    a.join();
    b.join();
    EXPECT_EQ(orvane_double_overlaps(), overlapsBefore);
}

// ------------------------------------------------------- restored banks ---

TEST(StateBankPath, CacheRootIsJoinedOnlyWithARealDigest) {
    const std::string digest(64, 'a');
    // The cache path is used when the source is "hosted", the root is not empty and the digest is
    // exactly 64 hex digits in either case. Otherwise the stored locator is returned. Text such as
    // "../" is therefore never joined to the root.
    struct Case {
        const char* source;
        std::string sha;
        std::string root;
        std::string expected;
    } cases[] = {
        {"hosted", digest, "/cache", "/cache/" + digest},
        {"hosted", std::string(32, 'A') + std::string(32, '0'), "/cache", "/cache/" + std::string(32, 'A') + std::string(32, '0')},
        {"hosted", std::string(63, 'a'), "/cache", "/packs/x"},
        {"hosted", std::string(63, 'a') + "g", "/cache", "/packs/x"},
        {"hosted", "../../../../etc/passwd", "/cache", "/packs/x"},
        {"hosted", "", "/cache", "/packs/x"},
        {"hosted", digest, "", "/packs/x"},
        {"user-folder", digest, "/cache", "/packs/x"},
    };
    for (const Case& c : cases) {
        BankStateRef ref{};
        std::strcpy(ref.source, c.source);
        // Copies at most one byte less than the field. The reference was zeroed above, so the text
        // stays terminated.
        std::strncpy(ref.sha256, c.sha.c_str(), sizeof ref.sha256 - 1);
        std::strcpy(ref.locator, "/packs/x");
        ref.hasLocator = true;
        ref.present = true;
        EXPECT_EQ(stateBankLoadPath(ref, c.root), c.expected) << c.sha;
    }
}

// ---------------------------------------------------------------- the sink ---

TEST_F(KernelEngineTest, TrapSinkPrintsTheRecord) {
    KernelEngine engine;
    ASSERT_TRUE(engine.setup(48000.0, 64));
    // 0x1F separates the parts of the record. The zero inside the literal is followed by more
    // text, to show that printing ends at the first zero and not at the given length.
    const unsigned char record[] = "\x01lumac: out of memory\n\x1FLM4017\x1Fprocess\0tail";
    testing::internal::CaptureStderr();
    // Subtracts the terminator that the compiler adds, but still passes a length that covers
    // "tail".
    orvane_double_raise_trap(record, sizeof record - 1);
    const std::string err = testing::internal::GetCapturedStderr();
    // Control characters and the inner line break are printed unchanged, with one line end added
    // after the record.
    EXPECT_EQ(err, "halvo-plugin-shell: lumac trap: \x01lumac: out of memory\n\x1FLM4017\x1Fprocess\n");
    EXPECT_TRUE(engine.kernelTrapped());
}

}  // namespace
}  // namespace halvo::test
