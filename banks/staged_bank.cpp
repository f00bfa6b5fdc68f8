/*
 * Maps each load outcome to the fixed text that stands for it.
 */
#include "banks/staged_bank.h"

namespace halvo {

const char* runtimeBankOutcomeName(RuntimeBankOutcome outcome) {
  switch (outcome) {
    case RuntimeBankOutcome::Ok: return "ok";
    case RuntimeBankOutcome::BankMissing: return "bank-missing";
    case RuntimeBankOutcome::BankHashMismatch: return "bank-hash-mismatch";
    case RuntimeBankOutcome::BankMalformed: return "bank-malformed";
    case RuntimeBankOutcome::BankUnsupportedCodec: return "bank-unsupported-codec";
    case RuntimeBankOutcome::BankTooLarge: return "bank-too-large";
    case RuntimeBankOutcome::BankInstrumentUnknown: return "bank-instrument-unknown";
  }
  // Reached only by a number cast to the enum. Leaving out a default label lets compilers warn
  // when a new outcome has no case.
  return "bank-missing";
}

}  // namespace halvo
