// Sound packs through the product bundle: the controller's load request for a
// fixture pack, the processor's answer and health report, a state naming the
// pack restored into a fresh instance, and an audio path that allocates
// nothing while packs load on the UI thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "banks/bank_files.h"
#include "tests/host/alloc_counter.h"
#include "tests/product/product_support.h"

namespace {

using namespace orvane_product_test;
using namespace Steinberg;
using namespace Steinberg::Vst;
using halvo::test::CapturedMessage;
using halvo::test::HeadlessHost;

// Root of the fixture packs. Requests append a pack folder name to it, so the paths in the
// expected replies come from the same string as the paths sent.
const std::string kPacks = std::string(ORVANE_BANK_FIXTURES) + "/packs";
// The exact refusal text, which must appear both in the processor's reply and inside the health
// report's message.
const char* const kRefused = "the engine refused the staged bank (arena capacity)";

// A text as it appears inside a JSON string of the health report.
std::string quotedInJson(const std::string& text) {
    // Escapes only quotes and backslashes, so {"banks":0} becomes {\"banks\":0}. Text holding
    // newlines or other control characters would not come out as valid JSON string content.
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Gives each test its own loaded bundle with processor and controller created. Processing is not
// prepared here, so a test that renders audio has to call prepare itself.
class ProductBank : public ::testing::Test {
protected:
    void SetUp() override {
        pinBundle();
        ASSERT_TRUE(host.load(bundleDir())) << host.lastError();
        ASSERT_TRUE(host.createAll()) << host.lastError();
    }
    void TearDown() override { host.unload(); }

    // The request exactly as the controller sends it to the processor.
    tresult request(HeadlessHost& h, const std::string& text) {
        // The text travels as a sized binary attribute without a terminator, so embedded newlines
        // survive and an empty request is simply zero bytes.
        IPtr<halvo::test::HostMessage> m = h.newMessage("halvo.loadRuntimeBank");
        m->getAttributes()->setBinary("json", text.data(), static_cast<uint32>(text.size()));
        return h.sendToProcessor(m.get());
    }
    // Copies the matching messages in capture order, so the result stays usable after
    // clearMessages. Clear the log before the step under test, or earlier traffic is counted too.
    std::vector<CapturedMessage> fromProcessor(HeadlessHost& h) {
        std::vector<CapturedMessage> out;
        for (const auto& m : h.messages())
            if (m.direction == CapturedMessage::Direction::ProcessorToController) out.push_back(m);
        return out;
    }

    HeadlessHost host;
};

TEST_F(ProductBank, GoodPackIsStagedThenRefusedByTheKernelHost) {
    host.clearMessages();
    // The request is split by newlines: source, pack folder, a line left empty in these tests,
    // then the instrument. The source is empty here, yet the report below gives it as user-folder.
    ASSERT_EQ(request(host, "\n" + kPacks + "/good\n\n"), kResultOk);
    const auto sent = fromProcessor(host);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].id, "halvo.runtimeDiagnostics");
    EXPECT_EQ(sent[1].id, "halvo.runtimeBankResult");
    // A reply is the reason code, a newline, then the loader's text; the report words the same
    // refusal as a single message.
    EXPECT_EQ(sent[1].binaryAttr("json"), std::string("bank-too-large\n") + kRefused);
    const std::string report = sent[0].binaryAttr("json");
    EXPECT_NE(report.find("\"lifecycle\":\"configured\",\"status\":\"failed\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"code\":\"bank.missing\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"message\":\"runtime bank load refused (bank-too-large): " + std::string(kRefused) + "\""),
              std::string::npos)
        << report;
    // The detail object is stored as a string within the report's JSON, so its quotes must be
    // searched for in escaped form.
    EXPECT_NE(report.find(quotedInJson("{\"reason\":\"bank-too-large\",\"source\":\"user-folder\"}")), std::string::npos)
        << report;
    // Nothing was taken, so the state names no bank.
    const std::vector<uint8_t> state = host.processorState();
    EXPECT_EQ(std::string(state.begin(), state.end()).find("\"bank\""), std::string::npos);
}

TEST_F(ProductBank, FailuresAnswerWithTheLoadersText) {
    struct Case { std::string text; std::string reply; };
    // The first two texts hold no newline and so no folder, and their replies end right after the
    // code. The last names a valid instrument and gets as far as the capacity refusal.
    const Case cases[] = {
        {"", "bank-missing\n"},
        {"hosted", "bank-missing\n"},
        {"user-folder\n" + kPacks + "/asset_codec", "bank-unsupported-codec\nasset \"kick\" codec \"flac\" is not "
                                                     "decoded by the native runtime loader (wav only)"},
        {"\n" + kPacks + "/good\n\nnope",
         "bank-instrument-unknown\nbank demo-pack has no instrument or kit \"nope\" (known: piano, pad, drums)"},
        {"\n" + kPacks + "/nowhere", "bank-missing\ncannot read " + kPacks + "/nowhere/bank.json"},
        {"\n" + kPacks + "/good\n\ndrums", std::string("bank-too-large\n") + kRefused},
    };
    for (const Case& c : cases) {
        host.clearMessages();
        ASSERT_EQ(request(host, c.text), kResultOk);
        const auto sent = fromProcessor(host);
        ASSERT_FALSE(sent.empty()) << c.text;
        EXPECT_EQ(sent.back().id, "halvo.runtimeBankResult");
        EXPECT_EQ(sent.back().binaryAttr("json"), c.reply) << c.text;
        // A request with a folder is reported first; an empty path is not.
        EXPECT_EQ(sent.size(), c.text.find('\n') == std::string::npos ? 1u : 2u) << c.text;
    }
}

