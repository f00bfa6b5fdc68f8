// Probe packs for the sound-pack loader, written into a fresh temporary
// folder by each test: WAV assets built byte by byte, a good pack with two
// instruments, a kit and presets, and helpers to bend it into every failure.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "banks/bank_files.h"

namespace orvane_probe {

using Bytes = std::vector<uint8_t>;

// Bytes go out low first, as WAV fields need. The casts drop everything above bit 15, so a wider
// value is cut without notice.
inline void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
// Copies exactly four bytes, so a shorter name needs its padding spelled out, as in "fmt " with
// its trailing space.
inline void putTag(Bytes& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

// A "fmt " body of `length` bytes (16, 18 or 40).
inline Bytes fmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t length = 16,
                     uint16_t subTag = 0) {
    Bytes b;
    put16(b, tag);
    put16(b, channels);
    put32(b, rate);
    // Bytes per frame over all channels, from which the byte rate follows: stereo 16-bit at 22050
    // gives 2 * 2 = 4 and 88200. A rate of 0 gives a byte rate of 0 as well.
    const uint32_t blockAlign = channels * (bits / 8u);
    put32(b, rate * blockAlign);
    put16(b, static_cast<uint16_t>(blockAlign));
    put16(b, bits);
    while (b.size() < length) b.push_back(0);
    // In the 40-byte extensible form the sub-format starts at offset 24, and its first two bytes
    // hold the actual sample format tag. The other extension fields stay zero from the padding
    // above.
    if (length >= 40) {
        b[24] = static_cast<uint8_t>(subTag);
        b[25] = static_cast<uint8_t>(subTag >> 8);
    }
    return b;
}

// One chunk: id, the declared length (the body's size unless given) and the
// body, padded to even length.
inline Bytes chunk(const char* id, const Bytes& body, int64_t declared = -1, bool pad = true) {
    Bytes b;
    putTag(b, id);
    // Any declared value from 0 up is written as given, even when it disagrees with the body, so a
    // test can build a chunk whose header claims too much or too little.
    put32(b, declared < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(declared));
    b.insert(b.end(), body.begin(), body.end());
    // RIFF chunks start on even offsets, and the pad byte is not counted in the length: a 3-byte
    // body declares 3 and takes 8 + 3 + 1 = 12 bytes. The real body size decides here, not the
    // declared one.
    if (pad && (body.size() & 1u)) b.push_back(0);
    return b;
}

inline Bytes riff(const std::vector<Bytes>& chunks) {
    Bytes b;
    putTag(b, "RIFF");
    // Placeholder for the size, which is known once the chunks have been appended.
    put32(b, 0);
    putTag(b, "WAVE");
    for (const auto& c : chunks) b.insert(b.end(), c.begin(), c.end());
    // The RIFF size leaves out the tag and the size field itself. Asset a is 12 + (8 + 16) + (8 +
    // 20) = 64 bytes long, so 56 goes in at offset 4.
    const uint32_t size = static_cast<uint32_t>(b.size() - 8);
    std::memcpy(&b[4], &size, 4);
    return b;
}

inline Bytes pcm16(const std::vector<int16_t>& values) {
    Bytes b;
    for (int16_t v : values) put16(b, static_cast<uint16_t>(v));
    return b;
}
inline Bytes pcm24(const std::vector<int32_t>& values) {
    Bytes b;
    for (int32_t v : values) {
        // The unsigned conversion keeps the two's complement pattern, so -1 becomes FF FF FF. The
        // top byte is dropped, which leaves values within 24 bits intact.
        const uint32_t u = static_cast<uint32_t>(v);
        b.push_back(static_cast<uint8_t>(u));
        b.push_back(static_cast<uint8_t>(u >> 8));
        b.push_back(static_cast<uint8_t>(u >> 16));
    }
    return b;
}
inline Bytes float32(const std::vector<float>& values) {
    Bytes b;
    for (float f : values) {
        uint32_t u;
        // Copies the bit pattern instead of converting the number, so values beyond 1.0,
        // infinities and NaNs reach the file unchanged.
        std::memcpy(&u, &f, 4);
        put32(b, u);
    }
    return b;
}

inline Bytes wav16(uint16_t channels, uint32_t rate, const std::vector<int16_t>& interleaved) {
    // Format tag 1 is integer PCM; wavFloat uses 3, IEEE float. The values are already
    // interleaved, one per channel for each frame.
    return riff({chunk("fmt ", fmtBody(1, channels, rate, 16)), chunk("data", pcm16(interleaved))});
}
inline Bytes wavFloat(uint16_t channels, uint32_t rate, const std::vector<float>& interleaved) {
    return riff({chunk("fmt ", fmtBody(3, channels, rate, 32)), chunk("data", float32(interleaved))});
}

// The decoder's grid, written from its rule: the mean of the channel values,
// times 32767, rounded half away from zero, limited to 16 bits, over 32768.
inline float grid(double mean) {
    // Scaling by 32767 but dividing by 32768 shifts large values by one step: 32767/32768 comes to
    // 32766.00003 and lands on 32766, while 0.5 gives 16383.5 and rounds away from zero to 16384,
    // exactly 0.5 again. An input of 1.5 is limited to 32767, and -1.5 to -32768, which is -1.0.
    double q = std::round(mean * 32767.0);
    if (q > 32767.0) q = 32767.0;
    if (q < -32768.0) q = -32768.0;
    return static_cast<float>(q / 32768.0);
}

// Lets floats be compared bit for bit, which tells 0.0 from -0.0 and can match NaNs.
inline uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// A temporary folder removed at the end of the test.
struct TempDir {
    std::string path;
    TempDir() {
        // A writable array, because mkdtemp replaces the X characters in place.
        char name[] = "/tmp/orvane-probe-XXXXXX";
        const char* made = ::mkdtemp(name);
        // On failure the path stays empty, and the destructor then removes nothing.
        path = made ? made : "";
    }
    ~TempDir() {
        // With the error_code overload a failed removal is ignored instead of being thrown out of
        // a destructor. Each object removes the folder its path names, so helpers take a TempDir
        // by reference.
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string at(const std::string& rel) const { return path + "/" + rel; }
    void write(const std::string& rel, const std::string& text) const { write(rel, Bytes(text.begin(), text.end())); }
    void write(const std::string& rel, const Bytes& bytes) const {
        const std::filesystem::path p = at(rel);
        // Parent folders are made on demand, so nested paths need no mkdir first.
        std::filesystem::create_directories(p.parent_path());
        FILE* f = std::fopen(p.c_str(), "wb");
        // A failed open is not reported; the test then simply finds no such file.
        if (!f) return;
        // Empty content still leaves a zero-length file, since the open has already created or
        // truncated it.
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    void mkdir(const std::string& rel) const { std::filesystem::create_directories(at(rel)); }
    // Makes a named pipe. An ordinary blocking open for reading waits until a writer appears, so a
    // reader has to notice that this is not a regular file before opening it that way.
    void fifo(const std::string& rel) const {
        const std::filesystem::path p = at(rel);
        std::filesystem::create_directories(p.parent_path());
        ::mkfifo(p.c_str(), 0600);
    }
};

inline std::string hexOf(const Bytes& b) { return halvo::sha256Hex(b.data(), b.size()); }

// ----------------------------------------------------------- the good pack

// Asset a: mono 16-bit at 44100, ten frames.
inline const std::vector<int16_t>& assetAValues() {
    // Covers zero, one step either side, half scale and both 16-bit limits. The values beyond half
    // scale move one step towards zero on the grid.
    static const std::vector<int16_t> v{0, 1, -1, 16384, -16384, 32767, -32768, 100, -100, 12345};
    return v;
}
// Asset b: stereo 16-bit at 22050, four frames.
inline const std::vector<int16_t>& assetBValues() {
    // Each pair is one frame and tests the mix to mono: 16384 and -16384 cancel to 0, 100 and 0
    // give 50, and -1 and -2 average -1.5, which the 32767 scale brings to -1.49995 and so to -1.
    static const std::vector<int16_t> v{16384, -16384, 32767, 32767, 100, 0, -1, -2};
    return v;
}
// Asset c: mono float with a rate of 0 in its header, four frames.
inline const std::vector<float>& assetCValues() {
    // The two middle values lie outside full scale, so they exercise both limits of the grid.
    static const std::vector<float> v{0.25f, 1.5f, -1.5f, 0.5f};
    return v;
}

inline Bytes assetA() { return wav16(1, 44100, assetAValues()); }
inline Bytes assetB() { return wav16(2, 22050, assetBValues()); }
inline Bytes assetC() { return wavFloat(1, 0, assetCValues()); }

// The arena the good pack's "keys" instrument stages: a, b, c in first use.
inline std::vector<float> goodArena() {
    // Yields 18 samples: a at 0, b at 10 and c at 14. Asset u is left out because no zone in
    // keysDocument refers to it.
    std::vector<float> out;
    for (int16_t v : assetAValues()) out.push_back(grid(v / 32768.0));
    const auto& b = assetBValues();
    // Averages left and right before going to the grid; rounding each channel first could give
    // another result.
    for (size_t i = 0; i + 1 < b.size(); i += 2) out.push_back(grid((b[i] / 32768.0 + b[i + 1] / 32768.0) / 2.0));
    for (float f : assetCValues()) out.push_back(grid(static_cast<double>(f)));
    return out;
}

inline std::string assetEntry(const std::string& id, const std::string& path, const Bytes& bytes,
                              const std::string& extra = "") {
    // Nothing is escaped, so ids and paths must be plain text. A non-empty `extra` has to bring
    // its own leading comma. Digest and size come from the bytes passed in, so they match as long
    // as the same bytes are written to disk.
    return "{\"id\":\"" + id + "\",\"path\":\"" + path + "\",\"sha256\":\"" + hexOf(bytes) +
           "\",\"bytes\":" + std::to_string(bytes.size()) + extra + "}";
}

inline const char* keysDocument() {
    // Mixes usable zones with wrong types, missing fields, a non-object element, nan and numbers
    // too large for a double. Frame limits matter too: a has ten frames, b and c four each, so the
    // second zone starts at the end of b and loops past it, and z3 asks for a crossfade of 10 in a
    // loop of 3 frames. Keep the first uses in the order a, b, c, or goodArena no longer matches.
    return R"({"format":"halvo-sampler-instrument/v1","zones":[
 {"id":"z1","assetId":"a","lowKey":60.5,"highKey":200,"rootKey":-3,"lowVelocity":0.49,"highVelocity":126.5,
  "keyTracking":false,"gain":0.5,"pan":-0.25,"fineTuneCents":12.5,"roundRobinGroup":2.9,"chokeGroup":-4,
  "trigger":"release","attackSeconds":0.01,"releaseSeconds":1.5,"reverse":true,"filterCutoffHz":1000,
  "filterResonance":0.7,"startFrame":2,"endFrame":8,"loopMode":"forward","loopStartFrame":3,"loopEndFrame":7,
  "loopCrossfadeFrames":2},
 7,
 {"assetId":"b","startFrame":4,"endFrame":0,"loopMode":"forward","loopStartFrame":0,"loopEndFrame":5,
  "loopCrossfadeFrames":1},
 {"id":"z3","assetId":"a","loopMode":"forward","loopStartFrame":1,"loopEndFrame":4,"loopCrossfadeFrames":10,
  "trigger":"legato","keyTracking":"yes","reverse":1},
 {"id":"z4","assetId":"c","loopMode":"Forward","loopStartFrame":0,"loopEndFrame":1,"startFrame":null,
  "endFrame":null,"gain":"loud","lowKey":"x","highKey":null},
 {"id":"z5","assetId":"b","loopMode":"forward","loopStartFrame":2},
 {"id":"z6","assetId":"a","startFrame":-5,"endFrame":1e999,"loopMode":"forward","loopStartFrame":-1,
  "loopEndFrame":1e12,"rootKey":nan,"gain":nan,"highKey":-0.2,"lowVelocity":127.4},
 {"id":"z7","assetId":"a","startFrame":"x","endFrame":"y","loopMode":"forward","loopStartFrame":"s",
  "loopEndFrame":3,"loopCrossfadeFrames":"c","roundRobinGroup":1e12,"chokeGroup":nan,"keyTracking":true,
  "trigger":1,"reverse":false},
 {"id":"z8","assetId":"a","startFrame":5,"loopMode":"forward","loopStartFrame":4,"loopEndFrame":8},
 {"id":"z9","assetId":"a","startFrame":2,"endFrame":6,"loopMode":"forward","loopStartFrame":2,"loopEndFrame":6,
  "loopCrossfadeFrames":4,"filterCutoffHz":-5,"filterResonance":1e999,"attackSeconds":-1,"releaseSeconds":"x"}
]})";
}

