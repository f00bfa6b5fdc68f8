// BankControl against a recording host: every bank message of the page, the
// hosted path through a loopback HTTPS server, and the processor's replies.

#include <gtest/gtest.h>

#include <memory>

#include "controller/bank_control.h"
#include "controller/bridge_message.h"
#include "plugin/json.h"
#include "tests/banks/bank_state_text.h"
#include "tests/banks/bank_test_support.h"
#include "tests/banks/loopback_https.h"
#include "tests/banks/zip_builder.h"

namespace {

using namespace halvo;
using namespace halvo::test;

// The defaulted comparison lets a test check all four fields of a request in one EXPECT_EQ.
struct Request {
  std::string source, path, sha256, instrument;
  bool operator==(const Request&) const = default;
};

// Keeps what the control asks of its host in call order, so a test can check both what happened
// and what did not happen yet. It never answers a bank request itself: each test plays the
// processor by calling adoptRuntimeBankReply.
class RecordingHost final : public BankControlHost {
 public:
  void sendBankJson(const std::string& json) override { sent.push_back(json); }
  void editParam(uint32_t index, double plain) override { edits.emplace_back(index, plain); }
  double readParam(uint32_t) const override { return 0.0; }
  void requestRuntimeBank(const std::string& source, const std::string& path, const std::string& sha256,
                          const std::string& instrument) override {
    requests.push_back({source, path, sha256, instrument});
  }
  bool applyPadOverrides(const SamplerPadOverrides&) override { return padsTaken; }
  // Forwards to the real picker, so its error text is what the page message carries.
  bool pickFolder(std::string& path, std::string& error) override { return pickBankFolder(path, error); }
  void notePresetSelected(const std::string& id, const std::string& name) override {
    selected.emplace_back(id, name);
  }

  std::vector<std::string> sent;
  std::vector<std::pair<uint32_t, double>> edits;
  std::vector<Request> requests;
  std::vector<std::pair<std::string, std::string>> selected;
  // The answer applyPadOverrides gives; a test sets it to false to play a processor that refuses
  // the pads.
  bool padsTaken = true;
};

const std::string& kFactory = kFactoryPresetsMember;

class BankControlTest : public ::testing::Test {
 protected:
  // The proxy variables are cleared before any download, and the settings are filled in before the
  // control is made from them. The server's own CA bundle is what lets its certificate pass.
  void SetUp() override {
    dropProxySettings();
    ASSERT_TRUE(server.started()) << server.failure();
    settings.cacheRoot = scratch / "cache";
    settings.caBundle = server.caBundle();
    bank = makeBankControl(host, settings);
  }

  // Takes the same way in as a real page message: the JSON text is parsed, then handed to the
  // control. The `handled` argument is the expected return value, so a message the control should
  // ignore is passed with false.
  void page(const std::string& json, bool handled = true) {
    BridgeMessage m;
    ASSERT_TRUE(parseBridgeMessage(json.data(), json.size(), m)) << json;
    EXPECT_EQ(bank->handleMessage(m), handled) << json;
  }
  // An empty string stands for "nothing sent", so a test that expects a message fails with a
  // readable difference instead of reading back() of an empty vector.
  std::string last() const { return host.sent.empty() ? std::string() : host.sent.back(); }

