// The command-line renderer plays the demo phrase through the product bundle
// into a float WAV file that holds the whole phrase and its tail.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Runs the command-line renderer as a child process and checks its exit status, its captured text
// and the WAV file it writes. runCaptured forks, redirects both output streams and waits; parseWav
// then turns the written bytes into two sample vectors, which the tests measure for length, peaks
// and bit equality. render joins these steps for tests that expect a finished file, while tests of
// refusals and help text use runCaptured directly. Scratch file names are built from the process
// ID and reused by later calls in the same process, so each run's files are removed before the
// next begins.
struct Wav {
    uint16_t format = 0, channels = 0, bits = 0, blockAlign = 0;
    uint32_t rate = 0, byteRate = 0;
    std::vector<float> left, right;
};

// Builds the value by shifts, so the host's byte order plays no part: 44 AC 00 00 gives 44100.
// Each byte is widened to uint32_t first, because a byte promoted to int could overflow when
// shifted by 24. There is no bounds check; the caller must know that four bytes exist at `at`.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// Walks the RIFF chunks; false with `error` set when the file is malformed.
bool parseWav(const std::vector<uint8_t>& b, Wav* wav, std::string* error) {
    // The length test comes first so that both memcmp calls and the size field at offset 4 stay
    // inside the buffer. It also keeps b.size() - 8 below from wrapping.
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
        *error = "not RIFF/WAVE";
        return false;
    }
    // The RIFF size counts everything after the first 8 bytes, so a file of 108 bytes must say
    // 100. A truncated file, or one whose header was not updated after the samples were written,
    // stops here.
    if (le32(b, 4) != b.size() - 8) {
        *error = "RIFF size " + std::to_string(le32(b, 4)) + " for a file of " + std::to_string(b.size());
        return false;
    }
    bool haveFmt = false, haveData = false;
    // A chunk needs its full 8-byte header to be looked at; up to 7 stray bytes at the end are
    // ignored.
    for (size_t at = 12; at + 8 <= b.size();) {
        const std::string id(reinterpret_cast<const char*>(b.data() + at), 4);
        const uint32_t size = le32(b, at + 4);
        const size_t body = at + 8;
        // Must come before any read of the body: the branches below index up to `size` bytes
        // without checks of their own.
        if (body + size > b.size()) {
            *error = "chunk " + id + " runs past the end";
            return false;
        }
        // A longer fmt chunk is accepted and its extra bytes are skipped. One shorter than 16
        // bytes leaves haveFmt false, so the file is rejected later.
        if (id == "fmt " && size >= 16) {
            wav->format = le16(b, body);
            wav->channels = le16(b, body + 2);
            wav->rate = le32(b, body + 4);
            wav->byteRate = le32(b, body + 8);
            wav->blockAlign = le16(b, body + 12);
            wav->bits = le16(b, body + 14);
            haveFmt = true;
        } else if (id == "data") {
            // The samples can be split only once the layout is known, so fmt has to come before
            // data. A frame is two 4-byte samples, hence the multiple of 8. The format tag is not
            // judged here; tests compare wav->format themselves.
            if (!haveFmt || wav->channels != 2 || wav->bits != 32 || size % 8 != 0) {
                *error = "data chunk without a 2 x 32-bit fmt, or a partial frame";
                return false;
            }
            for (size_t f = 0; f < size / 8; ++f) {
                float l, r;
                // memcpy keeps the exact bits and does not need the body to be aligned for float.
                std::memcpy(&l, b.data() + body + 8 * f, 4);
                std::memcpy(&r, b.data() + body + 8 * f + 4, 4);
                wav->left.push_back(l);
                wav->right.push_back(r);
            }
            haveData = true;
        }
        // RIFF pads chunks of odd size to an even boundary: a body of 5 bytes is followed by one
        // pad byte, which its size field does not count.
        at = body + size + (size & 1);
    }
    if (!haveFmt || !haveData) *error = "fmt or data chunk missing";
    return haveFmt && haveData;
}

