// Hosted packs against a loopback HTTPS server: the cache, the pin, the
// scheme rules, the server's failures and the archive rules.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include <archive.h>
#include <archive_entry.h>

#include "banks/hosted_bank.h"
#include "tests/banks/bank_test_support.h"
#include "tests/banks/loopback_https.h"
#include "tests/banks/zip_builder.h"

namespace {

using namespace halvo;
using namespace halvo::test;

// The smallest descriptor these tests need; fetching only unpacks the archive, and a later test
// shows that it succeeds even without a bank.json at the top.
const std::string kBankJson = "{\"format\":\"halvo-sound-pack/v1\",\"id\":\"demo\"}";

class HostedBank : public ::testing::Test {
 protected:
  void SetUp() override {
    dropProxySettings();
    // Checked before anything is built on the path: with an empty one, scratch / "cache" would be
    // "/cache".
    ASSERT_FALSE(scratch.path().empty());
    ASSERT_TRUE(server.started()) << server.failure();
    settings.cacheRoot = scratch / "cache";
    settings.caBundle = server.caBundle();
  }

  // Serves `zip` at `path` and returns its pin.
  std::string serve(const std::string& path, const std::string& zip) {
    server.route(path, {200, zip});
    return sha256Of(zip);
  }

  // Both outputs start with a marker text, so a test that expects an empty folder or error also
  // proves that the call wrote it, on success as well as on failure.
  bool fetch(const std::string& url, const std::string& pin) {
    folder = "unchanged";
    error = "unchanged";
    return fetchHostedBank(url, pin, folder, error, settings);
  }

  // The cache holds exactly these items, the pack folders' contents included.
  void expectCache(const std::set<std::string>& items) { EXPECT_EQ(listTree(settings.cacheRoot), items); }

  ScratchFolder scratch;
  // Needs the scratch folder's path when it is built, so it has to stay below `scratch`.
  LoopbackHttps server{scratch.path()};
  HostedBankSettings settings;
  std::string folder;
  std::string error;
};

TEST_F(HostedBank, ArchiveLayoutsBecomeTheCacheFolder) {
  // A single top folder is lifted away even with a hidden file beside it: pack/a.wav ends up as
  // a.wav, and .DS_Store is dropped. With two folders nothing is lifted and the tree is kept as
  // packed, even though no bank.json is at its top.
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::set<std::string> packItems;  // inside the cache folder
  } cases[] = {
      {"pack at the top", {zipFolder("./"), {"bank.json", kBankJson}, zipFolder("wav/"), {"wav/a.wav", "RIFF"}},
       {"bank.json", "wav/", "wav/a.wav"}},
      {"one folder beside a hidden entry",
       {{".DS_Store", "x"}, zipFolder("pack/"), {"pack/bank.json", kBankJson}, {"pack/a.wav", "RIFF"}},
       {"bank.json", "a.wav"}},
      {"two folders, no bank.json", {{"one/bank.json", kBankJson}, {"two/b.wav", "RIFF"}},
       {"one/", "one/bank.json", "two/", "two/b.wav"}},
  };
  // Grows with each case, so every check also covers the packs cached before it, and a fetch that
  // disturbed an earlier one would show.
  std::set<std::string> cache;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string pin = serve("/p" + std::to_string(i) + ".zip", makeZip(cases[i].entries));
    ASSERT_TRUE(fetch(server.url("/p" + std::to_string(i) + ".zip"), pin)) << cases[i].what << ": " << error;
    EXPECT_EQ(folder, settings.cacheRoot + "/" + pin);
    EXPECT_EQ(error, "");
    EXPECT_EQ(listTree(folder), cases[i].packItems) << cases[i].what;
    cache.insert(pin + "/");
    for (const std::string& item : cases[i].packItems) cache.insert(pin + "/" + item);
    expectCache(cache);  // no staging folder and no bank.zip left behind
  }
  // Finds the folder again by building the same archive a second time, which relies on makeZip
  // giving the same bytes for the same entries.
  ASSERT_TRUE(fs::exists(settings.cacheRoot + "/" + sha256Of(makeZip(cases[1].entries)) + "/bank.json"));
}

