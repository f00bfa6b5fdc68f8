// The trace decision is taken once per process, so every case runs in a
// child process of its own; this executable creates no kernel host itself.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/kernel_engine.h"
#include "tests/program_double/program_double.h"

namespace halvo::test {
namespace {

std::string tracePath(const char* name) {
    return std::string(ORVANE_BINARY_DIR) + "/kernel_trace_" + name + "_" + std::to_string(getpid()) + ".txt";
}

// Runs `body` in a child with HALVO_KERNEL_TRACE set to `value` (null: unset).
int inChild(const char* value, void (*body)()) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (value)
            setenv("HALVO_KERNEL_TRACE", value, 1);
        else
            unsetenv("HALVO_KERNEL_TRACE");
        body();
        std::fflush(nullptr);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

void renderSession() {
    KernelEngine engine;
    engine.setParamValue(2, 0.5);
    if (!engine.setup(48000.0, 512)) _exit(2);
    engine.pushNoteOn(60, 0.75, 200, 0, 0);
    engine.pushNoteOff(61, 5, 0, 0);
    engine.pushParamNormalized(24, 0.25, 10);
    float left[300], right[300];
    float* outs[2] = {left, right};
    engine.processBlock(nullptr, 0, outs, 2, 300);
    engine.processBlock(nullptr, 0, outs, 2, 64);
}

TEST(KernelTrace, WrittenOnlyWhenTheVariableNamesAFile) {
    const std::string path = tracePath("on");
    std::remove(path.c_str());
    ASSERT_EQ(inChild(path.c_str(), renderSession), 0);
    const auto got = lines(path);
    ASSERT_EQ(got.size(), 1u + 3u + 4u + 1u) << got.size();
    // The kernel host's address is the same on every line; compare the rest.
    std::vector<std::string> masked;
    std::string address;
    for (const std::string& line : got) {
        const size_t at = line.find("this=0x");
        ASSERT_NE(at, std::string::npos) << line;
        const size_t end = line.find(' ', at);
        if (address.empty()) address = line.substr(at + 5, end - at - 5);
        EXPECT_EQ(line.substr(at + 5, end - at - 5), address) << line;
        masked.push_back(line.substr(0, at + 5) + "P" + line.substr(end));
    }
    const std::vector<std::string> expected = {
        "S this=P rate=48000 kernelRate=48000 handle=1",
        "B this=P blk=1 off=0 chunk=128 frames=300 events=3",
        "E this=P blk=1 frame=0 kind=1 a=2 value=0.5 src=republish status=0",
        "E this=P blk=1 frame=5 kind=3 a=61 value=0 src=queue status=0",
        "E this=P blk=1 frame=10 kind=1 a=24 value=0.25 src=queue status=0",
        "B this=P blk=1 off=128 chunk=128 frames=300 events=3",
        "E this=P blk=1 frame=72 kind=2 a=60 value=0.75 src=queue status=0",
        "B this=P blk=1 off=256 chunk=44 frames=300 events=3",
        "B this=P blk=2 off=0 chunk=64 frames=64 events=0",
    };
    EXPECT_EQ(masked, expected);
    // Appended, never truncated: a second process adds its own lines.
    ASSERT_EQ(inChild(path.c_str(), renderSession), 0);
    EXPECT_EQ(lines(path).size(), 2 * got.size());
    std::remove(path.c_str());
}

TEST(KernelTrace, UnsetOrEmptyMeansNoTrace) {
    const std::string path = tracePath("off");
    std::remove(path.c_str());
    // With the variable unset or empty no file may appear, not even under the
    // name a set variable would give: the child checks the path it was told.
    static std::string childPath;
    childPath = path;
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        ASSERT_EQ(inChild(value, [] {
                      renderSession();
                      if (access(childPath.c_str(), F_OK) == 0) _exit(3);
                  }),
                  0);
    }
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    // A path that cannot be opened means no trace, and rendering goes on.
    ASSERT_EQ(inChild("/nonexistent-dir/trace.txt", renderSession), 0);
}

}  // namespace
}  // namespace halvo::test
