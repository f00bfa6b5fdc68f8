/*
 * Loads sound packs from disk through loadRuntimeBank and checks the outcome, the exact detail
 * text and the bank that was staged. Broken fixture packs cover the refusals, and one good pack
 * covers instrument choice, presets, zones and the shared sample arena. Expected sizes and digests
 * are measured from the fixture files themselves, so they follow the fixtures. The last tests copy
 * the good pack to a scratch folder, because they replace or damage its files.
 */
#include "banks/sound_pack_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "banks/bank_files.h"

namespace halvo {
namespace {

const std::string kPacks = std::string(ORVANE_BANK_FIXTURES) + "/packs";

std::string pack(const std::string& name) { return kPacks + "/" + name; }

// A failed lookup is recorded and 0 returned. EXPECT is used because ASSERT can only stand in a
// function that returns void.
uint64_t fileSize(const std::string& path) {
  uint64_t size = 0;
  EXPECT_TRUE(regularFileSize(path, size)) << path;
  return size;
}

// Hashes the raw bytes of the file, giving the tests a digest to hold against the one the loader
// reports.
std::string digest(const std::string& path) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(readWholeFile(path, bytes)) << path;
  return sha256Hex(bytes.data(), bytes.size());
}

// Each row names a fixture folder, the requested id and the refusal it must give. An empty request
// asks for the pack's default, so the same pack can fail differently: no_lists is malformed
// without a request but reports an unknown instrument when "drums" is asked for.
TEST(SoundPackLoader, EveryFailureHasItsOutcomeAndText) {
  using O = RuntimeBankOutcome;
  const std::string kick = std::to_string(fileSize(pack("asset_size/samples/drums/kick.wav")));
  const std::string snare = std::to_string(fileSize(pack("asset_repeated_bad/samples/drums/snare.wav")));
  const std::string noDoc = "bank.json names no readable instrument/kit document";
  struct Case { std::string pack; std::string request; O outcome; std::string detail; };
  // A few rows show rules that are easy to lose. A declared size is compared as a number, so a
  // half byte too many or -1 is a mismatch like any other. The digest is shown as its first 16 hex
  // digits and an ellipsis, spelt as its three UTF-8 bytes. Ids match by exact case, so "Piano" is
  // unknown. no_document lists x among the known ids and still refuses it, so being listed is not
  // enough.
  const Case cases[] = {
      {"no_manifest", "", O::BankMissing, "cannot read " + pack("no_manifest") + "/bank.json"},
      {"missing-folder", "", O::BankMissing, "cannot read " + pack("missing-folder") + "/bank.json"},
      {"manifest_array", "", O::BankMalformed, "bank.json is not a JSON object"},
      {"manifest_truncated", "", O::BankMalformed, "bank.json is not a JSON object"},
      {"manifest_deep", "", O::BankMalformed, "bank.json is not a JSON object"},
      {"format_absent", "", O::BankMalformed, "bank.json format is \"\", expected halvo-sound-pack/v1"},
      {"format_wrong", "", O::BankMalformed,
       "bank.json format is \"halvo-sound-pack/v2\", expected halvo-sound-pack/v1"},
      {"no_id", "", O::BankMalformed, "bank.json declares no id"},
      {"id_not_string", "", O::BankMalformed, "bank.json declares no id"},
      {"no_asset_table", "", O::BankMalformed, "bank.json declares no assetTable"},
      {"asset_no_path", "", O::BankMalformed, "assetTable entry missing id or path"},
      {"asset_escapes", "", O::BankMalformed, "asset \"kick\" path escapes the bank directory"},
      {"asset_codec", "", O::BankUnsupportedCodec,
       "asset \"kick\" codec \"flac\" is not decoded by the native runtime loader (wav only)"},
      {"asset_missing", "", O::BankMissing, "asset \"kick\" file missing: samples/none.wav"},
      {"asset_size", "", O::BankHashMismatch, "asset \"kick\" is " + kick + " bytes, manifest declares 12"},
      {"asset_size_fractional", "", O::BankHashMismatch,
       "asset \"kick\" is " + kick + " bytes, manifest declares " + kick + ".5"},
      {"asset_size_negative", "", O::BankHashMismatch, "asset \"kick\" is " + kick + " bytes, manifest declares -1"},
      {"asset_digest", "", O::BankHashMismatch,
       "asset \"kick\" sha256 " + digest(pack("asset_digest/samples/drums/kick.wav")).substr(0, 16) +
           "\xE2\x80\xA6 does not match the manifest"},
      {"asset_repeated_bad", "", O::BankHashMismatch,
       "asset \"kick\" is " + snare + " bytes, manifest declares 1"},
      {"no_document", "", O::BankMalformed, noDoc},
      {"no_document", "x", O::BankInstrumentUnknown,
       "bank broken has no instrument or kit \"x\" (known: x, drums)"},
      {"no_lists", "drums", O::BankInstrumentUnknown,
       "bank broken has no instrument or kit \"drums\" (the bank lists none)"},
      {"no_lists", "", O::BankMalformed, noDoc},
      {"good", "nope", O::BankInstrumentUnknown,
       "bank demo-pack has no instrument or kit \"nope\" (known: piano, pad, drums)"},
      {"good", "Piano", O::BankInstrumentUnknown,
       "bank demo-pack has no instrument or kit \"Piano\" (known: piano, pad, drums)"},
      {"document_escapes", "", O::BankMalformed, noDoc},
      {"document_missing", "", O::BankMissing, "instrument document missing: kits/none.json"},
      {"document_not_object", "", O::BankMalformed, "instrument document is not a JSON object"},
      {"document_format", "", O::BankMalformed,
       "instrument document format is \"\", expected halvo-sampler-instrument/v1"},
      {"document_no_zones", "", O::BankMalformed, "instrument document declares no zones"},
      {"zone_unknown_asset", "", O::BankMalformed,
       "zone \"z2\" names asset \"tom\" which the assetTable does not declare"},
      {"asset_undecodable", "", O::BankUnsupportedCodec, "asset \"bad\": unsupported channel count 3"},
      {"zones_not_objects", "", O::BankMalformed, "bank staged no zones or no samples"},
  };
  for (const Case& c : cases) {
    // A capacity of 0 sets no limit of its own, so no row here can fail for size.
    const RuntimeBankLoad load = loadRuntimeBank(pack(c.pack), 0, c.request);
    // The rows share these assertions, so the pack and request are added to tell which one failed.
    EXPECT_EQ(static_cast<int>(load.outcome), static_cast<int>(c.outcome)) << c.pack << " / " << c.request;
    EXPECT_EQ(load.detail, c.detail) << c.pack << " / " << c.request;
  }
  // A trailing "/" on the folder is not doubled.
  EXPECT_EQ(loadRuntimeBank(pack("no_manifest") + "/", 0, "").detail, "cannot read " + pack("no_manifest") + "/bank.json");
}

TEST(SoundPackLoader, GoodPackStagesItsDefaultInstrument) {
  const RuntimeBankLoad load = loadRuntimeBank(pack("good"), 0, "");
  // Stops here on failure, since the checks below index into the bank's vectors.
  ASSERT_EQ(load.outcome, RuntimeBankOutcome::Ok) << load.detail;
  EXPECT_EQ(load.detail, "");
  const StagedBank& b = load.bank;
  EXPECT_EQ(b.id, "demo-pack");
  EXPECT_EQ(b.version, "1.2.0");
  EXPECT_EQ(b.name, "Demo Pack");
  // The bank's digest is that of bank.json as it lies on disk, not of the samples.
  EXPECT_EQ(b.sha256, digest(pack("good/bank.json")));
  EXPECT_EQ(b.instrumentId, "piano");
  EXPECT_EQ(b.instrumentName, "Grand");
  EXPECT_EQ(b.instrumentList, "instruments");
  ASSERT_EQ(b.positionings.size(), 3u);
  const char* const pos[3][3] = {{"piano", "Grand", "instruments"}, {"pad", "Soft Pad", "instruments"},
                                 {"drums", "Drums", "kits"}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(b.positionings[i].id, pos[i][0]);
    EXPECT_EQ(b.positionings[i].name, pos[i][1]);
    EXPECT_EQ(b.positionings[i].list, pos[i][2]);
  }

  // Presets in manifest order; params byte-wise sorted, only finite numbers.
  ASSERT_EQ(b.presets.size(), 3u);
  EXPECT_EQ(b.presets[0].id, "bright");
  EXPECT_EQ(b.presets[0].name, "Bright");
  EXPECT_EQ(b.presets[0].instrument, "piano");
  using P = std::vector<std::pair<std::string, double>>;
  // Byte order puts "Zeta" (0x5A) before "a" (0x61), and 1e-300 must survive without being rounded
  // to zero.
  EXPECT_EQ(b.presets[0].params, (P{{"Zeta", -2.0}, {"a", 1e-300}, {"fm.feedback", 0.1}, {"master.level", 1.0}}));
  EXPECT_EQ(b.presets[1].id, "unnamed");
  EXPECT_EQ(b.presets[1].name, "unnamed");  // no name: the id
  EXPECT_EQ(b.presets[1].params, (P{{"fm.brightness", 0.5}}));
  EXPECT_EQ(b.presets[2].id, "kit-default");
  EXPECT_EQ(b.presets[2].instrument, "drums");

  // Arena: piano-c4 (400 frames) then piano-c5 (300), once each.
  EXPECT_EQ(b.samples.size(), 700u);
  // The bank has one rate while each zone keeps its own; the c5 zone below is at 48000.
  EXPECT_EQ(b.sampleRate, 44100.0);
  ASSERT_EQ(b.zones.size(), 4u);
  // Marks a raw loop value that was not taken from the document, as distinct from a real 0.
  constexpr uint32_t N = kStagedZoneNotTaken;
  // The rows below fill this by position, so a new field needs a value at the same place in every
  // row.
  struct Z {
    const char* id; uint32_t assetOffset, assetFrames, loopStartRaw, loopEndRaw, loopCrossfadeRaw, start, frames;
    double sampleRate; uint32_t lowKey, highKey, rootKey, keyTracking, lowVelocity, highVelocity;
    double gain, pan, fineTuneCents; uint32_t roundRobinGroup, chokeGroup, trigger, loopMode, loopStart, loopEnd,
        loopCrossfade; double attackSeconds, releaseSeconds; uint32_t reverse; double filterCutoffHz, filterResonance;
  };
  // The Raw loop values are as declared, the plain ones are fitted to the zone. In c4-low the zone
  // starts at frame 10, so the loop 100 to 300 becomes 90 to 290. In c4-high the loop 10 to 401
  // does not fit the 5 frames played, and the zone is staged with no loop. In c5 a crossfade of 21
  // is longer than the 20-frame loop and is staged as 0, not cut to 20. The last row shows the
  // defaults of a zone that sets almost nothing.
  const Z want[4] = {
      {"c4-low", 0, 400, 100, 300, 50, 10, 380, 44100, 0, 60, 61, 1, 0, 127, 0.75, -0.25, -3.5, 2, 0, 0, 1, 90, 290,
       50, 0.002, 0.4, 0, 8000, 0.3},
      {"c4-high", 0, 400, 10, 401, N, 0, 5, 44100, 60, 127, 0, 0, 0, 127, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.001, 0.05, 1,
       0, 0},
      {"c5", 400, 300, 20, 40, 21, 400, 300, 48000, 0, 127, 127, 1, 0, 127, 1, 0, 0, 0, 0, 2, 1, 20, 40, 0, 0.001,
       0.05, 0, 0, 0},
      {"", 0, 400, N, N, N, 0, 400, 44100, 0, 127, 60, 1, 0, 127, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.001, 0.05, 0, 0, 0},
  };
  for (int i = 0; i < 4; ++i) {
    const StagedZone& z = b.zones[i];
    const Z& w = want[i];
    // Adds the zone's id to each failure message below; the last zone has an empty one.
    SCOPED_TRACE(w.id);
    EXPECT_EQ(z.id, w.id);
    EXPECT_EQ(z.assetOffset, w.assetOffset);
    EXPECT_EQ(z.assetFrames, w.assetFrames);
    EXPECT_EQ(z.loopStartRaw, w.loopStartRaw);
    EXPECT_EQ(z.loopEndRaw, w.loopEndRaw);
    EXPECT_EQ(z.loopCrossfadeRaw, w.loopCrossfadeRaw);
    // The start counts from the beginning of the arena, not of the asset: c5 starts at 400 because
    // its asset lies behind the 400 frames of the first.
    EXPECT_EQ(z.start, w.start);
    EXPECT_EQ(z.frames, w.frames);
    EXPECT_EQ(z.sampleRate, w.sampleRate);
    EXPECT_EQ(z.lowKey, w.lowKey);
    EXPECT_EQ(z.highKey, w.highKey);
    EXPECT_EQ(z.rootKey, w.rootKey);
    EXPECT_EQ(z.keyTracking, w.keyTracking);
    EXPECT_EQ(z.lowVelocity, w.lowVelocity);
    EXPECT_EQ(z.highVelocity, w.highVelocity);
    EXPECT_EQ(z.gain, w.gain);
    EXPECT_EQ(z.pan, w.pan);
    EXPECT_EQ(z.fineTuneCents, w.fineTuneCents);
    EXPECT_EQ(z.roundRobinGroup, w.roundRobinGroup);
    EXPECT_EQ(z.chokeGroup, w.chokeGroup);
    EXPECT_EQ(z.trigger, w.trigger);
    EXPECT_EQ(z.loopMode, w.loopMode);
    // Loop bounds count from the zone's start, unlike start itself.
    EXPECT_EQ(z.loopStart, w.loopStart);
    EXPECT_EQ(z.loopEnd, w.loopEnd);
    EXPECT_EQ(z.loopCrossfade, w.loopCrossfade);
    EXPECT_EQ(z.attackSeconds, w.attackSeconds);
    EXPECT_EQ(z.releaseSeconds, w.releaseSeconds);
    EXPECT_EQ(z.reverse, w.reverse);
    EXPECT_EQ(z.filterCutoffHz, w.filterCutoffHz);
    EXPECT_EQ(z.filterResonance, w.filterResonance);
  }
}

TEST(SoundPackLoader, SelectsTheRequestedInstrumentOrKit) {
  const RuntimeBankLoad pad = loadRuntimeBank(pack("good"), 0, "pad");
  ASSERT_EQ(pad.outcome, RuntimeBankOutcome::Ok) << pad.detail;
  EXPECT_EQ(pad.bank.instrumentName, "Soft Pad");
  ASSERT_EQ(pad.bank.zones.size(), 1u);
  EXPECT_EQ(pad.bank.zones[0].loopStartRaw, kStagedZoneNotTaken);  // a loop needs both bounds
  // Only the assets that the chosen instrument uses are staged, so this arena holds 300 frames
  // against 700 for the piano.
  EXPECT_EQ(pad.bank.samples.size(), 300u);
  EXPECT_EQ(pad.bank.sampleRate, 48000.0);

  const RuntimeBankLoad kit = loadRuntimeBank(pack("good"), 0, "drums");
  ASSERT_EQ(kit.outcome, RuntimeBankOutcome::Ok) << kit.detail;
  EXPECT_EQ(kit.bank.instrumentId, "drums");
  EXPECT_EQ(kit.bank.instrumentList, "kits");
  ASSERT_EQ(kit.bank.zones.size(), 2u);
  // The second drum asset lies directly behind the first, so its offset is the first one's 120
  // frames.
  EXPECT_EQ(kit.bank.zones[1].assetOffset, 120u);
  EXPECT_EQ(kit.bank.zones[1].chokeGroup, 1u);
  EXPECT_EQ(kit.bank.positionings.size(), 3u);  // every list entry, whatever was selected

  // The later of two entries with the same id is the one zones use.
  const RuntimeBankLoad twice = loadRuntimeBank(pack("asset_repeated"), 0, "");
  ASSERT_EQ(twice.outcome, RuntimeBankOutcome::Ok) << twice.detail;
  EXPECT_EQ(twice.bank.samples.size(), 90u);  // the snare's frames
}

// The arena must fit the published number of frames, and an exact fit is accepted: 700 frames load
// into 700 but not into 500.
TEST(SoundPackLoader, ArenaCapacity) {
  const RuntimeBankLoad small = loadRuntimeBank(pack("good"), 500, "");
  EXPECT_EQ(small.outcome, RuntimeBankOutcome::BankTooLarge);
  EXPECT_EQ(small.detail, "bank needs 700 arena frames, the kernel published 500");
  // A refused load hands back no half-filled bank: samples and id are empty, and the rate is
  // 48000, not the 44100 this pack stages.
  EXPECT_TRUE(small.bank.samples.empty());
  EXPECT_TRUE(small.bank.id.empty());
  EXPECT_EQ(small.bank.sampleRate, 48000.0);
  EXPECT_EQ(loadRuntimeBank(pack("good"), 700, "").outcome, RuntimeBankOutcome::Ok);
  // Offsets are 32-bit: no capacity lets an arena reach 2^32 frames.
  EXPECT_TRUE(arenaAccepts(0xFFFFFFFFull, 0));
  EXPECT_FALSE(arenaAccepts(0x100000000ull, 0));
  // A capacity of 2^33 does not help, because the 32-bit limit holds apart from the published one.
  EXPECT_FALSE(arenaAccepts(0x100000000ull, 0x200000000ull));
  EXPECT_TRUE(arenaAccepts(10, 10));
  EXPECT_FALSE(arenaAccepts(11, 10));
}

TEST(SoundPackLoader, OutcomeNamesAndTriggerWords) {
  const char* const names[] = {"ok", "bank-missing", "bank-hash-mismatch", "bank-malformed", "bank-unsupported-codec",
                               "bank-too-large", "bank-instrument-unknown", "bank-missing", "bank-missing"};
  // Codes 7 and 255 lie past the last outcome and must still give a name, the same one as code 1.
  const int codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 255};
  for (int i = 0; i < 9; ++i)
    EXPECT_STREQ(runtimeBankOutcomeName(static_cast<RuntimeBankOutcome>(codes[i])), names[i]) << codes[i];
  EXPECT_EQ(triggerCode("release"), 1u);
  EXPECT_EQ(triggerCode("legato"), 2u);
  // Only the exact words count. Other case, a trailing space or an empty string gives 0, the same
  // as "attack".
  for (const char* w : {"attack", "", "Release", "legato "}) EXPECT_EQ(triggerCode(w), 0u) << w;
}

