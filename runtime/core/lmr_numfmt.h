// Number predicates (Number.isFinite, isNaN, isInteger, isSafeInteger and
// Object.is for numbers), toExponential without an argument, toFixed, the
// default en-US number format, and the 32-bit bitwise and shift operators.
//
// Numbers are doubles, booleans 0 or 1; string results are new references
// (an empty or one-ASCII-character result is the matching static literal).
// Only toFixed throws (RangeError for a digits argument outside [0, 100]).
#pragma once

#include "runtime/core/lmr_value.h"

#ifdef __cplusplus
extern "C" {
#endif

bool lmr_num_is_finite(double x);
bool lmr_num_is_nan(double x);
bool lmr_num_is_integer(double x);
bool lmr_num_is_safe_integer(double x);
bool lmr_num_same_value(double a, double b);  // Object.is

lmr_str* lmr_num_to_exponential(double x);
lmr_str* lmr_num_to_fixed0(double x);
lmr_str* lmr_num_to_fixed(double x, double digits);  // null after throwing
lmr_str* lmr_intl_num_format_en_us(double x);

// Operands are reduced to 32 bits (NaN and infinities give 0, otherwise
// truncated modulo 2^32); shift counts use their low five bits.
double lmr_bit_and(double a, double b);
double lmr_bit_or(double a, double b);
double lmr_bit_xor(double a, double b);
double lmr_bit_shl(double a, double b);
double lmr_bit_shr(double a, double b);
double lmr_bit_ushr(double a, double b);  // unsigned result
double lmr_bit_not(double a);

#ifdef __cplusplus
}  // extern "C"
#endif