  ScratchFolder scratch;
  // Built from the scratch folder's path, so `scratch` has to be declared first. Members are
  // destroyed in reverse order, which also makes `bank` go before the host and settings it was
  // made with.
  LoopbackHttps server{scratch.path()};
  HostedBankSettings settings;
  RecordingHost host;
  std::unique_ptr<BankControl> bank;
};

TEST_F(BankControlTest, QueriesAndTheMessagesWithoutABank) {
  page("{\"type\":\"halvo.getBankState\"}");
  EXPECT_EQ(last(), bankState("query", "", kFactory, ""));
  // The requested id is the message's own id when it has one. The user-folder message has only an
  // empty bankPath, so its error names the source instead. A missing source is treated like the
  // embedded one here.
  struct {
    const char* message;
    const char* code;
    const char* requested;
  } cases[] = {
      {"{\"type\":\"halvo.loadBank\",\"source\":\"embedded\",\"id\":\"kit-1\"}", "bank-missing", "kit-1"},
      {"{\"type\":\"halvo.loadBank\",\"id\":\"kit-2\"}", "bank-missing", "kit-2"},
      {"{\"type\":\"halvo.loadBank\",\"source\":\"user-folder\",\"bankPath\":\"\"}", "bank-missing", "user-folder"},
      {"{\"type\":\"halvo.loadBankPreset\",\"id\":\"p9\"}", "bank-missing", "p9"},
  };
  for (const auto& c : cases) {
    host.sent.clear();
    page(c.message);
    ASSERT_EQ(host.sent.size(), 1u) << c.message;
    EXPECT_EQ(last(), bankState("loadBank", "", kFactory,
                                std::string(",\"error\":{\"code\":\"") + c.code + "\",\"requestedId\":\"" +
                                    c.requested + "\"}"));
  }
  host.sent.clear();
  // A load without an id or with an empty one, pad overrides without pads, and a message type the
  // control does not serve are all reported as not handled. They must leave no trace: neither a
  // state for the page nor a request to the host.
  for (const char* ignored : {"{\"type\":\"halvo.loadBank\",\"source\":\"embedded\"}",
                              "{\"type\":\"halvo.loadBankPreset\",\"id\":\"\"}", "{\"type\":\"halvo.setPadOverrides\"}",
                              "{\"type\":\"halvo.setParam\",\"path\":\"x\",\"value\":1}"}) {
    page(ignored, false);
  }
  EXPECT_TRUE(host.sent.empty());
  EXPECT_TRUE(host.requests.empty());

  page("{\"type\":\"halvo.pickFolder\"}");
  EXPECT_EQ(last(), "{\"type\":\"halvo.folderPicked\",\"ok\":false,\"error\":\"this build has no folder picker\"}");
}

TEST_F(BankControlTest, PadOverridesAreKeptOnlyWhenTheProcessorTookThem) {
  // The refusal comes first, while nothing is stored yet, so the empty checks below show that
  // refused pads are neither kept nor announced.
  host.padsTaken = false;
  page("{\"type\":\"halvo.setPadOverrides\",\"pads\":{\"kick\":{\"gain\":0.5}}}");
  EXPECT_TRUE(host.sent.empty());
  EXPECT_TRUE(bank->padOverrides().empty());
  host.padsTaken = true;
  page("{\"type\":\"halvo.setPadOverrides\",\"pads\":{\"kick\":{\"gain\":0.5}}}");
  EXPECT_EQ(last(), bankState("setPadOverrides", "", kFactory, "", "{\"kick\":{\"gain\":0.5}}"));
  EXPECT_EQ(bank->padOverrides().size(), 1u);
  // Sends a state without a page message, to show that the stored pads are part of every later
  // state and not only of the answer to setPadOverrides.
  bank->sendBankState("restore", nullptr, nullptr);
  EXPECT_EQ(last(), bankState("restore", "", kFactory, "", "{\"kick\":{\"gain\":0.5}}"));
}

TEST_F(BankControlTest, FolderPacksAndTheProcessorsReplies) {
  page("{\"type\":\"halvo.loadBank\",\"source\":\"user-folder\",\"bankPath\":\"/packs/a\",\"sha256\":\"s\"}");
  ASSERT_EQ(host.requests.size(), 1u);
  EXPECT_EQ(host.requests[0], (Request{"user-folder", "/packs/a", "s", ""}));
  EXPECT_TRUE(host.sent.empty());  // the state follows the processor's answer

  // A bank that staged, with its instrument, positionings and presets.
  bank->adoptRuntimeBankReply(
      "ok\n\nkeys\tKeys\tinstruments\nkeys\tKeys\tinstruments\ndrums\tDrums\tkits\n"
      "\x01p1\tBright\tkeys\tfm.feedback=0.1\x1Fmaster.level=1\x1Fno.such=3\n\x01p2\tKit\tdrums\top1.level=0.5");
  // Read against the reply above: "ok", an empty line, then tab-separated rows of id, name and
  // list. The first row is the current instrument and the rows after it are the positionings,
  // which is why keys appears twice. Rows that start with \x01 are presets, with \x1F between
  // their parameters.
  const std::string runtime =
      ",\"runtime\":{\"source\":\"user-folder\",\"locator\":\"/packs/a\",\"instrument\":{\"id\":\"keys\","
      "\"name\":\"Keys\",\"list\":\"instruments\"},\"positionings\":[{\"id\":\"keys\",\"name\":\"Keys\","
      "\"list\":\"instruments\"},{\"id\":\"drums\",\"name\":\"Drums\",\"list\":\"kits\"}]}";
  // Values are printed with enough digits to read back as the same double, so 0.1 becomes
  // 0.10000000000000001 while 1 and 3 stay short. The unknown name no.such is still listed; it
  // only drops out when the preset is applied.
  const std::string bankPresets =
      "{\"bankScoped\":true,\"items\":[{\"id\":\"p1\",\"name\":\"Bright\",\"instrument\":\"keys\",\"params\":{"
      "\"fm.feedback\":0.10000000000000001,\"master.level\":1,\"no.such\":3}},{\"id\":\"p2\",\"name\":\"Kit\","
      "\"instrument\":\"drums\",\"params\":{\"op1.level\":0.5}}]}";
  EXPECT_EQ(last(), bankState("loadBank", runtime, bankPresets, ""));

  // A preset of the current instrument edits the parameters it names.
  host.sent.clear();
  page("{\"type\":\"halvo.loadBankPreset\",\"id\":\"p1\"}");
  using Edits = std::vector<std::pair<uint32_t, double>>;
  // The preset names three parameters but only two edits arrive: fm.feedback goes to index 21 and
  // master.level to index 24, while no.such matches no parameter and is skipped.
  EXPECT_EQ(host.edits, (Edits{{21, 0.1}, {24, 1.0}}));
  EXPECT_EQ(host.selected, (std::vector<std::pair<std::string, std::string>>{{"p1", "Bright"}}));
  // No new bank is needed here, so the state goes out at once, without a processor reply.
  EXPECT_EQ(last(), bankState("loadBank", runtime, bankPresets, ""));

  // A preset of another instrument asks for the same pack with it and waits
  // for the processor before telling the page.
  host.sent.clear();
  host.edits.clear();
  page("{\"type\":\"halvo.loadBankPreset\",\"id\":\"p2\"}");
  ASSERT_EQ(host.requests.size(), 2u);
  // The pin "s" from the first load is repeated along with source and path; only the instrument
  // changes, to the one the preset names.
  EXPECT_EQ(host.requests[1], (Request{"user-folder", "/packs/a", "s", "drums"}));
  // The edit is made together with the request, before the processor has answered; only the state
  // for the page waits.
  EXPECT_EQ(host.edits, (Edits{{2, 0.5}}));
  EXPECT_TRUE(host.sent.empty());

  // A failure names the requested instrument and clears the runtime facts.
  bank->adoptRuntimeBankReply("bank-instrument-unknown\nbank demo has no instrument or kit \"drums\"");
  // The preset load asked for "drums", so the error names that and not the pack's path. The
  // runtime member is gone and the presets are the factory list again.
  EXPECT_EQ(last(), bankState("loadBank", "", kFactory,
                              ",\"error\":{\"code\":\"bank-instrument-unknown\",\"requestedId\":\"drums\"}"));
  host.sent.clear();
  // p1 was a preset of the bank that has just been cleared, so its id is no longer known.
  page("{\"type\":\"halvo.loadBankPreset\",\"id\":\"p1\"}");
  EXPECT_NE(last().find("\"code\":\"bank-missing\",\"requestedId\":\"p1\""), std::string::npos);
}

TEST_F(BankControlTest, ErrorRepliesNameTheLocatorWhenNoInstrumentWasAsked) {
  page("{\"type\":\"halvo.loadBank\",\"source\":\"user-folder\",\"bankPath\":\"/packs/b\"}");
  bank->adoptRuntimeBankReply("bank-malformed\nbank.json is not a JSON object");
  // The load named no instrument, so the requested id falls back to the path. The second line of
  // the reply, the detail text, does not reach the page.
  EXPECT_EQ(last(), bankState("loadBank", "", kFactory,
                              ",\"error\":{\"code\":\"bank-malformed\",\"requestedId\":\"/packs/b\"}"));
  // An "ok" whose presets carry no parameters: the runtime block without
  // bank presets.
  page("{\"type\":\"halvo.loadBank\",\"source\":\"user-folder\",\"bankPath\":\"/packs/b\"}");
  // Neither preset yields a parameter: p has "x" without a value and q has an empty field. The
  // presets member therefore stays the factory list. With no instrument rows, the runtime member
  // has no "instrument" and its positionings are empty.
  bank->adoptRuntimeBankReply("ok\n\n\x01p\tP\t\tx\n\x01q\tQ\t\t");
  EXPECT_EQ(last(), bankState("loadBank",
                              ",\"runtime\":{\"source\":\"user-folder\",\"locator\":\"/packs/b\",\"positionings\":[]}",
                              kFactory, ""));
  // The processor could not be reached.
  bank->adoptRuntimeBankReply("missing\n/packs/b");
  // The first line of a reply is passed on as the code unchanged, even one that does not start
  // with "bank-".
  EXPECT_EQ(last(),
            bankState("loadBank", "", kFactory, ",\"error\":{\"code\":\"missing\",\"requestedId\":\"/packs/b\"}"));
}

TEST_F(BankControlTest, ARestoredReferenceNamesTheFailedBank) {
  // No page message comes before the reply, so the restored reference is the only place the
  // requested id can come from. Its instrument is empty, hence the URL is named.
  bank->adoptRestoredRef("hosted", "https://example.invalid/p.zip", std::string(64, 'a'), "", "p1");
  bank->adoptRuntimeBankReply("bank-missing\ncannot read /x/bank.json");
  EXPECT_EQ(last(), bankState("loadBank", "", kFactory,
                              ",\"error\":{\"code\":\"bank-missing\",\"requestedId\":\"https://example.invalid/p.zip\"}"));
  // With an instrument in the reference, that wins over the path, as it does for a load from the
  // page. The detail after the code may be empty.
  bank->adoptRestoredRef("user-folder", "/packs/c", "", "drums", "");
  bank->adoptRuntimeBankReply("bank-instrument-unknown\n");
  EXPECT_NE(last().find("\"requestedId\":\"drums\""), std::string::npos);
}

TEST_F(BankControlTest, HostedPacksAreFetchedThenRequestedFromTheCache) {
  const std::string zip = makeZip({{"bank.json", "{}"}});
  // The pin is the hash of the exact bytes served, and it also becomes the name of the pack's
  // folder in the cache.
  const std::string pin = sha256Of(zip);
  server.route("/pack.zip", {200, zip});
  const std::string url = server.url("/pack.zip");
  page("{\"type\":\"halvo.loadBank\",\"source\":\"hosted\",\"url\":\"" + url + "\",\"sha256\":\"" + pin +
       "\",\"instrument\":\"\"}");
  ASSERT_EQ(host.requests.size(), 1u);
  // The processor is sent to the unpacked folder, cacheRoot/pin, and never sees the URL. As with a
  // folder pack, the page hears nothing until the reply.
  EXPECT_EQ(host.requests[0], (Request{"hosted", settings.cacheRoot + "/" + pin, pin, ""}));
  EXPECT_TRUE(host.sent.empty());
  EXPECT_EQ(bank->lastFetchError(), "");

  // What this product's processor answers for a pack that loaded.
  bank->adoptRuntimeBankReply("bank-too-large\nthe engine refused the staged bank (arena capacity)");
  // The error names the URL the page asked for, although the host was given the cache folder.
  EXPECT_EQ(last(), bankState("loadBank", "", kFactory,
                              ",\"error\":{\"code\":\"bank-too-large\",\"requestedId\":\"" + url + "\"}"));

  // Adopted, then a failed fetch of another pack leaves it in place.
  page("{\"type\":\"halvo.loadBank\",\"source\":\"hosted\",\"url\":\"" + url + "\",\"sha256\":\"" + pin + "\"}");
  bank->adoptRuntimeBankReply("ok\n\nkeys\tKeys\tinstruments");
  // The locator is the URL here too, so the cache path stays out of the page's state.
  const std::string runtime = ",\"runtime\":{\"source\":\"hosted\",\"locator\":\"" + url +
                              "\",\"instrument\":{\"id\":\"keys\",\"name\":\"Keys\",\"list\":\"instruments\"},"
                              "\"positionings\":[]}";
  EXPECT_EQ(last(), bankState("loadBank", runtime, kFactory, ""));
  const std::string missing = server.url("/nothing.zip");
  page("{\"type\":\"halvo.loadBank\",\"source\":\"hosted\",\"url\":\"" + missing + "\",\"sha256\":\"" +
       std::string(64, 'e') + "\"}");
  // A fetch that fails is reported straight away, with no processor reply in between. The state
  // carries both the earlier bank's runtime member and the error for the new URL.
  EXPECT_EQ(last(), bankState("loadBank", runtime, kFactory,
                              ",\"error\":{\"code\":\"bank-fetch-failed\",\"requestedId\":\"" + missing + "\"}"));
  EXPECT_EQ(bank->lastFetchError(), "HTTP 404");
  // One request for each of the two loads that were fetched; the failed one never got as far as
  // the processor.
  EXPECT_EQ(host.requests.size(), 2u);
  host.sent.clear();
  page("{\"type\":\"halvo.getBankState\"}");
  // The error belonged to that one state: a later query shows the bank still in place and no error
  // member.
  EXPECT_EQ(last(), bankState("query", runtime, kFactory, ""));
}

}  // namespace