// Folders and named pipes where files belong: reported, never read, never a
// hang. Built in a scratch copy of the good pack.
class ScratchPack : public ::testing::Test {
 protected:
  // Each test gets its own copy, so damage done by one cannot reach the next or the fixtures.
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/orvane-pack-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The "/." copies what is in the pack into the folder that already exists, without a "good"
    // level in between.
    ASSERT_EQ(std::system(("cp -R '" + pack("good") + "/.' '" + dir_ + "'").c_str()), 0);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  // The file is unlinked first, since mkdir fails on a name that is taken. A failed ASSERT leaves
  // only this helper; the calling test goes on.
  void replaceWithFolder(const std::string& rel) {
    ASSERT_EQ(::unlink((dir_ + "/" + rel).c_str()), 0) << rel;
    ASSERT_EQ(::mkdir((dir_ + "/" + rel).c_str(), 0700), 0) << rel;
  }
  // Opening a pipe for reading waits until someone opens it for writing, and nobody does here. A
  // loader that opened the path before checking its type would hang the test.
  void replaceWithPipe(const std::string& rel) {
    ASSERT_EQ(::unlink((dir_ + "/" + rel).c_str()), 0) << rel;
    ASSERT_EQ(::mkfifo((dir_ + "/" + rel).c_str(), 0600), 0) << rel;
  }
  std::string dir_;
};

