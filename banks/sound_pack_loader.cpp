/*
 * Turns a pack folder into one StagedBank whose samples lie end to end in a single float arena.
 * The manifest is parsed first, its asset table entries are checked and held in memory, the lists
 * and presets are gathered, and one instrument or kit is picked. Only then is the picked document
 * read, the assets its zones name decoded and joined, and each zone translated into arena
 * positions. The steps share the one result held by Loader, and the first failure ends the run.
 * The order matters: zones look up checked assets by id and need the finished offsets.
 */
#include "banks/sound_pack_loader.h"

#include <charconv>
#include <cmath>
#include <map>
#include <new>
#include <vector>

#include "banks/bank_files.h"
#include "banks/pack_json.h"
#include "banks/wav_decoder.h"

namespace halvo {

namespace {

constexpr const char* kPackFormat = "halvo-sound-pack/v1";
constexpr const char* kInstrumentFormat = "halvo-sampler-instrument/v1";
constexpr const char* kNoDocument = "bank.json names no readable instrument/kit document";

// An asset that passed its checks. The bytes stay here so that what gets decoded is exactly what
// was measured and hashed, without a second read of the file.
struct VerifiedAsset {
  std::string path;
  std::vector<uint8_t> bytes;
};

// A member of the wrong type counts as absent, so "gain": "2" yields the fallback just as a
// missing gain does.
double numberOr(const JsonValue& object, const char* key, double fallback) {
  const JsonValue* v = object.find(key);
  return v != nullptr && v->isNumber() ? v->number : fallback;
}

// JSON null counts as absent, but a value of any other type counts as present. A startFrame given
// as text is therefore present, and frameMember then reads it as 0.
bool present(const JsonValue& object, const char* key) {
  const JsonValue* v = object.find(key);
  return v != nullptr && v->type != JsonValue::Null;
}

// Keys and velocities: round half up into 0..127.
uint32_t keyValue(const JsonValue& object, const char* key, uint32_t fallback) {
  const JsonValue* v = object.find(key);
  if (v == nullptr || !v->isNumber()) return fallback;
  const double n = v->number;
  // The negated test also catches NaN, which must not reach the cast below. With both ends handled
  // here, 59.5 becomes 60 and 0.4 becomes 0.
  if (!(n > 0.0)) return 0;
  if (n > 127.0) return 127;
  return static_cast<uint32_t>(n + 0.5);
}

// Drops the fraction (10.9 gives 10), turns negatives and NaN into 0 and stops at 2^32 - 1. The
// bounds come before the cast because converting an out-of-range double to an integer is
// undefined.
uint32_t frameCount(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(v);
}

uint32_t frameMember(const JsonValue& object, const char* key) { return frameCount(numberOr(object, key, 0.0)); }

// Accepts only JSON true and false; a number such as 1 yields the fallback.
uint32_t flagMember(const JsonValue& object, const char* key, uint32_t fallback) {
  const JsonValue* v = object.find(key);
  if (v == nullptr || v->type != JsonValue::Boolean) return fallback;
  return v->boolean ? 1u : 0u;
}

// The declared "bytes" as a whole number of bytes; false when it is a number
// no file can have (negative, fractional, infinite, NaN or 2^64 and above).
bool declaredSize(double declared, uint64_t& size) {
  // The range is tested before the cast so that the cast is defined. 1024.0 passes, 1024.5 fails
  // because truncation changes it, and NaN fails the first comparison.
  if (!(declared >= 0.0) || declared >= 18446744073709551616.0 || std::trunc(declared) != declared) return false;
  size = static_cast<uint64_t>(declared);
  return true;
}

std::string numberText(double v) {
  char buf[64];
  // to_chars writes the shortest text that reads back as the same double and adds no terminator,
  // so r.ptr marks the end.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Folds an unreadable file, invalid JSON and a non-object root into one false, for callers that
// need no reason. The caller checks the path with pathIsContained beforehand.
bool readDocument(const std::string& folder, const std::string& relative, JsonValue& out) {
  std::vector<uint8_t> bytes;
  return readWholeFile(joinPath(folder, relative), bytes) && parseJsonDocument(bytes, out) && out.isObject();
}

// The state of one load. folder and instrument are references to the caller's strings, so a Loader
// must not outlive the call that made it.
struct Loader {
  const std::string& folder;
  uint64_t capacity;
  const std::string& instrument;
  RuntimeBankLoad result;

  // Records the failure and returns the result, so run() can leave with "return fail(...)". The
  // bank is left as it is: what was already staged, such as its id, stays unless the failing step
  // resets it first.
  RuntimeBankLoad& fail(RuntimeBankOutcome outcome, std::string detail) {
    result.outcome = outcome;
    result.detail = std::move(detail);
    return result;
  }

  RuntimeBankLoad& run();
  bool verifyAsset(const JsonValue& entry, std::map<std::string, VerifiedAsset>& assets);
  void collectPresets(const JsonValue& manifest);
  StagedZone stageZone(const JsonValue& zone, uint32_t offset, const WavAudio& audio) const;
};

// Checks one table entry, with the tests on the manifest text first, then the file size, then the
// read and the hash. A false return means fail() has already set the outcome, so run() only has to
// stop.
bool Loader::verifyAsset(const JsonValue& entry, std::map<std::string, VerifiedAsset>& assets) {
  const std::string id = entry.str("id", "");
  const std::string path = entry.str("path", "");
  const std::string digest = entry.str("sha256", "");
  const std::string codec = entry.str("codec", "wav");
  const JsonValue* bytesMember = entry.find("bytes");
  if (id.empty() || path.empty()) {
    fail(RuntimeBankOutcome::BankMalformed, "assetTable entry missing id or path");
    return false;
  }
  // This must come before the path is joined to the folder, because the steps below go to the disk
  // with it.
  if (!pathIsContained(path)) {
    fail(RuntimeBankOutcome::BankMalformed, "asset " + quoted(id) + " path escapes the bank directory");
    return false;
  }
  if (codec != "wav") {
    fail(RuntimeBankOutcome::BankUnsupportedCodec,
         "asset " + quoted(id) + " codec " + quoted(codec) + " is not decoded by the native runtime loader (wav only)");
    return false;
  }
  const std::string file = joinPath(folder, path);
  const std::string missing = "asset " + quoted(id) + " file missing: " + path;
  uint64_t fileSize = 0;
  if (!regularFileSize(file, fileSize)) {
    fail(RuntimeBankOutcome::BankMissing, missing);
    return false;
  }
  // The declared size is checked before the file is read, so a manifest
  // cannot make the loader take in an asset larger than it says.
  const bool sized = bytesMember != nullptr && bytesMember->isNumber();
  uint64_t declared = 0;
  // Stays false when "bytes" is absent or not a number; declared is then still 0 and must not be
  // used.
  const bool wellFormed = sized && declaredSize(bytesMember->number, declared);
  // Reads bytesMember without a null test, so it may be called only when sized is true; both calls
  // test that first. A malformed declaration is shown as written, for example 10.5, since it has
  // no whole-number form.
  auto sizeMismatch = [&](uint64_t actual) {
    fail(RuntimeBankOutcome::BankHashMismatch,
         "asset " + quoted(id) + " is " + std::to_string(actual) + " bytes, manifest declares " +
             (wellFormed ? std::to_string(declared) : numberText(bytesMember->number)));
    return false;
  };
  // An entry without a numeric "bytes" skips both size checks.
  if (sized && (!wellFormed || declared != fileSize)) return sizeMismatch(fileSize);
  VerifiedAsset asset{path, {}};
  if (!readWholeFile(file, asset.bytes)) {
    fail(RuntimeBankOutcome::BankMissing, missing);
    return false;
  }
  if (sized && asset.bytes.size() != declared) return sizeMismatch(asset.bytes.size());  // changed meanwhile
  // The digest is optional. The comparison is by exact text, so the manifest has to spell it as
  // sha256Hex does, in lower-case hex.
  if (!digest.empty()) {
    const std::string actual = sha256Hex(asset.bytes.data(), asset.bytes.size());
    if (actual != digest) {
      fail(RuntimeBankOutcome::BankHashMismatch,
           "asset " + quoted(id) + " sha256 " + actual.substr(0, 16) + "\xE2\x80\xA6 does not match the manifest");
      return false;
    }
  }
  // When two entries share an id, both are checked and the later one replaces the earlier.
  assets[id] = std::move(asset);
  return true;
}

// Presets are optional extras: an entry that cannot be used is skipped and never fails the load.
// Those kept stay in manifest order.
void Loader::collectPresets(const JsonValue& manifest) {
  const JsonValue* presets = manifest.find("presets");
  if (presets == nullptr || !presets->isArray()) return;
  for (const JsonValue& entry : presets->items) {
    if (!entry.isObject()) continue;
    StagedPreset preset;
    preset.id = entry.str("id", "");
    if (preset.id.empty()) continue;
    preset.name = entry.str("name", "");
    if (preset.name.empty()) preset.name = preset.id;
    preset.instrument = entry.str("instrument", "");
    const std::string document = entry.str("document", "");
    JsonValue doc;
    // The tests run left to right, so the document is opened only once its path is known to stay
    // inside the folder.
    if (document.empty() || !pathIsContained(document) || !readDocument(folder, document, doc)) continue;
    const JsonValue* params = doc.find("params");
    if (params == nullptr || !params->isObject()) continue;
    for (const auto& [key, value] : params->members) {  // byte-wise key order
      // Only finite numbers are kept; text, flags and nested values in "params" are passed over.
      if (value.isNumber() && std::isfinite(value.number)) preset.params.emplace_back(key, value.number);
    }
    // A preset left without any usable parameter is dropped, since applying it would change
    // nothing.
    if (!preset.params.empty()) result.bank.presets.push_back(std::move(preset));
  }
}

// Translates a zone's asset-relative frames: start becomes an arena position, while the loop
// points become relative to start. With offset 1000, an asset of 500 frames, startFrame 100,
// endFrame 300 and a loop from 150 to 250, start is 1100, frames is 200, loopStart is 50 and
// loopEnd is 150.
StagedZone Loader::stageZone(const JsonValue& zone, uint32_t offset, const WavAudio& audio) const {
  StagedZone z;
  z.id = zone.str("id", "");
  z.assetOffset = offset;
  // The cast cannot lose anything, because run() stages zones only after arenaAccepts has held the
  // whole arena below 2^32 floats.
  z.assetFrames = static_cast<uint32_t>(audio.samples.size());
  z.sampleRate = audio.sampleRate;
  uint32_t s = 0;
  if (present(zone, "startFrame")) {
    const uint32_t v = frameMember(zone, "startFrame");
    // A start at or past the end of the asset is ignored and the zone plays from its first frame.
    s = v < z.assetFrames ? v : 0;
  }
  z.start = offset + s;
  z.frames = z.assetFrames - s;
  if (present(zone, "endFrame")) {
    const uint32_t e = frameMember(zone, "endFrame");
    // An end at or before the start is ignored, which also keeps e - s from wrapping; an end past
    // the asset is cut back to it.
    if (s < e) z.frames = std::min(e - s, z.assetFrames - s);
  }
  z.lowKey = keyValue(zone, "lowKey", 0);
  z.highKey = keyValue(zone, "highKey", 127);
  z.rootKey = keyValue(zone, "rootKey", 60);
  z.keyTracking = flagMember(zone, "keyTracking", 1);
  z.lowVelocity = keyValue(zone, "lowVelocity", 0);
  z.highVelocity = keyValue(zone, "highVelocity", 127);
  z.gain = numberOr(zone, "gain", 1.0);
  z.pan = numberOr(zone, "pan", 0.0);
  z.fineTuneCents = numberOr(zone, "fineTuneCents", 0.0);
  z.roundRobinGroup = frameMember(zone, "roundRobinGroup");
  z.chokeGroup = frameMember(zone, "chokeGroup");
  z.trigger = triggerCode(zone.str("trigger", "attack"));
  // Absent envelope times become 1 ms and 50 ms here, not the 0.0 that a default StagedZone holds.
  z.attackSeconds = numberOr(zone, "attackSeconds", 0.001);
  z.releaseSeconds = numberOr(zone, "releaseSeconds", 0.05);
  z.reverse = flagMember(zone, "reverse", 0);
  z.filterCutoffHz = numberOr(zone, "filterCutoffHz", 0.0);
  z.filterResonance = numberOr(zone, "filterResonance", 0.0);

  z.loopMode = z.loopStart = z.loopEnd = z.loopCrossfade = 0;
  // The raw fields keep the manifest's own frame numbers, still relative to the asset.
  // kStagedZoneNotTaken marks a value that was never read.
  z.loopStartRaw = z.loopEndRaw = z.loopCrossfadeRaw = kStagedZoneNotTaken;
  if (zone.str("loopMode", "none") == "forward" && present(zone, "loopStartFrame") && present(zone, "loopEndFrame")) {
    const uint32_t ls = frameMember(zone, "loopStartFrame");
    const uint32_t le = frameMember(zone, "loopEndFrame");
    // Stored before the range test, so a rejected loop still shows its numbers while loopMode
    // stays 0. The crossfade is read only for an accepted loop.
    z.loopStartRaw = ls;
    z.loopEndRaw = le;
    // The loop must start inside the playable part, be non-empty and end within it. The first two
    // tests guarantee le > s, so the subtraction in the third cannot wrap.
    if (ls >= s && ls < le && z.frames >= le - s) {
      z.loopMode = 1;
      z.loopStart = ls - s;
      z.loopEnd = le - s;
      const uint32_t cf = frameMember(zone, "loopCrossfadeFrames");
      z.loopCrossfadeRaw = cf;
      // A crossfade longer than the loop is dropped, not shortened: for a loop of 100 frames, 100
      // is kept and 101 becomes 0.
      z.loopCrossfade = z.loopEnd - z.loopStart >= cf ? cf : 0;
    }
  }
  return z;
}

RuntimeBankLoad& Loader::run() {
  const std::string manifestPath = joinPath(folder, "bank.json");
  std::vector<uint8_t> manifestBytes;
  if (!readWholeFile(manifestPath, manifestBytes)) return fail(RuntimeBankOutcome::BankMissing, "cannot read " + manifestPath);
  JsonValue manifest;
  if (!parseJsonDocument(manifestBytes, manifest) || !manifest.isObject())
    return fail(RuntimeBankOutcome::BankMalformed, "bank.json is not a JSON object");
  const std::string format = manifest.str("format", "");
  if (format != kPackFormat)
    return fail(RuntimeBankOutcome::BankMalformed,
                "bank.json format is " + quoted(format) + ", expected " + kPackFormat);
  StagedBank& bank = result.bank;
  bank.id = manifest.str("id", "");
  bank.version = manifest.str("version", "");
  bank.name = manifest.str("name", "");
  if (bank.id.empty()) return fail(RuntimeBankOutcome::BankMalformed, "bank.json declares no id");
  // The digest covers the manifest's raw bytes, so even a change of whitespace gives another
  // value. It has to be taken before the buffer is emptied.
  bank.sha256 = sha256Hex(manifestBytes.data(), manifestBytes.size());
  manifestBytes = {};

  const JsonValue* table = manifest.find("assetTable");
  if (table == nullptr || !table->isArray() || table->items.empty())
    return fail(RuntimeBankOutcome::BankMalformed, "bank.json declares no assetTable");
  std::map<std::string, VerifiedAsset> assets;
  for (const JsonValue& entry : table->items) {
    // The whole table is checked, including assets the selected instrument does not use, so one
    // bad asset fails the pack for every instrument.
    if (entry.isObject() && !verifyAsset(entry, assets)) return result;
  }

  // This order decides both the order of the positionings and the default choice: instruments come
  // before kits.
  static const char* const kLists[2] = {"instruments", "kits"};
  for (const char* list : kLists) {
    const JsonValue* entries = manifest.find(list);
    if (entries == nullptr || !entries->isArray()) continue;
    for (const JsonValue& entry : entries->items) {
      if (!entry.isObject()) continue;
      std::string id = entry.str("id", "");
      // Entries without a document are listed too, although the selection below passes over them.
      if (!id.empty()) bank.positionings.push_back({std::move(id), entry.str("name", ""), list});
    }
  }
  collectPresets(manifest);

  std::string document;
  bool selected = false;
  for (const char* list : kLists) {
    const JsonValue* entries = manifest.find(list);
    if (entries == nullptr || !entries->isArray()) continue;
    for (const JsonValue& entry : entries->items) {
      if (!entry.isObject()) continue;
      document = entry.str("document", "");
      const std::string id = entry.str("id", "");
      // With no instrument requested, the first entry that has a document wins, even one without
      // an id. Otherwise the id must match exactly.
      if (document.empty() || (!instrument.empty() && id != instrument)) continue;
      bank.instrumentId = id;
      bank.instrumentName = entry.str("name", "");
      bank.instrumentList = list;
      selected = true;
      break;
    }
    // Without this the kits would be searched as well and could overwrite document and the chosen
    // names.
    if (selected) break;
  }
  if (!selected) {
    // Finding nothing is the pack's fault when no id was requested; with an id it is reported as
    // unknown, together with the ids the bank lists.
    if (instrument.empty()) return fail(RuntimeBankOutcome::BankMalformed, kNoDocument);
    std::string detail = "bank " + bank.id + " has no instrument or kit " + quoted(instrument);
    if (bank.positionings.empty()) {
      detail += " (the bank lists none)";
    } else {
      detail += " (known: ";
      for (size_t i = 0; i < bank.positionings.size(); ++i) detail += (i ? ", " : "") + bank.positionings[i].id;
      detail += ")";
    }
    return fail(RuntimeBankOutcome::BankInstrumentUnknown, detail);
  }

  if (!pathIsContained(document)) return fail(RuntimeBankOutcome::BankMalformed, kNoDocument);
  // Read step by step instead of through readDocument, because a missing file and a malformed one
  // have different outcomes here.
  std::vector<uint8_t> documentBytes;
  if (!readWholeFile(joinPath(folder, document), documentBytes))
    return fail(RuntimeBankOutcome::BankMissing, "instrument document missing: " + document);
  JsonValue doc;
  if (!parseJsonDocument(documentBytes, doc) || !doc.isObject())
    return fail(RuntimeBankOutcome::BankMalformed, "instrument document is not a JSON object");
  const std::string docFormat = doc.str("format", "");
  if (docFormat != kInstrumentFormat)
    return fail(RuntimeBankOutcome::BankMalformed,
                "instrument document format is " + quoted(docFormat) + ", expected " + kInstrumentFormat);
  const JsonValue* zones = doc.find("zones");
  if (zones == nullptr || !zones->isArray() || zones->items.empty())
    return fail(RuntimeBankOutcome::BankMalformed, "instrument document declares no zones");

  // Every zone's asset decodes before any arena is built.
  std::map<std::string, WavAudio> decoded;
  for (const JsonValue& zone : zones->items) {
    if (!zone.isObject()) continue;
    const std::string assetId = zone.str("assetId", "");
    auto asset = assetId.empty() ? assets.end() : assets.find(assetId);
    if (asset == assets.end())
      return fail(RuntimeBankOutcome::BankMalformed, "zone " + quoted(zone.str("id", "")) + " names asset " +
                                                         quoted(assetId) + " which the assetTable does not declare");
    // Zones may share an asset. Its file bytes are emptied after the first decode, so a second
    // attempt would be refused as not being a WAV file.
    if (decoded.count(assetId) != 0) continue;
    WavAudio audio;
    std::string message;
    if (!decodeWav(asset->second.bytes, audio, message))
      return fail(RuntimeBankOutcome::BankUnsupportedCodec, "asset " + quoted(assetId) + ": " + message);
    asset->second.bytes = {};  // hashed and decoded: the file bytes are done with
    decoded.emplace(assetId, std::move(audio));
  }

  uint64_t arenaFloats = 0;
  for (const auto& [id, audio] : decoded) arenaFloats += audio.samples.size();
  // One reservation avoids regrowing the arena as assets are appended. A total that is too large
  // reserves nothing and is left for the loop below to report.
  if (arenaAccepts(arenaFloats, capacity)) bank.samples.reserve(static_cast<size_t>(arenaFloats));
  std::map<std::string, uint32_t> offsets;
  // Lays out the arena in the order in which zones first name their assets, each asset once.
  for (const JsonValue& zone : zones->items) {
    if (!zone.isObject()) continue;
    const std::string assetId = zone.str("assetId", "");
    if (offsets.count(assetId) != 0) continue;
    const std::vector<float>& samples = decoded[assetId].samples;
    const uint64_t needed = static_cast<uint64_t>(bank.samples.size()) + samples.size();
    // The check comes before the copy. With a capacity of 1000 and assets of 600 and 500 frames,
    // the first lands at offset 0 and the second fails with 1100. The figure reported covers the
    // assets up to the failing one, not those after it.
    if (!arenaAccepts(needed, capacity)) {
      result.bank = StagedBank{};
      return fail(RuntimeBankOutcome::BankTooLarge, "bank needs " + std::to_string(needed) +
                                                        " arena frames, the kernel published " + std::to_string(capacity));
    }
    offsets.emplace(assetId, static_cast<uint32_t>(bank.samples.size()));
    bank.samples.insert(bank.samples.end(), samples.begin(), samples.end());
  }

  for (const JsonValue& zone : zones->items) {
    if (!zone.isObject()) continue;
    const std::string assetId = zone.str("assetId", "");
    bank.zones.push_back(stageZone(zone, offsets[assetId], decoded[assetId]));
  }
  bank.sampleRate = 48000.0;
  // The first zone's rate becomes the bank's: zones at 44100 and then 48000 give 44100. Each zone
  // keeps its own rate as well.
  for (const StagedZone& z : bank.zones) {
    if (z.sampleRate > 0.0) {
      bank.sampleRate = z.sampleRate;
      break;
    }
  }
  // A zones array that holds entries but no objects passes the earlier test for emptiness and is
  // caught here.
  if (bank.zones.empty() || bank.samples.empty()) {
    result.bank = StagedBank{};
    return fail(RuntimeBankOutcome::BankMalformed, "bank staged no zones or no samples");
  }
  result.outcome = RuntimeBankOutcome::Ok;
  result.detail.clear();
  return result;
}

}  // namespace

bool arenaAccepts(uint64_t floats, uint64_t arenaCapacity) {
  // This limit holds even when the capacity is 0, because asset offsets and lengths are stored as
  // uint32_t.
  if (floats > 0xFFFFFFFFull) return false;
  return arenaCapacity == 0 || floats <= arenaCapacity;
}

uint32_t triggerCode(const std::string& word) {
  if (word == "release") return 1;
  if (word == "legato") return 2;
  return 0;
}

RuntimeBankLoad loadRuntimeBank(const std::string& folder, uint64_t arenaCapacity, const std::string& instrument) {
  Loader loader{folder, arenaCapacity, instrument, {}};
  try {
    loader.run();
  } catch (const std::bad_alloc&) {
    // A pack too big for memory must not throw through the host.
    RuntimeBankLoad failed;
    failed.outcome = RuntimeBankOutcome::BankTooLarge;
    failed.detail = "bank does not fit in memory";
    return failed;
  }
  // The result is a member, not a local variable, so without the move the return would copy the
  // whole arena.
  return std::move(loader.result);
}

}  // namespace halvo