// status stays -1 when fork fails or waitpid does not return the child, so it cannot be mistaken
// for a real exit status.
struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// A file that cannot be opened yields an empty string, the same as an empty file.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the renderer with its standard output and error captured.
RunResult runCaptured(const std::vector<std::string>& args) {
    // The names are fixed before the fork, so parent and child agree on them although getpid()
    // differs in the child. Calls within one process share the names and must not overlap.
    const std::string base = std::string(ORVANE_BINARY_DIR) + "/render_run_" + std::to_string(getpid());
    const std::string outPath = base + ".out", errPath = base + ".err";
    const pid_t pid = fork();
    if (pid == 0) {
        std::FILE* o = std::freopen(outPath.c_str(), "w", stdout);
        std::FILE* e = std::freopen(errPath.c_str(), "w", stderr);
        // The child leaves through _exit, here and after a failed execv, so it does not run the
        // test process's exit handlers or flush its copied buffers. 126 means the redirection
        // failed, 127 that the renderer could not be started.
        if (o == nullptr || e == nullptr) _exit(126);
        // args holds only what follows the program name; argv[0] is added here. The pointers refer
        // to strings in args, which stay alive up to execv, and the list must end in a null
        // pointer.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(ORVANE_RENDER_EXE));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(ORVANE_RENDER_EXE, argv.data());
        _exit(127);
    }
    RunResult run;
    int status = 0;
    // Waits without a time limit. An exit with 2 gives 2; death by signal 11 gives 139.
    if (pid > 0 && waitpid(pid, &status, 0) == pid) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Read only after the wait, when the child has finished writing.
    run.out = slurp(outPath);
    run.err = slurp(errPath);
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return run;
}

int runRenderer(const std::vector<std::string>& args) { return runCaptured(args).status; }

TEST(ProductRender, DemoPhraseBecomesAFloatStereoWavOfThePhrasesLength) {
    const std::string out = std::string(ORVANE_BINARY_DIR) + "/product_demo_" + std::to_string(getpid()) + ".wav";
    // Removes a leftover from an earlier run, so that a file found afterwards was written by this
    // one.
    std::remove(out.c_str());
    ASSERT_STRNE(ORVANE_RENDER_EXE, "") << "the build has no renderer";
    // A held low note with a rising arpeggio; everything is off by 2.4 s.
    const std::string phrase = "45:0.9:0:2.4,57:0.8:0:0.5,64:0.8:0.5:0.5,69:0.85:1.0:0.5,72:0.9:1.5:0.9";
    EXPECT_EQ(runRenderer({ORVANE_BUNDLE_DIR, phrase, "48000", "512", out}), 0);

    std::ifstream in(out, std::ios::binary);
    ASSERT_TRUE(in) << "renderer wrote no " << out;
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::remove(out.c_str());

    Wav wav;
    std::string error;
    ASSERT_TRUE(parseWav(bytes, &wav, &error)) << error;
    EXPECT_EQ(wav.format, 3);  // IEEE float
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.bits, 32);
    EXPECT_EQ(wav.rate, 48000u);
    EXPECT_EQ(wav.blockAlign, 8);
    EXPECT_EQ(wav.byteRate, 48000u * 8);

    // The last note off at 2.4 s plus one second of tail.
    constexpr size_t kRate = 48000;
    // 3.4 s at 48000 Hz is 163200 frames. This is an ASSERT because peak below indexes the samples
    // without clamping to the vector's size.
    ASSERT_EQ(wav.left.size(), static_cast<size_t>(3.4 * kRate));

    // Counting gives one failure message instead of one per sample. The comparison is on bits, so
    // 0.0 and -0.0 count as different. The non-finite count matters for the peaks too: std::max
    // keeps p when the sample is NaN, so peak would not notice it.
    size_t nonFinite = 0, unequal = 0;
    for (size_t i = 0; i < wav.left.size(); ++i) {
        if (!std::isfinite(wav.left[i]) || !std::isfinite(wav.right[i])) ++nonFinite;
        if (std::memcmp(&wav.left[i], &wav.right[i], 4) != 0) ++unequal;
    }
    EXPECT_EQ(nonFinite, 0u);
    EXPECT_EQ(unequal, 0u);

    // Sound in every tenth of a second while notes are held and during the
    // first part of the 0.5 s release; exact silence once it is over.
    auto peak = [&](double from, double to) {
        // Looks at the left channel alone, which is enough after the bit comparison of the two
        // channels above.
        float p = 0;
        for (size_t i = static_cast<size_t>(from * kRate); i < static_cast<size_t>(to * kRate); ++i)
            p = std::max(p, std::fabs(wav.left[i]));
        return p;
    };
    for (double t = 0; t < 2.4; t += 0.1) EXPECT_GT(peak(t, t + 0.1), 1e-3f) << "at " << t << " s";
    EXPECT_GT(peak(2.4, 2.7), 0.0f);
    // The release runs from 2.4 to 2.9 s; starting at 2.95 s leaves 2400 frames of margin before
    // exact zero is required.
    EXPECT_EQ(peak(2.95, 3.4), 0.0f);
}