TEST_F(ScratchPack, AssetThatIsAFolderOrAPipe) {
  replaceWithFolder("samples/piano_c4.wav");
  RuntimeBankLoad load = loadRuntimeBank(dir_, 0, "");
  EXPECT_EQ(load.outcome, RuntimeBankOutcome::BankMissing);
  EXPECT_EQ(load.detail, "asset \"piano-c4\" file missing: samples/piano_c4.wav");
  ::rmdir((dir_ + "/samples/piano_c4.wav").c_str());
  // The pipe takes the place of the folder at the same path, and both must be reported with the
  // same words as a file that is not there.
  ASSERT_EQ(::mkfifo((dir_ + "/samples/piano_c4.wav").c_str(), 0600), 0);
  load = loadRuntimeBank(dir_, 0, "");
  EXPECT_EQ(load.outcome, RuntimeBankOutcome::BankMissing);
  EXPECT_EQ(load.detail, "asset \"piano-c4\" file missing: samples/piano_c4.wav");
}

TEST_F(ScratchPack, DocumentsThatAreFoldersOrPipes) {
  // The instrument document is needed and stops the load, so the preset folder damaged next to it
  // goes unmentioned.
  replaceWithPipe("instruments/piano.json");
  replaceWithFolder("presets/bright.json");
  RuntimeBankLoad load = loadRuntimeBank(dir_, 0, "");
  EXPECT_EQ(load.outcome, RuntimeBankOutcome::BankMissing);
  EXPECT_EQ(load.detail, "instrument document missing: instruments/piano.json");
  replaceWithPipe("presets/unnamed.json");
  // Asking for the drums avoids the piano document, which is still a pipe. The load then succeeds,
  // since an unreadable preset costs only that preset.
  load = loadRuntimeBank(dir_, 0, "drums");
  ASSERT_EQ(load.outcome, RuntimeBankOutcome::Ok) << load.detail;
  ASSERT_EQ(load.bank.presets.size(), 1u);  // the two unreadable presets are left out
  EXPECT_EQ(load.bank.presets[0].id, "kit-default");
  // The manifest is read before anything it names, so its failure is the one reported although
  // other files are still broken.
  replaceWithFolder("bank.json");
  load = loadRuntimeBank(dir_, 0, "");
  EXPECT_EQ(load.outcome, RuntimeBankOutcome::BankMissing);
  EXPECT_EQ(load.detail, "cannot read " + dir_ + "/bank.json");
}

