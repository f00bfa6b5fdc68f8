// The bank messages of the editor through the product bundle: the page's
// side through the exported diagnostic-bridge functions, the processor's side
// through the host's connection proxies, the processor loading the fixture
// packs for real. The per-user cache lives in a scratch folder; hosted packs
// come from it or from a loopback HTTPS server, never from the network.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/banks/bank_state_text.h"
#include "tests/banks/bank_test_support.h"
#include "tests/banks/loopback_https.h"
#include "tests/banks/zip_builder.h"
#include "tests/host/headless_host.h"
#include "tests/product/product_support.h"

namespace {

using namespace halvo::test;
using halvo::sha256Hex;
namespace fs = std::filesystem;
using Kind = HandlerCall::Kind;

using SinkFn = void (*)(void*, const char*, size_t);
using InstallFn = int32_t (*)(FUnknown*, SinkFn, void*);
using DeliverFn = int32_t (*)(FUnknown*, const char*, size_t);

void collect(void* context, const char* text, size_t length) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(text, length);
}

const std::string& kFactory = kFactoryPresetsMember;
const std::string kPacks = std::string(ORVANE_BANK_FIXTURES) + "/packs";
const std::string kRefused = "the engine refused the staged bank (arena capacity)";

// Every file of a fixture pack, as zip entries below `prefix`.
std::vector<ZipEntry> packEntries(const std::string& pack, const std::string& prefix) {
  std::vector<ZipEntry> entries;
  for (const auto& item : fs::recursive_directory_iterator(pack)) {
    if (!item.is_regular_file()) continue;
    std::ifstream in(item.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    entries.push_back({prefix + fs::relative(item.path(), pack).string(), bytes});
  }
  return entries;
}

class BankBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvane-bank-bundle.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch = pattern;
    const char* old = std::getenv("XDG_DATA_HOME");
    hadXdg = old != nullptr;
    if (hadXdg) oldXdg = old;
    setenv("XDG_DATA_HOME", scratch.c_str(), 1);

    orvane_product_test::pinBundle();
    ASSERT_TRUE(host.load(orvane_product_test::bundleDir())) << host.lastError();
    ASSERT_TRUE(host.createAll()) << host.lastError();
    auto install = reinterpret_cast<InstallFn>(dlsym(host.moduleHandle(), "halvoInstallDiagnosticBridgeSink"));
    deliverFn = reinterpret_cast<DeliverFn>(dlsym(host.moduleHandle(), "halvoDeliverDiagnosticBridgeMessage"));
    ASSERT_TRUE(install && deliverFn);
    ASSERT_EQ(install(host.controller(), &collect, &received), 1);
    host.clearMessages();
    host.componentHandler().clear();
  }
  void TearDown() override {
    host.unload();
    if (hadXdg) {
      setenv("XDG_DATA_HOME", oldXdg.c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
    std::error_code ec;
    fs::remove_all(scratch, ec);
  }

  void deliver(const std::string& text) {
    received.clear();
    ASSERT_EQ(deliverFn(host.controller(), text.data(), text.size()), 1);
  }
  void fromProcessor(const std::string& id, const std::string& payload) {
    received.clear();
    auto message = host.newMessage(id);
    message->getAttributes()->setBinary("json", payload.data(), static_cast<uint32>(payload.size()));
    host.sendToController(message.get());
  }
  // What the page received apart from the runtime-health reports a failed
  // load also sends.
  std::vector<std::string> bankReplies() const {
    std::vector<std::string> out;
    for (const std::string& text : received) {
      if (text.rfind("{\"type\":\"halvo.runtimeDiagnostics\"", 0) != 0) out.push_back(text);
    }
    return out;
  }
  // The payload of the last message with this id, either way.
  std::string lastPayload(const std::string& id) {
    auto sent = host.messagesWithId(id);
    return sent.empty() ? std::string("(none)") : sent.back().binaryAttr("json");
  }

  std::string scratch;
  bool hadXdg = false;
  std::string oldXdg;
  std::vector<std::string> received;  // before the host: the sink writes here until teardown
  HeadlessHost host;
  DeliverFn deliverFn = nullptr;
};

TEST_F(BankBundle, MessagesAnsweredWithoutTheProcessor) {
  struct {
    std::string message;
    std::string reply;
  } cases[] = {
      {"{\"type\":\"halvo.getBankState\"}", bankState("query", "", kFactory, "")},
      {"{\"type\":\"halvo.loadBank\",\"source\":\"embedded\",\"id\":\"kit-1\"}",
       bankState("loadBank", "", kFactory, errorTail("bank-missing", "kit-1"))},
      {"{\"type\":\"halvo.loadBank\",\"source\":\"user-folder\",\"bankPath\":\"\"}",
       bankState("loadBank", "", kFactory, errorTail("bank-missing", "user-folder"))},
      {"{\"type\":\"halvo.loadBankPreset\",\"id\":\"nope\"}",
       bankState("loadBank", "", kFactory, errorTail("bank-missing", "nope"))},
      {"{\"type\":\"halvo.loadBank\",\"source\":\"hosted\",\"url\":\"https://127.0.0.1:9/p.zip\",\"sha256\":\"abc\"}",
       bankState("loadBank", "", kFactory, errorTail("bank-fetch-failed", "https://127.0.0.1:9/p.zip"))},
      {"{\"type\":\"halvo.loadBank\",\"source\":\"hosted\",\"url\":\"http://127.0.0.1:9/p.zip\",\"sha256\":\"" +
           std::string(64, 'd') + "\"}",
       bankState("loadBank", "", kFactory, errorTail("bank-fetch-failed", "http://127.0.0.1:9/p.zip"))},
      {"{\"type\":\"halvo.pickFolder\"}",
       "{\"type\":\"halvo.folderPicked\",\"ok\":false,\"error\":\"this build has no folder picker\"}"},
  };
  for (const auto& c : cases) {
    deliver(c.message);
    ASSERT_EQ(received.size(), 1u) << c.message;
    EXPECT_EQ(received[0], c.reply);
  }
  EXPECT_TRUE(host.messagesWithId("halvo.loadRuntimeBank").empty());
  // The failed fetches made the cache root, and nothing inside it.
  EXPECT_TRUE(fs::is_empty(scratch + "/Halvo/banks"));
}

TEST_F(BankBundle, FolderRequestsGoToTheProcessorAndItsAnswerToThePage) {
  struct {
    std::string folder;
    std::string instrument;
    std::string answer;
    std::string code;
    std::string requested;
  } cases[] = {
      // A pack that loads without fault is refused by this product's kernel host.
      {kPacks + "/good", "drums", "bank-too-large\n" + kRefused, "bank-too-large", "drums"},
      {kPacks + "/good", "", "bank-too-large\n" + kRefused, "bank-too-large", kPacks + "/good"},
      {kPacks + "/good", "nope",
       "bank-instrument-unknown\nbank demo-pack has no instrument or kit \"nope\" (known: piano, pad, drums)",
       "bank-instrument-unknown", "nope"},
      {scratch + "/no-pack-here", "keys", "bank-missing\ncannot read " + scratch + "/no-pack-here/bank.json",
       "bank-missing", "keys"},
  };
  for (const auto& c : cases) {
    host.clearMessages();
    deliver("{\"type\":\"halvo.loadBank\",\"source\":\"user-folder\",\"bankPath\":\"" + c.folder +
            "\",\"instrument\":\"" + c.instrument + "\"}");
    EXPECT_EQ(lastPayload("halvo.loadRuntimeBank"), "user-folder\n" + c.folder + "\n\n" + c.instrument);
    // The processor answered while the message was delivered.
    EXPECT_EQ(lastPayload("halvo.runtimeBankResult"), c.answer);
    // Its health report reached the page as well as the bank state.
    EXPECT_NE(received.size(), bankReplies().size()) << c.folder;
    ASSERT_EQ(bankReplies().size(), 1u);
    EXPECT_EQ(bankReplies()[0], bankState("loadBank", "", kFactory, errorTail(c.code, c.requested)));
  }
}

TEST_F(BankBundle, HostedPacksComeFromTheCacheAndBankPresetsApply) {
  const std::string pin(64, 'a');
  const std::string cached = scratch + "/Halvo/banks/" + pin;
  fs::create_directories(scratch + "/Halvo/banks");
  fs::copy(kPacks + "/good", cached, fs::copy_options::recursive);
  const std::string url = "https://127.0.0.1:9/pack.zip";  // never fetched: the pin is cached
  deliver("{\"type\":\"halvo.loadBank\",\"source\":\"hosted\",\"url\":\"" + url + "\",\"sha256\":\"" + pin + "\"}");
  EXPECT_EQ(lastPayload("halvo.loadRuntimeBank"), "hosted\n" + cached + "\n" + pin + "\n");
  EXPECT_EQ(lastPayload("halvo.runtimeBankResult"), "bank-too-large\n" + kRefused);
  ASSERT_EQ(bankReplies().size(), 1u);
  EXPECT_EQ(bankReplies()[0], bankState("loadBank", "", kFactory, errorTail("bank-too-large", url)));

  // A processor whose kernel host took a bank would answer with its lines.
  // This one has already answered the request above with an error, which
  // cleared the request's source, so the page gets the presets without a
  // "runtime" block.
  fromProcessor("halvo.runtimeBankResult",
                "ok\n\nkeys\tKeys\tinstruments\nkeys\tKeys\tinstruments\n\x01p1\tWarm\tkeys\tfm.feedback=0.25");
  const std::string runtime;
  const std::string presets =
      "{\"bankScoped\":true,\"items\":[{\"id\":\"p1\",\"name\":\"Warm\",\"instrument\":\"keys\","
      "\"params\":{\"fm.feedback\":0.25}}]}";
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], bankState("loadBank", runtime, presets, ""));

  // Its preset edits the parameter as the host sees it and tells the page.
  host.clearMessages();
  host.componentHandler().clear();
  deliver("{\"type\":\"halvo.loadBankPreset\",\"id\":\"p1\"}");
  auto calls = host.componentHandler().calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].kind, Kind::BeginEdit);
  EXPECT_EQ(calls[1].kind, Kind::PerformEdit);
  EXPECT_EQ(calls[1].id, 21u);
  EXPECT_EQ(calls[2].kind, Kind::EndEdit);
  EXPECT_EQ(lastPayload("halvo.diag.presetLoaded"), "p1");
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].rfind("{\"type\":\"halvo.paramChanged\",\"path\":\"fm.feedback\",", 0), 0u) << received[0];
  EXPECT_EQ(received[1], bankState("loadBank", runtime, presets, ""));
}