// ------------------------------------------------ the renderer's checks ---

std::string tempWav(const char* tag) {
    return std::string(ORVANE_BINARY_DIR) + "/render_" + tag + "_" + std::to_string(getpid()) + ".wav";
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// wav is filled only when run.status is 0 and error is empty. A failed run leaves error empty as
// well, so callers check the status first, then error, then the samples.
struct Rendered {
    RunResult run;
    Wav wav;
    std::string error;
};

// orvane_render [options] <bundle> <notes> <rate> <block> <out> [seconds]
Rendered render(const std::vector<std::string>& options, const std::string& notes, const std::string& rate,
                const std::string& block, const std::string& seconds = "") {
    // Every call uses the same path, so the file is deleted before the run and again after its
    // bytes are read; otherwise a run that wrote nothing could pass with the previous result.
    const std::string out = tempWav("ok");
    std::remove(out.c_str());
    std::vector<std::string> args = options;
    for (const std::string& a : {std::string(ORVANE_BUNDLE_DIR), notes, rate, block, out}) args.push_back(a);
    // With no seconds given the argument is left out altogether, and the renderer chooses the
    // length.
    if (!seconds.empty()) args.push_back(seconds);
    Rendered r;
    r.run = runCaptured(args);
    std::ifstream in(out, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::remove(out.c_str());
    // A run that exits with 0 but writes no file ends up here too, as "bad WAV: not RIFF/WAVE".
    if (r.run.status == 0 && !parseWav(bytes, &r.wav, &r.error)) r.error = "bad WAV: " + r.error;
    return r;
}

// Takes the louder of both channels, with the window converted by the rate the file itself states.
// The end is clamped to the samples present, and a window wholly past them gives 0, so an
// expectation of silence means something only once the length has been checked.
float peakOf(const Wav& wav, double from, double to) {
    float p = 0;
    const size_t a = static_cast<size_t>(from * wav.rate), b = std::min(wav.left.size(), static_cast<size_t>(to * wav.rate));
    for (size_t i = a; i < b; ++i) p = std::max({p, std::fabs(wav.left[i]), std::fabs(wav.right[i])});
    return p;
}

TEST(ProductRender, RefusesBadArgumentsWithTheLimitThatWasMissed) {
    ASSERT_STRNE(ORVANE_RENDER_EXE, "");
    const std::string out = tempWav("refused");
    std::remove(out.c_str());
    const std::string b = ORVANE_BUNDLE_DIR;
    // The limits in the messages follow from arithmetic. 536870905 frames of 8 bytes are
    // 4294967240 bytes, just under what a 32-bit size can state; 67109 s at 8000 Hz is 536872000
    // frames, 1095 too many. A 512-frame block at 24 Hz becomes 1024000 frames at 48000 Hz, within
    // 1048512, while at 23 Hz it would exceed that.
    struct Case {
        std::vector<std::string> args;
        std::string message;  // the whole first line of standard error
    } cases[] = {
        {{b, "69:1:1e300:1", "48000", "512", out},
         "note 1 \"69:1:1e300:1\" ends after the longest render a WAV file holds, 536870905 frames (11184.8 s at "
         "48000 Hz)"},
        {{b, "69:1:0:1", "8000", "512", out, "67109"},
         "the render would be 536872000 frames, more than a WAV file holds (536870905 frames, 67109 s at 8000 Hz)"},
        {{b, "69:1:0:1", "48000", "512", out, "1e300"},
         "the render would be 4.8e+304 frames, more than a WAV file holds (536870905 frames, 11185 s at 48000 Hz)"},
        {{b, "69:1:0:1", "10", "512", out},
         "rate 10 Hz is too low for 512-frame blocks: the plug-in converts each block to 48000 Hz through a buffer "
         "of at most 1048512 frames, so it needs at least 24 Hz (or smaller blocks)"},
        {{b, "69:1:0:1", "1e9", "512", out}, "rate 1e9 is more than the plug-in's highest rate, 4000000 Hz"},
        {{b, "69:1:0:1", "44100.5", "512", out},
         "rate \"44100.5\": want a whole number of Hz (a WAV file holds whole rates), at least 1"},
        {{b, "69:1:0:1", "48000", "100000", out}, "block 100000 is more than the plug-in's largest block, 16384 frames"},
        {{b, "69:1:0:1", "48000", "20000", out}, "block 20000 is more than the plug-in's largest block, 16384 frames"},
        {{b, "69:1:0:1", "48000", "0", out}, "block \"0\": want a whole number of frames, at least 1"},
        {{b, "200:1:0:1", "48000", "512", out},
         "note 1 \"200:1:0:1\": the pitch must be a whole number from 0 to 127"},
        {{b, "60:1:0:1,61:1.5:0:1", "48000", "512", out}, "note 2 \"61:1.5:0:1\": the velocity must be from 0 to 1"},
        {{b, "60:1:-1:1", "48000", "512", out}, "note 1 \"60:1:-1:1\": the start must be at least 0 seconds"},
        {{b, "60:1:0:-0.5", "48000", "512", out}, "note 1 \"60:1:0:-0.5\": the length must be at least 0 seconds"},
        {{b, "69:nan:0:1", "48000", "512", out},
         "note 1 \"69:nan:0:1\" is not pitch:velocity:start:length (four finite numbers)"},
        {{b, "69:1:0", "48000", "512", out}, "note 1 \"69:1:0\" is not pitch:velocity:start:length (four finite numbers)"},
        {{b, "69:1:0:1", "48000", "512", out, "-1"}, "seconds \"-1\": want a finite number of seconds, at least 0"},
        {{"--preset", "11", b, "69:1:0:1", "48000", "512", out},
         "--preset \"11\": no factory preset has that name or number (1 to 10; --list shows them)"},
        {{"--param", "Op 1 Level=2", b, "69:1:0:1", "48000", "512", out},
         "--param \"Op 1 Level=2\": Op 1 Level takes a number from 0 to 1"},
        {{"--param", "Algorithm=x", b, "69:1:0:1", "48000", "512", out},
         "--param \"Algorithm=x\": Algorithm takes one of Stack, Twin, Fan, Split, Pair, Additive"},
        {{"--param", "Nope=1", b, "69:1:0:1", "48000", "512", out},
         "--param \"Nope=1\": no parameter is named \"Nope\" (--list shows them)"},
        {{"--frobnicate", b, "69:1:0:1", "48000", "512", out}, "unknown option --frobnicate"},
    };
    for (const Case& c : cases) {
        const RunResult run = runCaptured(c.args);
        EXPECT_EQ(run.status, 2) << c.message;
        // Only the first line of standard error is compared. If there is no newline, find returns
        // npos and substr takes the whole text.
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "orvane_render: " + c.message);
        // The path was cleared once before the loop, so a file created by one case also fails the
        // cases after it.
        EXPECT_FALSE(exists(out)) << c.message;  // refused before the output was opened
    }
}

TEST(ProductRender, AnUnwritableOutputIsFoundBeforeRendering) {
    ASSERT_STRNE(ORVANE_RENDER_EXE, "");
    // 10000 s at 48000 Hz is 480000000 frames, below the WAV limit, so the length is not what gets
    // refused. The steady clock keeps changes of the system time out of the measurement.
    const auto started = std::chrono::steady_clock::now();
    // Nearly three hours of audio would take minutes; the path is refused first.
    const RunResult run = runCaptured({ORVANE_BUNDLE_DIR, "69:1:0:1", "48000", "512", "/nonexistent-dir/x.wav", "10000"});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "orvane_render: cannot open /nonexistent-dir/x.wav for writing: No such file or directory\n");
    EXPECT_LT(seconds, 10.0);
    // /dev/full can be opened, but writes to it fail for lack of space. This covers an error that
    // appears only after the open has succeeded.
    const RunResult full = runCaptured({ORVANE_BUNDLE_DIR, "69:1:0:1", "48000", "512", "/dev/full", "1"});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "orvane_render: cannot write /dev/full: No space left on device\n");
}

