// The renderer's kernel for AVX512: the generic kernel over AVX512 lanes. This
// source is compiled for AVX512 (program/CMakeLists.txt) and is only called after
// a CPU check.
// GCC 12's AVX-512 headers start some conversions from an undefined
// register, which its own -Wmaybe-uninitialized then reports once inlined.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#define LM_LANES_AVX512
#include "program/orvane_lanes.h"
#include "program/orvane_kernel_impl.h"

ORVANE_KERNEL(lm_kernel_avx512)
