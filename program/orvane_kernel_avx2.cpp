// The renderer's kernel for AVX2: the generic kernel over AVX2 lanes. This
// source is compiled for AVX2 (program/CMakeLists.txt) and is only called after
// a CPU check.
#define LM_LANES_AVX2
#include "program/orvane_lanes.h"
#include "program/orvane_kernel_impl.h"

ORVANE_KERNEL(lm_kernel_avx2)
