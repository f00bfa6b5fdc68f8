/*
 * Checks how a processor's JSON state is written and read back, what a bad document may change,
 * and which messages go out on the way. The fixture's restore() and state() feed a document in and
 * read the written one, tell() delivers a message from the controller's side, and what the
 * processor sends is collected in sent. One processor serves a whole test, so later steps see what
 * earlier ones left behind; steps that must start from defaults take a fresh processor and
 * terminate it themselves. Results are matched as text, so the spelling of the written JSON is
 * part of what is tested.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>

#include "tests/plugin/bundle_fixture.h"

namespace halvo::test {
namespace {

// The draws below use the literal 25, both for a path from this table and for a parameter ID, so a
// longer or shorter table needs those numbers changed as well.
const char* const kKeys[25] = {"algo.select", "op1.ratio",   "op1.level",   "op1.attack",  "op1.decay",
                               "op1.sustain", "op1.release", "op2.ratio",   "op2.level",   "op2.attack",
                               "op2.decay",   "op2.sustain", "op2.release", "op3.ratio",   "op3.level",
                               "op3.attack",  "op3.decay",   "op4.ratio",   "op4.level",   "op4.attack",
                               "op4.decay",   "fm.feedback", "fm.velSens",  "fm.brightness", "master.level"};

using StateTest = BundleTest;

// A random CC map document of up to 8 bindings.
std::string randomCcMap(std::mt19937& rng) {
    std::string doc = "{\"version\":1,\"bindings\":[";
    // Gives 0 to 8, so the empty bindings list is covered too.
    const int n = static_cast<int>(rng() % 9);
    for (int i = 0; i < n; ++i) {
        if (i) doc += ',';
        // Neither the controller number (0 to 127) nor the path is kept distinct, so one document
        // may bind the same pair twice and still has to come back unchanged.
        doc += "{\"cc\":" + std::to_string(rng() % 128) + ",\"path\":\"" + kKeys[rng() % 25] + "\"";
        // Channels run from 1 to 16. The optional fields are drawn independently, so bindings with
        // none, some or all of them occur.
        if (rng() % 2) doc += ",\"channel\":" + std::to_string(1 + rng() % 16);
        if (rng() % 3 == 0) doc += ",\"enabled\":false";
        if (rng() % 4 == 0) doc += ",\"min\":0.125,\"max\":0.75";
        doc += '}';
    }
    return doc + "]}";
}

// The reference text is what the processor wrote itself, and a second processor must write the
// same bytes after restoring it. Comparing whole strings also covers key order and number
// formatting: a double that lost its last digit on the way would fail here.
TEST_F(StateTest, RandomStatesRoundTripByteForByte) {
    ASSERT_TRUE(host.prepare(48000.0, 512));
    // A fixed seed makes a failing round repeatable.
    std::mt19937 rng(20261218);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int round = 0; round < 300; ++round) {
        const int changes = 1 + static_cast<int>(rng() % 25);
        for (int i = 0; i < changes; ++i) host.queueParameter(rng() % 25, 0, unit(rng));
        // The queued values are applied by a call without audio buffers, so the state can be read
        // without rendering anything.
        ASSERT_EQ(host.processFlush(HeadlessHost::Flush::NoBuffers), kResultOk);
        // A round that skips this keeps the map of an earlier round, because the fixture's
        // processor is never replaced. The states therefore grow richer as the loop runs.
        if (rng() % 2) {
            ASSERT_EQ(tell("halvo.ccMap", randomCcMap(rng)), kResultOk);
        }
        if (rng() % 4 == 0) {
            ASSERT_EQ(tell("halvo.padOverrides", "{\"kick\":{\"gain\":0.5,\"pan\":-0.25},\"snare\":{\"muted\":1}}"),
                      kResultOk);
        }
        const std::string first = state();
        IPtr<IComponent> fresh = freshProcessor();
        ASSERT_TRUE(fresh);
        ASSERT_EQ(restore(first, fresh.get()), kResultOk) << first;
        const std::string second = state(fresh.get());
        ASSERT_EQ(second, first) << "round " << round;
        fresh->terminate();
    }
}

TEST_F(StateTest, RestoredValuesAreFiniteAndWithinTheirRanges) {
    struct Case {
        const char* doc;
        // The fragments end in a comma so that the whole number is compared: "1," does not match
        // 1.5.
        const char* expect;  // a fragment of the state written afterwards
    } cases[] = {
        {"{\"params\":{\"op1.level\":5}}", "\"op1.level\":1,"},
        {"{\"params\":{\"op1.decay\":-3}}", "\"op1.decay\":0.005,"},
        {"{\"params\":{\"algo.select\":17.5}}", "\"algo.select\":5,"},
        {"{\"params\":{\"op1.level\":1e999}}", "\"op1.level\":0.85,"},
        {"{\"params\":{\"op1.level\":-1e999}}", "\"op1.level\":0.85,"},
        {"{\"params\":{\"op1.level\":0.5}}", "\"op1.level\":0.5,"},
    };
    // Finite values outside a range move to its edge, as 5 becomes 1 for op1.level and -3 becomes
    // 0.005 for op1.decay. 1e999 does not fit a double and is not treated as a large value:
    // op1.level then reads 0.85, not 1. Each case gets a fresh processor so that no earlier value
    // shows through.
    for (const Case& c : cases) {
        IPtr<IComponent> fresh = freshProcessor();
        ASSERT_EQ(restore(c.doc, fresh.get()), kResultOk) << c.doc;
        const std::string text = state(fresh.get());
        EXPECT_NE(text.find(c.expect), std::string::npos) << c.doc << " -> " << text;
        // JSON has no way to write infinity or NaN, and null is a common substitute for them, so
        // the word must not appear.
        EXPECT_EQ(text.find("null"), std::string::npos) << text;
        fresh->terminate();
    }
}

// Parameters, variation and CC map are merged into the present state, while the pad set is
// replaced as a whole by every restored document.
TEST_F(StateTest, PartialDocumentKeepsWhatItDoesNotName) {
    ASSERT_EQ(restore("{\"params\":{\"op2.level\":0.125},\"variation\":25,\"ccMap\":{\"bindings\":[{\"cc\":7,"
                      "\"path\":\"master.level\"}]},\"sampler\":{\"v\":1,\"pads\":{\"kick\":{\"gain\":2}}}}"),
              kResultOk);
    const std::string before = state();
    // 25 was asked for and 19 is stored, so the variation is limited on the way in.
    EXPECT_NE(before.find("\"variation\":19"), std::string::npos) << before;
    EXPECT_NE(before.find("\"ccMap\""), std::string::npos);
    EXPECT_NE(before.find("\"kick\""), std::string::npos);

    ASSERT_EQ(restore("{\"params\":{\"op1.level\":0.5}}"), kResultOk);
    const std::string after = state();
    EXPECT_NE(after.find("\"op1.level\":0.5"), std::string::npos);
    EXPECT_NE(after.find("\"op2.level\":0.125"), std::string::npos);  // not named: kept
    EXPECT_NE(after.find("\"variation\":19"), std::string::npos);
    EXPECT_NE(after.find("\"ccMap\""), std::string::npos);
    EXPECT_EQ(after.find("\"kick\""), std::string::npos) << after;  // no pads: the set is cleared
}

// A document is either taken whole or refused with kResultFalse and no trace. The reference holds
// op1.level at 0.3 and several inputs name 0.9, so a reader that applied values while still
// parsing would be caught by the comparison.
TEST_F(StateTest, GarbageNeverHalfApplies) {
    ASSERT_EQ(restore("{\"params\":{\"op1.level\":0.3},\"variation\":4}"), kResultOk);
    const std::string good = state();
    std::mt19937 rng(7);
    std::vector<std::string> inputs = {"", "{", "null", "[]", "{\"params\":{\"op1.level\":0.9}", "\xff\xfe",
                                       std::string(40, '[') + std::string(40, ']'),
                                       "{\"params\":{\"op1.level\":0.9}}trailing"};
    // The cut stays below good.size(), so the complete document is never among these prefixes.
    for (size_t cut = 1; cut < good.size(); cut += 3) inputs.push_back(good.substr(0, cut));
    for (int i = 0; i < 500; ++i) {
        std::string junk(rng() % 300, '\0');
        for (char& ch : junk) ch = static_cast<char>(rng());
        // Every second input starts like a real document and breaks off inside it, which gets
        // further into the parser than plain noise.
        if (i % 2) junk = "{\"params\":{\"op1.level\":0.9," + junk;
        inputs.push_back(junk);
    }
    int refused = 0;
    for (const std::string& input : inputs) {
        const tresult result = restore(input);
        refused += result == kResultFalse ? 1 : 0;
        if (result == kResultOk) {
            ASSERT_EQ(restore(good), kResultOk);  // parsed after all: put the reference back
            continue;
        }
        EXPECT_EQ(result, kResultFalse);
        ASSERT_EQ(state(), good) << "changed by: " << input;
    }
    // Accepted inputs are put back and skipped above, so without this floor the loop would also
    // pass if nothing were ever refused.
    EXPECT_GT(refused, 500);
    // A large document arrives in several reads.
    std::string big = "{\"params\":{\"op1.level\":0.75},\"pad\":\"" + std::string(20000, 'x') + "\"}";
    ASSERT_EQ(restore(big), kResultOk);
    EXPECT_NE(state().find("\"op1.level\":0.75"), std::string::npos);
    EXPECT_EQ(host.component()->setState(nullptr), kResultFalse);
    EXPECT_EQ(host.component()->getState(nullptr), kResultFalse);
}

TEST_F(StateTest, StreamsOfPresetFilesWork) {
    const std::string doc = "{\"params\":{\"fm.feedback\":0.5}}";
    auto window = IPtr<WindowStream>::adopt(new WindowStream(std::vector<uint8_t>(doc.begin(), doc.end())));
    ASSERT_EQ(host.component()->setState(window.get()), kResultOk);
    EXPECT_NE(state().find("\"fm.feedback\":0.5"), std::string::npos);
    // A stream that refuses writes: getState returns the stream's answer.
    auto readOnly = IPtr<WindowStream>::adopt(new WindowStream({}));
    // The expected code is taken from the stream itself, by a write of zero bytes, so the test
    // does not depend on which error it uses.
    const tresult written = host.component()->getState(readOnly.get());
    int32 ignored = 0;
    EXPECT_EQ(written, readOnly->write(nullptr, 0, &ignored));
    EXPECT_NE(written, kResultOk);
}

TEST_F(StateTest, BankReferencesAreNotTakenAndNamedBanksAreReported) {
    // A hosted reference asks for the per-user cache: a scratch one, never the
    // real one.
    struct ScratchData {
        // mkdtemp replaces the six X characters in place, so this has to be a writable array; the
        // text needs 30 bytes with its terminator.
        char path[32] = "/tmp/orvane-state-data-XXXXXX";
        ScratchData() { ::mkdtemp(path); }
        ~ScratchData() {
            std::error_code ec;
            // The overload with an error code reports a failed removal there instead of throwing
            // out of the destructor.
            std::filesystem::remove_all(path, ec);
        }
    } data;
    ASSERT_EQ(::setenv("XDG_DATA_HOME", data.path, 1), 0);
    ASSERT_TRUE(host.prepare(48000.0, 512));
    struct Case {
        const char* doc;
        const char* source;  // null: nothing is loaded, so nothing is reported at once
    } cases[] = {
        {"{\"params\":{},\"bank\":{\"version\":1,\"id\":\"kit-a\",\"source\":\"embedded\",\"locator\":\"/packs/a\"}}",
         nullptr},
        {"{\"params\":{},\"bank\":{\"version\":1,\"id\":\"kit-b\",\"source\":\"hosted\",\"sha256\":\"../../etc\","
         "\"locator\":\"/packs/b\"}}",
         "hosted"},
        {"{\"params\":{},\"bank\":{\"version\":1,\"id\":\"kit-c\",\"source\":\"user-folder\",\"locator\":\"/packs/c\"}}",
         "user-folder"},
    };
    for (const Case& c : cases) {
        sent.clear();
        ASSERT_EQ(restore(c.doc), kResultOk) << c.doc;
        // A reference to a pack is loaded like a requested one: the refusal
        // is recorded in the load phase and reported before the state returns.
        const auto reports = sentWithId("halvo.runtimeDiagnostics");
        if (c.source == nullptr) {
            // The embedded reference is not forgotten: its id, kit-a, turns up in the report
            // checked at the end of this test.
            EXPECT_TRUE(reports.empty()) << c.doc;
        } else {
            ASSERT_EQ(reports.size(), 1u) << c.doc;
            const std::string json = reports[0].binaryAttr("json");
            EXPECT_NE(json.find("runtime bank load refused (bank-missing)"), std::string::npos) << json;
            // The diagnostic carries a JSON text inside a JSON string, so its quotes arrive with a
            // backslash in front and the search text must contain those backslashes.
            EXPECT_NE(json.find("\\\"source\\\":\\\"" + std::string(c.source) + "\\\""), std::string::npos) << json;
            EXPECT_NE(json.find("\"lifecycle\":\"configured\""), std::string::npos) << json;
        }
        EXPECT_EQ(state().find("\"bank\""), std::string::npos);
    }
    // The ring is reported with the next pending realtime diagnostic.
    dbl.failProcess(1, 2.0);
    EXPECT_EQ(host.processBlock(64), kResultFalse);
    sent.clear();
    // Called for its side effect: writing the state is what sends the pending diagnostics.
    state();
    const auto reports = sentWithId("halvo.runtimeDiagnostics");
    ASSERT_EQ(reports.size(), 1u);
    const std::string json = reports[0].binaryAttr("json");
    EXPECT_NE(json.find("\"lifecycle\":\"configured\""), std::string::npos) << json;
    EXPECT_NE(json.find("kit-a"), std::string::npos) << json;
    EXPECT_NE(json.find("kit-b"), std::string::npos) << json;
    EXPECT_NE(json.find("bank.missing"), std::string::npos);
    EXPECT_NE(json.find("runtime.process-failed"), std::string::npos);
    // Nothing pending any more: the next getState sends nothing.
    sent.clear();
    state();
    EXPECT_TRUE(sentWithId("halvo.runtimeDiagnostics").empty());
}

// The result tells whether the message id was recognised, not whether its payload was usable:
// broken JSON still gives kResultOk, and only the two ids the processor does not handle give
// kResultFalse.
TEST_F(StateTest, MessagesFromTheController) {
    struct Case {
        const char* id;
        const char* json;  // null: no payload
        tresult result;
    } cases[] = {
        {"halvo.diag.transportPoll", nullptr, kResultOk}, {"halvo.diag.feedDrain", nullptr, kResultOk},
        {"halvo.diag.presetLoaded", "factory-3", kResultOk}, {"halvo.diag.presetLoaded", nullptr, kResultOk},
        {"halvo.diag.resetCounters", nullptr, kResultOk},
        {"halvo.loadRuntimeBank", nullptr, kResultOk},       {"halvo.padOverrides", "{\"hat\":{\"pan\":1}}", kResultOk},
        {"halvo.padOverrides", "{broken", kResultOk},        {"halvo.stageResourceSlot", "x", kResultFalse},
        {"halvo.ccMap", "[{\"cc\":1,\"path\":\"op1.level\"}]", kResultOk}, {"halvo.ccMap", "{broken", kResultOk},
        {"halvo.ccMap", nullptr, kResultOk},                 {"halvo.somethingElse", nullptr, kResultFalse},
    };
    for (const Case& c : cases) {
        // A std::string must not be built from a null pointer, so a missing payload becomes an
        // empty string here and is passed on as a null pointer.
        std::string payload = c.json ? c.json : "";
        EXPECT_EQ(tell(c.id, c.json ? &payload : nullptr), c.result) << c.id;
    }
    {
        IPtr<HostMessage> m = host.newMessage("halvo.diag.transportPoll");
        m->getAttributes()->setInt("reset", 1);
        EXPECT_EQ(point->notify(m.get()), kResultOk);
    }
    EXPECT_EQ(point->notify(nullptr), kInvalidArgument);
    EXPECT_TRUE(sent.empty());  // none of these is answered in this build
    const std::string text = state();
    EXPECT_NE(text.find("\"hat\""), std::string::npos) << text;  // the broken document left it
    // The bare array sent above comes back wrapped in a versioned object, and neither the broken
    // map nor the message without payload after it removed the binding.
    EXPECT_NE(text.find("\"ccMap\":{\"version\":1,\"bindings\":[{"), std::string::npos) << text;
    EXPECT_EQ(text.find("factory-3"), std::string::npos);  // a preset id is only written inside a bank block
}

TEST_F(StateTest, BankRequestsAreAnswered) {
    // An empty payload names no folder: answered at once, nothing recorded.
    std::string empty;
    // An empty payload gets an answer, whereas the same message with no payload at all, in the
    // test above, gets none.
    EXPECT_EQ(tell("halvo.loadRuntimeBank", &empty), kResultOk);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, "halvo.runtimeBankResult");
    EXPECT_EQ(sent[0].binaryAttr("json"), "bank-missing\n");

    // A folder request: the failure is recorded and reported before the answer.
    sent.clear();
    // The fields are separated by newlines: the first, here empty, is the source and the second is
    // the folder.
    std::string request = "\n/packs/a\n\nkit";
    EXPECT_EQ(tell("halvo.loadRuntimeBank", &request), kResultOk);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].id, "halvo.runtimeDiagnostics");
    const std::string report = sent[0].binaryAttr("json");
    EXPECT_NE(report.find("\"code\":\"bank.missing\""), std::string::npos) << report;
    EXPECT_NE(report.find("user-folder"), std::string::npos) << report;  // an empty source is the user's folder
    EXPECT_EQ(sent[1].id, "halvo.runtimeBankResult");
    // The answer is a code, a newline and a detail; the detail was empty in the first answer.
    EXPECT_EQ(sent[1].binaryAttr("json"), "bank-missing\ncannot read /packs/a/bank.json");
    EXPECT_EQ(state().find("\"bank\""), std::string::npos);  // nothing was taken
}

TEST_F(StateTest, PendingRealtimeDiagnosticsAreSentBeforeTheState) {
    ASSERT_TRUE(host.prepare(48000.0, 512));
    // Refuses note-on events. The block below still succeeds, so a refused event is visible only
    // through the diagnostic.
    dbl.refuseKind(2, 2.0);
    host.queueNoteOn(60, 0.5f, 3);
    ASSERT_EQ(host.processBlock(64), kResultOk);
    sent.clear();
    state();
    const auto reports = sentWithId("halvo.runtimeDiagnostics");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].binaryAttr("json").find("runtime.event-rejected"), std::string::npos);
}

}  // namespace
}  // namespace halvo::test