TEST_F(HostedBank, CachedPinsAreAnsweredWithoutTheServer) {
  const std::string pin = serve("/p.zip", makeZip({{"bank.json", kBankJson}}));
  ASSERT_TRUE(fetch(server.url("/p.zip"), pin)) << error;
  ASSERT_EQ(server.requests().size(), 1u);
  // Once the pin's folder exists the URL is not even looked at: an empty one, a plain http one and
  // a text that is no URL would each fail for a pin that is not cached.
  for (const std::string url : {std::string(), std::string("http://127.0.0.1/p.zip"), std::string("not a url")}) {
    EXPECT_TRUE(fetch(url, pin)) << url << ": " << error;
    EXPECT_EQ(folder, settings.cacheRoot + "/" + pin);
  }
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HostedBank, PinsThatAreNot64HexDigitsFailBeforeTheCache) {
  const std::string good = std::string(64, 'a');
  // In order: 63 digits, 65 digits, a letter that is not hex, nothing, and a space as the 64th
  // character.
  for (const std::string pin : {good.substr(1), good + "a", good.substr(1) + "g", std::string(), good.substr(1) + " "}) {
    EXPECT_FALSE(fetch(server.url("/p.zip"), pin)) << pin;
    EXPECT_EQ(error, "a hosted bank must pin a 64-hex sha256");
    EXPECT_EQ(folder, "");
  }
  EXPECT_FALSE(fs::exists(settings.cacheRoot));  // not even created
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HostedBank, SchemeRules) {
  const std::string zip = makeZip({{"bank.json", kBankJson}});
  const std::string pin = serve("/p.zip", zip);
  // The pin is well formed and not cached, so the URL rules are what decides. A valid URL with the
  // wrong scheme gets a different message from a text that does not parse as one.
  EXPECT_FALSE(fetch("http://127.0.0.1:" + std::to_string(server.port()) + "/p.zip", pin));
  EXPECT_EQ(error, "hosted banks must be served over https");
  for (const std::string url : {std::string(), std::string("no url at all"), std::string("://x")}) {
    EXPECT_FALSE(fetch(url, pin)) << url;
    EXPECT_EQ(error, "hosted bank url is not a valid URL") << url;
  }
  EXPECT_TRUE(server.requests().empty());
  // The scheme is compared without regard to case. This fetch runs last because it caches the pin,
  // after which the URLs above would succeed.
  ASSERT_TRUE(fetch("HTTPS://127.0.0.1:" + std::to_string(server.port()) + "/p.zip", pin)) << error;
}

TEST_F(HostedBank, ThePinMustMatchTheBytesExactly) {
  const std::string zip = makeZip({{"bank.json", kBankJson}});
  std::string pin = serve("/p.zip", zip);
  // The message quotes the first 16 digits of the hash that was received, not of the pin, so both
  // mismatches below give the same text.
  const std::string expected =
      "downloaded bytes hash to " + pin.substr(0, 16) + "\xE2\x80\xA6 which does not match the pinned sha256";
  std::string upper = pin;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  // A digest without any letter would be unchanged by the conversion, and the next check would
  // then prove nothing.
  ASSERT_NE(upper, pin);
  // Uppercase digits pass the 64-hex check, so the download happens, but the comparison is exact
  // and they do not match the lowercase digest.
  EXPECT_FALSE(fetch(server.url("/p.zip"), upper));
  EXPECT_EQ(error, expected);
  // Only the last digit differs, so a comparison of the quoted 16 digits alone would wrongly
  // succeed.
  std::string other = pin;
  other[63] = other[63] == '0' ? '1' : '0';
  EXPECT_FALSE(fetch(server.url("/p.zip"), other));
  EXPECT_EQ(error, expected);
  expectCache({});
}