// The product downloads with the system's certificate authorities only. A
// child process sees the loopback server's certificate as the system's CA
// bundle through private user and mount namespaces; nothing outside it
// changes. False when the system grants no such namespaces.
bool trustOnlyInThisProcess(const std::string& ca) {
  const std::string uid = std::to_string(getuid()), gid = std::to_string(getgid());
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  auto put = [](const char* file, const std::string& text) {
    const int fd = open(file, O_WRONLY);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
  };
  if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", uid + " " + uid + " 1") ||
      !put("/proc/self/gid_map", gid + " " + gid + " 1")) {
    return false;
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return mount(ca.c_str(), "/etc/ssl/certs/ca-certificates.crt", nullptr, MS_BIND, nullptr) == 0;
}

void writeText(int fd, const std::string& text) {
  const uint64_t size = text.size();
  if (write(fd, &size, sizeof size) != sizeof size) _exit(3);
  if (size != 0 && write(fd, text.data(), size) != static_cast<ssize_t>(size)) _exit(3);
}

bool readText(int fd, std::string& text) {
  uint64_t size = 0;
  if (read(fd, &size, sizeof size) != sizeof size) return false;
  text.assign(size, '\0');
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, text.data() + got, size - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

TEST(BankBundleHosted, DownloadedPackIsUnpackedIntoTheCacheAndLoaded) {
  if (!fs::exists("/etc/ssl/certs/ca-certificates.crt")) GTEST_SKIP() << "no system CA bundle to stand in for";
  orvane_product_test::pinBundle();
  ScratchFolder scratch;
  LoopbackHttps server(scratch.path());
  ASSERT_TRUE(server.started()) << server.failure();
  // The pack inside one folder, beside a hidden entry.
  std::vector<ZipEntry> entries = packEntries(kPacks + "/good", "demo/");
  entries.push_back({".hidden", "x"});
  const std::string zip = makeZip(entries);
  const std::string pin = sha256Of(zip);
  server.route("/pack.zip", {200, zip, "", -1});
  const std::string url = server.url("/pack.zip");
  const std::string dataHome = scratch / "data";

  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    if (!trustOnlyInThisProcess(server.caBundle())) _exit(77);
    setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    dropProxySettings();
    std::vector<std::string> received;
    HeadlessHost host;
    if (!host.load(orvane_product_test::bundleDir()) || !host.createAll()) _exit(4);
    auto install = reinterpret_cast<InstallFn>(dlsym(host.moduleHandle(), "halvoInstallDiagnosticBridgeSink"));
    auto deliver = reinterpret_cast<DeliverFn>(dlsym(host.moduleHandle(), "halvoDeliverDiagnosticBridgeMessage"));
    if (!install || !deliver || install(host.controller(), &collect, &received) != 1) _exit(5);
    host.clearMessages();
    const std::string message =
        "{\"type\":\"halvo.loadBank\",\"source\":\"hosted\",\"url\":\"" + url + "\",\"sha256\":\"" + pin + "\"}";
    if (deliver(host.controller(), message.data(), message.size()) != 1) _exit(6);
    for (const char* id : {"halvo.loadRuntimeBank", "halvo.runtimeBankResult"}) {
      auto sent = host.messagesWithId(id);
      writeText(pipeFds[1], sent.empty() ? std::string("(none)") : sent.back().binaryAttr("json"));
    }
    std::string replies;
    for (const std::string& text : received) {
      if (text.rfind("{\"type\":\"halvo.runtimeDiagnostics\"", 0) != 0) replies += text + "\n";
    }
    writeText(pipeFds[1], replies);
    _exit(0);  // the child's host and module go with the process
  }
  close(pipeFds[1]);
  std::string request, result, replies;
  const bool read = readText(pipeFds[0], request) && readText(pipeFds[0], result) && readText(pipeFds[0], replies);
  close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private user and mount namespaces here";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(read);

  const std::string cached = dataHome + "/Halvo/banks/" + pin;
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"/pack.zip"}));
  EXPECT_EQ(listTree(cached), listTree(kPacks + "/good"));
  EXPECT_EQ(request, "hosted\n" + cached + "\n" + pin + "\n");
  EXPECT_EQ(result, "bank-too-large\n" + kRefused);
  EXPECT_EQ(replies, bankState("loadBank", "", kFactory, errorTail("bank-too-large", url)) + "\n");
}

}  // namespace