inline const char* drumsDocument() {
    // Serves both the "drums" kit and the "pads" instrument.
    return R"({"format":"halvo-sampler-instrument/v1","zones":[{"id":"kick","assetId":"c","lowKey":36,"highKey":36}]})";
}

// Writes the good pack into `dir` and returns the manifest text. `assetTable`
// and the instrument lists can be replaced to bend it.
struct GoodPack {
    // Filled by the constructor, since the entries need digests of the generated assets.
    std::string assetTable;
    // The first entry has no document and the last is not an object. The bundle test expects noDoc
    // among the known names, so changing ids here changes that message.
    std::string instruments = R"([{"id":"noDoc","name":"No Doc"},{"id":"keys","name":"Keys","document":"inst/keys.json"},)"
                              R"({"id":"pads","name":"Pads","document":"inst/pads.json"},3])";
    std::string kits = R"([{"id":"drums","name":"Drums","document":"kits/drums.json"},{"name":"anon","document":"kits/drums.json"}])";
    // Apart from a few loadable entries, each breaks in its own way: no document, a path leaving
    // the pack, an empty id, a folder, a pipe, a missing file or broken JSON. The ids are
    // deliberately out of numeric order, with p1 last.
    std::string presets =
        R"([{"id":"p5","name":"Five","document":"presets/p5.json"},)"
        R"({"id":"p2","name":"No document"},)"
        R"({"id":"p3","name":"Escapes","document":"../escape.json"},)"
        R"({"id":"p4","name":"Strings","document":"presets/p4.json"},)"
        R"({"id":"","name":"No id","document":"presets/p5.json"},)"
        R"(7,)"
        R"({"id":"p8","name":"Folder","document":"presets"},)"
        R"({"id":"p9","name":"Params array","document":"presets/p9.json"},)"
        R"({"id":"p10","name":"Missing","document":"presets/none.json"},)"
        R"({"id":"p11","name":"Broken","document":"presets/p11.json"},)"
        R"({"id":"p12","name":"Pipe","document":"presets/pipe"},)"
        R"({"id":"p13","name":"Empty params","document":"presets/p13.json"},)"
        R"({"id":"p1","name":"","instrument":"keys","document":"presets/p1.json"}])";
    // Must end in a comma, because manifest() puts the "assetTable" key straight after it.
    std::string head = R"("format":"halvo-sound-pack/v1","id":"probe-pack","version":"1.2","name":"Probe Pack",)";

