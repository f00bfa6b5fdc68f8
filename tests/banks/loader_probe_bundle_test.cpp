// The processor's side of sound packs, probed through the VST3 ABI: the
// "halvo.loadRuntimeBank" request, the "halvo.runtimeBankResult" answer, the
// runtime-health report that precedes it, and the bank reference of a
// restored state.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/banks/loader_probe_packs.h"
#include "tests/plugin/bundle_fixture.h"

namespace halvo::test {
namespace {

using namespace orvane_probe;

// A text as the report quotes it: only the quote and the backslash escaped.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// The part of one report record that names what was recorded.
std::string record(const char* code, const char* phase, const std::string& message) {
    return std::string("\"code\":\"") + code + "\",\"severity\":\"error\",\"phase\":\"" + phase +
           "\",\"component\":\"shell\",\"message\":" + quoted(message) + ",\"recoverable\":false";
}
std::string context(const std::string& detail) { return "\"context\":{\"detail\":" + quoted(detail) + "}"; }

std::string refusalDetail(const std::string& reason, const std::string& source) {
    return "{\"reason\":\"" + reason + "\",\"source\":\"" + source + "\"}";
}

class LoaderProbeBundle : public BundleTest {
protected:
    // The ids of what the processor sent since the last clear.
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& m : sent) out.push_back(m.id);
        return out;
    }
    std::string result() const {
        const auto r = sentWithId("halvo.runtimeBankResult");
        return r.empty() ? std::string("<none>") : r.back().binaryAttr("json");
    }
    std::string report() const {
        const auto r = sentWithId("halvo.runtimeDiagnostics");
        return r.empty() ? std::string("<none>") : r.back().binaryAttr("json");
    }
};

TEST_F(LoaderProbeBundle, RequestsAreAnsweredWithTheExactResultText) {
    TempDir good;
    GoodPack().write(good);
    TempDir bad;
    GoodPack badPack;
    badPack.assetTable = R"([{"id":"x","path":"wav/a.wav","sha256":"00"}])";
    badPack.write(bad);
    const std::string mismatch =
        "asset \"x\" sha256 " + hexOf(assetA()).substr(0, 16) + "\xE2\x80\xA6 does not match the manifest";
    const std::string refused = "the engine refused the staged bank (arena capacity)";
    const std::string pin(64, 'b');

    struct C {
        const char* name;
        std::string request;
        std::string name2, detail, source, code;
    };
    const std::vector<C> cases{
        {"clean pack", "\n" + good.path, "bank-too-large", refused, "user-folder", "bank.missing"},
        {"clean pack, hosted", "hosted\n" + good.path + "\n" + pin + "\nkeys", "bank-too-large", refused, "hosted",
         "bank.missing"},
        {"missing folder", "user-folder\n/nonexistent/x\n\n", "bank-missing", "cannot read /nonexistent/x/bank.json",
         "user-folder", "bank.missing"},
        {"digest mismatch", "\n" + bad.path + "\n\n\nignored\nlines", "bank-hash-mismatch", mismatch, "user-folder",
         "bank.hash-mismatch"},
        {"unknown instrument", "module-relative\n" + good.path + "\n\nzz", "bank-instrument-unknown",
         "bank probe-pack has no instrument or kit \"zz\" (known: noDoc, keys, pads, drums)", "module-relative",
         "bank.missing"},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        EXPECT_EQ(tell("halvo.loadRuntimeBank", c.request), kResultOk);
        EXPECT_EQ(ids(), (std::vector<std::string>{"halvo.runtimeDiagnostics", "halvo.runtimeBankResult"}));
        EXPECT_EQ(result(), c.name2 + "\n" + c.detail);
        // The held records only, without the repeated first error.
        const std::string r = report().substr(0, report().find("\"firstError\""));
        const std::string rec = record(c.code.c_str(), "load", "runtime bank load refused (" + c.name2 + "): " + c.detail);
        const size_t at = r.rfind(rec);
        ASSERT_NE(at, std::string::npos) << r;
        EXPECT_NE(r.find(context(refusalDetail(c.name2, c.source)), at), std::string::npos) << r;
        EXPECT_NE(r.find("\"lifecycle\":\"configured\",\"status\":\"failed\""), std::string::npos) << r;
    }

    // An empty payload: bank-missing with an empty detail, nothing recorded.
    sent.clear();
    EXPECT_EQ(tell("halvo.loadRuntimeBank", std::string()), kResultOk);
    EXPECT_EQ(ids(), std::vector<std::string>{"halvo.runtimeBankResult"});
    EXPECT_EQ(result(), "bank-missing\n");
    // A source alone names no path.
    sent.clear();
    EXPECT_EQ(tell("halvo.loadRuntimeBank", std::string("hosted")), kResultOk);
    EXPECT_EQ(ids(), std::vector<std::string>{"halvo.runtimeBankResult"});
    EXPECT_EQ(result(), "bank-missing\n");
    // No payload at all: nothing happens.
    sent.clear();
    EXPECT_EQ(tell("halvo.loadRuntimeBank", nullptr), kResultOk);
    EXPECT_TRUE(sent.empty());
}

