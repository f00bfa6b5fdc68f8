// The script Math object's numeric functions as compiled code calls them:
// doubles in, doubles out, with the script language's semantics. The
// transcendental functions reproduce fdlibm bit for bit (our port, see
// fdlibm.h); every NaN result is the canonical quiet NaN 0x7FF8000000000000.
//
// All of them are pure and may run on any thread, the audio thread included
// (no allocation, no locks), except lmr_math_random, which draws from the
// system generator (also safe from any thread).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Math.min / Math.max of two operands: NaN wins; -0 is below +0.
double lmr_math_min(double a, double b);
double lmr_math_max(double a, double b);
// Math.round: halves go toward +Infinity; keeps -0 for -0.5 <= x < 0.
double lmr_math_round(double x);
// Math.random: a uniform double in [0, 1) with 53 random bits.
double lmr_math_random(void);

double lmr_math_sin(double x);
double lmr_math_cos(double x);
double lmr_math_tan(double x);
double lmr_math_asin(double x);
double lmr_math_acos(double x);
double lmr_math_atan(double x);
double lmr_math_atan2(double y, double x);
double lmr_math_sinh(double x);
double lmr_math_cosh(double x);
double lmr_math_tanh(double x);
double lmr_math_asinh(double x);
double lmr_math_acosh(double x);
double lmr_math_atanh(double x);
double lmr_math_cbrt(double x);
double lmr_math_exp(double x);
double lmr_math_expm1(double x);
double lmr_math_log(double x);
double lmr_math_log1p(double x);
double lmr_math_log2(double x);
double lmr_math_log10(double x);
// Math.pow and the ** operator.
double lmr_math_pow(double x, double y);
// Math.imul: the low 32 bits of the product of ToUint32(a) and ToUint32(b),
// as a signed 32-bit integer.
double lmr_math_imul(double a, double b);

#ifdef __cplusplus
}  // extern "C"
#endif