// Random damage to the manifest and documents: some outcome and text, no crash.
TEST_F(ScratchPack, DamagedDocumentsFailCleanly) {
  std::vector<uint8_t> manifest;
  ASSERT_TRUE(readWholeFile(dir_ + "/bank.json", manifest));
  std::vector<uint8_t> doc;
  ASSERT_TRUE(readWholeFile(dir_ + "/instruments/piano.json", doc));
  // A fixed seed gives the same damage on every run, so a failing round can be repeated. The
  // generator relies on unsigned arithmetic wrapping at 2^32.
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  // Truncating matters because a round may write fewer bytes than the last one, whose tail would
  // otherwise remain.
  auto writeBytes = [this](const char* rel, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir_ + "/" + rel, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  for (int round = 0; round < 300; ++round) {
    // Each round starts from the undamaged bytes, so damage does not pile up.
    std::vector<uint8_t> m = manifest, d = doc;
    // Odd rounds damage the manifest, even rounds the piano document.
    std::vector<uint8_t>& target = round % 2 ? m : d;
    if (round % 3 == 0) target.resize(next() % target.size());
    for (int k = 0; k < 1 + round % 4; ++k) target[next() % target.size()] = static_cast<uint8_t>(next());
    // Both files are written every round, which also undoes the damage the previous round did to
    // the other one.
    writeBytes("bank.json", m);
    writeBytes("instruments/piano.json", d);
    const RuntimeBankLoad load = loadRuntimeBank(dir_, 0, "");
    // Some damage leaves a pack that still loads. The staged zones must then stay inside the
    // arena, whatever numbers the document held.
    if (load.outcome == RuntimeBankOutcome::Ok) {
      EXPECT_TRUE(load.detail.empty());
      EXPECT_FALSE(load.bank.zones.empty());
      for (const StagedZone& z : load.bank.zones) {
        // The sum is made in 64 bits, because in 32 bits a start near 2^32 would wrap to a small
        // value and pass.
        EXPECT_LE(static_cast<uint64_t>(z.start) + z.frames, load.bank.samples.size());
        EXPECT_LE(z.loopEnd, z.frames);
      }
    } else {
      EXPECT_FALSE(load.detail.empty()) << round;
    }
  }
}

}  // namespace
}  // namespace halvo