TEST(ProductRender, EveryNoteEndsEvenWithoutLength) {
    ASSERT_STRNE(ORVANE_RENDER_EXE, "");
    // A zero length and one under half a frame: each note-off comes one
    // frame after its note-on, so the 0.5 s release ends in silence.
    for (const char* notes : {"69:1:0:0", "69:1:0:0.00001", "69:1:0.25:0"}) {
        // The latest start is 0.25 s, so its release is over by about 0.75 s. The first window
        // still holds 2400 frames of that note, and the silent window starts at 0.9 s.
        const Rendered r = render({}, notes, "48000", "512", "1.5");
        ASSERT_EQ(r.run.status, 0) << notes << r.run.err;
        ASSERT_TRUE(r.error.empty()) << r.error;
        EXPECT_EQ(r.wav.left.size(), 72000u) << notes;
        EXPECT_EQ(r.wav.format, 3);
        EXPECT_EQ(r.wav.rate, 48000u);
        EXPECT_EQ(r.wav.byteRate, 48000u * 8);
        // The text before the first colon is taken from the output itself, so only the rest is
        // checked. Output without a colon cannot match, and neither can a prefix that contains
        // one.
        EXPECT_EQ(r.run.out, r.run.out.substr(0, r.run.out.find(':')) + ": 72000 frames at 48000 Hz\n");
        EXPECT_GT(peakOf(r.wav, 0.0, 0.3), 0.0f) << notes;
        EXPECT_EQ(peakOf(r.wav, 0.9, 1.5), 0.0f) << notes;
    }
}