TEST_F(HostedBank, ServerFailures) {
  const std::string zip = makeZip({{"bank.json", kBankJson}});
  const std::string pin = sha256Of(zip);
  const std::string plain = "http://127.0.0.1:" + std::to_string(server.port()) + "/p.zip";
  server.route("/to-http", {302, "", plain});
  server.route("/to-https", {301, "", server.url("/p.zip")});
  server.route("/p.zip", {200, zip});
  // The last value is half the archive's length: the transfer breaks off there, and must be
  // reported as a lost connection and not as a wrong hash.
  server.route("/cut", {200, zip, "", static_cast<long>(zip.size() / 2)});
  // A reply of 200 without any bytes is a failed download in its own right, reported before the
  // pin is compared.
  server.route("/empty", {200, ""});
  server.route("/gone", {500, "oops"});
  struct {
    const char* path;
    const char* error;
  } failures[] = {
      {"/missing", "HTTP 404"},
      {"/gone", "HTTP 500"},
      {"/to-http", "the server redirected the download away from https"},
      {"/cut", "the network connection was lost"},
      {"/empty", "download failed"},
  };
  for (const auto& f : failures) {
    EXPECT_FALSE(fetch(server.url(f.path), pin)) << f.path;
    EXPECT_EQ(error, f.error) << f.path;
    EXPECT_EQ(folder, "");
  }
  // The redirect to http was never followed.
  std::vector<std::string> seen = server.requests();
  // Has to be counted before the fetch below, which does reach /p.zip through the redirect that
  // stays on https.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "/p.zip"), 0);
  expectCache({});
  ASSERT_TRUE(fetch(server.url("/to-https"), pin)) << error;
}

TEST_F(HostedBank, AnUntrustedCertificateFails) {
  const std::string pin = serve("/p.zip", makeZip({{"bank.json", kBankJson}}));
  // The settings are passed anew with each fetch, so a change made after SetUp still takes effect.
  settings.caBundle.clear();  // the system's authorities do not know the loopback certificate
  EXPECT_FALSE(fetch(server.url("/p.zip"), pin));
  EXPECT_EQ(error, "the certificate for this server is invalid");
}

// A server that never answers must end the fetch through the no-progress limit. The pin only has
// to be well formed, as no bytes arrive to compare it with.
TEST(HostedBankSilentServer, TimesOutAfterTheNoProgressTime) {
  dropProxySettings();
  ScratchFolder scratch;
  LoopbackHttps silent(scratch.path(), LoopbackHttps::Mode::silent);
  ASSERT_TRUE(silent.started()) << silent.failure();
  HostedBankSettings settings;
  settings.cacheRoot = scratch / "cache";
  settings.caBundle = silent.caBundle();
  settings.noProgressSeconds = 1.0;
  std::string folder, error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(fetchHostedBank(silent.url("/p.zip"), std::string(64, 'a'), folder, error, settings));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(error, "the request timed out");
  // The limit is 1 second. The lower bound leaves a little room for timer rounding and shows that
  // the call really waited; the wide upper bound tolerates a slow machine while still catching a
  // fetch that ignores the setting.
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 10.0);
}

TEST_F(HostedBank, UnreadableArchivesLeaveNothingBehind) {
  // A pack already cached under another pin is never touched.
  writeText(settings.cacheRoot + "/" + std::string(64, 'b') + "/bank.json", kBankJson);
  // The second cut looks for "RIFF" in the archive's bytes and keeps two of its four letters. That
  // works only while makeZip stores entries uncompressed and the text appears nowhere earlier; the
  // descriptor does not contain it.
  const std::string good = makeZip({{"bank.json", kBankJson}, {"a.wav", "RIFF"}});
  struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"cut inside the first entry", good.substr(0, 40)},
      {"cut inside the second entry", good.substr(0, good.find("RIFF") + 2)},
      {"random bytes", std::string("\x13\x37 this is no archive at all \xff\xfe", 32)},
      {"only a local header", good.substr(0, 30)},
  };
  for (const auto& c : cases) {
    // The pin is the hash of the damaged bytes themselves, so the pin check passes and it is the
    // unpacking that has to fail.
    const std::string pin = serve("/bad.zip", c.bytes);
    EXPECT_FALSE(fetch(server.url("/bad.zip"), pin)) << c.what;
    EXPECT_EQ(error, "the downloaded archive is not a readable zip") << c.what;
    // Neither a folder for the new pin nor a half-unpacked staging folder may remain; the earlier
    // pack is still complete.
    expectCache({std::string(64, 'b') + "/", std::string(64, 'b') + "/bank.json"});
  }
}

