// The bank messages of the editor through a loaded bundle: the page's side
// through the exported diagnostic-bridge functions, the processor's side
// through the host's connection proxies. Hosted packs come from a per-user
// cache in a scratch folder, so nothing here touches the network.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/banks/bank_state_text.h"
#include "tests/host/headless_host.h"

namespace {

using namespace halvo::test;
namespace fs = std::filesystem;
using Kind = HandlerCall::Kind;

using SinkFn = void (*)(void*, const char*, size_t);
using InstallFn = int32_t (*)(FUnknown*, SinkFn, void*);
using DeliverFn = int32_t (*)(FUnknown*, const char*, size_t);

void collect(void* context, const char* text, size_t length) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(text, length);
}

const std::string& kFactory = kFactoryPresetsMember;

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

    ASSERT_TRUE(host.load(ORVANE_TEST_BUNDLE)) << host.lastError();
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
  const std::string folder = scratch + "/no-pack-here";
  deliver("{\"type\":\"halvo.loadBank\",\"source\":\"user-folder\",\"bankPath\":\"" + folder +
          "\",\"instrument\":\"keys\"}");
  EXPECT_EQ(lastPayload("halvo.loadRuntimeBank"), "user-folder\n" + folder + "\n\nkeys");
  // The processor answered while the message was delivered.
  const std::string answer = lastPayload("halvo.runtimeBankResult");
  ASSERT_EQ(bankReplies().size(), 1u);
  EXPECT_EQ(bankReplies()[0],
            bankState("loadBank", "", kFactory, errorTail(answer.substr(0, answer.find('\n')), "keys")));
}

TEST_F(BankBundle, HostedPacksComeFromTheCacheAndBankPresetsApply) {
  const std::string pin(64, 'a');
  const std::string cached = scratch + "/Halvo/banks/" + pin;
  fs::create_directories(cached);
  std::ofstream(cached + "/bank.json") << "{}";
  const std::string url = "https://127.0.0.1:9/pack.zip";  // never fetched: the pin is cached
  deliver("{\"type\":\"halvo.loadBank\",\"source\":\"hosted\",\"url\":\"" + url + "\",\"sha256\":\"" + pin + "\"}");
  EXPECT_EQ(lastPayload("halvo.loadRuntimeBank"), "hosted\n" + cached + "\n" + pin + "\n");
  const std::string answer = lastPayload("halvo.runtimeBankResult");
  ASSERT_EQ(bankReplies().size(), 1u);
  EXPECT_EQ(bankReplies()[0],
            bankState("loadBank", "", kFactory, errorTail(answer.substr(0, answer.find('\n')), url)));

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

}  // namespace