TEST_F(ProductBank, StateNamingThePackRecallsItInAFreshInstance) {
    std::vector<uint8_t> manifest;
    ASSERT_TRUE(halvo::readWholeFile(kPacks + "/good/bank.json", manifest));
    // Hashing the fixture's manifest at run time keeps the saved state's digest right when the
    // pack is edited.
    const std::string digest = halvo::sha256Hex(manifest.data(), manifest.size());
    const std::vector<uint8_t> saved = host.processorState();
    std::string text(saved.begin(), saved.end());
    ASSERT_EQ(text.back(), '}');
    text.pop_back();
    // Splices a bank entry into the saved JSON object whose closing brace was just removed. Of the
    // two final braces, the first closes the bank and the second the whole state.
    text += ",\"bank\":{\"version\":1,\"id\":\"demo-pack\",\"bankVersion\":\"1.2.0\",\"sha256\":\"" + digest +
            "\",\"locator\":\"" + kPacks + "/good\",\"source\":\"user-folder\",\"instrument\":\"drums\"}}";

    HeadlessHost fresh;
    ASSERT_TRUE(fresh.load(bundleDir())) << fresh.lastError();
    ASSERT_TRUE(fresh.createAll()) << fresh.lastError();
    fresh.clearMessages();
    // Restoring the state succeeds even though its bank is refused. It sends only the diagnostics
    // report, with no bank result, because no load request was made.
    ASSERT_EQ(fresh.setProcessorState(std::vector<uint8_t>(text.begin(), text.end())), kResultOk);
    auto sent = fromProcessor(fresh);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, "halvo.runtimeDiagnostics");
    EXPECT_NE(sent[0].binaryAttr("json").find("runtime bank load refused (bank-too-large): " + std::string(kRefused)),
              std::string::npos);

    // The recall itself is recorded after that report; the next one shows it.
    fresh.clearMessages();
    // A request that is bound to fail is enough to trigger another report, and its own refusal
    // must come last in it.
    ASSERT_EQ(request(fresh, "\n" + kPacks + "/nowhere"), kResultOk);
    sent = fromProcessor(fresh);
    ASSERT_EQ(sent.size(), 2u);
    const std::string report = sent[0].binaryAttr("json");
    const size_t refused = report.find("runtime bank load refused (bank-too-large)");
    const size_t recall = report.find(
        "\"message\":\"state recall named a bank this build does not contain; parameters kept, output silent, no "
        "bank substituted\"");
    const size_t missing = report.find("runtime bank load refused (bank-missing): cannot read");
    ASSERT_NE(refused, std::string::npos) << report;
    ASSERT_NE(recall, std::string::npos) << report;
    ASSERT_NE(missing, std::string::npos) << report;
    // The positions prove the order of the records: the refused load, then the recall, then the
    // missing folder.
    EXPECT_LT(refused, recall);
    EXPECT_LT(recall, missing);
    EXPECT_NE(report.find(quotedInJson("{\"bank\":\"demo-pack\",\"banks\":0}")), std::string::npos) << report;
    EXPECT_NE(report.find(quotedInJson("{\"reason\":\"bank-too-large\",\"source\":\"user-folder\"}")),
              std::string::npos);

    // Not taken: the fresh instance's own state names no bank.
    const std::vector<uint8_t> after = fresh.processorState();
    EXPECT_EQ(std::string(after.begin(), after.end()).find("\"bank\""), std::string::npos);
    fresh.unload();
}

TEST_F(ProductBank, AudioPathAllocatesNothingWhileAPackLoads) {
    // Without the counter installed the zero totals below would prove nothing.
    ASSERT_TRUE(halvo::test::allocCounterInstalled());
    ASSERT_TRUE(host.prepare(48000.0, 256));
    ASSERT_EQ(host.processBlock(256), kResultOk);  // warm-up outside the counted span
    std::atomic<bool> stop{false};
    std::atomic<int> loads{0};
    std::thread ui([&] {
        while (!stop.load()) {
            // Even counts ask for the pack without an instrument and odd ones for its drums, so
            // both request forms run against the audio loop.
            request(host, "\n" + kPacks + (loads % 2 ? "/good\n\ndrums" : "/good"));
            ++loads;
        }
    });
    halvo::test::AllocCounts counts;
    int failures = 0;
    {
        halvo::test::ScopedAllocCounter counter;
        // Runs at least 400 blocks, then goes on until 20 loads have finished or 4000 blocks are
        // done. Hitting the upper limit first makes the load count check below fail.
        for (int block = 0; block < 4000 && (block < 400 || loads.load() < 20); ++block) {
            if (block % 40 == 0) host.queueNoteOn(static_cast<int16>(48 + block % 24), 0.7f, block % 256);
            // Subtracting 20 finds the pitch started 20 blocks earlier: block 60 releases 48 + 40
            // % 24 = 64, the note begun at block 40.
            if (block % 40 == 20) host.queueNoteOff(static_cast<int16>(48 + (block - 20) % 24), 0.f, 3);
            host.queueParameter(static_cast<ParamID>(block % 25), block % 256, (block % 9) / 8.0);
            // Failures are added up instead of asserted, because a fatal assertion would return
            // while the ui thread is still joinable, and destroying such a thread terminates the
            // program.
            failures += host.processBlock(256) != kResultOk;
        }
        counts = counter.stop();
    }
    stop = true;
    // The thread uses host, stop and loads by reference, so it must finish before the final checks
    // and before TearDown unloads the host.
    ui.join();
    EXPECT_EQ(failures, 0);
    EXPECT_GE(loads.load(), 20);
    EXPECT_EQ(counts.total, 0u);
    EXPECT_EQ(counts.mallocs + counts.callocs + counts.reallocs + counts.aligned + counts.news, 0u);
}

}  // namespace
