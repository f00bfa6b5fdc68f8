// Conversions between script numbers (IEEE doubles) and text: Number to
// String for radix 10 with shortest round-trip digits, the Node-style number
// text shown after "Received", ToUint32, parseInt, parseFloat and ToNumber of
// a string. None of them throws; malformed text gives NaN.
#pragma once

#include "runtime/core/lmr_value.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  LMR_F64_DIGITS_BUF = 18,  // 17 digits and a NUL
  LMR_F64_TEXT_BUF = 32,    // enough for every lmr_f64_to_str text
  LMR_NUM_RECEIVED_BUF = 48 // enough for every lmr_num_received text
};

typedef struct lmr_f64_digits_result {
  int32_t count;     // k, 1..17
  int32_t exponent;  // the value is digits * 10^exponent
} lmr_f64_digits_result;

uint32_t lmr_to_uint32(double x);
// x must be positive and finite. Writes the shortest round-trip digits and a
// NUL, and the point position (count + exponent) through *point.
lmr_f64_digits_result lmr_f64_digits(char* digits, int32_t* point, double x);
// Writes the script language's text of x and a NUL; returns its length.
size_t lmr_f64_to_str(char* buffer, double x);
lmr_str* lmr_f64_to_lmrstr(double x);
size_t lmr_num_received(char* buffer, double x);
double lmr_parse_int(lmr_str* s, double radix);
// The digits are already valid for the radix (2..36).
double lmr_digits_to_double(const char* digits, size_t count, int32_t radix);
double lmr_parse_float(lmr_str* s);
double lmr_string_to_number(lmr_str* s);

#ifdef __cplusplus
}  // extern "C"
#endif
