// A black-box probe of the sound-pack loader: file helpers, the pack JSON
// reader, the WAV decoder, every load outcome with its exact detail, the
// staged bank's fields, the runtime-bank texts, and the diagnostics that a
// load, a refusal and a state recall leave in a kernel host. Every pack is
// written at test time into a temporary folder.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include "banks/bank_files.h"
#include "banks/pack_json.h"
#include "banks/runtime_bank_messages.h"
#include "banks/sound_pack_loader.h"
#include "banks/staged_bank.h"
#include "banks/wav_decoder.h"
#include "plugin/kernel_engine.h"
#include "plugin/state_document.h"
#include "tests/banks/loader_probe_packs.h"

namespace {

using namespace orvane_probe;
using halvo::RuntimeBankLoad;
using halvo::RuntimeBankOutcome;
using O = halvo::RuntimeBankOutcome;

// The largest uint32_t, 2^32 - 1. The zone table below expects it in raw loop fields and in one
// roundRobinGroup, so those comparisons must stay unsigned.
constexpr uint32_t kAll = 4294967295u;

// ------------------------------------------------------------ file helpers

TEST(LoaderProbeFiles, JoinPathAndContainment) {
    // One join: an empty rel gives the folder back, an absolute rel wins over the folder, an empty
    // folder gives rel back, and a folder that already ends in a slash gets no second one.
    struct J { const char* folder; const char* rel; const char* out; };
    for (const J& j : std::vector<J>{{"/p", "", "/p"}, {"/p", "/abs.wav", "/abs.wav"}, {"", "a.wav", "a.wav"},
                                     {"/p/", "a.wav", "/p/a.wav"}, {"/p", "a.wav", "/p/a.wav"},
                                     {"p", "x/y", "p/x/y"}, {"", "", ""}})
        EXPECT_EQ(halvo::joinPath(j.folder, j.rel), j.out) << j.folder << " + " << j.rel;

    // Containment is judged component by component. A component that is exactly ".." is refused
    // wherever it stands, while "..." or "..b" is an ordinary name. An empty path, a leading slash
    // and a backslash at any place are refused too. The text alone decides, since none of these
    // paths is created.
    struct C { const char* rel; bool ok; };
    for (const C& c : std::vector<C>{{"", false}, {"/abs.wav", false}, {"a/../b.wav", false}, {"..", false},
                                     {"../a", false}, {"a/..", false}, {"dir\\x.wav", false}, {"a\\", false},
                                     {"./a.wav", true}, {"a//b.wav", true}, {"a.wav", true}, {".", true},
                                     {"...", true}, {"a/..b", true}, {"..a/b", true}, {"a/", true}})
        EXPECT_EQ(halvo::pathIsContained(c.rel), c.ok) << c.rel;
}

// Covers both sides of readWholeFile: a regular file replaces the buffer's content, and a refused
// path returns false with the buffer as it was. The digest checks at the end use the published
// SHA-256 values for the empty input and for "abc".
TEST(LoaderProbeFiles, ReadWholeFileAndDigest) {
    TempDir dir;
    dir.write("empty", std::string());
    dir.write("abc", std::string("abc"));
    dir.mkdir("folder");
    // Nothing ever opens this pipe for writing, so a plain blocking open for reading would wait
    // for a writer that does not come.
    dir.fifo("pipe");

    // Starts with two bytes so that reading the empty file has to clear the buffer. With an empty
    // start, a read that forgot to touch it would pass as well.
    Bytes out{9, 9};
    EXPECT_TRUE(halvo::readWholeFile(dir.at("empty"), out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(halvo::readWholeFile(dir.at("abc"), out));
    // The same buffer is read into again, so a read that appended instead of replacing would show
    // up here.
    EXPECT_EQ(out, (Bytes{'a', 'b', 'c'}));
    // Unreadable: missing, a folder, a named pipe (which must not block).
    for (const std::string rel : {"missing", "folder", "pipe", ".", "/dev/zero", "/dev/null"}) {
        // A marker byte that has to survive the failed read, which shows that a refusal does not
        // clear or partly fill the caller's buffer.
        Bytes keep{7};
        // Paths that start with a slash are device files and are used as they stand; the others
        // live in the temporary folder. /dev/zero has no end and /dev/null would read as an empty
        // file, so both have to be refused by kind and not by content.
        const std::string path = rel[0] == '/' ? rel : dir.at(rel);
        // The read runs on its own thread so that the wait below can report a blocked path by name
        // after five seconds. The lambda holds keep and path by reference, so they must be
        // declared before the future: its destructor waits for the thread and has to run first.
        auto read = std::async(std::launch::async, [&] { return halvo::readWholeFile(path, keep); });
        ASSERT_EQ(read.wait_for(std::chrono::seconds(5)), std::future_status::ready) << rel << " blocked";
        EXPECT_FALSE(read.get()) << rel;
        EXPECT_EQ(keep, Bytes{7}) << rel;
    }

    // A null pointer is accepted together with length 0.
    EXPECT_EQ(halvo::sha256Hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string abc = "abc";
    EXPECT_EQ(halvo::sha256Hex(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Pins the texts and numbers that other parts compare against: outcome names by enumerator value,
// trigger codes by word, and the defaults of a fresh bank and a fresh load result.
TEST(LoaderProbeFiles, OutcomeNamesAndTriggerWords) {
    const char* names[] = {"ok", "bank-missing", "bank-hash-mismatch", "bank-malformed", "bank-unsupported-codec",
                           "bank-too-large", "bank-instrument-unknown"};
    // The names are indexed by the enumerator's number, so reordering the enum or putting a value
    // in the middle breaks this loop.
    for (int i = 0; i <= 6; ++i)
        EXPECT_STREQ(halvo::runtimeBankOutcomeName(static_cast<O>(i)), names[i]);
    // Values past the last enumerator fall back to "bank-missing", so a bad number still gives a
    // printable failure name and never "ok".
    EXPECT_STREQ(halvo::runtimeBankOutcomeName(static_cast<O>(7)), "bank-missing");
    EXPECT_STREQ(halvo::runtimeBankOutcomeName(static_cast<O>(255)), "bank-missing");

    EXPECT_EQ(halvo::triggerCode("release"), 1u);
    EXPECT_EQ(halvo::triggerCode("legato"), 2u);
    // Matching is exact, with no case folding and no trimming: "Release" and "legato " get code 0,
    // the same as "attack" and the empty word.
    for (const char* w : {"attack", "", "Release", "legato ", "x"}) EXPECT_EQ(halvo::triggerCode(w), 0u) << w;

    const halvo::StagedBank fresh;
    // 48000 is the rate of a bank that nothing has filled. The failure tests below rely on it to
    // recognise a bank that was reset.
    EXPECT_EQ(fresh.sampleRate, 48000.0);
    EXPECT_TRUE(fresh.id.empty() && fresh.zones.empty() && fresh.samples.empty());
    const RuntimeBankLoad load;
    // The default outcome is a failure, so a result returned before anyone sets it cannot read as
    // success.
    EXPECT_EQ(load.outcome, O::BankMissing);
}

// -------------------------------------------------------- pack JSON reader

bool parse(const std::string& text, halvo::JsonValue& v) {
    // The text is copied by its iterators and not as a C string, so its full length reaches the
    // parser, zero bytes included.
    return halvo::parseJsonDocument(Bytes(text.begin(), text.end()), v);
}
// For cases where acceptance is the whole question; the parsed value is dropped.
bool parses(const std::string& text) {
    halvo::JsonValue v;
    return parse(text, v);
}

// Fixes where the reader is stricter or looser than JSON. Trailing commas, unquoted keys, unknown
// escapes and leftover text are refused, while a raw line break inside a string is accepted.
TEST(LoaderProbeJson, AcceptsAndRefuses) {
    std::string deepOk, deepBad;
    // 33 nested arrays with nothing inside are still accepted. One value inside the innermost
    // array is a level too many, which gives the exact limit from both sides.
    for (int i = 0; i < 33; ++i) deepOk += "[";
    // Has to be taken while deepOk holds just its opening brackets, because the next loop adds the
    // closing ones to both strings.
    deepBad = deepOk + "1";
    // The comma joins both appends into the one loop body; splitting them without adding braces
    // would leave deepBad with a single closing bracket.
    for (int i = 0; i < 33; ++i) deepOk += "]", deepBad += "]";
    struct C { std::string text; bool ok; };
    for (const C& c : std::vector<C>{
             {"", false}, {" \t\r\n", false}, {"5 ", true}, {"\"s\"\n", true}, {"null\t", true}, {"5 x", false},
             {"truex", false}, {"tru", false}, {"[1,2,]", false}, {"{\"a\":1,}", false}, {"[ ]", true},
             {"{ }", true}, {deepOk, true}, {deepBad, false}, {"\"\\u12", false}, {"\"\\'\"", false},
             {"\"a\nb\"", true}, {"[1 2]", false}, {"{\"a\" 1}", false}, {"{a:1}", false}, {"\"abc", false},
             {"\f1", true /* strtod skips its own leading space */}, {"[1]\f", false}, {"{\"a\":1}{", false}, {"\"\\x\"", false}, {"\"\\", false}})
        EXPECT_EQ(parses(c.text), c.ok) << c.text;
}

TEST(LoaderProbeJson, ValuesEscapesAndOrder) {
    halvo::JsonValue v;
    // The keys are out of order on purpose and "a" appears twice, so one text shows sorting,
    // duplicates and case at once.
    ASSERT_TRUE(parse(R"({"b":1,"a":1,"a":2,"B":3,"_":[true,false,null]})", v));
    ASSERT_EQ(v.type, halvo::JsonValue::Object);
    std::vector<std::string> keys;
    for (const auto& m : v.members) keys.push_back(m.first);
    // Members come out in byte order, not in the order written: "B" (0x42), "_" (0x5F), "a"
    // (0x61), "b" (0x62). A repeated key leaves one member.
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "_", "a", "b"}));
    // The later of two equal keys wins, here 2 over 1.
    EXPECT_EQ(v.find("a")->number, 2.0);
    // An absent key gives a null pointer, so a caller has to test the result before using it.
    EXPECT_EQ(v.find("zz"), nullptr);
    EXPECT_EQ(v.find("_")->items.size(), 3u);
    EXPECT_EQ(v.find("_")->items[0].type, halvo::JsonValue::Boolean);
    EXPECT_TRUE(v.find("_")->items[0].boolean);
    EXPECT_EQ(v.find("_")->items[2].type, halvo::JsonValue::Null);
    // str() does not convert: "a" exists but holds a number, so the caller's default comes back.
    EXPECT_EQ(v.str("a", "dflt"), "dflt");
    // Asking an array for a member gives null as well, so a lookup needs no type test first.
    EXPECT_EQ(v.find("_")->find("a"), nullptr);

    // A string literal and the UTF-8 bytes it must become. The pair D83D DE00 joins to U+1F600,
    // four bytes. Half a pair is not refused but encoded by itself in three bytes. 07FF and 0800
    // sit on either side of the step from two bytes to three. The expected bytes are a std::string
    // because one of them is a zero byte.
    struct S { const char* text; std::string bytes; };
    for (const S& s : std::vector<S>{{R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
                                     {R"("\uD83D")", "\xED\xA0\xBD"},
                                     {R"("\uD83D\u0041")", "\xED\xA0\xBD" "A"},
                                     {R"("\uDE00")", "\xED\xB8\x80"},
                                     {R"("\u00e9")", "\xC3\xA9"},
                                     {R"("\u0000")", std::string(1, '\0')},
                                     {R"("\u07FF\u0800")", "\xDF\xBF\xE0\xA0\x80"},
                                     {R"("\"\/\\\b\f\n\r\t")", "\"/\\\b\f\n\r\t"},
                                     {"\"\x01\xFF\"", "\x01\xFF"}}) {
        halvo::JsonValue t;
        ASSERT_TRUE(parse(s.text, t)) << s.text;
        EXPECT_EQ(t.type, halvo::JsonValue::String);
        EXPECT_EQ(t.text, s.bytes) << s.text;
    }

    // Numbers follow strtod and not the JSON grammar, so hex, a leading plus, leading zeros, a
    // bare point and infinities all parse. Code that reads a number from a pack must therefore
    // expect values that are not finite.
    struct N { const char* text; double value; };
    for (const N& n : std::vector<N>{{"1e999", std::numeric_limits<double>::infinity()},
                                     {"0x10", 16.0}, {"+5", 5.0}, {"007", 7.0}, {".5", 0.5}, {"5.", 5.0},
                                     {"-Infinity", -std::numeric_limits<double>::infinity()}}) {
        halvo::JsonValue t;
        ASSERT_TRUE(parse(n.text, t)) << n.text;
        EXPECT_EQ(t.type, halvo::JsonValue::Number);
        EXPECT_EQ(t.number, n.value) << n.text;
    }
    // These two need their own checks: -0 compares equal to 0, so the sign bit is read, and NaN is
    // unequal even to itself.
    halvo::JsonValue z;
    ASSERT_TRUE(parse("-0", z));
    EXPECT_TRUE(std::signbit(z.number));
    ASSERT_TRUE(parse("NaN", z));
    EXPECT_TRUE(std::isnan(z.number));
}

// -------------------------------------------------------------- WAV decoder

struct Decoded {
    // What decodeWav returned. The audio is kept on failure too, since one test below looks at
    // what a refused file leaves in it.
    bool ok;
    halvo::WavAudio audio;
    std::string message;
};
Decoded decode(const Bytes& b) {
    Decoded d;
    // A marker text: a successful decode must leave it alone, and a refusal must replace it.
    d.message = "untouched";
    d.ok = halvo::decodeWav(b, d.audio, d.message);
    return d;
}

// Compares decoded samples by their bits. Decoding mixes stereo to mono and puts the result on a
// 16-bit grid, so the expected values are whole multiples of 1/32768.
TEST(LoaderProbeWav, ConversionsBitForBit) {
    // Rate is the expected output rate, which differs from the file's when the header says 0: that
    // case expects 48000.
    struct C { const char* name; Bytes file; double rate; std::vector<float> samples; };
    // One grid step. The integer cases fit x / 32768 * 32767 rounded to the nearest step, halves
    // away from zero. 32767 gives 32766.00003, so 32766 steps, and 16384 gives 16383.5, so 16384
    // steps or 0.5. Stereo is averaged first: -1 and -2 make -1.5, which scales to -1.49995 and
    // lands on -1 step.
    const float s = 1.0f / 32768.0f;
    // The later cases fix how chunks are walked. Unknown chunks are stepped over, odd lengths
    // included. A second fmt chunk replaces the first unless it is too short, an empty data chunk
    // does not end the search, and bytes that do not fill a whole frame are dropped: five bytes of
    // 16-bit stereo make one frame of four.
    std::vector<C> cases{
        {"16-bit mono", wav16(1, 44100, {32767, -32768, 16384, -16384, 1, -1, 0, 12345}), 44100,
         {32766 * s, -32767 * s, 0.5f, -0.5f, 1 * s, -1 * s, 0.f, 12345 * s /* 12344.62 rounds to 12345 */}},
        {"16-bit stereo", wav16(2, 22050, {16384, -16384, 32767, 32767, 100, 0, -1, -2}), 22050,
         {0.f, 32766 * s, 50 * s, -1 * s}},
        {"24-bit mono", riff({chunk("fmt ", fmtBody(1, 1, 96000, 24)),
                              chunk("data", pcm24({8388607, -8388608, 1, 4194304, -4194304, 256, 2560}))}),
         96000, {32767 * s, -32767 * s, 0.f, 0.5f, -0.5f, 1 * s, 10 * s}},
        {"float mono, rate 0", wavFloat(1, 0, {1.5f, -1.5f, 0.25f, 0.5f, -0.f, 1.0f}), 48000,
         {32767 * s, -1.0f, 0.25f, 0.5f, 0.f, 32767 * s}},
        {"float stereo", wavFloat(2, 8000, {1.0f, -1.0f, 0.75f, 0.25f}), 8000, {0.f, grid(0.5)}},
        {"extensible 24-bit", riff({chunk("fmt ", fmtBody(0xFFFE, 2, 48000, 24, 40, 1)),
                                    chunk("data", pcm24({8388607, 8388607, -8388608, 0}))}),
         48000, {32767 * s, grid(-0.5)}},
        {"extensible float", riff({chunk("fmt ", fmtBody(0xFFFE, 1, 44100, 32, 40, 3)),
                                   chunk("data", float32({-0.5f}))}),
         44100, {-0.5f}},
        {"odd LIST and unknown chunks first",
         riff({chunk("LIST", Bytes{1, 2, 3}), chunk("fmt ", fmtBody(1, 1, 44100, 16)), chunk("junk", Bytes(6, 0xAA)),
               chunk("data", pcm16({100}))}),
         44100, {100 * s}},
        {"fmt of 18 bytes", riff({chunk("fmt ", fmtBody(1, 1, 11025, 16, 18)), chunk("data", pcm16({-100}))}), 11025,
         {-100 * s}},
        {"trailing byte ignored", riff({chunk("fmt ", fmtBody(1, 1, 44100, 16)), chunk("data", Bytes{0x00, 0x40, 0x11})}),
         44100, {0.5f}},
        {"data cut at end of file",
         [] {
             // The data header declares 400 bytes but four follow. The decoder has to take the two
             // samples that are there and not refuse the file.
             Bytes b = riff({chunk("fmt ", fmtBody(1, 1, 44100, 16)), chunk("data", pcm16({1000, 2000}), 400)});
             return b;
         }(),
         44100, {grid(1000 / 32768.0), grid(2000 / 32768.0)}},
        {"empty data, later data",
         riff({chunk("fmt ", fmtBody(1, 1, 44100, 16)), chunk("data", Bytes{}), chunk("data", pcm16({-16384}))}), 44100,
         {-0.5f}},
        {"later fmt replaces", riff({chunk("fmt ", fmtBody(1, 2, 1000, 16)), chunk("fmt ", fmtBody(1, 1, 2000, 16)),
                                     chunk("data", pcm16({16384, 16384}))}),
         2000, {0.5f, 0.5f}},
        {"short fmt ignored", riff({chunk("fmt ", fmtBody(1, 1, 2000, 16)), chunk("fmt ", Bytes(14, 0)),
                                    chunk("data", pcm16({16384}))}),
         2000, {0.5f}},
        {"stereo 5 bytes, one frame", riff({chunk("fmt ", fmtBody(1, 2, 2000, 16)), chunk("data", Bytes{0, 0x40, 0, 0x40, 9})}),
         2000, {0.5f}},
        {"huge chunk after data stops the walk",
         riff({chunk("fmt ", fmtBody(1, 1, 44100, 16)), chunk("data", pcm16({16384})), chunk("big!", Bytes{}, 0xFFFFFFF0)}),
         44100, {0.5f}},
    };
    for (const C& c : cases) {
        const Decoded d = decode(c.file);
        // Stops the test here, as there are no samples worth comparing after a failed decode. The
        // message printed is the decoder's own reason.
        ASSERT_TRUE(d.ok) << c.name << ": " << d.message;
        EXPECT_EQ(d.message, "untouched") << c.name;
        EXPECT_EQ(d.audio.sampleRate, c.rate) << c.name;
        // The sizes have to match before the loop below may index both vectors with one counter.
        ASSERT_EQ(d.audio.samples.size(), c.samples.size()) << c.name;
        // Comparing bits also tells -0 from +0, which == does not. The float case feeds in -0.f
        // and expects plain zero.
        for (size_t i = 0; i < c.samples.size(); ++i)
            EXPECT_EQ(bitsOf(d.audio.samples[i]), bitsOf(c.samples[i])) << c.name << " [" << i << "] "
                                                                          << d.audio.samples[i] << " vs " << c.samples[i];
    }
}

// A format refusal comes after the frames have been counted and allotted: five bytes of 8-bit mono
// leave five zero samples and the header's rate. A caller must go by the return value, because a
// filled audio struct does not mean success.
TEST(LoaderProbeWav, AFormatRefusalLeavesTheFramesZeroed) {
    const Decoded d = decode(riff({chunk("fmt ", fmtBody(1, 1, 22050, 8)), chunk("data", Bytes(5, 0x80))}));
    ASSERT_FALSE(d.ok);
    EXPECT_EQ(d.audio.sampleRate, 22050.0);
    EXPECT_EQ(d.audio.samples, std::vector<float>(5, 0.f));
}

// Each row gives the exact message, because the loader passes it on in its own detail text behind
// the asset's id.
TEST(LoaderProbeWav, Refusals) {
    Bytes ok = wav16(1, 44100, {1, 2, 3, 4});
    // Ends up at 43 bytes, one short of the 44 that a RIFF header (12), a 16-byte fmt chunk (24)
    // and a data chunk header (8) take together. Below that the decoder does not look at the
    // chunks at all.
    Bytes h43 = riff({chunk("fmt ", fmtBody(1, 1, 44100, 16))});
    h43.resize(43);
    Bytes notRiff = ok;
    // Byte 0 lies in the "RIFF" mark, and byte 8 of the next copy lies in the "WAVE" mark, so each
    // copy breaks exactly one of the two.
    notRiff[0] = 'X';
    Bytes notWave = ok;
    notWave[8] = 'A';
    // A valid mono 16-bit fmt chunk that several rows share, so that just the data part differs
    // between them.
    const Bytes fmt = chunk("fmt ", fmtBody(1, 1, 44100, 16));
    // A header with nothing after the data chunk header, data declared 100.
    const Bytes dataHeadOnly = riff({fmt, chunk("data", Bytes{}, 100)});
    // The first non-data chunk runs past the end: the walk stops before data.
    const Bytes hugeFirst = riff({chunk("junk", Bytes(24, 0), 0xFFFFFFFF), fmt, chunk("data", pcm16({1, 2}))});
    // The fmt body is complete, but its declared length runs far past the end of the file. The
    // walk stops there, so the intact data chunk behind it is not found.
    const Bytes hugeFmt = riff({chunk("fmt ", fmtBody(1, 1, 44100, 16), 0x80000000), chunk("data", pcm16({1, 2}))});
    struct C { const char* name; Bytes file; std::string message; };
    // The messages show the order of the checks: file marks, data chunk, channel count, whole
    // frames, then format. Without a fmt chunk the channel count stays 0. At 4 bits a sample has
    // no whole byte, so there are no frames to read. An extensible fmt reports its sub-format as
    // the tag, but at 18 bytes there is no room for one and 65534 is reported. The row without fmt
    // holds twelve samples to reach 44 bytes.
    for (const C& c : std::vector<C>{
             {"43 bytes", h43, "not a RIFF/WAVE file"},
             {"empty", Bytes{}, "not a RIFF/WAVE file"},
             {"not RIFF", notRiff, "not a RIFF/WAVE file"},
             {"not WAVE", notWave, "not a RIFF/WAVE file"},
             {"data length 0", riff({fmt, chunk("data", Bytes{}), chunk("pad ", Bytes(8, 0))}), "no data chunk"},
             {"data header only", dataHeadOnly, "no data chunk"},
             {"no data", riff({fmt, chunk("LIST", Bytes(20, 0))}), "no data chunk"},
             {"huge chunk first", hugeFirst, "no data chunk"},
             {"huge fmt", hugeFmt, "no data chunk"},
             {"no fmt", riff({chunk("data", pcm16({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}))}),
              "unsupported channel count 0"},
             {"zero channels", riff({chunk("fmt ", fmtBody(1, 0, 44100, 16)), chunk("data", pcm16({1, 2}))}),
              "unsupported channel count 0"},
             {"three channels", riff({chunk("fmt ", fmtBody(1, 3, 44100, 16)), chunk("data", pcm16({1, 2, 3}))}),
              "unsupported channel count 3"},
             {"4 bits", riff({chunk("fmt ", fmtBody(1, 1, 44100, 4)), chunk("data", pcm16({1, 2}))}),
              "empty or unreadable data chunk"},
             {"stereo 3 bytes", riff({chunk("fmt ", fmtBody(1, 2, 44100, 16)), chunk("data", Bytes{1, 2, 3})}),
              "empty or unreadable data chunk"},
             {"8-bit", riff({chunk("fmt ", fmtBody(1, 1, 44100, 8)), chunk("data", Bytes(8, 0x80))}),
              "unsupported WAV format tag 1 / 8-bit"},
             {"64-bit float", riff({chunk("fmt ", fmtBody(3, 1, 44100, 64)), chunk("data", Bytes(16, 0))}),
              "unsupported WAV format tag 3 / 64-bit"},
             {"32-bit PCM", riff({chunk("fmt ", fmtBody(1, 1, 44100, 32)), chunk("data", Bytes(8, 0))}),
              "unsupported WAV format tag 1 / 32-bit"},
             {"extensible in 18 bytes", riff({chunk("fmt ", fmtBody(0xFFFE, 1, 44100, 24, 18)), chunk("data", Bytes(6, 0))}),
              "unsupported WAV format tag 65534 / 24-bit"},
             {"extensible sub-format 2", riff({chunk("fmt ", fmtBody(0xFFFE, 1, 44100, 16, 40, 2)), chunk("data", Bytes(4, 0))}),
              "unsupported WAV format tag 2 / 16-bit"},
             {"float 16", riff({chunk("fmt ", fmtBody(3, 1, 44100, 16)), chunk("data", Bytes(4, 0))}),
              "unsupported WAV format tag 3 / 16-bit"},
         }) {
        const Decoded d = decode(c.file);
        EXPECT_FALSE(d.ok) << c.name;
        EXPECT_EQ(d.message, c.message) << c.name;
    }
}

// ------------------------------------------------------------------ loader

RuntimeBankLoad load(const TempDir& dir, const std::string& instrument = "", uint64_t capacity = 0) {
    // Note the order: loadRuntimeBank takes the capacity before the instrument. Capacity 0 sets no
    // limit, and an empty instrument selects the first entry that names a document.
    return halvo::loadRuntimeBank(dir.path, capacity, instrument);
}

// The expected fields of one staged zone. The rows below fill it by position, so a field added,
// removed or moved here shifts the numbers after it, often without a compile error because
// neighbours share a type.
struct ZoneWant {
    std::string id;
    // The Raw loop points count from the start of the asset, while start is a position in the
    // whole arena. The resolved loop points further down count from the zone's own start.
    uint32_t assetOffset, assetFrames, loopStartRaw, loopEndRaw, loopCrossfadeRaw, start, frames;
    double sampleRate;
    uint32_t lowKey, highKey, rootKey, keyTracking, lowVelocity, highVelocity;
    double gain, pan, fineTuneCents;
    // With loopMode 0 the rows expect the three resolved loop fields to be 0, even where raw
    // points are present, as in z8.
    uint32_t roundRobinGroup, chokeGroup, trigger, loopMode, loopStart, loopEnd, loopCrossfade;
    double attackSeconds, releaseSeconds;
    uint32_t reverse;
    double filterCutoffHz, filterResonance;
};

// Equality that also holds between two NaNs. It is needed because a NaN gain in a pack is staged
// as it is, which z6 expects.
void sameDouble(double got, double want, const std::string& what) {
    if (std::isnan(want))
        EXPECT_TRUE(std::isnan(got)) << what;
    else
        EXPECT_EQ(got, want) << what;
}

// Uses EXPECT throughout, so one run lists all the fields that differ. The label carries the
// expected id, which stays useful when the staged id is the thing that is wrong.
void expectZone(const halvo::StagedZone& z, const ZoneWant& w) {
    const std::string n = "zone '" + w.id + "' ";
    EXPECT_EQ(z.id, w.id) << n;
    EXPECT_EQ(z.assetOffset, w.assetOffset) << n << "assetOffset";
    EXPECT_EQ(z.assetFrames, w.assetFrames) << n << "assetFrames";
    EXPECT_EQ(z.loopStartRaw, w.loopStartRaw) << n << "loopStartRaw";
    EXPECT_EQ(z.loopEndRaw, w.loopEndRaw) << n << "loopEndRaw";
    EXPECT_EQ(z.loopCrossfadeRaw, w.loopCrossfadeRaw) << n << "loopCrossfadeRaw";
    EXPECT_EQ(z.start, w.start) << n << "start";
    EXPECT_EQ(z.frames, w.frames) << n << "frames";
    EXPECT_EQ(z.sampleRate, w.sampleRate) << n << "sampleRate";
    EXPECT_EQ(z.lowKey, w.lowKey) << n << "lowKey";
    EXPECT_EQ(z.highKey, w.highKey) << n << "highKey";
    EXPECT_EQ(z.rootKey, w.rootKey) << n << "rootKey";
    EXPECT_EQ(z.keyTracking, w.keyTracking) << n << "keyTracking";
    EXPECT_EQ(z.lowVelocity, w.lowVelocity) << n << "lowVelocity";
    EXPECT_EQ(z.highVelocity, w.highVelocity) << n << "highVelocity";
    sameDouble(z.gain, w.gain, n + "gain");
    sameDouble(z.pan, w.pan, n + "pan");
    sameDouble(z.fineTuneCents, w.fineTuneCents, n + "fineTuneCents");
    EXPECT_EQ(z.roundRobinGroup, w.roundRobinGroup) << n << "roundRobinGroup";
    EXPECT_EQ(z.chokeGroup, w.chokeGroup) << n << "chokeGroup";
    EXPECT_EQ(z.trigger, w.trigger) << n << "trigger";
    EXPECT_EQ(z.loopMode, w.loopMode) << n << "loopMode";
    EXPECT_EQ(z.loopStart, w.loopStart) << n << "loopStart";
    EXPECT_EQ(z.loopEnd, w.loopEnd) << n << "loopEnd";
    EXPECT_EQ(z.loopCrossfade, w.loopCrossfade) << n << "loopCrossfade";
    sameDouble(z.attackSeconds, w.attackSeconds, n + "attackSeconds");
    sameDouble(z.releaseSeconds, w.releaseSeconds, n + "releaseSeconds");
    EXPECT_EQ(z.reverse, w.reverse) << n << "reverse";
    sameDouble(z.filterCutoffHz, w.filterCutoffHz, n + "filterCutoffHz");
    sameDouble(z.filterResonance, w.filterResonance, n + "filterResonance");
}

// Loads the unbent pack with no request and no limit, then checks the bank from its names down to
// single samples. The other loader tests bend this same pack, so a failure here is the one to look
// at first.
TEST(LoaderProbeLoad, GoodPackStagesEveryField) {
    TempDir dir;
    // write() returns the manifest text it stored, which is needed below to work out the digest.
    const std::string manifest = GoodPack().write(dir);
    const RuntimeBankLoad r = load(dir);
    ASSERT_EQ(r.outcome, O::Ok) << r.detail;
    EXPECT_EQ(r.detail, "");
    const halvo::StagedBank& b = r.bank;
    EXPECT_EQ(b.id, "probe-pack");
    EXPECT_EQ(b.version, "1.2");
    EXPECT_EQ(b.name, "Probe Pack");
    // The bank's digest is that of the bytes of bank.json alone. It covers the audio only through
    // the digests the manifest itself lists.
    EXPECT_EQ(b.sha256, hexOf(Bytes(manifest.begin(), manifest.end())));
    // "keys" is chosen although "noDoc" comes first in the list, because an entry without a
    // document is passed over when nothing is requested.
    EXPECT_EQ(b.instrumentId, "keys");
    EXPECT_EQ(b.instrumentName, "Keys");
    EXPECT_EQ(b.instrumentList, "instruments");

    // Instruments come before kits, and noDoc is listed even though it cannot be loaded.
    ASSERT_EQ(b.positionings.size(), 4u);
    const char* pos[4][3] = {{"noDoc", "No Doc", "instruments"}, {"keys", "Keys", "instruments"},
                             {"pads", "Pads", "instruments"}, {"drums", "Drums", "kits"}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(b.positionings[i].id, pos[i][0]);
        EXPECT_EQ(b.positionings[i].name, pos[i][1]);
        EXPECT_EQ(b.positionings[i].list, pos[i][2]);
    }

    ASSERT_EQ(b.presets.size(), 2u);
    EXPECT_EQ(b.presets[0].id, "p5");
    EXPECT_EQ(b.presets[0].name, "Five");
    // A preset that is tied to no instrument has an empty string here.
    EXPECT_EQ(b.presets[0].instrument, "");
    EXPECT_EQ(b.presets[0].params, (std::vector<std::pair<std::string, double>>{{"master.level", 1.0}}));
    EXPECT_EQ(b.presets[1].id, "p1");
    EXPECT_EQ(b.presets[1].name, "p1");
    EXPECT_EQ(b.presets[1].instrument, "keys");
    // Parameters are in byte order of their names, so the capital in "Alpha" sorts before the
    // small letters.
    EXPECT_EQ(b.presets[1].params,
              (std::vector<std::pair<std::string, double>>{{"Alpha", 2.0}, {"beta", 0.5}, {"zeta", 1.0}}));

    // The assets lie end to end in one arena: 10 frames, then 4, then 4, which makes 18. The zones
    // point into it by offset.
    const std::vector<float> arena = goodArena();
    ASSERT_EQ(b.samples.size(), arena.size());
    for (size_t i = 0; i < arena.size(); ++i) EXPECT_EQ(bitsOf(b.samples[i]), bitsOf(arena[i])) << "arena " << i;
    // The bank has one rate, equal to that of its first zone. The zones keep their own, so 22050
    // and 48000 appear next to it in the table below.
    EXPECT_EQ(b.sampleRate, 44100.0);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Rows follow the field order of ZoneWant. In z1 the raw loop 3 to 7 with start 2 becomes 1 to
    // 5, and z9 turns 2 to 6 into 0 to 4. In z3 the raw crossfade of 10 is dropped to 0. The
    // unnamed zone and z5 share offset 10: an asset that two zones use is staged once.
    const std::vector<ZoneWant> zones{
        {"z1", 0, 10, 3, 7, 2, 2, 6, 44100, 61, 127, 0, 0, 0, 127, 0.5, -0.25, 12.5, 2, 0, 1, 1, 1, 5, 2, 0.01, 1.5,
         1, 1000, 0.7},
        {"", 10, 4, 0, 5, kAll, 10, 4, 22050, 0, 127, 60, 1, 0, 127, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.001, 0.05, 0, 0,
         0},
        {"z3", 0, 10, 1, 4, 10, 0, 10, 44100, 0, 127, 60, 1, 0, 127, 1, 0, 0, 0, 0, 2, 1, 1, 4, 0, 0.001, 0.05, 0, 0,
         0},
        {"z4", 14, 4, kAll, kAll, kAll, 14, 4, 48000, 0, 127, 60, 1, 0, 127, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.001,
         0.05, 0, 0, 0},
        {"z5", 10, 4, kAll, kAll, kAll, 10, 4, 22050, 0, 127, 60, 1, 0, 127, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.001,
         0.05, 0, 0, 0},
        {"z6", 0, 10, 0, kAll, kAll, 0, 10, 44100, 0, 0, 0, 1, 127, 127, nan, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.001, 0.05,
         0, 0, 0},
        {"z7", 0, 10, 0, 3, 0, 0, 10, 44100, 0, 127, 60, 1, 0, 127, 1, 0, 0, kAll, 0, 0, 1, 0, 3, 0, 0.001, 0.05, 0, 0,
         0},
        {"z8", 0, 10, 4, 8, kAll, 5, 5, 44100, 0, 127, 60, 1, 0, 127, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.001, 0.05, 0, 0,
         0},
        {"z9", 0, 10, 2, 6, 4, 2, 4, 44100, 0, 127, 60, 1, 0, 127, 1, 0, 0, 0, 0, 0, 1, 0, 4, 4, -1, 0.05, 0, -5,
         std::numeric_limits<double>::infinity()},
    };
    // The loop below indexes both lists, so the counts must agree first.
    ASSERT_EQ(b.zones.size(), zones.size());
    for (size_t i = 0; i < zones.size(); ++i) expectZone(b.zones[i], zones[i]);
}

// A request is matched against ids in both lists. The chosen entry decides which audio is staged,
// while the list of positionings stays complete.
TEST(LoaderProbeLoad, SelectionByIdAndList) {
    TempDir dir;
    GoodPack().write(dir);
    {
        const RuntimeBankLoad r = load(dir, "drums");
        ASSERT_EQ(r.outcome, O::Ok) << r.detail;
        EXPECT_EQ(r.bank.instrumentId, "drums");
        EXPECT_EQ(r.bank.instrumentName, "Drums");
        EXPECT_EQ(r.bank.instrumentList, "kits");
        ASSERT_EQ(r.bank.zones.size(), 1u);
        EXPECT_EQ(r.bank.zones[0].id, "kick");
        // The kit's asset starts at offset 0 and the arena holds 4 frames, so the audio of the
        // instruments that were not chosen takes no room.
        EXPECT_EQ(r.bank.zones[0].assetOffset, 0u);
        EXPECT_EQ(r.bank.zones[0].lowKey, 36u);
        EXPECT_EQ(r.bank.zones[0].highKey, 36u);
        EXPECT_EQ(r.bank.samples.size(), 4u);
        EXPECT_EQ(r.bank.sampleRate, 48000.0);
        // Still four entries: a host can offer the other instruments whichever one is loaded.
        EXPECT_EQ(r.bank.positionings.size(), 4u);
    }
    {
        const RuntimeBankLoad r = load(dir, "pads");
        ASSERT_EQ(r.outcome, O::Ok) << r.detail;
        EXPECT_EQ(r.bank.instrumentList, "instruments");
        EXPECT_EQ(r.bank.instrumentName, "Pads");
    }
    // Three ways to miss: an id that is listed but has no document, an id that does not exist, and
    // a display name in place of an id. The detail still lists noDoc among the known ids.
    for (const char* req : {"noDoc", "zzz", "Keys"}) {
        const RuntimeBankLoad r = load(dir, req);
        EXPECT_EQ(r.outcome, O::BankInstrumentUnknown) << req;
        EXPECT_EQ(r.detail, std::string("bank probe-pack has no instrument or kit \"") + req +
                                "\" (known: noDoc, keys, pads, drums)");
    }
    // An entry without an id is still the first one with a document.
    GoodPack anon;
    // The entry has a document but no id, so it can be loaded by default and cannot be asked for.
    anon.instruments = R"([{"name":"Anon","document":"inst/keys.json"}])";
    anon.kits = "[]";
    TempDir dir2;
    anon.write(dir2);
    const RuntimeBankLoad a = load(dir2);
    ASSERT_EQ(a.outcome, O::Ok) << a.detail;
    EXPECT_EQ(a.bank.instrumentId, "");
    EXPECT_EQ(a.bank.instrumentName, "Anon");
    // Without an id the entry is left out of the positionings, and that is why the next request is
    // told that the bank lists none.
    EXPECT_TRUE(a.bank.positionings.empty());
    const RuntimeBankLoad none = load(dir2, "keys");
    EXPECT_EQ(none.outcome, O::BankInstrumentUnknown);
    EXPECT_EQ(none.detail, "bank probe-pack has no instrument or kit \"keys\" (the bank lists none)");
}

// One failure: bend the good pack, load with `request` and capacity.
struct FailCase {
    const char* name;
    // Changes the pack's parts in memory, for faults that still go through the normal writing of
    // the pack.
    std::function<void(GoodPack&)> bend;                 // before writing
    // Changes the folder on disk, for faults the pack description cannot express, such as a pipe
    // or a broken JSON text.
    std::function<void(const TempDir&)> after;           // after writing
    std::string request;
    // Frames the kernel is said to offer; 0 means no limit.
    uint64_t capacity;
    O outcome;
    // A function and not a string, because two details quote the path of the temporary folder,
    // which is known only once the case runs.
    std::function<std::string(const TempDir&)> detail;
};

// One row for each way a load can end badly. A row breaks the pack at one point, or at two where
// the order of the checks matters: a missing .flac file is refused for its codec, and a wrong size
// is reported before a wrong digest.
TEST(LoaderProbeLoad, EveryFailureAndItsDetail) {
    const Bytes a = assetA();
    const std::string aHex = hexOf(a);
    // The inner lambda copies the text, since it runs long after this call has returned. The
    // helpers below do the same.
    auto table = [](std::string entries) { return [entries](GoodPack& p) { p.assetTable = "[" + entries + "]"; }; };
    // Replaces the manifest after the good one has been written, so the text need not be valid
    // JSON.
    auto manifestText = [](std::string text) { return [text](const TempDir& d) { d.write("bank.json", text); }; };
    auto none = [](GoodPack&) {};
    auto nothing = [](const TempDir&) {};
    auto is = [](std::string s) { return [s](const TempDir&) { return s; }; };
    // Just the member, without braces, so that a row can add others after it.
    const std::string F = R"("format":"halvo-sound-pack/v1")";
    const std::string goodTable = GoodPack().assetTable;
    // inst/keys.json is the document that a load without a request reads from the good pack, so
    // overwriting it is enough to reach the document checks.
    auto inst = [](std::string doc) {
        return [doc](const TempDir& d) { d.write("inst/keys.json", doc); };
    };
    const std::string Z = R"("format":"halvo-sampler-instrument/v1")";

    // The rows run roughly in the order of the checks: manifest, asset table, instrument choice,
    // document, zones, decoding, capacity. The "too deep" row puts a value inside one object and
    // 32 arrays, 33 levels in all, the same depth the JSON test refuses. An assetTable entry that
    // is not an object is skipped without an error, and it is the zone naming the asset that
    // fails.
    std::vector<FailCase> cases{
        {"no bank.json", none, [](const TempDir& d) { std::filesystem::remove(d.at("bank.json")); }, "", 0,
         O::BankMissing, [](const TempDir& d) { return "cannot read " + d.path + "/bank.json"; }},
        {"bank.json a folder", none,
         [](const TempDir& d) {
             // The file has to go first, because a folder cannot be made under a name that is
             // taken.
             std::filesystem::remove(d.at("bank.json"));
             d.mkdir("bank.json");
         },
         "", 0, O::BankMissing, [](const TempDir& d) { return "cannot read " + d.path + "/bank.json"; }},
        {"bank.json empty", none, manifestText(""), "", 0, O::BankMalformed, is("bank.json is not a JSON object")},
        {"bank.json array", none, manifestText("[]"), "", 0, O::BankMalformed, is("bank.json is not a JSON object")},
        {"bank.json truncated", none, manifestText("{\"format\":"), "", 0, O::BankMalformed,
         is("bank.json is not a JSON object")},
        {"bank.json too deep", none,
         manifestText("{\"a\":" + std::string(32, '[') + "1" + std::string(32, ']') + "}"), "", 0, O::BankMalformed,
         is("bank.json is not a JSON object")},
        {"format absent", none, manifestText("{\"id\":\"x\"}"), "", 0, O::BankMalformed,
         is("bank.json format is \"\", expected halvo-sound-pack/v1")},
        {"format v2", none, manifestText(R"({"format":"halvo-sound-pack/v2","id":"x"})"), "", 0, O::BankMalformed,
         is("bank.json format is \"halvo-sound-pack/v2\", expected halvo-sound-pack/v1")},
        {"format a number", none, manifestText(R"({"format":1,"id":"x"})"), "", 0, O::BankMalformed,
         is("bank.json format is \"\", expected halvo-sound-pack/v1")},
        {"no id", none, manifestText("{" + F + ",\"assetTable\":[]}"), "", 0, O::BankMalformed,
         is("bank.json declares no id")},
        {"id a number", none, manifestText("{" + F + ",\"id\":5}"), "", 0, O::BankMalformed,
         is("bank.json declares no id")},
        {"no assetTable", none, manifestText("{" + F + ",\"id\":\"x\"}"), "", 0, O::BankMalformed,
         is("bank.json declares no assetTable")},
        {"empty assetTable", table(""), nothing, "", 0, O::BankMalformed, is("bank.json declares no assetTable")},
        {"object assetTable", [](GoodPack& p) { p.assetTable = "{\"a\":1}"; }, nothing, "", 0, O::BankMalformed,
         is("bank.json declares no assetTable")},
        {"entry without path", table(R"({"id":"a"})"), nothing, "", 0, O::BankMalformed,
         is("assetTable entry missing id or path")},
        {"entry with numeric id", table(R"({"id":1,"path":"wav/a.wav"})"), nothing, "", 0, O::BankMalformed,
         is("assetTable entry missing id or path")},
        {"later entry without id", table(assetEntry("a", "wav/a.wav", a) + R"(,{"path":"wav/a.wav"})"), nothing, "",
         0, O::BankMalformed, is("assetTable entry missing id or path")},
        {"path with ..", table(R"({"id":"x","path":"a/../b.wav"})"), nothing, "", 0, O::BankMalformed,
         is("asset \"x\" path escapes the bank directory")},
        {"absolute path", table(R"({"id":"x","path":"/abs.wav"})"), nothing, "", 0, O::BankMalformed,
         is("asset \"x\" path escapes the bank directory")},
        {"backslash path", table(R"({"id":"x","path":"dir\\x.wav"})"), nothing, "", 0, O::BankMalformed,
         is("asset \"x\" path escapes the bank directory")},
        {"codec flac", table(R"({"id":"x","path":"none.flac","codec":"flac"})"), nothing, "", 0,
         O::BankUnsupportedCodec,
         is("asset \"x\" codec \"flac\" is not decoded by the native runtime loader (wav only)")},
        {"codec WAV", table(R"({"id":"x","path":"wav/a.wav","codec":"WAV"})"), nothing, "", 0,
         O::BankUnsupportedCodec,
         is("asset \"x\" codec \"WAV\" is not decoded by the native runtime loader (wav only)")},
        {"codec number is wav", table(R"({"id":"x","path":"sub/none.wav","codec":3})"), nothing, "", 0,
         O::BankMissing, is("asset \"x\" file missing: sub/none.wav")},
        {"file missing", table(R"({"id":"x","path":"sub/none.wav"})"), nothing, "", 0, O::BankMissing,
         is("asset \"x\" file missing: sub/none.wav")},
        {"asset a folder", table(R"({"id":"x","path":"wav"})"), nothing, "", 0, O::BankMissing,
         is("asset \"x\" file missing: wav")},
        {"asset the pack itself", table(R"({"id":"x","path":"."})"), nothing, "", 0, O::BankMissing,
         is("asset \"x\" file missing: .")},
        {"asset a pipe", table(R"({"id":"x","path":"wav/pipe.wav"})"),
         [](const TempDir& d) { d.fifo("wav/pipe.wav"); }, "", 0, O::BankMissing,
         is("asset \"x\" file missing: wav/pipe.wav")},
        {"size differs", table(R"({"id":"x","path":"wav/a.wav","bytes":45})"), nothing, "", 0, O::BankHashMismatch,
         is("asset \"x\" is " + std::to_string(a.size()) + " bytes, manifest declares 45")},
        {"size 0 differs", table(R"({"id":"x","path":"wav/a.wav","bytes":0})"), nothing, "", 0, O::BankHashMismatch,
         is("asset \"x\" is " + std::to_string(a.size()) + " bytes, manifest declares 0")},
        {"size before digest", table(R"({"id":"x","path":"wav/a.wav","bytes":1,"sha256":"00"})"), nothing, "", 0,
         O::BankHashMismatch, is("asset \"x\" is " + std::to_string(a.size()) + " bytes, manifest declares 1")},
        {"digest differs", table(R"({"id":"x","path":"wav/a.wav","sha256":"00"})"), nothing, "", 0,
         O::BankHashMismatch, is("asset \"x\" sha256 " + aHex.substr(0, 16) + "\xE2\x80\xA6 does not match the manifest")},
        {"digest in upper case", [&](GoodPack& p) {
             // Digests are compared as text in lower case, so the right digest in capitals counts
             // as a mismatch. Digits pass through toupper unchanged.
             std::string up = aHex;
             for (char& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
             p.assetTable = "[{\"id\":\"x\",\"path\":\"wav/a.wav\",\"sha256\":\"" + up + "\"}]";
         },
         nothing, "", 0, O::BankHashMismatch,
         is("asset \"x\" sha256 " + aHex.substr(0, 16) + "\xE2\x80\xA6 does not match the manifest")},
        {"first of two same ids is checked",
         table(R"({"id":"a","path":"wav/a.wav","sha256":"ff"},)" + assetEntry("a", "wav/a.wav", a)), nothing, "", 0,
         O::BankHashMismatch, is("asset \"a\" sha256 " + aHex.substr(0, 16) + "\xE2\x80\xA6 does not match the manifest")},
        {"no document, none requested",
         [](GoodPack& p) {
             // An empty document, an absent one and one that is a number all count as no document,
             // so nothing is left to select by default.
             p.instruments = R"([{"id":"k","document":""},{"id":"j"}])";
             p.kits = R"([{"id":"d","document":5}])";
         },
         nothing, "", 0, O::BankMalformed, is("bank.json names no readable instrument/kit document")},
        {"no lists, one requested",
         [](GoodPack& p) {
             // A kits value that is not a list is treated like an empty one, and the request is
             // then answered with "lists none".
             p.instruments = "[]";
             p.kits = "7";
         },
         nothing, "k", 0, O::BankInstrumentUnknown,
         is("bank probe-pack has no instrument or kit \"k\" (the bank lists none)")},
        {"document escapes", [](GoodPack& p) { p.instruments = R"([{"id":"k","document":"../keys.json"}])"; }, nothing,
         "", 0, O::BankMalformed, is("bank.json names no readable instrument/kit document")},
        {"document absolute", [](GoodPack& p) { p.instruments = R"([{"id":"k","document":"/etc/hostname"}])"; },
         nothing, "k", 0, O::BankMalformed, is("bank.json names no readable instrument/kit document")},
        {"document missing", [](GoodPack& p) { p.instruments = R"([{"id":"k","document":"inst/none.json"}])"; },
         nothing, "", 0, O::BankMissing, is("instrument document missing: inst/none.json")},
        {"document a folder", [](GoodPack& p) { p.instruments = R"([{"id":"k","document":"inst"}])"; }, nothing, "",
         0, O::BankMissing, is("instrument document missing: inst")},
        {"document a pipe", [](GoodPack& p) { p.instruments = R"([{"id":"k","document":"inst/pipe"}])"; },
         [](const TempDir& d) { d.fifo("inst/pipe"); }, "", 0, O::BankMissing,
         is("instrument document missing: inst/pipe")},
        {"document not an object", none, inst("[1]"), "", 0, O::BankMalformed,
         is("instrument document is not a JSON object")},
        {"document random bytes", none, inst("\x01\x02garbage"), "", 0, O::BankMalformed,
         is("instrument document is not a JSON object")},
        {"document format absent", none, inst("{\"zones\":[]}"), "", 0, O::BankMalformed,
         is("instrument document format is \"\", expected halvo-sampler-instrument/v1")},
        {"document format other", none, inst(R"({"format":"halvo-sound-pack/v1"})"), "", 0, O::BankMalformed,
         is("instrument document format is \"halvo-sound-pack/v1\", expected halvo-sampler-instrument/v1")},
        {"no zones", none, inst("{" + Z + "}"), "", 0, O::BankMalformed, is("instrument document declares no zones")},
        {"empty zones", none, inst("{" + Z + ",\"zones\":[]}"), "", 0, O::BankMalformed,
         is("instrument document declares no zones")},
        {"zones an object", none, inst("{" + Z + ",\"zones\":{\"a\":1}}"), "", 0, O::BankMalformed,
         is("instrument document declares no zones")},
        {"zone names undeclared asset", none,
         inst("{" + Z + R"(,"zones":[{"id":"z0","assetId":"a"},{"id":"z9","assetId":"nope"}]})"), "", 0,
         O::BankMalformed, is("zone \"z9\" names asset \"nope\" which the assetTable does not declare")},
        {"zone without asset", none, inst("{" + Z + R"(,"zones":[{"assetId":5}]})"), "", 0, O::BankMalformed,
         is("zone \"\" names asset \"\" which the assetTable does not declare")},
        {"zone asset from a non-object entry",
         [](GoodPack& p) { p.assetTable = "[1]"; }, inst("{" + Z + R"(,"zones":[{"id":"q","assetId":"a"}]})"), "", 0,
         O::BankMalformed, is("zone \"q\" names asset \"a\" which the assetTable does not declare")},
        {"asset fails to decode",
         [](GoodPack& p) { p.assetTable = "[" + assetEntry("a", "wav/a.wav", assetA()) + R"(,{"id":"bad","path":"wav/bad.wav"}])"; },
         [](const TempDir& d) {
             // The manifest gives no size or digest for this file, so the decoder is the first to
             // object to it.
             d.write("wav/bad.wav", riff({chunk("fmt ", fmtBody(1, 1, 44100, 8)), chunk("data", Bytes(8, 0x80))}));
             // Zones are handled in order: "a" stages, "bad" fails to decode, and the load ends
             // there. The undeclared "nope" after it is not reported.
             d.write("inst/keys.json", std::string(R"({"format":"halvo-sampler-instrument/v1","zones":[{"assetId":"a"},{"assetId":"bad"},{"assetId":"nope"}]})"));
         },
         "", 0, O::BankUnsupportedCodec, is("asset \"bad\": unsupported WAV format tag 1 / 8-bit")},
        {"asset not a WAV",
         [](GoodPack& p) { p.assetTable = R"([{"id":"t","path":"inst/pads.json"}])"; },
         inst("{" + Z + R"(,"zones":[{"assetId":"t"}]})"), "", 0, O::BankUnsupportedCodec,
         is("asset \"t\": not a RIFF/WAVE file")},
        {"arena above capacity", none, nothing, "", 12, O::BankTooLarge,
         is("bank needs 14 arena frames, the kernel published 12")},
        {"arena above capacity after the first", none, nothing, "", 10, O::BankTooLarge,
         is("bank needs 14 arena frames, the kernel published 10")},
        {"arena above a tiny capacity", none, nothing, "", 1, O::BankTooLarge,
         is("bank needs 10 arena frames, the kernel published 1")},
        {"zones hold no objects", none, inst("{" + Z + R"(,"zones":[1,"two",null]})"), "", 0, O::BankMalformed,
         is("bank staged no zones or no samples")},
    };
    for (const FailCase& c : cases) {
        // A fresh folder and a fresh pack for every row, so one row's damage cannot reach the
        // next.
        TempDir dir;
        GoodPack pack;
        // The order matters: bend works on the description, write puts it on disk, and after
        // overwrites or adds files. Run earlier, the changes of after could be replaced by the
        // good files.
        c.bend(pack);
        pack.write(dir);
        c.after(dir);
        // Some rows place a pipe where a file is expected. The load runs on another thread so that
        // a blocked one is reported by name after ten seconds.
        auto pending = std::async(std::launch::async, [&] { return load(dir, c.request, c.capacity); });
        ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.name << " blocked";
        const RuntimeBankLoad r = pending.get();
        // Compared as integers so that a mismatch prints readable numbers.
        EXPECT_EQ(static_cast<int>(r.outcome), static_cast<int>(c.outcome)) << c.name << ": " << r.detail;
        EXPECT_EQ(r.detail, c.detail(dir)) << c.name;
        // Here zones or samples may already have been staged when the load fails, and the bank
        // must come back reset, not half filled. Capacity is checked as each asset is added: with
        // 12 the first 10 frames fit and the second asset fails at 14, so the detail quotes 14 and
        // not the full 18. One row is picked by its name, so renaming it would drop these checks.
        if (c.outcome == O::BankTooLarge || std::string(c.name) == "zones hold no objects") {
            EXPECT_TRUE(r.bank.zones.empty()) << c.name;
            EXPECT_TRUE(r.bank.samples.empty()) << c.name;
            EXPECT_TRUE(r.bank.id.empty()) << c.name << " (bank reset)";
            EXPECT_EQ(r.bank.sampleRate, 48000.0) << c.name;
        }
    }
}

TEST(LoaderProbeLoad, CapacityThatFitsAndSizeRules) {
    {
        TempDir dir;
        GoodPack().write(dir);
        // The three assets need 10 + 4 + 4 = 18 frames. An exact fit is accepted and one frame
        // less is refused.
        EXPECT_EQ(load(dir, "", 18).outcome, O::Ok);
        EXPECT_EQ(load(dir, "", 17).detail, "bank needs 18 arena frames, the kernel published 17");
    }
    // "bytes" absent, null, a string or negative (-1 is the format's default)
    // skips the size check; a whole number is compared; any other number no
    // file size can be (fractional, NaN, infinite, 2^64 and above) is a
    // mismatch that quotes it.
    const Bytes a = assetA();
    const std::string size = std::to_string(a.size());
    // The JSON text added to the asset entry, with its leading comma, and the number the refusal
    // must quote. A null pointer means the load must succeed.
    struct S { std::string bytes; const char* declared; };
    // The file is 64 bytes, so 64 and 64.0 pass, while 64.7 is refused and not cut down to 64. The
    // last row is 2^64 and must be quoted in full, not wrapped to a small number.
    for (const S& s : std::vector<S>{{"", nullptr}, {",\"bytes\":\"12\"", nullptr}, {",\"bytes\":null", nullptr},
                                     {",\"bytes\":" + size, nullptr}, {",\"bytes\":" + size + ".0", nullptr},
                                     {",\"bytes\":-1", nullptr}, {",\"bytes\":-0.5", nullptr}, {",\"bytes\":nan", "nan"},
                                     {",\"bytes\":" + size + ".7", "64.7"}, {",\"bytes\":65", "65"},
                                     {",\"bytes\":1e999", "inf"}, {",\"bytes\":1.8446744073709552e19", "18446744073709551616"}}) {
        TempDir dir;
        GoodPack p;
        // Just "a" carries the size under test. "b" and "c" are declared bare because the
        // instrument's zones need them for a load that succeeds.
        p.assetTable = "[{\"id\":\"a\",\"path\":\"wav/a.wav\"" + s.bytes + "},{\"id\":\"b\",\"path\":\"wav/b.wav\"},"
                       "{\"id\":\"c\",\"path\":\"wav/c.wav\"}]";
        p.write(dir);
        const RuntimeBankLoad r = load(dir);
        if (s.declared == nullptr) {
            EXPECT_EQ(r.outcome, O::Ok) << s.bytes << ": " << r.detail;
        } else {
            EXPECT_EQ(r.outcome, O::BankHashMismatch) << s.bytes;
            EXPECT_EQ(r.detail, "asset \"a\" is " + size + " bytes, manifest declares " + s.declared) << s.bytes;
        }
    }
    ASSERT_EQ(a.size(), 64u);  // the declared texts above are written for this size
    // Zone offsets are 32-bit: no arena reaches 2^32 frames, whatever the capacity.
    EXPECT_TRUE(halvo::arenaAccepts(4294967295ull, 0));
    // One frame above the largest 32-bit value is refused both without a limit and with a capacity
    // of 2^40, so a large capacity cannot lift this bound.
    EXPECT_FALSE(halvo::arenaAccepts(4294967296ull, 0));
    EXPECT_FALSE(halvo::arenaAccepts(4294967296ull, 1ull << 40));
    EXPECT_TRUE(halvo::arenaAccepts(12, 12));
    EXPECT_FALSE(halvo::arenaAccepts(13, 12));
}

// When two entries share an id, the zones get the later one. The earlier entry is still checked
// against its file, as a row of the failure table shows, but its audio is not staged.
TEST(LoaderProbeLoad, LaterSameIdIsTheOneZonesUse) {
    TempDir dir;
    GoodPack p;
    // Differs from the first asset in length, rate and content, so each check below can tell which
    // of the two was used.
    const Bytes other = wav16(1, 32000, {16384, 16384, 16384});
    p.assetTable = "[" + assetEntry("a", "wav/a.wav", assetA()) + "," + assetEntry("a", "wav/other.wav", other) +
                   "," + assetEntry("b", "wav/b.wav", assetB()) + "," + assetEntry("c", "wav/c.wav", assetC()) + "]";
    p.write(dir);
    // The good pack does not know this file, so it is added by hand before the load.
    dir.write("wav/other.wav", other);
    const RuntimeBankLoad r = load(dir);
    ASSERT_EQ(r.outcome, O::Ok) << r.detail;
    EXPECT_EQ(r.bank.zones[0].assetFrames, 3u);
    EXPECT_EQ(r.bank.zones[0].sampleRate, 32000.0);
    EXPECT_EQ(r.bank.sampleRate, 32000.0);
    // 3 + 4 + 4 frames: the replaced asset, 10 frames long, takes no space in the arena.
    EXPECT_EQ(r.bank.samples.size(), 3u + 4u + 4u);
    // 16384 decodes to exactly 0.5, as in the conversion test.
    EXPECT_EQ(r.bank.samples[0], 0.5f);
}

TEST(LoaderProbeLoad, FolderWithTrailingSlashAndRandomManifests) {
    TempDir dir;
    // The folder is empty, so the load fails at once and the detail shows the joined path. It must
    // have one slash before bank.json, not two.
    const RuntimeBankLoad r = halvo::loadRuntimeBank(dir.path + "/", 0, "");
    EXPECT_EQ(r.outcome, O::BankMissing);
    EXPECT_EQ(r.detail, "cannot read " + dir.path + "/bank.json");
    // Random manifests never crash and never succeed.
    static const char kAlphabet[] = "{}[]\":,0123truefalsnul \\u";
    // A fixed seed, so the same 200 texts are tried in each run and a failure can be repeated.
    uint32_t x = 12345;
    for (int i = 0; i < 200; ++i) {
        std::string text;
        // Lengths run from 0 to 63, so the empty manifest can occur too.
        const int n = static_cast<int>(x % 64);
        for (int k = 0; k < n; ++k) {
            // A linear congruential step that relies on unsigned 32-bit wraparound.
            x = x * 1103515245u + 12345u;
            // Takes the upper half of the state, because the lowest bits of such a generator
            // repeat after a few steps. The -1 leaves out the literal's closing zero byte.
            text.push_back(kAlphabet[(x >> 16) % (sizeof kAlphabet - 1)]);
        }
        dir.write("bank.json", text);
        const RuntimeBankLoad q = load(dir);
        EXPECT_NE(q.outcome, O::Ok);
        // Steps once more between texts. A length of 0 skips the inner loop, and without this step
        // the state would stay the same and the remaining texts would all be empty.
        x = x * 1103515245u + 12345u;
    }
}

// ---------------------------------------------------- runtime-bank texts

TEST(LoaderProbeTexts, RequestReading) {
    // A request text and the four fields read from its lines, in the order source, path, sha256,
    // instrument.
    struct R { std::string text; const char* f[4]; };
    const std::string pin(64, 'a');
    // Fields go by line number. A missing line gives an empty field, an empty line keeps its
    // place, and lines after the fourth are ignored. Tabs and spaces inside a line are kept.
    for (const R& r : std::vector<R>{
             {"", {"", "", "", ""}},
             {"src", {"src", "", "", ""}},
             {"\n/packs/a", {"", "/packs/a", "", ""}},
             {"a\nb\nc", {"a", "b", "c", ""}},
             {"a\nb\nc\nd", {"a", "b", "c", "d"}},
             {"a\nb\nc\nd\ne\nf", {"a", "b", "c", "d"}},
             {"a\nb\nc\n", {"a", "b", "c", ""}},
             {"\n\n\n\n", {"", "", "", ""}},
             {"a\tb\n/p q\n\nk", {"a\tb", "/p q", "", "k"}},
         }) {
        const halvo::RuntimeBankRequest q = halvo::readRuntimeBankRequest(r.text.data(), r.text.size());
        EXPECT_EQ(q.source, r.f[0]) << r.text;
        EXPECT_EQ(q.path, r.f[1]) << r.text;
        EXPECT_EQ(q.sha256, r.f[2]) << r.text;
        EXPECT_EQ(q.instrument, r.f[3]) << r.text;
    }
    // The line break after the digest opens a fourth line with nothing in it, so the instrument is
    // empty and the digest does not take in the break.
    const std::string hosted = "hosted\n/cache/x\n" + pin + "\n";
    const halvo::RuntimeBankRequest h = halvo::readRuntimeBankRequest(hosted.data(), hosted.size());
    EXPECT_EQ(h.source, "hosted");
    EXPECT_EQ(h.sha256, pin);
    EXPECT_EQ(h.instrument, "");
}

std::string g17(double v) {
    char buf[64];
    // 17 significant digits are enough to tell any two doubles apart, so the expected text names
    // the exact value. 0.1 comes out as 0.10000000000000001.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

TEST(LoaderProbeTexts, ResultTextByteByByte) {
    // A null outcome name is written as "missing". The line break after it stays even when there
    // is no detail.
    EXPECT_EQ(halvo::writeRuntimeBankResult(nullptr, "", nullptr), "missing\n");
    // Without a bank the text ends right after the detail, with no empty lines for the absent
    // parts.
    EXPECT_EQ(halvo::writeRuntimeBankResult("bank-missing", "cannot read /x/bank.json", nullptr),
              "bank-missing\ncannot read /x/bank.json");
    halvo::StagedBank b;
    b.instrumentId = "keys";
    b.instrumentName = "Keys";
    b.instrumentList = "instruments";
    // The second entry has an empty name, which has to leave its two tabs next to each other so
    // that the list stays in the third column.
    b.positionings = {{"keys", "Keys", "instruments"}, {"drums", "", "kits"}};
    // Covers a preset with two parameters, one with none, and one that has neither a name nor an
    // instrument.
    b.presets = {{"p1", "One", "keys", {{"fm.feedback", 0.1}, {"master.level", 1.0}}}, {"p2", "Two", "", {}},
                 {"p3", "", "", {{"x", -2.5e-300}}}};
    // The text is the outcome, the detail, the selected instrument, then a line for each
    // positioning and each preset. Preset lines start with byte 1, which sets them apart from
    // positionings, and parameters are separated by byte 0x1F. There is no line break at the end.
    EXPECT_EQ(halvo::writeRuntimeBankResult("ok", "", &b),
              std::string("ok\n\nkeys\tKeys\tinstruments\nkeys\tKeys\tinstruments\ndrums\t\tkits\n") +
                  "\x01p1\tOne\tkeys\tfm.feedback=0.10000000000000001\x1Fmaster.level=1\n" + "\x01p2\tTwo\t\t\n" +
                  "\x01p3\t\t\tx=" + g17(-2.5e-300));
    halvo::StagedBank empty;
    // The line for the selected instrument is written even when its three fields are empty, which
    // leaves two tabs.
    EXPECT_EQ(halvo::writeRuntimeBankResult("ok", "d", &empty), "ok\nd\n\t\t");
}

// ------------------------------------- kernel host: publish, refuse, recall

const halvo_runtime_diagnostic& lastRecord(const halvo::KernelEngine& e) {
    // Indexes by count - 1, so there has to be at least one record, and it finds the newest while
    // the count stays within the array. The reference points into the engine and lasts no longer
    // than it does.
    const auto& ring = e.diagnosticsRing();
    return ring.records[ring.count - 1];
}

// Cuts an expected text to the length a record can hold, counted in bytes.
std::string cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

// Checks the newest diagnostic after a refused load. The count must be exact, so an extra record
// fails just as a missing one does.
void expectRefusal(const halvo::KernelEngine& e, uint32_t count, uint32_t code, const std::string& name,
                   const std::string& detail, const std::string& source) {
    const auto& ring = e.diagnosticsRing();
    // Leaves this helper on a mismatch, before the last record is read; the calling test goes on.
    ASSERT_EQ(ring.count, count);
    const halvo_runtime_diagnostic& d = lastRecord(e);
    // Sequence numbers start at 1, so the newest one equals the count.
    EXPECT_EQ(d.sequence, count);
    EXPECT_EQ(d.code, code);
    EXPECT_EQ(d.severity, 2);
    EXPECT_EQ(d.phase, 4);
    EXPECT_EQ(d.reserved, 0);
    EXPECT_EQ(std::string(d.message), cut("runtime bank load refused (" + name + "): " + detail, 191));
    // The cut may fall inside the JSON, so this detail is not always a complete object. With the
    // reason "bank-instrument-unknown" 46 bytes come before the source, and a source of 120
    // characters keeps 81 and loses the closing quote and brace.
    EXPECT_EQ(std::string(d.detail), cut("{\"reason\":\"" + name + "\",\"source\":\"" + source + "\"}", 127));
    // Stays at the first refusal however many follow, which needs that refusal to be the engine's
    // first record.
    EXPECT_EQ(ring.firstErrorSequence, 1u);
}

// One engine takes four failures in a row. Each call returns its result text and adds one record,
// so the expected counts depend on the order of the calls.
TEST(LoaderProbeKernel, LoadAndPublishRecordsEveryOutcome) {
    halvo::KernelEngine engine;
    // The counts 1 to 4 below hold only if a new engine starts with an empty ring.
    const uint32_t base = engine.diagnosticsRing().count;
    ASSERT_EQ(base, 0u);
    TempDir good;
    GoodPack().write(good);
    // The pack itself loads. It is the engine that refuses to take the bank, so the detail is this
    // general sentence and not the loader's count of frames.
    EXPECT_EQ(halvo::loadAndPublishRuntimeBank(engine, good.path, "user-folder", ""),
              "bank-too-large\nthe engine refused the staged bank (arena capacity)");
    expectRefusal(engine, 1, 27, "bank-too-large", "the engine refused the staged bank (arena capacity)",
                  "user-folder");
    // A refused bank must not be left behind as the held one.
    EXPECT_EQ(engine.heldRuntimeBank(), nullptr);

    EXPECT_EQ(halvo::loadAndPublishRuntimeBank(engine, "/nonexistent/probe", "hosted", ""),
              "bank-missing\ncannot read /nonexistent/probe/bank.json");
    expectRefusal(engine, 2, 27, "bank-missing", "cannot read /nonexistent/probe/bank.json", "hosted");

    TempDir bad;
    GoodPack p;
    p.assetTable = R"([{"id":"x","path":"wav/a.wav","sha256":"00"}])";
    p.write(bad);
    const std::string mismatch = "asset \"x\" sha256 " + hexOf(assetA()).substr(0, 16) +
                                 "\xE2\x80\xA6 does not match the manifest";
    // A digest mismatch has its own code, 28; the other refusals here use 27. The empty source is
    // passed through as it is.
    EXPECT_EQ(halvo::loadAndPublishRuntimeBank(engine, bad.path, "", ""), "bank-hash-mismatch\n" + mismatch);
    expectRefusal(engine, 3, 28, "bank-hash-mismatch", mismatch, "");

    // Long enough to overflow the record: 95 bytes come before the first q, so the 191-byte
    // message keeps 96 of the 150. The returned text is not cut and has to match in full.
    const std::string known = "bank probe-pack has no instrument or kit \"" + std::string(150, 'q') +
                              "\" (known: noDoc, keys, pads, drums)";
    const std::string longSource(120, 's');
    EXPECT_EQ(halvo::loadAndPublishRuntimeBank(engine, good.path, longSource, std::string(150, 'q')),
              "bank-instrument-unknown\n" + known);
    expectRefusal(engine, 4, 27, "bank-instrument-unknown", known, longSource);
}

// With no bank held there is nothing to save, so fillBankStateRef returns false and leaves both
// outputs as they were. The refused load beforehand shows that an attempt alone does not count as
// a held bank.
TEST(LoaderProbeKernel, NoPublishedBankFillsNoReference) {
    halvo::KernelEngine engine;
    TempDir good;
    GoodPack().write(good);
    halvo::loadAndPublishRuntimeBank(engine, good.path, "user-folder", "");
    halvo::BankStateRefOut ref{};
    // A marker, like the "i" below: both have to come back unchanged.
    ref.id = "kept";
    std::string instrument = "i";
    EXPECT_FALSE(halvo::fillBankStateRef(engine, "user-folder", good.path, "", ref, instrument));
    EXPECT_STREQ(ref.id, "kept");
    EXPECT_EQ(instrument, "i");
}

// Returns whether the text parsed and fills the caller's chunk in place.
bool chunkFrom(const std::string& text, halvo::StateChunk& chunk) {
    return halvo::parseStateJson(text.data(), text.size(), chunk);
}

// Recalls a saved bank reference in a new engine. A reference that cannot be followed is passed
// over without a record, and one that was tried and failed leaves exactly one refusal.
TEST(LoaderProbeKernel, RecallFromChunk) {
    TempDir good;
    // Hosted references are looked up in the per-user cache: keep it in a
    // scratch folder, never the real one.
    TempDir data;
    // Has to be set before the first recall. The last argument replaces a value already in the
    // environment, and the hosted row expects its cache path under this folder.
    ASSERT_EQ(::setenv("XDG_DATA_HOME", data.path.c_str(), 1), 0);
    const std::string manifest = GoodPack().write(good);
    // The digest of bank.json, which serves as the pin and also names the pack's folder in the
    // hosted cache.
    const std::string digest = hexOf(Bytes(manifest.begin(), manifest.end()));
    struct C {
        const char* name;
        std::string bank;  // the "bank" member, or empty for none
        // Whether the recall gets as far as a load, and so leaves a diagnostic.
        bool records;
        std::string name2, detail, source;
    };
    const std::string refused = "the engine refused the staged bank (arena capacity)";
    // The hosted row gives a locator that exists, yet the load looks in the cache folder named by
    // the digest, so the locator is not used. An unknown source word is still loaded from its
    // locator, but is recorded as an empty source.
    std::vector<C> cases{
        {"no bank", "", false, "", "", ""},
        {"no locator", R"({"id":"probe-pack","source":"user-folder"})", false, "", "", ""},
        {"embedded", "{\"id\":\"probe-pack\",\"source\":\"embedded\",\"locator\":\"" + good.path + "\"}", false, "",
         "", ""},
        {"user folder", "{\"id\":\"probe-pack\",\"source\":\"user-folder\",\"locator\":\"" + good.path +
                            "\",\"instrument\":\"drums\",\"sha256\":\"" + digest + "\"}",
         true, "bank-too-large", refused, "user-folder"},
        {"hosted, not in the cache", "{\"id\":\"probe-pack\",\"source\":\"hosted\",\"locator\":\"" + good.path +
                                         "\",\"sha256\":\"" + digest + "\"}",
         true, "bank-missing", "cannot read " + data.path + "/Halvo/banks/" + digest + "/bank.json", "hosted"},
        {"unknown source", "{\"id\":\"probe-pack\",\"source\":\"elsewhere\",\"locator\":\"" + good.path + "\"}", true,
         "bank-too-large", refused, ""},
        {"instrument unknown", "{\"id\":\"probe-pack\",\"source\":\"user-folder\",\"locator\":\"" + good.path +
                                   "\",\"instrument\":\"zz\"}",
         true, "bank-instrument-unknown",
         "bank probe-pack has no instrument or kit \"zz\" (known: noDoc, keys, pads, drums)", "user-folder"},
        {"missing folder", R"({"id":"probe-pack","source":"module-relative","locator":"/nonexistent/p"})", true,
         "bank-missing", "cannot read /nonexistent/p/bank.json", "module-relative"},
    };
    for (const C& c : cases) {
        // A new engine for each row, so that the expected count is 0 or 1 and not a running total.
        halvo::KernelEngine engine;
        halvo::StateChunk chunk;
        chunk.variation = -1;
        const std::string text = c.bank.empty() ? "{}" : "{\"bank\":" + c.bank + "}";
        ASSERT_TRUE(chunkFrom(text, chunk)) << c.name;
        // Filled in advance so that clearing them can be seen.
        std::string source = "s", locator = "l", pin = "p", instrument = "i";
        // False both for a reference that was passed over and for a load that was refused; the
        // diagnostics tell the two apart.
        EXPECT_FALSE(halvo::recallRuntimeBankFromChunk(engine, chunk, source, locator, pin, instrument)) << c.name;
        if (!c.records) {
            EXPECT_EQ(engine.diagnosticsRing().count, 0u) << c.name;
            continue;
        }
        // The joined text is empty only if all four are, so a failed recall leaves no trace of the
        // reference in the caller's strings.
        EXPECT_EQ(source + locator + pin + instrument, "") << c.name;
        // The helper does not know the row, so the trace adds its name to the failures reported
        // inside it.
        SCOPED_TRACE(c.name);
        expectRefusal(engine, 1, c.name2 == "bank-hash-mismatch" ? 28 : 27, c.name2, c.detail, c.source);
    }
}

}  // namespace