    GoodPack() {
        // The paths of b and c are spelled with a double slash and a leading "./", yet name the
        // files writeFiles puts under wav/. Asset u repeats the bytes of a under another path, and
        // the last element is not an object.
        assetTable = "[" + assetEntry("a", "wav/a.wav", assetA()) + "," + assetEntry("b", "wav//b.wav", assetB()) +
                     "," + assetEntry("c", "./wav/c.wav", assetC(), ",\"codec\":\"wav\"") + "," +
                     assetEntry("u", "wav/unused.wav", assetA()) + ",\"not an object\"]";
    }

    std::string manifest() const {
        // Plain joining without checks: each member goes in as raw JSON, so a test can replace one
        // with malformed text. Changes must be made before write() is called.
        return "{" + head + "\"assetTable\":" + assetTable + ",\"instruments\":" + instruments +
               ",\"kits\":" + kits + ",\"presets\":" + presets + "}";
    }

    // Everything but the manifest.
    void writeFiles(const TempDir& dir) const {
        // The files do not depend on the members. A test that puts a wrong digest in assetTable
        // still gets the good wav/a.wav, so the mismatch comes from the manifest alone.
        dir.write("wav/a.wav", assetA());
        dir.write("wav/b.wav", assetB());
        dir.write("wav/c.wav", assetC());
        dir.write("wav/unused.wav", assetA());
        dir.write("inst/keys.json", std::string(keysDocument()));
        dir.write("inst/pads.json", std::string(drumsDocument()));
        dir.write("kits/drums.json", std::string(drumsDocument()));
        dir.write("presets/p5.json", std::string(R"({"params":{"master.level":1}})"));
        dir.write("presets/p4.json", std::string(R"({"params":{"a":"x","b":"y"}})"));
        dir.write("presets/p9.json", std::string(R"({"params":[1,2]})"));
        // Lacks the final closing brace, which makes this the broken document behind p11.
        dir.write("presets/p11.json", std::string(R"({"params":{"a":1})"));
        dir.write("presets/p1.json",
                  std::string(R"({"params":{"zeta":1,"Alpha":2,"beta":0.5,"str":"x","n":nan,"i":1e999,"m":-inf,"z":null,"t":true}})"));
        dir.fifo("presets/pipe");
        dir.write("presets/p13.json", std::string(R"({"params":{}})"));
        // Lies in the pack root, where "../escape.json" would lead if it were resolved from
        // presets/. Resolved from the pack root, that path points outside the pack.
        dir.write("escape.json", std::string(R"({"params":{"a":1}})"));
    }

    std::string write(const TempDir& dir) const {
        writeFiles(dir);
        // The same string is written and returned, so a caller can hash or compare exactly what is
        // on disk.
        const std::string text = manifest();
        dir.write("bank.json", text);
        return text;
    }
};

}  // namespace orvane_probe
