// The product bundle's kernel host splits a host block into 128-frame chunks
// and hands each event to the program at its frame inside the chunk, as its
// trace shows. The trace decision is taken once per process, so the bundle is
// driven in a child process; this executable never loads it itself.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/host/headless_host.h"

namespace {

enum class Kind { Param = 1, NoteOn = 2, NoteOff = 3 };

struct Planned {
    int block;        // 0 or 1
    int offset;       // sample offset in the host block
    Kind kind;
    unsigned a;       // parameter ID or pitch
    double sent;      // normalized value or velocity as the host sends it
    double expected;  // value the program must receive
    bool delivered;
};

constexpr double kRate = 44100.0;
constexpr int kBlockFrames[2] = {1000, 200};

// Host queue order within a block: parameter points first, then events;
// listed here in the order the program must receive them.
const std::vector<Planned> kPlan = {
    {0, 0, Kind::Param, 0, 0.6, 3.0, true},  // algorithm list: 0.6 of 5 steps is option 3
    {0, 0, Kind::NoteOn, 60, 0.5, 0.5, true},
    {0, 127, Kind::Param, 24, 0.25, 0.25, true},
    {0, 128, Kind::NoteOn, 64, 0.75, 0.75, true},
    {0, 300, Kind::Param, 2, 0.5, 0.5, true},
    {0, 999, Kind::Param, 24, 0.5, 0.5, true},
    {0, 999, Kind::NoteOff, 60, 0.0, 0.0, true},
    {0, 1000, Kind::NoteOn, 67, 0.5, 0.5, false},  // past the block's end
    {1, 150, Kind::NoteOff, 64, 0.0, 0.0, true},
};

void driveBundle() {
    halvo::test::HeadlessHost host;
    if (!host.load(ORVANE_BUNDLE_DIR) || !host.createProcessor()) _exit(2);
    if (!host.prepare(kRate, 1000)) _exit(3);
    for (int block = 0; block < 2; ++block) {
        for (const Planned& p : kPlan) {
            if (p.block != block) continue;
            bool queued = false;
            if (p.kind == Kind::Param) queued = host.queueParameter(p.a, p.offset, p.sent);
            if (p.kind == Kind::NoteOn) queued = host.queueNoteOn(static_cast<int16_t>(p.a), static_cast<float>(p.sent), p.offset);
            if (p.kind == Kind::NoteOff) queued = host.queueNoteOff(static_cast<int16_t>(p.a), 0.f, p.offset);
            if (!queued) _exit(4);
        }
        if (host.processBlock(kBlockFrames[block]) != 0) _exit(5);
    }
    std::fflush(nullptr);
    // No teardown: the child only exists to write the trace.
    _exit(0);
}

int runTracedChild(const std::string& tracePath) {
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("HALVO_KERNEL_TRACE", tracePath.c_str(), 1);
        driveBundle();
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct TraceB {
    unsigned long long blk;
    int off, chunk, frames, events;
};
struct TraceE {
    unsigned long long blk;
    unsigned frame;
    int kind;
    unsigned a;
    double value;
    std::string src;
    double status;
    TraceB chunk;  // the chunk line it followed
};

TEST(ProductTrace, HostBlockRendersInChunksWithEveryEventAtItsFrame) {
    const std::string path =
        std::string(ORVANE_BINARY_DIR) + "/product_kernel_trace_" + std::to_string(getpid()) + ".txt";
    std::remove(path.c_str());
    ASSERT_EQ(runTracedChild(path), 0);

    std::vector<std::string> setups;
    std::vector<TraceB> chunks;
    std::vector<TraceE> delivered;
    {
        std::ifstream in(path);
        ASSERT_TRUE(in) << "no trace written to " << path;
        for (std::string line; std::getline(in, line);) {
            void* self = nullptr;
            if (line.rfind("S ", 0) == 0) {
                EXPECT_TRUE(chunks.empty()) << "set-up while rendering: " << line;
                setups.push_back(line);
                continue;
            }
            if (line.rfind("B ", 0) == 0) {
                TraceB b{};
                ASSERT_EQ(std::sscanf(line.c_str(), "B this=%p blk=%llu off=%d chunk=%d frames=%d events=%d", &self,
                                      &b.blk, &b.off, &b.chunk, &b.frames, &b.events),
                          6)
                    << line;
                chunks.push_back(b);
                continue;
            }
            ASSERT_EQ(line.rfind("E ", 0), 0u) << "unexpected trace line: " << line;
            ASSERT_FALSE(chunks.empty()) << "event before any chunk: " << line;
            TraceE e{};
            char src[32] = {};
            ASSERT_EQ(std::sscanf(line.c_str(), "E this=%p blk=%llu frame=%u kind=%d a=%u value=%lf src=%31s status=%lf",
                                  &self, &e.blk, &e.frame, &e.kind, &e.a, &e.value, src, &e.status),
                      8)
                << line;
            e.src = src;
            e.chunk = chunks.back();
            if (e.src == "queue") delivered.push_back(e);
        }
    }
    std::remove(path.c_str());

    // setupProcessing and setActive(true) each set the kernel host up.
    ASSERT_FALSE(setups.empty());
    for (const std::string& line : setups) {
        double rate = 0;
        unsigned handle = 0;
        void* self = nullptr;
        ASSERT_EQ(std::sscanf(line.c_str(), "S this=%p rate=%lf kernelRate=%*f handle=%u", &self, &rate, &handle), 3)
            << line;
        EXPECT_EQ(rate, kRate) << line;
        EXPECT_NE(handle, 0u) << line;
    }

    // 1000 frames: seven chunks of 128 and one of 104; then 200: 128 + 72.
    struct Want {
        int block, off, chunk;
    };
    const std::vector<Want> wantChunks = {{0, 0, 128},   {0, 128, 128}, {0, 256, 128}, {0, 384, 128},
                                          {0, 512, 128}, {0, 640, 128}, {0, 768, 128}, {0, 896, 104},
                                          {1, 0, 128},   {1, 128, 72}};
    ASSERT_EQ(chunks.size(), wantChunks.size());
    int queuedInBlock[2] = {0, 0};
    for (const Planned& p : kPlan) ++queuedInBlock[p.block];
    for (size_t i = 0; i < chunks.size(); ++i) {
        const Want& w = wantChunks[i];
        EXPECT_EQ(chunks[i].blk, chunks[0].blk + static_cast<unsigned long long>(w.block)) << "chunk " << i;
        EXPECT_EQ(chunks[i].off, w.off) << "chunk " << i;
        EXPECT_EQ(chunks[i].chunk, w.chunk) << "chunk " << i;
        EXPECT_EQ(chunks[i].frames, kBlockFrames[w.block]) << "chunk " << i;
        EXPECT_EQ(chunks[i].events, queuedInBlock[w.block]) << "chunk " << i;
    }

    std::vector<Planned> wantEvents;
    for (const Planned& p : kPlan)
        if (p.delivered) wantEvents.push_back(p);
    ASSERT_EQ(delivered.size(), wantEvents.size());
    for (size_t i = 0; i < delivered.size(); ++i) {
        const Planned& p = wantEvents[i];
        const TraceE& e = delivered[i];
        SCOPED_TRACE("event " + std::to_string(i) + " at offset " + std::to_string(p.offset));
        EXPECT_EQ(e.chunk.blk, chunks[0].blk + static_cast<unsigned long long>(p.block));
        EXPECT_EQ(e.blk, e.chunk.blk);
        // Delivered after the line of the chunk that holds its offset.
        EXPECT_LE(e.chunk.off, p.offset);
        EXPECT_LT(p.offset, e.chunk.off + e.chunk.chunk);
        EXPECT_EQ(static_cast<int>(e.frame), p.offset - e.chunk.off);
        EXPECT_EQ(e.kind, static_cast<int>(p.kind));
        EXPECT_EQ(e.a, p.a);
        EXPECT_EQ(e.value, p.expected);
        EXPECT_EQ(e.status, 0.0);
    }
}

}  // namespace
