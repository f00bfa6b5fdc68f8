#include "banks/staged_bank.h"

#include <gtest/gtest.h>

#include <string>

namespace halvo {
namespace {

// The names are the first line of the runtime-bank result text, so every
// code, and every value outside the table, must map to one of them.
TEST(RuntimeBankOutcome, NamesAndFallback) {
  const char* const names[] = {"ok",         "bank-missing",  "bank-hash-mismatch",    "bank-malformed",
                               "bank-unsupported-codec", "bank-too-large", "bank-instrument-unknown"};
  for (unsigned code = 0; code < 7; ++code)
    EXPECT_STREQ(runtimeBankOutcomeName(static_cast<RuntimeBankOutcome>(code)), names[code]) << code;
  for (unsigned code : {7u, 8u, 200u, 255u})
    EXPECT_STREQ(runtimeBankOutcomeName(static_cast<RuntimeBankOutcome>(code)), "bank-missing") << code;

  // A load is a failure until it has fully succeeded.
  RuntimeBankLoad load;
  EXPECT_EQ(load.outcome, RuntimeBankOutcome::BankMissing);
  EXPECT_EQ(load.bank.sampleRate, 48000.0);
}

}  // namespace
}  // namespace halvo