TEST(ProductRender, EventsBeyondOneBlocksListMoveToTheNextBlocks) {
    ASSERT_STRNE(ORVANE_RENDER_EXE, "");
    // 1200 short notes inside the first block: 2400 events for a list of 1024,
    // and far more in one chunk than the instrument takes.
    std::string notes;
    // Pitches cycle through 24 to 119, and starts through frames 0 to 499, so every note-on is due
    // within the first 512 frames. Each note lasts 48 frames.
    for (int i = 0; i < 1200; ++i) {
        if (i) notes += ',';
        notes += std::to_string(24 + i % 96) + ":0.8:" + std::to_string((i % 500) / 48000.0) + ":0.001";
    }
    const Rendered r = render({}, notes, "48000", "512", "2");
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.wav.left.size(), 96000u);
    EXPECT_NE(r.run.err.find(" note events came closer together than the plug-in takes them (1024 per block, 39 per "
                             "129 frames) and were played up to "),
              std::string::npos)
        << r.run.err;
    // At 39 events per 129 frames, 2400 events need 62 spans, about 8000 frames or 0.17 s. With
    // the 0.5 s release the sound is over well before 1.0 s.
    EXPECT_GT(peakOf(r.wav, 0.0, 0.1), 1e-3f);
    EXPECT_EQ(peakOf(r.wav, 1.0, 2.0), 0.0f);  // every note-off arrived: nothing hangs
}

TEST(ProductRender, TheDefaultLengthWaitsForNotesPlayedLater) {
    ASSERT_STRNE(ORVANE_RENDER_EXE, "");
    // 9000 notes at once: 18000 events, 39 per 129 frames, take about 1.2 s to
    // deliver, more than the one second after the last note-off as written.
    std::string notes;
    for (int i = 0; i < 9000; ++i) notes += std::string(i ? "," : "") + std::to_string(24 + i % 96) + ":0.8:0:0";
    const Rendered r = render({}, notes, "48000", "512");
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.run.err.find("carried past the end"), std::string::npos) << r.run.err;
    // 18000 events need 462 spans of 129 frames, 59598 in all. Two seconds is therefore more than
    // a length counted from the written note-offs would give, which is about 48000 frames.
    EXPECT_GT(r.wav.left.size(), 96000u);
    const double seconds = static_cast<double>(r.wav.left.size()) / 48000.0;
    EXPECT_EQ(peakOf(r.wav, seconds - 0.3, seconds), 0.0f);  // the last note-offs arrived: nothing hangs
}