TEST_F(LoaderProbeBundle, RestoredStateRecallsItsPackWithTheDiagnostics) {
    TempDir good;
    GoodPack().write(good);
    // Hosted references are looked up in the per-user cache: a scratch one.
    TempDir data;
    ASSERT_EQ(::setenv("XDG_DATA_HOME", data.path.c_str(), 1), 0);
    const std::string refused = "the engine refused the staged bank (arena capacity)";
    const std::string stateRecall =
        "state recall named a bank this build does not contain; parameters kept, output silent, no bank substituted";

    sent.clear();
    ASSERT_EQ(restore("{\"params\":{\"op1.level\":0.5},\"bank\":{\"id\":\"probe-pack\",\"source\":\"user-folder\","
                      "\"locator\":\"" + good.path + "\",\"instrument\":\"drums\"}}"),
              kResultOk);
    EXPECT_EQ(ids(), std::vector<std::string>{"halvo.runtimeDiagnostics"});
    const std::string loadRecord = record("bank.missing", "load", "runtime bank load refused (bank-too-large): " + refused);
    EXPECT_NE(report().find(loadRecord), std::string::npos) << report();
    EXPECT_NE(report().find(context(refusalDetail("bank-too-large", "user-folder"))), std::string::npos);

    // The recall record follows the refusal; the next report carries both.
    sent.clear();
    ASSERT_EQ(tell("halvo.loadRuntimeBank", std::string("\n/nonexistent/y")), kResultOk);
    const std::string r = report();
    const size_t first = r.find(loadRecord);
    const size_t second = r.find(record("bank.missing", "state", stateRecall));
    ASSERT_NE(first, std::string::npos) << r;
    ASSERT_NE(second, std::string::npos) << r;
    EXPECT_LT(first, second);
    EXPECT_NE(r.find(context("{\"bank\":\"probe-pack\",\"banks\":0}"), second), std::string::npos) << r;

    // No bank is held, so the saved state names none.
    EXPECT_EQ(state().find("\"bank\""), std::string::npos) << state();

    // A hosted reference is looked for in the per-user cache under its digest,
    // not at its locator.
    sent.clear();
    ASSERT_EQ(restore("{\"bank\":{\"id\":\"probe-pack\",\"source\":\"hosted\",\"sha256\":\"" + std::string(64, 'c') +
                      "\",\"locator\":\"" + good.path + "\"}}"),
              kResultOk);
    EXPECT_EQ(ids(), std::vector<std::string>{"halvo.runtimeDiagnostics"});
    EXPECT_NE(report().find(context(refusalDetail("bank-missing", "hosted"))), std::string::npos) << report();
    EXPECT_NE(report().find("cannot read " + data.path + "/Halvo/banks/" + std::string(64, 'c') + "/bank.json"),
              std::string::npos)
        << report();

    // An embedded reference loads nothing and still records the recall.
    sent.clear();
    ASSERT_EQ(restore("{\"bank\":{\"id\":\"kit-a\",\"source\":\"embedded\",\"locator\":\"" + good.path + "\"}}"),
              kResultOk);
    EXPECT_TRUE(sent.empty());
    ASSERT_EQ(tell("halvo.loadRuntimeBank", std::string("\n/nonexistent/z")), kResultOk);
    EXPECT_NE(report().find(context("{\"bank\":\"kit-a\",\"banks\":0}")), std::string::npos) << report();
    EXPECT_EQ(report().find(context(refusalDetail("bank-too-large", "embedded"))), std::string::npos);
}

}  // namespace
}  // namespace halvo::test