TEST_F(HostedBank, APlainFileAtTheCachePathIsReplaced) {
  const std::string pin = serve("/p.zip", makeZip({{"bank.json", kBankJson}}));
  writeText(settings.cacheRoot + "/" + pin, "not a folder");
  ASSERT_TRUE(fetch(server.url("/p.zip"), pin)) << error;
  // One request shows that the plain file was not taken for a cached pack.
  EXPECT_EQ(server.requests().size(), 1u);
  expectCache({pin + "/", pin + "/bank.json"});
}

TEST_F(HostedBank, ACacheRootThatCannotBeMadeFails) {
  // The parent of the cache root is a plain file, so creating the folder fails even for a user
  // with full rights, which a permission-based test could not promise.
  writeText(scratch / "file", "a plain file where a folder should be");
  settings.cacheRoot = scratch / "file/banks";
  const std::string pin = serve("/p.zip", makeZip({{"bank.json", kBankJson}}));
  EXPECT_FALSE(fetch(server.url("/p.zip"), pin));
  EXPECT_EQ(error, "cannot create the bank cache directory");
  // The cache folder is made before the download starts, so a root that cannot be used costs no
  // transfer.
  EXPECT_TRUE(server.requests().empty());
}

// Entries that would write outside the staging folder, or make links: the
// whole archive is refused and nothing appears anywhere in the scratch tree.
TEST_F(HostedBank, UnsafeArchivesAreRefused) {
  // Where the climbing entries would land: from a staging folder directly below the cache root,
  // ../../outside.txt leaves that folder and the cache and ends in the scratch folder.
  const std::string outside = scratch / "outside.txt";
  struct {
    const char* what;
    std::vector<ZipEntry> entries;
  } cases[] = {
      {"zip-slip", {{"bank.json", kBankJson}, {"../../outside.txt", "x"}}},
      {"climbing inside a folder", {{"pack/bank.json", kBankJson}, {"pack/../../../outside.txt", "x"}}},
      {"absolute path", {{"bank.json", kBankJson}, {outside, "x"}}},
      {"symbolic link", {{"bank.json", kBankJson}, zipLink("up", "../..")}},
      {"file through a link", {zipLink("up", "../.."), {"up/outside.txt", "x"}}},
      {"link to an absolute path", {zipLink("abs", scratch.path())}},
      {"character device", {{"bank.json", kBankJson}, {"dev", "", S_IFCHR | 0644}}},
      // A file in place of the staging folder itself, or of a folder in it.
      {"file named \".\"", {{".", "x"}}},
      {"file named \"pack/.\"", {zipFolder("pack/"), {"pack/.", "x"}}},
  };
  // Taken before the first fetch, so it has no cache folder yet but does include whatever the
  // server keeps in the scratch folder.
  const std::set<std::string> before = listTree(scratch.path());
  for (const auto& c : cases) {
    const std::string pin = serve("/unsafe.zip", makeZip(c.entries));
    EXPECT_FALSE(fetch(server.url("/unsafe.zip"), pin)) << c.what;
    EXPECT_EQ(error, "the downloaded archive is not a readable zip") << c.what;
    std::set<std::string> after = listTree(scratch.path());
    // Only the empty cache folder itself is forgiven. Anything left inside it would be listed
    // under its own name and make the comparison fail.
    after.erase("cache/");
    EXPECT_EQ(after, before) << c.what;
    // symlink_status looks at the item itself, so a link left there with a missing target would be
    // noticed too.
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside))) << c.what;
  }
}