TEST(ProductRender, PresetsAndParametersByName) {
    ASSERT_STRNE(ORVANE_RENDER_EXE, "");
    const Rendered plain = render({}, "45:1:0:0.5", "48000", "512", "1");
    const Rendered bass = render({"--preset", "warm bass"}, "45:1:0:0.5", "48000", "512", "1");
    const Rendered numbered = render({"--preset", "4"}, "45:1:0:0.5", "48000", "512", "1");
    const Rendered silent = render({"--param", "Level=0", "--param", "Algorithm=Fan"}, "45:1:0:0.5", "48000", "512", "1");
    // All four lengths are asserted before the comparisons, because memcmp below reads 48000 * 4
    // bytes from each vector.
    for (const Rendered* r : {&plain, &bass, &numbered, &silent}) {
        ASSERT_EQ(r->run.status, 0) << r->run.err;
        ASSERT_TRUE(r->error.empty()) << r->error;
        ASSERT_EQ(r->wav.left.size(), 48000u);
    }
    EXPECT_NE(std::memcmp(plain.wav.left.data(), bass.wav.left.data(), 48000 * 4), 0);
    // The same preset chosen by name and by number must give identical bits, which also requires
    // the renderer to repeat itself exactly between runs.
    EXPECT_EQ(std::memcmp(bass.wav.left.data(), numbered.wav.left.data(), 48000 * 4), 0);
    EXPECT_GT(peakOf(plain.wav, 0, 0.5), 1e-3f);
    EXPECT_EQ(peakOf(silent.wav, 0, 1), 0.0f);
}

// --help states the limits from the plug-in's own constants; the README
// states the same ones.
TEST(ProductRender, HelpAndReadmeStateTheLimits) {
    ASSERT_STRNE(ORVANE_RENDER_EXE, "");
    const RunResult run = runCaptured({"--help"});
    EXPECT_EQ(run.status, 0);
    // The last two texts belong together: 64 events less 25 leaves the 39 per span.
    for (const char* limit : {"from 1 to 4000000", "1 to 16384", "536870905 frames", "1048512 frames", "1024 note events",
                              "at most 39 one span of 129 frames", "64 events per 128-frame chunk, less its 25"}) {
        EXPECT_NE(run.out.find(limit), std::string::npos) << limit;
    }
    std::string readme = slurp(std::string(ORVANE_SOURCE_DIR) + "/README.md");
    // Line breaks become spaces so that a phrase wrapped across two README lines is still found. A
    // wrapped line with indentation would not match, since the extra spaces remain.
    std::replace(readme.begin(), readme.end(), '\n', ' ');
    for (const char* limit : {"a whole rate from 1 to 4000000 Hz", "block \u00d7 48000 / 1048512 Hz",
                              "(24 Hz for 512-frame blocks)", "blocks of 1 to 16384 frames", "at most 536870905 frames",
                              "(1024 events per block, 39 per 129 frames at 48 kHz)"}) {
        EXPECT_NE(readme.find(limit), std::string::npos) << "README.md does not say: " << limit;
    }
}

// The README's preset and parameter tables are the renderer's --list output,
// which reads them from the bundle's own parameter objects.
TEST(ProductRender, ReadmeTablesAreTheBundlesOwn) {
    ASSERT_STRNE(ORVANE_RENDER_EXE, "");
    const RunResult run = runCaptured({"--list", ORVANE_BUNDLE_DIR});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string readme = slurp(std::string(ORVANE_SOURCE_DIR) + "/README.md");
    // The begin marker includes its newline, so the slice starts at the first line of the tables.
    // The end marker stands at the start of its line, so the slice keeps the last newline of the
    // --list output.
    const std::string begin = "<!-- orvane_render --list: begin -->\n", end = "<!-- orvane_render --list: end -->";
    const size_t a = readme.find(begin), b = readme.find(end);
    // Requiring a < b keeps the length computed below from wrapping when the markers are in the
    // wrong order.
    ASSERT_TRUE(a != std::string::npos && b != std::string::npos && a < b) << "README.md has no table markers";
    // The comparison is byte for byte, so a change of spacing in the README tables fails as much
    // as a changed value.
    EXPECT_EQ(readme.substr(a + begin.size(), b - a - begin.size()), run.out)
        << "regenerate the tables with: orvane_render --list build/Orvane.vst3";
}

}  // namespace
