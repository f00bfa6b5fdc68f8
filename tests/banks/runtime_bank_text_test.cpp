// The request and result texts between controller and processor.

#include <gtest/gtest.h>

#include <clocale>

#include "banks/runtime_bank_text.h"
#include "controller/bank_control.h"

namespace {

using namespace halvo;

// The four fields are joined by three newlines with none after the last, so an empty instrument
// leaves the text ending in a newline and four empty fields give "\n\n\n".
TEST(RuntimeBankText, RequestLines) {
  const std::string pin(64, 'c');
  EXPECT_EQ(runtimeBankRequestText("hosted", "/cache/" + pin, pin, ""), "hosted\n/cache/" + pin + "\n" + pin + "\n");
  EXPECT_EQ(runtimeBankRequestText("", "", "", ""), "\n\n\n");
}

// The reader cuts at newlines only. Lines that are absent read as empty fields, lines from the
// fifth on are dropped, and tabs, spaces and a carriage return stay in the field they stand in.
TEST(RuntimeBankRequest, FieldsAreTheFirstFourLines) {
  struct Case { std::string text; const char* source; const char* path; const char* sha; const char* instrument; };
  // One row keeps pin.c_str(), so pin has to outlive the table.
  const std::string pin(64, 'a');
  const Case cases[] = {
      {"", "", "", "", ""},
      {"hosted", "hosted", "", "", ""},
      {"\n/packs/a", "", "/packs/a", "", ""},
      {"hosted\n/cache/x\n" + pin + "\n", "hosted", "/cache/x", pin.c_str(), ""},
      {"user-folder\n/p\n\nkit", "user-folder", "/p", "", "kit"},
      {"a\nb\nc\nd\ne\nf", "a", "b", "c", "d"},
      {"a\n\n\n\n", "a", "", "", ""},
      {"s\tx\n/p q\r\n\n", "s\tx", "/p q\r", "", ""},
  };
  for (const Case& c : cases) {
    const RuntimeBankRequest r = readRuntimeBankRequest(c.text.data(), c.text.size());
    EXPECT_EQ(r.source, c.source) << c.text;
    EXPECT_EQ(r.path, c.path) << c.text;
    EXPECT_EQ(r.sha256, c.sha) << c.text;
    EXPECT_EQ(r.instrument, c.instrument) << c.text;
  }
}

// The text is the outcome, a newline and the detail. With a bank there follow an instrument line,
// one line per positioning and one line per preset, each led by a newline. A null outcome is
// written as "missing".
TEST(RuntimeBankResult, TextByteByByte) {
  EXPECT_EQ(writeRuntimeBankResult(nullptr, "", nullptr), "missing\n");
  EXPECT_EQ(writeRuntimeBankResult("bank-malformed", "why", nullptr), "bank-malformed\nwhy");
  StagedBank bank;
  // The instrument line is written even when its three fields are empty, which leaves just its two
  // tabs.
  EXPECT_EQ(writeRuntimeBankResult("ok", "", &bank), "ok\n\n\t\t");
  bank.instrumentId = "piano";
  bank.instrumentName = "Grand";
  bank.instrumentList = "instruments";
  bank.positionings = {{"piano", "Grand", "instruments"}, {"drums", "", "kits"}};
  bank.presets = {{"bright", "Bright", "piano", {{"fm.feedback", 0.1}, {"master.level", 1.0}}},
                  {"empty", "E", "", {}},
                  {"tiny", "T", "drums", {{"a", -1e-300}}}};
  // The piano line stands twice, first as the chosen instrument and then as the first positioning.
  // The literals are cut after \x01 because a hex escape takes in every hex digit that follows, so
  // the b of "bright" or the e of "empty" would become part of it.
  EXPECT_EQ(writeRuntimeBankResult("ok", "", &bank),
            "ok\n"
            "\npiano\tGrand\tinstruments"
            "\npiano\tGrand\tinstruments"
            "\ndrums\t\tkits"
            "\n\x01" "bright\tBright\tpiano\tfm.feedback=0.10000000000000001\x1Fmaster.level=1"
            "\n\x01" "empty\tE\t\t"
            "\n\x01" "tiny\tT\tdrums\ta=-1e-300");
}

TEST(RuntimeBankRequest, WriterAndReaderAgree) {
  const std::string pin(64, 'e');
  // No field here holds a newline, since that would push the later fields down a line. A tab and
  // \x01 have no meaning in a request and must come back unchanged.
  const RuntimeBankRequest cases[] = {
      {"hosted", "/cache/" + pin, pin, ""}, {"user-folder", "/p q", "", "kit"}, {"", "", "", ""}, {"s\tx", "\t", "", "\x01"}};
  for (const RuntimeBankRequest& c : cases) {
    const std::string text = runtimeBankRequestText(c.source, c.path, c.sha256, c.instrument);
    const RuntimeBankRequest r = readRuntimeBankRequest(text.data(), text.size());
    // The bars make a value that slipped into a neighbouring field show up as a difference.
    EXPECT_EQ(r.source + "|" + r.path + "|" + r.sha256 + "|" + r.instrument,
              c.source + "|" + c.path + "|" + c.sha256 + "|" + c.instrument);
  }
  // A null pointer with length zero reads as four empty fields.
  const RuntimeBankRequest none = readRuntimeBankRequest(nullptr, 0);
  EXPECT_EQ(none.source + none.path + none.sha256 + none.instrument, "");
}

TEST(RuntimeBankText, ControllerEncodesAsTheProcessorWrites) {
  EXPECT_EQ(BankControl::encodeRuntimeBankReply(nullptr, "", nullptr), "missing\n");
  EXPECT_EQ(BankControl::encodeRuntimeBankReply("bank-malformed", "why", nullptr), "bank-malformed\nwhy");
  StagedBank bank;
  bank.instrumentId = "keys";
  bank.instrumentName = "Keys";
  bank.instrumentList = "instruments";
  bank.positionings = {{"keys", "Keys", "instruments"}, {"drums", "", "kits"}};
  bank.presets = {{"p1", "One", "keys", {{"fm.feedback", 0.1}, {"master.level", 1.0}}}, {"p2", "Two", "", {}}};
  EXPECT_EQ(BankControl::encodeRuntimeBankReply("ok", "", &bank),
            "ok\n\nkeys\tKeys\tinstruments\nkeys\tKeys\tinstruments\ndrums\t\tkits\n"
            "\x01p1\tOne\tkeys\tfm.feedback=0.10000000000000001\x1Fmaster.level=1\n\x01p2\tTwo\t\t");
  // Both sides must give the same bytes for the same bank, so a change to one writer has to be
  // made in the other.
  EXPECT_EQ(BankControl::encodeRuntimeBankReply("ok", "", &bank), writeRuntimeBankResult("ok", "", &bank));
  // What the controller writes it reads back whole.
  const RuntimeBankReply back = readRuntimeBankReply(writeRuntimeBankResult("ok", "", &bank));
  EXPECT_EQ(back.instrumentId + "|" + back.instrumentName + "|" + back.instrumentList, "keys|Keys|instruments");
  // Positionings come back as whole lines with their tabs, not cut into fields.
  EXPECT_EQ(back.positioningLines, (std::vector<std::string>{"keys\tKeys\tinstruments", "drums\t\tkits"}));
  ASSERT_EQ(back.presets.size(), 1u);  // p2 has no pairs
  // Exact equality of doubles holds because 17 significant digits are enough to restore any
  // double.
  EXPECT_EQ(back.presets[0].params, bank.presets[0].params);
}

TEST(RuntimeBankText, G17IgnoresTheProcessLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // The name is copied because a later setlocale call may overwrite the storage behind the
  // returned pointer.
  const std::string keep = old != nullptr ? old : "C";
  // German writes a decimal comma, so formatting that followed the locale would give "0,1..." for
  // 0.1.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // may be missing; the C locale then shows the same
  struct {
    double value;
    const char* text;
  } cases[] = {{0.1, "0.10000000000000001"}, {1.0, "1"}, {-0.0, "-0"}, {1e21, "1e+21"}, {2.5e-7, "2.4999999999999999e-07"}};
  for (const auto& c : cases) {
    std::string out;
    appendG17(out, c.value);
    EXPECT_EQ(out, c.text);
  }
  // The locale belongs to the whole process, so it is put back before other tests run.
  std::setlocale(LC_NUMERIC, keep.c_str());
}

TEST(RuntimeBankText, ResultReading) {
  RuntimeBankReply r = readRuntimeBankReply("ok");
  EXPECT_EQ(r.outcome, "ok");
  EXPECT_TRUE(r.instrumentId.empty() && r.positioningLines.empty() && r.presets.empty());

  r = readRuntimeBankReply("ok\nsome detail");
  EXPECT_EQ(r.outcome, "ok");
  EXPECT_TRUE(r.instrumentId.empty());

  // The first line is returned as it stands, with no check that it is a known outcome.
  r = readRuntimeBankReply("okay\n");
  EXPECT_EQ(r.outcome, "okay");

  // Of p1's pairs only two survive: "1.5x" reads as 1.5 and " 7" as 7, while an empty key, a
  // missing "=", an empty value, nan and inf are dropped. The preset without an id and p3, which
  // has no usable pair, are left out whole.
  r = readRuntimeBankReply(
      "ok\ndetail\nkeys\tKeys\tinstruments\textra\n\ndrums\tDrums\tkits\n"
      "\x01p1\tOne\tkeys\ta=1.5x\x1F=2\x1F" "b\x1F" "c=nan\x1F" "d=\x1F\x1F" "e= 7\x1F" "f=inf\n"
      "\x01\tNo id\t\ta=1\n\x01p3\tNo pairs\t\tb\n\x01p4\tTabs\tk\tg=2\th=3");
  EXPECT_EQ(r.instrumentId, "keys");
  EXPECT_EQ(r.instrumentName, "Keys");
  // The line is cut into three fields at most, so a surplus tab stays in the last one.
  EXPECT_EQ(r.instrumentList, "instruments\textra");
  // The blank line between the instrument and the drums is skipped, not kept as an empty
  // positioning.
  ASSERT_EQ(r.positioningLines.size(), 1u);
  EXPECT_EQ(r.positioningLines[0], "drums\tDrums\tkits");
  ASSERT_EQ(r.presets.size(), 2u);
  EXPECT_EQ(r.presets[0].id, "p1");
  EXPECT_EQ(r.presets[0].instrument, "keys");
  using Pairs = std::vector<std::pair<std::string, double>>;
  EXPECT_EQ(r.presets[0].params, (Pairs{{"a", 1.5}, {"e", 7.0}}));
  EXPECT_EQ(r.presets[1].id, "p4");
  EXPECT_EQ(r.presets[1].params, (Pairs{{"g", 2.0}}));  // the rest of the line belongs to the params field

  // A preset line in place of the instrument line: no instrument, and later
  // plain lines are positionings.
  r = readRuntimeBankReply("ok\n\n\x01p\tP\t\tx=1\nk\tK\tkits");
  EXPECT_TRUE(r.instrumentId.empty());
  ASSERT_EQ(r.presets.size(), 1u);
  ASSERT_EQ(r.positioningLines.size(), 1u);
}

// The result has exactly the asked number of fields: short input is padded with empty ones, and
// the last field takes the rest uncut, as in "c\td".
TEST(RuntimeBankText, SplitFields) {
  using Fields = std::vector<std::string>;
  EXPECT_EQ(splitFields("line", '\t', 3), (Fields{"line", "", ""}));
  EXPECT_EQ(splitFields("a\tb\tc\td", '\t', 3), (Fields{"a", "b", "c\td"}));
  EXPECT_EQ(splitFields("a\t\t", '\t', 4), (Fields{"a", "", "", ""}));
  EXPECT_EQ(splitFields("", '\t', 2), (Fields{"", ""}));
}

}  // namespace