// Zip has no hard links: an archive written with one (here by libarchive's
// own zip writer) carries the entry as a plain file, which lands inside the
// pack and nowhere else.
TEST_F(HostedBank, AHardLinkEntryStaysAPlainFileInsideThePack) {
  const std::string zipPath = scratch / "hardlink.zip";
  archive* writer = archive_write_new();
  ASSERT_EQ(archive_write_set_format_zip(writer), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(writer, zipPath.c_str()), ARCHIVE_OK);
  // Returns nothing because ASSERT_EQ leaves by a plain return; a failure ends only this call, not
  // the test around it.
  auto add = [&](const char* name, const std::string& data, const char* link) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name);
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
    if (link != nullptr) archive_entry_set_hardlink(entry, link);
    ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK);
    if (!data.empty()) archive_write_data(writer, data.data(), data.size());
    archive_entry_free(entry);
  };
  add("bank.json", kBankJson, nullptr);
  // The entry has no data and its link target points out of the pack, so extracting it as a real
  // link would reach a path outside the cache.
  add("linked", "", "../../outside.txt");
  archive_write_close(writer);
  archive_write_free(writer);
  std::ifstream in(zipPath, std::ios::binary);
  // The extra parentheses around the first argument keep this from being read as a function
  // declaration.
  const std::string zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Removed before the listing below, so that the archive does not count as part of the scratch
  // tree.
  fs::remove(zipPath);

  const std::set<std::string> before = listTree(scratch.path());
  const std::string pin = serve("/hl.zip", zip);
  ASSERT_TRUE(fetch(server.url("/hl.zip"), pin)) << error;
  EXPECT_EQ(listTree(folder), (std::set<std::string>{"bank.json", "linked"}));
  // The type is read without following links, so a symbolic link to a regular file would not pass.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder + "/linked")));
  // A count of 1 means that no other name shares this file's content.
  EXPECT_EQ(fs::hard_link_count(folder + "/linked"), 1u);
  std::set<std::string> after = listTree(scratch.path());
  // Drops the cache folder and everything in it, since this fetch is meant to succeed, and
  // compares the rest. erase returns the next position, so the loop moves on only when nothing was
  // erased.
  for (auto it = after.begin(); it != after.end();) it = it->rfind("cache/", 0) == 0 ? after.erase(it) : std::next(it);
  EXPECT_EQ(after, before);
}

TEST(HostedBankFolders, CacheRootFollowsTheUserDataFolder) {
  ScratchFolder scratch;
  // The values are copied because later setenv calls may overwrite what getenv pointed to. After
  // that the two pointers serve only to tell whether the variable was set at all.
  const char* oldXdg = std::getenv("XDG_DATA_HOME");
  const char* oldHome = std::getenv("HOME");
  const std::string keepXdg = oldXdg ? oldXdg : "", keepHome = oldHome ? oldHome : "";
  setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
  // The call also creates the missing folders, as the next line checks.
  EXPECT_EQ(hostedBankCacheRoot(), scratch / "data/Halvo/banks");
  EXPECT_TRUE(fs::is_directory(scratch / "data/Halvo/banks"));
  // A relative XDG_DATA_HOME is ignored.
  setenv("XDG_DATA_HOME", "relative/data", 1);
  // XDG_DATA_HOME still holds the relative path here, so the folder under HOME must win both in
  // this state and once the variable is unset.
  setenv("HOME", (scratch / "home").c_str(), 1);
  EXPECT_EQ(hostedBankCacheRoot(), scratch / "home/.local/share/Halvo/banks");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(hostedBankCacheRoot(), scratch / "home/.local/share/Halvo/banks");
  // A file where the folder should be: no cache root.
  writeText(scratch / "blocked/Halvo", "file");
  setenv("XDG_DATA_HOME", (scratch / "blocked").c_str(), 1);
  // The folder "banks" cannot be created below a plain file. The result is empty, with no fall
  // back to HOME, which is still set to a usable folder.
  EXPECT_EQ(hostedBankCacheRoot(), "");
  // A variable that was unset is unset again and not left as an empty text, because the
  // environment is shared with the tests that run after this one.
  if (oldXdg) setenv("XDG_DATA_HOME", keepXdg.c_str(), 1); else unsetenv("XDG_DATA_HOME");
  if (oldHome) setenv("HOME", keepHome.c_str(), 1); else unsetenv("HOME");
}

// The path given in is cleared on failure, so a caller cannot go on with its old folder by
// mistake. The error is the same text the page gets from halvo.pickFolder.
TEST(HostedBankFolders, NoFolderPicker) {
  std::string path = "/somewhere", error;
  EXPECT_FALSE(pickBankFolder(path, error));
  EXPECT_EQ(path, "");
  EXPECT_EQ(error, "this build has no folder picker");
}

}  // namespace
