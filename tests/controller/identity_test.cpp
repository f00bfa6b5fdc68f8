/*
 * Checks how facts about the build and the plug-in become JSON for the page. The path of the
 * loaded code leads to the user interface's manifest, a small scanner copies single strings out of
 * it into fixed buffers, and writers turn facts into JSON members. Values that are unknown are
 * mostly left out and not written as empty. The writers append to the string they are given, so
 * the tests clear it between calls. The fixture works on a real directory tree, because the
 * manifest is read from disk.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "controller/strict_json.h"
#include "diagnostics/identity.h"

namespace {

// The buffer starts full of 'z', so a scanner that wrote nothing or forgot the terminator would
// show up as a wrong string. An empty result therefore means that the scanner cleared the buffer
// itself. The size may not exceed the 128 bytes of the local array.
std::string member(const std::string& manifest, const char* name, size_t size = 64) {
  char buffer[128];
  std::memset(buffer, 'z', sizeof buffer);
  halvo::uiManifestString(manifest, name, buffer, size);
  return buffer;
}

TEST(UiManifest, ScannerReadsOnlyTopLevelStrings) {
  // These lie on either side of the limit of a 64-byte buffer: 62 characters fit and 63 do not.
  const std::string v62(62, 'a'), v63(63, 'a');
  // A value that is too long, not a string or never closed gives an empty result, not a shortened
  // one. A value with an escape ends at the backslash, so a\"b gives "a". Names inside nested
  // objects, lists or other strings do not count, and a longer name that begins the same way is no
  // match.
  struct {
    std::string manifest;
    const char* name;
    std::string expected;
  } cases[] = {
      {"{\"buildTime\":\"2026-01-01\"}", "buildTime", "2026-01-01"},
      {"{ \"buildTime\" \t:\n \"x\" }", "buildTime", "x"},
      {"{\"buildTime\":\"" + v62 + "\"}", "buildTime", v62},
      {"{\"buildTime\":\"" + v63 + "\"}", "buildTime", ""},
      {"{\"nested\":{\"buildTime\":\"n\"}}", "buildTime", ""},
      {"{\"list\":[{\"buildTime\":\"n\"}],\"buildTime\":\"top\"}", "buildTime", "top"},
      {"{\"buildTime\":\"a\\\"b\"}", "buildTime", "a"},
      {"{\"buildTime\":12}", "buildTime", ""},
      {"{\"buildTime\":\"open", "buildTime", ""},
      {"{\"other\":\"\\\"buildTime\\\":\\\"x\\\"\",\"buildTime\":\"real\"}", "buildTime", "real"},
      {"{\"buildTimeX\":\"no\",\"buildTime\":\"yes\"}", "buildTime", "yes"},
      {"{\"a\":1}} {\"buildTime\":\"after\"}", "buildTime", ""},  // a close at depth 0 ends the scan
      {"", "buildTime", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(member(c.manifest, c.name), c.expected) << c.manifest;
  // The 80-byte buffer keeps 78 characters.
  EXPECT_EQ(member("{\"sha256\":\"" + std::string(78, 'f') + "\"}", "sha256", 80), std::string(78, 'f'));
  EXPECT_EQ(member("{\"sha256\":\"" + std::string(79, 'f') + "\"}", "sha256", 80), "");
}

// Builds an empty bundle tree under the temporary directory. The code file itself is never
// created, since its path is all that the functions need.
class BundleDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs that go on at the same time out of each other's directories.
    root = std::filesystem::temp_directory_path() / ("orvane-identity-" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "X.vst3/Contents/x86_64-linux");
    std::filesystem::create_directories(root / "X.vst3/Contents/Resources/ui");
    image = (root / "X.vst3/Contents/x86_64-linux/X.so").string();
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  void writeManifest(const std::string& text) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // manifest is complete before the test reads it.
    std::ofstream(root / "X.vst3/Contents/Resources/ui/manifest.json", std::ios::binary) << text;
  }
  std::filesystem::path root;
  std::string image;
};

TEST_F(BundleDir, ManifestBesideTheCode) {
  // The file name and the platform directory are stripped, and the rest of the path is added to
  // Contents.
  EXPECT_EQ(halvo::uiManifestPathForImage(image.c_str()), (root / "X.vst3/Contents/Resources/ui/manifest.json").string());
  // Without two directory levels above the file there is no Contents directory to start from, and
  // the path is empty.
  EXPECT_EQ(halvo::uiManifestPathForImage("X.so"), "");
  EXPECT_EQ(halvo::uiManifestPathForImage("/X.so"), "");

  // A missing file is no error: the fields come back as empty strings.
  auto none = halvo::readUiBundleFactsForImage(image.c_str());  // no manifest yet
  EXPECT_STREQ(none.buildTime, "");

  writeManifest("{\"sha256\":\"abc\",\"buildTime\":\"t\",\"sourceRevision\":\"r\"}");
  auto facts = halvo::readUiBundleFactsForImage(image.c_str());
  EXPECT_STREQ(facts.sha256, "abc");
  EXPECT_STREQ(facts.buildTime, "t");
  EXPECT_STREQ(facts.sourceRevision, "r");

  // A manifest over 1 MiB is ignored whole.
  std::string big = "{\"buildTime\":\"t\",\"pad\":\"" + std::string(halvo::kUiManifestMaxBytes, ' ') + "\"}";
  writeManifest(big);
  EXPECT_STREQ(halvo::readUiBundleFactsForImage(image.c_str()).buildTime, "");
}

TEST(DiagnosticBlocks, PresetStateAndHelloBlocks) {
  halvo::PresetStateFacts facts;
  facts.factoryCount = 10;
  std::string out;
  halvo::writeDiagnosticPresetStateJson(out, facts);
  // Empty id and name and a state size of 0 count as unknown and are left out, while the two flags
  // are written even when false.
  EXPECT_EQ(out, "{\"factoryCount\":10,\"dirty\":false,\"userPresetsSupported\":false}");

  std::strcpy(facts.currentId, "factory-6");
  std::strcpy(facts.currentName, "Airy Pad");
  facts.dirty = true;
  facts.lastStateBytes = 1234;
  facts.bank.present = true;  // present but without an id: no bank member
  out.clear();
  halvo::writeDiagnosticPresetStateJson(out, facts);
  EXPECT_EQ(out, "{\"factoryCount\":10,\"currentId\":\"factory-6\",\"currentName\":\"Airy Pad\",\"dirty\":true,"
                 "\"userPresetsSupported\":false,\"lastStateBytes\":1234}");

  halvo::BankFacts bank;
  // This build has no compiled banks, so index 0 is already out of range.
  EXPECT_FALSE(halvo::describeCompiledBank(0, bank));
  EXPECT_EQ(halvo::compiledBankCount(), 0u);
  std::strcpy(bank.id, "b");
  std::strcpy(bank.kind, "kit");
  bank.zoneCount = 4;
  // Zero is a real index and is written, unlike the zero size above.
  bank.index = 0;
  out.clear();
  halvo::writeDiagnosticBankJson(out, bank);
  EXPECT_EQ(out, "{\"id\":\"b\",\"kind\":\"kit\",\"index\":0,\"zoneCount\":4}");

  halvo::HostFacts host;
  // The blocks begin with a comma and leave the object open. The caller has to supply an object
  // that already has a member and close it afterwards.
  out = "{\"x\":1";
  halvo::appendDiagnosticHelloBlocks(out, halvo::DiagnosticTarget::vst3, host, halvo::PresetStateFacts{});
  out += '}';
  EXPECT_TRUE(halvo::isStrictJsonValue(out)) << out;
  EXPECT_EQ(out.find("\"host\""), std::string::npos);
  EXPECT_NE(out.find(",\"diagnostics\":{\"feeds\":[],\"commands\":[],\"maxFeedHz\":0},\"presetState\":"),
            std::string::npos);
  // A single known fact is enough to make the host member appear.
  host.sampleRate = 48000;
  out = "{\"x\":1";
  halvo::appendDiagnosticHelloBlocks(out, halvo::DiagnosticTarget::vst3, host, halvo::PresetStateFacts{});
  EXPECT_NE(out.find(",\"host\":{"), std::string::npos);
  // If the identity were missing, find would return npos, the largest value, and this comparison
  // would fail as well.
  EXPECT_LT(out.find(",\"identity\":"), out.find(",\"host\":"));
}

TEST(DiagnosticBlocks, IdentityObject) {
  std::string out;
  // A number outside the enumeration is written as "offline" with a zero SDK version, so the
  // document stays valid.
  halvo::writeDiagnosticIdentityJson(out, static_cast<halvo::DiagnosticTarget>(9));
  EXPECT_TRUE(halvo::isStrictJsonValue(out)) << out;
  EXPECT_EQ(out.rfind("{\"moduleId\":\"com.halvomusic.orvane\",\"name\":\"Orvane\",\"vendor\":\"Halvo Music\","
                      "\"version\":\"0.1.0\",\"hostClass\":\"instrument\",\"target\":\"offline\",\"sdkVersion\":\"0.0.0\","
                      "\"build\":{\"mode\":\"production\",\"configuration\":\"Release\"}",
                      0),
            0u)
      << out;
  // This test executable is no bundle: no manifest, no "ui" member.
  EXPECT_EQ(out.find("\"ui\""), std::string::npos);
  EXPECT_NE(out.find(",\"ratePolicy\":{\"mode\":\"host-native\"},\"state\":{\"version\":1,\"maxBytes\":65536},"
                     "\"ports\":[{\"id\":\"out\",\"kind\":\"audio\",\"direction\":\"output\",\"busRole\":\"main\","
                     "\"channels\":2},{\"id\":\"midi-in\",\"kind\":\"midi\",\"direction\":\"input\",\"busRole\":\"main\"}]}"),
            std::string::npos);
  out.clear();
  halvo::writeDiagnosticIdentityJson(out, halvo::DiagnosticTarget::vst3);
  EXPECT_NE(out.find("\"target\":\"vst3\""), std::string::npos);
}

}  // namespace
